/*
 * Checks how CPlane places points and segments relative to a plane, given as a unit normal and a D
 * for which Normal . p + D is the signed distance. Points within 0.01 of the plane count as on it,
 * whether they are classed singly or as a group. SameFacing compares directions only, and a
 * segment that misses the plane must leave the outputs untouched.
 */
#include "core/Plane.h"
#include "core/Vertex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

const CPlane XY_PLANE({0.0f, 0.0f, 1.0f}, 0.0f); // z = 0, front is +z

TEST(CPlane, ConstructionNormalisesAndPassesThroughThePoint)
{
    const CPlane p({0.0f, 0.0f, 2.0f}, Vector3(7.0f, -3.0f, 5.0f));
    EXPECT_EQ(p.Normal, Vector3(0, 0, 1));
    // D is minus the dot product of the unit normal and the point: -(0 * 7 + 0 * -3 + 1 * 5) = -5.
    EXPECT_EQ(p.D, -5.0f);
    EXPECT_EQ(p.SignedDistance({1, 1, 5}), 0.0f);
    const CPlane def;
    EXPECT_EQ(def.Normal, Vector3());
    EXPECT_EQ(def.D, 0.0f);
}

TEST(CPlane, ClassifyPointIncludesBothToleranceBounds)
{
    struct Case
    {
        float Z;
        int32_t Expected;
    };
    // The bounds themselves count as on, and nextafter gives the closest float beyond each, so a
    // comparison that excludes the bound, or a slightly wider tolerance, fails here.
    const Case cases[] = {
        {0.0f, CLASSIFY_ON},
        {0.01f, CLASSIFY_ON},
        {-0.01f, CLASSIFY_ON},
        {0.0101f, CLASSIFY_FRONT},
        {-0.0101f, CLASSIFY_BACK},
        {std::nextafter(0.01f, 1.0f), CLASSIFY_FRONT},
        {std::nextafter(-0.01f, -1.0f), CLASSIFY_BACK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "z = " << c.Z);
        float distance = 123.0f;
        EXPECT_EQ(XY_PLANE.ClassifyPoint({5.0f, -7.0f, c.Z}, &distance), c.Expected);
        EXPECT_EQ(distance, c.Z);
        EXPECT_EQ(XY_PLANE.ClassifyPoint({5.0f, -7.0f, c.Z}), c.Expected);
    }
}

TEST(CPlane, ClassifyPointsCountsOnPointsOnBothSides)
{
    struct Case
    {
        const char* Name;
        std::vector<float> Z;
        int32_t Expected;
    };
    // An on point fits either side and does not make a group spanning; that takes one point
    // strictly in front and one strictly behind. With no points, or with all on, the result is on.
    const std::vector<Case> cases = {
        {"all on", {0.0f, 0.005f, -0.01f}, CLASSIFY_ON},
        {"one on, two in front", {0.0f, 1.0f, 2.0f}, CLASSIFY_FRONT},
        {"touching from behind", {0.0f, -1.0f, 0.01f}, CLASSIFY_BACK},
        {"strictly both sides", {1.0f, -1.0f, 0.0f}, CLASSIFY_SPANNING},
        {"all behind", {-1.0f, -2.0f, -3.0f}, CLASSIFY_BACK},
        {"no points", {}, CLASSIFY_ON},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Vertex records with stride 32: the normals lie on the other side to catch a wrong stride.
        std::vector<Vertex> vertices;
        for (float z : c.Z)
        {
            Vertex v;
            v.Position = {1.0f, 2.0f, z};
            v.Normal = {0.0f, 0.0f, z > 0.0f ? -5.0f : 5.0f};
            v.tu = -z;
            vertices.push_back(v);
        }
        // An empty vector has no element 0 to take the address of, so null goes in with a count of
        // 0.
        const Vector3* first = vertices.empty() ? nullptr : &vertices[0].Position;
        EXPECT_EQ(XY_PLANE.ClassifyPoints(first, static_cast<int32_t>(vertices.size()), sizeof(Vertex)),
                  c.Expected);
    }
}

TEST(CPlane, IntersectSegmentWritesPointAndParameterOnlyWithinTheSegment)
{
    const CPlane plane({1.0f, 0.0f, 0.0f}, 0.5f); // x = -0.5
    Vector3 point(9, 9, 9);
    float t = 9.0f;
    ASSERT_TRUE(plane.IntersectSegment({-1, 2, 0}, {1, 2, 4}, &point, &t));
    // The distances are -0.5 at the start and 1.5 at the end, so t = 0.5 / 2 = 0.25 and the point
    // is (-1 + 2 * 0.25, 2, 4 * 0.25).
    EXPECT_EQ(t, 0.25f);
    EXPECT_EQ(point, Vector3(-0.5f, 2.0f, 1.0f));
    EXPECT_TRUE(plane.IntersectSegment({-1, 2, 0}, {1, 2, 4}, &point)); // parameter not asked for

    struct Case
    {
        const char* Name;
        Vector3 S;
        Vector3 E;
    };
    const Case misses[] = {
        {"crossing beyond the end", {1, 0, 0}, {2, 0, 0}},
        {"crossing before the start", {2, 0, 0}, {1, 0, 0}},
        {"parallel to the plane", {1, 0, 0}, {1, 5, 0}},
        {"parallel, in the plane", {-0.5f, 0, 0}, {-0.5f, 5, 0}},
    };
    for (const Case& c : misses)
    {
        SCOPED_TRACE(c.Name);
        Vector3 untouched(9, 9, 9);
        float tUntouched = 9.0f;
        EXPECT_FALSE(plane.IntersectSegment(c.S, c.E, &untouched, &tUntouched));
        EXPECT_EQ(untouched, Vector3(9, 9, 9));
        EXPECT_EQ(tUntouched, 9.0f);
    }
}

TEST(CPlane, SameFacingNeedsEveryComponentClose)
{
    struct Case
    {
        const char* Name;
        Vector3 N;
        Vector3 V;
        bool Expected;
    };
    // The absolute differences are what must add up to little. For (0, 0, 1) and (0.5, 0.5, 0) the
    // signed ones give -0.5 - 0.5 + 1 = 0, yet the absolute ones give 2. A sum of 0.09 passes and
    // 0.11 does not.
    const Case cases[] = {
        {"opposite diagonal, whose signed differences cancel",
         {0.7071f, -0.7071f, 0.0f},
         {-0.7071f, 0.7071f, 0.0f},
         false},
        {"identical", {0, 0, 1}, {0, 0, 1}, true},
        {"opposite axis", {0, 0, 1}, {0, 0, -1}, false},
        {"perpendicular axes", {1, 0, 0}, {0, 1, 0}, false},
        {"sum just below the tolerance", {0, 0, 1}, {0, 0, 0.91f}, true},
        {"sum above the tolerance", {0, 0, 1}, {0, 0, 0.89f}, false},
        {"large differences that cancel", {0, 0, 1}, {0.5f, 0.5f, 0.0f}, false},
        {"small differences in every component", {0.6f, 0.8f, 0.0f}, {0.63f, 0.77f, 0.02f}, true},
        {"differences adding up to the tolerance", {0.6f, 0.8f, 0.0f}, {0.65f, 0.75f, 0.02f}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CPlane(c.N, 0.0f).SameFacing(c.V), c.Expected);
    }
}

} // namespace
