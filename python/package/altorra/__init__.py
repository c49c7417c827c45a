"""Altorra's height-field laboratory: its commands, stack and settings, fields
as numpy arrays.

The interpreter is the process's own: one stack, one set of settings. Every
function here takes one lock around it for the whole call, so that two
threads never share the stack by accident: a second thread that calls run()
while a command runs waits for it. The GIL is released while a command runs
and while the lock is awaited, so other Python threads go on meanwhile.

altorra.kernels holds the commands that need only a neighbourhood of each
element as pure functions of arrays (no stack, no lock); altorra.dask applies
command lines of them to Dask arrays.
"""

from ._version import __version__
from ._core import (CommandError, offscreen, pop, program_version, push, run, stack,
                    top)
from . import _core
from . import kernels

# Functions added to the interpreter later come along without a change here.
for _name in dir(_core):
    if not _name.startswith("_") and _name not in globals():
        globals()[_name] = getattr(_core, _name)
del _name
