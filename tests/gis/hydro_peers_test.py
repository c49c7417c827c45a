"""The hydrology commands against their peers and small references: depfill
against SAGA's Fill Sinks (Wang & Liu, minimum slope 0) and a plain
priority flood, flowacc against a D8 reference and GRASS r.watershed -s,
conservation of water for d8, dinf and mfd, and the same bytes on one
thread and on several. The DEMs are GeoTIFFs that GDAL makes here, with
nodata inside and on the border.

    hydro_peers_test.py ALTORRA_BIN [unittest arguments]
"""

import heapq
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
NODATA = -9999.0
SAGA = shutil.which("saga_cmd")
# SAGA's tools on one thread: on a busy machine its OpenMP threads mostly wait.
SAGA_ENV = dict(os.environ, OMP_NUM_THREADS="1")
GRASS = shutil.which("grass")
OFFSETS = [(-1, -1), (0, -1), (1, -1), (1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0)]  # (dx, dy), k = 1..8


def make_dem(path, shape=(90, 110), seed=3, holes=True, pixel=30.0, epsg=32633, grid=64, noise=5.0):
    """Hills with many pits (noise), heights on a grid of 1/grid m (none for
    0: no two elements of the same height), nodata in a patch inside, a
    notch on the border and single cells."""
    rng = np.random.default_rng(seed)
    h, w = shape
    y, x = np.mgrid[0:h, 0:w]
    z = 400 + 80 * np.sin(x / 9.0) * np.cos(y / 11.0) + 0.8 * x - 0.6 * y + rng.normal(0, noise, shape)
    z = (np.round(z * grid) / grid if grid else z).astype(np.float32)
    if holes:
        z[20:26, 30:37] = NODATA
        z[0, 50:55] = NODATA
        z[60, 80] = NODATA
        z[h - 1, 5] = NODATA
    ds = gdal.GetDriverByName("GTiff").Create(path, w, h, 1, gdal.GDT_Float32)
    ds.SetGeoTransform([500000.0, pixel, 0, 4200000.0, 0, -pixel])
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.SetNoDataValue(NODATA)
    band.WriteArray(z)
    ds = None
    return np.where(z == NODATA, np.nan, z).astype(np.float32)


def make_valleys(path, shape=(200, 240), seed=11):
    """Valleys running down a slope towards the last row, winding, with a
    little noise (few, shallow depressions)."""
    rng = np.random.default_rng(seed)
    h, w = shape
    y, x = np.mgrid[0:h, 0:w]
    z = 3.0 * (h - y) + 25 * (1 - np.cos(2 * np.pi * (x + 6 * np.sin(y / 15.0)) / 40)) + rng.normal(0, 0.5, shape)
    z = z.astype(np.float32)
    ds = gdal.GetDriverByName("GTiff").Create(path, w, h, 1, gdal.GDT_Float32)
    ds.SetGeoTransform([500000.0, 30.0, 0, 4200000.0, 0, -30.0])
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    ds.SetProjection(srs.ExportToWkt())
    ds.GetRasterBand(1).WriteArray(z)
    ds = None


def read_tif(path):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    a = band.ReadAsArray().astype(np.float64)
    nd = band.GetNoDataValue()
    if nd is not None:
        a[a == nd] = np.nan
    return a, ds.GetGeoTransform(), ds.GetProjection(), band.GetUnitType(), nd


def run(lines, cwd, threads=None):
    r = run_lines(ALTORRA_BIN, lines, cwd, threads)
    assert r.returncode == 0, r.stdout
    return r.stdout


