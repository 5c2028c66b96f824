#pragma once

// What both flows share: rows of 64-bit words (bit j of a row is bit j % 64 of word j / 64, the
// byte layout of a stored row on this little-endian layout) and the plane a portal is looked
// through from its other side.

#include "core/Plane.h"
#include "vis/PVSCompression.h"

#include <cstddef>
#include <cstdint>
#include <memory>

inline bool TestBit(const uint64_t* row, int32_t j)
{
    return PVSRowTest(reinterpret_cast<const uint8_t*>(row), j);
}

// A zeroed row of `words` words. Throws std::bad_alloc.
inline std::unique_ptr<uint64_t[]> NewRow(int32_t words)
{
    return std::unique_ptr<uint64_t[]>(new uint64_t[static_cast<size_t>(words)]());
}

// The same plane facing the other way.
inline CPlane Reversed(const CPlane& plane)
{
    return CPlane(-plane.Normal, -plane.D);
}
