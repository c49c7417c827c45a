"""altorra.dask with real files and real clusters: DEMs that gdalwarp made
(nodata at their edges, a projected and a geographic CRS) read, computed and
written on a LocalCluster of worker processes give the program's bytes and
tags; xarray carries the georeference through; write_geotiff writes its
types, compression and nodata, and survives a worker killed while it
writes, here and on a scheduler with workers started as processes of their
own."""

import json
import math
import os
import subprocess
import tempfile
import time
import unittest

import numpy as np

import altorra.dask as ad
import altorra.kernels as ak
from clusters import PATIENCE, kill_when_stalled, scheduler_with_workers

try:
    from osgeo import gdal, osr

    gdal.UseExceptions()
except ImportError:
    gdal = None

ALTORRA_BIN = os.environ.get("ALTORRA_BIN", "")
HERE = os.path.dirname(os.path.abspath(__file__))
# How long a test may wait for a cluster to reach a state, or for a result.


def setUpModule():
    global cluster, client, da, work
    if gdal is None:
        raise unittest.SkipTest("python3-gdal missing")
    import dask
    import dask.array
    from distributed import Client, LocalCluster
    da = dask.array
    os.environ.setdefault("ALTORRA_THREADS", "2")
    # A worker that asks a killed one for a tile gives up after a few
    # seconds, not Dask's default half minute, and asks the scheduler again.
    os.environ["DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT"] = "3s"
    dask.config.set({"distributed.comm.timeouts.connect": "3s"})
    # The workers import this file's helpers by name.
    os.environ["PYTHONPATH"] = os.pathsep.join([HERE] + [p for p in [os.environ.get("PYTHONPATH")] if p])
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None, memory_limit="1GiB")
    client = Client(cluster)
    work = tempfile.TemporaryDirectory()
    make_dems(work.name)


def tearDownModule():
    client.close()
    cluster.close()
    work.cleanup()


def terrain(shape, seed):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:shape[0], 0:shape[1]]
    a = 400 + 120 * np.sin(x / 23.0) * np.cos(y / 31.0) + 0.4 * y + rng.normal(0, 1.5, shape)
    return a.astype(np.float32)


def make_dems(d):
    """dem.tif: a geographic DEM warped by gdalwarp to UTM 33N (-9999 where
    the warped grid leaves the source, 384-pixel tiles); geo.tif: an Int16
    geographic DEM with -32768 holes."""
    src = os.path.join(d, "source.tif")
    ds = gdal.GetDriverByName("GTiff").Create(src, 500, 400, 1, gdal.GDT_Float32)
    ds.SetGeoTransform((14.0, 0.0004, 0, 46.2, 0, -0.0003))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(4326)
    ds.SetProjection(srs.ExportToWkt())
    ds.GetRasterBand(1).WriteArray(terrain((400, 500), 5))
    ds = None
    subprocess.run(["gdalwarp", "-q", "-t_srs", "EPSG:32633", "-tr", "30", "30", "-r", "bilinear",
                    "-dstnodata", "-9999", "-ot", "Float32", "-co", "TILED=YES", "-co", "BLOCKXSIZE=384",
                    "-co", "BLOCKYSIZE=384", src, os.path.join(d, "dem.tif")], check=True, timeout=60)
    values = np.rint(terrain((300, 420), 6)).astype(np.int16)
    values[100:130, 200:260] = -32768
    values[0, :50] = -32768
    ds = gdal.GetDriverByName("GTiff").Create(os.path.join(d, "geo.tif"), 420, 300, 1, gdal.GDT_Int16)
    ds.SetGeoTransform((14.0, 0.0004, 0, 46.2, 0, -0.0003))
    ds.SetProjection(srs.ExportToWkt())
    ds.GetRasterBand(1).SetNoDataValue(-32768)
    ds.GetRasterBand(1).WriteArray(values)
    ds = None


def dem(name):
    return os.path.join(work.name, name)


