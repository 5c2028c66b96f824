#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A texture entry, carried from input to output; the preview loads Source 1 textures by name.
class CTexture
{
public:
    // 1: Name is an image file name looked up in the scene file's directory; other values carried.
    uint8_t Source = 0;
    // File name or texture name; empty when none.
    std::string Name;
    uint8_t Attribute = 0;
    // Embedded texture bytes, carried unchanged; DataSize() bytes.
    std::vector<uint8_t> Data;

    CTexture() = default;
    virtual ~CTexture();

    uint32_t DataSize() const { return static_cast<uint32_t>(Data.size()); }
    // Frees the old data and allocates size zero bytes. Returns false when the allocation fails
    // (then there is no data).
    bool SetData(uint32_t size);
};
