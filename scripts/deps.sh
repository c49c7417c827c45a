#!/usr/bin/env bash
# Installs the Debian packages Altorra needs to build (and, with --tests, to
# run every test: the X server, the programs that read and write our files,
# clang for the fuzzers), only those that are missing; prints nothing when
# everything is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev
  libpng-dev zlib1g-dev libgd-dev libfftw3-dev libx11-dev libtiff-dev libdeflate-dev
  libedit-dev pybind11-dev python3-dev python3-numpy
  libgeotiff-dev libproj-dev libgdal-dev
  libfreetype-dev fonts-dejavu-core
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(
    xvfb x11-utils x11-apps xauth
    netpbm imagemagick pngcheck octave povray
    clang libclang-rt-14-dev
    python3 python3-pytest python3-scipy
    gdal-bin python3-gdal assimp-utils ffmpeg
    tmux dash grass-core saga
  )
fi

# The Python package's Dask arrays and tiled files, and its pip install test;
# xarray for labelled arrays in and out of its kernels and Dask layer, and
# rioxarray (which brings python3-affine) for their CRS and transform; wheel
# for pip's wheel of the package.
if [ "${1:-}" = "--tests" ]; then
  packages+=(
    python3-dask python3-distributed python3-zarr
    python3-xarray python3-rioxarray
    python3-venv python3-pip python3-setuptools python3-wheel
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
