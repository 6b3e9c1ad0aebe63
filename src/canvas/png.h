#pragma once

// PNG encoding of a canvas: 8-bit RGBA, straight alpha (c / (a / 255) + 0.5, truncated and
// clamped; alpha 255 unchanged; alpha 0 written as 0,0,0,0), rows top to bottom.

#include <cstdint>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "util/result.h"

namespace generator::canvas {

// Pixel layouts an encoder can start from; both premultiplied.
enum class PixelLayout {
    CairoArgb32, // native-endian 32-bit words, as the canvas stores them
    RgbaBytes, // R, G, B, A bytes, as the clipboard's record holds them
};

enum class PngCompressor {
    Isal, // Intel's igzip: several times faster than zlib at its levels 1..3
    Zlib, // levels 1..9
};

// How to compress. Every row is filtered with PNG's "Up" filter (the rows of a snapshot are mostly
// the same as the row above: gradient, window, blank space), and strips of rows are deflated on
// several threads into one zlib stream.
struct PngOptions {
    PngCompressor compressor = PngCompressor::Isal;
    int level = 1;
    unsigned threads = 0; // 0: one per core, at most 8
};

// The encoded file in memory, from raw pixels.
Result<std::vector<uint8_t>, std::string> encode_png(const uint8_t* pixels, uint32_t width, uint32_t height,
    size_t stride, PixelLayout layout, const PngOptions& options = {});

// The encoded file in memory.
Result<std::vector<uint8_t>, std::string> encode_png(const Canvas& canvas, const PngOptions& options = {});

// Encodes and writes to path, creating or truncating the file. A failed file operation reads
// "<system text> (os error N)".
Result<void, std::string> write_png(const Canvas& canvas, const std::string& path);

// Straight-alpha value of the premultiplied channel c at alpha a, as the file holds it.
uint8_t unpremultiply(uint8_t c, uint8_t a);

} // namespace generator::canvas
