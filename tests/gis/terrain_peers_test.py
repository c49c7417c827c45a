"""The terrain products, relief and the nodata rules of the neighbour
operations against their peers: gdaldem on DEMs that GDAL makes here, in a
projected CRS (EPSG:32633) and a geographic one (EPSG:4326, gdaldem -s 111120),
and NaN-aware numpy references.

    terrain_peers_test.py ALTORRA_BIN [unittest arguments]

The DEMs reach the program as Matlab level-4 files of single-precision
floats (exact values, NaN included) with the cell size given on the command
line; once the program loads GeoTIFF with its georeference, the same DEMs are
also loaded as GeoTIFF with no cell size at all.
"""

import os
import struct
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
NODATA = -9999.0


def write_mat(path, a):
    """A Matlab level-4 single-precision matrix, column by column."""
    a = np.asarray(a, dtype="<f4")
    rows, cols = a.shape
    with open(path, "wb") as f:
        f.write(struct.pack("<5i", 10, rows, cols, 0, 5))
        f.write(b"topo\0")
        f.write(a.T.tobytes())


def read_mat(path):
    with open(path, "rb") as f:
        kind, rows, cols, imag, namlen = struct.unpack("<5i", f.read(20))
        f.read(namlen)
        assert kind == 10 and imag == 0
        data = np.frombuffer(f.read(rows * cols * 4), dtype="<f4")
    return data.reshape(cols, rows).T


def run(lines, cwd):
    return run_lines(ALTORRA_BIN, lines, cwd).stdout


def make_dem(path, epsg, pixel, origin, nodata_cells, shape=(61, 73), seed=5):
    """A Float32 GeoTIFF DEM made by GDAL: hills and noise in metres (about
    100 .. 600 m), nodata -9999 at the given cells. Returns the values with
    NaN for nodata."""
    rng = np.random.default_rng(seed)
    h, w = shape
    y, x = np.mgrid[0:h, 0:w]
    z = 350 + 120 * np.sin(x / 7.0) * np.cos(y / 9.0) + 2.0 * x - 1.5 * y + rng.normal(0, 6, shape)
    # Heights on a grid of 1/64 m, which single precision holds exactly, and
    # so do the sums of a 3 x 3 window: gdaldem adds in single precision,
    # the program in double, and both then add the same numbers.
    z = (np.round(z * 64) / 64).astype(np.float32)
    for (r, c) in nodata_cells:
        z[r, c] = NODATA
    ds = gdal.GetDriverByName("GTiff").Create(path, w, h, 1, gdal.GDT_Float32)
    ds.SetGeoTransform([origin[0], pixel, 0, origin[1], 0, -pixel])
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.SetNoDataValue(NODATA)
    band.WriteArray(z)
    ds = None
    return np.where(z == NODATA, np.nan, z).astype(np.float32)


def gdaldem(args, cwd):
    subprocess.run(["gdaldem"] + args + ["-q"], cwd=cwd, check=True)
    out = gdal.Open(os.path.join(cwd, args[2]))
    band = out.GetRasterBand(1)
    a = band.ReadAsArray().astype(np.float64)
    nd = band.GetNoDataValue()
    band = out = None
    if nd is not None:
        a[a == nd] = np.nan
    return a


# Nodata inside, on an edge and at a corner, and a pair of neighbours.
HOLES = [(10, 12), (10, 13), (0, 30), (60, 72), (33, 0), (45, 50)]
DEMS = [
    # name, EPSG, pixel size, origin, gdaldem scale, cell size in metres
    ("utm", 32633, 30.0, (500000.0, 4200000.0), 1.0, 30.0),
    ("wgs84", 4326, 1.0 / 1200, (13.5, 46.25), 111120.0, 111120.0 / 1200),
]
PRODUCTS = [
    # altorra command, gdaldem arguments
    ("slope", ["slope"]),
    ("slope percent", ["slope", "-p"]),
    ("aspect", ["aspect"]),
    ("tri", ["TRI"]),
    ("tpi", ["TPI"]),
    ("roughness", ["roughness"]),
]


