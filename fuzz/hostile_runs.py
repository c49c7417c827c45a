#!/usr/bin/python3
"""Hostile files and random command files against the real program.

Each run makes a private directory with a few damaged height-field files
(mutations of files the program wrote itself and of the fuzzing corpus, in
every format it reads: grey maps, MAT, Targa, POT, GIF, PNG, TIFF, R16, and
the SRTM .hgt and Esri .asc grids) under endings that match their content or
not, and a random command file that loads, saves over, removes and runs them
between operations with hostile arguments, long words, tabs and CR LF line
ends. The program (best a sanitizer build) runs that file with:

- a cap on what it may print (--cap bytes, both streams together): a run that
  prints more is stopped and counted as capped, not failed;
- a cap on the size of every file it writes (RLIMIT_FSIZE, --file-cap; the
  signal is ignored, so the write fails with EFBIG and the save reports it);
- a cap on the memory it may hold (--mem-cap MB): on a plain build the
  address space (RLIMIT_AS, with room for the threads' stacks and arenas),
  on a sanitizer build, whose shadow memory rules out RLIMIT_AS, the
  sanitizer's own limits: an allocation above a quarter of the cap fails, and
  so does every allocation while the resident size is above the cap. Either
  way the program sees an allocation fail and reports "Error: out of
  memory.", which is no fault; so that several runs fit a CI machine;
- a time limit per run (--timeout): a run still busy then is sent SIGINT and
  must stop within 5 s (a long job is no fault, one that cannot be stopped
  is);
- no display, no standard input.

A run fails when the program is ended by a signal, prints a sanitizer report
or an uncaught exception, ends with a status other than 0 or 1, or leaves a
temporary file of its own (".NAME.PID.XXXXXX") behind. The first few failing
runs are kept (script, files and output) under --keep. Exits 1 when a run
failed.

  fuzz/hostile_runs.py build-asan/altorra [--runs N] [--seconds S] [--seed K]
"""

import argparse
import os
import random
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

READ_ENDINGS = [".pgm", ".pg8", ".mat", ".tga", ".pot", ".gif", ".png", ".tif", ".tiff", ".r16",
                ".hgt", ".asc"]
WRITE_ENDINGS = READ_ENDINGS + [".oct", ".raw", ".obj", ".stl", ".xyz", ""]
SANITIZER = re.compile(rb"ERROR: (Address|Leak|Memory|Thread|UndefinedBehavior)Sanitizer|runtime error:"
                       rb"|terminate called|Aborted|AddressSanitizer")
# What the memory cap itself makes the sanitizer say: an allocation above
# max_allocation_size_mb returns null (the program then says it is out of
# memory), with this warning.
CAPPED_ALLOCATION = re.compile(rb"==\d+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes")

NUMBERS = ["0", "1", "2", "3", "0.5", "-1", "-0.5", "1e9", "-1e9", "nan", "inf", "-inf", "2147483647",
           "-2147483648", "1e-30", "3.7", "17", "0x10", "", "abc"]
# Sizes: small ones, and pairs too large for any field (refused before allocating).
SIZES = [["1"], ["2"], ["3", "2"], ["17", "5"], ["64"], ["33", "65"], ["0", "4"], ["-3"],
         ["65536", "32768"], ["2147483647", "2"], ["46341", "46341"], ["nan"], ["1e9", "9"]]

