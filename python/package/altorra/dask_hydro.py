"""Hydrology on Dask arrays larger than one machine's memory.

depfill(array)
    The program's depfill (without epsilon) tile by tile, after R. Barnes
    (2016), "Parallel priority-flood depression filling for trillion cell
    digital elevation models", Computers & Geosciences 96, 56-68. Each chunk
    is filled alone towards its perimeter and labelled by the perimeter
    element its water leaves by; the spill heights between its catchments
    and across chunk edges make a small graph that one task solves by
    priority flood from the field's outlets; each chunk is then filled alone
    once more and raised to the levels the graph gave its catchments. The
    field's border and the elements next to nodata (anything that is not a
    number) are the outlets, nodata stays as it is: the program's bytes for
    any chunking.

    The first pass and the graph are computed when depfill is called (on the
    cluster when a distributed Client is active, else on Dask's default
    scheduler); the array returned is lazy and reads the input a second
    time, so that no worker holds more than the chunks it is working on.
"""

import functools

import numpy as np
import dask
import dask.array as da

from . import _core

_k = _core._kernels


@functools.lru_cache(maxsize=64)
def _sides(h, w):
    """The perimeter numbers (row order, as the tile's graph has them) of the
    first row, last row, first column and last column of an h x w tile."""
    edge = np.zeros((h, w), bool)
    edge[0] = edge[-1] = True
    edge[:, 0] = edge[:, -1] = True
    number = np.full((h, w), -1, np.int64)
    number[edge] = np.arange(int(edge.sum()))
    return number[0].copy(), number[-1].copy(), number[:, 0].copy(), number[:, -1].copy()


def _tile_graph(framed):
    return _k.fill_tile_graph(framed)


def _crossings(u, zu, v, zv, ocean):
    """The spill edges between two strips of perimeter nodes facing each
    other across a tile edge (u[i] touches v[i-1], v[i], v[i+1])."""
    parts = []
    n = len(u)
    for d in (-1, 0, 1):
        lo, hi = max(0, -d), min(n, n - d)
        a, b = u[lo:hi], v[lo + d:hi + d]
        keep = (a >= 0) & (b >= 0) & ~((a == ocean) & (b == ocean))
        parts.append((a[keep], b[keep], np.maximum(zu[lo:hi], zv[lo + d:hi + d])[keep]))
    return parts


def _solve(graphs, rows, cols):
    """The level of every tile's perimeter elements, from the tiles' graphs
    (rows x cols of them, in block order): a list of arrays, block order."""
    ranges = [g[5] for g in graphs if g[5] is not None]
    if not ranges:
        raise ValueError("depfill error: no element is a number.")
    if min(r[0] for r in ranges) == max(r[1] for r in ranges):
        raise ValueError("depfill error: the field is constant.")
    offsets, total = [], 0
    for g in graphs:
        offsets.append(total)
        total += len(g[0])
    ocean = total
    node = []  # each tile's perimeter elements as graph nodes (-1 nodata)
    edges = []
    for g, off in zip(graphs, offsets):
        label, _, a, b, height, _ = g
        node.append(np.where(label >= 0, label.astype(np.int64) + off,
                             np.where(label == -1, ocean, -1)))
        a = np.where(a >= 0, a.astype(np.int64) + off, ocean)
        b = np.where(b >= 0, b.astype(np.int64) + off, ocean)
        edges.append((a, b, height))
    nr, nc = len(rows), len(cols)

    def strip(i, j, side):
        k = i * nc + j
        s = _sides(rows[i], cols[j])[side]
        return node[k][s], graphs[k][1][s]

    for j in range(nc - 1):  # between tile columns j and j + 1
        left = [strip(i, j, 3) for i in range(nr)]
        right = [strip(i, j + 1, 2) for i in range(nr)]
        edges += _crossings(np.concatenate([s[0] for s in left]), np.concatenate([s[1] for s in left]),
                            np.concatenate([s[0] for s in right]), np.concatenate([s[1] for s in right]),
                            ocean)
    for i in range(nr - 1):  # between tile rows i and i + 1
        top = [strip(i, j, 1) for j in range(nc)]
        bottom = [strip(i + 1, j, 0) for j in range(nc)]
        edges += _crossings(np.concatenate([s[0] for s in top]), np.concatenate([s[1] for s in top]),
                            np.concatenate([s[0] for s in bottom]), np.concatenate([s[1] for s in bottom]),
                            ocean)
    level = _k.fill_spill_levels(total, np.concatenate([e[0] for e in edges]),
                                 np.concatenate([e[1] for e in edges]),
                                 np.concatenate([e[2] for e in edges]).astype(np.float32))
    return [level[off:off + len(g[0])] for g, off in zip(graphs, offsets)]


def _tile_finish(framed, levels):
    return _k.fill_tile_finish(framed, levels)


def depfill(array):
    """The program's depfill of a 2-D array (float32, NaN for nodata), tile by
    tile on the array's chunks: a lazy Dask array of the filled heights. The
    spill levels between the chunks are computed at once (see the module's
    documentation). A field the program refuses (smaller than 2 x 2,
    without numbers, constant) raises ValueError with its message."""
    from .dask import _field
    x = _field(array)
    if x.shape[0] < 2 or x.shape[1] < 2:
        raise ValueError("depfill error: the field is %d x %d; at least 2 x 2 needed."
                         % (x.shape[1], x.shape[0]))
    rows, cols = x.chunks
    framed = da.overlap.overlap(x, depth={0: 1, 1: 1}, boundary={0: np.nan, 1: np.nan}).to_delayed()
    blocks = [(i, j) for i in range(len(rows)) for j in range(len(cols))]
    graphs = [dask.delayed(_tile_graph, pure=True)(framed[i, j]) for i, j in blocks]
    levels, = dask.compute(dask.delayed(_solve, pure=True)(graphs, rows, cols))
    tiles = {}
    for (i, j), level in zip(blocks, levels):
        finished = dask.delayed(_tile_finish, pure=True)(framed[i, j], level)
        tiles[i, j] = da.from_delayed(finished, (rows[i], cols[j]), np.float32)
    return da.block([[tiles[i, j] for j in range(len(cols))] for i in range(len(rows))])
