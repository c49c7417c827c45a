#!/usr/bin/env bash
# Installs what is missing, builds Altorra and starts it (arguments are passed on).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build altorra >/dev/null
cd - >/dev/null
# The help file that comes with the sources, unless the user has one of their own.
export ALTORRAHELP="${ALTORRAHELP:-$(cd "$(dirname "$0")/.." && pwd)/share/altorra.hlp}"
exec "$(dirname "$0")/../build/altorra" "$@"
