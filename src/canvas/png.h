#pragma once

// PNG encoding of a canvas: 8-bit RGBA, straight alpha (c / (a / 255) + 0.5, truncated and
// clamped; alpha 255 unchanged; alpha 0 written as 0,0,0,0), rows top to bottom.
//
// The picture is drawn and encoded as a stream of bands of rows: the calling thread draws a band
// into one of a few band buffers while the helper threads filter and deflate the bands drawn
// before it, each band a piece of the file's one zlib stream (ending on a byte boundary with a
// sync flush); the pieces reach the output in order as IDAT chunks. The memory of a stream is the
// band buffers and the pieces not yet written, whatever the picture's height.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/png_rows.h"
#include "util/result.h"

namespace generator::canvas {

enum class PngCompressor {
    Isal, // Intel's igzip, levels 0..3: several times faster than zlib
    Zlib, // levels 1..9
};

// What the stream's calling thread is doing, for an observer timing it.
enum class StreamPhase { Encoding, Drawing, Writing };

struct PngOptions {
    PngCompressor compressor = PngCompressor::Isal;
    int level = 1;
    PngFilter filter = PngFilter::Up;
    unsigned threads = 0; // 0: the canvas's helpers (one per idle core, at most 8)
    uint32_t band_rows = 0; // 0: bands of about kBandBytes
    // Told when the calling thread starts drawing a band or writing, and when it goes back to
    // encoding (or waiting for the helpers).
    std::function<void(StreamPhase)> on_phase = nullptr;
};

// The bytes of one band buffer the stream aims at: small enough to stay in cache between drawing and
// encoding, large enough that a band's setup and its flush do not show.
constexpr size_t kBandBytes = size_t(2) << 20;

// Rows of a band for a picture of this width (the options' band_rows, or about kBandBytes).
uint32_t png_band_rows(uint32_t width, const PngOptions& options = {});

// What a stream of this picture holds in memory at most besides the pieces waiting to be written:
// the band buffers and the encoders' working memory, for a stream of `slots` bands in flight (two
// more than its helpers).
size_t png_stream_bytes(uint32_t width, const PngOptions& options, unsigned slots);

// Takes the file's bytes in order; an error ends the stream and is handed back unchanged.
using PngOutput = std::function<Result<void, std::string>(const uint8_t* bytes, size_t size)>;

// Draws and encodes the canvas into output.
Result<void, std::string> stream_png(
    const Canvas& canvas, const PngOutput& output, const PngOptions& options = {});

// The encoded file in memory.
Result<std::vector<uint8_t>, std::string> encode_png(const Canvas& canvas, const PngOptions& options = {});

// The encoded file in memory, from raw pixels.
Result<std::vector<uint8_t>, std::string> encode_png(const uint8_t* pixels, uint32_t width, uint32_t height,
    size_t stride, PixelLayout layout, const PngOptions& options = {});

// Encodes and writes to path through util::AtomicFile, as the save path does: an existing file is
// replaced only by the complete new one. A failed file operation reads "<system text> (os error N)".
Result<void, std::string> write_png(const Canvas& canvas, const std::string& path);

} // namespace generator::canvas
