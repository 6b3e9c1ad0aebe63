#!/usr/bin/python3
"""Saves the table of snapshots of pixels_cases.lua with two builds and compares their decoded
pixels (PIL), printing a line per case and the sizes of both files.

    bench/snapshot/compare_pixels.py BEFORE_BUILD AFTER_BUILD [OUT_DIR]
"""
import os
import subprocess
import sys

from PIL import Image

before, after = sys.argv[1], sys.argv[2]
out = sys.argv[3] if len(sys.argv) > 3 else "/tmp/compare_pixels"
here = os.path.dirname(os.path.abspath(__file__))
for side, build in (("before", before), ("after", after)):
    os.makedirs(os.path.join(out, side), exist_ok=True)
    subprocess.run(["luajit", os.path.join(here, "pixels_cases.lua"), build, os.path.join(build, "themes"),
                    os.path.join(out, side)], check=True)
same = differ = 0
for name in sorted(os.listdir(os.path.join(out, "before"))):
    a, b = os.path.join(out, "before", name), os.path.join(out, "after", name)
    if not os.path.exists(b):
        print(f"{name}: missing after")
        differ += 1
        continue
    ia, ib = Image.open(a), Image.open(b)
    equal = ia.size == ib.size and ia.mode == ib.mode and ia.tobytes() == ib.tobytes()
    same, differ = same + equal, differ + (not equal)
    sa, sb = os.path.getsize(a), os.path.getsize(b)
    print(f"{name:20} {ia.size[0]:5} x {ia.size[1]:6}  {'identical' if equal else 'DIFFERENT'}  "
          f"{sa:9} -> {sb:9} bytes ({sb / sa:.3f}x)")
print(f"{same} identical, {differ} different")
sys.exit(1 if differ else 0)
