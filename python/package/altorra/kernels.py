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
file name); `shade` gives the hillshade alone.

The terrain products slope, aspect, tri, tpi and roughness take the cell
spacing of a field without a georeference: 1, or the command's Cc. NaN is
nodata, as in the program: ranges leave it (and infinities) out.
"""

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


def step(command, shape):
    """The command checked as a kernel for a field of `shape` (ysize, xsize);
    ValueError with the command's message when it is wrong or no kernel."""
    return _k.parse(command, int(shape[1]), int(shape[0]))


def halo(command):
    """How far from an element `command` reads, in elements."""
    return step(command, (1, 1)).halo


def split(line):
    """The commands of a line, cut at ';' as the shell cuts them."""
    return [c.strip(" ") for c in _k.split(line)]


def apply(array, command, wrap=False, range=None):
    """One command, or a line of them, on a 2-D array: a new array."""
    a = np.asarray(array)
    if a.ndim != 2:
        raise ValueError("the array must have 2 dimensions, not %d" % a.ndim)
    commands = split(command)
    if not commands:
        raise ValueError("no command")
    for i, c in enumerate(commands):
        s = step(c, a.shape)
        lo, hi = range if (range is not None and i == 0) else (None, None)
        if s.picture:
            if i + 1 != len(commands):
                raise ValueError("%s: makes a picture; it must end the line" % s.word)
            if lo is None:
                lo, hi = _k.range(a)
            return _k.colour(s, a, _k.shade(s, a, wrap), lo, hi)
        a = _k.run(s, a, wrap, lo, hi)
    return a


def _words(name, args, kwargs):
    """The argument words of command `name` from positional and keyword
    values, in the order of its row; a word left out takes the row's
    default, as the command does."""
    spec = _k.arguments(name)
    if len(args) > len(spec):
        raise TypeError("%s takes at most %d arguments" % (name, len(spec)))
    values = list(args) + [None] * (len(spec) - len(args))
    for key, v in kwargs.items():
        names = [n for n, _, _ in spec]
        if key not in names:
            raise TypeError("%s has no argument %r" % (name, key))
        values[names.index(key)] = v
    while values and values[-1] is None:
        values.pop()
    words = []
    for (_, kind, default), v in zip(spec, values):
        v = default if v is None else v
        words.append(str(int(v)) if kind == "int" else _num(v))
    return "".join(" " + w for w in words)


def _command(name, doc=None):
    """The kernel of a command whose words are its row's arguments."""
    def kernel(array, *args, wrap=False, range=None, **kwargs):
        return apply(array, name + _words(name, args, kwargs), wrap, range)
    kernel.__name__ = name
    kernel.__doc__ = doc or "%s with its row's arguments (%s)." % (
        name, ", ".join("%s=%r" % (n, d) for n, _, d in _k.arguments(name)))
    return kernel


def oneop(array, word, *args, range=None, **kwargs):
    """An element-wise operation word (+ - * / ^ pow abs sin log asin tan atan
    invert floor ceiling modulus discrete) with its value and softness."""
    return apply(array, word + _words(word, args, kwargs), range=range)


smooth = _command("smooth")
nsmooth = _command("nsmooth")
diff = _command("diff")
dif2 = _command("dif2")
lslope = _command("lslope")
lcurve = _command("lcurve")
normalize = _command("normalize")
negate = _command("negate")


def slope(array, unit="degrees", spacing=None, wrap=False):
    """slope in "degrees" or "percent"; spacing is the cell size (Cc)."""
    return apply(array, "slope %s%s" % (unit, _spacing(spacing)), wrap)


def aspect(array, spacing=None, wrap=False):
    return apply(array, "aspect" + _spacing(spacing), wrap)


def tri(array, wrap=False):
    return apply(array, "tri", wrap)


def tpi(array, wrap=False):
    return apply(array, "tpi", wrap)


def roughness(array, wrap=False):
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
