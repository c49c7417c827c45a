"""Altorra's field commands on Dask arrays: a field larger than one machine's
memory, tile by tile on any number of workers, with the bytes the program
gives on the whole field.

apply(array, line, wrap=False)
    A command line of kernels (altorra.kernels) run with map_overlap: each
    run of neighbourhood commands becomes one overlap whose depth is the sum
    of their halos, so that every tile carries what the whole line reads of
    its neighbours. At the array's outer border the program's edge rule
    holds: clamped (tile_mode OFF), or wrapped with wrap=True (tile_mode ON;
    AUTO, the program's tile test before each command, is not offered).
    normalize, negate and the soft floor and ceiling take the field's range
    first (a global min and max, as the program keeps it: NaN and infinities
    left out) and
    then map each tile; relief ends a line and gives its RGB picture,
    (ysize, xsize, 3) uint8, with its local options (ramps, multi, flat,
    water, contours; not shadows). Every other command needs the whole field
    at once (fft, fillbasin, erode, fracsyn, ...) and is refused with its
    name; commands that are no field operation (set, load, save, dup, a
    relief that writes a file) are refused saying what to do instead.

fracsyn(n, D, seed, chunks)
    Spectral synthesis of an n x n fractal surface of dimension D at any
    size: the random spectrum drawn element by element from a counter-based
    generator keyed by (seed, row, column), so that the field is the same for
    any chunking and any number of workers, and the inverse FFT done as
    Dask's row transforms and column transforms around a rechunk. Its
    radially averaged power spectrum falls as f^-(2H+2), H = 3 - D, and it is
    normalized to 0 .. 1. It is not the program's own fracsyn, whose draws
    come one after another from one generator: the two make different
    surfaces of the same kind.

read_geotiff(path, chunks), write_geotiff(array, path, ...), read_zarr,
write_zarr
    Tiled reading and writing: windows of a GeoTIFF (GDAL; read in chunks of
    whole tiles of the file, as an xarray.DataArray with its georeference and
    nodata as NaN; written as pieces that one task then copies into the file,
    so that no lock can outlive a worker) or the chunks of a Zarr store, so
    that no process ever holds the whole field.
"""

import collections
import functools
import math
import os
import threading
import uuid
import warnings

import numpy as np
import dask.array as da

from . import _core
from . import kernels

_k = _core._kernels


def _field(array):
    x = da.asarray(array)
    if x.ndim != 2:
        raise ValueError("the array must have 2 dimensions, not %d" % x.ndim)
    if x.dtype != np.float32:
        x = x.astype(np.float32)  # a field's elements
    return x


def _block_range(block):
    """A tile's part of the range: (has a finite element, finite min, finite
    max, min and max of what is not NaN, its first element), (1, 1, 6)."""
    r = np.full((1, 1, 6), np.nan, np.float64)
    finite = block[np.isfinite(block)]
    if finite.size:
        r[0, 0, :3] = 1, finite.min(), finite.max()
    numbers = block[~np.isnan(block)]
    if numbers.size:
        r[0, 0, 3:5] = numbers.min(), numbers.max()
    r[0, 0, 5] = block[0, 0]
    return r


def _merge_ranges(parts):
    """The tiles' parts merged as the program's range: that of the finite
    elements; without one, that of a scan from the first element (NaN when
    it is NaN, else the extreme infinities)."""
    parts = parts.reshape(-1, 6)
    finite = parts[parts[:, 0] == 1]
    if finite.size:
        lo, hi = finite[:, 1].min(), finite[:, 2].max()
    elif np.isnan(parts[0, 5]):
        lo = hi = np.nan
    else:
        numbers = parts[~np.isnan(parts[:, 3])]
        lo, hi = numbers[:, 3].min(), numbers[:, 4].max()
    return np.array([lo, hi], np.float32)


def _range(x):
    """The field's min and max as the program keeps them (NaN and infinities
    left out), as 0-d Dask arrays."""
    grid = tuple((1,) * len(c) for c in x.chunks)
    parts = x.map_blocks(_block_range, new_axis=2, chunks=grid + ((6,),), dtype=np.float64,
                         meta=np.array((), dtype=np.float64))
    whole = parts.rechunk(parts.shape)
    r = whole.map_blocks(_merge_ranges, drop_axis=[1, 2], chunks=((2,),), dtype=np.float32,
                         meta=np.array((), dtype=np.float32))
    return r[0], r[1]


