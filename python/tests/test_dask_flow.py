"""altorra.dask.flowacc against the program's flowacc d8, byte for byte:
rivers that cross every tile of uneven chunks, nodata scattered, in blocks
and over a whole chunk, flats inside chunks, single chunks and tiles of one
row or column, random small fields in random chunkings, area on a projected
spacing; flats cut by chunk edges (depfilled pits, integer terraces, flats
beside nodata and the field's edge, flats without a way out) on uneven
chunks, and flats too large to route in one task refused; depfill epsilon
on one chunk;
on a LocalCluster of worker processes and on a scheduler with workers of
their own, with a worker killed in each pass of the computation."""

import json
import os
import tempfile
import threading
import time
import unittest

import numpy as np
import dask
import dask.array as da

import altorra
import altorra.dask as ad
import altorra.dask_hydro
from altorra.dask_hydro import FlatAcrossChunks
from clusters import PATIENCE, LocalClusterCase, kill_when_stalled, scheduler_with_workers

HERE = os.path.dirname(os.path.abspath(__file__))
# How long a test may wait for a cluster to reach a state, or for a result.


def program(a, line="flowacc d8", **geo):
    altorra.run("clear")
    altorra.push(a, **geo)
    altorra.run(line)
    return altorra.pop()


def assert_same_bytes(test, got, want):
    test.assertEqual(got.dtype, np.float32)
    test.assertEqual(got.shape, want.shape)
    differ = np.count_nonzero(got.view(np.uint32) != want.view(np.uint32))
    test.assertEqual(differ, 0, "%d elements differ" % differ)


def the_valleys(shape=(620, 540), seed=5):
    """Valleys falling to the south-west under noise, one great river
    across the field, nodata scattered near the border, in a block across a
    chunk edge and over the whole of one chunk of RIVER_CHUNKS, and a few
    -inf holes: the counts of most elements come from tiles away. No two
    neighbours share a height, so there are no flats."""
    rng = np.random.default_rng(seed)
    h, w = shape
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    a = 0.01 * (h - y) + 0.01 * x + 0.3 * np.abs(np.sin(x / 37.0 + y / 53.0))
    a += 0.05 * np.sin(y / 11.0) * np.cos(x / 17.0) + rng.normal(0, 0.0005, shape)
    a = a.astype(np.float32)
    border = (y < 6) | (x > w - 7)
    a[border & (rng.random(shape) < 0.3)] = np.nan
    a[300:330, 140:190] = np.nan
    a[0:15, 0:20] = np.nan
    a[rng.integers(0, h, 5), rng.integers(0, w, 5)] = -np.inf
    return a


RIVER_CHUNKS = ((15, 165, 150, 100, 190), (20, 100, 150, 200, 70))


def random_chunks(rng, n):
    k = int(rng.integers(1, min(n, 6) + 1))
    inner = np.sort(rng.choice(np.arange(1, n), k - 1, replace=False)) if k > 1 else []
    edges = [0] + [int(c) for c in inner] + [n]
    return tuple(edges[i + 1] - edges[i] for i in range(k))


