#pragma once

#include "core/Tolerances.h"

#include <cmath>

struct Matrix4;

// Three 32-bit floats. Every formula keeps the operation order it is written in (a dot product is
// x*x' + y*y' + z*z', left to right) and a division by a scalar is a multiplication by its
// reciprocal, so results are bit-identical across builds (the build forbids FMA contraction).
struct Vector3
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vector3() = default;
    constexpr Vector3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    constexpr void Zero() { x = y = z = 0.0f; }
    constexpr void Set(float ax, float ay, float az)
    {
        x = ax;
        y = ay;
        z = az;
    }

    constexpr Vector3 operator+(const Vector3& b) const { return {x + b.x, y + b.y, z + b.z}; }
    constexpr Vector3 operator-(const Vector3& b) const { return {x - b.x, y - b.y, z - b.z}; }
    constexpr Vector3 operator-() const { return {-x, -y, -z}; }
    constexpr Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
    // a / s is a * (1 / s): one reciprocal, three multiplications.
    constexpr Vector3 operator/(float s) const { return *this * (1.0f / s); }
    constexpr Vector3& operator+=(const Vector3& b) { return *this = *this + b; }
    constexpr Vector3& operator-=(const Vector3& b) { return *this = *this - b; }
    constexpr Vector3& operator*=(float s) { return *this = *this * s; }
    constexpr Vector3& operator/=(float s) { return *this = *this / s; }
    // Exact component-wise equality (use ApproxEqual for tolerances).
    constexpr bool operator==(const Vector3& b) const = default;

    // x*b.x + y*b.y + z*b.z, in that order.
    constexpr float Dot(const Vector3& b) const { return x * b.x + y * b.y + z * b.z; }
    // this x b = (y*b.z - z*b.y, z*b.x - x*b.z, x*b.y - y*b.x).
    constexpr Vector3 Cross(const Vector3& b) const
    {
        return {y * b.z - z * b.y, z * b.x - x * b.z, x * b.y - y * b.x};
    }
    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    constexpr float LengthSquared() const { return x * x + y * y + z * z; }

    // Divides by the length; a vector shorter than EPSILON_LENGTH is left unchanged.
    // Returns false when the vector was left unchanged for that reason.
    bool Normalize()
    {
        const float length = Length();
        if (length < EPSILON_LENGTH)
            return false;
        *this /= length;
        return true;
    }
    // A normalised copy (same rule as Normalize).
    Vector3 Normalized() const
    {
        Vector3 v = *this;
        v.Normalize();
        return v;
    }

    // True when every component differs from b's by less than e (strictly).
    bool ApproxEqual(const Vector3& b, float e) const
    {
        return std::fabs(x - b.x) < e && std::fabs(y - b.y) < e && std::fabs(z - b.z) < e;
    }

    // This vector as a row direction times the upper 3x3 of m (no translation).
    Vector3 TransformDirection(const Matrix4& m) const;

    // Distance from this point to the segment a-b, or DISTANCE_FAR when the projection of the point
    // onto the segment's line falls within EPSILON_PLANE of either end or outside the segment
    // (so a segment shorter than 2*EPSILON_PLANE is always far away).
    float DistanceToSegment(const Vector3& a, const Vector3& b) const;
};

static_assert(sizeof(Vector3) == 12, "Vector3 is three packed floats");
