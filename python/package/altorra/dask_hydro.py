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

depfill(array, epsilon=True)
    The program's depfill epsilon on an array of one chunk. The epsilon fill
    raises each element by one float step above the element the flood
    reached it from, so its bytes depend on the order in which one flood
    over the whole field meets the elements; no tiling reproduces that
    order, and an array of several chunks is refused (ValueError).

flowacc(array, method="d8", area=False, spacing=None)
    The program's flowacc d8 (and d8 area) tile by tile, after R. Barnes
    (2017), "Parallel non-divergent flow accumulation for trillion cell
    digital elevation models", Computers & Geosciences 102, 78-84. Each
    chunk finds its flow directions with a frame of one element from its
    neighbours and accumulates alone; each perimeter element tells a small
    graph its own count and where its water goes next (the next perimeter
    element of the chunk downstream, or straight into a neighbouring chunk);
    one task solves the graph in dependency order for what enters every
    perimeter element from other chunks; each chunk is then accumulated once
    more with those inflows. The counts are whole numbers added modulo 2^32
    as the program adds them, so the bytes are the program's for any
    chunking and any size (with area: the count times the element's area,
    as the program computes it on a grid of one spacing).

    Flats (elements of one height without a lower neighbour, such as
    depfill leaves) are routed by the program across the whole flat. A
    chunk routes the flats it holds whole; of every set of elements of one
    height that continues across its edge it lists its elements, one task
    joins the lists of all chunks into whole sets and routes them as the
    program does, and the chunks that hold some of them take those
    directions. Together those sets may hold at most flat_limit elements
    (2^24 unless flowacc is given another; one task holds them all in
    memory, about 100 bytes each); more raise ValueError
    (FlatAcrossChunks) saying so: larger chunks, or chunk edges away from
    the flats, avoid it. D-infinity and MFD split the
    water in float shares added in one fixed order over the whole field and
    are refused.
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
    y, x = _perimeter(h, w)
    number = np.full((h, w), -1, np.int64)
    number[y, x] = np.arange(len(y))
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
    _check_range([g[5] for g in graphs], "depfill")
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


def _check_field(x, name):
    """The program's refusal of a field too small for hydrology."""
    if x.shape[0] < 2 or x.shape[1] < 2:
        raise ValueError("%s error: the field is %d x %d; at least 2 x 2 needed."
                         % (name, x.shape[1], x.shape[0]))


def _check_range(ranges, name):
    """The program's refusal of a field without numbers or a constant one,
    from the tiles' (least, greatest) finite heights (None without any)."""
    ranges = [r for r in ranges if r is not None]
    if not ranges:
        raise ValueError("%s error: no element is a number." % name)
    if min(r[0] for r in ranges) == max(r[1] for r in ranges):
        raise ValueError("%s error: the field is constant." % name)


def _epsilon_fill(block):
    return _k.fill_epsilon(block)


def depfill(array, epsilon=False):
    """depfill(array, epsilon=False) -> dask.array.Array

    The program's depfill of a 2-D array (float32, NaN for nodata), tile by
    tile on the array's chunks: a lazy Dask array of the filled heights. The
    spill levels between the chunks are computed at once (see the module's
    documentation). With epsilon=True the program's depfill epsilon, on an
    array of one chunk only (ValueError otherwise: the epsilon fill's bytes
    depend on the order of one flood over the whole field). A field the
    program refuses (smaller than 2 x 2, without numbers, constant) raises
    ValueError with its message (with epsilon, when it is computed)."""
    from .dask import _field
    x = _field(array)
    _check_field(x, "depfill")
    if epsilon:
        if x.npartitions != 1:
            raise ValueError("depfill: epsilon needs the whole field in one chunk (the array has %d x %d "
                             "chunks): each element rises one float step above the element one flood "
                             "over the whole field reached it from, which no tiling reproduces; rechunk "
                             "to one chunk, or fill without epsilon" % (len(x.chunks[0]), len(x.chunks[1])))
        return x.map_blocks(_epsilon_fill, dtype=np.float32)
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


# The steps k = 1..8 of the flow directions, clockwise from the upper left.
_STEP_DX = np.array([0, -1, 0, 1, 1, 1, 0, -1, -1])
_STEP_DY = np.array([0, -1, -1, -1, 0, 1, 1, 1, 0])


@functools.lru_cache(maxsize=64)
def _perimeter(h, w):
    """The rows and columns of an h x w tile's perimeter elements, in the
    order of their numbers."""
    edge = np.zeros((h, w), bool)
    edge[0] = edge[-1] = True
    edge[:, 0] = edge[:, -1] = True
    y, x = np.nonzero(edge)
    return y, x


