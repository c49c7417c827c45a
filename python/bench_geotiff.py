"""Figures of altorra.dask's GeoTIFF reading and writing on a LocalCluster:
reading a DEFLATE-compressed file with 384-pixel tiles in chunks of whole
tiles (read_geotiff's default) against fixed chunks of 1024, which cut
tiles so that several tasks decode the same tile; and writing the field
back, plain and compressed, against gdal_translate copying the same file
(the peer's command is printed).

  PYTHONPATH=build/python/module /usr/bin/python3 python/bench_geotiff.py \\
      [--size 8192] [--workers 4] [--memory 2GiB] [--repeat 3]

Take the best of the runs on a machine shared with other work.
"""

import argparse
import os
import subprocess
import tempfile
import time

import numpy as np


def make_file(path, n):
    from osgeo import gdal
    ds = gdal.GetDriverByName("GTiff").Create(path, n, n, 1, gdal.GDT_Float32,
                                              ["TILED=YES", "BLOCKXSIZE=384", "BLOCKYSIZE=384",
                                               "COMPRESS=DEFLATE", "PREDICTOR=3", "BIGTIFF=IF_SAFER"])
    ds.SetGeoTransform((500000.0, 30.0, 0.0, 4200000.0, 0.0, -30.0))
    band = ds.GetRasterBand(1)
    rng = np.random.default_rng(1)
    for y in range(0, n, 1024):
        rows = np.arange(y, min(n, y + 1024))[:, None]
        cols = np.arange(n)[None, :]
        a = 400 + 100 * np.sin(cols / 311.0) * np.cos(rows / 197.0) + rng.normal(0, 0.5, (len(rows), n))
        band.WriteArray(a.astype(np.float32), 0, y)
    band.SetNoDataValue(-9999)
    ds = None


def best(f, repeat):
    """The best time of f(run) over the runs, after one run to warm up; each
    run a graph of its own, so that none finds what another left on the
    cluster."""
    times = []
    f(-1)
    for run in range(repeat):
        t = time.perf_counter()
        f(run)
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--size", type=int, default=8192)
    p.add_argument("--workers", type=int, default=4)
    p.add_argument("--memory", default="2GiB")
    p.add_argument("--repeat", type=int, default=3)
    args = p.parse_args()
    os.environ.setdefault("ALTORRA_THREADS", "2")
    # A block cache smaller than the file, as on a field larger than memory:
    # a run does not find the tiles that the one before it decoded.
    os.environ.setdefault("GDAL_CACHEMAX", "64")
    from distributed import Client, LocalCluster
    import altorra.dask as ad
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, memory_limit=args.memory) as cluster, Client(cluster):
        with tempfile.TemporaryDirectory(dir=".") as d:
            src = os.path.join(d, "dem.tif")
            make_file(src, args.size)
            n = args.size
            print("%d x %d Float32, DEFLATE, 384-pixel tiles; %d workers of %s, ALTORRA_THREADS=%s, "
                  "GDAL_CACHEMAX=%s" % (n, n, args.workers, args.memory, os.environ["ALTORRA_THREADS"],
                                        os.environ["GDAL_CACHEMAX"]))
            for label, chunks in [("whole tiles (default)", None), ("fixed 1024", 1024)]:
                x = ad.read_geotiff(src, chunks=chunks)
                t = best(lambda run: (x.data.sum() + run).compute(), args.repeat)
                print("read, %-22s chunks %-12s %6.2f s" % (label, x.data.chunksize, t))
            x = ad.read_geotiff(src)
            out = os.path.join(d, "out.tif")
            for label, kw in [("plain", {}), ("DEFLATE, predictor 3", {"compress": "deflate", "predictor": 3})]:
                t = best(lambda run: ad.write_geotiff(x + 0 * run, out, **kw), args.repeat)
                print("read + write_geotiff, %-22s %6.2f s" % (label, t))
            peer = ["gdal_translate", "-q", "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=3",
                    "-co", "NUM_THREADS=ALL_CPUS", src, out]
            t = best(lambda run: subprocess.run(peer, check=True), args.repeat)
            print("peer: %s  %6.2f s" % (" ".join(peer), t))


if __name__ == "__main__":
    main()
