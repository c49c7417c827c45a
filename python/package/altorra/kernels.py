"""The field commands that need only a neighbourhood of each element, as pure
functions of numpy arrays: no stack, no settings, no lock. Each is the
command itself (the program and these functions share the same C++ passes),
so that a kernel gives the bytes the command gives on a field of that array.

A kernel is named by its command, as typed at the prompt: `apply(a, "smooth
0.7")`, or through the functions below. `halo(command)` is how far from an
element the command reads: a tile that carries that many elements of its
neighbours on every side gives the exact result on its own elements.

The edge rule is the program's: with wrap=False the neighbours of an edge
element are clamped into the field (tile_mode OFF), with wrap=True they are
taken from the opposite edge (tile_mode ON). The arguments are converted as
the command converts them. Element-wise commands work on the real numbers of
the array; asin does not print its elements. normalize, negate and the soft
floor and ceiling use the array's range, as the program keeps it for a field,
unless `range=(min, max)` is given. relief gives its picture's RGB pixels,
(ysize, xsize, 3) uint8, as they go into its PNG file (its options without the
file name: a ramp, Z, C, A, H, multi, flat, water W and contours I; not
shadows, whose rays cross the whole field); `shade` gives the hillshade
alone.

The terrain products slope, aspect, tri, tpi and roughness (and relief's
shade) take the cell spacing as the program takes a field's: `spacing=(east,
north)` as a georeference gives it (geo_spacing), else 1 (relief: 8 /
xsize), and the command's Cc before either. NaN is nodata, as in the
program: ranges leave it (and infinities) out.

An xarray.DataArray goes in and comes out as one with its dims, coords and
attrs (and so its CRS); its georeference (attrs "geotransform" and "crs", as
altorra.dask.read_geotiff gives them, or rioxarray's transform and CRS)
gives the spacing.
"""

import inspect
import math

import numpy as np

from . import _core

_k = _core._kernels

#: The commands that are kernels, as the command table names them.
NAMES = tuple(_k.names())


def _num(v):
    """A number as a word that the command converts back to the same value."""
    if isinstance(v, (int, np.integer)):
        return str(int(v))
    return repr(float(v))


# Commands that are no field operation, and what to use in their place.
_INSTEAD = {
    "set": "kernels read no settings; the edge rule is the wrap argument (wrap=True for "
           "tile_mode ON, False for OFF)",
    "seed": "kernels draw no random numbers",
    "tile?": "the edge rule is the wrap argument (wrap=True for tile_mode ON, False for OFF)",
    "load": "read the array with numpy, or altorra.dask.read_geotiff and read_zarr",
    "save": "write the result with numpy, or altorra.dask.write_geotiff and write_zarr",
    "snap": "the result is the array itself",
    "show": "the result is the array itself",
    "tshow": "the result is the array itself",
    "view3d": "the result is the array itself",
}
_STACK = ("pop", "dup", "swap", "rot", "rot3", "clear", "list", "last", "name", "cswap")


def _refusal(command):
    """The kernels' own words for a command that is no field operation on one
    array, or None."""
    words = command.split()
    if not words:
        return None
    name = _k.resolve(words[0])
    if name in _INSTEAD:
        return "%s: not a field operation: %s" % (name, _INSTEAD[name])
    if name in _STACK:
        return "%s: works on the program's stack; a kernel takes one array and gives one" % name
    if name == "relief" and any(w.lower().endswith(".png") for w in words[1:]):
        return ("relief: the picture is returned as an array (ysize, xsize, 3) of uint8, not "
                "written: give the options without a file name")
    return None


def step(command, shape, spacing=None):
    """The command checked as a kernel for a field of `shape` (ysize, xsize)
    whose georeference gives `spacing` (east, north), or None for a field
    without one; ValueError with the command's message when it is wrong or no
    kernel."""
    refused = _refusal(command)
    if refused:
        raise ValueError(refused)
    if spacing is not None:
        spacing = tuple(float(v) for v in spacing)
    return _k.parse(command, int(shape[1]), int(shape[0]), spacing)


def halo(command):
    """How far from an element `command` reads, in elements."""
    return step(command, (1, 1)).halo


def split(line):
    """The commands of a line, cut at ';' as the shell cuts them."""
    return [c.strip(" ") for c in _k.split(line)]


