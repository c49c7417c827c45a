#!/usr/bin/python3
"""Spectral synthesis of an N x N fractal surface with numpy and scipy.fft,
real-to-complex on every core: the yardstick for `fracsyn`.

    fracsyn_scipy.py N [D [workers]]     (workers: default -1, every core)

Fills the half spectrum N x (N/2 + 1) that a real transform needs with random
phases and gaussian amplitudes falling as frequency^-(H+1), H = 3 - D, takes
`irfft2` with `workers`, and normalises the real surface to [0, 1]."""
import sys

import numpy as np
import scipy.fft


def fracsyn(n, d, rng, workers):
    h = 3.0 - d
    ky = np.fft.fftfreq(n, 1.0 / n).astype(np.float32)
    kx = np.arange(n // 2 + 1, dtype=np.float32)
    f2 = ky[:, None] ** 2 + kx[None, :] ** 2
    f2[0, 0] = 1.0
    amp = f2 ** np.float32(-(h + 1) / 2)
    amp[0, 0] = 0.0
    shape = amp.shape
    phase = rng.random(shape, dtype=np.float32) * np.float32(2 * np.pi)
    amp *= rng.standard_normal(shape, dtype=np.float32)
    spectrum = np.empty(shape, dtype=np.complex64)
    spectrum.real = amp * np.cos(phase)
    spectrum.imag = amp * np.sin(phase)
    del amp, phase, f2
    surf = scipy.fft.irfft2(spectrum, s=(n, n), workers=workers, overwrite_x=True)
    lo, hi = surf.min(), surf.max()
    surf -= lo
    surf *= np.float32(1.0 / (hi - lo))
    return surf


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    d = float(sys.argv[2]) if len(sys.argv) > 2 else 2.1
    workers = int(sys.argv[3]) if len(sys.argv) > 3 else -1
    s = fracsyn(n, d, np.random.default_rng(7), workers)
    print("%d x %d range %.2f .. %.2f" % (n, n, s.min(), s.max()))


if __name__ == "__main__":
    main()
