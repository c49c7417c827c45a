"""altorra.dask on a LocalCluster of 4 worker processes against the program
itself: the same command lines on the same 2048 x 1536 field, tiled in uneven
chunks, give the program's bytes, wrapped and not; fracsyn is the same field
for any chunking and has the spectrum it should; tiled files come back as
they went."""

import os
import subprocess
import tempfile
import unittest

import numpy as np

import altorra
import altorra.dask as ad

ALTORRA_BIN = os.environ.get("ALTORRA_BIN", "")
SHAPE = (1536, 2048)
CHUNKS = ((500, 36, 700, 300), (1000, 47, 640, 361))


def setUpModule():
    global cluster, client, da
    import dask.array
    from distributed import Client, LocalCluster
    da = dask.array
    # Two threads of the program's own in each worker, so that the four
    # workers share the machine with the rest of the suite.
    os.environ.setdefault("ALTORRA_THREADS", "2")
    cluster = LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                           dashboard_address=None, memory_limit="1GiB")
    client = Client(cluster)


def tearDownModule():
    client.close()
    cluster.close()


def the_field():
    """A terrain with steep and gentle parts, so that lslope changes some
    elements and leaves others."""
    rng = np.random.default_rng(23)
    y, x = np.mgrid[0:SHAPE[0], 0:SHAPE[1]]
    a = np.sin(x / 37.0) * np.cos(y / 23.0) * 0.3 + y / SHAPE[0] + x / (2 * SHAPE[1])
    return (a + rng.normal(0, 0.003, SHAPE)).astype(np.float32)


def the_holed_field():
    """the_field() with nodata: NaN scattered, in a block across four tiles,
    over the whole small tile of CHUNKS and on the first element, and an
    infinity, so that the range must leave them out as the program does."""
    a = the_field()
    rng = np.random.default_rng(17)
    a[rng.random(SHAPE) < 0.02] = np.nan
    a[480:560, 980:1060] = np.nan
    a[0, 0] = np.nan
    a[900, 300] = np.inf
    return a


def program_result(directory, field, line, wrap, picture=False):
    """The program run on a command file: load the field, the line, save."""
    altorra.run("clear")
    altorra.push(field)
    altorra.run("save %s/field.mat" % directory)
    altorra.run("clear")
    out = os.path.join(directory, "out.png" if picture else "out.mat")
    line = line.replace("relief", "relief " + out) if picture else line + "; save " + out
    with open(os.path.join(directory, "line.cmd"), "w") as f:
        f.write("set tile_mode %s\nload field.mat\n%s\nquit\n" % ("on" if wrap else "off", line))
    subprocess.run([ALTORRA_BIN, "line.cmd"], cwd=directory, check=True, capture_output=True, timeout=120)
    if picture:
        from osgeo import gdal
        return np.ascontiguousarray(gdal.Open(out).ReadAsArray().transpose(1, 2, 0))
    altorra.run("load " + out)
    return altorra.pop()


