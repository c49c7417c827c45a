"""evolve against its peers on DEMs that GDAL makes here:

- the lakes of the first step (evolve 1 with almost no incision, no uplift
  and no diffusion: the priority flood alone) against SAGA's Fill Sinks
  (Wang & Liu), which fills the same depressions flat: the same points
  raised, to the same height but for the faint slope evolve leaves towards
  each outlet;
- a DEM in metres and the same DEM in feet, both GeoTIFF with a 30 m
  georeference, evolve to the same shape.

    evolve_peers_test.py ALTORRA_BIN [unittest arguments]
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
    return run_lines(ALTORRA_BIN, lines, cwd).stdout[:20000]


def make_dem(path, heights, pixel=30.0):
    """A Float32 GeoTIFF in EPSG:32633 with square pixels."""
    rows, cols = heights.shape
    ds = gdal.GetDriverByName("GTiff").Create(path, cols, rows, 1, gdal.GDT_Float32)
    ds.SetGeoTransform((500000.0, pixel, 0.0, 5000000.0, 0.0, -pixel))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    ds.SetProjection(srs.ExportToWkt())
    ds.GetRasterBand(1).WriteArray(heights.astype(np.float32))
    ds = None


def rough_dem(rows, cols, seed):
    """Hills with many closed depressions: smoothed noise in metres."""
    rng = np.random.default_rng(seed)
    a = rng.random((rows, cols))
    for _ in range(3):
        a = (a + np.roll(a, 1, 0) + np.roll(a, -1, 0) + np.roll(a, 1, 1) + np.roll(a, -1, 1)) / 5
    a = (a - a.min()) / (a.max() - a.min())
    return 400.0 + 250.0 * a


def read(path):
    return gdal.Open(path).ReadAsArray().astype(np.float64)


@unittest.skipIf(gdal is None, "GDAL's Python bindings are not installed")
class EvolvePeers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="evolve_peers_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    @unittest.skipIf(shutil.which("saga_cmd") is None, "SAGA (saga_cmd) is not installed")
    def test_lakes_fill_as_saga_fills_sinks(self):
        dem = rough_dem(80, 96, 3)
        make_dem(os.path.join(self.dir, "in.tif"), dem)
        out = run(["set tile_mode off", "load in.tif", "evolve 1 K1e-12 U0 D0", "save mine.tif"], self.dir)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "mine.tif")), out)
        cmd = ["saga_cmd", "ta_preprocessor", "4", "-ELEV", "in.tif", "-FILLED", "saga.sdat", "-MINSLOPE", "0"]
        r = subprocess.run(cmd, cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout[-2000:])
        before = read(os.path.join(self.dir, "in.tif"))
        mine = read(os.path.join(self.dir, "mine.tif"))
        saga = read(os.path.join(self.dir, "saga.sdat"))
        rng = dem.max() - dem.min()
        saga_raised = saga - before > 1e-4 * rng
        mine_raised = mine - before > 1e-7 * rng
        self.assertGreater(saga_raised.sum(), 100)  # the DEM has lakes to fill
        self.assertEqual((saga_raised & ~mine_raised).sum(), 0)
        # Where SAGA raises nothing, evolve at most lifts a flat by a few
        # epsilons.
        self.assertLess((mine - before)[saga - before <= 0].max(), 1e-4 * rng)
        # The same level but for the slope towards the outlet (1e-6 of the
        # range a point).
        self.assertLess(np.abs(mine - saga).max(), 2e-3 * rng)

    def test_metres_and_feet_evolve_to_the_same_shape(self):
        dem = rough_dem(64, 72, 8)
        make_dem(os.path.join(self.dir, "m.tif"), dem)
        make_dem(os.path.join(self.dir, "ft.tif"), dem / 0.3048)
        out = run(["set tile_mode off", "load m.tif", "evolve 30", "save m_out.tif",
                   "load ft.tif", "evolve 30", "save ft_out.tif"], self.dir)
        m = read(os.path.join(self.dir, "m_out.tif"))
        ft = read(os.path.join(self.dir, "ft_out.tif"))
        self.assertFalse(np.array_equal(m, dem.astype(np.float32)), out)
        lo, rng = dem.min(), dem.max() - dem.min()
        np.testing.assert_allclose((m - lo) / rng, (ft * 0.3048 - lo) / rng, atol=3e-5)


if __name__ == "__main__":
    ALTORRA_BIN = sys.argv.pop(1)
    unittest.main()
