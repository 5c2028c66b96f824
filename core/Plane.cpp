/*
 * Sorts point sets by side of the plane and finds where a segment crosses it.
 */
#include "core/Plane.h"

int32_t CPlane::ClassifyPoints(const Vector3* first, int32_t count, int32_t stride) const
{
    int32_t front = 0;
    int32_t back = 0;
    int32_t on = 0;
    const char* at = reinterpret_cast<const char*>(first);
    for (int32_t i = 0; i < count; ++i, at += stride)
    {
        switch (ClassifyPoint(*reinterpret_cast<const Vector3*>(at)))
        {
        // A point on the plane fits either side, so distances 0, 0, -5 give front 2, back 3:
        // CLASSIFY_BACK.
        case CLASSIFY_ON:
            ++on;
            ++front;
            ++back;
            break;
        case CLASSIFY_FRONT:
            ++front;
            break;
        default:
            ++back;
            break;
        }
    }
    // Tested first, since points all on the plane also satisfy both tests below.
    if (on == count)
        return CLASSIFY_ON;
    if (back == count)
        return CLASSIFY_BACK;
    if (front == count)
        return CLASSIFY_FRONT;
    return CLASSIFY_SPANNING;
}

bool CPlane::IntersectSegment(const Vector3& start, const Vector3& end, Vector3* point, float* t) const
{
    const Vector3 direction = end - start;
    // Signed distances 2 at start and -2 at end give 2 * (-1 / -4) = 0.5, the midpoint.
    const float param = (Normal.Dot(start) + D) * (-1.0f / Normal.Dot(direction));
    // Written as a negated range test so that a parallel segment (t not a number) fails too.
    if (!(param >= 0.0f && param <= 1.0f))
        return false;
    if (point)
        *point = start + direction * param;
    if (t)
        *t = param;
    return true;
}
