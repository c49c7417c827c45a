#!/usr/bin/env bash
# pip install --no-build-isolation of the package, offline, into a fresh
# virtual environment that sees the system's numpy; then the installed
# package runs a command and a kernel. Arguments: python, source directory,
# build directory to reuse.
set -euo pipefail
python=$1 source=$2 build=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$python" -m venv --system-site-packages "$work/venv"
# A copy of the sources, so that the build's own files stay out of the tree.
tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work" -xf - --one-top-level=src
ALTORRA_BUILD_DIR=$build "$work/venv/bin/pip" install --no-build-isolation --no-index \
  --disable-pip-version-check -q "$work/src"
cd "$work"
"$work/venv/bin/python" - <<'PY'
import sys
import numpy as np
import altorra
assert altorra.__file__.startswith(sys.prefix), altorra.__file__
print(altorra.__version__, altorra.run("zero 3 2"), end="")
a = np.arange(12, dtype=np.float32).reshape(3, 4)
altorra.push(a)
altorra.run("set tile_mode off; smooth 0.7")
assert altorra.pop().tobytes() == altorra.kernels.smooth(a, 0.7).tobytes()
# The help file came with the package, and it is the one help reads.
import os
hlp = os.path.join(os.path.dirname(altorra.__file__), "altorra.hlp")
with open(hlp) as f:
    text = f.read()
assert "#smooth" in text.lower(), hlp
with open(hlp, "w") as f:
    f.write(text.replace("\n#end", "\n#zzpackaged\n  from the package's own copy\n#end"))
assert "from the package's own copy" in altorra.run("help zzpackaged")
PY