class FlowaccSynchronous(unittest.TestCase):
    def setUp(self):
        self.scheduler = dask.config.set(scheduler="synchronous")
        self.scheduler.__enter__()

    def tearDown(self):
        self.scheduler.__exit__(None, None, None)

    def test_rivers_across_every_tile(self):
        a = the_valleys()
        want = program(a)
        self.assertGreater(np.nanmax(want), a.size / 4)  # one river drains much of the field
        got = ad.flowacc(da.from_array(a, chunks=RIVER_CHUNKS))
        self.assertEqual(got.chunks, RIVER_CHUNKS)
        assert_same_bytes(self, got.compute(), want)

    def test_chunkings(self):
        """A single chunk, tiles of one row, of one column and of one
        element, and uneven chunks; with a flat (a plateau of one height,
        drained at its edges, nodata inside) inside one chunk of the
        chunkings that keep it whole."""
        a = the_valleys((90, 70), 8)
        plateau = a.copy()
        plateau[40:46, 30:37] = a[40:46, 30:37].max() - 0.001
        plateau[43, 33] = np.nan
        want, want_plateau = program(a), program(plateau)
        self.assertTrue(np.isnan(want_plateau[43, 33]))
        cases = [(a, want, (90, 70)), (a, want, (1, 70)), (a, want, (90, 1)), (a, want, ((1,) * 90, (70,))),
                 (a[20:32, 30:39], program(a[20:32, 30:39]), 1), (plateau, want_plateau, (90, 70)),
                 (plateau, want_plateau, ((38, 12, 40), (29, 10, 31))),
                 (plateau, want_plateau, ((39, 8, 1, 2, 40), (1, 28, 9, 32)))]
        for field, expected, chunks in cases:
            with self.subTest(shape=field.shape, chunks=chunks):
                got = ad.flowacc(da.from_array(field, chunks=chunks)).compute()
                assert_same_bytes(self, got, expected)

    def test_random_fields_in_random_chunks(self):
        rng = np.random.default_rng(3)
        compared = 0
        for trial in range(80):
            h, w = (int(v) for v in rng.integers(2, 36, 2))
            a = rng.random((h, w)).astype(np.float32)
            if trial % 4 == 0:
                a = np.round(a * 50).astype(np.float32)  # some flats and ties
            a[rng.random((h, w)) < rng.random() * 0.3] = np.nan
            if trial % 5 == 0:
                a[rng.random((h, w)) < 0.04] = -np.inf
            finite = a[np.isfinite(a)]
            if not finite.size or finite.min() == finite.max():
                continue  # the program refuses it
            chunks = (random_chunks(rng, h), random_chunks(rng, w))
            want = program(a)
            with self.subTest(trial=trial, chunks=chunks):
                got = ad.flowacc(da.from_array(a, chunks=chunks)).compute()
                assert_same_bytes(self, got, want)
                compared += 1
        self.assertGreater(compared, 60)

    def test_area_on_a_projected_spacing(self):
        a = the_valleys((200, 160), 2)
        gt = (500000.0, 30.0, 0.0, 5000000.0, 0.0, -20.0)  # rectangular elements
        want = program(a, "flowacc d8 area", geotransform=gt, crs="EPSG:32633")
        got = ad.flowacc(da.from_array(a, chunks=(70, 45)), "d8 area", spacing=(30.0, -20.0)).compute()
        assert_same_bytes(self, got, want)
        got = ad.flowacc(da.from_array(a, chunks=(70, 45)), area=True, spacing=(30.0, -20.0)).compute()
        assert_same_bytes(self, got, want)

    def test_flats_cut_by_chunk_edges(self):
        """Flats that chunk edges cut, many chunks to a flat: the pits of a
        depfilled field, the terraces of an integer-valued DEM (one height
        drained at some of its elements and flat at others, so that the
        distances are counted across the whole set), flats beside nodata
        and along the field's edge, flats without a way out (in a field
        not filled); in uneven chunks, of one row and one column among
        them."""
        rng = np.random.default_rng(7)
        y, x = np.mgrid[0:120, 0:100].astype(np.float64)
        pits = 0.01 * x + 0.013 * y + 0.02 * np.sin(x / 5.0) * np.cos(y / 7.0)
        for cy, cx, r in [(30, 25, 12), (80, 60, 20), (60, 15, 6), (100, 90, 9), (15, 80, 10)]:
            pits -= 1.5 * np.exp(-((y - cy) ** 2 + (x - cx) ** 2) / float(r * r))
        pits = pits.astype(np.float32)
        pits[58:62, 14:18] = np.nan  # nodata inside a pit
        filled = program(pits, "depfill")
        self.assertGreater(np.count_nonzero(filled != pits), 1000)
        terraces = np.floor(8 + 6 * np.sin(x / 23.0) * np.cos(y / 31.0) + 0.04 * x
                            + rng.normal(0, 0.2, x.shape)).astype(np.float32)
        terraces[40:47, 30:70] = np.nan
        edged = terraces.copy()
        edged[:, :12] = 3.0  # one flat along the western edge, across every row of chunks
        edged[0, 50:] = edged[0, 50:].max()  # and a row along the northern edge
        raw = np.round(rng.random((70, 60)) * 3).astype(np.float32)  # flats with and without a way out
        raw[rng.random(raw.shape) < 0.05] = np.nan
        uneven = ((7, 30, 1, 41, 20, 21), (13, 1, 40, 33, 13))
        cases = [("depfilled pits", filled, 20), ("depfilled pits", filled, uneven),
                 ("terraces", terraces, 16), ("terraces", terraces, uneven),
                 ("flats at the edge and beside nodata", edged, (17, 23)),
                 ("flats without a way out", raw, ((10, 1, 29, 30), (9, 21, 1, 29)))]
        for name, field, chunks in cases:
            with self.subTest(name, chunks=chunks):
                want = program(field)
                got = ad.flowacc(da.from_array(field, chunks=chunks)).compute()
                assert_same_bytes(self, got, want)

    def test_flats_too_large_for_one_task(self):
        """Cut flats that hold more elements together than one task routes
        are refused, saying so; below that bound they are routed."""
        y, x = np.mgrid[0:60, 0:50]
        a = (0.01 * x + 0.013 * y - np.exp(-((y - 30) ** 2 + (x - 25) ** 2) / 12.0)).astype(np.float32)
        filled = program(a, "depfill")
        with self.assertRaises(FlatAcrossChunks) as refused:
            ad.flowacc(da.from_array(filled, chunks=30), flat_limit=10)
        self.assertRegex(str(refused.exception),
                         r"^flowacc: the sets of elements of one height that chunk edges cut hold \d+ "
                         r"elements together, more than the 10 that one task joins and routes in memory")
        self.assertIsInstance(refused.exception, ValueError)
        chunks = ((20, 20, 20), (15, 20, 15))  # no chunk edge cuts the flat
        got = ad.flowacc(da.from_array(filled, chunks=chunks), flat_limit=10).compute()
        assert_same_bytes(self, got, program(filled))
        assert_same_bytes(self, ad.flowacc(da.from_array(filled, chunks=30)).compute(), program(filled))

    def test_what_is_refused(self):
        a = the_valleys((20, 20), 1)
        x = da.from_array(a, chunks=8)
        cases = [(dict(method="dinf"), "flowacc: dinf is not on Dask .* the Dask flowacc has d8"),
                 (dict(method="mfd area"), "flowacc: mfd is not on Dask"),
                 (dict(method="d8 fast"), r"^flowacc: fast not recognized\.$"),
                 (dict(area=True), r"^flowacc error: area needs a georeference \(the field has none\)\.$"),
                 (dict(spacing=(1, 1, 50, -1, 1)), "geographic grid .* is not on Dask")]
        for kwargs, message in cases:
            with self.subTest(**kwargs):
                with self.assertRaisesRegex(ValueError, message):
                    ad.flowacc(x, **kwargs)
        framed = np.pad(a[:6, :6], 1, constant_values=np.nan)
        k = altorra.dask_hydro._k
        for routed, routes in [([36], [1]), ([0], [9]), ([0, 1], [1])]:
            with self.subTest(routed=routed, routes=routes):
                with self.assertRaisesRegex(ValueError, "^flowacc: "):
                    k.flow_tile_links(framed, 1.0, 1.0, np.array(routed, np.uint32), np.array(routes, np.uint8))
        for field in [np.ones((3, 4), np.float32), np.full((3, 4), np.nan, np.float32),
                      np.arange(5, dtype=np.float32)[None]]:
            with self.subTest(field=field):
                with self.assertRaises(altorra.CommandError) as by_program:
                    program(field)
                with self.assertRaises(ValueError) as tiled:
                    ad.flowacc(da.from_array(field, chunks=2))
                self.assertEqual(str(tiled.exception), str(by_program.exception).strip())

    def test_depfill_epsilon_on_one_chunk(self):
        a = the_valleys((80, 60), 4)
        a[30:40, 20:30] -= 1  # a pit to fill
        want = program(a, "depfill epsilon")
        got = ad.depfill(da.from_array(a, chunks=-1), epsilon=True).compute()
        assert_same_bytes(self, got, want)
        with self.assertRaisesRegex(ValueError, r"^depfill: epsilon needs the whole field in one chunk "
                                                r"\(the array has 2 x 1 chunks\)"):
            ad.depfill(da.from_array(a, chunks=(40, 60)), epsilon=True)
        with self.assertRaisesRegex(ValueError, r"^depfill error: the field is constant\.$"):
            ad.depfill(da.ones((4, 4), chunks=-1), epsilon=True).compute()


