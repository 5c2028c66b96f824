#pragma once

#include "core/Vector3.h"

#include <cstdint>

// An axis-aligned box. The empty box has Min = +BOUNDS_EMPTY and Max = -BOUNDS_EMPTY on every axis
// (not the float limits); adding points widens it.
class CBounds
{
public:
    Vector3 Min{BOUNDS_EMPTY, BOUNDS_EMPTY, BOUNDS_EMPTY};
    Vector3 Max{-BOUNDS_EMPTY, -BOUNDS_EMPTY, -BOUNDS_EMPTY};

    constexpr CBounds() = default;
    constexpr CBounds(const Vector3& min, const Vector3& max) : Min(min), Max(max) {}

    constexpr bool operator==(const CBounds&) const = default;

    // Makes the box empty.
    constexpr void Reset() { *this = CBounds(); }
    // True while the box holds no point (Min above Max on some axis).
    constexpr bool IsEmpty() const { return Min.x > Max.x || Min.y > Max.y || Min.z > Max.z; }

    // Widens the box to hold p: each coordinate below Min replaces it, each above Max replaces it.
    constexpr void AddPoint(const Vector3& p)
    {
        if (p.x < Min.x)
            Min.x = p.x;
        if (p.x > Max.x)
            Max.x = p.x;
        if (p.y < Min.y)
            Min.y = p.y;
        if (p.y > Max.y)
            Max.y = p.y;
        if (p.z < Min.z)
            Min.z = p.z;
        if (p.z > Max.z)
            Max.z = p.z;
    }
    // AddPoint for count points, the first at first and each next one stride bytes further; with
    // reset the box is emptied first (so count 0 with reset leaves the empty box).
    void AddPoints(const Vector3* first, int32_t count, int32_t stride, bool reset);

    constexpr Vector3 Size() const { return Max - Min; }
    constexpr Vector3 Center() const { return (Min + Max) / 2.0f; }

    // True when the boxes overlap or touch on all three axes.
    constexpr bool Intersects(const CBounds& o) const
    {
        return Min.x <= o.Max.x && Min.y <= o.Max.y && Min.z <= o.Max.z && Max.x >= o.Min.x &&
               Max.y >= o.Min.y && Max.z >= o.Min.z;
    }
    // True when, on every axis, o.Max + e >= Min - e and o.Min - e <= Max + e.
    constexpr bool IntersectsExpanded(const CBounds& o, const Vector3& e) const
    {
        return o.Max.x + e.x >= Min.x - e.x && o.Min.x - e.x <= Max.x + e.x && o.Max.y + e.y >= Min.y - e.y &&
               o.Min.y - e.y <= Max.y + e.y && o.Max.z + e.z >= Min.z - e.z && o.Min.z - e.z <= Max.z + e.z;
    }
};
