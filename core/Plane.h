#pragma once

#include "core/Vector3.h"

#include <cstdint>

// Results of classifying a point or a point set against a plane.
inline constexpr int32_t CLASSIFY_ON = 0;
inline constexpr int32_t CLASSIFY_BACK = 1;
inline constexpr int32_t CLASSIFY_FRONT = 2;
inline constexpr int32_t CLASSIFY_SPANNING = 3;

// A plane n.p + D = 0 with a unit normal after construction from a normal and a point; points with
// a positive signed distance are in front. A default plane has normal (0,0,0) and D = 0.
class CPlane
{
public:
    Vector3 Normal;
    float D = 0.0f;

    constexpr CPlane() = default;
    constexpr CPlane(const Vector3& normal, float d) : Normal(normal), D(d) {}
    // The normal is copied and normalised (Vector3::Normalize rule), then D = -(point . normal).
    CPlane(const Vector3& normal, const Vector3& point) : Normal(normal.Normalized()), D(-point.Dot(Normal))
    {
    }

    constexpr bool operator==(const CPlane&) const = default;

    // n.p + D.
    constexpr float SignedDistance(const Vector3& p) const { return Normal.Dot(p) + D; }
    constexpr Vector3 NegatedNormal() const { return -Normal; }

    // CLASSIFY_BACK below -EPSILON_PLANE, CLASSIFY_FRONT above +EPSILON_PLANE, else CLASSIFY_ON
    // (both bounds on the plane). The signed distance is stored in *distance when given.
    int32_t ClassifyPoint(const Vector3& p, float* distance = nullptr) const
    {
        const float s = SignedDistance(p);
        if (distance)
            *distance = s;
        if (s < -EPSILON_PLANE)
            return CLASSIFY_BACK;
        if (s > EPSILON_PLANE)
            return CLASSIFY_FRONT;
        return CLASSIFY_ON;
    }

    // Classifies count points, the first at first and each next one stride bytes further (vertex
    // arrays use stride sizeof(Vertex) = 32). CLASSIFY_ON when every point is on the plane (also for
    // count 0), CLASSIFY_BACK when every point is behind or on, CLASSIFY_FRONT when every point is in
    // front or on, CLASSIFY_SPANNING otherwise.
    int32_t ClassifyPoints(const Vector3* first, int32_t count, int32_t stride) const;

    // Intersects the segment start-end with the plane: t = (n.S + D) * (-1 / (n.(E - S))). Returns
    // false without writing anything unless 0 <= t <= 1 (also when t is not a number, which happens
    // for a segment parallel to the plane); otherwise writes S + (E - S) * t to *point and t to *t.
    bool IntersectSegment(const Vector3& start, const Vector3& end, Vector3* point, float* t = nullptr) const;

    // True when |n.x - v.x| + |n.y - v.y| + |n.z - v.z| < EPSILON_FACING: v points the way of the
    // normal. The BSP build and hidden surface removal decide with it on which side a polygon lying
    // in a plane goes. Summing the signed differences instead would let them cancel, so that the
    // opposite of a diagonal normal such as (0.7071, -0.7071, 0), or even a perpendicular one, would
    // count as facing the same way.
    bool SameFacing(const Vector3& v) const
    {
        return std::fabs(Normal.x - v.x) + std::fabs(Normal.y - v.y) + std::fabs(Normal.z - v.z) <
               EPSILON_FACING;
    }
};

static_assert(sizeof(CPlane) == 16, "CPlane is a normal and a distance, packed");
