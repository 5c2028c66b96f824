/*
 * Checks how CBounds grows around points, reports an empty box, and tests two boxes for overlap. A
 * new box starts inverted, with Min above Max, so that the first point added replaces both
 * corners; AddPoints can restore that state before it adds.
 */
#include "core/Bounds.h"
#include "core/Vertex.h"

#include <gtest/gtest.h>

namespace
{

const Vector3 EMPTY_MIN(9999999.0f, 9999999.0f, 9999999.0f);
const Vector3 EMPTY_MAX(-9999999.0f, -9999999.0f, -9999999.0f);

TEST(CBounds, NewAndResetBoxesUseTheFixedEmptyBound)
{
    CBounds box;
    EXPECT_EQ(box.Min, EMPTY_MIN);
    EXPECT_EQ(box.Max, EMPTY_MAX);
    EXPECT_TRUE(box.IsEmpty());
    box.AddPoint({1, 2, 3});
    // With a count of 0 the reset flag still empties the box, and the null pointer is not read.
    box.AddPoints(nullptr, 0, sizeof(Vertex), true);
    EXPECT_EQ(box.Min, EMPTY_MIN);
    EXPECT_EQ(box.Max, EMPTY_MAX);
}

TEST(CBounds, FirstPointBecomesBothCorners)
{
    CBounds box;
    box.AddPoint({1, -2, 3});
    EXPECT_EQ(box.Min, Vector3(1, -2, 3));
    EXPECT_EQ(box.Max, Vector3(1, -2, 3));
    EXPECT_FALSE(box.IsEmpty());
}

TEST(CBounds, AddPointsWalksTheStrideAndOptionallyResets)
{
    Vertex vertices[3];
    vertices[0].Position = {1, 5, -1};
    vertices[1].Position = {-2, 0, 4};
    vertices[2].Position = {0, 1, 0};
    for (Vertex& v : vertices)
        v.Normal = {100, -100, 100}; // would widen the box if the stride were wrong
    CBounds box;
    box.AddPoint({10, 10, 10});
    box.AddPoints(&vertices[0].Position, 3, sizeof(Vertex), false);
    // The earlier point (10, 10, 10) still counts, as the call above did not reset: it holds Max
    // while the vertices supply Min.
    EXPECT_EQ(box.Min, Vector3(-2, 0, -1));
    EXPECT_EQ(box.Max, Vector3(10, 10, 10));
    box.AddPoints(&vertices[0].Position, 3, sizeof(Vertex), true);
    EXPECT_EQ(box.Min, Vector3(-2, 0, -1));
    EXPECT_EQ(box.Max, Vector3(1, 5, 4));
    EXPECT_EQ(box.Size(), Vector3(3, 5, 5));
    EXPECT_EQ(box.Center(), Vector3(-0.5f, 2.5f, 1.5f));
}

TEST(CBounds, IntersectionTouchingAndExpanded)
{
    const CBounds a({0, 0, 0}, {1, 1, 1});
    struct Case
    {
        const char* Name;
        CBounds B;
        bool Intersects;
        bool Expanded; // with e = 0.1 on every axis
    };
    // Faces that only touch count as intersecting. A gap of 0.15 is more than one tolerance of 0.1
    // and less than two, and the expanded test still closes it; 0.25 is more than two and stays
    // open.
    const Case cases[] = {
        {"overlapping", {{0.5f, 0.5f, 0.5f}, {2, 2, 2}}, true, true},
        {"touching on x", {{1, 0, 0}, {2, 1, 1}}, true, true},
        {"gap 0.15 on y", {{0, 1.15f, 0}, {1, 2, 1}}, false, true},
        {"gap 0.25 on z", {{0, 0, -1.25f}, {1, 1, -0.25f}}, false, false},
        {"separate on one axis only", {{0, 0, 3}, {1, 1, 4}}, false, false},
        {"inside", {{0.25f, 0.25f, 0.25f}, {0.75f, 0.75f, 0.75f}}, true, true},
    };
    const Vector3 e(EPSILON_BOX, EPSILON_BOX, EPSILON_BOX);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(a.Intersects(c.B), c.Intersects);
        // Both tests must give the same answer with the boxes swapped.
        EXPECT_EQ(c.B.Intersects(a), c.Intersects);
        EXPECT_EQ(a.IntersectsExpanded(c.B, e), c.Expanded);
        EXPECT_EQ(c.B.IntersectsExpanded(a, e), c.Expanded);
    }
}

} // namespace
