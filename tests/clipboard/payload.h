#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace generator::clipboard::test {

// Bytes that differ from piece to piece, so that a lost, repeated or reordered piece shows.
inline std::vector<uint8_t> payload(size_t size, uint32_t seed = 1)
{
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = uint8_t(state);
    }
    return bytes;
}

inline std::string as_string(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace generator::clipboard::test
