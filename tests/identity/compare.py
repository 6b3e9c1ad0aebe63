"""Compares the identity table's pictures of two builds, decoded by PIL, pixel for pixel.

    compare.py TABLE_NAMES_FILE BEFORE_DIR AFTER_DIR

TABLE_NAMES_FILE lists "name differs" per row (differs is 0 or 1). Prints one line per row and a
closing count; exits 1 when a row meant to be identical is not (or errors differ).
"""
import os
import sys

from PIL import Image


def load(folder, name):
    png = os.path.join(folder, name + ".png")
    if os.path.exists(png):
        image = Image.open(png)
        image.load()
        return ("picture", image.size, image.convert("RGBA").tobytes())
    with open(os.path.join(folder, name + ".error")) as f:
        return ("error", f.read())


rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
identical = unexpected = mended = 0
for name, differs in rows:
    before, after = load(sys.argv[2], name), load(sys.argv[3], name)
    same = before == after
    if differs == "1":
        mended += 1
        print(f"{'same' if same else 'differs'} (mended on purpose) {name}")
    elif same:
        identical += 1
        print(f"identical {name}")
    else:
        unexpected += 1
        print(f"DIFFERENT {name}")
print(f"{identical} identical, {unexpected} different, {mended} mended on purpose")
sys.exit(1 if unexpected else 0)