def program_file(directory, source, line):
    """The program's own result of `line` on the file: the saved GeoTIFF, or
    relief's PNG."""
    picture = line.split(";")[-1].strip().startswith("relief")
    out = os.path.join(directory, "program." + ("png" if picture else "tif"))
    line = line.replace("relief", "relief " + out) if picture else line + "; save " + out
    with open(os.path.join(directory, "line.cmd"), "w") as f:
        f.write("set tile_mode off\nload %s\n%s\nquit\n" % (source, line))
    subprocess.run([ALTORRA_BIN, "line.cmd"], cwd=directory, check=True, capture_output=True, timeout=120)
    return out


def raster(path):
    ds = gdal.Open(path)
    a = ds.ReadAsArray()
    band = ds.GetRasterBand(1)
    return a, band.GetNoDataValue(), ds.GetGeoTransform(), ds.GetProjection()


@unittest.skipUnless(ALTORRA_BIN, "ALTORRA_BIN is not set")
class RealDems(unittest.TestCase):
    LINES = ["slope", "smooth; aspect", "slope percent; normalize", "tri; lslope 0.5 2", "roughness",
             "tpi; relief", "relief earth Z2"]

    def test_lines_on_a_dem_from_a_file_give_the_programs_file(self):
        with tempfile.TemporaryDirectory() as d:
            for name in ("dem.tif", "geo.tif"):
                for chunks in (None, (100, 77)):
                    x = ad.read_geotiff(dem(name), chunks=chunks)
                    for line in self.LINES:
                        with self.subTest(dem=name, chunks=chunks, line=line):
                            want = program_file(d, dem(name), line)
                            if want.endswith(".png"):
                                got = ad.apply(x, line).values
                                picture = gdal.Open(want).ReadAsArray().transpose(1, 2, 0)
                                self.assertEqual(got.tobytes(), picture.tobytes())
                                continue
                            out = os.path.join(d, "dask.tif")
                            ad.write_geotiff(ad.apply(x, line), out)
                            (a, nd, gt, crs), (b, nd2, gt2, crs2) = raster(want), raster(out)
                            same_nodata = nd == nd2 or (nd is not None and nd2 is not None
                                                        and math.isnan(nd) and math.isnan(nd2))
                            self.assertTrue(same_nodata, (nd, nd2))
                            self.assertEqual(gt, gt2)
                            self.assertTrue(osr.SpatialReference(crs).IsSame(osr.SpatialReference(crs2)))
                            self.assertEqual(a.dtype, b.dtype)
                            differ = np.count_nonzero(a.view(np.uint8) != b.view(np.uint8))
                            self.assertEqual(differ, 0, "%d bytes differ" % differ)

    def test_nodata_is_nan_and_the_spacing_is_the_georeferences(self):
        x = ad.read_geotiff(dem("dem.tif"))
        file_values, nodata, gt, _ = raster(dem("dem.tif"))
        self.assertEqual(nodata, -9999)
        holes = file_values == -9999
        self.assertGreater(np.count_nonzero(holes), 1000)  # the warp's corners
        values = x.values
        self.assertTrue(np.array_equal(np.isnan(values), holes))
        self.assertEqual(x.attrs["geotransform"], gt)
        self.assertEqual(ak.geo_spacing(gt, x.attrs["crs"]), (30.0, 30.0))
        geo = ad.read_geotiff(dem("geo.tif"))
        self.assertEqual(ak.georeference(geo)[0], (14.0, 0.0004, 0, 46.2, 0, -0.0003))
        # A geographic grid: the degree figure, and the rows that give each
        # row its own spacing at its latitude (row 0's centre, the steps).
        east, north, lat0, dlat, dlon = ak.geo_spacing(*ak.georeference(geo))
        self.assertAlmostEqual(east, 0.0004 * 111120)
        self.assertAlmostEqual(north, 0.0003 * 111120)
        self.assertEqual((lat0, dlat, dlon), (46.2 - 0.00015, -0.0003, 0.0004))
        # A slope of metres over 30 m cells, not over 1: gentle hills, and
        # none of the 89-degree cliffs that -9999 beside a hole would make.
        slope = ad.apply(x, "slope").values
        self.assertLess(np.nanmedian(slope), 20)
        self.assertLess(np.nanmax(slope), 60)


