// TGA has no signature, so a header is accepted only when its image type, colour map type and pixel depth
// are values the format defines; a random file then rarely passes as an image.

#include "files/ImageHeader.h"

#include <fstream>

namespace
{

uint32_t ReadBigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint32_t ReadLittleEndian16(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

std::optional<ImageSize> Checked(uint32_t width, uint32_t height)
{
    // Sizes beyond 2^24 are no texture anyone loads; refusing them keeps later arithmetic in range.
    if (width == 0 || height == 0 || width > (1u << 24) || height > (1u << 24))
        return std::nullopt;
    return ImageSize{static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

} // namespace

std::optional<ImageSize> ReadImageSize(const uint8_t* data, size_t size)
{
    static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (data == nullptr)
        return std::nullopt;
    if (size >= 24)
    {
        bool png = true;
        for (size_t i = 0; i < 8; ++i)
            png = png && data[i] == kPngSignature[i];
        if (png)
        {
            if (data[12] != 'I' || data[13] != 'H' || data[14] != 'D' || data[15] != 'R')
                return std::nullopt;
            return Checked(ReadBigEndian32(data + 16), ReadBigEndian32(data + 20));
        }
    }
    if (size >= 18)
    {
        const uint8_t colourMapType = data[1];
        const uint8_t imageType = data[2];
        const uint8_t depth = data[16];
        const bool typeKnown = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                               imageType == 10 || imageType == 11;
        const bool depthKnown = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
        if (colourMapType <= 1 && typeKnown && depthKnown)
            return Checked(ReadLittleEndian16(data + 12), ReadLittleEndian16(data + 14));
    }
    return std::nullopt;
}

std::optional<ImageSize> ReadImageFileSize(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    uint8_t header[32] = {};
    file.read(reinterpret_cast<char*>(header), sizeof(header));
    return ReadImageSize(header, static_cast<size_t>(file.gcount()));
}
