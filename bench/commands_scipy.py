# Peers of bench_commands: the nearest scipy.ndimage / scipy.fft operation for
# some commands, timed in-process on a float32 field (best of three), one line
# "command seconds" each. Usage: commands_scipy.py SIZE FILE.raw
import sys
import time

import numpy as np
from scipy import fft, ndimage

n = int(sys.argv[1])
a = np.fromfile(sys.argv[2], dtype=np.float32).reshape(n, n)
cross = np.array([[0, 0.25, 0], [0.25, 0, 0.25], [0, 0.25, 0]], dtype=np.float32)
peers = {
    "smooth": lambda: a + 0.5 * (ndimage.convolve(a, cross, mode="nearest") - a),
    "nsmooth": lambda: ndimage.convolve(a, cross, mode="nearest"),
    "diff": lambda: np.hypot(*np.gradient(a)),
    "dif2": lambda: ndimage.laplace(a, mode="nearest"),
    "fillbasin": lambda: ndimage.minimum_filter(a, size=3, mode="nearest"),
    "lpf": lambda: fft.ifft2(fft.fft2(a.astype(np.complex64))).real,
    "double": lambda: ndimage.zoom(a, 2, order=1),
    "rescale": lambda: ndimage.zoom(a, 0.5, order=1),
    "rotate": lambda: np.ascontiguousarray(np.rot90(a)),
    "+": lambda: a + np.float32(0.5),
    "sin": lambda: np.sin(a),
    "fft": lambda: fft.fft2(a.astype(np.complex64)),
}


# lpf 0.1 0.01 through the real-to-complex transforms: the half spectrum,
# the low-pass gain of each coefficient's folded radius, the inverse; on one
# thread and on every core.
def real_lpf(workers, f1=0.1, f2=0.01):
    spectrum = fft.rfft2(a, workers=workers)
    i = np.minimum(np.arange(n), n - np.arange(n))[:, None].astype(np.float64)
    j = np.arange(n // 2 + 1)[None, :].astype(np.float64)
    rho = np.sqrt(i * i + j * j) / np.sqrt(n * n / 2)
    gain = (1 / (1 + (rho / f1) ** f2)).astype(np.float32)
    return fft.irfft2(spectrum * gain, s=a.shape, workers=workers)


peers["lpf_rfft_1"] = lambda: real_lpf(1)
peers["lpf_rfft_all"] = lambda: real_lpf(-1)
for name, fn in peers.items():
    best = 1e30
    for _ in range(3):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    print(name, best)