@unittest.skipUnless(ALTORRA_BIN, "ALTORRA_BIN is not set")
class LinesOnTheCluster(unittest.TestCase):
    LINES = ["smooth 0.7; lslope 0.01 2; * 3",
             "nsmooth 2 0.2 0.8; dif2",
             "diff; normalize",
             "lcurve 0.001 3; floor 0.5 0.2; smooth -0.3",
             "negate; nsmooth 3",
             "smooth; lslope; relief",
             "smooth; relief W0.6 I0.05",
             "relief flat earth I0.02",
             "relief multi desert W0.3 Z3"]

    # The terrain products, on the clean field and on one with nodata.
    TERRAIN_LINES = ["smooth 0.7; slope percent C0.01; tri", "aspect; normalize", "roughness; smooth; relief"]
    HOLED_LINES = ["smooth; slope; normalize", "tpi; lslope 0.01 2; relief", "aspect C0.5; floor 90 20",
                   "relief W0.5 I0.1 grey"]

    @classmethod
    def setUpClass(cls):
        cls.field = the_field()
        cls.tiles = da.from_array(cls.field, chunks=CHUNKS)
        cls.holed = the_holed_field()

    def assert_programs_bytes(self, field, lines):
        tiles = da.from_array(field, chunks=CHUNKS)
        with tempfile.TemporaryDirectory() as d:
            for line in lines:
                picture = "relief" in line
                for wrap in (False, True):
                    with self.subTest(line=line, wrap=wrap):
                        want = program_result(d, field, line, wrap, picture)
                        got = ad.apply(tiles, line, wrap=wrap).compute()
                        self.assertEqual(got.shape, want.shape)
                        self.assertEqual(got.dtype, want.dtype)
                        differ = np.count_nonzero(got.view(np.uint8) != want.view(np.uint8))
                        self.assertEqual(differ, 0, "%d bytes differ" % differ)

    def test_lines_give_the_programs_bytes(self):
        self.assert_programs_bytes(self.field, self.LINES + self.TERRAIN_LINES)

    def test_nodata_gives_the_programs_bytes(self):
        self.assert_programs_bytes(self.holed, self.HOLED_LINES)

    def test_ranges_without_a_finite_element(self):
        # The range of a scan from the first element: NaN when it is NaN,
        # else the extreme infinities; the soft floor shows which.
        inf, nan = np.inf, np.nan
        for rows in [[[inf, nan, 2], [-inf, 1, nan]], [[nan, inf, nan], [-inf, nan, nan]],
                     [[inf, nan, nan], [nan, -inf, nan]], [[nan] * 3] * 2]:
            a = np.array(rows, np.float32)
            for line in ["floor 0.5 0.2", "ceiling 0.5 0.2"]:
                with self.subTest(a=rows, line=line):
                    got = ad.apply(da.from_array(a, chunks=(1, 2)), line).compute()
                    self.assertEqual(got.tobytes(), altorra.kernels.apply(a, line).tobytes())

    def test_lines_are_one_overlap_per_run_of_neighbourhood_commands(self):
        self.assertEqual(ad.plan("smooth 0.7; lslope 0.01 2; * 3", SHAPE),
                         [("neighbour", ["smooth 0.7", "lslope 0.01 2", "* 3"], 4)])
        self.assertEqual([(k, d) for k, _, d in ad.plan("diff; normalize; smooth; relief", SHAPE)],
                         [("neighbour", 1), ("range", 0), ("neighbour", 1), ("picture", 1)])

    def test_fields_smaller_than_the_halo(self):
        for shape, chunks in [((4, 6), (2, 3)), ((1, 9), (1, 4)), ((9, 1), (5, 1))]:
            a = the_field()[:shape[0], :shape[1]]
            for line in ["nsmooth 5", "lslope 0.001 4; relief", "lcurve 0.5 100000"]:
                for wrap in (False, True):
                    with self.subTest(shape=shape, line=line, wrap=wrap):
                        got = ad.apply(da.from_array(a, chunks=chunks), line, wrap=wrap).compute()
                        self.assertEqual(got.tobytes(), altorra.kernels.apply(a, line, wrap).tobytes())

    def test_whole_field_commands_are_refused_by_name(self):
        for line, name in [("smooth; fft", "fft"), ("fillbasin", "fillbasin"), ("flowmap", "flowmap"),
                           ("erode", "erode"), ("fracsyn 64", "fracsyn"), ("equalize", "equalize")]:
            with self.subTest(line=line):
                with self.assertRaisesRegex(ValueError, "^%s: needs the whole field at once" % name):
                    ad.apply(self.tiles, line)

    def test_what_is_no_field_operation_is_refused_in_its_own_words(self):
        for line, words in [("set tile_mode on", "^set: not a field operation: kernels read no settings; "
                                                 r"the edge rule is the wrap argument \(wrap=True for "
                                                 "tile_mode ON"),
                            ("smooth; set tile_mode off", "^set: not a field operation"),
                            ("relief out.png earth", "^relief: the picture is returned as an array"),
                            ("load dem.tif", "^load: not a field operation: read the array"),
                            ("smooth; save out.mat", "^save: not a field operation: write the result"),
                            ("dup", "^dup: works on the program's stack"),
                            ("relief shadows", "^relief: shadows need the whole field at once")]:
            with self.subTest(line=line):
                with self.assertRaisesRegex(ValueError, words):
                    ad.apply(self.tiles, line)