def geo_spacing(geotransform, crs=None):
    """The spacing (east, north) that a georeference gives the terrain
    products, as the program takes it from a field's: the geotransform's
    pixel width and minus its pixel height, in metres at 111120 a degree for
    a geographic CRS (WKT, "EPSG:n", anything GDAL reads). None without a
    geotransform, or for one with a pixel size of 0."""
    if geotransform is None:
        return None
    gt = [float(v) for v in geotransform]
    geographic = crs is not None and _geographic(crs)
    k = 111120.0 if geographic else 1.0
    east, north = gt[1] * k, -gt[5] * k
    if not (east != 0 and north != 0 and math.isfinite(east) and math.isfinite(north)):
        return None
    if geographic and gt[2] == 0 and gt[4] == 0:
        # A geographic grid, north up: each row takes its own spacing on the
        # ellipsoid at its latitude, as the program's rows do. Three more
        # numbers tell the rows: the latitude of row 0's centre and the
        # degrees from row to row and from column to column.
        return east, north, gt[3] + 0.5 * gt[5], gt[5], gt[1]
    return east, north


def _rows_from(spacing, first_row):
    """`spacing` for a plane whose first row is row `first_row` of the
    field (a geographic grid's rows start further along)."""
    if spacing is None or len(spacing) != 5 or first_row == 0:
        return spacing
    east, north, lat0, dlat, dlon = spacing
    return east, north, lat0 + first_row * dlat, dlat, dlon


def _geographic(crs):
    if hasattr(crs, "is_geographic"):  # a CRS of rioxarray (pyproj)
        return bool(crs.is_geographic)
    from osgeo import osr
    srs = osr.SpatialReference()
    if srs.SetFromUserInput(str(crs)) != 0:
        return False
    return bool(srs.IsGeographic())


def _is_dataarray(obj):
    return type(obj).__name__ == "DataArray" and hasattr(obj, "dims") and hasattr(obj, "attrs")


def georeference(obj):
    """(geotransform, crs) of a DataArray: its attrs "geotransform" and
    "crs", else rioxarray's transform and CRS when rioxarray is installed;
    (None, None) for anything else."""
    if not _is_dataarray(obj):
        return None, None
    gt, crs = obj.attrs.get("geotransform"), obj.attrs.get("crs")
    if gt is None or crs is None:
        try:
            import rioxarray  # noqa: F401  (gives DataArrays their .rio)
            rio = obj.rio
            # A transform from the coords only: a grid without them would
            # get rioxarray's stand-in, not a georeference.
            if gt is None and "x" in obj.coords and "y" in obj.coords and obj.sizes["x"] > 1 \
                    and obj.sizes["y"] > 1:
                gt = tuple(rio.transform().to_gdal())
            if crs is None and rio.crs is not None:
                crs = rio.crs.to_wkt()
        except Exception:  # no rioxarray, or coords it cannot read as a grid
            pass
    return (tuple(gt) if gt is not None else None), crs


def _spacing_of(array, spacing):
    if spacing is not None or not _is_dataarray(array):
        return spacing
    return geo_spacing(*georeference(array))


# Commands whose result is a product of its own, not heights in the field's
# unit: the result's nodata is NaN, as the program's fields carry it. Their
# rows say so.
_PRODUCTS = frozenset(n for row in _k.rows() if row["product"] for n, _ in row["names"])


def _result_attrs(attrs, line):
    """The attrs of `line`'s result on a DataArray with `attrs`."""
    attrs = dict(attrs)
    if line is not None and "nodata" in attrs:
        names = [_k.resolve(c.split()[0]) for c in split(line) if c.split()]
        if any(n in _PRODUCTS for n in names):
            attrs["nodata"] = float("nan")
    return attrs


def _like(template, values, line=None):
    """values (a field, or a picture with a last axis of 3) as a DataArray
    with the template's dims, coords and attrs (those that `line`, the
    commands that made it, leaves)."""
    import xarray
    dims = template.dims
    coords = dict(template.coords)
    if values.ndim == 3:
        dims = dims + ("band",)
        coords["band"] = [1, 2, 3]
    return xarray.DataArray(values, dims=dims, coords=coords, attrs=_result_attrs(template.attrs, line),
                            name=template.name)


def apply(array, command, wrap=False, range=None, spacing=None):
    """One command, or a line of them, on a 2-D array (numpy, or an
    xarray.DataArray, which comes back as one): a new array. `spacing`
    (east, north) as a georeference gives it; a DataArray's own by
    default."""
    spacing = _spacing_of(array, spacing)
    if _is_dataarray(array):
        return _like(array, apply(array.values, command, wrap, range, spacing), command)
    a = np.asarray(array)
    if a.ndim != 2:
        raise ValueError("the array must have 2 dimensions, not %d" % a.ndim)
    commands = split(command)
    if not commands:
        raise ValueError("no command")
    for i, c in enumerate(commands):
        s = step(c, a.shape, spacing)
        lo, hi = range if (range is not None and i == 0) else (None, None)
        if s.picture:
            if i + 1 != len(commands):
                raise ValueError("%s: makes a picture; it must end the line" % s.word)
            if lo is None:
                lo, hi = _k.range(a)
            lines = _k.contours(s, a) if s.contours else None
            return _k.colour(s, a, _k.shade(s, a, wrap), lo, hi, lines)
        a = _k.run(s, a, wrap, lo, hi)
    return a


