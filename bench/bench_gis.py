#!/usr/bin/python3
"""A DEM from load to picture to file, against gdaldem doing the same work.

    /usr/bin/python3 bench/bench_gis.py [ALTORRA_BIN [SIZE [RUNS]]]

Makes a SIZE x SIZE (default 4096) Float32 GeoTIFF DEM with GDAL: hills in
metres on a 30 m grid in EPSG:32633, 10 % of it nodata (-9999) in lakes and
scattered cells. Then, best of RUNS (default 3) whole processes each:

  altorra   load dem.tif; relief dem.png; save out.tif   (and each step's share)
  gdaldem   hillshade dem.tif, color-relief dem.tif, each to PNG and to GeoTIFF,
            and gdal_translate of the DEM (the save)

Prints figures; asserts nothing. Until the program reads the georeference and
the nodata of a GeoTIFF (the `info` command), its figures are marked: the
load then takes -9999 as a height and relief a cell size of 8 / xsize.
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np

try:
    from osgeo import gdal, osr
    gdal.UseExceptions()
except ImportError:
    print("bench_gis: skipped, osgeo.gdal (python3-gdal) is not installed")
    sys.exit(0)

HERE = os.path.dirname(os.path.abspath(__file__))


def find_binary(arg):
    for p in ([arg] if arg else []) + [os.path.join(HERE, "..", "build", "altorra")]:
        if p and os.access(p, os.X_OK):
            return os.path.abspath(p)
    return None


def make_dem(path, n):
    y, x = np.mgrid[0:n, 0:n].astype(np.float32) / np.float32(n)
    z = (600 + 400 * np.sin(9 * x) * np.cos(7 * y) + 250 * np.sin(23 * x + 5 * y)
         + 60 * np.cos(61 * y - 13 * x)).astype(np.float32)
    rng = np.random.default_rng(1)
    mask = rng.random((n, n)) < 0.05                        # scattered voids
    mask |= (np.sin(5 * x + 1) * np.sin(4 * y + 2)) > 0.85  # lakes
    z[mask] = -9999
    ds = gdal.GetDriverByName("GTiff").Create(path, n, n, 1, gdal.GDT_Float32,
                                              ["TILED=YES", "COMPRESS=DEFLATE", "PREDICTOR=3"])
    ds.SetGeoTransform([500000, 30, 0, 4800000, 0, -30])
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.SetNoDataValue(-9999)
    band.WriteArray(z)
    ds = None
    return mask.mean()


def best(cmd, cwd, runs, stdin=None):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        r = subprocess.run(cmd, cwd=cwd, input=stdin, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        times.append(time.perf_counter() - t0)
        if r.returncode != 0:
            return None, r.stderr.strip().splitlines()[-1:] or ["exit %d" % r.returncode]
    return min(times), None


def altorra(binary, cwd, runs, lines):
    with open(os.path.join(cwd, "bench.cmd"), "w") as f:
        f.write("".join(l + "\n" for l in lines))
    return best([binary, "bench.cmd"], cwd, runs)


def main():
    binary = find_binary(sys.argv[1] if len(sys.argv) > 1 else "")
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 4096
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with tempfile.TemporaryDirectory() as d:
        share = make_dem(os.path.join(d, "dem.tif"), n)
        print("DEM %d x %d Float32 GeoTIFF, EPSG:32633, 30 m, %.1f %% nodata; best of %d runs, s"
              % (n, n, 100 * share, runs))
        print("(the machine may be shared: figures move from run to run)")
        with open(os.path.join(d, "ramp.txt"), "w") as f:
            f.write("nv 0 0 0\n0% 46 110 58\n40% 196 196 120\n80% 140 112 96\n100% 255 255 255\n")

        rows = []
        if binary:
            probe = subprocess.run([binary], input="info\nquit\n", cwd=d, text=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
            mark = "" if "not understood" not in probe else \
                "   (no GeoTIFF georeference yet: -9999 is a height)"
            steps = [("load", ["load dem.tif"]),
                     ("load + relief", ["load dem.tif", "relief dem.png"]),
                     ("load + relief + save", ["load dem.tif", "relief dem.png", "save out.tif"])]
            previous = 0.0
            for name, lines in steps:
                t, error = altorra(binary, d, runs, lines)
                if t is None:
                    rows.append(("altorra " + name, None, error[0]))
                    continue
                rows.append(("altorra " + name, t, "step %.3f%s" % (t - previous, mark)))
                previous = t
        else:
            rows.append(("altorra", None, "no binary (build it, or name it)"))

        peers = [
            ("gdaldem hillshade -> PNG", ["gdaldem", "hillshade", "-q", "-of", "PNG", "dem.tif", "hs.png"]),
            ("gdaldem color-relief -> PNG", ["gdaldem", "color-relief", "-q", "-of", "PNG", "dem.tif",
                                             "ramp.txt", "cr.png"]),
            ("gdaldem hillshade -> GTiff", ["gdaldem", "hillshade", "-q", "dem.tif", "hs.tif"]),
            ("gdaldem color-relief -> GTiff", ["gdaldem", "color-relief", "-q", "dem.tif", "ramp.txt", "cr.tif"]),
            ("gdal_translate (save)", ["gdal_translate", "-q", "-co", "COMPRESS=DEFLATE", "-co", "PREDICTOR=3",
                                       "-co", "TILED=YES", "dem.tif", "copy.tif"]),
        ]
        total = 0.0
        for name, cmd in peers:
            t, error = best(cmd, d, runs)
            rows.append((name, t, error[0] if error else ""))
            if t is not None and "GTiff" not in name:
                total += t
        rows.append(("gdaldem hillshade + color-relief (PNG) + translate", total, "the same work as altorra's"))
        for name, t, note in rows:
            print("%-52s %8s  %s" % (name, "-" if t is None else "%.3f" % t, note))


if __name__ == "__main__":
    main()