@unittest.skipIf(gdal is None, "skipped 'osgeo.gdal not installed'")
class TerrainPeersTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def compare(self, got, want, what):
        self.assertEqual(got.shape, want.shape, what)
        self.assertTrue(np.array_equal(np.isnan(got), np.isnan(want)),
                        "%s: nodata at %s, gdaldem at %s" % (
                            what, np.argwhere(np.isnan(got)).tolist()[:8],
                            np.argwhere(np.isnan(want)).tolist()[:8]))
        ok = ~np.isnan(want)
        diff = np.abs(got[ok] - want[ok])
        # Aspect is an angle: 0 and 360 are the same direction.
        if what.startswith("aspect"):
            diff = np.minimum(diff, 360 - diff)
        # 1e-4, relative where the value is above 1 (gdaldem's results are
        # single-precision numbers).
        tolerance = 1e-4 * np.maximum(1, np.abs(want[ok]))
        worst = np.argmax(diff / tolerance)
        self.assertLessEqual(diff[worst], tolerance[worst],
                             "%s: %r against %r" % (what, got[ok][worst], want[ok][worst]))

    def test_products_match_gdaldem_with_edges_computed(self):
        for name, epsg, pixel, origin, scale, cell in DEMS:
            dem = make_dem(os.path.join(self.dir, name + ".tif"), epsg, pixel, origin, HOLES)
            write_mat(os.path.join(self.dir, name + ".mat"), dem)
            for command, args in PRODUCTS:
                what = "%s on %s" % (command, name)
                cell_arg = " C%.17g" % cell if command.startswith("slope") else ""
                out = run(["load %s.mat" % name, command + cell_arg, "save out.mat"], self.dir)
                self.assertNotIn("rror", out, what)
                got = read_mat(os.path.join(self.dir, "out.mat"))
                want = gdaldem([args[0], name + ".tif", "peer.tif"] + args[1:] +
                               ["-s", "%.17g" % scale, "-compute_edges"], self.dir)
                self.compare(got, want, what)

    def test_products_of_a_loaded_geotiff_take_the_cell_size_from_its_georeference(self):
        if "not understood" in run(["info"], self.dir):
            self.skipTest("skipped 'GeoTIFF georeference not loaded yet'")
        for name, epsg, pixel, origin, scale, cell in DEMS:
            make_dem(os.path.join(self.dir, name + ".tif"), epsg, pixel, origin, HOLES)
            # A geographic DEM's rows have their own spacing by latitude; C
            # gives the one spacing gdaldem -s takes.
            cell_arg = " C%.17g" % cell if epsg == 4326 else ""
            for command, args in PRODUCTS:
                run(["load %s.tif" % name, command + cell_arg, "save out.mat"], self.dir)
                got = read_mat(os.path.join(self.dir, "out.mat"))
                want = gdaldem([args[0], name + ".tif", "peer.tif"] + args[1:] +
                               ["-s", "%.17g" % scale, "-compute_edges"], self.dir)
                self.compare(got, want, "%s on %s.tif" % (command, name))

    def test_relief_matches_gdaldem_hillshade_within_one_grey(self):
        geotiff = "not understood" not in run(["info"], self.dir)
        for name, epsg, pixel, origin, scale, cell in DEMS:
            dem = make_dem(os.path.join(self.dir, name + ".tif"), epsg, pixel, origin, HOLES)
            write_mat(os.path.join(self.dir, name + ".mat"), dem)
            # gdaldem leaves the border and the neighbours of nodata out by
            # default; with -compute_edges the neighbours of nodata take the
            # centre's height, as relief does (relief repeats the border
            # elements, so the border itself is not compared).
            plain = gdaldem(["hillshade", name + ".tif", "peer.tif", "-s", "%.17g" % scale], self.dir)
            edges = gdaldem(["hillshade", name + ".tif", "peer.tif", "-s", "%.17g" % scale,
                             "-compute_edges"], self.dir)
            loads = [(["load %s.mat" % name], " C%.17g" % cell)]
            if geotiff:  # a geographic DEM's rows have their own spacing unless C gives one
                loads.append((["load %s.tif" % name], " C%.17g" % cell if epsg == 4326 else ""))
            for load, cell_arg in loads:
                out = run(load + ["relief shade.png plain" + cell_arg], self.dir)
                self.assertNotIn("rror", out)
                png = gdal.Open(os.path.join(self.dir, "shade.png"))
                shade = png.GetRasterBand(1).ReadAsArray().astype(float)
                png = None
                inner = np.zeros(dem.shape, bool)
                inner[1:-1, 1:-1] = True
                hole = np.isnan(dem)
                self.assertTrue((shade[hole] == 0).all(), "nodata is black")
                for peer, where in ((plain, inner & ~np.isnan(plain)), (edges, inner & ~hole)):
                    diff = np.abs(shade[where] - peer[where])
                    self.assertLessEqual(diff.max(), 1, "%s %s" % (name, load))