class XarrayInAndOut(unittest.TestCase):
    def test_dims_coords_attrs_and_crs_come_through(self):
        x = ad.read_geotiff(dem("dem.tif"))
        self.assertEqual(x.dims, ("y", "x"))
        gt = x.attrs["geotransform"]
        self.assertEqual(float(x.x[0]), gt[0] + gt[1] / 2)
        self.assertEqual(float(x.y[-1]), gt[3] + (x.sizes["y"] - 0.5) * gt[5])
        for result in (ad.apply(x, "smooth; slope"), ak.apply(x.compute(), "smooth; slope")):
            with self.subTest(kind=type(result.data).__module__):
                self.assertEqual(result.dims, x.dims)
                self.assertTrue(result.x.equals(x.x) and result.y.equals(x.y))
                # A product's holes are NaN, as the program's slope carries them.
                self.assertEqual(result.attrs, dict(x.attrs, nodata=result.attrs["nodata"]))
                self.assertTrue(math.isnan(result.attrs["nodata"]))
                try:
                    import rioxarray  # noqa: F401
                except ImportError:
                    continue
                self.assertEqual(result.rio.crs.to_epsg(), 32633)
                self.assertEqual(tuple(result.rio.transform().to_gdal()), gt)
        picture = ad.apply(x, "relief")
        self.assertEqual(picture.dims, ("y", "x", "band"))
        self.assertEqual(picture.dtype, np.uint8)

    def test_a_dataarray_without_a_georeference_has_spacing_one(self):
        import xarray
        a = terrain((50, 60), 3)
        plain = xarray.DataArray(a, dims=("row", "col"), attrs={"units": "m"})
        got = ad.apply(plain, "slope")
        self.assertEqual(got.attrs, {"units": "m"})
        self.assertEqual(got.values.tobytes(), ak.slope(a).tobytes())
        # Coords alone make a georeference for rioxarray.
        try:
            import rioxarray  # noqa: F401
        except ImportError:
            pass
        else:
            gridded = xarray.DataArray(a, dims=("y", "x"),
                                       coords={"y": 5000 - 10.0 * np.arange(50), "x": 10.0 * np.arange(60)})
            self.assertEqual(ad.apply(gridded, "slope").values.tobytes(), ak.slope(a, spacing=10).tobytes())
        # A GeoTIFF without a georeference.
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "plain.tif")
            ds = gdal.GetDriverByName("GTiff").Create(path, 60, 50, 1, gdal.GDT_Float32)
            ds.GetRasterBand(1).WriteArray(a)
            ds = None
            x = ad.read_geotiff(path)
            self.assertEqual((x.attrs["geotransform"], x.attrs["crs"], x.attrs["nodata"]), (None, None, None))
            self.assertEqual(ad.apply(x, "slope").values.tobytes(), ak.slope(a).tobytes())
        # An explicit spacing wins over the georeference.
        x = ad.read_geotiff(dem("dem.tif"))
        self.assertEqual(ad.apply(x, "slope", spacing=(1, 1)).values.tobytes(),
                         ak.slope(x.values).tobytes())