def _perimeter_numbers(y, x, h, w):
    """The numbers of perimeter elements (y, x) of tiles of h x w (arrays)."""
    per_row = np.minimum(w, 2)
    return np.where(y == 0, x, np.where(y == h - 1, w + (h - 2) * per_row + x,
                                        w + (y - 1) * per_row + (x != 0)))


def _match(typed, name, least):
    """The program's match of a typed word against an option's name: the
    two agree, case ignored, over the shorter one's length, of at least
    `least` letters."""
    k = min(len(typed), len(name))
    return k >= max(least, 1) and typed[:k].lower() == name[:k].lower()


class FlatAcrossChunks(ValueError):
    """Flats that the chunks cut holding more elements together than one
    task routes in memory."""


# The most elements of the sets of one height that chunk edges cut which
# one task joins and routes, unless flowacc is given another bound (about
# 100 bytes each while it routes them: 1.6 GiB at this one).
FLAT_LIMIT = 1 << 24


def _flow_links(framed, dx, dy, routes=None):
    """The tile's links for the graph, with the heights of the elements of
    its sets of one height that continue across its edge."""
    routed, dirs = routes if routes is not None else (None, None)
    local, nxt, out, numbers, cut, noflow = _k.flow_tile_links(framed, dx, dy, routed, dirs)
    z = framed[1:-1, 1:-1].ravel()[cut] if cut.size else np.zeros(0, np.float32)
    return local, nxt, out, numbers, cut, noflow, z


def _perimeter_links(links):
    """The links the graph needs, without the tile's cut sets."""
    return links[:4]


def _flow_relinks(framed, dx, dy, routes):
    """The links of a tile that takes the routes of its cut flats."""
    return _flow_links(framed, dx, dy, routes)[:4]