# (command, argument makers) with work bounded by small counts.
def ops(rng):
    n = lambda: rng.choice(NUMBERS)
    small = lambda: str(rng.choice([1, 2, 3]))
    size = lambda: " ".join(rng.choice(SIZES))
    return [
        "zero " + size(), "random " + size(), "const " + n() + " " + size(), "fracsyn " + str(rng.choice([8, 16, 32])),
        "gauss " + n(), "ring", "yslope " + n(), "crater " + small(), "normalize", "negate", "equalize",
        "histogram " + small(), "smooth " + n(), "nsmooth " + small(), "diff", "dif2", "lslope " + n() + " " + small(),
        "fillbasin " + small(), "flowmap", "rotate " + rng.choice(["90", "180", "270", "45", "-90"]),
        "rescale " + size(), "clip 1 1 " + small() + " " + small(), "half", "double " + n(), "joinx", "joiny",
        "dup", "pop", "swap", "rot3", "cjoin", "csplit", "cmag", "fft", "ifft", "lpf " + n(), "hpf",
        "twist " + n(), "bloom " + n(), "cwarp " + n(), "zedge " + n(), "peak " + n() + " " + n(),
        "sample " + n() + " " + n(), "tile?", "list", "+ " + n(), "* " + n(), "/ " + n(), "^ " + n(),
        "log", "sin", "abs", "floor " + n(), "modulus " + n(), "add", "sub", "mul", "div",
        "set " + rng.choice(["stacksize", "histbins", "nskip", "tolerance", "sigbits", "seed", "tile_mode"])
        + " " + n(), "name " + "n" * rng.choice([1, 14, 30]), "clear", "tshow 20 10", "last 3", "version",
        "# a comment " + n(), "bogus " + n(), "erode " + small(),
    ]


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def seed_files(binary, workdir, rng):
    """Valid files of every format: the program's own, the corpus, and made here."""
    seeds = []
    d = os.path.join(workdir, "seeds")
    os.makedirs(d)
    names = ["a" + e for e in [".pgm", ".pg8", ".mat", ".tga", ".pot", ".gif", ".png", ".tif", ".r16"]]
    script = "set seed 7\nfracsyn 16 2.2\n" + "".join("save %s\n" % nm for nm in names) + "quit\n"
    with open(os.path.join(d, "make.cmd"), "w") as f:
        f.write(script)
    subprocess.run([binary, "make.cmd"], cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120, env=run_env(1))
    for nm in names:
        p = os.path.join(d, nm)
        if os.path.exists(p):
            with open(p, "rb") as f:
                seeds.append((os.path.splitext(nm)[1], f.read()))
    for sub in sorted(os.listdir(CORPUS)):
        if sub == "commands":
            continue
        for nm in sorted(os.listdir(os.path.join(CORPUS, sub))):
            with open(os.path.join(CORPUS, sub, nm), "rb") as f:
                seeds.append((os.path.splitext(nm)[1] or ".mat", f.read()))
    # SRTM tiles: square grids of big-endian 16-bit heights, -32768 for no data.
    for side in (3, 5, 16):
        data = b"".join(struct.pack(">h", rng.choice([0, 1, 100, -32768, 8848, -1])) for _ in range(side * side))
        seeds.append((".hgt", data))
    # Esri ASCII grids.
    seeds.append((".asc", b"ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n"
                          b"1 2 3\n4 -9999 6\n"))
    seeds.append((".asc", b"NCOLS 2\r\nNROWS 2\r\nXLLCENTER 0.5\r\nYLLCENTER 0.5\r\nCELLSIZE 0.25\r\n"
                          b"0.5 1.5\r\n2.5 3.5\r\n"))
    return seeds


def mutate(data, rng):
    b = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(7)
        if kind == 0 and b:  # flip bytes
            for _ in range(rng.randint(1, 8)):
                b[rng.randrange(len(b))] = rng.randrange(256)
        elif kind == 1 and b:  # truncate
            del b[rng.randrange(len(b)):]
        elif kind == 2:  # junk at the end
            b += bytes(rng.randrange(256) for _ in range(rng.randint(1, 64)))
        elif kind == 3 and len(b) >= 4:  # a huge or negative number in the header
            at = rng.randrange(min(len(b) - 3, 64))
            b[at:at + 4] = struct.pack("<i", rng.choice([0x7FFFFFFF, -1, 0, 0x10000, 1 << 24]))
        elif kind == 4:  # hostile text header values
            text = bytes(b)
            for word in (b"ncols", b"nrows", b"cellsize", b"NODATA_value", b"65535", b"255"):
                if word in text:
                    text = text.replace(word, word + b" " + rng.choice([b"-1", b"99999999999", b"nan", b"0", b"1e308"]), 1)
            b = bytearray(text)
        elif kind == 5 and b:  # splice a copy of a part
            a = rng.randrange(len(b))
            b[a:a] = b[a:a + rng.randint(1, 256)]
        elif kind == 6 and len(b) > 2:  # an odd length (the raw formats)
            del b[-1]
    return bytes(b)


