#!/usr/bin/python3
"""Depression filling and flow accumulation, whole processes with load and
save, against SAGA and GRASS doing the same work.

    /usr/bin/python3 bench/bench_hydro.py [ALTORRA_BIN [SIZE [RUNS]]]

Makes a SIZE x SIZE (default 4096) fractal DEM (fracsyn 2.2, heights 0 ..
1000 m) as a Float32 GeoTIFF on a 30 m grid in EPSG:32633, then times, best
of RUNS (default 1):

  altorra   load; depfill; save          (all cores, and ALTORRA_THREADS=1)
  altorra   load; depfill; flowacc d8; save
  SAGA      ta_preprocessor 5, Fill Sinks XXL (Wang & Liu), minimum slope 0
  GRASS     r.in.gdal; r.fill.dir; r.out.gdal
  GRASS     r.in.gdal; r.watershed -s; r.out.gdal (accumulation)

each with its peak resident memory. Prints every command exactly as run and
the figures; asserts nothing. A peer that is not installed is skipped.
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

try:
    from osgeo import gdal, osr
    gdal.UseExceptions()
except ImportError:
    print("bench_hydro: skipped, osgeo.gdal (python3-gdal) is not installed")
    sys.exit(0)
if not os.access("/usr/bin/time", os.X_OK):
    print("bench_hydro: skipped, GNU time (/usr/bin/time) is not installed")
    sys.exit(0)

HERE = os.path.dirname(os.path.abspath(__file__))
GRASS_TIMEOUT = 1800


def find_binary(arg):
    for p in ([arg] if arg else []) + [os.path.join(HERE, "..", "build", "altorra")]:
        if p and os.access(p, os.X_OK):
            return os.path.abspath(p)
    return None


def timed(cmd, cwd, env=None, timeout=None, out=None):
    """Wall seconds and peak resident MiB of one whole process (with the
    processes it waited for), which must write the file `out`."""
    if out and os.path.exists(os.path.join(cwd, out)):
        os.remove(os.path.join(cwd, out))
    # The peak memory comes from GNU time: a process started from this one
    # would count this one's pages as its own until its exec.
    peak = os.path.join(cwd, "peak.txt")
    t0 = time.perf_counter()
    p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak] + cmd, cwd=cwd, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = None if timeout is None else t0 + timeout
    while True:
        pid, status, _ = os.wait4(p.pid, os.WNOHANG)
        if pid:
            break
        if deadline and time.perf_counter() > deadline:
            p.kill()
            os.wait4(p.pid, 0)
            return None, None
        time.sleep(0.02)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0 or (out and not os.path.exists(os.path.join(cwd, out))):
        raise RuntimeError("failed (%d): %s" % (p.returncode, " ".join(cmd)))
    elapsed = time.perf_counter() - t0
    with open(peak) as f:
        return elapsed, int(f.read().split()[-1]) / 1024.0


def best(cmd, cwd, runs, env=None, timeout=None, out=None):
    results = [timed(cmd, cwd, env, timeout, out) for _ in range(runs)]
    if any(r[0] is None for r in results):
        return None, None
    return min(r[0] for r in results), max(r[1] for r in results)


def show(label, cmd, figures, base=None):
    t, mem = figures
    print("  $ " + shlex.join(cmd))
    if t is None:
        print("  %-44s more than %d s (stopped)" % (label, GRASS_TIMEOUT))
        return
    ratio = "" if base is None else "   %.1f x altorra (all cores)" % (t / base)
    print("  %-44s %8.2f s  %7.0f MiB%s" % (label, t, mem, ratio))


def main():
    binary = find_binary(sys.argv[1] if len(sys.argv) > 1 else None)
    if not binary:
        print("bench_hydro: no altorra binary (build it first)")
        return
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 4096
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    with tempfile.TemporaryDirectory() as d:
        # The DEM: the program's own fractal, given a georeference by GDAL.
        subprocess.run([binary], input="seed 1; fracsyn %d 2.2; * 1000; save frac.tif\n" % n, text=True, cwd=d,
                       check=True, stdout=subprocess.DEVNULL)
        src = gdal.Open(os.path.join(d, "frac.tif"))
        a = src.GetRasterBand(1).ReadAsArray()
        src = None
        ds = gdal.GetDriverByName("GTiff").Create(os.path.join(d, "dem.tif"), n, n, 1, gdal.GDT_Float32,
                                                  options=["TILED=YES", "COMPRESS=DEFLATE", "PREDICTOR=3"])
        ds.SetGeoTransform([500000.0, 30.0, 0, 4200000.0, 0, -30.0])
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(32633)
        ds.SetProjection(srs.ExportToWkt())
        ds.GetRasterBand(1).WriteArray(a)
        ds = None
        del a
        print("bench_hydro: %d x %d fracsyn 2.2 DEM (0 .. 1000 m, 30 m grid), best of %d, cores %d" %
              (n, n, runs, os.cpu_count()))
        one = dict(os.environ, ALTORRA_THREADS="1")
        # The program takes its commands from standard input: run them through sh.
        def altorra(line):
            return ["sh", "-c", "echo '%s' | '%s'" % (line, binary)]
        fill = altorra("load dem.tif; depfill; save filled.tif")
        acc = altorra("load dem.tif; depfill; flowacc d8; save acc.tif")
        print("depfill:")
        t_fill = best(fill, d, runs, out="filled.tif")
        show("altorra depfill (all cores)", fill, t_fill)
        show("altorra depfill (ALTORRA_THREADS=1)", fill, best(fill, d, runs, one, out="filled.tif"))
        saga = shutil.which("saga_cmd")
        if saga:
            cmd = [saga, "ta_preprocessor", "5", "-ELEV", "dem.tif", "-FILLED", "saga_filled.sgrd", "-MINSLOPE", "0"]
            show("SAGA Fill Sinks XXL (Wang & Liu)", cmd, best(cmd, d, runs, out="saga_filled.sdat"), t_fill[0])
        else:
            print("  SAGA: saga_cmd not installed, skipped")
        grass = shutil.which("grass")
        if grass:
            env = dict(os.environ, GRASS_VERBOSE="-1")
            subprocess.run([grass, "-c", "EPSG:32633", os.path.join(d, "loc"), "-e"], check=True, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            mapset = os.path.join(d, "loc", "PERMANENT")
            load = "r.in.gdal -o --o input=%s output=dem && g.region raster=dem && " % os.path.join(d, "dem.tif")
            cmd = [grass, mapset, "--exec", "sh", "-c",
                   load + "r.fill.dir --o input=dem output=filled direction=dir && "
                   "r.out.gdal --o input=filled output=%s format=GTiff type=Float32" %
                   os.path.join(d, "grass_filled.tif")]
            show("GRASS r.fill.dir", cmd, best(cmd, d, 1, env, GRASS_TIMEOUT, "grass_filled.tif"), t_fill[0])
        print("depfill; flowacc d8:")
        t_acc = best(acc, d, runs, out="acc.tif")
        show("altorra depfill; flowacc d8 (all cores)", acc, t_acc)
        show("altorra depfill; flowacc d8 (ALTORRA_THREADS=1)", acc, best(acc, d, runs, one, out="acc.tif"))
        if grass:
            cmd = [grass, mapset, "--exec", "sh", "-c",
                   load + "r.watershed -s --o elevation=dem accumulation=acc && "
                   "r.out.gdal -f --o input=acc output=%s format=GTiff type=Float32" %
                   os.path.join(d, "grass_acc.tif")]
            show("GRASS r.watershed -s", cmd, best(cmd, d, runs, env, GRASS_TIMEOUT, "grass_acc.tif"), t_acc[0])
        else:
            print("  GRASS: grass not installed, skipped")


main()
