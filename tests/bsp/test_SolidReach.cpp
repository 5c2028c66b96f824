#include "bsp/SolidReach.h"

#include "bsp/BSPTree.h"
#include "core/Mesh.h"
#include "core/Status.h"
#include "core/Tolerances.h"
#include "tests/support/SceneBuilders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
std::unique_ptr<CBSPTree> SolidTree(const CMesh& mesh)
{
    auto tree = std::make_unique<CBSPTree>();
    tree->Options.TreeType = TREE_NON_SPLIT;
    tree->Options.RemoveBackLeaves = true;
    tree->Options.AddBoundingPolys = false;
    const std::vector<const CPolygon*> polygons = PolygonPointers(mesh);
    EXPECT_EQ(tree->AddPolygons(polygons.data(), static_cast<int32_t>(polygons.size())), RESULT_OK);
    EXPECT_EQ(tree->Compile(), RESULT_OK);
    return tree;
}

bool Inside(const ReachBox& box, const Vector3& p)
{
    const double c[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a)
        if (c[a] < box.Min[a] || c[a] > box.Max[a])
            return false;
    return true;
}

// A prism on the triangle a, b, c (in the plane y = 0) from y = 0 to y = 8, its faces facing out.
std::unique_ptr<CMesh> Prism(const Vector3& a, const Vector3& b, const Vector3& c)
{
    const Vector3 up(0.0f, 8.0f, 0.0f);
    auto mesh = std::make_unique<CMesh>();
    // Counter-clockwise seen from above: a, b, c.
    mesh->Polygons.push_back(MakePolygon({a, b, c}));
    mesh->Polygons.push_back(MakePolygon({c + up, b + up, a + up}));
    mesh->Polygons.push_back(MakePolygon({a, a + up, b + up, b}));
    mesh->Polygons.push_back(MakePolygon({b, b + up, c + up, c}));
    mesh->Polygons.push_back(MakePolygon({c, c + up, a + up, a}));
    mesh->ComputeBounds();
    return mesh;
}
} // namespace

// The reach must hold every point that a clip can send into the solid: behind or on (within the plane
// tolerance) every plane of the cell. At a sharp corner that region sticks out past the brush's box.
TEST(SolidReach, HoldsEveryPointThePlanesTakeForSolidAlsoPastASharpCorner)
{
    // Corners of 2 and 30 degrees at the origin, pointing to -x.
    for (const float degrees : {2.0f, 30.0f})
    {
        SCOPED_TRACE(degrees);
        const float half = degrees / 2.0f * 3.14159265f / 180.0f;
        const float length = 64.0f;
        const Vector3 a(0.0f, 0.0f, 0.0f);
        const Vector3 b(length, 0.0f, length * std::tan(half));
        const Vector3 c(length, 0.0f, -length * std::tan(half));
        // b and c swapped when needed so that the floor faces down.
        std::unique_ptr<CMesh> mesh = Prism(a, c, b);
        if (mesh->Polygons[0]->Normal.y > 0.0f)
            mesh = Prism(a, b, c);
        ASSERT_LT(mesh->Polygons[0]->Normal.y, 0.0f);
        const std::unique_ptr<CBSPTree> tree = SolidTree(*mesh);
        const SolidReach reach = ComputeSolidReach(*tree);
        ASSERT_TRUE(reach.Bounded);
        EXPECT_FALSE(reach.TouchExact); // slanted sides
        // Points along the corner's axis and just off it, past the tip.
        int32_t taken = 0;
        for (float x = -4.0f; x <= 1.0f; x += 0.0625f)
            for (float z = -0.03f; z <= 0.03f; z += 0.005f)
            {
                const Vector3 p(x, 4.0f, z);
                bool solid = true;
                for (const auto& plane : tree->Planes)
                    solid = solid && plane->SignedDistance(p) <= EPSILON_PLANE;
                if (!solid)
                    continue;
                ++taken;
                EXPECT_TRUE(Inside(reach.Box, p)) << p.x << " " << p.z;
            }
        EXPECT_GT(taken, 0);
        // Past the tip by more than the box's own tolerance at the sharp corner.
        if (degrees < 5.0f)
        {
            EXPECT_LT(reach.Box.Min[0], tree->Bounds.Min.x - 0.2);
        }
        // And it stays near the brush.
        EXPECT_GT(reach.Box.Min[0], tree->Bounds.Min.x - 2.0);
        EXPECT_LT(reach.Box.Max[0], tree->Bounds.Max.x + 0.1);
    }
}