def long_word(rng):
    return "w" * rng.choice([79, 80, 200]) + rng.choice(READ_ENDINGS)


def make_script(rng, files, nested):
    lines = []
    for _ in range(rng.randint(5, 30)):
        k = rng.randrange(10)
        if k <= 2:
            lines.append("load " + rng.choice(files))
        elif k == 3:
            lines.append("save " + rng.choice(files + ["out" + rng.choice(WRITE_ENDINGS), long_word(rng)]))
        elif k == 4:
            lines.append(rng.choice(["rm ", "run ", "startlog ", "gls", "ls ", "stoplog"]) +
                         rng.choice(files + [nested, "missing.cmd", long_word(rng)]))
        else:
            lines.append(rng.choice(ops(rng)))
    text = ""
    for ln in lines:
        if rng.random() < 0.1:
            ln = ln.replace(" ", "\t")
        text += ln + ("\r\n" if rng.random() < 0.1 else "\n")
        if rng.random() < 0.05:
            text += ";".join(rng.choice(ops(rng)) for _ in range(3)) + "\n"
    return text


def sanitized(binary):
    """True when the program is built with AddressSanitizer."""
    with open(binary, "rb") as f:
        tail = b""
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                return False
            if b"__asan_init" in tail + chunk:
                return True
            tail = chunk[-16:]


def run_env(threads, mem_cap_mb=0):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["ALTORRA_THREADS"] = str(threads)
    asan = "allocator_may_return_null=1:detect_leaks=1:abort_on_error=0"
    if mem_cap_mb:
        asan += ":soft_rss_limit_mb=%d:max_allocation_size_mb=%d" % (mem_cap_mb, max(1, mem_cap_mb // 4))
    env["ASAN_OPTIONS"] = asan
    env["UBSAN_OPTIONS"] = "print_stacktrace=1"
    return env


# Address space a plain build needs beyond the memory it holds: the threads'
# stacks and malloc's arenas are reserved, not used.
ADDRESS_SPACE_ROOM = 1 << 30


def limits(file_cap, address_space=0):
    def apply():
        if address_space:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_cap, file_cap))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the cap fails instead
    return apply


def run_capped(cmd, cwd, env, cap, timeout, preexec, stop_grace=5.0):
    """The program's output (at most cap bytes), its status, and how it ended:
    normal, capped (stopped for printing too much), slow (still running after
    `timeout` seconds, then stopped by SIGINT within `stop_grace`) or timeout
    (not stopped by SIGINT either)."""
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, preexec_fn=preexec)
    out = bytearray()
    ended = "normal"
    deadline = time.monotonic() + timeout
    os.set_blocking(p.stdout.fileno(), False)
    while True:
        try:
            chunk = p.stdout.read(65536)
        except BlockingIOError:
            chunk = None
        if chunk:
            out += chunk[:max(0, cap - len(out))]
            if len(out) >= cap:
                ended = "capped"
                p.kill()
                break
            continue
        if chunk == b"" or p.poll() is not None:
            if p.poll() is not None:
                rest = p.stdout.read() or b""
                out += rest[:max(0, cap - len(out))]
                break
        if time.monotonic() > deadline:
            if ended == "normal":
                # A long job must still stop at Ctrl-C.
                ended = "slow"
                p.send_signal(signal.SIGINT)
                deadline = time.monotonic() + stop_grace
                continue
            ended = "timeout"
            p.kill()
            break
        time.sleep(0.005)
    p.wait()
    p.stdout.close()
    return bytes(out), p.returncode, ended


