"""Figures of altorra.dask.depfill and altorra.dask.flowacc: a field larger
than one worker's memory filled (or accumulated, d8) tile by tile on a
LocalCluster (time, peak memory of each worker), and a field that fits,
where the program's depfill (flowacc d8, or both: the filled bowl is one
flat across most chunks) on one process gives the time to beat and the
bytes to match.

  PYTHONPATH=build/python/module /usr/bin/python3 python/bench_dask_hydro.py \\
      [--command depfill|flowacc|depfill-flowacc] [--big 32768] [--small 8192] [--workers 4] \\
      [--memory 3GiB] [--chunk 2048] [--skip-big] [--skip-small] [--units 1000]
      [--flat-limit N]

The terrain is made tile by tile on the workers: waves and noise in a bowl
as large as the field, so that most of it is filled to a level decided
chunks away; the result is reduced tile by tile to a checksum, so that no
process holds the whole field. ALTORRA_THREADS (default 1) is each worker's
own thread count (the tile steps use one thread each). With --units the
heights are rounded to whole units (an integer-valued DEM): terraces, with
flats that chunk edges cut.
"""

import argparse
import os
import time

import numpy as np


def terrain_block(block_info=None, n=0, run=0, units=0):
    """The benchmark's terrain on the block's rows and columns (in whole
    units of 1 / `units` when `units` is given)."""
    import altorra.dask as ad
    (r0, r1), (c0, c1) = block_info[None]["array-location"]
    rows, cols = np.meshgrid(np.arange(r0, r1), np.arange(c0, c1), indexing="ij")
    r = np.hypot(rows / n - 0.5, cols / n - 0.5) * 2
    a = (1 - np.cos(np.minimum(r, 1) * np.pi) + np.sin(cols / 311.0) * np.cos(rows / 197.0) * 0.1
         + (ad._uniform(1, rows, cols, 3) - 0.5) * 0.01)
    if units:
        a = np.round(a * units)
    return a.astype(np.float32)


def terrain(n, chunk, run=0, units=0):
    import dask.array as da
    return da.map_blocks(terrain_block, n=n, run=run, units=units, dtype=np.float32,
                         chunks=da.core.normalize_chunks(chunk, (n, n)),
                         meta=np.array((), dtype=np.float32))


def checksum_block(b):
    return np.array([[int(np.nan_to_num(b.astype(np.float64)).sum() * 1000)]], dtype=np.int64)


def peak_rss_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def tiled(command, x, flat_limit):
    import altorra.dask as ad
    if command == "depfill":
        return ad.depfill(x)
    return ad.flowacc(ad.depfill(x) if command == "depfill-flowacc" else x, "d8", flat_limit=flat_limit)


def on_cluster(n, chunk, workers, memory, keep=False, command="depfill", units=0, flat_limit=1 << 24):
    """Seconds of the first pass and graph (with flowacc, the cut flats
    routed too), of the whole computation, the workers' peak memory and the
    checksum (or the field itself, `keep`)."""
    import dask.array as da
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                      memory_limit=memory, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        client.run(lambda: __import__("altorra"))
        start = time.perf_counter()
        filled = tiled(command, terrain(n, chunk, units=units), flat_limit)
        graph = time.perf_counter() - start
        if keep:
            result = filled.compute()
        else:
            result = int(da.map_blocks(checksum_block, filled, dtype=np.int64, chunks=(1, 1)).sum().compute())
        seconds = time.perf_counter() - start
        peaks = sorted(client.run(peak_rss_mib).values())
    return graph, seconds, peaks, result


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--command", choices=("depfill", "flowacc", "depfill-flowacc"), default="depfill")
    p.add_argument("--big", type=int, default=32768)
    p.add_argument("--small", type=int, default=8192)
    p.add_argument("--workers", type=int, default=4)
    p.add_argument("--memory", default="3GiB")
    p.add_argument("--chunk", type=int, default=2048)
    p.add_argument("--skip-big", action="store_true")
    p.add_argument("--skip-small", action="store_true")
    p.add_argument("--flat-limit", type=int, default=1 << 24, help="flowacc's flat_limit")
    p.add_argument("--units", type=int, default=0,
                   help="heights rounded to whole units of 1/UNITS: an integer-valued DEM, with terraces")
    args = p.parse_args()
    os.environ.setdefault("ALTORRA_THREADS", "1")
    program_line = {"depfill": "depfill", "flowacc": "flowacc d8",
                    "depfill-flowacc": "depfill; flowacc d8"}[args.command]
    print("%s; %d workers of %s, ALTORRA_THREADS=%s each, chunks %d%s"
          % (program_line, args.workers, args.memory, os.environ["ALTORRA_THREADS"], args.chunk,
             "; heights in whole units of 1/%d" % args.units if args.units else ""))
    if not args.skip_small:
        import altorra
        n = args.small
        field = terrain(n, args.chunk, units=args.units).compute(scheduler="synchronous")
        altorra.run("clear")
        altorra.push(field)
        start = time.perf_counter()
        altorra.run(program_line)
        program = time.perf_counter() - start
        want = altorra.pop()
        del field
        graph, seconds, peaks, got = on_cluster(n, args.chunk, args.workers, args.memory, keep=True,
                                                command=args.command, units=args.units,
                                                flat_limit=args.flat_limit)
        same = np.array_equal(got.view(np.uint32), want.view(np.uint32))
        print("%5d x %5d  program, one process (ALTORRA_THREADS=%s):  %7.2f s"
              % (n, n, os.environ["ALTORRA_THREADS"], program))
        print("%5d x %5d  Dask, %d workers:       %7.2f s  (first pass and graph %.2f s)  "
              "peak per worker %s MiB  %s" % (n, n, args.workers, seconds, graph,
                                              " ".join("%.0f" % m for m in peaks),
                                              "same bytes" if same else "BYTES DIFFER"))
    if not args.skip_big:
        n = args.big
        try:
            graph, seconds, peaks, total = on_cluster(n, args.chunk, args.workers, args.memory,
                                                      command=args.command, units=args.units,
                                                      flat_limit=args.flat_limit)
        except ValueError as refused:  # cut flats too large for the task that routes them
            print("%5d x %5d  Dask, %d workers:       refused: %s" % (n, n, args.workers, refused))
            return
        print("%5d x %5d  Dask, %d workers:       %7.2f s  (first pass and graph %.2f s)  "
              "peak per worker %s MiB (checksum %d)" % (n, n, args.workers, seconds, graph,
                                                       " ".join("%.0f" % m for m in peaks), total))


if __name__ == "__main__":
    main()