def _word(kind, v):
    return str(int(v)) if kind == "int" else _num(v)


def _command(name, doc, tail="wrap"):
    """The kernel of command `name` as a function: the array, then the
    command's argument words in the order of its row, with the row's
    defaults (the command's own: one table for both), then `tail` (wrap,
    or range for the commands that use the field's range). A word left out
    is left out of the command, which then takes its default."""
    row_arguments = _k.arguments(name)
    P = inspect.Parameter
    params = [P("array", P.POSITIONAL_OR_KEYWORD)]
    params += [P(n, P.POSITIONAL_OR_KEYWORD, default=d) for n, _, d in row_arguments]
    params.append(P(tail, P.POSITIONAL_OR_KEYWORD, default=False if tail == "wrap" else None))
    signature = inspect.Signature(params)

    def kernel(*args, **kwargs):
        given = signature.bind(*args, **kwargs).arguments
        words = []
        for k, (n, kind, d) in enumerate(row_arguments):
            if n in given:
                words.append(_word(kind, given[n]))
            elif any(m in given for m, _, _ in row_arguments[k + 1:]):
                words.append(_word(kind, d))  # a later word is given: this one as the row has it
        line = " ".join([name] + words)
        if tail == "wrap":
            return apply(given["array"], line, given.get("wrap", False))
        return apply(given["array"], line, range=given.get("range"))

    kernel.__name__ = kernel.__qualname__ = name
    kernel.__doc__ = doc
    kernel.__signature__ = signature
    return kernel


def oneop(array, word, value=None, softness=None, range=None):
    """An element-wise operation word (+ - * / ^ pow abs sin log asin tan atan
    invert floor ceiling modulus discrete) with its value and softness; one
    left out takes the command's default (its row's)."""
    name = _k.resolve(word)
    row_arguments = _k.arguments(name) if name else []
    given = [value, softness]
    while given and given[-1] is None:
        given.pop()
    words = [_word(kind, d if v is None else v) for (_, kind, d), v in zip(row_arguments, given)]
    return apply(array, " ".join([word] + words), range=range)


smooth = _command("smooth", """smooth: each element blended with the mean of its four neighbours
    by `factor` (negative: sharpen). Halo 1.""")
nsmooth = _command("nsmooth", """nsmooth: smoothing of the values between lo and hi only, `count`
    cycles. Halo 2 count - 1.""")
diff = _command("diff", """diff: the slope of each element, from its first differences. Halo 1.""")
dif2 = _command("dif2", """dif2: the curvature of each element, from its second differences.
    Halo 1.""")
lslope = _command("lslope", """lslope: smoothing where the slope is large (above `threshold`),
    `count` cycles. Halo 2 count - 1.""")
lcurve = _command("lcurve", """lcurve: smoothing where the curvature is large (above `threshold`),
    `count` cycles. Halo 2 count - 1.""")
normalize = _command("normalize", """normalize: the field's range (or `range`, (min, max)) mapped onto
    lo .. hi.""", "range")
negate = _command("negate", """negate: the field turned upside down within its range (or
    `range`).""", "range")


def slope(array, unit="degrees", spacing=None, wrap=False):
    """slope in "degrees" or "percent"; spacing is the cell size (Cc)."""
    return apply(array, "slope %s%s" % (unit, _spacing(spacing)), wrap)


def aspect(array, spacing=None, wrap=False):
    """aspect: the compass direction of the steepest descent in degrees
    (clockwise from north); spacing is the cell size (Cc). Halo 1."""
    return apply(array, "aspect" + _spacing(spacing), wrap)


def tri(array, wrap=False):
    """tri: the terrain ruggedness index, the root of the summed squared
    differences between each element and its 8 neighbours. Halo 1."""
    return apply(array, "tri", wrap)


def tpi(array, wrap=False):
    """tpi: the topographic position index, the element less the mean of its
    eight neighbours. Halo 1."""
    return apply(array, "tpi", wrap)


def roughness(array, wrap=False):
    """roughness: the largest less the smallest height of the 3 x 3 window.
    Halo 1."""
    return apply(array, "roughness", wrap)


def _spacing(spacing):
    return "" if spacing is None else " C" + _num(spacing)


def relief(array, *options, wrap=False, range=None):
    """relief's picture: options as the command takes them after its file
    name ("earth", "Z2", "A300", ...)."""
    return apply(array, " ".join(("relief",) + options), wrap, range)


def shade(array, *options, wrap=False):
    """relief's hillshade alone, 1 .. 255 as uint8."""
    a = np.asarray(array)
    s = step(" ".join(("relief",) + options), a.shape)
    return _k.shade(s, a, wrap)
