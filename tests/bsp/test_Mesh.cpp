/*
 * Checks the basic rules of the polygon, mesh, texture and entity types: default values, attribute
 * copying, ownership and bounds. The tests share no state, since each builds its own objects on
 * the stack or through the small helpers here. The AppendFromTree tests fill a tree's polygon
 * array by hand and never compile it, so they exercise the copying into a mesh apart from
 * clipping. There the polygon's position in the array matters, because the copies are expected in
 * that order.
 */
#include "bsp/BSPTree.h"
#include "core/Entity.h"
#include "core/Mesh.h"
#include "core/Polygon.h"
#include "core/Texture.h"
#include "tests/support/SceneBuilders.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// A polygon that counts its destructions, to observe who frees what.
class CCountedPolygon : public CPolygon
{
public:
    explicit CCountedPolygon(int* destroyed) : m_Destroyed(destroyed) {}
    // Runs when a unique_ptr to the base class deletes the object, which is how a mesh holds its
    // polygons; this relies on the base destructor being virtual.
    ~CCountedPolygon() override { ++*m_Destroyed; }

private:
    // Borrowed, so the counter must outlive every polygon that points to it.
    int* m_Destroyed;
};

// The corners run counter-clockwise seen from +z, which gives the normal (0, 0, 1) that the append
// test expects. The flags and style differ from a new polygon's zeros, so a copy that dropped them
// would show.
std::unique_ptr<CPolygon> Triangle(float z, int16_t texture)
{
    auto p = MakePolygon({{0, 0, z}, {1, 0, z}, {0, 1, z}});
    p->TextureIndex = texture;
    p->SurfaceFlags = 0x1234u;
    p->StyleB = 7;
    return p;
}

TEST(CPolygon, NewPolygonHasNoReferences)
{
    const CPolygon p;
    EXPECT_EQ(p.Normal, Vector3());
    // Unset indices are -1 and not 0, because 0 is a usable index: the append test tags its first
    // triangle with it.
    EXPECT_EQ(p.TextureIndex, -1);
    EXPECT_EQ(p.SecondIndex, -1);
    EXPECT_EQ(p.ThirdIndex, -1);
    EXPECT_EQ(p.SurfaceFlags, 0u);
    EXPECT_EQ(p.StyleA, 0);
    EXPECT_EQ(p.StyleB, 0);
    EXPECT_EQ(p.VertexCount, 0);
    EXPECT_EQ(p.Vertices, nullptr);
}

