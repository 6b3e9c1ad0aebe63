#pragma once

// Decoding a pasted PNG back into straight R, G, B, A bytes (libpng), to compare pixels.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace generator::clipboard::test {

struct DecodedPng {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

std::optional<DecodedPng> decode_png(const std::string& file_bytes);

} // namespace generator::clipboard::test