TEST(SolidReach, BoxesAreExactLoneFacesAreUnbounded)
{
    const std::unique_ptr<CMesh> box = MakeBox({0, 0, 0}, {4, 2, 1});
    const SolidReach boxReach = ComputeSolidReach(*SolidTree(*box));
    ASSERT_TRUE(boxReach.Bounded);
    EXPECT_TRUE(boxReach.TouchExact);
    const double expected[2][3] = {{0, 0, 0}, {4, 2, 1}};
    for (int a = 0; a < 3; ++a)
    {
        EXPECT_NEAR(boxReach.Box.Min[a], expected[0][a], 0.05);
        EXPECT_LE(boxReach.Box.Min[a], expected[0][a] - EPSILON_PLANE);
        EXPECT_NEAR(boxReach.Box.Max[a], expected[1][a], 0.05);
        EXPECT_GE(boxReach.Box.Max[a], expected[1][a] + EPSILON_PLANE);
    }

    // One quad: all of the space behind it is solid.
    CMesh quad;
    quad.Polygons.push_back(MakePolygon({{0, 0, 0}, {0, 0, 4}, {4, 0, 4}, {4, 0, 0}}));
    quad.ComputeBounds();
    EXPECT_FALSE(ComputeSolidReach(*SolidTree(quad)).Bounded);
}

// The grid hands out exactly the polygons whose (widened) box meets the query, in index order, with or
// without the removed ones, also for polygons filed after an earlier query and for one without vertices.
TEST(CPolygonGrid, FindsThePolygonsNearABoxInOrder)
{
    CBSPTree tree;
    auto add = [&](std::initializer_list<Vector3> corners)
    {
        std::unique_ptr<CBSPPolygon> p = CBSPPolygon::MakeCopy(*MakePolygon(corners));
        ASSERT_NE(p, nullptr);
        ASSERT_GE(tree.AddPolygon(std::move(p)), 0);
    };
    // Small squares along x every 10 units, then a long one over all of them.
    for (int i = 0; i < 20; ++i)
    {
        const float x = 10.0f * static_cast<float>(i);
        add({{x, 0, 0}, {x, 0, 2}, {x + 2, 0, 2}, {x + 2, 0, 0}});
    }
    add({{0, 1, 0}, {0, 1, 2}, {200, 1, 2}, {200, 1, 0}});
    CPolygonGrid grid(4.0);
    std::vector<int32_t> found;
    ReachBox box;
    box.Min[0] = 29.0;
    box.Max[0] = 41.0;
    box.Min[1] = box.Min[2] = -1.0;
    box.Max[1] = box.Max[2] = 3.0;
    grid.Query(tree, box, false, found);
    EXPECT_EQ(found, (std::vector<int32_t>{3, 4, 20}));

    tree.Polygons[4]->Removed = true;
    grid.Query(tree, box, false, found);
    EXPECT_EQ(found, (std::vector<int32_t>{3, 20}));
    grid.Query(tree, box, true, found);
    EXPECT_EQ(found, (std::vector<int32_t>{3, 4, 20}));

    // Filed later: one in the box, one far away and one without vertices (always a candidate).
    add({{35, 0, 0}, {35, 0, 1}, {36, 0, 1}, {36, 0, 0}});
    add({{500, 0, 0}, {500, 0, 1}, {501, 0, 1}, {501, 0, 0}});
    ASSERT_GE(tree.AddPolygon(std::make_unique<CBSPPolygon>()), 0);
    grid.Query(tree, box, false, found);
    EXPECT_EQ(found, (std::vector<int32_t>{3, 20, 21, 23}));

    // Just clear of the squares' widened boxes on either side.
    box.Min[0] = 32.1;
    box.Max[0] = 34.9;
    box.Min[1] = -1.0;
    box.Max[1] = 0.5;
    grid.Query(tree, box, false, found);
    EXPECT_EQ(found, (std::vector<int32_t>{23}));
}
