/*
 * Checks the arithmetic of Vector3 where a plausible rewrite would change the result: the order of
 * operations in float maths, tolerance limits, and the row and column layout when a matrix is
 * applied. Each test stands alone and shares no state. Expected values are either recomputed with
 * the exact sequence of operations wanted or chosen so that the wrong sequence gives a visibly
 * different number.
 */
#include "core/Matrix4.h"
#include "core/Vector3.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace
{

uint32_t Bits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

TEST(Vector3, DivisionMultipliesByTheReciprocal)
{
    // 5 / 3 and 5 * (1 / 3) round differently; the vector divide must give the latter.
    volatile float three = 3.0f;
    // The volatile read keeps the compiler from folding the divisions below at compile time.
    const float s = three;
    // If both roundings agreed for this divisor, the checks below could not tell the two methods
    // apart.
    ASSERT_NE(Bits(5.0f / s), Bits(5.0f * (1.0f / s)));
    const Vector3 v = Vector3(5.0f, 7.0f, 10.0f) / s;
    EXPECT_EQ(Bits(v.x), Bits(5.0f * (1.0f / s)));
    EXPECT_EQ(Bits(v.y), Bits(7.0f * (1.0f / s)));
    EXPECT_EQ(Bits(v.z), Bits(10.0f * (1.0f / s)));
    Vector3 w(5.0f, 7.0f, 10.0f);
    w /= s;
    EXPECT_EQ(w, v);
}

TEST(Vector3, DotSumsLeftToRight)
{
    // (1 + 1e8) - 1e8 is 0 in floats, while 1 + (1e8 - 1e8) would be 1.
    EXPECT_EQ(Vector3(1.0f, 1e8f, -1e8f).Dot({1.0f, 1.0f, 1.0f}), 0.0f);
    // Summing from the right would give 0 here: floats near 1e8 are 8 apart, so -1e8 + 1 rounds
    // back to -1e8.
    EXPECT_EQ(Vector3(1e8f, -1e8f, 1.0f).Dot({1.0f, 1.0f, 1.0f}), 1.0f);
}

TEST(Vector3, CrossFollowsTheRightHandedFormula)
{
    EXPECT_EQ(Vector3(1, 0, 0).Cross({0, 1, 0}), Vector3(0, 0, 1));
    EXPECT_EQ(Vector3(0, 1, 0).Cross({0, 0, 1}), Vector3(1, 0, 0));
    // All six products are non-zero, unlike with the unit axes; the result is (-3, 6, -3).
    EXPECT_EQ(Vector3(2, 3, 4).Cross({5, 6, 7}), Vector3(3 * 7 - 4 * 6, 4 * 5 - 2 * 7, 2 * 6 - 3 * 5));
}

TEST(Vector3, NormalizeLeavesVectorsShorterThanTheToleranceAlone)
{
    struct Case
    {
        Vector3 In;
        bool Changed;
    };
    // The first and third cases bracket the tolerance between 0.000009 and 0.00002.
    const Case cases[] = {
        {{0.000009f, 0.0f, 0.0f}, false},
        {{0.0f, 0.0f, 0.0f}, false},
        {{0.00002f, 0.0f, 0.0f}, true},
        {{3.0f, 4.0f, 0.0f}, true},
        // 1 / |v| and 3 / |v| round differently from 1 * (1 / |v|) and 3 * (1 / |v|).
        {{1.0f, 1.0f, 3.0f}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.In.x << " " << c.In.y);
        Vector3 v = c.In;
        EXPECT_EQ(v.Normalize(), c.Changed);
        if (!c.Changed)
        {
            EXPECT_EQ(v, c.In);
            continue;
        }
        // Taken from the input, since v is already normalized; for (3, 4, 0) the length is 5 and
        // the result about (0.6, 0.8, 0).
        const float inverse = 1.0f / c.In.Length();
        EXPECT_EQ(v, Vector3(c.In.x * inverse, c.In.y * inverse, c.In.z * inverse));
        EXPECT_NEAR(v.Length(), 1.0f, 1e-6f);
    }
}

TEST(Vector3, ApproxEqualIsStrictPerComponent)
{
    const Vector3 a(1.0f, 2.0f, 3.0f);
    // These values are exact in binary, so the differences are exactly 0.25 here and 0.5 in the
    // next check.
    EXPECT_TRUE(a.ApproxEqual({1.25f, 2.25f, 3.25f}, 0.5f));
    EXPECT_FALSE(a.ApproxEqual({1.5f, 2.0f, 3.0f}, 0.5f)); // difference exactly e
    EXPECT_FALSE(a.ApproxEqual({1.0f, 2.0f, 2.0f}, 0.5f)); // one component off is enough
}

TEST(Vector3, TransformDirectionUsesColumnsAndIgnoresTranslation)
{
    Matrix4 m;
    m.RotationAxis({0, 0, 1}, 1.5707964f, true);
    // Set after the rotation so that it cannot overwrite them; a translation that leaked in would
    // move d.x to about 100.
    m.m[3][0] = 100.0f;
    m.m[3][1] = 200.0f;
    m.m[3][2] = 300.0f;
    const Vector3 d = Vector3(1, 0, 0).TransformDirection(m);
    EXPECT_NEAR(d.x, 0.0f, 1e-6f);
    // The sign matters: the transposed matrix would give -1.
    EXPECT_NEAR(d.y, 1.0f, 1e-6f);
    EXPECT_NEAR(d.z, 0.0f, 1e-6f);
}

TEST(Vector3, DistanceToSegment)
{
    struct Case
    {
        const char* Name;
        Vector3 P;
        Vector3 A;
        Vector3 B;
        // Perpendicular distance, or DISTANCE_FAR when the projection of P is not far enough
        // inside both ends.
        float Expected;
    };
    const Case cases[] = {
        {"beside the middle", {5, 3, 0}, {0, 0, 0}, {10, 0, 0}, 3.0f},
        {"on the segment", {5, 0, 0}, {0, 0, 0}, {10, 0, 0}, 0.0f},
        {"before the start", {-1, 1, 0}, {0, 0, 0}, {10, 0, 0}, DISTANCE_FAR},
        {"projection within the tolerance of A", {0.005f, 1, 0}, {0, 0, 0}, {10, 0, 0}, DISTANCE_FAR},
        {"projection within the tolerance of B", {9.995f, 1, 0}, {0, 0, 0}, {10, 0, 0}, DISTANCE_FAR},
        {"past the end", {11, 1, 0}, {0, 0, 0}, {10, 0, 0}, DISTANCE_FAR},
        {"just inside A's tolerance band", {0.02f, 2, 0}, {0, 0, 0}, {10, 0, 0}, 2.0f},
        {"segment shorter than 0.02", {0.01f, 0.001f, 0}, {0, 0, 0}, {0.019f, 0, 0}, DISTANCE_FAR},
        {"zero-length segment", {0, 1, 0}, {3, 3, 3}, {3, 3, 3}, DISTANCE_FAR},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_NEAR(c.P.DistanceToSegment(c.A, c.B), c.Expected, 1e-5f);
    }
}

TEST(Vector3, NewVectorIsZero)
{
    const Vector3 v;
    EXPECT_EQ(v, Vector3(0, 0, 0));
}

} // namespace
