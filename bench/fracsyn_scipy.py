#!/usr/bin/python3
"""Spectral synthesis of an N x N fractal surface with numpy and scipy.fft
(complex64, one worker): the yardstick for `fracsyn`.

    fracsyn_scipy.py N [D]

Fills a spectrum with random phases and gaussian amplitudes falling as
frequency^-(H+1), H = 3 - D (point-symmetric, as the fill of fracsyn), takes
the inverse transform, keeps the real part and normalises it to [0, 1]."""
import os
import sys

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import scipy.fft


def fracsyn(n, d, rng):
    h = 3.0 - d
    half = (n - 1) // 2
    k = np.arange(n, dtype=np.float32)
    k = np.minimum(k, n - 1 - k)  # distance from the nearer edge, as in the fill
    f2 = k[:, None] ** 2 + k[None, :] ** 2
    zero = f2 == 0  # the zero frequency, at the corners
    f2[zero] = 1.0
    amp = f2 ** np.float32(-(h + 1) / 2)
    amp[zero] = 0.0
    keep = (k <= half)
    amp *= keep[:, None] & keep[None, :]
    phase = rng.random((n, n), dtype=np.float32) * np.float32(2 * np.pi)
    amp *= rng.standard_normal((n, n), dtype=np.float32)
    spectrum = (amp * np.cos(phase) + 1j * (amp * np.sin(phase))).astype(np.complex64)
    surf = scipy.fft.ifft2(spectrum, workers=1, overwrite_x=True).real
    lo, hi = surf.min(), surf.max()
    surf -= lo
    surf *= np.float32(1.0 / (hi - lo))
    return surf


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    d = float(sys.argv[2]) if len(sys.argv) > 2 else 2.1
    s = fracsyn(n, d, np.random.default_rng(7))
    print("%d x %d range %.2f .. %.2f" % (n, n, s.min(), s.max()))


if __name__ == "__main__":
    main()