# Each worker checks a command once (under the interpreter lock) and runs it
# on every tile it is given.
_step = functools.lru_cache(maxsize=256)(kernels.step)


def _block_spacing(spacing, block_info, pad):
    """The spacing of a block: on a geographic grid its rows start where the
    block does. `pad` is (depth, wrap) of map_overlap's rim, or None: each
    block of the overlapped array begins 2 x depth x its row of blocks
    further than the field's row it stands for, less the depth (when the
    border too is padded, wrapping)."""
    if spacing is None or len(spacing) != 5 or not block_info:
        return spacing
    i = block_info[0]["chunk-location"][0]
    start = block_info[0]["array-location"][0][0]
    if pad is not None:
        depth, wrap = pad
        start -= 2 * depth * i + (depth if wrap else 0)
    return kernels._rows_from(spacing, start)


def _run_block(block, commands, shape, spacing, wrap=False, pad=None, block_info=None):
    a = block
    spacing = _block_spacing(spacing, block_info, pad)
    for c in commands:
        a = _k.run(_step(c, shape, spacing), a, wrap)
    return a


def _run_ranged(block, command, shape, spacing, lo, hi):
    return _k.run(_step(command, shape, spacing), block, False, float(lo), float(hi))


def _shade_block(block, command, shape, spacing, wrap=False, pad=None, block_info=None):
    spacing = _block_spacing(spacing, block_info, pad)
    return _k.shade(_step(command, shape, spacing), block, wrap)


def _contour_block(block, command, shape, spacing, wrap=False):
    return _k.contours(_step(command, shape, spacing), block)


def _colour_block(block, shades, lines, command, shape, spacing, lo, hi):
    return _k.colour(_step(command, shape, spacing), block, shades, float(lo), float(hi), lines)


def _overlap(fn, x, depth, wrap, dtype, **kwargs):
    if depth == 0:
        return x.map_blocks(fn, dtype=dtype, **kwargs)
    if depth >= min(x.shape):
        # A field no larger than what the line reads around an element: one
        # block, with the edge rule of the whole field.
        whole = x.rechunk(x.shape).map_blocks(fn, dtype=dtype, wrap=wrap, **kwargs)
        return whole.rechunk(x.chunks)
    # Without wrapping the outer border gets no padding: the kernels' own edge
    # rule (clamped) holds there, as on the whole field; inside, each tile's
    # borrowed rim absorbs what the clamp spoils, one element a pass.
    if fn in (_run_block, _shade_block):
        kwargs["pad"] = (depth, wrap)
    return x.map_overlap(fn, depth=depth, boundary="periodic" if wrap else "none", trim=True,
                         dtype=dtype, meta=np.array((), dtype=dtype), **kwargs)


def plan(line, shape, spacing=None):
    """The steps of `line` for a field of `shape` (and the spacing of its
    georeference), grouped as apply runs them: a list of (kind, commands,
    depth), kind "neighbour", "range" or "picture". ValueError naming a
    command that is no kernel."""
    steps = [(c, _step(c, tuple(shape), spacing)) for c in kernels.split(line)]
    if not steps:
        raise ValueError("no command")
    groups = []
    for i, (c, s) in enumerate(steps):
        if s.picture:
            if i + 1 != len(steps):
                raise ValueError("%s: makes a picture; it must end the line" % s.word)
            groups.append(("picture", [c], s.halo))
        elif s.uses_range:
            groups.append(("range", [c], s.halo))
        elif groups and groups[-1][0] == "neighbour":
            kind, cs, depth = groups[-1]
            groups[-1] = (kind, cs + [c], depth + s.halo)
        else:
            groups.append(("neighbour", [c], s.halo))
    return groups