class GeoTiffOutput(unittest.TestCase):
    def test_types_compression_and_nodata(self):
        x = ad.read_geotiff(dem("dem.tif"))
        values = x.values
        with tempfile.TemporaryDirectory() as d:
            cases = [(np.float32, {}, values, -9999),
                     (np.int16, {"compress": "deflate", "predictor": 2}, values, -9999),
                     (np.uint16, {"compress": "lzw", "nodata": 0}, values, 0),
                     (np.float32, {"compress": "zstd", "predictor": 3, "nodata": None}, values, -9999)]
            for dtype, options, want, nodata in cases:
                with self.subTest(dtype=dtype, options=options):
                    out = os.path.join(d, "out.tif")
                    ad.write_geotiff(x, out, dtype=dtype, **options)
                    a, nd, gt, _ = raster(out)
                    self.assertEqual(a.dtype, np.dtype(dtype))
                    self.assertEqual(nd, nodata)
                    self.assertEqual(gt, x.attrs["geotransform"])
                    holes = np.isnan(want)
                    self.assertTrue(np.all(a[holes] == nodata))
                    if np.dtype(dtype).kind == "f":
                        self.assertTrue(np.array_equal(a[~holes], want[~holes]))
                    else:
                        self.assertTrue(np.array_equal(a[~holes], np.rint(want[~holes]).astype(dtype)))
                    structure = gdal.Open(out).GetMetadata("IMAGE_STRUCTURE")
                    if "compress" in options:
                        self.assertEqual(structure.get("COMPRESSION"), options["compress"].upper())
                    if "predictor" in options:
                        self.assertEqual(structure.get("PREDICTOR"), str(options["predictor"]))
            # A field without nodata: NaN is written and tagged as GDAL tags it.
            plain = da.from_array(np.where(np.isnan(values), np.nan, values), chunks=(200, 300))
            out = os.path.join(d, "nan.tif")
            ad.write_geotiff(plain, out)
            self.assertTrue(np.isnan(raster(out)[1]))
            # Integer output of NaN without a nodata value: the type's lowest.
            ad.write_geotiff(plain, out, dtype="int16")
            self.assertEqual(raster(out)[1], -32768)

    @unittest.skipUnless(ALTORRA_BIN, "ALTORRA_BIN is not set")
    def test_a_real_value_equal_to_nodata_moves_the_nodata_value_as_the_programs_save(self):
        import warnings
        a = np.arange(1, 49, dtype=np.float32).reshape(6, 8)
        a[1, 1] = np.nan
        a[2, 3] = 6.4  # 5.4 after the subtraction: nodata once rounded
        with tempfile.TemporaryDirectory() as d:
            # (output type, save word, nodata, cell set beforehand): rounding
            # makes a clash, -9999 is taken, the lowest is the value, the
            # highest occurs too.
            for dtype, word, nodata, cell in [("float32", "", 5, None), ("int16", "Int16", 5, None),
                                              ("int16", "Int16", 5, -9998), ("uint16", "UInt16", 0, 1),
                                              ("uint16", "UInt16", 0, 65536)]:
                b = a.copy()
                if cell is not None:
                    b[5, 7] = cell
                field = b - 1
                field[b == nodata] = np.nan
                mine = os.path.join(d, "program.tif")
                grid = os.path.join(d, "b.tif")
                source = gdal.GetDriverByName("GTiff").Create(grid, 8, 6, 1, gdal.GDT_Float32)
                source.GetRasterBand(1).SetNoDataValue(nodata)
                source.GetRasterBand(1).WriteArray(b)
                source = None
                with open(os.path.join(d, "clash.cmd"), "w") as f:
                    f.write("load %s\n- 1\nsave %s %s\nquit\n" % (grid, mine, word))
                said = subprocess.run([ALTORRA_BIN, "clash.cmd"], cwd=d, check=True, capture_output=True,
                                      text=True, timeout=60).stdout
                out = os.path.join(d, "dask.tif")
                notes = [line.replace(mine, out) for line in said.splitlines()
                         if "nodata" in line and line.startswith(("Note:", "Warning:"))]
                want, want_nodata = raster(mine)[:2]
                for compute in (True, False):
                    with self.subTest(dtype=dtype, nodata=nodata, cell=cell, compute=compute):
                        with warnings.catch_warnings(record=True) as caught:
                            warnings.simplefilter("always")
                            job = ad.write_geotiff(da.from_array(field, chunks=(4, 5)), out, dtype=dtype, nodata=nodata, compute=compute)
                            if not compute:
                                self.assertFalse([w for w in caught if "nodata" in str(w.message)])
                                job.compute(scheduler="sync")
                        said = [str(w.message) for w in caught]
                        self.assertEqual([m for m in said if m.startswith(("Note:", "Warning:"))], notes)
                        got, got_nodata = raster(out)[:2]
                        self.assertEqual(got.dtype, want.dtype)
                        self.assertEqual(got.tobytes(), want.tobytes())
                        self.assertTrue(got_nodata == want_nodata or math.isnan(got_nodata) and math.isnan(want_nodata),
                                        (got_nodata, want_nodata))
                        self.assertNotEqual(got_nodata, nodata)

    def test_wrong_types_and_values_are_refused_in_words(self):
        tiles = da.zeros((20, 30), chunks=10, dtype=np.float32)
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "bad.tif")
            for kwargs, words in [({"dtype": np.int8}, "cannot write int8"),
                                  ({"dtype": np.complex64}, "cannot write complex64"),
                                  ({"dtype": np.int16, "nodata": 40000}, "nodata value 40000.0 is no int16"),
                                  ({"tile": 100}, "multiple of 16")]:
                with self.subTest(kwargs=kwargs):
                    with self.assertRaisesRegex(ValueError, words):
                        ad.write_geotiff(tiles, out, **kwargs)
            self.assertEqual(os.listdir(d), [])

    def test_compute_false_gives_a_delayed_write(self):
        a = terrain((90, 70), 8)
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "later.tif")
            job = ad.write_geotiff(da.from_array(a, chunks=(40, 30)), out, compute=False)
            self.assertTrue(hasattr(job, "dask"))
            self.assertEqual(os.listdir(d), [])  # nothing written before it is computed
            from distributed import progress  # noqa: F401  (what a user follows it with)
            future = client.compute(job)
            self.assertEqual(future.result(timeout=PATIENCE), out)
            self.assertEqual(raster(out)[0].tobytes(), a.tobytes())
            self.assertEqual(os.listdir(d), ["later.tif"])  # the pieces are gone

    def test_a_thread_reads_through_one_open_file_until_it_changes(self):
        a = terrain((40, 30), 4)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "f.tif")
            ad.write_geotiff(da.from_array(a, chunks=20), path)
            first = ad._dataset(path)
            self.assertIs(ad._dataset(path), first)
            ad.write_geotiff(da.from_array(a + 1, chunks=20), path)
            self.assertIsNot(ad._dataset(path), first)
            self.assertEqual(ad.read_geotiff(path).values.tobytes(), (a + 1).tobytes())

    def test_read_chunks_are_whole_tiles_of_the_file(self):
        x = ad.read_geotiff(dem("dem.tif"))
        tile = gdal.Open(dem("dem.tif")).GetRasterBand(1).GetBlockSize()
        self.assertEqual(tile, [384, 384])
        for chunks, size in zip(x.chunks, x.shape):
            self.assertTrue(all(c % 384 == 0 for c in chunks[:-1]))
            self.assertEqual(sum(chunks), size)
        self.assertEqual(ad.tile_chunks(384, 100000), 1152)
        self.assertEqual(ad.tile_chunks(4096, 100000), 4096)
        self.assertEqual(ad.tile_chunks(256, 700), 700)


