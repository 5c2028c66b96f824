/*
 * Checks matrix construction and multiplication for row vectors, where a point stands on the left
 * and the translation sits in row 3. Results are judged mainly by what they do to points sent
 * through TransformPoint, compared with a small tolerance because sines and cosines are rounded.
 * The building calls that can fail return false and must leave the matrix as it was.
 */
#include "core/Matrix4.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

constexpr float HALF_PI = 1.5707964f;

// Takes w as 1 and never divides by it, so it suits rotations and translations but not a
// perspective matrix.
Vector3 TransformPoint(const Vector3& p, const Matrix4& m)
{
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

void ExpectNear(const Vector3& a, const Vector3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

Matrix4 Translation(float x, float y, float z)
{
    Matrix4 t;
    t.m[3][0] = x;
    t.m[3][1] = y;
    t.m[3][2] = z;
    return t;
}

TEST(Matrix4, NewMatrixIsIdentity)
{
    Matrix4 m;
    m.m[1][2] = 5.0f;
    m.Identity();
    EXPECT_EQ(m, Matrix4());
    EXPECT_EQ(TransformPoint({1, 2, 3}, m), Vector3(1, 2, 3));
}

TEST(Matrix4, MultiplyAppendsOnTheRight)
{
    // Row vectors: p x (T x R) translates first, then rotates.
    Matrix4 m = Translation(1, 0, 0);
    Matrix4 r;
    r.RotationAxis({0, 0, 1}, HALF_PI, true);
    m.Multiply(r);
    // The origin moves to (1, 0, 0), and the quarter turn about z then carries it to (0, 1, 0). In
    // the other order below, the turn leaves the origin alone and only the shift shows.
    ExpectNear(TransformPoint({0, 0, 0}, m), {0, 1, 0});

    Matrix4 n = r;
    n.Multiply(Translation(1, 0, 0));
    ExpectNear(TransformPoint({0, 0, 0}, n), {1, 0, 0});
}

TEST(Matrix4, RotationAxis)
{
    Matrix4 unit;
    ASSERT_TRUE(unit.RotationAxis({0, 0, 1}, HALF_PI, true));
    ExpectNear(TransformPoint({1, 0, 0}, unit), {0, 1, 0});
    ExpectNear(TransformPoint({0, 1, 0}, unit), {-1, 0, 0});

    // A long axis is normalised first.
    Matrix4 scaled;
    ASSERT_TRUE(scaled.RotationAxis({0, 0, 5}, HALF_PI, true));
    EXPECT_EQ(scaled, unit);

    // A vanishing axis leaves the matrix as it was.
    Matrix4 kept = Translation(4, 5, 6);
    EXPECT_FALSE(kept.RotationAxis({0, 0, 0.000001f}, HALF_PI, true));
    EXPECT_EQ(kept, Translation(4, 5, 6));

    // Without replace the rotation is appended: translate, then rotate.
    Matrix4 appended = Translation(1, 0, 0);
    ASSERT_TRUE(appended.RotationAxis({0, 0, 1}, HALF_PI, false));
    ExpectNear(TransformPoint({0, 0, 0}, appended), {0, 1, 0});
}

TEST(Matrix4, PerspectiveFov)
{
    Matrix4 m;
    ASSERT_TRUE(m.PerspectiveFov(HALF_PI, 2.0f, 1.0f, 101.0f));
    // The cotangent of half the angle, about 1 here. With q = 101 / (101 - 1) = 1.01, the depth (z
    // * q - q) / z gives 0 at the near plane z = 1 and 1 at the far plane z = 101.
    const float h = std::cos(HALF_PI / 2.0f) / std::sin(HALF_PI / 2.0f);
    const float q = 101.0f / 100.0f;
    EXPECT_EQ(m.m[0][0], h / 2.0f);
    EXPECT_EQ(m.m[1][1], h);
    EXPECT_EQ(m.m[2][2], q);
    EXPECT_EQ(m.m[2][3], 1.0f);
    EXPECT_EQ(m.m[3][2], -q * 1.0f);
    EXPECT_EQ(m.m[3][3], 0.0f);
    EXPECT_EQ(m.m[0][1], 0.0f);

    const Matrix4 before = Translation(1, 2, 3);
    Matrix4 nearEqualsFar = before;
    // Planes 0.005 apart count as equal, since the depth scale divides by their distance.
    EXPECT_FALSE(nearEqualsFar.PerspectiveFov(HALF_PI, 1.0f, 10.0f, 10.005f));
    EXPECT_EQ(nearEqualsFar, before);
    Matrix4 zeroFov = before;
    // An angle of 0 has a zero sine, so the cotangent cannot be formed.
    EXPECT_FALSE(zeroFov.PerspectiveFov(0.0f, 1.0f, 1.0f, 100.0f));
    EXPECT_EQ(zeroFov, before);
}

TEST(Matrix4, ViewFromAxesMovesTheCameraToTheOrigin)
{
    Matrix4 m;
    const Vector3 position(10, 20, 30);
    // Camera looking down -x, up +y, right +z.
    m.ViewFromAxes(position, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    ExpectNear(TransformPoint(position, m), {0, 0, 0});
    ExpectNear(TransformPoint(position + Vector3(-5, 0, 0), m), {0, 0, 5}); // ahead: +z in view space
    ExpectNear(TransformPoint(position + Vector3(0, 0, 2), m), {2, 0, 0});  // to the right: +x
    ExpectNear(TransformPoint(position + Vector3(0, 3, 0), m), {0, 3, 0});  // up: +y
}

} // namespace
