"""Figures of altorra.dask: a field too large for one process of the program
through a command line on a LocalCluster, the time and the peak memory of
each worker; and a field that fits, on one process against Dask, to show the
overhead.

  PYTHONPATH=build/python/module /usr/bin/python3 python/bench_dask.py \\
      [--big 32768] [--small 8192] [--workers 4] [--memory 3GiB] [--chunk 2048] \\
      [--line "smooth; lslope; relief"] [--repeat 3] [--skip-big] [--skip-small]
      [--write 32768] [--skip-write] [--directory /tmp]

The field is made tile by tile on the workers (a terrain of waves and noise,
a function of the element's row and column), and the picture is reduced tile
by tile to a checksum, so that no process ever holds the whole of either.
--write times write_geotiff of a field that size (made on the workers, as
above) into a tiled GeoTIFF, with a finite nodata value (so that the check
for real elements equal to it computes the chunks once more) and without
one, each on a fresh cluster so that the peaks are the write's own, against
gdal_translate copying the written file with the same tiling (its exact
command is printed). --directory is where the files go (several GiB).
ALTORRA_THREADS (default 2) is each worker's own thread count, and this
process's (the program and the kernels on one process). On a machine
shared with other work, the figures are noisy: take the best of several runs.
"""

import argparse
import os
import resource
import subprocess
import tempfile
import time

import numpy as np


def terrain_block(block_info=None, n=0, run=0):
    """The benchmark's terrain on the block's rows and columns."""
    import altorra.dask as ad
    (r0, r1), (c0, c1) = block_info[None]["array-location"]
    rows, cols = np.meshgrid(np.arange(r0, r1), np.arange(c0, c1), indexing="ij")
    a = (np.sin(cols / 311.0) * np.cos(rows / 197.0) * 0.3 + rows / n + cols / (2.0 * n)
         + (ad._uniform(1, rows, cols, 3) - 0.5) * 0.01)
    return a.astype(np.float32)


def terrain(n, chunk, run=0):
    """The terrain as a Dask array; `run` only tells the runs' graphs apart,
    so that none finds the results of another."""
    import dask.array as da
    return da.map_blocks(terrain_block, n=n, run=run, dtype=np.float32,
                         chunks=da.core.normalize_chunks(chunk, (n, n)),
                         meta=np.array((), dtype=np.float32))


def checksum_block(b):
    return np.array([[int(b.sum(dtype=np.uint64))]], dtype=np.uint64)


