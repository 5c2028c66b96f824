/*
 * Builds meshes, rooms, scenes and loose polygons for tests, and compares mesh lists. Boxes and
 * rooms come from generator functions, the box variants changing only style or facing, while loose
 * polygons are filled vertex by vertex. Ownership moves through unique pointers from builder to
 * scene; the pointer arrays only borrow, so the meshes must outlive them.
 */
#include "tests/support/SceneBuilders.h"

#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

std::unique_ptr<CMesh> MakeBox(const Vector3& min, const Vector3& max, int16_t textureIndex)
{
    BrushStyle style;
    style.TextureIndex = textureIndex;
    return MakeBoxBrush(min, max, style, "Box");
}

std::unique_ptr<CMesh> MakeDetailBox(const Vector3& min, const Vector3& max)
{
    BrushStyle style;
    style.MeshStyle = MESH_STYLE_DETAIL;
    return MakeBoxBrush(min, max, style, "Detail");
}

std::unique_ptr<CMesh> MakeInwardBox(const Vector3& min, const Vector3& max)
{
    std::unique_ptr<CMesh> mesh = MakeBox(min, max);
    for (auto& p : mesh->Polygons)
    {
        // Reversing the order flips the sign of (v1 - v0) x (v2 - v0), so the winding keeps
        // agreeing with the negated normal. Whole vertices are swapped, so each corner keeps its
        // texture coordinates.
        std::reverse(p->Vertices.get(), p->Vertices.get() + p->VertexCount);
        p->Normal = -p->Normal;
        for (Vertex& v : p->VertexSpan())
            v.Normal = -v.Normal;
    }
    return mesh;
}

std::vector<std::unique_ptr<CMesh>> MakeRoom(const Vector3& min, const Vector3& max, float wall)
{
    RoomOptions options;
    options.Interior = {min, max};
    options.WallThickness = wall;
    SceneLists scene = GenerateRoom(options);
    // The move is needed because a member of a local is not moved implicitly and a vector of
    // unique pointers cannot be copied. The rest of the scene is dropped.
    return std::move(scene.Meshes);
}

SceneLists MakeScene(std::vector<std::unique_ptr<CMesh>> meshes)
{
    SceneLists scene;
    scene.Meshes = std::move(meshes);
    return scene;
}

void AppendMeshes(SceneLists& scene, std::vector<std::unique_ptr<CMesh>> meshes)
{
    for (auto& mesh : meshes)
        scene.Meshes.push_back(std::move(mesh));
}

std::unique_ptr<CPolygon> MakePolygon(std::initializer_list<Vector3> positions, const Vector3& normal)
{
    auto polygon = std::make_unique<CPolygon>();
    const int32_t count = static_cast<int32_t>(positions.size());
    if (count > 0)
        polygon->AddVertices(count);
    int32_t i = 0;
    for (const Vector3& p : positions)
        polygon->Vertices[i++].Position = p;
    Vector3 n = normal;
    // For (0 0 0), (1 0 0), (0 1 0) this gives (1 0 0) x (0 1 0) = (0 0 1). The first three
    // corners must not lie on one line; with fewer than three corners a zero normal stays zero.
    if (n == Vector3() && count >= 3)
    {
        const Vector3& v0 = polygon->Vertices[0].Position;
        n = (polygon->Vertices[1].Position - v0).Cross(polygon->Vertices[2].Position - v0).Normalized();
    }
    polygon->Normal = n;
    for (i = 0; i < count; ++i)
        polygon->Vertices[i].Normal = n;
    return polygon;
}

std::vector<const CPolygon*> PolygonPointers(const CMesh& mesh)
{
    std::vector<const CPolygon*> result;
    for (const auto& polygon : mesh.Polygons)
        result.push_back(polygon.get());
    return result;
}

std::vector<const CPolygon*> PolygonPointers(const std::vector<std::unique_ptr<CMesh>>& meshes)
{
    std::vector<const CPolygon*> result;
    for (const auto& mesh : meshes)
        if (mesh)
            for (const auto& polygon : mesh->Polygons)
                result.push_back(polygon.get());
    return result;
}

void ExpectSameMeshes(const std::vector<std::unique_ptr<CMesh>>& expected,
                      const std::vector<std::unique_ptr<CMesh>>& actual)
{
    // Fatal, since the loop indexes both lists with one counter; it leaves only this function, and
    // the calling test goes on. Entries must be non-null, as they are dereferenced below.
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t m = 0; m < expected.size(); ++m)
    {
        SCOPED_TRACE(m);
        const CMesh& a = *expected[m];
        const CMesh& b = *actual[m];
        EXPECT_EQ(a.Style, b.Style);
        EXPECT_EQ(a.Name, b.Name);
        ASSERT_EQ(a.PolygonCount(), b.PolygonCount());
        for (int32_t p = 0; p < a.PolygonCount(); ++p)
        {
            const CPolygon& pa = *a.Polygons[static_cast<size_t>(p)];
            const CPolygon& pb = *b.Polygons[static_cast<size_t>(p)];
            EXPECT_EQ(pa.TextureIndex, pb.TextureIndex);
            ASSERT_EQ(pa.VertexCount, pb.VertexCount);
            for (int32_t v = 0; v < pa.VertexCount; ++v)
            {
                // Compared without tolerance, so a difference in the last bit fails. Normals are
                // not compared.
                EXPECT_EQ(pa.Vertices[v].Position.x, pb.Vertices[v].Position.x);
                EXPECT_EQ(pa.Vertices[v].Position.y, pb.Vertices[v].Position.y);
                EXPECT_EQ(pa.Vertices[v].Position.z, pb.Vertices[v].Position.z);
                EXPECT_EQ(pa.Vertices[v].tu, pb.Vertices[v].tu);
                EXPECT_EQ(pa.Vertices[v].tv, pb.Vertices[v].tv);
            }
        }
    }
}
