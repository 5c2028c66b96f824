#include "vis/PVSWinding.h"

#include "core/PolygonBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

std::vector<Vector3> Positions(const CPolygonBase& polygon)
{
    std::vector<Vector3> out;
    for (const Vertex& v : polygon.VertexSpan())
        out.push_back(v.Position);
    return out;
}

} // namespace

// The PVS passes clip positions only; they must land on exactly the coordinates the polygon split gives,
// including points within the tolerance of the plane and crossings on both walk directions.
TEST(CPVSWinding, SplitGivesThePolygonSplitsPositionsBitForBit)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    for (int round = 0; round < 2000; ++round)
    {
        SCOPED_TRACE(round);
        // A convex polygon on a circle in a random plane, sometimes with a point pushed onto the
        // split plane's tolerance band.
        const int n = 3 + round % 10;
        CPolygonBase polygon;
        polygon.AddVertices(n);
        const Vector3 centre(coordinate(random), coordinate(random), coordinate(random));
        const float radius = 1.0f + std::fabs(coordinate(random));
        for (int i = 0; i < n; ++i)
        {
            const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
            polygon.Vertices[i].Position =
                centre + Vector3(std::cos(a) * radius, std::sin(a) * radius * 0.5f, std::sin(a) * radius);
        }
        Vector3 normal(coordinate(random), coordinate(random), coordinate(random));
        normal.Normalize();
        CPlane plane(normal, centre + Vector3(coordinate(random), 0, 0) * 0.02f);
        if (round % 5 == 0)
            polygon.Vertices[0].Position = polygon.Vertices[0].Position -
                                           plane.Normal * plane.SignedDistance(polygon.Vertices[0].Position);

        CPVSWinding winding;
        winding.Points = Positions(polygon);
        CPolygonBase front, back;
        ASSERT_EQ(polygon.Split(plane, &front, &back), 0);
        CPVSWinding windingFront, windingBack;
        winding.Split(plane, &windingFront, &windingBack);
        EXPECT_EQ(windingFront.Points, Positions(front));
        EXPECT_EQ(windingBack.Points, Positions(back));
        EXPECT_EQ(winding.Classify(plane), polygon.Classify(plane));
        // The per-point sides the split is given come four points at a time: each must be the
        // point's own classification.
        std::vector<int32_t> sides;
        const int32_t all = winding.ClassifySides(plane, sides);
        EXPECT_EQ(all, winding.Classify(plane));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(sides[static_cast<size_t>(i)],
                      plane.ClassifyPoint(winding.Points[static_cast<size_t>(i)]));
    }
}

TEST(CPVSWinding, WholeWindingsGoToOneSideAndPartsHaveNoOwner)
{
    CPVSWinding square;
    square.Points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    CPVSWinding front, back;
    front.Owner = reinterpret_cast<PVSPortal*>(&square); // any non-null link, never dereferenced
    square.Split(CPlane(Vector3(0, 0, 1), 5.0f), &front, &back);
    EXPECT_EQ(front.Points, square.Points);
    EXPECT_EQ(front.Owner, nullptr);
    EXPECT_TRUE(back.Points.empty());
    // In the plane: a copy on both sides.
    CPVSWinding onFront, onBack;
    square.Split(CPlane(Vector3(0, 0, 1), 0.0f), &onFront, &onBack);
    EXPECT_EQ(onFront.Points, square.Points);
    EXPECT_EQ(onBack.Points, square.Points);
}
