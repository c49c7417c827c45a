"""altorra.dask.depfill against the program's depfill, byte for byte: a bowl
whose fill crosses every tile of a 5 x 5 grid of uneven chunks, nodata in
scattered elements, in a block across tiles and over a whole chunk, small
random fields in random chunkings (flats and ties included), a field whose
fill is known by hand; on the synchronous scheduler and on a LocalCluster
of worker processes."""

import os
import tempfile
import unittest

import numpy as np
import dask
import dask.array as da

import altorra
import altorra.dask as ad
from clusters import LocalClusterCase


def program_depfill(a):
    altorra.run("clear")
    altorra.push(a)
    altorra.run("depfill")
    return altorra.pop()


def the_bowl():
    """A bowl of 700 x 650 under noise, its rim lowest at one notch, with
    nodata in the corners outside it (scattered, in a block across a chunk
    edge, over a whole chunk): the fill of most elements is decided tiles
    away."""
    rng = np.random.default_rng(31)
    y, x = np.mgrid[0:700, 0:650]
    r = np.hypot((y - 350) / 350.0, (x - 325) / 325.0)
    a = 1 - np.cos(np.minimum(r, 1) * np.pi)
    a += 0.2 * np.exp(-((y - 200) ** 2 + (x - 500) ** 2) / 2000.0)  # a hill inside
    a[345:355, :40] -= 0.5  # the notch, to the west
    a = (a + rng.normal(0, 0.01, a.shape)).astype(np.float32)
    a[(rng.random(a.shape) < 0.05) & (r > 1.05)] = np.nan
    a[0:40, 100:140] = np.nan
    a[0:15, 0:20] = np.nan
    return a


BOWL_CHUNKS = ((15, 165, 150, 100, 270), (20, 100, 150, 200, 180))


def assert_same_bytes(test, got, want):
    test.assertEqual(got.dtype, np.float32)
    test.assertEqual(got.shape, want.shape)
    differ = np.count_nonzero(got.view(np.uint32) != want.view(np.uint32))
    test.assertEqual(differ, 0, "%d elements differ" % differ)


class DepfillSynchronous(unittest.TestCase):
    def setUp(self):
        self.scheduler = dask.config.set(scheduler="synchronous")
        self.scheduler.__enter__()

    def tearDown(self):
        self.scheduler.__exit__(None, None, None)

    def test_a_bowl_across_every_tile(self):
        a = the_bowl()
        want = program_depfill(a)
        self.assertGreater(np.count_nonzero(want != a), a.size // 2)  # the bowl is filled
        got = ad.depfill(da.from_array(a, chunks=BOWL_CHUNKS))
        self.assertEqual(got.chunks, BOWL_CHUNKS)
        assert_same_bytes(self, got.compute(), want)

    def test_a_fill_known_by_hand(self):
        # A basin of 1 inside a wall of 5 with a gap of 3 to the border, a pit
        # of 0 beside nodata (which drains it) and one of 2 that fills to 5,
        # whatever the tiles.
        a = np.full((10, 12), 5, np.float32)
        a[2:7, 2:7] = 1
        a[4, 0:2] = 3
        a[4, 9], a[4, 10] = 0, np.nan
        a[7, 9] = 2
        want = a.copy()
        want[2:7, 2:7] = 3
        want[7, 9] = 5
        assert_same_bytes(self, program_depfill(a), want)
        for chunks in [(10, 12), (1, 1), (2, 3), ((4, 6), (3, 1, 8)), ((9, 1), (1, 11))]:
            with self.subTest(chunks=chunks):
                assert_same_bytes(self, ad.depfill(da.from_array(a, chunks=chunks)).compute(), want)

    def test_random_fields_in_random_chunks(self):
        rng = np.random.default_rng(7)

        def cuts(n):
            k = int(rng.integers(1, min(n, 6) + 1))
            inner = np.sort(rng.choice(np.arange(1, n), k - 1, replace=False)) if k > 1 else []
            edges = [0] + [int(c) for c in inner] + [n]
            return tuple(edges[i + 1] - edges[i] for i in range(k))

        for trial in range(60):
            h, w = (int(v) for v in rng.integers(2, 40, 2))
            a = rng.random((h, w)).astype(np.float32)
            if trial % 2:
                a = np.round(a * 4).astype(np.float32)  # flats and ties
            a[rng.random((h, w)) < rng.random() * 0.3] = np.nan
            if trial % 7 == 0:
                a[rng.random((h, w)) < 0.05] = np.inf
            if not (np.isfinite(a).any() and np.nanmin(a[np.isfinite(a)]) < np.nanmax(a[np.isfinite(a)])):
                continue  # the program refuses a constant field
            chunks = (cuts(h), cuts(w))
            with self.subTest(trial=trial, chunks=chunks):
                assert_same_bytes(self, ad.depfill(da.from_array(a, chunks=chunks)).compute(),
                                  program_depfill(a))

    def test_fields_the_program_refuses(self):
        fields = [np.ones((3, 4), np.float32), np.full((3, 4), np.nan, np.float32),
                  np.arange(5, dtype=np.float32)[None], np.array([[np.inf, 2], [2, np.nan]], np.float32)]
        for a in fields:
            with self.subTest(a=a):
                altorra.run("clear")
                altorra.push(a)
                with self.assertRaises(altorra.CommandError) as program:
                    altorra.run("depfill")
                with self.assertRaises(ValueError) as tiled:
                    ad.depfill(da.from_array(a, chunks=2)).compute()
                self.assertEqual(str(tiled.exception), str(program.exception))

    def test_any_real_array(self):
        a = np.add.outer(np.arange(30) % 7, np.arange(20) % 5).astype(np.int16)
        got = ad.depfill(da.from_array(a, chunks=(8, 6))).compute()
        assert_same_bytes(self, got, program_depfill(a.astype(np.float32)))
        with self.assertRaisesRegex(ValueError, "2 dimensions"):
            ad.depfill(da.zeros((3, 3, 3), chunks=2))


def dying_tile(block, block_info=None, directory=None):
    """The block as it is; but the first and the third time tile (2, 3) is
    made, the worker making it dies (its nanny starts another): once in the
    first pass, once in the second."""
    if block_info[None]["chunk-location"] == (2, 3):
        runs = len(os.listdir(directory)) + 1
        open(os.path.join(directory, "run-%d" % runs), "w").close()
        if runs in (1, 3):
            os._exit(1)
    return block


class DepfillOnWorkerProcesses(LocalClusterCase):
    def test_a_bowl_across_every_tile(self):
        a = the_bowl()
        got = ad.depfill(da.from_array(a, chunks=BOWL_CHUNKS)).compute()
        assert_same_bytes(self, got, program_depfill(a))

    def test_workers_killed_in_both_passes(self):
        a = the_bowl()
        with tempfile.TemporaryDirectory() as d:
            tiles = da.from_array(a, chunks=BOWL_CHUNKS).map_blocks(dying_tile, directory=d, dtype=np.float32)
            got = ad.depfill(tiles).compute()
            # Both deaths happened (the tile is made again when a dead worker
            # held it).
            self.assertIn("run-4", os.listdir(d))
        assert_same_bytes(self, got, program_depfill(a))


if __name__ == "__main__":
    unittest.main()