# What a task does once to stand still until the test kills its worker: it
# writes its process id into the marker (the signal that it is there) and
# waits; run again after the kill (the marker is there) it passes its block.
def stall_once(block, marker, block_info=None):
    if block_info[0]["chunk-location"][:2] == (0, 0) and not os.path.exists(marker):
        from distributed import get_worker
        with open(marker + ".tmp", "w") as f:
            json.dump([os.getpid(), str(get_worker().get_current_task())], f)
        os.replace(marker + ".tmp", marker)
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            time.sleep(0.05)
        raise RuntimeError("the worker was not killed")
    return block


def all_workers_back(the_client):
    """Waits for the nanny to have started the killed worker again, so that
    the next kill meets a whole cluster."""
    the_client.wait_for_workers(2, timeout=PATIENCE)


def killed_write_comes_out_whole(test, the_client, directory):
    """A write whose first piece's worker dies in the task that writes it,
    leaving half a piece and a temporary file behind: the file comes out
    whole, with the bytes of the kernels, and the next write to the same name
    does not wait for anything the dead worker held."""
    a = terrain((600, 500), 9)
    out = os.path.join(directory, "killed.tif")
    marker = os.path.join(directory, "stalled")
    # The stall runs in the task that writes the chunk (the two are fused).
    tiles = ad.apply(da.from_array(a, chunks=(256, 200)), "smooth; slope")
    job = ad.write_geotiff(tiles.map_blocks(stall_once, marker, dtype=np.float32), out, compute=False)
    future = the_client.compute(job)
    deadline = time.monotonic() + PATIENCE
    while not os.path.exists(marker):
        test.assertLess(time.monotonic(), deadline, "no task stalled")
        time.sleep(0.02)
    pieces = [f for f in os.listdir(directory) if f.startswith("killed.tif.pieces-")]
    if pieces:  # the other chunks' pieces may be there already
        folder = os.path.join(directory, pieces[0])
        with open(os.path.join(folder, "0_0_256_200.tif"), "wb") as f:
            f.write(b"II*\0" + bytes(1000))
        with open(os.path.join(folder, "0_0_256_200.tif.dead.tmp"), "wb") as f:
            f.write(bytes(100))
    pid, task = kill_when_stalled(marker)
    test.assertNotEqual(pid, os.getpid())
    test.assertIn("write-geotiff-", task)
    test.assertEqual(future.result(timeout=PATIENCE), out)
    all_workers_back(the_client)
    test.assertEqual(raster(out)[0].tobytes(), ak.apply(a, "smooth; slope").tobytes())
    again = ad.write_geotiff(da.from_array(a[:512, :512], chunks=256), out, compute=False)
    test.assertEqual(the_client.compute(again).result(timeout=PATIENCE), out)
    test.assertEqual(raster(out)[0].tobytes(), a[:512, :512].tobytes())
    test.assertEqual(sorted(os.listdir(directory)), ["killed.tif", "stalled"])


