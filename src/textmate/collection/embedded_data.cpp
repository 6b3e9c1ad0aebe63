#include "textmate/collection/embedded_data.h"

#include <libdeflate.h>

#include <memory>

namespace generator::textmate {

bool inflate_exactly(const unsigned char* packed, size_t packed_size, char* out, size_t size)
{
    // libdeflate inflates zlib streams three times as fast as zlib does, and a first highlight
    // inflates several grammars.
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    size_t inflated = 0;
    return inflater
        && libdeflate_zlib_decompress(inflater.get(), packed, packed_size, out, size, &inflated)
        == LIBDEFLATE_SUCCESS
        && inflated == size;
}

std::optional<std::string> embedded_json(const grammar_data::RawGrammar& grammar)
{
    std::string json(grammar.size, '\0');
    if (!inflate_exactly(
            grammar_data::blob() + grammar.offset, grammar.packed_size, json.data(), json.size()))
        return std::nullopt;
    return json;
}

} // namespace generator::textmate