def peak_rss_mib():
    """This process's peak resident memory (its own, not its parent's before exec)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def on_cluster(n, chunk, line, workers, memory, repeat=1):
    """Best time of `repeat` runs and the workers' peak memory for the line on
    an n x n field."""
    import dask.array as da
    from distributed import Client, LocalCluster
    import altorra.dask as ad
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      memory_limit=memory, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        client.run(lambda: __import__("altorra"))
        seconds = float("inf")
        for run in range(repeat):
            start = time.perf_counter()
            picture = ad.apply(terrain(n, chunk, run), line)
            extra = {"drop_axis": 2} if picture.ndim == 3 else {}
            sums = da.map_blocks(checksum_block, picture, dtype=np.uint64, chunks=(1, 1), **extra)
            total = int(sums.sum().compute())
            seconds = min(seconds, time.perf_counter() - start)
        peaks = sorted(client.run(peak_rss_mib).values())
    return seconds, peaks, total


def write_on_cluster(n, chunk, path, workers, memory, nodata):
    """Time and the workers' peak memory of write_geotiff of the n x n
    terrain."""
    from distributed import Client, LocalCluster
    import altorra.dask as ad
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      memory_limit=memory, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        client.run(lambda: __import__("altorra"))
        start = time.perf_counter()
        ad.write_geotiff(terrain(n, chunk), path, tile=256, nodata=nodata)
        seconds = time.perf_counter() - start
        peaks = sorted(client.run(peak_rss_mib).values())
    return seconds, peaks


def one_process(n, line, directory, repeat=1):
    """The program itself on an n x n field: the command file's time, and
    the same line through the kernels in this process (no PNG encoding)."""
    import altorra
    import altorra.kernels as kernels
    import dask.array as da
    field = terrain(n, 4096).compute(scheduler="synchronous")
    altorra.run("clear")
    altorra.push(field)
    altorra.run("save %s/field.mat" % directory)
    altorra.run("clear")
    program = os.environ.get("ALTORRA_BIN", "build/altorra")
    cmd = os.path.join(directory, "bench.cmd")
    with open(cmd, "w") as f:
        f.write("set tile_mode off\nload field.mat\n%s\nquit\n"
                % line.replace("relief", "relief out.png"))
    start = time.perf_counter()
    subprocess.run([os.path.abspath(program), "bench.cmd"], cwd=directory, check=True,
                   stdout=subprocess.DEVNULL)
    program_seconds = time.perf_counter() - start
    program_peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
    kernel_seconds = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        kernels.apply(field, line)
        kernel_seconds = min(kernel_seconds, time.perf_counter() - start)
    return program_seconds, program_peak, kernel_seconds


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--big", type=int, default=32768)
    p.add_argument("--small", type=int, default=8192)
    p.add_argument("--workers", type=int, default=4)
    p.add_argument("--memory", default="3GiB")
    p.add_argument("--chunk", type=int, default=2048)
    p.add_argument("--line", default="smooth; lslope; relief")
    p.add_argument("--repeat", type=int, default=3, help="runs of the small field; the best counts")
    p.add_argument("--skip-big", action="store_true")
    p.add_argument("--skip-small", action="store_true")
    p.add_argument("--write", type=int, default=32768, help="size of the write_geotiff field")
    p.add_argument("--skip-write", action="store_true")
    p.add_argument("--directory", default=tempfile.gettempdir(), help="where the written files go")
    args = p.parse_args()
    os.environ.setdefault("ALTORRA_THREADS", "2")
    print("line: %s; %d workers of %s, ALTORRA_THREADS=%s each, chunks %d"
          % (args.line, args.workers, args.memory, os.environ["ALTORRA_THREADS"], args.chunk))
    if not args.skip_small:
        n = args.small
        with tempfile.TemporaryDirectory() as d:
            program, program_peak, kernel = one_process(n, args.line, d, args.repeat)
        seconds, peaks, _ = on_cluster(n, args.chunk, args.line, args.workers, args.memory, args.repeat)
        print("%5d x %5d  program (command file, PNG written): %7.2f s  peak %.0f MiB"
              % (n, n, program, program_peak))
        print("%5d x %5d  one process, altorra.kernels:        %7.2f s" % (n, n, kernel))
        print("%5d x %5d  Dask, %d workers:                    %7.2f s  peak per worker %s MiB"
              % (n, n, args.workers, seconds, " ".join("%.0f" % m for m in peaks)))
    if not args.skip_big:
        n = args.big
        seconds, peaks, total = on_cluster(n, args.chunk, args.line, args.workers, args.memory)
        print("%5d x %5d  Dask, %d workers:                    %7.2f s  peak per worker %s MiB"
              " (checksum %d)" % (n, n, args.workers, seconds, " ".join("%.0f" % m for m in peaks), total))
    if not args.skip_write:
        n = args.write
        with tempfile.TemporaryDirectory(dir=args.directory) as d:
            path = os.path.join(d, "dask.tif")
            for nodata, what in ((-9999, "nodata -9999, checked"), (None, "no nodata value")):
                seconds, peaks = write_on_cluster(n, args.chunk, path, args.workers, args.memory, nodata)
                print("%5d x %5d  write_geotiff, %d workers, %-22s %7.2f s  peak per worker %s MiB"
                      % (n, n, args.workers, what + ":", seconds, " ".join("%.0f" % m for m in peaks)))
            peer = ["gdal_translate", "-q", "-co", "TILED=YES", "-co", "BLOCKXSIZE=256", "-co", "BLOCKYSIZE=256",
                    "-co", "BIGTIFF=IF_SAFER", path, os.path.join(d, "peer.tif")]
            print("peer: %s" % " ".join(peer))
            # Its own peak: the workers were this process's children too.
            start = time.perf_counter()
            _, status, usage = os.wait4(subprocess.Popen(peer).pid, 0)
            seconds = time.perf_counter() - start
            if status:
                raise SystemExit("gdal_translate failed")
            peak = usage.ru_maxrss / 1024.0
            print("%5d x %5d  gdal_translate of the written file:      %7.2f s  peak %.0f MiB"
                  % (n, n, seconds, peak))
        print("load average: %s" % " ".join("%.2f" % v for v in os.getloadavg()))


if __name__ == "__main__":
    main()
