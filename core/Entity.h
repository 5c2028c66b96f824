#pragma once

#include "core/Matrix4.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An entity entry (player start, light, ...), carried from input to output.
class CEntity
{
public:
    // At most ENTITY_NAME_MAX bytes: it travels in a chunk header with an 8-bit length.
    static constexpr size_t ENTITY_NAME_MAX = 255;

    std::string Name;
    uint16_t Code = 0;
    // Empty when none.
    std::string Text;
    Matrix4 Matrix;
    // Carried unchanged; DataSize() bytes.
    std::vector<uint8_t> Data;

    CEntity() = default;
    virtual ~CEntity();

    // Sets Name, cut to ENTITY_NAME_MAX bytes.
    void SetName(std::string_view name) { Name.assign(name.substr(0, ENTITY_NAME_MAX)); }
    uint32_t DataSize() const { return static_cast<uint32_t>(Data.size()); }
    // Frees the old data and allocates size zero bytes. Returns false when the allocation fails
    // (then there is no data).
    bool SetData(uint32_t size);
};
