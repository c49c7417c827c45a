"""Slope and aspect of a geographic DEM against GRASS r.slope.aspect in a
lat/long location (made in a temporary directory and thrown away): the east
spacing of each row on the ellipsoid at its latitude, at 36 and 50 degrees
north. GRASS computes the border by a rule of its own, so the border is
left out.

    grass_latlong_test.py ALTORRA_BIN [unittest arguments]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

from command_file import run_lines

try:
    from osgeo import gdal, osr
    gdal.UseExceptions()
except ImportError:  # pragma: no cover
    gdal = None

ALTORRA_BIN = ""


def run(lines, cwd):
    return run_lines(ALTORRA_BIN, lines, cwd).stdout


def make_dem(path, north, shape=(90, 110)):
    h, w = shape
    y, x = np.mgrid[0:h, 0:w]
    z = (500 + 300 * np.sin(x / 9.0) * np.cos(y / 11.0) + 3 * x).astype(np.float32)
    ds = gdal.GetDriverByName("GTiff").Create(path, w, h, 1, gdal.GDT_Float32)
    ds.SetGeoTransform((8.0, 1 / 1200, 0, north, 0, -1 / 1200))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    ds.SetProjection(srs.ExportToWkt())
    ds.GetRasterBand(1).WriteArray(z)
    ds = None


def interior(path):
    return gdal.Open(path).ReadAsArray().astype(np.float64)[1:-1, 1:-1]


@unittest.skipIf(gdal is None or shutil.which("grass") is None, "skipped 'GRASS or osgeo.gdal not installed'")
class GrassLatLongTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def grass(self, script):
        loc = os.path.join(self.dir, "loc")
        if not os.path.isdir(loc):
            subprocess.run(["grass", "-c", "EPSG:4326", "-e", loc], cwd=self.dir, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        subprocess.run(["grass", os.path.join(loc, "PERMANENT"), "--exec", "sh", "-c", script], cwd=self.dir,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def test_slope_and_aspect_by_latitude_match_grass(self):
        for north in (36.05, 50.05):
            with self.subTest(north=north):
                make_dem(os.path.join(self.dir, "dem.tif"), north)
                self.grass("r.in.gdal --q --o input=dem.tif output=dem && g.region raster=dem && "
                           "r.slope.aspect --q --o -n elevation=dem slope=s aspect=a && "
                           "r.out.gdal --q --o input=s output=gs.tif type=Float64 && "
                           "r.out.gdal --q --o -c input=a output=ga.tif type=Float64")
                run(["load dem.tif", "slope", "save s.tif", "load dem.tif", "aspect", "save a.tif"], self.dir)
                want, got = interior(os.path.join(self.dir, "gs.tif")), interior(os.path.join(self.dir, "s.tif"))
                self.assertLess(abs(got.mean() / want.mean() - 1), 0.01)
                self.assertLess(float(np.max(np.abs(got - want))), 0.1)
                want, got = interior(os.path.join(self.dir, "ga.tif")), interior(os.path.join(self.dir, "a.tif"))
                d = np.abs(got - want)
                d = np.minimum(d, 360 - d)
                self.assertLess(float(np.nanmax(d)), 0.1)


if __name__ == "__main__":
    ALTORRA_BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main()