def nan_smooth(z, f, wrap=False):
    """smooth f with NaN as nodata: the mean of the finite ones of the four
    neighbours (the edge rule: the element itself beyond the border)."""
    p = np.pad(z.astype(np.float64), 1, mode="wrap" if wrap else "edge")
    n = np.stack([p[1:-1, :-2], p[:-2, 1:-1], p[1:-1, 2:], p[2:, 1:-1]])
    valid = np.isfinite(n)
    count = valid.sum(0)
    mean = np.where(valid, n, 0).sum(0) / np.maximum(count, 1)
    mean = np.where(count > 0, mean, z)
    return np.where(np.isfinite(z), z + f * (mean - z), z).astype(np.float32)


class NodataNeighboursTest(unittest.TestCase):
    """Smoothing next to nodata against numpy: a DEM with a nodata lake and
    scattered holes."""

    def test_smooth_next_to_nodata_matches_a_nan_aware_reference(self):
        rng = np.random.default_rng(3)
        z = rng.normal(0, 1, (40, 52)).cumsum(0).cumsum(1).astype(np.float32)
        z[12:18, 20:31] = np.nan      # a lake
        z[0, 5] = z[39, 51] = np.nan  # on the border
        z[rng.integers(0, 40, 30), rng.integers(0, 52, 30)] = np.nan
        with tempfile.TemporaryDirectory() as d:
            write_mat(os.path.join(d, "dem.mat"), z)
            for f in (0.5, 1.0, -0.25):
                run(["set tile_mode off", "load dem.mat", "smooth %g" % f, "save out.mat"], d)
                got = read_mat(os.path.join(d, "out.mat"))
                want = nan_smooth(z, f)
                self.assertTrue(np.array_equal(np.isnan(got), np.isnan(z)), f)
                ok = np.isfinite(z)
                np.testing.assert_allclose(got[ok], want[ok], rtol=1e-6, atol=1e-5, err_msg=str(f))
            # nsmooth n cycles make 2n - 1 passes of the mean.
            run(["set tile_mode off", "load dem.mat", "nsmooth 2", "save out.mat"], d)
            want = z
            for _ in range(3):
                want = nan_smooth(want, 1.0)
            got = read_mat(os.path.join(d, "out.mat"))
            ok = np.isfinite(z)
            self.assertTrue(np.array_equal(np.isnan(got), np.isnan(z)))
            np.testing.assert_allclose(got[ok], want[ok], rtol=1e-5, atol=1e-4)

    def test_flowmap_lets_water_leave_into_nodata(self):
        # A plane falling to the left with a nodata column: the water of the
        # columns right of it leaves there, those left of it run on as on a
        # field of their own.
        w, h = 12, 7
        z = np.tile(np.arange(w, dtype=np.float32), (h, 1))
        z[:, 5] = np.nan
        with tempfile.TemporaryDirectory() as d:
            write_mat(os.path.join(d, "dem.mat"), z)
            write_mat(os.path.join(d, "right.mat"), z[:, 6:] - 6)
            run(["set tile_mode off", "load dem.mat", "flowmap", "save out.mat",
                 "load right.mat", "flowmap", "save right_out.mat"], d)
            got = read_mat(os.path.join(d, "out.mat"))
            self.assertTrue(np.isnan(got[:, 5]).all())
            self.assertFalse(np.isnan(got[:, 6:]).any() or np.isnan(got[:, :5]).any())
            # The right part's accumulation: interior rows count up to the
            # nodata column, as on the field of its own up to its border.
            right = read_mat(os.path.join(d, "right_out.mat"))
            np.testing.assert_allclose(got[1:-1, 7:] / got[1:-1, 7:].max(),
                                       right[1:-1, 1:] / right[1:-1, 1:].max(), rtol=1e-6)
            run(["set tile_mode off", "load dem.mat", "fillbasin 3", "save fill.mat"], d)
            filled = read_mat(os.path.join(d, "fill.mat"))
            self.assertTrue(np.isnan(filled[:, 5]).all())


if __name__ == "__main__":
    ALTORRA_BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main()
