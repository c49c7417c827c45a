"""Figures of the Python module's boundary: the cost of a run() call and of
moving a field in and out. Run: PYTHONPATH=build/python/module /usr/bin/python3 python/bench.py"""

import time

import numpy as np

import altorra


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    altorra.run("clear")
    n = 2000
    t = best(lambda: [altorra.run("# x") for _ in range(n)], 3)
    print("run('# x'):            %8.2f us per call" % (t / n * 1e6))
    for size in (1024, 4096):
        a = np.random.default_rng(1).random((size, size), dtype=np.float32)
        mb = a.nbytes / 1e6
        t = best(lambda: (altorra.push(a), altorra.run("pop")), 5)
        print("push %4d x %4d f32:  %8.2f ms  (%6.0f MB/s)" % (size, size, t * 1e3, mb / t))
        d = a.astype(np.float64)
        t = best(lambda: (altorra.push(d), altorra.run("pop")), 5)
        print("push %4d x %4d f64:  %8.2f ms" % (size, size, t * 1e3))
        altorra.push(a)
        t = best(altorra.top, 5)
        print("top  %4d x %4d f32:  %8.2f ms  (%6.0f MB/s)" % (size, size, t * 1e3, mb / t))
        altorra.run("pop")
        c = (a + 1j * a).astype(np.complex64)
        altorra.push(c)
        t = best(altorra.top, 5)
        print("top  %4d x %4d c64:  %8.2f ms" % (size, size, t * 1e3))
        altorra.run("pop")


if __name__ == "__main__":
    main()
