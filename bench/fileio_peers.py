# Peers of bench_fileio, timed in-process (best of three, Python's start
# left out): "python3 fileio_peers.py OP FORMAT FILE SIZE SOURCE" prints the
# seconds, or nothing when there is no peer for it.
#   OP      load or save
#   FORMAT  tif (GDAL, GDAL_NUM_THREADS as set by the caller), mat (scipy.io,
#           level 4), r16 (numpy), oct (numpy.savetxt)
#   FILE    the file to read, or to write
#   SOURCE  the field as raw float32 (what a save starts from)
import os
import sys
import time

import numpy as np

op, fmt, path, n, source = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
a = np.fromfile(source, dtype=np.float32).reshape(n, n)


def gdal_load():
    from osgeo import gdal
    gdal.UseExceptions()
    return gdal.Open(path).ReadAsArray()


def gdal_save():
    from osgeo import gdal
    gdal.UseExceptions()
    mem = gdal.GetDriverByName("MEM").Create("", n, n, 1, gdal.GDT_Float32)
    mem.GetRasterBand(1).WriteArray(a)
    opts = ["COMPRESS=DEFLATE", "PREDICTOR=3", "TILED=YES", "NUM_THREADS=ALL_CPUS"]
    gdal.GetDriverByName("GTiff").CreateCopy(path, mem, options=opts)


def mat_load():
    import scipy.io
    return scipy.io.loadmat(path)


def mat_save():
    import scipy.io
    scipy.io.savemat(path, {"topo": a}, format="4")


def r16_load():
    return np.fromfile(path, dtype="<u2").reshape(n, n).astype(np.float32) / np.float32(65535)


def r16_save():
    (np.clip(a, 0, 1) * 65535.999).astype("<u2").tofile(path)


def oct_save():
    np.savetxt(path, a, fmt="%e", delimiter=" ")


peers = {
    ("load", "tif"): gdal_load,
    ("save", "tif"): gdal_save,
    ("load", "mat"): mat_load,
    ("save", "mat"): mat_save,
    ("load", "r16"): r16_load,
    ("save", "r16"): r16_save,
    ("save", "oct"): oct_save,
}
fn = peers.get((op, fmt))
if fn:
    best = 1e30
    for _ in range(3):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    print(best)
