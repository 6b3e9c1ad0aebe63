#pragma once

// The rows of a PNG as the file holds them: straight (not premultiplied) R, G, B, A bytes, each row
// preceded by its filter type and filtered.

#include <cstddef>
#include <cstdint>

namespace generator::canvas {

// Pixel layouts an encoder can start from; both premultiplied.
enum class PixelLayout {
    CairoArgb32, // native-endian 32-bit words, as the canvas stores them
    RgbaBytes, // R, G, B, A bytes, as a caller with plain pixels holds them
};

enum class PngFilter {
    Up, // every row: the difference from the row above
    Adaptive, // per row, the filter whose bytes have the least sum of absolute values (as signed)
};

// Straight-alpha value of the premultiplied channel c at alpha a, as the file holds it.
uint8_t unpremultiply(uint8_t c, uint8_t a);

// One row of width pixels as straight R, G, B, A bytes.
void straight_row(const uint8_t* src, uint32_t width, PixelLayout layout, uint8_t* out);

// Writes the filter type and the filtered bytes of the straight row `current` (row_bytes bytes)
// into out (row_bytes + 1 bytes); previous is the straight row above (zeros for the first row).
void filter_row(
    PngFilter filter, const uint8_t* previous, const uint8_t* current, size_t row_bytes, uint8_t* out);

// Vector instructions the row passes may use; Baseline (SSE2 on x86-64) runs everywhere.
enum class RowKernel { Baseline, Avx2 };

// Whether this machine runs the kernel.
bool row_kernel_available(RowKernel kernel);

// The best kernel this machine runs, chosen once.
RowKernel fastest_row_kernel();

// Writes the Up filter type and the Up-filtered bytes of row `current` (width premultiplied pixels)
// into out (width * 4 + 1 bytes), both rows taken straight in one pass: `above` is the premultiplied
// row above (null for the first row). The same bytes as straight_row on both rows and filter_row(Up),
// without the straight rows: opaque pixels only change order, so their difference is reordered.
// Returns whether every filtered byte is zero (the row repeats the one above).
bool up_filtered_row(const uint8_t* above, const uint8_t* current, uint32_t width, PixelLayout layout,
    uint8_t* out, RowKernel kernel = fastest_row_kernel());

} // namespace generator::canvas
