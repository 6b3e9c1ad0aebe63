/*
 * Decodes a PNG held in memory with libpng's simplified API; input that cannot be read gives
 * nullopt.
 */
#include "png_decode.h"

#include <png.h>

namespace generator::clipboard::test {

std::optional<DecodedPng> decode_png(const std::string& file_bytes)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file_bytes.data(), file_bytes.size()))
        return std::nullopt;
    // Must be set before PNG_IMAGE_SIZE, which depends on it: 2 x 3 pixels in RGBA need 24 bytes.
    image.format = PNG_FORMAT_RGBA;
    DecodedPng decoded { image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image)) };
    if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return decoded;
}

} // namespace generator::clipboard::test
