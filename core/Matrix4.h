#pragma once

#include "core/Vector3.h"

// A 4x4 matrix of floats, row-major, used with row vectors: a point transforms as p x M and the
// translation is in the fourth row (m[3][0..2]). A new matrix is the identity.
struct Matrix4
{
    float m[4][4] = {{1.0f, 0.0f, 0.0f, 0.0f},
                     {0.0f, 1.0f, 0.0f, 0.0f},
                     {0.0f, 0.0f, 1.0f, 0.0f},
                     {0.0f, 0.0f, 0.0f, 1.0f}};

    constexpr bool operator==(const Matrix4&) const = default;

    void Identity();
    // this := this x b (each element summed k = 0..3 left to right).
    void Multiply(const Matrix4& b);
    // The rotation by angle radians about axis. An axis whose squared length differs from 1 by more
    // than EPSILON_LENGTH is normalised first; an axis shorter than EPSILON_LENGTH leaves the matrix
    // unchanged and returns false. With replace the rotation becomes this matrix, otherwise
    // this := this x rotation.
    bool RotationAxis(const Vector3& axis, float angle, bool replace);
    // Left-handed perspective projection (vertical field of view in radians). Returns false and
    // leaves the matrix unchanged when |zFar - zNear| < 0.01 or |sin(fov / 2)| < EPSILON_LENGTH.
    bool PerspectiveFov(float fov, float aspect, float zNear, float zFar);
    // The view matrix of a camera at position with the given orthonormal axes.
    void ViewFromAxes(const Vector3& position, const Vector3& look, const Vector3& up, const Vector3& right);
};

inline Vector3 Vector3::TransformDirection(const Matrix4& t) const
{
    return {x * t.m[0][0] + y * t.m[1][0] + z * t.m[2][0], x * t.m[0][1] + y * t.m[1][1] + z * t.m[2][1],
            x * t.m[0][2] + y * t.m[1][2] + z * t.m[2][2]};
}

static_assert(sizeof(Matrix4) == 64, "Matrix4 is sixteen packed floats");
