#pragma once

// Width and height of an image file from its header alone, for texture coordinates of imported levels.
// PNG (the IHDR chunk) and TGA (the fixed 18-byte header) are recognised; nothing is decoded.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

struct ImageSize
{
    int32_t Width = 0;
    int32_t Height = 0;
};

// Size from the first bytes of a file (26 are enough for PNG, 18 for TGA). Empty when the bytes are not a
// recognised header or give a zero size.
std::optional<ImageSize> ReadImageSize(const uint8_t* data, size_t size);

// Size of the image file at `path`; empty when it cannot be read or is not recognised.
std::optional<ImageSize> ReadImageFileSize(const std::filesystem::path& path);