# What a task does once per pass to stand still until the test kills its
# worker: the task that makes the input's chunk (1, 2) writes its process id
# into the pass's marker (the sign that it is there) and waits; made again
# after the kill (the marker is there) it passes its block on. The pass is
# the second once the file "second" is in the directory.
def stall_once_a_pass(block, directory, block_info=None):
    if block_info[None]["chunk-location"] == (1, 2):
        second = os.path.exists(os.path.join(directory, "second"))
        marker = os.path.join(directory, "stalled-2" if second else "stalled-1")
        if not os.path.exists(marker):
            with open(marker + ".tmp", "w") as f:
                json.dump(os.getpid(), f)
            os.replace(marker + ".tmp", marker)
            deadline = time.monotonic() + PATIENCE
            while time.monotonic() < deadline:
                time.sleep(0.05)
            raise RuntimeError("the worker was not killed")
    return block


def killed_in_both_passes(test, client, directory):
    """flowacc on the valleys whose chunk (1, 2) stalls in the pass that
    makes the graph (flowacc's call, here on a thread) and in the pass that
    finishes the tiles; its worker killed each time: the program's bytes."""
    a = the_valleys()
    tiles = da.from_array(a, chunks=RIVER_CHUNKS).map_blocks(stall_once_a_pass, directory, dtype=np.float32)
    made = {}
    def first_pass():  # on the client, the default one
        made["acc"] = ad.flowacc(tiles)

    call = threading.Thread(target=first_pass)
    call.start()
    test.assertNotEqual(kill_when_stalled(os.path.join(directory, "stalled-1")), os.getpid())
    call.join(PATIENCE)
    test.assertFalse(call.is_alive())
    client.wait_for_workers(2, timeout=PATIENCE)
    open(os.path.join(directory, "second"), "w").close()
    future = client.compute(made["acc"])
    kill_when_stalled(os.path.join(directory, "stalled-2"))
    assert_same_bytes(test, future.result(timeout=PATIENCE), program(a))
    client.wait_for_workers(2, timeout=PATIENCE)


class FlowaccOnWorkerProcesses(LocalClusterCase):
    connect_timeout = "3s"

    @classmethod
    def setUpClass(cls):
        # The workers import this file's helpers by name.
        os.environ["PYTHONPATH"] = os.pathsep.join([HERE] + [p for p in [os.environ.get("PYTHONPATH")] if p])
        os.environ["DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT"] = cls.connect_timeout
        super().setUpClass()

    def test_rivers_across_every_tile(self):
        a = the_valleys()
        got = ad.flowacc(da.from_array(a, chunks=RIVER_CHUNKS)).compute()
        assert_same_bytes(self, got, program(a))

    def test_workers_killed_in_both_passes(self):
        with tempfile.TemporaryDirectory() as d:
            killed_in_both_passes(self, self.client, d)

    def test_on_a_scheduler_with_workers_of_their_own(self):
        """A scheduler and two workers as processes of their own."""
        with tempfile.TemporaryDirectory() as d:
            with scheduler_with_workers(d, threads=1, memory_limit="768MiB") as c:
                work_dir = os.path.join(d, "work")
                os.mkdir(work_dir)
                killed_in_both_passes(self, c, work_dir)


if __name__ == "__main__":
    unittest.main()
