/*
 * Grows a box over points spaced through memory.
 */
#include "core/Bounds.h"

void CBounds::AddPoints(const Vector3* first, int32_t count, int32_t stride, bool reset)
{
    if (reset)
        Reset();
    // A char pointer makes stride count bytes, not vectors.
    const char* at = reinterpret_cast<const char*>(first);
    for (int32_t i = 0; i < count; ++i, at += stride)
        AddPoint(*reinterpret_cast<const Vector3*>(at));
}
