"""How long require("generator") takes in a fresh LuaJIT for each module given, side by side: the
module's file size, then the median and spread of the require itself (timed inside LuaJIT with
CLOCK_MONOTONIC) with the file in the page cache (warm) and evicted from it first (cold, through
posix_fadvise on that file alone), pinned to 1 CPU, 2 CPUs and all.

    python3 bench/install/require_bench.py [--runs N] NAME=PATH/generator.so ...

e.g. the stripped module against one built with -DGENERATOR_SPLIT_DEBUG_INFO=OFF.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile

parser = argparse.ArgumentParser()
parser.add_argument("--runs", type=int, default=31)
parser.add_argument("--luajit", default="luajit")
parser.add_argument("modules", nargs="+", metavar="NAME=PATH")
args = parser.parse_args()

LUA = r"""
local ffi = require("ffi")
ffi.cdef("typedef struct { long sec; long nsec; } timespec_t; int clock_gettime(int, timespec_t*);")
local t = ffi.new("timespec_t")
local function now() ffi.C.clock_gettime(1, t) return tonumber(t.sec) + tonumber(t.nsec) * 1e-9 end
package.cpath = os.getenv("MODULE_DIR") .. "/?.so;" .. package.cpath
local start = now()
require("generator")
io.write(string.format("%.9f\n", now() - start))
"""


def evict(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def one(folder, cpus, cold):
    if cold:
        evict(os.path.join(folder, "generator.so"))
    command = [args.luajit, "-e", LUA]
    if cpus:
        command = ["taskset", "-c", cpus] + command
    out = subprocess.run(command, env=dict(os.environ, MODULE_DIR=folder), capture_output=True, check=True,
                         text=True)
    return float(out.stdout) * 1000


work = tempfile.mkdtemp()
try:
    folders = []
    for item in args.modules:
        name, path = item.split("=", 1)
        folder = os.path.join(work, name)
        os.makedirs(folder)
        shutil.copy(path, os.path.join(folder, "generator.so"))
        folders.append((name, folder, os.path.getsize(path)))

    print("module sizes: " + ", ".join("%s %.1f MB" % (n, s / 1e6) for n, _, s in folders))
    print("require time, ms: median [min-max] of %d fresh processes" % args.runs)
    print("%-14s %-5s " % ("cpus", "cache") + "".join("%-24s" % n for n, _, _ in folders) + "ratio")
    for cpus in ("0", "0,1", ""):
        for cold in (False, True):
            row = []
            for _, folder, _ in folders:
                one(folder, cpus, cold)  # settles the cache state and the CPU frequency
                times = sorted(one(folder, cpus, cold) for _ in range(args.runs))
                row.append(times)
            cells = "".join("%-24s" % ("%.2f [%.2f-%.2f]" % (statistics.median(t), t[0], t[-1])) for t in row)
            ratio = statistics.median(row[-1]) / statistics.median(row[0]) if len(row) > 1 else 1.0
            print("%-14s %-5s %s%.2f" % (cpus or "all (%d)" % os.cpu_count(), "cold" if cold else "warm", cells,
                                         ratio))
finally:
    shutil.rmtree(work)
