"""Reads a PNG with PIL (a decoder independent of the module) and answers probes, one per line.

    pipeline_png.py FILE [x,y | ink:x0,y0,x1,y1,threshold | left:x0,y0,x1,y1,threshold | digest] ...

First line: "width height mode". Then for x,y: "r g b a" of that pixel; for ink: the number of
pixels in [x0,x1) x [y0,y1) whose brightest channel exceeds threshold; for left: the smallest x of
such a pixel there (-1 when there is none); for digest: the SHA-256 of the RGBA pixels (two files of
the same picture may differ in their bytes: the encoder splits its stream by the threads it can use).
"""
import hashlib
import sys

from PIL import Image

# A picture of a very long line is some 190 million pixels: large by design, not a decompression bomb.
Image.MAX_IMAGE_PIXELS = None
image = Image.open(sys.argv[1])
image.load()
print(image.width, image.height, image.mode)
pixels = (image if image.mode == "RGBA" else image.convert("RGBA")).load()
for probe in sys.argv[2:]:
    if probe.startswith("ink:"):
        x0, y0, x1, y1, threshold = (int(v) for v in probe[4:].split(","))
        count = 0
        for y in range(y0, min(y1, image.height)):
            for x in range(x0, min(x1, image.width)):
                if max(pixels[x, y][:3]) > threshold:
                    count += 1
        print(count)
    elif probe.startswith("left:"):
        x0, y0, x1, y1, threshold = (int(v) for v in probe[5:].split(","))
        found = -1
        for x in range(x0, min(x1, image.width)):
            if any(max(pixels[x, y][:3]) > threshold for y in range(y0, min(y1, image.height))):
                found = x
                break
        print(found)
    elif probe == "digest":
        print(hashlib.sha256((image if image.mode == "RGBA" else image.convert("RGBA")).tobytes()).hexdigest())
    else:
        x, y = (int(v) for v in probe.split(","))
        print(*pixels[x, y])