class FracsynOnTheCluster(unittest.TestCase):
    def test_the_same_field_for_any_chunks(self):
        a = ad.fracsyn(1024, 2.2, 4, chunks=(300, 1000)).compute()
        b = ad.fracsyn(1024, 2.2, 4, chunks=1024).compute()
        self.assertEqual(a.dtype, np.float32)
        self.assertEqual((a.min(), a.max()), (0.0, 1.0))
        self.assertEqual(a.tobytes(), b.tobytes())
        self.assertNotEqual(a.tobytes(), ad.fracsyn(1024, 2.2, 5, chunks=1024).compute().tobytes())

    def test_power_spectrum_slope(self):
        for D in (2.2, 2.6):
            with self.subTest(D=D):
                f = ad.fracsyn(512, D, 9, chunks=(200, 300)).compute().astype(np.float64)
                n = f.shape[0]
                power = np.abs(np.fft.fft2(f - f.mean())) ** 2
                k = np.fft.fftfreq(n)
                radius = np.hypot(*np.meshgrid(k, k, indexing="ij")).ravel()
                edges = np.logspace(np.log10(2.0 / n), np.log10(0.4), 25)
                which = np.digitize(radius, edges)
                fs = [radius[which == i].mean() for i in range(1, len(edges))]
                ps = [power.ravel()[which == i].mean() for i in range(1, len(edges))]
                slope = np.polyfit(np.log(fs), np.log(ps), 1)[0]
                self.assertAlmostEqual(slope, -(2 * (3 - D) + 2), delta=0.2)


class TiledFiles(unittest.TestCase):
    def test_geotiff_and_zarr_round_trips(self):
        field = the_field()[:700, :900]
        tiles = da.from_array(field, chunks=(300, 400))
        with tempfile.TemporaryDirectory() as d:
            tif = os.path.join(d, "field.tif")
            gt = (500000.0, 30.0, 0.0, 4200000.0, 0.0, -30.0)
            ad.write_geotiff(ad.apply(tiles, "smooth"), tif, geotransform=gt)
            back = ad.read_geotiff(tif, chunks=(256, 333)).data
            self.assertEqual(back.chunks[0][0], 256)
            self.assertEqual(back.compute().tobytes(), altorra.kernels.smooth(field).tobytes())
            self.assertEqual(ad.geotiff_georeference(tif)[0], gt)
            # GDAL itself reads what was written.
            from osgeo import gdal
            self.assertEqual(gdal.Open(tif).ReadAsArray().tobytes(), back.compute().tobytes())
            # The picture of a line that needs the range, in uneven chunks.
            rgb = os.path.join(d, "relief.tif")
            uneven = da.from_array(field, chunks=((300, 17, 383), (450, 450)))
            ad.write_geotiff(ad.apply(uneven, "smooth; relief"), rgb, dtype=np.uint8)
            self.assertEqual(gdal.Open(rgb).ReadAsArray().transpose(1, 2, 0).tobytes(),
                             altorra.kernels.apply(field, "smooth; relief").tobytes())
            z = os.path.join(d, "field.zarr")
            ad.write_zarr(ad.apply(uneven, "diff; * 2"), z)
            self.assertEqual(ad.read_zarr(z).compute().tobytes(),
                             altorra.kernels.apply(field, "diff; * 2").tobytes())


if __name__ == "__main__":
    unittest.main()
