"""Renders a file with Pygments' ImageFormatter (font size 45 px, line numbers on) and prints times.

    pygments_render.py FILE OUT.png RUNS

Prints "first SECONDS", "warm SECONDS" (median of the later runs) and "size W H".
"""
import statistics
import sys
import time

from PIL import Image
from pygments import highlight
from pygments.formatters import ImageFormatter
from pygments.lexers import get_lexer_for_filename

path, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(path, encoding="utf-8") as f:
    code = f.read()
times = []
for _ in range(runs):
    start = time.perf_counter()
    formatter = ImageFormatter(font_name="DejaVu Sans Mono", font_size=45, line_numbers=True)
    with open(out, "wb") as f:
        highlight(code, get_lexer_for_filename(path), formatter, f)
    times.append(time.perf_counter() - start)
print("first", times[0])
print("warm", statistics.median(times[1:]) if len(times) > 1 else times[0])
with Image.open(out) as image:
    print("size", image.width, image.height)