class StallingWindows(ad._GeoTiffWindows):
    """read_geotiff's windows, whose first read of the first window stalls
    (as stall_once) before it reads."""

    def __getitem__(self, key):
        if all(k.start == 0 for k in key) and not os.path.exists(self.marker):
            stall_once(None, self.marker, {0: {"chunk-location": (0, 0)}})
        return super().__getitem__(key)


def killed_reads_and_computations_give_the_same_bytes(test, the_client, directory):
    """A worker killed while it reads a window of the file, then one killed
    while it computes a tile: the same result."""
    x = ad.read_geotiff(dem("dem.tif"), chunks=(128, 160))
    line = "nsmooth 2; diff; normalize"
    want = ak.apply(x.values, line)
    windows = StallingWindows(dem("dem.tif"), 1, x.shape, x.attrs["nodata"])
    windows.marker = os.path.join(directory, "stalled-read")
    read = da.from_array(windows, chunks=(128, 160), lock=False, asarray=True, inline_array=True,
                         name="stalling-read", meta=np.array((), dtype=np.float32))
    future = the_client.compute(ad.apply(read, line))
    test.assertIn("stalling-read", kill_when_stalled(windows.marker)[1])
    test.assertEqual(future.result(timeout=PATIENCE).tobytes(), want.tobytes())
    all_workers_back(the_client)
    marker = os.path.join(directory, "stalled-computation")
    stalled = ad.apply(x.data, "nsmooth 2").map_blocks(stall_once, marker, dtype=np.float32)
    future = the_client.compute(ad.apply(stalled, "diff; normalize"))
    kill_when_stalled(marker)
    test.assertEqual(future.result(timeout=PATIENCE).tobytes(), want.tobytes())
    all_workers_back(the_client)


class KilledWorkers(unittest.TestCase):
    def test_on_a_local_cluster(self):
        with tempfile.TemporaryDirectory() as d:
            killed_write_comes_out_whole(self, client, d)
        with tempfile.TemporaryDirectory() as d:
            killed_reads_and_computations_give_the_same_bytes(self, client, d)

    def test_on_a_scheduler_with_workers_of_their_own(self):
        """A scheduler and two workers as processes of their own."""
        with tempfile.TemporaryDirectory() as d:
            with scheduler_with_workers(d, threads=2, memory_limit="1GiB") as c:
                work_dir = os.path.join(d, "work")
                os.mkdir(work_dir)
                killed_write_comes_out_whole(self, c, work_dir)
                os.remove(os.path.join(work_dir, "stalled"))
                killed_reads_and_computations_give_the_same_bytes(self, c, work_dir)


if __name__ == "__main__":
    unittest.main()