def apply(array, line, wrap=False, spacing=None):
    """The command line on a 2-D Dask array (or anything da.asarray takes):
    a new Dask array, bit-identical to the program's result on the whole
    field with tile_mode OFF (wrap=False) or ON (wrap=True). An
    xarray.DataArray comes back as one, with its dims, coords, attrs and CRS;
    its georeference gives the spacing of slope, aspect, tri, tpi, roughness
    and relief, as the program takes a georeferenced field's, unless
    `spacing` (east, north) is given."""
    if kernels._is_dataarray(array):
        spacing = kernels._spacing_of(array, spacing)
        return kernels._like(array, apply(array.data, line, wrap, spacing), line)
    if spacing is not None:
        spacing = tuple(float(v) for v in spacing)
    x = _field(array)
    shape = x.shape
    for kind, commands, depth in plan(line, shape, spacing):
        step = dict(commands=commands, shape=shape, spacing=spacing)
        if kind == "neighbour":
            x = _overlap(_run_block, x, depth, wrap, np.float32, **step)
        elif kind == "range":
            lo, hi = _range(x)
            x = da.map_blocks(_run_ranged, x, commands[0], shape, spacing, lo, hi, dtype=np.float32)
        else:
            lo, hi = _range(x)
            shades = _overlap(_shade_block, x, depth, wrap, np.uint8, command=commands[0], shape=shape,
                              spacing=spacing)
            # Contour lines look at the neighbours too, but never across the
            # field's edges, wrapped or not.
            lines = None
            if _step(commands[0], tuple(shape), spacing).contours:
                lines = _overlap(_contour_block, x, 1, False, np.float32, command=commands[0], shape=shape,
                                 spacing=spacing)
            x = da.map_blocks(_colour_block, x, shades, lines, commands[0], shape, spacing, lo, hi,
                              new_axis=2, chunks=x.chunks + ((3,),), dtype=np.uint8)
    return x


# The counter-based generator: every draw is a function of (seed, row,
# column, stream) alone, a splitmix64 finaliser over the four mixed in turn.

_M1 = np.uint64(0xBF58476D1CE4E5B9)
_M2 = np.uint64(0x94D049BB133111EB)
_GOLDEN = np.uint64(0x9E3779B97F4A7C15)


def _mix(z):
    z = (z ^ (z >> np.uint64(30))) * _M1
    z = (z ^ (z >> np.uint64(27))) * _M2
    return z ^ (z >> np.uint64(31))


def _uniform(seed, rows, cols, stream):
    """Uniform deviates in (0, 1) for every (row, column) of the grids."""
    with np.errstate(over="ignore"):  # arithmetic modulo 2^64
        z = _mix(np.uint64(int(seed) & 0xFFFFFFFFFFFFFFFF) * _GOLDEN + np.uint64(stream))
        z = _mix(z ^ (rows.astype(np.uint64) * _GOLDEN))
        z = _mix(z ^ (cols.astype(np.uint64) * _M1))
    return ((z >> np.uint64(11)).astype(np.float64) + 0.5) * (1.0 / 9007199254740992.0)