TEST(CPolygon, SplitWithAttributesCopiesNormalAndAttributesIntoEachGivenPart)
{
    auto square = MakePolygon({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
    square->TextureIndex = 3;
    square->SecondIndex = 4;
    square->ThirdIndex = 5;
    square->SurfaceFlags = 0xDEADBEEFu;
    square->StyleA = 1;
    square->StyleB = 2;
    // The plane x = 0 cuts the bottom edge at (0, -1, 0) and the top edge at (0, 1, 0). Each half
    // has two old corners and two new ones, hence four vertices.
    const CPlane plane({1, 0, 0}, 0.0f);

    CPolygon front;
    CPolygon back;
    ASSERT_EQ(square->SplitWithAttributes(plane, &front, &back), 0);
    for (const CPolygon* part : {&front, &back})
    {
        EXPECT_EQ(part->VertexCount, 4);
        EXPECT_EQ(part->Normal, Vector3(0, 0, 1));
        EXPECT_TRUE(part->SameAttributes(*square));
    }

    CPolygon onlyBack;
    // Either half may be left out: a null front still yields a complete back part.
    ASSERT_EQ(square->SplitWithAttributes(plane, nullptr, &onlyBack), 0);
    EXPECT_TRUE(onlyBack.SameAttributes(*square));
    EXPECT_EQ(onlyBack.Normal, square->Normal);
}

TEST(CPolygon, GenerateFromPlaneSetsTheNormal)
{
    CPolygon p;
    // With the normal along +y and a distance term of -2 the plane is y = 2, above the box's top
    // at y = 1. The call must succeed even so.
    const CPlane plane({0, 1, 0}, -2.0f);
    ASSERT_TRUE(p.GenerateFromPlane(plane, CBounds({-1, -1, -1}, {1, 1, 1})));
    EXPECT_EQ(p.Normal, plane.Normal);
    EXPECT_EQ(p.TextureIndex, -1);
}

TEST(CMesh, StyleBitZeroDecidesBrushOrDetail)
{
    struct Case
    {
        uint32_t Style;
        bool Brush;
    };
    // The last value sets every bit except bit zero and still counts as a brush, so a test for
    // Style == 0 would fail here, as it would for 2.
    const Case cases[] = {{0u, true}, {1u, false}, {2u, true}, {3u, false}, {0xFFFFFFFEu, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Style);
        CMesh mesh;
        mesh.Style = c.Style;
        EXPECT_EQ(mesh.IsBrush(), c.Brush);
        EXPECT_EQ(IsBrush(&mesh), c.Brush);
    }
    EXPECT_FALSE(IsBrush(nullptr));
}

TEST(CMesh, NewMeshIsAnEmptyBrush)
{
    const CMesh mesh;
    EXPECT_TRUE(mesh.Name.empty());
    EXPECT_EQ(mesh.PolygonCount(), 0);
    EXPECT_TRUE(mesh.Bounds.IsEmpty());
    EXPECT_EQ(mesh.Style, 0u);
}

TEST(CMesh, AddPolygonsKeepsExistingPolygonsAndAppendsEmptyOnes)
{
    CMesh mesh;
    // The return value is the index of the first new polygon, so -1 marks a count that is zero or
    // negative and adds nothing.
    EXPECT_EQ(mesh.AddPolygons(0), -1);
    EXPECT_EQ(mesh.AddPolygons(-3), -1);
    EXPECT_EQ(mesh.PolygonCount(), 0);

    ASSERT_EQ(mesh.AddPolygons(2), 0);
    mesh.Polygons[0]->TextureIndex = 9;
    // Growing the array may move the unique_ptrs but not the polygons they own, so this address
    // has to stay valid across the next call.
    const CPolygon* first = mesh.Polygons[0].get();
    ASSERT_EQ(mesh.AddPolygons(3), 2);
    ASSERT_EQ(mesh.PolygonCount(), 5);
    EXPECT_EQ(mesh.Polygons[0].get(), first);
    EXPECT_EQ(mesh.Polygons[0]->TextureIndex, 9);
    for (int i = 2; i < 5; ++i)
    {
        ASSERT_NE(mesh.Polygons[static_cast<size_t>(i)], nullptr);
        EXPECT_EQ(mesh.Polygons[static_cast<size_t>(i)]->VertexCount, 0);
        EXPECT_EQ(mesh.Polygons[static_cast<size_t>(i)]->TextureIndex, -1);
    }
    EXPECT_EQ(mesh.AddPolygons(0), -1);
    EXPECT_EQ(mesh.PolygonCount(), 5);
}

TEST(CMesh, OwnsItsPolygons)
{
    int destroyed = 0;
    {
        CMesh mesh;
        mesh.Polygons.push_back(std::make_unique<CCountedPolygon>(&destroyed));
        mesh.Polygons.push_back(std::make_unique<CCountedPolygon>(&destroyed));
        mesh.ClearPolygons();
        EXPECT_EQ(destroyed, 2);
        EXPECT_EQ(mesh.PolygonCount(), 0);
        // Left in the mesh on purpose: the destructor must free it at the end of the scope, taking
        // the count from 2 to 3.
        mesh.Polygons.push_back(std::make_unique<CCountedPolygon>(&destroyed));
    }
    EXPECT_EQ(destroyed, 3);
}

TEST(CMesh, ComputeBoundsCoversEveryVertexAndForgetsTheOldBox)
{
    auto mesh = MakeBox({-1, 2, -3}, {4, 5, 6});
    // A stale box larger than the mesh: if ComputeBounds merely extended it, the old corners at
    // -100 and 100 would survive.
    mesh->Bounds = CBounds({-100, -100, -100}, {100, 100, 100});
    const CBounds& box = mesh->ComputeBounds();
    EXPECT_EQ(&box, &mesh->Bounds);
    EXPECT_EQ(box.Min, Vector3(-1, 2, -3));
    EXPECT_EQ(box.Max, Vector3(4, 5, 6));
    mesh->ClearPolygons();
    EXPECT_TRUE(mesh->ComputeBounds().IsEmpty());
}

// A tree holding the given polygons in its Polygons array, without a build.
std::unique_ptr<CBSPTree> TreeOf(std::vector<std::unique_ptr<CBSPPolygon>> polygons)
{
    auto tree = std::make_unique<CBSPTree>();
    for (auto& p : polygons)
        tree->Polygons.push_back(std::move(p));
    return tree;
}

TEST(CMeshAppendFromTree, CopiesSurvivorsInArrayOrder)
{
    std::vector<std::unique_ptr<CBSPPolygon>> polygons;
    for (int i = 0; i < 4; ++i)
        polygons.push_back(CBSPPolygon::MakeCopy(*Triangle(static_cast<float>(i), static_cast<int16_t>(i))));
    polygons[1]->Removed = true;
    polygons[3]->SecondIndex = 42;
    auto degenerate = std::make_unique<CBSPPolygon>();
    degenerate->AddVertices(2);
    // Inserted after the edits above, which go by index. T2 moves to position 3 and T3 to position
    // 4, which is why T3 is read from Polygons[4] further down.
    polygons.insert(polygons.begin() + 2, std::move(degenerate));
    const auto tree = TreeOf(std::move(polygons));

    CMesh mesh;
    mesh.Polygons.push_back(Triangle(-5.0f, 77));
    ASSERT_TRUE(mesh.AppendFromTree(tree.get(), false));
    // Kept: the mesh's own face, then T0, T2 and T3 (T1 removed, the two-vertex polygon dropped).
    ASSERT_EQ(mesh.PolygonCount(), 4);
    EXPECT_EQ(mesh.Polygons[0]->TextureIndex, 77);
    EXPECT_EQ(mesh.Polygons[1]->TextureIndex, 0);
    EXPECT_EQ(mesh.Polygons[2]->TextureIndex, 2);
    EXPECT_EQ(mesh.Polygons[3]->TextureIndex, 3);
    EXPECT_EQ(mesh.Polygons[3]->SecondIndex, 42);
    EXPECT_EQ(mesh.Polygons[3]->SurfaceFlags, 0x1234u);
    EXPECT_EQ(mesh.Polygons[3]->StyleB, 7);
    EXPECT_EQ(mesh.Polygons[3]->Normal, Vector3(0, 0, 1));
    ASSERT_EQ(mesh.Polygons[3]->VertexCount, 3);
    EXPECT_EQ(mesh.Polygons[3]->Vertices[1].Position, Vector3(1, 0, 3));
    // The copies own their vertices.
    EXPECT_NE(mesh.Polygons[3]->Vertices.get(), tree->Polygons[4]->Vertices.get());
    // The box covers old and new faces together: z = -5 comes from the mesh's own triangle, z = 3
    // from T3.
    EXPECT_EQ(mesh.Bounds.Min, Vector3(0, 0, -5));
    EXPECT_EQ(mesh.Bounds.Max, Vector3(1, 1, 3));

    // Passing true replaces the contents instead of appending. The four earlier faces go, T0, T2
    // and T3 are copied afresh, and the lowest z rises from -5 to 0.
    ASSERT_TRUE(mesh.AppendFromTree(tree.get(), true));
    EXPECT_EQ(mesh.PolygonCount(), 3);
    EXPECT_EQ(mesh.Bounds.Min, Vector3(0, 0, 0));
    // The tree is only read: both calls leave its five polygons in place, including the removed
    // and degenerate ones.
    EXPECT_EQ(tree->Polygons.size(), 5u);
}

TEST(CMeshAppendFromTree, NothingSurvivingAddsNoFace)
{
    std::vector<std::unique_ptr<CBSPPolygon>> polygons;
    polygons.push_back(CBSPPolygon::MakeCopy(*Triangle(0.0f, 0)));
    polygons[0]->Removed = true;
    polygons.push_back(std::make_unique<CBSPPolygon>());
    const auto tree = TreeOf(std::move(polygons));
    CMesh mesh;
    // Having nothing to copy is still a success, so callers must look at the polygon count to
    // learn whether faces arrived. Only the null tree below gives false.
    EXPECT_TRUE(mesh.AppendFromTree(tree.get(), false));
    EXPECT_EQ(mesh.PolygonCount(), 0);
    EXPECT_TRUE(mesh.Bounds.IsEmpty());
    EXPECT_FALSE(mesh.AppendFromTree(nullptr, true));
}

TEST(CTexture, SetDataReplacesTheBytesWithZeros)
{
    CTexture texture;
    EXPECT_EQ(texture.DataSize(), 0u);
    ASSERT_TRUE(texture.SetData(3));
    // A non-zero byte, so that the resize to 5 shows old contents being cleared and not kept.
    texture.Data[0] = 0xAB;
    ASSERT_TRUE(texture.SetData(5));
    EXPECT_EQ(texture.DataSize(), 5u);
    for (uint8_t b : texture.Data)
        EXPECT_EQ(b, 0);
    ASSERT_TRUE(texture.SetData(0));
    EXPECT_EQ(texture.DataSize(), 0u);
}

TEST(CEntity, DefaultsDataAndNameLimit)
{
    CEntity entity;
    EXPECT_TRUE(entity.Name.empty());
    EXPECT_EQ(entity.Code, 0);
    EXPECT_TRUE(entity.Text.empty());
    EXPECT_EQ(entity.Matrix, Matrix4());
    EXPECT_EQ(entity.DataSize(), 0u);
    ASSERT_TRUE(entity.SetData(4));
    EXPECT_EQ(entity.DataSize(), 4u);

    // Longer names are cut to 255 characters, not rejected.
    entity.SetName(std::string(300, 'x'));
    EXPECT_EQ(entity.Name.size(), 255u);
    entity.SetName("Start");
    EXPECT_EQ(entity.Name, "Start");
}

} // namespace
