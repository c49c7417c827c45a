"""Load and save of a 4096 x 4096 field through GDAL (ERDAS IMG, netCDF, COG)
beside GDAL's own tools doing the same conversion, whole processes, best of
N runs; and the program's start-up time (a command file with only quit).

    /usr/bin/python3 bench/bench_gdal.py [altorra [size [runs]]]

save: `altorra: load dem.tif; save out.F` against `gdal_translate -of F
dem.tif out.F` (both read the same Float32 GeoTIFF first);
load: `altorra: load in.F` against `gdalinfo -checksum in.F` (which reads
every pixel once) and `gdal_translate -of GTiff in.F x.tif`.
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()


def best(cmd, cwd, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return min(times)


def altorra(binary, lines, cwd, runs):
    name = "b%d.cmd" % abs(hash(tuple(lines)))
    with open(os.path.join(cwd, name), "w") as f:
        f.write("".join(line + "\n" for line in lines) + "quit\n")
    return best([binary, name], cwd, runs)


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/altorra")
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 4096
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with tempfile.TemporaryDirectory() as d:
        y, x = np.mgrid[0:size, 0:size].astype(np.float32)
        z = 500 + 300 * np.sin(x / 97.0) * np.cos(y / 131.0) + 0.01 * x
        ds = gdal.GetDriverByName("GTiff").Create(os.path.join(d, "dem.tif"), size, size, 1, gdal.GDT_Float32,
                                                  ["COMPRESS=DEFLATE", "PREDICTOR=3", "TILED=YES"])
        ds.SetGeoTransform([500000, 30, 0, 4200000, 0, -30])
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(32633)
        ds.SetProjection(srs.ExportToWkt())
        ds.GetRasterBand(1).WriteArray(z)
        ds = None
        print("bench_gdal: %d x %d Float32, best of %d, whole processes" % (size, size, runs))
        start = altorra(binary, [], d, max(runs, 20))
        print("start-up (quit only): %.1f ms" % (1000 * start))
        base = altorra(binary, ["load dem.tif"], d, runs)
        print("altorra load dem.tif (the GeoTIFF read before each save): %.3f s" % base)
        for fmt, ext, words in (("HFA", "img", ""), ("netCDF", "nc", ""), ("COG", "tif", " COG")):
            out = "out_%s.%s" % (fmt, ext)
            a = altorra(binary, ["load dem.tif", "save %s%s" % (out, words)], d, runs)
            peer = ["gdal_translate", "-q", "-of", fmt, "dem.tif", "peer_" + out]
            g = best(peer, d, runs)
            print("save %-6s altorra %.3f s   %s: %.3f s   ratio %.2f" % (fmt, a, " ".join(peer), g, a / g))
            a = altorra(binary, ["load %s" % out], d, runs)
            info = ["gdalinfo", "-checksum", out]
            g = best(info, d, runs)
            conv = ["gdal_translate", "-q", "-of", "GTiff", out, "back.tif"]
            c = best(conv, d, runs)
            print("load %-6s altorra %.3f s   %s: %.3f s   %s: %.3f s   ratio %.2f" %
                  (fmt, a, " ".join(info), g, " ".join(conv), c, a / g))


if __name__ == "__main__":
    main()
