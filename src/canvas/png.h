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

// The encoded file in memory, from raw pixels.
Result<std::vector<uint8_t>, std::string> encode_png(
    const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, PixelLayout layout);

// The encoded file in memory.
Result<std::vector<uint8_t>, std::string> encode_png(const Canvas& canvas);

// Encodes and writes to path, creating or truncating the file. A failed file operation reads
// "<system text> (os error N)".
Result<void, std::string> write_png(const Canvas& canvas, const std::string& path);

} // namespace generator::canvas