def reference_fill(z, epsilon=False):
    """The plain priority flood (Barnes et al. 2014, Algorithm 1 and the
    +epsilon form), in float32, ties by position."""
    h, w = z.shape
    f = z.astype(np.float32).copy()
    closed = np.isnan(f)
    heap, pit = [], []
    for yy in range(h):
        for xx in range(w):
            if closed[yy, xx]:
                continue
            edge = xx in (0, w - 1) or yy in (0, h - 1)
            if not edge:
                edge = any(np.isnan(z[yy + dy, xx + dx]) for dx, dy in OFFSETS)
            if edge:
                closed[yy, xx] = True
                heapq.heappush(heap, (float(f[yy, xx]), yy * w + xx))
    head = 0
    while heap or head < len(pit):
        if head < len(pit) and not (epsilon and heap and heap[0][0] == float(f.flat[pit[head]])):
            c = pit[head]
            head += 1
        else:
            c = heapq.heappop(heap)[1]
        cy, cx = divmod(c, w)
        level = np.nextafter(f[cy, cx], np.float32(np.inf)) if epsilon else f[cy, cx]
        for dx, dy in OFFSETS:
            nx, ny = cx + dx, cy + dy
            if 0 <= nx < w and 0 <= ny < h and not closed[ny, nx]:
                closed[ny, nx] = True
                if f[ny, nx] <= level:
                    f[ny, nx] = level
                    pit.append(ny * w + nx)
                else:
                    heapq.heappush(heap, (float(f[ny, nx]), ny * w + nx))
    return f


def reference_d8(z, spacing):
    """D8 accumulation in cell counts on a field without flats."""
    h, w = z.shape
    acc = np.where(np.isnan(z), np.nan, 1.0)
    down = {}
    for y in range(h):
        for x in range(w):
            if np.isnan(z[y, x]):
                continue
            best, to = 0.0, None
            for dx, dy in OFFSETS:
                nx, ny = x + dx, y + dy
                if 0 <= nx < w and 0 <= ny < h and z[ny, nx] < z[y, x]:
                    s = (float(z[y, x]) - float(z[ny, nx])) / (spacing * (np.sqrt(2) if dx and dy else 1))
                    if s > best:
                        best, to = s, (ny, nx)
            if to:
                down[(y, x)] = to
    order = sorted(down, key=lambda c: -float(z[c]))  # from high to low
    for c in order:
        acc[down[c]] += acc[c]
    return acc, down


def reference_dinf(z, dx, dy):
    """Tarboton (1997): the steepest of the eight facets, the angle inside it
    splitting the water between its two neighbours."""
    h, w = z.shape
    # facets: (cardinal (dx,dy), diagonal (dx,dy)), counter-clockwise from east (row -1 is north)
    facets = [((1, 0), (1, -1)), ((0, -1), (1, -1)), ((0, -1), (-1, -1)), ((-1, 0), (-1, -1)),
              ((-1, 0), (-1, 1)), ((0, 1), (-1, 1)), ((0, 1), (1, 1)), ((1, 0), (1, 1))]
    acc = np.where(np.isnan(z), np.nan, 1.0)
    out = {}
    for y in range(h):
        for x in range(w):
            e0 = float(z[y, x])
            best = None
            for (c, g) in facets:
                x1, y1, x2, y2 = x + c[0], y + c[1], x + g[0], y + g[1]
                if not (0 <= x1 < w and 0 <= y1 < h and 0 <= x2 < w and 0 <= y2 < h):
                    continue
                d1 = dx if c[1] == 0 else dy
                d2 = dy if c[1] == 0 else dx
                e1, e2 = float(z[y1, x1]), float(z[y2, x2])
                s1, s2 = (e0 - e1) / d1, (e1 - e2) / d2
                alpha = np.arctan2(d2, d1)
                r, s = np.arctan2(s2, s1), np.hypot(s1, s2)
                if r < 0:
                    r, s = 0.0, s1
                elif r > alpha:
                    r, s = alpha, (e0 - e2) / np.hypot(d1, d2)
                if s > 0 and (best is None or s > best[0]):
                    best = (s, r / alpha, (y1, x1), (y2, x2))
            if best:
                out[(y, x)] = best
    for c in sorted(out, key=lambda c: -float(z[c])):
        s, p, n1, n2 = out[c]
        acc[n1] += acc[c] * (1 - p)
        acc[n2] += acc[c] * p
    return acc