def _flow_routes(links, rows, cols, limit):
    """The directions of the flats that chunk edges cut: the elements of
    every tile's sets of one height that continue across its edge joined
    into whole sets and routed as the program routes them. For each tile (in
    block order) None, or its elements (row order) that have no way down
    and their direction bytes."""
    _check_range([t[3] for t in links], "flowacc")
    nc = len(cols)
    total = sum(len(t[4]) for t in links)
    if not any(t[5].any() for t in links):
        return [None] * len(links)
    if total > limit:
        raise FlatAcrossChunks(
            "flowacc: the sets of elements of one height that chunk edges cut hold %d elements together, "
            "more than the %d that one task joins and routes in memory (flat_limit, about 100 bytes an "
            "element): rechunk so that fewer chunk edges cut flats (larger chunks, or edges away from "
            "them), raise flat_limit on workers with the memory, or compute flowacc on the whole field"
            % (total, limit))
    row0 = np.concatenate([[0], np.cumsum(rows)])
    col0 = np.concatenate([[0], np.cumsum(cols)])
    width = int(col0[-1])
    index = []
    for k, t in enumerate(links):
        i, j = divmod(k, nc)
        cut = t[4].astype(np.int64)
        index.append((row0[i] + cut // cols[j]) * width + col0[j] + cut % cols[j])
    dirs = _k.flow_route_flats(np.concatenate(index), np.concatenate([t[6] for t in links]).astype(np.float32),
                               np.concatenate([t[5] for t in links]), width)
    routes, start = [], 0
    for t in links:
        mine = dirs[start:start + len(t[4])]
        start += len(t[4])
        flat = t[5] != 0
        routes.append((t[4][flat].astype(np.uint32), mine[flat]) if flat.any() else None)
    return routes


def _flow_solve(links, rows, cols):
    """What enters every tile's perimeter elements from other tiles, from the
    tiles' links (rows x cols of them, in block order): a list of arrays."""
    nr, nc = len(rows), len(cols)
    row0 = np.concatenate([[0], np.cumsum(rows)])
    col0 = np.concatenate([[0], np.cumsum(cols)])
    offsets = np.concatenate([[0], np.cumsum([len(t[0]) for t in links])])
    tos, wholes = [], []
    for k, t in enumerate(links):
        i, j = divmod(k, nc)
        local, nxt, out = t[:3]
        to = np.where(nxt >= 0, nxt.astype(np.int64) + offsets[k], -1)
        whole = np.zeros(len(local), np.uint8)
        leaving = np.nonzero(out)[0]
        if leaving.size:
            py, px = _perimeter(rows[i], cols[j])
            step = out[leaving].astype(np.intp)
            gy = row0[i] + py[leaving] + _STEP_DY[step]
            gx = col0[j] + px[leaving] + _STEP_DX[step]
            ti = np.searchsorted(row0, gy, side="right") - 1
            tj = np.searchsorted(col0, gx, side="right") - 1
            th, tw = np.asarray(rows)[ti], np.asarray(cols)[tj]
            number = _perimeter_numbers(gy - row0[ti], gx - col0[tj], th, tw)
            to[leaving] = offsets[ti * nc + tj] + number
            whole[leaving] = 1
        tos.append(to)
        wholes.append(whole)
    inflow = _k.flow_inflows(np.concatenate([t[0] for t in links]).astype(np.uint32),
                             np.concatenate(tos), np.concatenate(wholes))
    return [inflow[offsets[k]:offsets[k + 1]] for k in range(nr * nc)]


def _flow_finish(framed, dx, dy, inflow, weight, routes):
    routed, dirs = routes if routes is not None else (None, None)
    return _k.flow_tile_finish(framed, dx, dy, inflow, weight, routed, dirs)


def flowacc(array, method="d8", area=False, spacing=None, flat_limit=FLAT_LIMIT):
    """flowacc(array, method="d8", area=False, spacing=None, flat_limit=FLAT_LIMIT) -> dask.array.Array

    The program's flowacc d8 of a 2-D array (float32, NaN for nodata), tile
    by tile on the array's chunks: a lazy Dask array of the number of
    elements that drain through each (itself included), NaN where the field
    is not finite. With area=True each count times the area of one element,
    which needs a spacing: `spacing` (east, north) in metres of a projected
    grid, or that of an xarray.DataArray's georeference (a DataArray comes
    back as one). The spacing also enters the directions (drop over
    distance). The graph between the chunks is solved at once (see the
    module's documentation), flats across chunk edges included (ValueError
    when the sets of one height that chunk edges cut hold more than
    `flat_limit` elements together: one task holds them all, about 100
    bytes each); dinf and mfd raise ValueError; a field the
    program refuses (smaller than 2 x 2, without numbers, constant) raises
    ValueError with its message."""
    from . import kernels
    from .dask import _field
    if kernels._is_dataarray(array):
        spacing = kernels._spacing_of(array, spacing)
        return kernels._like(array, flowacc(array.data, method, area, spacing, flat_limit))
    for word in str(method).split():
        if _match(word, "d8", 2):
            continue
        if _match(word, "dinf", 2) or _match(word, "mfd", 1):
            raise ValueError("flowacc: %s is not on Dask (it splits the water in float shares added in one "
                             "order over the whole field); the Dask flowacc has d8, in cells or with area"
                             % word)
        if _match(word, "area", 1):
            area = True
            continue
        raise ValueError("flowacc: %s not recognized." % word)
    if spacing is not None and len(spacing) != 2:
        raise ValueError("flowacc: a geographic grid (rows of different widths) is not on Dask; the Dask "
                         "flowacc takes the spacing (east, north) of a projected grid")
    dx, dy = (1.0, 1.0) if spacing is None else (abs(float(spacing[0])), abs(float(spacing[1])))
    if area and spacing is None:
        raise ValueError("flowacc error: area needs a georeference (the field has none).")
    weight = dx * dy if area else 1.0
    x = _field(array)
    _check_field(x, "flowacc")
    rows, cols = x.chunks
    framed = da.overlap.overlap(x, depth={0: 1, 1: 1}, boundary={0: np.nan, 1: np.nan}).to_delayed()
    blocks = [(i, j) for i in range(len(rows)) for j in range(len(cols))]
    # The first pass's links are kept (on the workers, on a cluster) while
    # one task routes the flats the chunk edges cut; only the tiles that
    # hold some of those are read again for their links.
    links = dask.persist(*[dask.delayed(_flow_links, pure=True)(framed[i, j], dx, dy) for i, j in blocks])
    routes, = dask.compute(dask.delayed(_flow_routes, pure=True)(links, rows, cols, int(flat_limit)))
    links = [dask.delayed(_perimeter_links, pure=True)(t) if r is None
             else dask.delayed(_flow_relinks, pure=True)(framed[i, j], dx, dy, r)
             for (i, j), t, r in zip(blocks, links, routes)]
    inflows, = dask.compute(dask.delayed(_flow_solve, pure=True)(links, rows, cols))
    del links
    tiles = {}
    for (i, j), inflow, r in zip(blocks, inflows, routes):
        finished = dask.delayed(_flow_finish, pure=True)(framed[i, j], dx, dy, inflow, weight, r)
        tiles[i, j] = da.from_delayed(finished, (rows[i], cols[j]), np.float32)
    return da.block([[tiles[i, j] for j in range(len(cols))] for i in range(len(rows))])
