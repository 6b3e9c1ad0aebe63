"""Reads a PNG with PIL (a decoder independent of the module) and answers probes, one per line.

    png_probe.py FILE [x,y | ink:x0,y0,x1,y1 | colour:x0,y0,x1,y1 | same:OTHER_FILE] ...

First line: "width height". Then for x,y: "r g b a" of that pixel; for ink: the number of
pixels in [x0,x1) x [y0,y1) that differ from the box's top-left pixel by more than 6 in some
channel; for colour: the most frequent colour "RRGGBB" among those pixels (a glyph's inside is
its exact colour, its edges are blends that each occur rarely), or "none"; for same: "same" when
OTHER_FILE holds the same pixels, else what differs.
"""
import collections
import sys

from PIL import Image


def load(path):
    image = Image.open(path)
    image.load()
    return image if image.mode == "RGBA" else image.convert("RGBA")


def ink_pixels(pixels, box):
    x0, y0, x1, y1 = box
    background = pixels[x0, y0]
    for y in range(y0, y1):
        for x in range(x0, x1):
            pixel = pixels[x, y]
            if max(abs(pixel[i] - background[i]) for i in range(3)) > 6:
                yield pixel


image = load(sys.argv[1])
pixels = image.load()
print(image.width, image.height)
for probe in sys.argv[2:]:
    kind, _, argument = probe.rpartition(":") if ":" in probe else ("", "", probe)
    if kind == "same":
        other = load(argument)
        if other.size != image.size:
            print("size", other.size, "vs", image.size)
        elif other.tobytes() != image.tobytes():
            print("pixels differ")
        else:
            print("same")
        continue
    numbers = [int(v) for v in argument.split(",")]
    if kind == "":
        print(*pixels[numbers[0], numbers[1]])
    elif kind == "ink":
        print(sum(1 for _ in ink_pixels(pixels, numbers)))
    elif kind == "colour":
        counts = collections.Counter(p[:3] for p in ink_pixels(pixels, numbers))
        print("%02X%02X%02X" % counts.most_common(1)[0][0] if counts else "none")
    else:
        sys.exit("unknown probe " + probe)