def terminals(z):
    """Elements without a lower finite neighbour on the border or beside
    nodata: where water leaves a filled field (its flats drain to them)."""
    h, w = z.shape
    t = np.zeros(z.shape, bool)
    for y in range(h):
        for x in range(w):
            if np.isnan(z[y, x]):
                continue
            lower, outlet = False, False
            for dx, dy in OFFSETS:
                nx, ny = x + dx, y + dy
                if 0 <= nx < w and 0 <= ny < h:
                    lower |= bool(z[ny, nx] < z[y, x])
                    outlet |= bool(np.isnan(z[ny, nx]))
                else:
                    outlet = True
            t[y, x] = outlet and not lower
    return t


def near(m):
    """The elements at most one element away from one of m (3 x 3)."""
    p = np.pad(m, 1)
    r = np.zeros_like(m)
    for dy in range(3):
        for dx in range(3):
            r |= p[dy:dy + m.shape[0], dx:dx + m.shape[1]]
    return r


def ranks(a):
    r = np.empty(len(a))
    r[np.argsort(a, kind="stable")] = np.arange(len(a))
    return r


@unittest.skipIf(gdal is None, "skipped 'osgeo.gdal not installed'")
class HydroPeersTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.z = make_dem(os.path.join(self.dir, "dem.tif"))

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def bytes(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_depfill_equals_a_plain_priority_flood_also_with_epsilon(self):
        run(["load dem.tif", "depfill", "save filled.tif", "pop", "load dem.tif", "depfill epsilon",
             "save eps.tif"], self.dir)
        for name, eps in [("filled.tif", False), ("eps.tif", True)]:
            got, gt, wkt, unit, nd = read_tif(self.path(name))
            want = reference_fill(self.z, eps)
            np.testing.assert_array_equal(got.astype(np.float32), want, err_msg=name)
            self.assertEqual(gt, (500000.0, 30.0, 0, 4200000.0, 0, -30.0))
        filled = read_tif(self.path("filled.tif"))[0]
        self.assertGreater(int(np.sum(filled > self.z)), 100)  # the DEM had depressions

    @unittest.skipIf(SAGA is None, "skipped 'saga_cmd not installed'")
    def test_depfill_equals_saga_fill_sinks_wang_liu_cell_for_cell(self):
        # The small DEM fills in one piece; the tall one (600 rows) in bands
        # of rows on several threads.
        make_dem(self.path("tall.tif"), shape=(600, 150), seed=8)
        for dem in ["dem", "tall"]:
            run(["load %s.tif" % dem, "depfill", "save filled.tif"], self.dir, threads=4)
            got = read_tif(self.path("filled.tif"))[0]
            for tool in ["4", "5"]:  # Fill Sinks (Wang & Liu), Fill Sinks XXL (Wang & Liu)
                out = self.path("saga%s.sdat" % tool)
                subprocess.run([SAGA, "ta_preprocessor", tool, "-ELEV", self.path(dem + ".tif"), "-FILLED",
                                self.path("saga%s.sgrd" % tool), "-MINSLOPE", "0"], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=SAGA_ENV)
                want = read_tif(out)[0]
                np.testing.assert_array_equal(np.isnan(got), np.isnan(want))
                np.testing.assert_array_equal(got[~np.isnan(got)], want[~np.isnan(want)].astype(np.float32),
                                              err_msg="%s, ta_preprocessor %s" % (dem, tool))

    @unittest.skipIf(SAGA is None, "skipped 'saga_cmd not installed'")
    def test_breach_drains_everything_and_cuts_where_saga_breach_depressions_cuts(self):
        run(["load dem.tif", "breach", "save b.tif", "depfill", "save bf.tif"], self.dir)
        got = read_tif(self.path("b.tif"))[0]
        refilled = read_tif(self.path("bf.tif"))[0]
        subprocess.run([SAGA, "ta_preprocessor", "7", "-DEM", self.path("dem.tif"), "-NOSINKS",
                        self.path("saga.sgrd"), "-MAX_LENGTH", "200"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=SAGA_ENV)
        want = read_tif(self.path("saga.sdat"))[0]
        m = ~np.isnan(self.z)
        np.testing.assert_array_equal(np.isnan(got), ~m)
        np.testing.assert_array_equal(np.isnan(want), ~m)
        self.assertTrue(np.all(got[m] <= self.z[m]))  # nothing raised
        np.testing.assert_array_equal(refilled[m], got[m])  # nothing left to fill
        mine, theirs = got[m] < self.z[m], want[m] < self.z[m]
        self.assertGreater(int(np.sum(mine)), 100)
        # Both cut channels from the same pits through the same passes;
        # they may choose other cells along the way.
        self.assertGreater(np.sum(mine & theirs) / np.sum(mine), 0.5)
        print("breach: %d cells lowered by %.0f m in all; SAGA %d by %.0f m, %d in common" %
              (np.sum(mine), np.sum(self.z[m] - got[m]), np.sum(theirs), np.sum(self.z[m] - want[m]),
               np.sum(mine & theirs)), file=sys.stderr)

    def test_flowacc_dinf_equals_a_reference_of_tarbotons_facets(self):
        rng = np.random.default_rng(2)
        y, x = np.mgrid[0:30, 0:36]
        for gx, gy in [(1, 0.5), (0.4, 1), (-1, -0.3), (-0.2, 1)]:
            z = (900 - 30 * (gx * x + gy * y) + 4 * np.sin(x * 1.7 + y * 0.9) + rng.normal(0, 1, x.shape))
            z = z.astype(np.float32)
            ds = gdal.GetDriverByName("GTiff").Create(self.path("tilt.tif"), 36, 30, 1, gdal.GDT_Float32)
            ds.SetGeoTransform([500000.0, 30.0, 0, 4200000.0, 0, -30.0])
            ds.GetRasterBand(1).WriteArray(z)
            ds = None
            run(["load tilt.tif", "flowacc dinf", "save dinf.tif"], self.dir)
            got = read_tif(self.path("dinf.tif"))[0]
            want = reference_dinf(z, 30.0, 30.0)
            # The reference leaves out facets that reach beyond the border,
            # where the program takes their one neighbour inside: compare
            # what drains from inside.
            np.testing.assert_allclose(got[1:-1, 1:-1], want[1:-1, 1:-1], rtol=1e-5, err_msg=str((gx, gy)))

    @unittest.skipIf(SAGA is None, "skipped 'saga_cmd not installed'")
    def test_d8_and_mfd_agree_with_saga_flow_accumulation(self):
        # SAGA's Flow Accumulation (Top-Down), cell counts: D8, and MFD with
        # Freeman's exponent 1.1 (its convergence), without contour length.
        # SAGA lets water leave across the border where this program sends
        # it inside, so the comparison keeps away from the border.
        make_valleys(self.path("v.tif"))
        run(["load v.tif", "depfill epsilon", "save e.tif", "flowacc d8", "save d8.tif", "pop", "flowacc mfd",
             "save mfd.tif"], self.dir)
        inner = (slice(10, -10), slice(10, -10))
        for method, name in [("0", "d8"), ("4", "mfd")]:
            subprocess.run([SAGA, "ta_hydrology", "0", "-ELEVATION", self.path("e.tif"), "-FLOW",
                            self.path("saga_%s.sgrd" % name), "-METHOD", method, "-FLOW_UNIT", "0",
                            "-CONVERGENCE", "1.1", "-MFD_CONTOUR", "0"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=SAGA_ENV)
            got = read_tif(self.path(name + ".tif"))[0][inner]
            want = read_tif(self.path("saga_%s.sdat" % name))[0][inner]
            rel = np.abs(got - want) / np.maximum(got, want)
            print("%s: share equal %.4f, median relative difference %.2g" % (name, np.mean(rel < 1e-5),
                                                                            np.median(rel)), file=sys.stderr)
            self.assertGreater(np.mean(rel < 1e-5), 0.7 if name == "mfd" else 0.95, name)
            self.assertLess(np.percentile(rel, 90), 0.01, name)

    @unittest.skipIf(SAGA is None, "skipped 'saga_cmd not installed'")
    def test_strahler_order_agrees_with_saga_channel_network(self):
        # Every element a stream (T = 1): the order of the whole D8 tree,
        # which SAGA's Channel Network and Drainage Basins gives as ORDER.
        # SAGA lets water leave across the border where this program sends
        # it to a lower neighbour inside; away from the border both agree.
        make_valleys(self.path("v.tif"))
        run(["load v.tif", "depfill epsilon", "save e.tif", "streams 1 strahler", "save o.tif"], self.dir)
        subprocess.run([SAGA, "ta_channels", "5", "-DEM", self.path("e.tif"), "-ORDER", self.path("order.sgrd"),
                        "-THRESHOLD", "1"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=SAGA_ENV)
        got, _, _, unit, _ = read_tif(self.path("o.tif"))
        want = read_tif(self.path("order.sdat"))[0]
        self.assertEqual(unit, "order")
        self.assertGreaterEqual(np.nanmax(got), 5)
        self.assertGreater(np.mean(got == want), 0.97)
        self.assertGreater(np.mean(got[10:-10, 10:-10] == want[10:-10, 10:-10]), 0.99)

    def test_flowacc_d8_equals_a_reference_on_a_field_without_flats(self):
        z = make_dem(self.path("dem.tif"), grid=0)
        run(["load dem.tif", "flowacc", "save acc.tif"], self.dir)
        got, gt, wkt, unit, nd = read_tif(self.path("acc.tif"))
        want, _ = reference_d8(z, 30.0)
        np.testing.assert_array_equal(got, want)
        self.assertEqual(unit, "cells")
        self.assertEqual(nd, -1)

    def test_what_leaves_through_the_outlets_is_every_cell(self):
        run(["load dem.tif", "depfill", "save filled.tif", "flowacc", "save d8.tif", "pop", "flowacc dinf",
             "save dinf.tif", "pop", "flowacc mfd", "save mfd.tif", "pop", "flowacc mfd area", "save area.tif",
             "pop", "basins", "save basins.tif"], self.dir)
        filled = read_tif(self.path("filled.tif"))[0]
        t = terminals(filled)
        finite = int(np.sum(~np.isnan(filled)))
        for name in ["d8", "dinf", "mfd"]:
            acc = read_tif(self.path(name + ".tif"))[0]
            np.testing.assert_array_equal(np.isnan(acc), np.isnan(filled), err_msg=name)
            self.assertTrue(np.all(acc[~np.isnan(acc)] >= 1 - 1e-5), name)
            self.assertAlmostEqual(float(np.sum(acc[t])), finite, delta=finite * 1e-5, msg=name)
        area, _, _, unit, _ = read_tif(self.path("area.tif"))
        mfd = read_tif(self.path("mfd.tif"))[0]
        self.assertEqual(unit, "m2")
        np.testing.assert_allclose(area[~np.isnan(area)], 900 * mfd[~np.isnan(mfd)], rtol=1e-5)
        # Basins: one id per outlet, numbered in row order, and every element
        # carries the id of the outlet its D8 path ends at.
        b = read_tif(self.path("basins.tif"))[0]
        ids = b[t]
        np.testing.assert_array_equal(ids, np.arange(1, len(ids) + 1))
        d8 = read_tif(self.path("d8.tif"))[0]
        sizes = np.bincount(b[~np.isnan(b)].astype(int))[1:]
        np.testing.assert_array_equal(sizes, d8[t])

    def test_area_of_a_geographic_dem_follows_the_latitude(self):
        # 1/1200 degree cells from 60 N southwards: an element's area is the
        # zone between its two latitudes on a sphere of 111120 m a degree.
        make_dem(self.path("ll.tif"), shape=(60, 80), seed=4, holes=False, epsg=4326)
        ds = gdal.Open(self.path("ll.tif"), gdal.GA_Update)
        ds.SetGeoTransform([10.0, 1.0 / 1200, 0, 60.0, 0, -1.0 / 1200])
        ds = None
        run(["load ll.tif", "depfill", "save filled.tif", "flowacc area", "save area.tif", "pop", "flowacc",
             "save cells.tif"], self.dir)
        area, _, _, unit, _ = read_tif(self.path("area.tif"))
        cells = read_tif(self.path("cells.tif"))[0]
        self.assertEqual(unit, "m2")
        radius = 111120 * 180 / np.pi
        top = np.radians(60.0 - np.arange(60) / 1200.0)
        zone = radius ** 2 * np.radians(1.0 / 1200) * (np.sin(top) - np.sin(top - np.radians(1.0 / 1200)))
        self.assertGreater(zone[-1], zone[0])  # larger towards the equator
        sources = cells == 1
        np.testing.assert_allclose(area[sources], zone[np.nonzero(sources)[0]], rtol=1e-6)
        t = terminals(read_tif(self.path("filled.tif"))[0])
        total = float(np.sum(zone)) * 80
        self.assertAlmostEqual(float(np.sum(area[t])), total, delta=total * 1e-5)

    def test_the_same_bytes_on_one_thread_and_on_several(self):
        # 600 rows: the fill runs in one piece on one thread, in bands on seven.
        make_dem(self.path("tall.tif"), shape=(600, 150), seed=8)
        lines = ["load tall.tif", "depfill", "save f.tif", "dup", "depfill epsilon", "save e.tif", "pop",
                 "flowacc dinf", "save a.tif", "pop", "flowacc mfd", "save m.tif", "pop", "streams 40 strahler",
                 "save s.tif", "pop", "twi", "save t.tif"]
        files = ["f.tif", "e.tif", "a.tif", "m.tif", "s.tif", "t.tif"]
        run(lines, self.dir, threads=1)
        one = {f: self.bytes(f) for f in files}
        run(lines, self.dir, threads=7)
        for f in files:
            self.assertEqual(self.bytes(f), one[f], f)

    @unittest.skipIf(GRASS is None, "skipped 'grass not installed'")
    def test_flowacc_d8_agrees_with_grass_r_watershed_on_a_filled_dem(self):
        make_valleys(self.path("big.tif"))
        run(["load big.tif", "depfill epsilon", "save filled.tif", "flowacc", "save acc.tif"], self.dir)
        loc = self.path("grassloc")
        env = dict(os.environ, GRASS_VERBOSE="-1")
        subprocess.run([GRASS, "-c", "EPSG:32633", loc, "-e"], check=True, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        script = ("r.in.gdal -o input={f} output=dem --quiet && g.region raster=dem && "
                  "r.watershed -s elevation=dem accumulation=acc --quiet && "
                  "r.out.gdal input=acc output={o} format=GTiff type=Float64 --quiet").format(
                      f=self.path("filled.tif"), o=self.path("grass.tif"))
        subprocess.run([GRASS, os.path.join(loc, "PERMANENT"), "--exec", "sh", "-c", script], check=True, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        got = read_tif(self.path("acc.tif"))[0].ravel()
        want = np.abs(read_tif(self.path("grass.tif"))[0].ravel())  # negative: drained from the edge
        keep = ~np.isnan(got) & ~np.isnan(want)
        rho = np.corrcoef(ranks(got[keep]), ranks(want[keep]))[0, 1]
        print("rho", rho, file=sys.stderr)
        self.assertGreater(rho, 0.95)
        # Channels (draining 100 elements or more): most of those of
        # either has one of the other at most an element away. GRASS routes
        # by its A* search, which takes a neighbour other than the steepest
        # now and then, so a channel may run one element aside.
        shape = read_tif(self.path("acc.tif"))[0].shape
        a, b = (got >= 100).reshape(shape), (want >= 100).reshape(shape)
        for x, y in [(a, b), (b, a)]:
            share = np.sum(x & near(y)) / np.sum(x)
            print("channels", share, file=sys.stderr)
            self.assertGreater(share, 0.85)


if __name__ == "__main__":
    ALTORRA_BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main()
