#!/usr/bin/env python3
"""The save as the editor user feels it: headless Neovim starts, requires the module, saves a
snapshot of the first 40 lines of a file and quits, against Neovim starting and quitting alone;
median of the runs of each, and their difference, for each build given (in turns, so that all see
the same load).

    bench/snapshot/editor_save.py [--runs N] [--lines N] [--file F] BUILD...
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("builds", nargs="+")
parser.add_argument("--runs", type=int, default=15)
parser.add_argument("--lines", type=int, default=40)
parser.add_argument("--file", default="/usr/lib/python3/dist-packages/pygments/lexers/other.py")
args = parser.parse_args()

out = tempfile.mkdtemp()
with open(args.file) as f:
    code = "".join(f.readlines()[: args.lines])
code_path = os.path.join(out, "code.py")
with open(code_path, "w") as f:
    f.write(code)

def script(build):
    return f"""
package.cpath = "{build}/?.so;" .. package.cpath
local f = io.open("{code_path}") local code = f:read("*a") f:close()
require("generator").save_snapshot({{ mac_window_bar = true, watermark = "", code_font_family = "DejaVu Sans Mono",
  watermark_font_family = "DejaVu Sans", code = code, code_file_path = "code.py", save_path = "{out}/s.png",
  themes_folder = "{build}/themes", fonts_folder = "/nonexistent", theme = "one-dark-pro", bg_theme = "default",
  file_path = "src/code.py", breadcrumbs_separator = " > ", has_breadcrumbs = true, start_line_number = 1 }})
"""

def run(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000

bare = ["nvim", "--headless", "--clean", "-c", "qa!"]
times = {b: [] for b in args.builds}
empty = []
scripts = {}
for b in args.builds:
    path = os.path.join(out, f"save{len(scripts)}.lua")
    with open(path, "w") as f:
        f.write(script(os.path.abspath(b)))
    scripts[b] = path
for _ in range(args.runs):
    empty.append(run(bare))
    for b in args.builds:
        times[b].append(run(["nvim", "--headless", "--clean", "-c", f"luafile {scripts[b]}", "-c", "qa!"]))
base = statistics.median(empty)
print(f"nvim start + quit: {base:.1f} ms (median of {args.runs})")
for b in args.builds:
    m = statistics.median(times[b])
    print(f"{b}: start + require + save + quit {m:.1f} ms -> the save as felt: {m - base:.1f} ms")
