"""Altorra's height-field laboratory: its commands, stack and settings, fields
as numpy arrays.

The interpreter is the process's own: one stack, one set of settings. Every
function here takes one lock around it for the whole call, so that two
threads never share the stack by accident: a second thread that calls run()
while a command runs waits for it. The GIL is released while a command runs
and while the lock is awaited, so other Python threads go on meanwhile.

altorra.kernels holds the commands that need only a neighbourhood of each
element as pure functions of arrays (no stack, no lock); altorra.dask applies
command lines of them to Dask arrays. Field(array) shows an array as a picture
in a notebook.
"""

from ._version import __version__
from ._core import CommandError, program_version
from . import _core
from . import kernels
from ._field import Field


def run(line: str) -> str:
    """Runs command lines as typed at the prompt (';' between commands, one
    line after another) and returns what they printed. Raises CommandError
    (its message what the failing command printed, .output all the call
    printed) when a command fails, KeyboardInterrupt on Ctrl-C."""
    return _core.run(line)


def push(array, name: str = "array", geotransform=None, crs=None, nodata=None) -> None:
    """Pushes a 2-D array of real or complex numbers as a new field named
    `name`. geotransform (GDAL's six numbers), crs ("EPSG:n", WKT or a code)
    and nodata (elements equal to it become NaN) give it a geography."""
    _core.push(array, name, geotransform, crs, nodata)


def top():
    """The top field as a new array (ysize, xsize): float32, or complex64."""
    return _core.top()


def pop():
    """Removes the top field and returns it as a new array."""
    return _core.pop()


def stack() -> list:
    """The fields from the top down: (name, xsize, ysize, complex)."""
    return _core.stack()


def info() -> dict:
    """The top field: name, sizes, NaN count and its geography (geotransform,
    crs as WKT, epsg, geographic, nodata, unit; None where it has none)."""
    return _core.info()


def offscreen(on: bool = True) -> None:
    """Draws pictures in memory only, without opening a display."""
    _core.offscreen(on)


# Functions added to the interpreter later come along without a change here.
for _name in dir(_core):
    if not _name.startswith("_") and _name not in globals():
        globals()[_name] = getattr(_core, _name)
del _name
