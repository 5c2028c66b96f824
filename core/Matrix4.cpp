/*
 * Builds rotation, projection and view transforms for row vectors and combines them in place.
 * Rotations and products are finished in a local matrix and then assigned, while the projection
 * and view are written straight into the elements. The functions that can fail test their input
 * before the first write, so false leaves the old matrix intact.
 */
#include "core/Matrix4.h"

#include <cmath>

void Matrix4::Identity()
{
    *this = Matrix4();
}

void Matrix4::Multiply(const Matrix4& b)
{
    // Later elements still need the old values, and b may be this same matrix.
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j] + m[i][3] * b.m[3][j];
    *this = r;
}

bool Matrix4::RotationAxis(const Vector3& axis, float angle, bool replace)
{
    Vector3 a = axis;
    const float lengthSquared = a.x * a.x + a.y * a.y + a.z * a.z;
    if (std::fabs(lengthSquared - 1.0f) > EPSILON_LENGTH)
    {
        const float length = std::sqrt(lengthSquared);
        if (length < EPSILON_LENGTH)
            return false;
        a /= length;
    }
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float k = 1.0f - c;
    const float x = a.x;
    const float y = a.y;
    const float z = a.z;

    // A quarter turn about (0, 0, 1) has c = 0, s = 1, so row 0 is (0, 1, 0): +x turns to +y.
    Matrix4 r;
    r.m[0][0] = x * x * k + c;
    r.m[0][1] = x * y * k + z * s;
    r.m[0][2] = x * z * k - y * s;
    r.m[0][3] = 0.0f;
    r.m[1][0] = x * y * k - z * s;
    r.m[1][1] = y * y * k + c;
    r.m[1][2] = y * z * k + x * s;
    r.m[1][3] = 0.0f;
    r.m[2][0] = x * z * k + y * s;
    r.m[2][1] = y * z * k - x * s;
    r.m[2][2] = z * z * k + c;
    r.m[2][3] = 0.0f;
    r.m[3][0] = 0.0f;
    r.m[3][1] = 0.0f;
    r.m[3][2] = 0.0f;
    r.m[3][3] = 1.0f;

    // Multiplying on the right applies the rotation after the existing transform, so the
    // translation row turns too.
    if (replace)
        *this = r;
    else
        Multiply(r);
    return true;
}

bool Matrix4::PerspectiveFov(float fov, float aspect, float zNear, float zFar)
{
    const float half = fov / 2.0f;
    const float sine = std::sin(half);
    if (std::fabs(zFar - zNear) < 0.01f || std::fabs(sine) < EPSILON_LENGTH)
        return false;
    const float h = std::cos(half) / sine;
    // Depth runs from 0 at zNear to 1 at zFar after division by w, which is the view z.
    const float q = zFar / (zFar - zNear);
    for (auto& row : m)
        for (float& e : row)
            e = 0.0f;
    m[0][0] = h / aspect;
    m[1][1] = h;
    m[2][2] = q;
    m[2][3] = 1.0f;
    m[3][2] = -q * zNear;
    return true;
}

void Matrix4::ViewFromAxes(const Vector3& position, const Vector3& look, const Vector3& up,
                           const Vector3& right)
{
    m[0][0] = right.x;
    m[0][1] = up.x;
    m[0][2] = look.x;
    m[0][3] = 0.0f;
    m[1][0] = right.y;
    m[1][1] = up.y;
    m[1][2] = look.y;
    m[1][3] = 0.0f;
    m[2][0] = right.z;
    m[2][1] = up.z;
    m[2][2] = look.z;
    m[2][3] = 0.0f;
    // Moves the camera position to the origin.
    m[3][0] = -position.Dot(right);
    m[3][1] = -position.Dot(up);
    m[3][2] = -position.Dot(look);
    m[3][3] = 1.0f;
}
