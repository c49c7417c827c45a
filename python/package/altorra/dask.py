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
    (ysize, xsize, 3) uint8. Every other command needs the whole field at once
    (fft, fillbasin, erode, fracsyn, ...) and is refused with its name.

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
    Tiled reading and writing: windows of a GeoTIFF (GDAL; the workers write
    their chunks one at a time under a lock the cluster shares) or the chunks
    of a Zarr store, so that no process ever holds the whole field.
"""

import functools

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


def _run_block(block, commands, shape, wrap=False):
    a = block
    for c in commands:
        a = _k.run(_step(c, shape), a, wrap)
    return a


def _run_ranged(block, command, shape, lo, hi):
    return _k.run(_step(command, shape), block, False, float(lo), float(hi))


def _shade_block(block, command, shape, wrap=False):
    return _k.shade(_step(command, shape), block, wrap)


def _colour_block(block, shades, command, shape, lo, hi):
    return _k.colour(_step(command, shape), block, shades, float(lo), float(hi))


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
    return x.map_overlap(fn, depth=depth, boundary="periodic" if wrap else "none", trim=True,
                         dtype=dtype, meta=np.array((), dtype=dtype), **kwargs)


def plan(line, shape):
    """The steps of `line` for a field of `shape`, grouped as apply runs them:
    a list of (kind, commands, depth), kind "neighbour", "range" or
    "picture". ValueError naming a command that is no kernel."""
    steps = [(c, kernels.step(c, shape)) for c in kernels.split(line)]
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


def apply(array, line, wrap=False):
    """The command line on a 2-D Dask array (or anything da.asarray takes):
    a new Dask array, bit-identical to the program's result on the whole
    field with tile_mode OFF (wrap=False) or ON (wrap=True)."""
    x = _field(array)
    shape = x.shape
    for kind, commands, depth in plan(line, shape):
        if kind == "neighbour":
            x = _overlap(_run_block, x, depth, wrap, np.float32, commands=commands, shape=shape)
        elif kind == "range":
            lo, hi = _range(x)
            x = da.map_blocks(_run_ranged, x, commands[0], shape, lo, hi, dtype=np.float32)
        else:
            lo, hi = _range(x)
            shades = _overlap(_shade_block, x, depth, wrap, np.uint8, command=commands[0], shape=shape)
            x = da.map_blocks(_colour_block, x, shades, commands[0], shape, lo, hi,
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


class _GeoTiffWindows:
    """A GeoTIFF as an array whose slices read windows of the file."""

    def __init__(self, path, band=1):
        from osgeo import gdal
        ds = gdal.Open(str(path))
        if ds is None:
            raise OSError("%s: cannot be read as a GeoTIFF" % path)
        self.path, self.band = str(path), band
        self.shape = (ds.RasterYSize, ds.RasterXSize)
        self.ndim = 2
        self.dtype = np.dtype(np.float32)

    def __getitem__(self, key):
        from osgeo import gdal
        (ys, xs) = [k.indices(n) for k, n in zip(key, self.shape)]
        ds = gdal.Open(self.path)
        a = ds.GetRasterBand(self.band).ReadAsArray(xs[0], ys[0], xs[1] - xs[0], ys[1] - ys[0])
        return a.astype(np.float32)[::ys[2], ::xs[2]]


def read_geotiff(path, chunks=1024, band=1):
    """A GeoTIFF band as a float32 Dask array, each chunk read as a window."""
    return da.from_array(_GeoTiffWindows(path, band), chunks=chunks, lock=False, asarray=True,
                         meta=np.array((), dtype=np.float32))


def geotiff_georeference(path):
    """(geotransform, projection WKT) of a GeoTIFF."""
    from osgeo import gdal
    ds = gdal.Open(str(path))
    return ds.GetGeoTransform(), ds.GetProjection()


class _GeoTiffTarget:
    """A GeoTIFF as a target of da.store: each chunk written into its window,
    one writer at a time (the file is opened, written and closed under the
    lock), so that processes on any machine that sees the file can write it."""

    def __init__(self, path, lock):
        self.path, self.lock = str(path), lock

    def __setitem__(self, key, value):
        from osgeo import gdal
        ys, xs = key[0], key[1]
        with self.lock:
            ds = gdal.Open(self.path, gdal.GA_Update)
            if value.ndim == 3:
                for b in range(value.shape[2]):
                    ds.GetRasterBand(b + 1).WriteArray(value[:, :, b], xs.start, ys.start)
            else:
                ds.GetRasterBand(1).WriteArray(value, xs.start, ys.start)
            ds.FlushCache()
            ds = None


def _writers_lock(name):
    """A lock that every worker of the running cluster shares, or a thread
    lock without one."""
    try:
        from distributed import Lock, get_client
        get_client()
        return Lock(name)
    except (ImportError, ValueError):
        import threading
        return threading.Lock()


def write_geotiff(array, path, geotransform=None, projection=None, tile=256, dtype=np.float32):
    """Writes a 2-D Dask array (or an RGB picture, (ysize, xsize, 3)) as a
    tiled GeoTIFF: each chunk is computed on the cluster and written into its
    window by the worker that made it, so that no process holds the field."""
    from osgeo import gdal
    x = da.asarray(array)
    dtype = np.dtype(dtype)
    gdal_type = {np.dtype(np.float32): gdal.GDT_Float32, np.dtype(np.float64): gdal.GDT_Float64,
                 np.dtype(np.uint8): gdal.GDT_Byte, np.dtype(np.uint16): gdal.GDT_UInt16}[dtype]
    ys, xs = x.shape[:2]
    bands = x.shape[2] if x.ndim == 3 else 1
    if x.ndim == 3 and len(x.chunks[2]) != 1:
        x = x.rechunk({2: bands})
    ds = gdal.GetDriverByName("GTiff").Create(
        str(path), xs, ys, bands, gdal_type,
        ["TILED=YES", "BLOCKXSIZE=%d" % tile, "BLOCKYSIZE=%d" % tile, "BIGTIFF=IF_SAFER"])
    if ds is None:
        raise OSError("%s: cannot be written" % path)
    if geotransform is not None:
        ds.SetGeoTransform(tuple(geotransform))
    if projection is not None:
        ds.SetProjection(projection)
    ds = None
    target = _GeoTiffTarget(path, _writers_lock("altorra-geotiff-" + str(path)))
    da.store(x.astype(dtype), target, lock=False)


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
from .dask_hydro import depfill  # noqa: E402,F401  (hydrology, tile by tile)
