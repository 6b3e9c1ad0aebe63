"""Decodes a PNG with decoders that are not ours: PIL for the pixels, and zlib over the IDAT
chunks (CRCs, Adler-32, stream end and filtered size checked). Writes the RGBA bytes to argv[2]
and prints "ok WIDTH HEIGHT"."""
import struct
import sys
import zlib

from PIL import Image

path, out = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
at, idat, kinds = 8, b"", []
while at < len(data):
    (length,) = struct.unpack(">I", data[at : at + 4])
    kind = data[at + 4 : at + 8]
    body = data[at + 8 : at + 8 + length]
    (crc,) = struct.unpack(">I", data[at + 8 + length : at + 12 + length])
    assert zlib.crc32(kind + body) == crc, "crc of %r" % kind
    kinds.append(kind)
    if kind == b"IDAT":
        idat += body
    at += 12 + length
assert kinds[0] == b"IHDR" and kinds[-1] == b"IEND", kinds
width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
assert (depth, colour) == (8, 6), (depth, colour)
inflater = zlib.decompressobj()
raw = inflater.decompress(idat) + inflater.flush()
assert inflater.eof and not inflater.unused_data, "zlib stream end"
assert len(raw) == height * (1 + 4 * width), "filtered size"

image = Image.open(path)
image.load()
assert image.mode == "RGBA", image.mode
open(out, "wb").write(image.tobytes())
print("ok", image.width, image.height)