def _spectrum_block(block_info=None, n=0, h=0.0, seed=0):
    (r0, r1), (c0, c1) = block_info[None]["array-location"]
    rows, cols = np.meshgrid(np.arange(r0, r1), np.arange(c0, c1), indexing="ij")
    fy = np.where(rows <= n // 2, rows, rows - n) / n
    fx = np.where(cols <= n // 2, cols, cols - n) / n
    f = np.hypot(fx, fy)
    with np.errstate(divide="ignore"):
        amplitude = np.where(f > 0, f ** -(h + 1.0), 0.0)
    # A complex gaussian deviate by Box and Muller.
    u1 = _uniform(seed, rows, cols, 1)
    u2 = _uniform(seed, rows, cols, 2)
    radius = np.sqrt(-2.0 * np.log(u1)) * amplitude
    return radius * np.exp(2j * np.pi * u2)


def fracsyn(n, D=2.1, seed=0, chunks=1024):
    """An n x n fractal surface of dimension D (2 .. 3), float32 in 0 .. 1,
    as a Dask array of the given chunks; the same bytes for any chunks."""
    n = int(n)
    if n < 2:
        raise ValueError("fracsyn: the size must be at least 2")
    if not 2.0 <= D <= 3.0:
        raise ValueError("fracsyn: the dimension must lie in 2 .. 3")
    h = 3.0 - D
    out_chunks = da.core.normalize_chunks(chunks, (n, n), dtype=np.float32)
    # Bands of whole rows for the row transforms, of whole columns for the
    # column transforms: each transform sees its whole line, whatever the
    # chunks, and so gives the same numbers.
    band = max(1, min(n, (64 << 20) // (16 * n)))
    bands = (band,) * (n // band) + ((n % band,) if n % band else ())
    spectrum = da.map_blocks(_spectrum_block, dtype=np.complex128, chunks=(bands, (n,)), n=n, h=h,
                             seed=int(seed), meta=np.array((), dtype=np.complex128))
    rowwise = da.fft.ifft(spectrum, axis=1)
    columns = rowwise.rechunk((n, band))
    surface = da.fft.ifft(columns, axis=0).real.astype(np.float32)
    surface = surface.rechunk(out_chunks)
    return apply(surface, "normalize")


# Each worker thread keeps the GeoTIFFs it reads open: a task opens its file
# once and the tasks after it on that thread read through the same dataset
# (GDAL's datasets are not to be shared between threads). A file written
# anew since it was opened is opened again.
_open_files = threading.local()


def _dataset(path):
    from osgeo import gdal
    st = os.stat(path)
    key = (path, st.st_mtime_ns, st.st_size, st.st_ino)
    cache = getattr(_open_files, "datasets", None)
    if cache is None:
        cache = _open_files.datasets = collections.OrderedDict()
    ds = cache.get(key)
    if ds is None:
        ds = gdal.OpenEx(path, gdal.OF_RASTER | gdal.OF_READONLY)
        if ds is None:
            raise OSError("%s: cannot be read as a raster" % path)
        cache[key] = ds
        while len(cache) > 8:
            cache.popitem(last=False)
    else:
        cache.move_to_end(key)
    return ds


class _GeoTiffWindows:
    """A band of a GeoTIFF as an array whose slices read windows of the file:
    float32, the nodata value as NaN (compared as float32, as the program
    loads it)."""

    def __init__(self, path, band, shape, nodata):
        self.path, self.band, self.shape, self.nodata = path, band, shape, nodata
        self.ndim = 2
        self.dtype = np.dtype(np.float32)
        st = os.stat(path)
        self.stamp = (st.st_mtime_ns, st.st_size)

    def __dask_tokenize__(self):
        return ("altorra-geotiff", self.path, self.band, self.stamp, self.nodata)

    def __getitem__(self, key):
        ys, xs = [k.indices(n) for k, n in zip(key, self.shape)]
        band = _dataset(self.path).GetRasterBand(self.band)
        a = band.ReadAsArray(xs[0], ys[0], xs[1] - xs[0], ys[1] - ys[0])
        a = a.astype(np.float32)[::ys[2], ::xs[2]]
        if self.nodata is not None and not math.isnan(self.nodata):
            a[a == np.float32(self.nodata)] = np.nan
        return a


def tile_chunks(block, size, target=1024):
    """Chunks along one axis of `size` for a file whose blocks are `block`
    long on it: whole blocks, about `target` long (one block at least)."""
    n = max(1, int(round(target / block))) * block
    return min(n, size)


def read_geotiff(path, chunks=None, band=1):
    """A GeoTIFF band as an xarray.DataArray over a float32 Dask array, each
    chunk read as a window of the file; chunks of whole tiles of the file
    unless `chunks` are given. Dims ("y", "x") with the pixel centres as
    coords; nodata as NaN; attrs "geotransform" (GDAL's six numbers), "crs"
    (WKT) and "nodata" (the file's value, or None); with rioxarray installed,
    its CRS and transform too. Slope-like commands on it take their spacing
    from the georeference, as the program does."""
    import xarray
    from osgeo import gdal
    path = os.path.abspath(str(path))
    ds = gdal.OpenEx(path, gdal.OF_RASTER | gdal.OF_READONLY)
    if ds is None:
        raise OSError("%s: cannot be read as a raster" % path)
    if not 1 <= band <= ds.RasterCount:
        raise ValueError("%s: has no band %d (bands 1 .. %d)" % (path, band, ds.RasterCount))
    b = ds.GetRasterBand(band)
    shape = (ds.RasterYSize, ds.RasterXSize)
    nodata = b.GetNoDataValue()
    gt = ds.GetGeoTransform(can_return_null=True)
    crs = ds.GetProjection() or None
    if chunks is None:
        bx, by = b.GetBlockSize()
        if bx >= shape[1]:  # strips: rows of about a million elements
            chunks = (tile_chunks(by, shape[0], max(by, (1 << 20) // max(1, shape[1]))), shape[1])
        else:
            chunks = (tile_chunks(by, shape[0]), tile_chunks(bx, shape[1]))
    # The windows object goes into every read task (it is small), so that no
    # task waits for a copy of it that a dead worker held.
    windows = _GeoTiffWindows(path, band, shape, nodata)
    data = da.from_array(windows, chunks=chunks, lock=False, asarray=True, inline_array=True,
                         meta=np.array((), dtype=np.float32))
    ds = None
    coords = {}
    if gt is not None:
        coords["y"] = gt[3] + (np.arange(shape[0]) + 0.5) * gt[5]
        coords["x"] = gt[0] + (np.arange(shape[1]) + 0.5) * gt[1]
    attrs = {"geotransform": tuple(gt) if gt is not None else None, "crs": crs, "nodata": nodata}
    out = xarray.DataArray(data, dims=("y", "x"), coords=coords, attrs=attrs,
                           name=os.path.splitext(os.path.basename(path))[0])
    try:
        import rioxarray  # noqa: F401
    except ImportError:
        return out
    if crs:
        out = out.rio.write_crs(crs)
    if gt is not None:
        from affine import Affine
        out = out.rio.write_transform(Affine.from_gdal(*gt))
    out.attrs["crs"] = crs  # rioxarray moves it into its spatial_ref coordinate
    return out


def geotiff_georeference(path):
    """(geotransform, projection WKT) of a GeoTIFF."""
    from osgeo import gdal
    ds = gdal.Open(str(path))
    return ds.GetGeoTransform(), ds.GetProjection()


# The types write_geotiff writes, by numpy's name.
_GDAL_TYPES = {"float32": "Float32", "float64": "Float64", "uint8": "Byte", "uint16": "UInt16",
               "int16": "Int16", "int32": "Int32", "uint32": "UInt32"}


def _hole_value(dtype, nodata):
    """What NaN is written as: the nodata value; without one NaN in a float
    file, and in an integer file the lowest value of a signed type or the
    highest of an unsigned one (0 is too common a height to mean nothing)."""
    dtype = np.dtype(dtype)
    if nodata is not None:
        return nodata
    if dtype.kind == "f":
        return float("nan")
    info = np.iinfo(dtype)
    return float(info.min if dtype.kind == "i" else info.max)


def _output_values(block, dtype, nodata):
    """A chunk in the file's type: NaN as the nodata value; for an integer
    type rounded to the nearest integer and held to the type's range."""
    nodata = _hole_value(dtype, nodata)
    if dtype.kind == "f":
        out = block.astype(dtype)
        if not math.isnan(nodata):
            out[np.isnan(block)] = nodata
        return out
    if block.dtype == dtype:
        return block
    info = np.iinfo(dtype)
    values = np.rint(np.asarray(block, np.float64))
    holes = np.isnan(values)
    values = np.clip(np.where(holes, 0, values), info.min, info.max).astype(dtype)
    values[holes] = nodata
    return values


def _nodata_text(v):
    """A nodata value as the program prints it: the shortest %g text that
    reads back as the same double, "nan" for NaN."""
    if math.isnan(v):
        return "nan"
    for digits in range(1, 18):
        t = "%.*g" % (digits, v)
        if float(t) == v:
            return t
    return "%.17g" % v


# What a tile tells about the values it writes beside a nodata value: how
# many of its elements (NaN left out) are written as the nodata value, as
# -9999, as the type's lowest and as its highest.
_CANDIDATES = 4


def _block_nodata_counts(block, dtype, nodata):
    dtype = np.dtype(dtype)
    written = _output_values(block, dtype, nodata)
    real = ~np.isnan(block) if block.dtype.kind == "f" else np.ones(block.shape, bool)
    r = np.zeros((1, 1, _CANDIDATES), np.int64)
    r[0, 0, 0] = np.count_nonzero(real & (written == dtype.type(nodata)))
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        for i, v in enumerate((-9999, info.min, info.max), 1):
            if info.min <= v <= info.max:
                r[0, 0, i] = np.count_nonzero(real & (written == v))
    return r


def _choose_nodata(counts, dtype, nodata, path):
    """The nodata value a file gets: the given one, unless real elements
    would be written as it and read back as nodata; then NaN in a float
    file, else -9999 where it does not occur, else the type's lowest (its
    highest when the lowest is the clashing value), with a note naming the
    change, as the program's save gives it."""
    totals = np.asarray(counts).reshape(-1, _CANDIDATES).sum(axis=0)
    clash = int(totals[0])
    if not clash:
        return nodata
    dtype = np.dtype(dtype)
    chosen, occurs = float("nan"), 0
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        chosen, occurs = (float(info.min), totals[2]) if info.min != nodata else (float(info.max), totals[3])
        if info.min <= -9999 <= info.max and nodata != -9999 and not totals[1]:
            chosen, occurs = -9999.0, 0
    _note("Note: %s: %d elements equal the nodata value %s: nodata is written as %s."
          % (path, clash, _nodata_text(nodata), _nodata_text(chosen)))
    if occurs:
        _note("Warning: %s: the nodata value %s occurs in the field too." % (path, _nodata_text(chosen)))
    return chosen


def _note(text):
    """A warning; on a Dask worker it reaches the clients' processes too."""
    try:
        from distributed import warn
    except ImportError:
        warn = warnings.warn
    warn(text, UserWarning, stacklevel=3)


def _write_piece(block, folder, dtype, nodata, block_info=None):
    """Writes one chunk as a file of its own in `folder`, named after its
    place: first a temporary name, then renamed, so that a task killed half
    way leaves nothing that counts and a task run again writes it afresh.
    Returns the number of its NaN elements and the nodata value it wrote
    them as (NaN for None), as a (1, 1, 2) array."""
    from osgeo import gdal
    (y0, y1), (x0, x1) = block_info[0]["array-location"][:2]
    bands = block.shape[2] if block.ndim == 3 else 1
    os.makedirs(folder, exist_ok=True)
    name = os.path.join(folder, "%d_%d_%d_%d.tif" % (y0, x0, y1 - y0, x1 - x0))
    temporary = "%s.%s.tmp" % (name, uuid.uuid4().hex)
    values = _output_values(block, np.dtype(dtype), None if nodata is None else float(nodata))
    ds = gdal.GetDriverByName("GTiff").Create(temporary, x1 - x0, y1 - y0, bands,
                                              gdal.GetDataTypeByName(_GDAL_TYPES[dtype]),
                                              ["BIGTIFF=IF_SAFER"])
    if ds is None:
        raise OSError("%s: cannot be written" % temporary)
    try:
        for b in range(bands):
            ds.GetRasterBand(b + 1).WriteArray(values[:, :, b] if block.ndim == 3 else values)
        if ds.FlushCache() not in (None, 0) or gdal.GetLastErrorType() >= gdal.CE_Failure:
            raise OSError("%s: %s" % (temporary, gdal.GetLastErrorMsg()))
    finally:
        ds = None
    os.replace(temporary, name)
    nan = np.count_nonzero(np.isnan(block)) if block.dtype.kind == "f" else 0
    return np.array([[[nan, np.nan if nodata is None else float(nodata)]]], np.float64)


def _vrt_text(path, folder, shape, bands, dtype, geotransform, projection):
    """A VRT that lays the pieces side by side as the whole raster."""
    from xml.sax.saxutils import escape
    gdal_type = _GDAL_TYPES[dtype]
    lines = ['<VRTDataset rasterXSize="%d" rasterYSize="%d">' % (shape[1], shape[0])]
    if projection:
        lines.append("  <SRS>%s</SRS>" % escape(projection))
    if geotransform is not None:
        lines.append("  <GeoTransform>%s</GeoTransform>" % ", ".join(repr(float(v)) for v in geotransform))
    pieces = sorted(f for f in os.listdir(folder) if f.endswith(".tif"))
    for b in range(1, bands + 1):
        lines.append('  <VRTRasterBand dataType="%s" band="%d">' % (gdal_type, b))
        for f in pieces:
            y0, x0, h, w = (int(v) for v in f[:-4].split("_"))
            lines += ["    <SimpleSource>",
                      '      <SourceFilename relativeToVRT="0">%s</SourceFilename>'
                      % escape(os.path.join(folder, f)),
                      "      <SourceBand>%d</SourceBand>" % b,
                      '      <SrcRect xOff="0" yOff="0" xSize="%d" ySize="%d"/>' % (w, h),
                      '      <DstRect xOff="%d" yOff="%d" xSize="%d" ySize="%d"/>' % (x0, y0, w, h),
                      "    </SimpleSource>"]
        lines.append("  </VRTRasterBand>")
    lines.append("</VRTDataset>")
    return "\n".join(lines), len(pieces)


def _assemble(nan_counts, path, folder, shape, bands, dtype, geotransform, projection, nodata,
              options, expected, chosen_in_graph=False):
    """Copies the pieces into the GeoTIFF in one pass (a temporary file,
    then renamed) and removes them. Run again after a worker died in it, it
    starts afresh; after one that died while removing the pieces, it only
    finishes removing them."""
    from osgeo import gdal
    done = os.path.join(folder, "done")
    if not os.path.exists(done):
        text, count = _vrt_text(path, folder, shape, bands, dtype, geotransform, projection)
        if count != expected:
            raise OSError("%s: %d of the %d pieces are missing" % (path, expected - count, expected))
        temporary = "%s.%s.tmp" % (path, uuid.uuid4().hex)
        parts = np.asarray(nan_counts).reshape(-1, 2)
        # A nodata value chosen in the graph comes with the pieces.
        tag = float(parts[0, 1]) if chosen_in_graph else nodata
        if tag is None and int(parts[:, 0].sum()) > 0:
            tag = _hole_value(dtype, None)  # NaN without a nodata value of its own
        kwargs = {"noData": tag} if tag is not None else {}
        out = gdal.Translate(temporary, text, format="GTiff", creationOptions=options, **kwargs)
        if out is None:
            raise OSError("%s: cannot be written: %s" % (path, gdal.GetLastErrorMsg()))
        out = None
        os.replace(temporary, path)
        open(done, "w").close()
    for f in os.listdir(folder):
        if f != "done":
            os.remove(os.path.join(folder, f))
    os.remove(done)
    os.rmdir(folder)
    return path


def write_geotiff(array, path, geotransform=None, projection=None, tile=256, dtype=np.float32,
                  nodata=None, compress=None, predictor=None, compute=True):
    """Writes a 2-D Dask array (or an RGB picture, (ysize, xsize, 3)), or a
    DataArray, as a tiled GeoTIFF, without any process holding the field:
    each worker writes the chunks it computes as pieces of their own beside
    the file (the workers must see the file's folder), and one task then
    copies the pieces into the GeoTIFF. No lock is shared, so that a worker
    that dies while writing only has its task run again.

    dtype: float32 (default), float64, uint8, uint16, int16, int32 or
    uint32; integers are rounded to the nearest and held to the type's range.
    nodata: the value NaN elements are written as, and the file's nodata tag
    (a DataArray's attrs "nodata" by default). Without one, NaN elements are
    written as NaN in a float file and as the type's lowest (signed) or
    highest (unsigned) value in an integer one, and that value is tagged
    when there is any. Where a real element, once in the file's type, equals
    the nodata value, nodata is written as another value that does not
    occur, as the program's save chooses it (NaN in a float file, else
    -9999, else the type's lowest, or its highest when the lowest is the
    value), and a warning in the words of save's note says so; finding that
    out computes the chunks once more. compress ("DEFLATE",
    "LZW", "ZSTD", ...) and predictor (2 for integers, 3 for floats) as
    GDAL's GTiff options. A DataArray's georeference is written unless
    geotransform or projection is given.

    compute=False returns a dask.delayed object that writes the file when
    computed (and follows Dask's progress tools); else the file is written
    and its path returned."""
    import dask
    if kernels._is_dataarray(array):
        gt, crs = kernels.georeference(array)
        geotransform = gt if geotransform is None else geotransform
        projection = crs if projection is None else projection
        if nodata is None:
            nodata = array.attrs.get("nodata")
        array = array.data
    x = da.asarray(array)
    try:
        dtype = np.dtype(dtype).name
    except TypeError:
        dtype = str(dtype)
    if dtype not in _GDAL_TYPES:
        raise ValueError("write_geotiff: cannot write %s elements: the types are %s"
                         % (dtype, ", ".join(_GDAL_TYPES)))
    if x.ndim not in (2, 3):
        raise ValueError("write_geotiff: the array must have 2 dimensions (or 3 for a picture), not %d"
                         % x.ndim)
    if nodata is not None:
        nodata = float(nodata)
        if np.dtype(dtype).kind in "iu":
            info = np.iinfo(dtype)
            if not (math.isfinite(nodata) and nodata == int(nodata) and info.min <= nodata <= info.max):
                raise ValueError("write_geotiff: the nodata value %r is no %s" % (nodata, dtype))
    tile = int(tile)
    if tile < 16 or tile % 16:
        raise ValueError("write_geotiff: the tile size must be a multiple of 16, not %d" % tile)
    options = ["TILED=YES", "BLOCKXSIZE=%d" % tile, "BLOCKYSIZE=%d" % tile, "BIGTIFF=IF_SAFER"]
    if compress:
        options += ["COMPRESS=%s" % str(compress).upper(), "NUM_THREADS=ALL_CPUS"]
    if predictor:
        options.append("PREDICTOR=%d" % int(predictor))
    shown_path = str(path)
    path = os.path.abspath(shown_path)
    bands = x.shape[2] if x.ndim == 3 else 1
    if x.ndim == 3 and len(x.chunks[2]) != 1:
        x = x.rechunk({2: bands})
    folder = "%s.pieces-%s" % (path, uuid.uuid4().hex[:12])
    grid = tuple((1,) * len(c) for c in x.chunks[:2])
    piece_nodata, chosen_in_graph = nodata, False
    if nodata is not None and math.isfinite(nodata) and x.dtype.kind in "fiu":
        # A real element written as the nodata value would read back as
        # nodata: one pass over the chunks first finds whether any is, and
        # which other value is free. The pass runs on a clone of the array's
        # graph, computing the chunks again rather than keeping them for the
        # writing, so that no process holds the field.
        from dask.graph_manipulation import clone
        found = clone(x).map_blocks(_block_nodata_counts, dtype, nodata, chunks=grid + ((_CANDIDATES,),),
                                    new_axis=[2] if x.ndim == 2 else None, dtype=np.int64,
                                    meta=np.array((), dtype=np.int64), name="nodata-counts-" + uuid.uuid4().hex)
        found, = dask.optimize(found)
        if compute:  # chosen here, so that the note is the caller's own warning
            nodata = piece_nodata = _choose_nodata(found.compute(), dtype, nodata, shown_path)
        else:
            choice = dask.delayed(_choose_nodata, pure=False)(
                found, dtype, nodata, shown_path, dask_key_name="choose-nodata-" + uuid.uuid4().hex)
            # The pieces take it as a 0-d array (one choice for all of them),
            # and hand it on to the task that tags the file.
            piece_nodata = da.from_delayed(choice, shape=(), dtype=np.float64)
            chosen_in_graph = True
    counts = x.map_blocks(_write_piece, folder, dtype, piece_nodata, chunks=grid + ((2,),),
                          new_axis=[2] if x.ndim == 2 else None, dtype=np.float64,
                          meta=np.array((), dtype=np.float64), name="write-geotiff-" + uuid.uuid4().hex)
    # Fused, so that each task computes its chunk and writes it (no chunk
    # travels between workers to be written).
    counts, = dask.optimize(counts)
    expected = len(x.chunks[0]) * len(x.chunks[1])
    job = dask.delayed(_assemble, pure=False)(
        counts, path, folder, x.shape[:2], bands, dtype,
        tuple(geotransform) if geotransform is not None else None, projection, nodata, options,
        expected, chosen_in_graph, dask_key_name="assemble-geotiff-" + uuid.uuid4().hex)
    if not compute:
        return job
    return job.compute()


def read_zarr(path):
    """A Zarr array as a Dask array of its own chunks."""
    return da.from_zarr(str(path))


def write_zarr(array, path, **kwargs):
    """Writes a Dask array into a Zarr store chunk by chunk, on the workers
    (uneven chunks made even first, as Zarr's are)."""
    x = da.asarray(array)
    if any(len(set(c[:-1])) > 1 or (len(c) > 1 and c[-1] > c[0]) for c in x.chunks):
        x = x.rechunk(x.chunksize)
    return da.to_zarr(x, str(path), **kwargs)
from .dask_hydro import depfill, flowacc  # noqa: E402,F401  (hydrology, tile by tile)
