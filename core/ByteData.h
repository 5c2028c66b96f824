#pragma once

#include <cstdint>
#include <new>
#include <vector>

// Frees the old bytes of data first (so a large replacement never needs both at once), then allocates
// size zero bytes. Returns false when the allocation fails; data is then empty.
inline bool ReplaceByteData(std::vector<uint8_t>& data, uint32_t size)
{
    std::vector<uint8_t>().swap(data);
    try
    {
        data.resize(size);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}