TEMPORARY = re.compile(r"^\..+\.\d+\.[A-Za-z0-9]{6}$")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("binary")
    ap.add_argument("--runs", type=int, default=100000, help="at most this many runs")
    ap.add_argument("--seconds", type=float, default=20, help="stop starting runs after this time")
    ap.add_argument("--seed", type=int, default=int(os.environ.get("ALTORRA_FUZZ_SEED", "1") or 1))
    ap.add_argument("--cap", type=int, default=64 * 1024, help="bytes a run may print")
    ap.add_argument("--file-cap", type=int, default=16 << 20, help="bytes a file may grow to")
    ap.add_argument("--timeout", type=float, default=30, help="seconds before a run is stopped by SIGINT")
    ap.add_argument("--mem-cap", type=int, default=2048, help="MB of memory a run may hold")
    ap.add_argument("--keep", default=os.path.join(HERE, "found", "hostile"))
    a = ap.parse_args()
    seed = a.seed if a.seed else random.randrange(1 << 30)
    rng = random.Random(seed)
    binary = os.path.abspath(a.binary)
    asan = sanitized(binary)
    # The sanitizer's limits go in its options; a plain build gets RLIMIT_AS.
    env_cap = a.mem_cap if asan else 0
    address_space = 0 if asan or not a.mem_cap else a.mem_cap * (1 << 20) + ADDRESS_SPACE_ROOM
    work = tempfile.mkdtemp(prefix="altorra-hostile-")
    counts = {"runs": 0, "failed": 0, "capped": 0, "slow": 0}
    kept = 0
    try:
        seeds = seed_files(binary, work, rng)
        start = time.monotonic()
        while counts["runs"] < a.runs and time.monotonic() - start < a.seconds:
            n = counts["runs"]
            d = os.path.join(work, "run%d" % n)
            os.makedirs(d)
            files = []
            for k in range(rng.randint(1, 4)):
                ending, data = rng.choice(seeds)
                if rng.random() < 0.25:
                    ending = rng.choice(READ_ENDINGS)
                name = "f%d%s" % (k, ending)
                with open(os.path.join(d, name), "wb") as f:
                    f.write(mutate(data, rng) if rng.random() < 0.9 else data)
                files.append(name)
            with open(os.path.join(d, "inner.cmd"), "w", newline="") as f:
                f.write(make_script(rng, files, "inner.cmd"))
            with open(os.path.join(d, "main.cmd"), "w", newline="") as f:
                f.write(make_script(rng, files, "inner.cmd"))
            out, status, ended = run_capped([binary, "main.cmd"], d, run_env(rng.choice([1, 2, 4]), env_cap),
                                            a.cap, a.timeout, limits(a.file_cap, address_space))
            counts["runs"] += 1
            why = None
            if ended == "capped":
                counts["capped"] += 1
            elif SANITIZER.search(CAPPED_ALLOCATION.sub(b"", out)):
                why = "sanitizer report or uncaught exception"
            elif ended == "timeout":
                why = "still running 5 s after SIGINT"
            elif status < 0:
                why = "ended by signal %d" % -status
            elif status not in ((130,) if ended == "slow" else (0, 1)):
                why = "exit status %d" % status
            else:
                counts["slow"] += ended == "slow"
                left = [nm for nm in os.listdir(d) if TEMPORARY.match(nm)]
                if left:
                    why = "temporary files left: " + " ".join(left)
            if why:
                counts["failed"] += 1
                print("hostile run %d (seed %d): %s" % (n, seed, why))
                print(out[-2000:].decode("utf-8", "replace"))
                if kept < 5:
                    dest = os.path.join(a.keep, "seed%d-run%d" % (seed, n))
                    shutil.rmtree(dest, ignore_errors=True)
                    shutil.copytree(d, dest)
                    with open(os.path.join(dest, "output.txt"), "wb") as f:
                        f.write(out)
                    print("kept in %s" % dest)
                    kept += 1
            shutil.rmtree(d, ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("hostile runs: %d runs, %d failed, %d capped at %d bytes, %d stopped by SIGINT after %g s (seed %d)"
          % (counts["runs"], counts["failed"], counts["capped"], a.cap, counts["slow"], a.timeout, seed))
    print("largest resident memory of a run: %d MB (cap %d MB, %s)"
          % (resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024, a.mem_cap,
             "sanitizer limits" if asan else "RLIMIT_AS"))
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
