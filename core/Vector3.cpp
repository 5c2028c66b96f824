#include "core/Vector3.h"

float Vector3::DistanceToSegment(const Vector3& a, const Vector3& b) const
{
    const Vector3 v = *this - a;
    const Vector3 ab = b - a;
    const float length = ab.Length();
    const Vector3 u = ab.Normalized();
    const float s = v.Dot(u);
    // Projections within the tolerance of either end count as far: T-junction repair must not insert
    // a vertex next to an existing one.
    if (s < EPSILON_PLANE || length - EPSILON_PLANE < s)
        return DISTANCE_FAR;
    return (*this - (a + u * s)).Length();
}
