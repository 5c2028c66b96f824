/*
 * Checks the chunked scene file in both directions, with and without a compiled tree. Input files
 * are written chunk by chunk through the file class itself, so that tests can produce records the
 * normal export would not, and a load helper turns the thrown error into a code and a reason.
 * Output files are read back either by the normal loader or as raw nested chunks, whose bytes are
 * compared with the expected layout. Further tests cut and corrupt whole files, make the output
 * fail part-way, and check that damaged tree indices prevent a rebuild.
 */
#include "driver/CompilerExport.h"
#include "files/SceneFile.h"

#include "bsp/BSPTree.h"
#include "driver/Compiler.h"
#include "tests/support/SceneBuilders.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TreeBuilders.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <limits>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// ---- Building input files by hand ----

Bytes Build(const std::function<void(CSceneFile&)>& body)
{
    Bytes bytes;
    CSceneFile file;
    // The stream writes into the local vector, so the file is closed before that vector is
    // returned.
    file.OpenStream(std::make_unique<CChunkMemoryWriteStream>(bytes), CHUNK_MODE_WRITE);
    body(file);
    file.Close();
    return bytes;
}

// Writes the values back to back with no count, so the caller must keep to the number the record's
// flags announce.
void Floats(CChunkFile& f, std::initializer_list<float> values)
{
    for (float v : values)
        f.WriteF32(v);
}

// Mesh record: name, reserved, flags and the optional fields the flags announce.
void MeshRecord(CSceneFile& f, const std::string& name, uint32_t flags, const CBounds& bounds = {},
                uint32_t style = 0)
{
    // The first argument is the size in bytes of the length that precedes the text: 1 for mesh
    // names here, 2 for texture names further down.
    f.WriteString(1, name);
    f.WriteU32(0);
    f.WriteU32(0);
    f.WriteU32(flags);
    // Optional fields follow in the order of their flag bits. The sixteen values of 99 are there
    // to be skipped; they would stand out if they leaked into another field.
    if (flags & 0x01)
        for (int i = 0; i < 16; ++i)
            f.WriteF32(99.0f);
    if (flags & 0x02)
        Floats(f, {bounds.Min.x, bounds.Min.y, bounds.Min.z, bounds.Max.x, bounds.Max.y, bounds.Max.z});
    if (flags & 0x04)
        f.WriteU32(style);
    if (flags & 0x08)
    {
        // A 16-bit length followed by that many bytes, so a reader can pass over the block without
        // knowing its contents.
        f.WriteU16(3);
        f.WriteU8(1);
        f.WriteU8(2);
        f.WriteU8(3);
    }
}

// One vertex block with position, normal and one 2-component channel (flags 0x45).
void SimpleVertexBlock(CSceneFile& f, std::initializer_list<Vector3> positions)
{
    f.WriteU8(0);
    f.WriteU16(static_cast<uint16_t>(positions.size()));
    f.WriteU32(0x45);
    float t = 0.0f;
    for (const Vector3& p : positions)
    {
        // Eight floats, 32 bytes, for each vertex. The texture coordinates count up with the
        // vertex, so the third one has tu 2 and tv 2.5, and a shifted read would show.
        Floats(f, {p.x, p.y, p.z, 0.0f, 0.0f, 1.0f, t, t + 0.5f});
        t += 1.0f;
    }
}

// A mesh with one polygon (flags 0x01) whose vertex block is given by vertices.
Bytes OneMesh(uint32_t meshFlags, const std::function<void(CSceneFile&)>& polygonRecords,
              uint32_t polygonCount, const std::function<void(CSceneFile&)>& vertices)
{
    // Nests the chunks as the format requires: vertices inside polygons inside the mesh. The
    // polygon count is written as given and not derived from the records, so the caller must keep
    // the two in step; an empty vertices function leaves the vertex chunk out.
    return Build(
        [&](CSceneFile& f)
        {
            f.BeginChunk(SCENE_CHUNK_MESH);
            MeshRecord(f, "M", meshFlags);
            f.BeginChunk(SCENE_CHUNK_POLYGONS);
            f.WriteU32(polygonCount);
            polygonRecords(f);
            if (vertices)
            {
                f.BeginChunk(SCENE_CHUNK_VERTICES);
                vertices(f);
                f.EndChunk();
            }
            f.EndChunk();
            f.EndChunk();
        });
}

struct Loaded
{
    CSceneFile File; // lists as the load left them (partial on failure)
    CompiledTree Tree;
    // Zero means that the load ended without a chunk error.
    uint32_t Code = 0;
    std::string Reason;
};

// Turns a chunk error into values the tests can compare. An exception of another type is not
// caught and fails the test.
std::unique_ptr<Loaded> Load(const Bytes& bytes, bool withTree = false)
{
    auto result = std::make_unique<Loaded>();
    try
    {
        // A null tree makes the loader skip the tree chunks, which some tests need and others must
        // avoid.
        result->File.LoadFromMemory(bytes.data(), bytes.size(), withTree ? &result->Tree : nullptr);
    }
    catch (const CChunkFileError& error)
    {
        result->Code = error.Code();
        result->Reason = error.Reason();
    }
    return result;
}

// ---- Reading output files back as raw chunks ----

struct RawChunk
{
    // One chunk as it stands in the file: its header fields, the bytes before its first child, and
    // the children in file order.
    uint16_t Id = 0;
    std::string Name;
    uint32_t Length = 0;
    uint32_t ChildOffset = 0;
    Bytes Own;
    std::vector<RawChunk> Children;
};

// Registers no handler of its own for known ids, so chunks arrive in OnUnknownChunk, which stores
// them undecoded. The whole file is read in the constructor, and the result no longer needs the
// bytes.
class CRawReader : public CChunkFile
{
public:
    std::vector<RawChunk> Top;

    explicit CRawReader(const Bytes& bytes)
    {
        OpenMemory(bytes.data(), bytes.size());
        SetChunkName(TREE_CHUNK_NAME, TREE_CHUNK_NAME_LENGTH);
        ProcessChunks(&Top);
        Close();
    }
    void OnUnknownChunk(const ChunkHeader& header, void* context) override
    {
        // The context is the list for the current nesting level; the call for the children passes
        // the chunk's own list instead, so the tree builds itself by recursion.
        auto* level = static_cast<std::vector<RawChunk>*>(context);
        RawChunk chunk;
        chunk.Id = header.Id;
        chunk.Name = header.Name;
        chunk.Length = header.Length;
        chunk.ChildOffset = header.ChildOffset;
        // The bytes left at this point are the chunk's own data, without the children. They are
        // read before the children are processed, because the children follow them in the file.
        chunk.Own.resize(BytesLeft());
        ReadExact(chunk.Own.data(), chunk.Own.size());
        ProcessChunks(&chunk.Children);
        level->push_back(std::move(chunk));
    }
};

// Copies the bytes because the offsets used below, such as 11 or 15, are not aligned for a 32-bit
// read. The caller must make sure that four bytes exist at the offset.
uint32_t U32(const Bytes& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// ---- Scenes ----

void AddCarriedLists(SceneLists& scene)
{
    // Adds the lists that are carried through a file unchanged. Textures and entities each get one
    // filled record and one left at its defaults, so empty names and zero-length data are covered
    // as well.
    auto stone = std::make_unique<CTexture>();
    stone->Source = 1;
    stone->Name = "stone.png";
    stone->Attribute = 7;
    // Makes room for the five bytes that the loop then sets to 0xA0 up to 0xA4.
    stone->SetData(5);
    for (uint8_t i = 0; i < 5; ++i)
        stone->Data[i] = static_cast<uint8_t>(0xA0 + i);
    scene.Textures.push_back(std::move(stone));
    scene.Textures.push_back(std::make_unique<CTexture>()); // no name, no data

    auto metal = std::make_unique<CMaterial>();
    metal->Name = "metal";
    for (int i = 0; i < 4; ++i)
    {
        // Each colour has its own step, for example 0.1 to 0.4 for diffuse and 0.2 to 0.8 for
        // ambient, so swapped colours or components fail the comparison.
        metal->Diffuse[i] = 0.1f * static_cast<float>(i + 1);
        metal->Ambient[i] = 0.2f * static_cast<float>(i + 1);
        metal->Specular[i] = 0.3f * static_cast<float>(i + 1);
        metal->Emissive[i] = 0.4f * static_cast<float>(i + 1);
    }
    metal->Power = 12.5f;
    scene.Materials.push_back(std::move(metal));

    auto start = std::make_unique<CEntity>();
    start->SetName("info_player_start");
    start->Code = 0x1234;
    start->Text = "angle 90";
    // The fourth row holds the position; x and z differ in value and sign to reveal a mix-up.
    start->Matrix.m[3][0] = 64.0f;
    start->Matrix.m[3][2] = -32.0f;
    start->SetData(3);
    start->Data = {1, 2, 3};
    scene.Entities.push_back(std::move(start));
    scene.Entities.push_back(std::make_unique<CEntity>()); // unnamed, no text, no data
}

// A generated multi-room level with a detail mesh, faces with every index set and the carried lists.
SceneLists MakeRichScene()
{
    MultiRoomOptions options;
    options.RoomsX = 2;
    options.RoomsZ = 1;
    SceneLists scene = GenerateMultiRoom(options);
    // One polygon gets a distinct value in every index, flag and style field, since equal or
    // default values could hide fields read in the wrong order.
    CPolygon& special = *scene.Meshes.front()->Polygons.front();
    special.TextureIndex = 1;
    special.SecondIndex = 2;
    special.ThirdIndex = 3;
    special.SurfaceFlags = 0xCAFEF00D;
    special.StyleA = 9;
    special.StyleB = 250;
    scene.Meshes.front()->Name = "first brush";
    AddCarriedLists(scene);
    return scene;
}

// The ASSERT lines end only this helper, not the calling test. They also protect the loops and the
// memory comparison, which rely on equal counts.
void ExpectSameMesh(const CMesh& a, const CMesh& b)
{
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Style, b.Style);
    EXPECT_EQ(a.Bounds, b.Bounds);
    ASSERT_EQ(a.PolygonCount(), b.PolygonCount());
    for (int32_t i = 0; i < a.PolygonCount(); ++i)
    {
        SCOPED_TRACE(i);
        const CPolygon& p = *a.Polygons[i];
        const CPolygon& q = *b.Polygons[i];
        EXPECT_EQ(p.Normal, q.Normal);
        EXPECT_TRUE(p.SameAttributes(q));
        ASSERT_EQ(p.VertexCount, q.VertexCount);
        // Compares the stored bits, which is stricter than comparing floats: 0 and -0 would count
        // as different.
        EXPECT_EQ(std::memcmp(p.Vertices.get(), q.Vertices.get(),
                              sizeof(Vertex) * static_cast<size_t>(p.VertexCount)),
                  0);
    }
}

// Compares textures, materials and entities by position, so their order in the file matters too.
// Each list's size is asserted first, because the loops index both sides.
void ExpectSameCarriedLists(const SceneLists& a, const CSceneFile& b)
{
    ASSERT_EQ(a.Textures.size(), b.Textures.size());
    for (size_t i = 0; i < a.Textures.size(); ++i)
    {
        EXPECT_EQ(a.Textures[i]->Source, b.Textures[i]->Source);
        EXPECT_EQ(a.Textures[i]->Name, b.Textures[i]->Name);
        EXPECT_EQ(a.Textures[i]->Attribute, b.Textures[i]->Attribute);
        EXPECT_EQ(a.Textures[i]->Data, b.Textures[i]->Data);
    }
    ASSERT_EQ(a.Materials.size(), b.Materials.size());
    for (size_t i = 0; i < a.Materials.size(); ++i)
    {
        const CMaterial& x = *a.Materials[i];
        const CMaterial& y = *b.Materials[i];
        EXPECT_EQ(x.Name, y.Name);
        EXPECT_EQ(std::memcmp(x.Diffuse, y.Diffuse, sizeof x.Diffuse), 0);
        EXPECT_EQ(std::memcmp(x.Ambient, y.Ambient, sizeof x.Ambient), 0);
        EXPECT_EQ(std::memcmp(x.Specular, y.Specular, sizeof x.Specular), 0);
        EXPECT_EQ(std::memcmp(x.Emissive, y.Emissive, sizeof x.Emissive), 0);
        EXPECT_EQ(x.Power, y.Power);
    }
    ASSERT_EQ(a.Entities.size(), b.Entities.size());
    for (size_t i = 0; i < a.Entities.size(); ++i)
    {
        EXPECT_EQ(a.Entities[i]->Name, b.Entities[i]->Name);
        EXPECT_EQ(a.Entities[i]->Code, b.Entities[i]->Code);
        EXPECT_EQ(a.Entities[i]->Text, b.Entities[i]->Text);
        EXPECT_EQ(a.Entities[i]->Matrix, b.Entities[i]->Matrix);
        EXPECT_EQ(a.Entities[i]->Data, b.Entities[i]->Data);
    }
}

// Saves to memory and returns the file's bytes; a null tree gives a file without tree chunks.
Bytes Save(const SceneView& view, const CBSPTree* tree)
{
    Bytes bytes;
    CSceneFile file;
    file.Save(std::make_unique<CChunkMemoryWriteStream>(bytes), view, tree);
    return bytes;
}

std::unique_ptr<CBSPTree> RoomTree()
{
    // A room of 256 x 128 x 256 with a 64-unit block standing on its floor, so that the tree has
    // to split the space into several leaves.
    PolygonSet faces = MakeBoxFaces({0, 0, 0}, {256, 128, 256}, true);
    Append(faces, MakeBoxFaces({96, 0, 96}, {160, 64, 160}, false));
    auto tree = CompileTree(faces, TreeOptions());
    // A hand-made portal and PVS so that every tree chunk is present.
    auto portal = std::make_unique<BSPPortal>();
    // Joins the first leaf to the last. Vertex 0 keeps its default position, which the round trip
    // later expects as (0, 0, 0).
    portal->OwnerNode = 0;
    portal->Leaf[0] = 0;
    portal->Leaf[1] = tree->GetLeafCount() - 1;
    portal->AddVertices(3);
    portal->Vertices[1].Position = {1, 2, 3};
    portal->Vertices[2].Position = {4, 5, 6};
    tree->AddPortal(std::move(portal));
    // Index 0 is the portal just added, the only one in the tree.
    tree->Leaves.front()->AddPortal(0);
    // The round trip only compares these four bytes. Offset 0, given to all leaves below, is valid
    // because it lies inside them.
    const uint8_t pvs[] = {0xFF, 0x00, 0x02, 0x7F};
    tree->SetPVSData(pvs, sizeof pvs, true);
    for (auto& leaf : tree->Leaves)
        leaf->PVSOffset = 0;
    return tree;
}
} // namespace

// Saves a scene that uses many field combinations, loads it and compares list by list. A second
// save must then give identical bytes, which also covers fields that the comparisons do not name.
TEST(SceneFileRoundTrip, GeneratedSceneComesBackUnchanged)
{
    const SceneLists scene = MakeRichScene();
    const Bytes bytes = Save(SceneView::Of(scene), nullptr);
    auto loaded = Load(bytes);
    ASSERT_EQ(loaded->Code, 0u) << loaded->Reason;
    ASSERT_EQ(loaded->File.Meshes.size(), scene.Meshes.size());
    for (size_t i = 0; i < scene.Meshes.size(); ++i)
    {
        SCOPED_TRACE(i);
        ExpectSameMesh(*scene.Meshes[i], *loaded->File.Meshes[i]);
    }
    ExpectSameCarriedLists(scene, loaded->File);
    EXPECT_FALSE(loaded->Tree.Present());

    // Writing what was read gives the same bytes.
    const SceneLists again = loaded->File.TakeScene();
    EXPECT_EQ(Save(SceneView::Of(again), nullptr), bytes);
}

TEST(SceneFileRoundTrip, TreeChunksDecodeToTheTreeThatWasWritten)
{
    auto tree = RoomTree();
    // With a single leaf the hand-made portal would join leaf 0 to itself, and the check of its
    // second leaf would prove little.
    ASSERT_GT(tree->GetLeafCount(), 1);
    CMesh geometry;
    // The mesh is filled from the tree's polygons, and the polygon indices in the leaves refer to
    // its order, so both have to be saved together.
    ASSERT_TRUE(geometry.AppendFromTree(tree.get(), false));
    SceneView view;
    // The view keeps a plain pointer and does not own the mesh, which must stay alive through the
    // save.
    view.Meshes.push_back(&geometry);
    const Bytes bytes = Save(view, tree.get());

    auto loaded = Load(bytes, true);
    ASSERT_EQ(loaded->Code, 0u) << loaded->Reason;
    const CompiledTree& t = loaded->Tree;
    ASSERT_TRUE(t.HasPlanes && t.HasNodes && t.HasLeaves && t.HasPortals && t.HasPVS);
    ASSERT_EQ(t.Planes.size(), tree->Planes.size());
    for (size_t i = 0; i < t.Planes.size(); ++i)
        EXPECT_EQ(t.Planes[i], *tree->Planes[i]);
    ASSERT_EQ(t.Nodes.size(), tree->Nodes.size());
    for (size_t i = 0; i < t.Nodes.size(); ++i)
    {
        EXPECT_EQ(t.Nodes[i].PlaneIndex, tree->Nodes[i]->PlaneIndex);
        EXPECT_EQ(t.Nodes[i].Front, tree->Nodes[i]->Front);
        EXPECT_EQ(t.Nodes[i].Back, tree->Nodes[i]->Back);
        EXPECT_EQ(t.Nodes[i].Bounds, tree->Nodes[i]->Bounds);
    }
    ASSERT_EQ(t.Leaves.size(), tree->Leaves.size());
    for (size_t i = 0; i < t.Leaves.size(); ++i)
    {
        EXPECT_EQ(t.Leaves[i].PolygonIndices, tree->Leaves[i]->PolygonIndices);
        EXPECT_EQ(t.Leaves[i].PortalIndices, tree->Leaves[i]->PortalIndices);
        EXPECT_EQ(t.Leaves[i].PVSOffset, tree->Leaves[i]->PVSOffset);
        EXPECT_EQ(t.Leaves[i].Bounds, tree->Leaves[i]->Bounds);
    }
    ASSERT_EQ(t.Portals.size(), 1u);
    EXPECT_EQ(t.Portals[0].Leaf[1], tree->GetLeafCount() - 1);
    EXPECT_EQ(t.Portals[0].Points, (std::vector<Vector3>{{0, 0, 0}, {1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(t.PVSCompressed, 1);
    EXPECT_EQ(t.PVSData, (Bytes{0xFF, 0x00, 0x02, 0x7F}));

    // The scene part is a plain scene: the tree chunks are skipped without a tree to fill.
    auto plain = Load(bytes, false);
    ASSERT_EQ(plain->Code, 0u);
    ASSERT_EQ(plain->File.Meshes.size(), 1u);
    ExpectSameMesh(geometry, *plain->File.Meshes[0]);

    // The rebuilt tree answers point queries like the original.
    ASSERT_TRUE(FindIndexErrors(t, geometry.PolygonCount()).empty());
    auto rebuilt = MakeTreeFromCompiled(t, loaded->File.Meshes[0].get());
    ASSERT_TRUE(rebuilt);
    // The points lie in a corner of the room, above the block, inside the block, near another
    // corner and outside the room, so open and solid space are both asked for.
    for (const Vector3& p : {Vector3{10, 10, 10}, Vector3{128, 100, 128}, Vector3{128, 32, 128},
                             Vector3{250, 120, 5}, Vector3{-5, 0, 0}})
        EXPECT_EQ(rebuilt->FindLeaf(p), tree->FindLeaf(p));
    EXPECT_EQ(rebuilt->GetPolygonCount(), geometry.PolygonCount());
    EXPECT_EQ(rebuilt->PVSDataSize, 4u);
}

TEST(SceneFileExport, PolygonRecordSizesAndFlags)
{
    struct Case
    {
        int16_t Texture, Second, Third;
        uint32_t Flags;
        uint32_t Size;
    };
    // The smallest record takes 23 bytes: flags 4, normal 12, surface flags 4, channel count 1 and
    // the two styles 2. Each index that is not -1 adds two bytes and its bit, 0x10, 0x20 or 0x40.
    // With all three set, 0x89 becomes 0xF9 and the size 29.
    const Case cases[] = {{-1, -1, -1, 0x89, 23},
                          {0, -1, -1, 0x99, 25},
                          {-1, 5, -1, 0xA9, 25},
                          {-1, -1, 2, 0xC9, 25},
                          {1, 2, 3, 0xF9, 29}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Flags);
        CMesh mesh;
        mesh.Polygons.push_back(MakePolygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
        CPolygon& p = *mesh.Polygons[0];
        p.TextureIndex = c.Texture;
        p.SecondIndex = c.Second;
        p.ThirdIndex = c.Third;
        p.SurfaceFlags = 0x01020304;
        p.StyleA = 0xAA;
        p.StyleB = 0xBB;
        SceneView view;
        view.Meshes.push_back(&mesh);
        CRawReader raw(Save(view, nullptr));
        ASSERT_EQ(raw.Top.size(), 1u);
        ASSERT_EQ(raw.Top[0].Children.size(), 1u);
        const RawChunk& polygons = raw.Top[0].Children[0];
        ASSERT_EQ(polygons.Id, SCENE_CHUNK_POLYGONS);
        // The first child starts after the 4-byte polygon count and the single record.
        ASSERT_EQ(polygons.ChildOffset, 4u + c.Size);
        EXPECT_EQ(U32(polygons.Own, 0), 1u);
        EXPECT_EQ(U32(polygons.Own, 4), c.Flags);
        // The surface flags follow the record's flags (4 bytes) and normal (12 bytes); the outer 4
        // is the polygon count.
        EXPECT_EQ(U32(polygons.Own, 4 + 16), 0x01020304u);
        // The channel count is written even when no index follows, as in the first case.
        EXPECT_EQ(polygons.Own[4 + 20], 1); // channel count
        // The styles are the last two bytes of the record whatever indices precede them, so they
        // are addressed from the end.
        EXPECT_EQ(polygons.Own[polygons.Own.size() - 2], 0xAA);
        EXPECT_EQ(polygons.Own.back(), 0xBB);

        auto loaded = Load(Save(view, nullptr));
        ASSERT_EQ(loaded->Code, 0u);
        ExpectSameMesh(mesh, *loaded->File.Meshes[0]);
    }
}

TEST(SceneFileExport, ChunkOrderNamesAndRecordLayout)
{
    SceneLists scene;
    AddCarriedLists(scene);
    scene.Meshes.push_back(MakeBox({0, 0, 0}, {64, 64, 64}));
    scene.Meshes.push_back(std::make_unique<CMesh>()); // no polygons: not written
    scene.Meshes.push_back(nullptr);
    scene.Meshes.push_back(MakeDetailBox({8, 8, 8}, {16, 16, 16}));
    auto tree = RoomTree();
    CRawReader raw(Save(SceneView::Of(scene), tree.get()));

    std::vector<uint16_t> ids;
    for (const RawChunk& c : raw.Top)
        ids.push_back(c.Id);
    // The two lists come first, then the meshes, the entities and the tree. Four mesh entries give
    // two 0x20 chunks, because the null one and the one without polygons are left out.
    EXPECT_EQ(ids, (std::vector<uint16_t>{0xA0, 0x90, 0x20, 0x20, 0x80, 0x80, 0x2000, 0x2001, 0x2002, 0x2003,
                                          0x2004}));
    for (const RawChunk& c : raw.Top)
    {
        SCOPED_TRACE(c.Id);
        // Entity chunks are named after their entity and are checked separately below; the others
        // have the tree name or none.
        if (c.Id != 0x80)
        {
            EXPECT_EQ(c.Name, c.Id >= 0x2000 ? "KEST1" : "");
        }
    }
    EXPECT_EQ(raw.Top[4].Name, "info_player_start");
    EXPECT_EQ(raw.Top[5].Name, "");

    // Mesh record: name, 8 reserved zero bytes, flags 6, bounds, style; then 0x30 with 0x50 inside.
    const RawChunk& mesh = raw.Top[3];
    // The parts are the name's length byte, the six letters of "Detail", eight reserved bytes,
    // flags, bounds and style. That puts the flags at offset 15, the bounds at 19 and the style at
    // 43.
    ASSERT_EQ(mesh.Own.size(), 1u + 6 + 8 + 4 + 24 + 4);
    EXPECT_EQ(mesh.Own[0], 6);
    EXPECT_EQ(std::string(mesh.Own.begin() + 1, mesh.Own.begin() + 7), "Detail");
    for (size_t i = 7; i < 15; ++i)
        EXPECT_EQ(mesh.Own[i], 0);
    EXPECT_EQ(U32(mesh.Own, 15), 6u);
    EXPECT_EQ(U32(mesh.Own, 43), MESH_STYLE_DETAIL);
    ASSERT_EQ(mesh.Children.size(), 1u);
    ASSERT_EQ(mesh.Children[0].Children.size(), 1u);
    const RawChunk& vertices = mesh.Children[0].Children[0];
    EXPECT_EQ(vertices.Id, SCENE_CHUNK_VERTICES);
    // Nine header bytes hold the format and two counts. Each of the six box sides then takes 7
    // bytes (reserved 1, vertex count 2, flags 4) and four vertices of 32 bytes, which makes 819
    // in all.
    ASSERT_EQ(vertices.Own.size(), 9u + 6 * (7 + 4 * 32));
    EXPECT_EQ(vertices.Own[0], 1);
    EXPECT_EQ(U32(vertices.Own, 1), 24u); // total vertices
    EXPECT_EQ(U32(vertices.Own, 5), 6u);  // polygons
    // The writer puts 16 in this byte, while the hand-made files above use 0 and load as well.
    EXPECT_EQ(vertices.Own[9], 16);       // reserved
    // The 16-bit vertex count is stored with its low byte first.
    EXPECT_EQ(vertices.Own[10] | (vertices.Own[11] << 8), 4);
    EXPECT_EQ(U32(vertices.Own, 12), 0x45u);

    // Entity record: code, text, reserved zero, matrix, data size, data.
    const RawChunk& entity = raw.Top[4];
    // The text "angle 90" takes one length byte and eight characters after the 2-byte code, so the
    // reserved word that must be zero sits at offset 11.
    ASSERT_EQ(entity.Own.size(), 2u + 1 + 8 + 4 + 64 + 4 + 3);
    EXPECT_EQ(U32(entity.Own, 11), 0u);

    // Tree chunks: counts and record sizes.
    EXPECT_EQ(raw.Top[6].Own.size(), 4 + 16 * tree->Planes.size());
    // A node is three 32-bit indices and a bounding box of six floats: 12 + 24 = 36 bytes.
    EXPECT_EQ(raw.Top[7].Own.size(), 4 + 36 * tree->Nodes.size());
    // Leaves vary in size: 40 fixed bytes and 4 for each polygon or portal index, added to the
    // leading 4-byte count.
    size_t leafBytes = 4;
    for (const auto& leaf : tree->Leaves)
        leafBytes += 40 + 4 * (leaf->PolygonIndices.size() + leaf->PortalIndices.size());
    EXPECT_EQ(raw.Top[8].Own.size(), leafBytes);
    // One portal: owner and two leaves in 12 bytes, a 2-byte vertex count and three points of 12
    // bytes.
    EXPECT_EQ(raw.Top[9].Own.size(), 4u + 12 + 2 + 3 * 12);
    // A 4-byte size, the compression byte and the four data bytes.
    EXPECT_EQ(raw.Top[10].Own.size(), 4u + 1 + 4);
}

TEST(SceneFileExport, EmptyTreeArraysAndMissingPVSWriteNoChunk)
{
    auto tree = RoomTree();
    // Both the size and the buffer of the PVS are cleared, so the tree really has none; with the
    // portals gone too, only planes, nodes and leaves remain to be written.
    tree->SetPVSData(nullptr, 0, false);
    tree->PVSData.reset();
    tree->Portals.clear();
    CRawReader raw(Save(SceneView(), tree.get()));
    std::vector<uint16_t> ids;
    for (const RawChunk& c : raw.Top)
        ids.push_back(c.Id);
    EXPECT_EQ(ids, (std::vector<uint16_t>{0x2000, 0x2001, 0x2002}));
}

TEST(SceneFileImport, OptionalFieldsAndSkippedBlocks)
{
    // Polygon record with every optional field; channel count 3 on the indices.
    auto fullPolygon = [](CSceneFile& f)
    {
        // All nine flag bits are set. The fields do not strictly follow the bit order: the surface
        // flags of 0x08 come before the block of 0x04, and a reader that went by bit order would
        // take one for the other.
        f.WriteU32(0x1FF);
        Floats(f, {0.0f, 0.0f, 1.0f});
        f.WriteU8(0xEE);    // 0x02 reserved
        f.WriteU32(0x55AA); // 0x08 surface flags, before the 0x04 block
        f.WriteU8(1);       // 0x04 block
        f.WriteU16(2);
        f.WriteU16(0xFFFF);
        // With three channels each index is stored three times in a row. Only the first of each
        // group is kept, so the expected values are 4, 5 and 6.
        f.WriteU8(3); // channels
        for (int16_t v : {4, 40, 400})
            f.WriteI16(v);
        for (int16_t v : {5, 50, 500})
            f.WriteI16(v);
        for (int16_t v : {6, 60, 600})
            f.WriteI16(v);
        f.WriteU8(7);
        f.WriteU8(8);
        f.WriteU16(1); // 0x100 block
        f.WriteU8(0);
    };
    auto twoPolygons = [&](CSceneFile& f)
    {
        fullPolygon(f);
        // A short record straight after the full one: if the reader missed a byte of the first,
        // this one would decode wrongly. The fields it lacks must stay at their defaults, -1 for
        // the second index and 0 for the surface flags.
        f.WriteU32(0x11); // normal and texture index with one channel
        Floats(f, {1.0f, 0.0f, 0.0f});
        f.WriteU8(1);
        f.WriteI16(9);
    };
    auto vertices = [](CSceneFile& f)
    {
        f.WriteU8(1);
        // Five vertices in total, two in the first block and three in the second.
        f.WriteU32(5);
        f.WriteU32(2);
        // Block 0: every skipped field, channels (3, 2): tu/tv stay 0, 12 + 8 bytes skipped per vertex.
        f.WriteU8(0);
        f.WriteU16(2);
        f.WriteU32(0xFF);
        // Two channels with 3 and 2 components. The first is not a 2-component one, so no texture
        // coordinates are taken, but its size still has to be counted to reach the next vertex.
        f.WriteU8(2);
        f.WriteU8(3);
        f.WriteU8(2);
        for (int v = 0; v < 2; ++v)
        {
            const float b = static_cast<float>(10 * v);
            // Position and normal are real; the 77, 66 and 55 values mark data to be skipped.
            // Vertex 1 has b = 10 and must come back at (11, 12, 13), which works only if all 14
            // floats of vertex 0 were passed over.
            Floats(f, {b + 1, b + 2, b + 3, 0, 1, 0, 77, 77, 77});
            Floats(f, {66, 66, 66, 55, 55});
        }
        // Block 1: channels (2, 1): tu/tv from the first, 4 bytes skipped.
        f.WriteU8(0);
        f.WriteU16(3);
        f.WriteU32(0xC1);
        // The same layout with dimensions 2 and 1: now the first channel gives the texture
        // coordinates, and the value 9 is skipped.
        f.WriteU8(2);
        f.WriteU8(2);
        f.WriteU8(1);
        for (int v = 0; v < 3; ++v)
            Floats(f, {static_cast<float>(v), 0, 0, 0.25f * static_cast<float>(v), 0.5f, 9});
    };
    const Bytes bytes = OneMesh(0x0F, twoPolygons, 2, vertices);
    auto loaded = Load(bytes);
    ASSERT_EQ(loaded->Code, 0u) << loaded->Reason;
    ASSERT_EQ(loaded->File.Meshes.size(), 1u);
    const CMesh& mesh = *loaded->File.Meshes[0];
    EXPECT_EQ(mesh.Name, "M");
    // Flag 0x02 was set with default bounds, and these stand even though the vertices span a real
    // box. Stored bounds take precedence over computed ones.
    EXPECT_EQ(mesh.Bounds, CBounds());
    ASSERT_EQ(mesh.PolygonCount(), 2);
    const CPolygon& a = *mesh.Polygons[0];
    EXPECT_EQ(a.Normal, Vector3(0, 0, 1));
    EXPECT_EQ(a.SurfaceFlags, 0x55AAu);
    EXPECT_EQ(a.TextureIndex, 4);
    EXPECT_EQ(a.SecondIndex, 5);
    EXPECT_EQ(a.ThirdIndex, 6);
    EXPECT_EQ(a.StyleA, 7);
    EXPECT_EQ(a.StyleB, 8);
    const CPolygon& b = *mesh.Polygons[1];
    EXPECT_EQ(b.Normal, Vector3(1, 0, 0));
    EXPECT_EQ(b.TextureIndex, 9);
    EXPECT_EQ(b.SecondIndex, -1);
    EXPECT_EQ(b.SurfaceFlags, 0u);
    ASSERT_EQ(a.VertexCount, 2);
    EXPECT_EQ(a.Vertices[1].Position, Vector3(11, 12, 13));
    EXPECT_EQ(a.Vertices[1].Normal, Vector3(0, 1, 0));
    EXPECT_EQ(a.Vertices[1].tu, 0.0f);
    EXPECT_EQ(a.Vertices[1].tv, 0.0f);
    ASSERT_EQ(b.VertexCount, 3);
    EXPECT_EQ(b.Vertices[2].Position, Vector3(2, 0, 0));
    // The second block has no normals, so the vertex normal stays zero and is not filled in from
    // the polygon.
    EXPECT_EQ(b.Vertices[2].Normal, Vector3());
    EXPECT_EQ(b.Vertices[2].tu, 0.5f);
    EXPECT_EQ(b.Vertices[2].tv, 0.5f);
}

TEST(SceneFileImport, SceneEdgeCases)
{
    // The shortest useful record here, a normal and nothing else: 16 bytes with its flags.
    const auto triangle = [](CSceneFile& f)
    {
        f.WriteU32(0x01);
        Floats(f, {0, 0, 1});
    };
    {
        SCOPED_TRACE("mesh without bounds and without polygons");
        auto loaded = Load(Build(
            [](CSceneFile& f)
            {
                f.BeginChunk(SCENE_CHUNK_MESH);
                MeshRecord(f, "", 0);
                f.EndChunk();
            }));
        ASSERT_EQ(loaded->Code, 0u);
        ASSERT_EQ(loaded->File.Meshes.size(), 1u);
        EXPECT_EQ(loaded->File.Meshes[0]->PolygonCount(), 0);
        EXPECT_TRUE(loaded->File.Meshes[0]->Bounds.IsEmpty());
    }
    {
        SCOPED_TRACE("bounds computed from the vertices; stored bounds and style kept");
        auto computed = Load(OneMesh(0x00, triangle, 1,
                                     [](CSceneFile& f)
                                     {
                                         f.WriteU8(1);
                                         f.WriteU32(3);
                                         f.WriteU32(1);
                                         SimpleVertexBlock(f, {{1, 2, 3}, {-4, 5, 6}, {7, -8, 0}});
                                     }));
        ASSERT_EQ(computed->Code, 0u);
        // Mesh flags 0 mean that no bounds are stored, so they come from the three vertices: the
        // lowest values are -4, -8, 0 and the highest 7, 5, 6.
        EXPECT_EQ(computed->File.Meshes[0]->Bounds, CBounds({-4, -8, 0}, {7, 5, 6}));
        EXPECT_EQ(computed->File.Meshes[0]->Polygons[0]->Vertices[2].tv, 2.5f);

        auto stored = Load(Build(
            [](CSceneFile& f)
            {
                f.BeginChunk(SCENE_CHUNK_MESH);
                // Flags 0x07 also include the sixteen values of 99, which must be skipped before
                // the bounds are read.
                MeshRecord(f, "", 0x07, CBounds({1, 1, 1}, {2, 2, 2}), 5);
                f.EndChunk();
            }));
        ASSERT_EQ(stored->Code, 0u);
        EXPECT_EQ(stored->File.Meshes[0]->Bounds, CBounds({1, 1, 1}, {2, 2, 2}));
        EXPECT_EQ(stored->File.Meshes[0]->Style, 5u);
    }
    {
        SCOPED_TRACE("vertex format 2 is ignored");
        auto loaded = Load(OneMesh(0x00, triangle, 1,
                                   [](CSceneFile& f)
                                   {
                                       // The first byte of a vertex chunk is its format, and the
                                       // tests that expect vertices use 1. Another value leaves
                                       // the polygon without vertices but is no error.
                                       f.WriteU8(2);
                                       f.WriteU32(3);
                                       f.WriteU32(1);
                                       SimpleVertexBlock(f, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
                                   }));
        ASSERT_EQ(loaded->Code, 0u);
        EXPECT_EQ(loaded->File.Meshes[0]->Polygons[0]->VertexCount, 0);
    }
    {
        SCOPED_TRACE("texture with data size 0 followed directly by the next");
        auto loaded = Load(Build(
            [](CSceneFile& f)
            {
                f.BeginChunk(SCENE_CHUNK_TEXTURES);
                f.WriteU32(2);
                f.WriteU8(1);
                f.WriteString(2, "a.png");
                f.WriteU8(0);
                // No data bytes follow a size of 0, so the next byte already belongs to the second
                // texture. A reader that expected at least one byte would lose its place here.
                f.WriteU32(0);
                f.WriteU8(2);
                f.WriteString(2, "b");
                f.WriteU8(3);
                f.WriteU32(1);
                f.WriteU8(0x42);
                f.EndChunk();
            }));
        ASSERT_EQ(loaded->Code, 0u);
        ASSERT_EQ(loaded->File.Textures.size(), 2u);
        EXPECT_TRUE(loaded->File.Textures[0]->Data.empty());
        EXPECT_EQ(loaded->File.Textures[1]->Name, "b");
        EXPECT_EQ(loaded->File.Textures[1]->Data, Bytes{0x42});
    }
    {
        SCOPED_TRACE("mesh inside a group; 0x40 and unknown chunks skipped with their children");
        auto loaded = Load(Build(
            [&](CSceneFile& f)
            {
                // Groups are entered, so a mesh within one is loaded, whereas a chunk with the
                // ignored id is passed over together with its children, even a well-formed mesh.
                f.BeginChunk(SCENE_CHUNK_GROUP);
                f.BeginChunk(SCENE_CHUNK_IGNORED);
                f.BeginChunk(SCENE_CHUNK_MESH); // inside 0x40: never read
                MeshRecord(f, "hidden", 0);
                f.EndChunk();
                f.EndChunk();
                f.BeginChunk(SCENE_CHUNK_MESH);
                MeshRecord(f, "grouped", 0);
                f.BeginChunk(SCENE_CHUNK_POLYGONS);
                f.WriteU32(1);
                triangle(f);
                f.EndChunk();
                f.EndChunk();
                f.EndChunk();
                f.BeginChunk(0xB0);
                f.WriteU32(1);
                f.EndChunk();
            }));
        ASSERT_EQ(loaded->Code, 0u) << loaded->Reason;
        ASSERT_EQ(loaded->File.Meshes.size(), 1u);
        EXPECT_EQ(loaded->File.Meshes[0]->Name, "grouped");
        EXPECT_EQ(loaded->File.Meshes[0]->PolygonCount(), 1);
    }
}

TEST(SceneFileImport, ScenePartsOutsideTheirParentFail)
{
    // A polygon chunk belongs directly in a mesh and a vertex chunk directly in a polygon chunk.
    // The vertex cases contain just the format byte, yet the parent error is expected and not one
    // about a short record.
    const std::pair<const char*, Bytes> cases[] = {
        {"top-level polygon chunk", Build(
                                        [](CSceneFile& f)
                                        {
                                            f.BeginChunk(SCENE_CHUNK_POLYGONS);
                                            f.WriteU32(1);
                                            f.WriteU32(0);
                                            f.EndChunk();
                                        })},
        {"top-level vertex chunk", Build(
                                       [](CSceneFile& f)
                                       {
                                           f.BeginChunk(SCENE_CHUNK_VERTICES);
                                           f.WriteU8(1);
                                           f.EndChunk();
                                       })},
        {"vertex chunk in a group", Build(
                                        [](CSceneFile& f)
                                        {
                                            f.BeginChunk(SCENE_CHUNK_GROUP);
                                            f.BeginChunk(SCENE_CHUNK_VERTICES);
                                            f.WriteU8(1);
                                            f.EndChunk();
                                            f.EndChunk();
                                        })},
        {"polygon chunk inside a polygon chunk", Build(
                                                     [](CSceneFile& f)
                                                     {
                                                         f.BeginChunk(SCENE_CHUNK_MESH);
                                                         MeshRecord(f, "", 0);
                                                         f.BeginChunk(SCENE_CHUNK_POLYGONS);
                                                         f.WriteU32(1);
                                                         f.WriteU32(0);
                                                         f.BeginChunk(SCENE_CHUNK_POLYGONS);
                                                         f.WriteU32(1);
                                                         f.WriteU32(0);
                                                         f.EndChunk();
                                                         f.EndChunk();
                                                         f.EndChunk();
                                                     })},
    };
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(Load(bytes)->Code, CHUNK_ERROR_PARENT);
    }
}

TEST(SceneFileImport, MalformedRecordsFailWithTheirCode)
{
    // Writes a count and, independently of it, a number of zero bytes. Four zero bytes form a
    // complete record with no fields, so 16 bytes can hold at most four polygons: a count of 5 is
    // too many, and a count of 4 with 15 bytes is one byte short.
    const auto polygonChunk = [](uint32_t count, size_t recordBytes)
    {
        return Build(
            [=](CSceneFile& f)
            {
                f.BeginChunk(SCENE_CHUNK_MESH);
                MeshRecord(f, "", 0);
                f.BeginChunk(SCENE_CHUNK_POLYGONS);
                f.WriteU32(count);
                for (size_t i = 0; i < recordBytes; ++i)
                    f.WriteU8(0);
                f.EndChunk();
                f.EndChunk();
            });
    };
    // Writes as many empty polygon records as asked, then a single vertex block header followed by
    // zero bytes. The block count, the vertex count and the bytes present can contradict each
    // other, which is what the cases use: two vertices with positions need 24 bytes, and one case
    // supplies 23.
    const auto vertexChunk =
        [](uint32_t polygons, uint32_t blocks, uint16_t vertices, uint32_t flags, size_t vertexBytes)
    {
        return Build(
            [=](CSceneFile& f)
            {
                f.BeginChunk(SCENE_CHUNK_MESH);
                MeshRecord(f, "", 0);
                f.BeginChunk(SCENE_CHUNK_POLYGONS);
                f.WriteU32(polygons);
                for (uint32_t i = 0; i < polygons; ++i)
                    f.WriteU32(0);
                f.BeginChunk(SCENE_CHUNK_VERTICES);
                f.WriteU8(1);
                f.WriteU32(0);
                f.WriteU32(blocks);
                f.WriteU8(0);
                f.WriteU16(vertices);
                f.WriteU32(flags);
                for (size_t i = 0; i < vertexBytes; ++i)
                    f.WriteU8(0);
                f.EndChunk();
                f.EndChunk();
                f.EndChunk();
            });
    };
    const auto listChunk = [](uint16_t id, const std::function<void(CSceneFile&)>& body)
    {
        return Build(
            [&](CSceneFile& f)
            {
                // Ids from 0x2000 on are tree chunks, which carry their own name; it has to be set
                // before the chunk begins.
                if (id >= 0x2000)
                    f.SetChunkName(TREE_CHUNK_NAME, TREE_CHUNK_NAME_LENGTH);
                f.BeginChunk(id);
                body(f);
                f.EndChunk();
            });
    };
    struct Case
    {
        const char* Name;
        Bytes File;
        uint32_t Code;
    };
    // Two kinds of failure are kept apart. Counts and data sizes that the bytes of the chunk
    // cannot hold expect the memory code, and so does a polygon count of 0. The structure code is
    // for fields that end early, a name or extra block longer than its chunk, and more vertex
    // blocks than polygons. Vertices without fields take no bytes each, so their count cannot be
    // measured against the data and is refused as well.
    const Case cases[] = {
        {"polygon count 0xFFFFFFFF", polygonChunk(0xFFFFFFFF, 16), CHUNK_ERROR_MEMORY},
        {"polygon count 0", polygonChunk(0, 16), CHUNK_ERROR_MEMORY},
        {"polygon count beyond the records", polygonChunk(5, 16), CHUNK_ERROR_MEMORY},
        {"polygon records one byte short", polygonChunk(4, 15), CHUNK_ERROR_MEMORY},
        {"polygon record cut off",
         Build(
             [](CSceneFile& f)
             {
                 f.BeginChunk(SCENE_CHUNK_MESH);
                 MeshRecord(f, "", 0);
                 f.BeginChunk(SCENE_CHUNK_POLYGONS);
                 // Two records need at least 8 bytes and 24 follow, so the count itself passes.
                 // The failure comes later, when the second normal has 4 of its 12 bytes.
                 f.WriteU32(2);
                 f.WriteU32(0x01);
                 Floats(f, {0, 0, 1});
                 f.WriteU32(0x01);
                 f.WriteU32(0);
                 f.EndChunk();
                 f.EndChunk();
             }),
         CHUNK_ERROR_STRUCTURE},
        {"vertex blocks for more polygons than the mesh holds", vertexChunk(1, 2, 0, 0, 20),
         CHUNK_ERROR_STRUCTURE},
        {"vertex block count 0xFFFFFFFF", vertexChunk(1, 0xFFFFFFFF, 0, 0, 20), CHUNK_ERROR_MEMORY},
        {"vertex count beyond the data", vertexChunk(1, 1, 0xFFFF, 0x45, 64), CHUNK_ERROR_MEMORY},
        {"vertices without fields", vertexChunk(1, 1, 0xFFFF, 0x02, 64), CHUNK_ERROR_MEMORY},
        {"vertex data one byte short", vertexChunk(1, 1, 2, 0x01, 23), CHUNK_ERROR_MEMORY},
        {"vertex channel dimensions cut off", vertexChunk(1, 1, 1, 0x80, 0), CHUNK_ERROR_STRUCTURE},
        {"texture count 0xFFFFFFFF",
         listChunk(SCENE_CHUNK_TEXTURES,
                   [](CSceneFile& f)
                   {
                       f.WriteU32(0xFFFFFFFF);
                       f.WriteU32(0);
                       f.WriteU32(0);
                   }),
         CHUNK_ERROR_MEMORY},
        {"texture data size beyond the chunk",
         listChunk(SCENE_CHUNK_TEXTURES,
                   [](CSceneFile& f)
                   {
                       f.WriteU32(1);
                       f.WriteU8(0);
                       f.WriteU16(0);
                       f.WriteU8(0);
                       // Adding 16 or more to this size wraps around in 32 bits, so a check that
                       // sums position and size in that width would let it through.
                       f.WriteU32(0xFFFFFFF0);
                       f.WriteU32(0);
                   }),
         CHUNK_ERROR_MEMORY},
        {"texture name past the chunk",
         listChunk(SCENE_CHUNK_TEXTURES,
                   [](CSceneFile& f)
                   {
                       f.WriteU32(1);
                       f.WriteU8(0);
                       f.WriteU16(0xFFFF);
                       f.WriteU32(0);
                       f.WriteU32(0);
                   }),
         CHUNK_ERROR_STRUCTURE},
        {"material count beyond the records",
         listChunk(SCENE_CHUNK_MATERIALS,
                   [](CSceneFile& f)
                   {
                       f.WriteU32(2);
                       // The colours and the power of one material take 68 bytes by themselves, so
                       // 69 bytes cannot hold two records.
                       for (int i = 0; i < 69; ++i)
                           f.WriteU8(0);
                   }),
         CHUNK_ERROR_MEMORY},
        {"entity data size beyond the chunk",
         listChunk(SCENE_CHUNK_ENTITY,
                   [](CSceneFile& f)
                   {
                       f.WriteU16(1);
                       f.WriteU8(0);
                       f.WriteU32(0);
                       for (int i = 0; i < 16; ++i)
                           f.WriteF32(0);
                       // The record is complete up to its data size, which promises 1000 bytes
                       // where none follow.
                       f.WriteU32(1000);
                   }),
         CHUNK_ERROR_MEMORY},
        {"entity record cut off", listChunk(SCENE_CHUNK_ENTITY, [](CSceneFile& f) { f.WriteU16(1); }),
         CHUNK_ERROR_STRUCTURE},
        {"mesh extra block past the chunk",
         Build(
             [](CSceneFile& f)
             {
                 f.BeginChunk(SCENE_CHUNK_MESH);
                 // Written by hand, because MeshRecord writes an extra block whose length matches
                 // its bytes. Here 100 bytes are announced and the chunk ends.
                 f.WriteU8(0);
                 f.WriteU32(0);
                 f.WriteU32(0);
                 f.WriteU32(0x08);
                 f.WriteU16(100);
                 f.EndChunk();
             }),
         CHUNK_ERROR_STRUCTURE},
        {"plane count beyond the chunk",
         listChunk(TREE_CHUNK_PLANES,
                   [](CSceneFile& f)
                   {
                       // At 16 bytes a plane this count needs exactly 2^32 bytes, which becomes 0
                       // in 32-bit arithmetic and would seem to fit.
                       f.WriteU32(0x10000000);
                       f.WriteU32(0);
                   }),
         CHUNK_ERROR_MEMORY},
        {"leaf index counts beyond the chunk",
         listChunk(TREE_CHUNK_LEAVES,
                   [](CSceneFile& f)
                   {
                       f.WriteU32(1);
                       for (int i = 0; i < 7; ++i)
                           f.WriteU32(0);
                       // Two index counts of 2^32 - 1 at 4 bytes each go far beyond 32 bits, so
                       // their sum and product have to be formed in a wider type.
                       f.WriteU32(0xFFFFFFFF);
                       f.WriteU32(0xFFFFFFFF);
                       f.WriteU32(0);
                   }),
         CHUNK_ERROR_MEMORY},
        {"portal vertex count beyond the chunk",
         listChunk(TREE_CHUNK_PORTALS,
                   [](CSceneFile& f)
                   {
                       f.WriteU32(1);
                       for (int i = 0; i < 3; ++i)
                           f.WriteI32(0);
                       // 65535 points of 12 bytes are announced and none are present.
                       f.WriteU16(0xFFFF);
                   }),
         CHUNK_ERROR_MEMORY},
        {"PVS size beyond the chunk",
         listChunk(TREE_CHUNK_PVS,
                   [](CSceneFile& f)
                   {
                       f.WriteU32(0x7FFFFFFF);
                       f.WriteU8(1);
                       f.WriteU32(0);
                   }),
         CHUNK_ERROR_MEMORY},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Loaded with a tree, since the plane, leaf, portal and PVS cases would otherwise be
        // skipped without an error.
        auto loaded = Load(c.File, true);
        EXPECT_EQ(loaded->Code, c.Code) << loaded->Reason;
        EXPECT_FALSE(loaded->Reason.empty());
    }
}

TEST(SceneFileImport, EveryTruncatedPrefixOfACompiledFileFailsCleanly)
{
    SceneLists scene;
    AddCarriedLists(scene);
    scene.Meshes.push_back(MakeBox({0, 0, 0}, {32, 32, 32}, 0));
    auto tree = RoomTree();
    const Bytes bytes = Save(SceneView::Of(scene), tree.get());
    for (size_t n = 0; n < bytes.size(); ++n)
    {
        SCOPED_TRACE(n);
        const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        auto loaded = Load(prefix, true);
        // The file header is 24 bytes: anything shorter is not recognised as a file, and exactly
        // 24 is a valid file with no chunks. Longer prefixes must fail, even one that ends between
        // two top-level chunks, so the loader has to notice that a promised chunk is absent.
        EXPECT_EQ(loaded->Code, n < 24 ? CHUNK_ERROR_BAD_FILE : n == 24 ? 0u : CHUNK_ERROR_STRUCTURE);
    }
    EXPECT_EQ(Load(bytes, true)->Code, 0u);
}

TEST(SceneFileImport, CorruptedBytesNeverCrash)
{
    // Every single byte of a compiled file flipped in turn: each load ends with success or a coded error
    // (and the sanitizer builds check that none reads or writes outside its data).
    SceneLists scene;
    AddCarriedLists(scene);
    scene.Meshes.push_back(MakeBox({0, 0, 0}, {32, 32, 32}, 0));
    auto tree = RoomTree();
    const Bytes bytes = Save(SceneView::Of(scene), tree.get());
    size_t failures = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        // The first pattern inverts the whole byte; the second changes only its top bit, which
        // turns small counts into large ones and flips signs.
        for (uint8_t pattern : {uint8_t(0xFF), uint8_t(0x80)})
        {
            Bytes corrupt = bytes;
            corrupt[i] ^= pattern;
            auto loaded = Load(corrupt, true);
            failures += loaded->Code != 0;
            // A code and a reason must come together, so a failure is not silent and a success
            // carries no leftover message.
            EXPECT_EQ(loaded->Code != 0, !loaded->Reason.empty());
        }
    }
    // Many flips only change a value and still load. At least one must fail, or the loop would not
    // have exercised the error paths.
    EXPECT_GT(failures, 0u);
}

TEST(SceneFileImport, ImportSceneFileReportsCodeAndReleasesPartialLists)
{
    CScratchDir dir;
    SceneLists scene;
    scene.Meshes.push_back(MakeBox({0, 0, 0}, {8, 8, 8}));
    Bytes bytes = Save(SceneView::Of(scene), nullptr);
    // One missing byte is enough to make the load fail after much of the mesh has been read.
    bytes.resize(bytes.size() - 1);
    const std::string path = dir.Write("cut.vln", std::string(bytes.begin(), bytes.end()));

    SceneLists loaded;
    // The target list starts with a mesh of its own. After the failed import it must be empty, so
    // neither this mesh nor a partly read one remains.
    loaded.Meshes.push_back(MakeBox({0, 0, 0}, {1, 1, 1}));
    const SceneFileResult result = ImportSceneFile(path, loaded);
    EXPECT_EQ(result.Code, CHUNK_ERROR_STRUCTURE);
    EXPECT_NE(result.Reason.find("offset"), std::string::npos) << result.Reason;
    EXPECT_TRUE(loaded.Meshes.empty());

    const SceneFileResult missing = ImportSceneFile(dir.File("absent.vln"), loaded);
    EXPECT_EQ(missing.Code, CHUNK_ERROR_BAD_FILE);
}

namespace
{
// A memory output that refuses every byte after the first `budget`.
class CBudgetStream : public CChunkStream
{
public:
    explicit CBudgetStream(size_t budget) : m_Inner(m_Bytes), m_Budget(budget) {}
    size_t Read(void* buffer, size_t n) override { return m_Inner.Read(buffer, n); }
    size_t Write(const void* buffer, size_t n) override
    {
        // A write is accepted whole or refused whole: with a budget of 30, eight bytes at position
        // 24 would end at 32, so none are written. The test uses the current position, so going
        // back to rewrite earlier bytes remains possible.
        const size_t allowed = static_cast<size_t>(m_Inner.Tell()) + n <= m_Budget ? n : 0;
        return allowed ? m_Inner.Write(buffer, n) : 0;
    }
    bool Seek(int64_t position) override { return m_Inner.Seek(position); }
    int64_t Tell() const override { return m_Inner.Tell(); }
    int64_t Size() const override { return m_Inner.Size(); }
    // Reports success regardless, so the error the tests expect has to come from a refused write.
    bool Finish() override { return true; }
    void Discard() override {}

private:
    // Declared before the inner stream, which is constructed on it; members are initialised in the
    // order of their declaration.
    Bytes m_Bytes;
    CChunkMemoryWriteStream m_Inner;
    size_t m_Budget;
};
} // namespace

TEST(SceneFileExport, CompilerExportWritesBrushesThenDetailMeshesWithoutATree)
{
    CCompiler compiler;
    // A reference to the compiler's own scene. The meshes are added in an order that differs from
    // the export's: detail first, then null, a brush, an empty detail mesh and another brush.
    SceneLists& scene = compiler.GetScene();
    scene.Meshes.push_back(MakeDetailBox({0, 0, 0}, {4, 4, 4}));
    scene.Meshes.push_back(nullptr);
    scene.Meshes.push_back(MakeBox({10, 0, 0}, {20, 10, 10}));
    scene.Meshes.push_back(std::make_unique<CMesh>());
    scene.Meshes.back()->Style = MESH_STYLE_DETAIL;
    scene.Meshes.push_back(MakeBox({30, 0, 0}, {40, 10, 10}));
    AddCarriedLists(scene);

    CScratchDir dir;
    const std::string path = dir.File("out.bwf");
    // Nothing has been run, so the compiler has no tree and the meshes are exported as they are.
    ASSERT_TRUE(compiler.ExportScene(path.c_str()));
    CSceneFile file;
    CompiledTree tree;
    file.Load(path, &tree);
    EXPECT_FALSE(tree.Present());
    ASSERT_EQ(file.Meshes.size(), 3u);
    // Brushes 2 and 4 come first in their original order, followed by detail mesh 0. The null
    // entry 1 and the empty entry 3 are dropped, which turns five entries into three.
    ExpectSameMesh(*scene.Meshes[2], *file.Meshes[0]);
    ExpectSameMesh(*scene.Meshes[4], *file.Meshes[1]);
    ExpectSameMesh(*scene.Meshes[0], *file.Meshes[2]);
    ExpectSameCarriedLists(scene, file);
    EXPECT_EQ(scene.Meshes.size(), 5u); // the compiler's scene is untouched

    // A write that fails part-way is reported with its code; a later good export still works.
    for (size_t budget : {size_t(0), size_t(30), size_t(200)})
    {
        SCOPED_TRACE(budget);
        const SceneFileResult failed = ExportCompiledScene(compiler, std::make_unique<CBudgetStream>(budget));
        EXPECT_EQ(failed.Code, CHUNK_ERROR_IO);
        EXPECT_FALSE(failed.Reason.empty());
    }
    EXPECT_FALSE(compiler.ExportScene(dir.File("missing/out.bwf").c_str()));
    EXPECT_FALSE(compiler.ExportScene(nullptr));
}

TEST(SceneFileExport, CompiledLevelExportsItsTreeAndReadsBackConsistent)
{
    CScratchDir dir;
    MultiRoomOptions options;
    options.RoomsX = 2;
    options.RoomsZ = 2;
    SceneLists source = GenerateMultiRoom(options);
    AddCarriedLists(source);
    size_t detailMeshes = 0;
    // Counts detail meshes that have polygons, since empty ones are not written. The pointer is
    // tested first because the list may hold null entries.
    for (const auto& mesh : source.Meshes)
        detailMeshes += mesh && mesh->IsDetail() && mesh->PolygonCount() > 0;
    ASSERT_GT(detailMeshes, 0u);
    const std::string input = dir.File("level.vln");
    {
        // The inner scope destroys the writer before the compiler opens the same file.
        CSceneFile file;
        file.Save(input, SceneView::Of(source), nullptr);
    }

    CCompiler compiler;
    compiler.SetFileName(input);
    ASSERT_TRUE(compiler.Run());
    const CBSPTree* tree = compiler.GetTree();
    ASSERT_NE(tree, nullptr);
    ASSERT_GT(tree->GetLeafCount(), 1);
    ASSERT_GT(tree->GetPortalCount(), 0); // the default run has portals and PVS: every tree chunk is written
    ASSERT_NE(tree->PVSData, nullptr);
    const std::string output = dir.File("level.bwf");
    ASSERT_TRUE(compiler.ExportScene(output.c_str()));

    CSceneFile file;
    CompiledTree compiled;
    file.Load(output, &compiled);
    // The compiled geometry becomes one mesh at the front, and the detail meshes follow it
    // unchanged in number.
    ASSERT_EQ(file.Meshes.size(), 1 + detailMeshes);
    // Built from the tree the same way the exported mesh is expected to be. Polygon order is
    // compared too, because the leaves refer to polygons by index.
    CMesh expected;
    ASSERT_TRUE(expected.AppendFromTree(tree, false));
    ExpectSameMesh(expected, *file.Meshes[0]);
    for (size_t i = 1; i < file.Meshes.size(); ++i)
        EXPECT_TRUE(file.Meshes[i]->IsDetail());
    ExpectSameCarriedLists(source, file);

    EXPECT_EQ(compiled.Planes.size(), tree->Planes.size());
    EXPECT_EQ(compiled.Nodes.size(), tree->Nodes.size());
    EXPECT_EQ(compiled.Leaves.size(), tree->Leaves.size());
    EXPECT_EQ(compiled.Portals.size(), tree->Portals.size());
    EXPECT_EQ(compiled.HasPVS, tree->PVSData != nullptr);
    EXPECT_EQ(compiled.PVSData.size(), tree->PVSDataSize);
    const std::vector<std::string> errors = FindIndexErrors(compiled, file.Meshes[0]->PolygonCount());
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(file.Meshes[0]->PolygonCount(), tree->GetPolygonCount()); // nothing removed in a sealed level
}

TEST(CompiledTreeChecks, EveryBrokenIndexOrShapeIsFoundAndBlocksTheRebuild)
{
    auto source = RoomTree();
    CMesh geometry;
    ASSERT_TRUE(geometry.AppendFromTree(source.get(), false));
    SceneView view;
    view.Meshes.push_back(&geometry);
    auto loaded = Load(Save(view, source.get()), true);
    ASSERT_EQ(loaded->Code, 0u);
    // Kept as an intact copy from which each case starts.
    const CompiledTree good = loaded->Tree;
    // The shared-leaf case needs a second node beside the one that owns the leaf.
    ASSERT_GE(good.Nodes.size(), 2u);
    const int32_t polygons = geometry.PolygonCount();
    // The undamaged tree must pass both checks first; otherwise the refusals below would prove
    // nothing.
    ASSERT_TRUE(FindIndexErrors(good, polygons).empty());
    ASSERT_TRUE(MakeTreeFromCompiled(good, &geometry));

    // Index of a node whose front child is a leaf, for the shape cases.
    size_t withLeaf = 0;
    // Stops at the first node with a leaf in front. If there is none the index ends up equal to
    // the node count, which the assertion below catches before it is used.
    while (withLeaf < good.Nodes.size() && !BSPChildIsLeaf(good.Nodes[withLeaf].Front))
        ++withLeaf;
    ASSERT_LT(withLeaf, good.Nodes.size());

    struct Case
    {
        const char* Name;
        std::function<void(CompiledTree&)> Break;
    };
    // Where an index is too large it equals the size of its list, the first invalid value, so a
    // check that is off by one would miss it. The shape cases keep the indices in range but break
    // the tree: a child that leads back to the root, which is a self-reference if that node is the
    // root itself, and a leaf reached from two parents.
    const Case cases[] = {
        {"plane index past the planes",
         [](CompiledTree& t) { t.Nodes[0].PlaneIndex = int32_t(t.Planes.size()); }},
        {"negative plane index", [](CompiledTree& t) { t.Nodes[0].PlaneIndex = -1; }},
        {"solid front child", [=](CompiledTree& t) { t.Nodes[withLeaf].Front = BSP_SOLID; }},
        {"child leaf past the leaves",
         [=](CompiledTree& t) { t.Nodes[withLeaf].Front = BSPLeafToChild(int32_t(t.Leaves.size())); }},
        {"child node past the nodes", [](CompiledTree& t) { t.Nodes[0].Front = int32_t(t.Nodes.size()); }},
        {"cycle back to the root", [=](CompiledTree& t) { t.Nodes[withLeaf].Front = 0; }},
        {"leaf shared by two nodes",
         [=](CompiledTree& t) { t.Nodes[withLeaf == 0 ? 1 : 0].Front = t.Nodes[withLeaf].Front; }},
        {"leaf polygon past the mesh",
         [=](CompiledTree& t) { t.Leaves[0].PolygonIndices.push_back(polygons); }},
        {"leaf portal past the portals",
         [](CompiledTree& t) { t.Leaves[0].PortalIndices.push_back(int32_t(t.Portals.size())); }},
        {"portal leaf past the leaves",
         [](CompiledTree& t) { t.Portals[0].Leaf[1] = int32_t(t.Leaves.size()); }},
        {"portal owner past the nodes", [](CompiledTree& t) { t.Portals[0].OwnerNode = -7; }},
        {"PVS offset past the PVS bytes",
         [](CompiledTree& t) { t.Leaves[0].PVSOffset = int32_t(t.PVSData.size()); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A fresh copy for each case, so that one kind of damage does not hide another.
        CompiledTree broken = good;
        c.Break(broken);
        EXPECT_FALSE(FindIndexErrors(broken, polygons).empty());
        // The rebuild has to refuse the data by itself; its caller may not have looked for index
        // errors first.
        EXPECT_EQ(MakeTreeFromCompiled(broken, &geometry), nullptr);
    }
}

TEST(SceneFileImport, SecondPolygonChunkGrowsTheMeshAndItsVerticesAppend)
{
    auto polygonChunk = [](CSceneFile& f, std::initializer_list<int16_t> textures, float at)
    {
        f.BeginChunk(SCENE_CHUNK_POLYGONS);
        f.WriteU32(static_cast<uint32_t>(textures.size()));
        for (int16_t texture : textures)
        {
            // The record has a texture index as its only field, which still needs the channel
            // count before it.
            f.WriteU32(0x10);
            f.WriteU8(1);
            f.WriteI16(texture);
        }
        f.BeginChunk(SCENE_CHUNK_VERTICES);
        f.WriteU8(1);
        f.WriteU32(0);
        f.WriteU32(1);
        SimpleVertexBlock(f, {{at, at, at}, {at + 1, at + 1, at + 1}, {at + 2, at + 2, at + 2}});
        f.EndChunk();
        f.EndChunk();
    };
    auto loaded = Load(Build(
        [&](CSceneFile& f)
        {
            f.BeginChunk(SCENE_CHUNK_MESH);
            MeshRecord(f, "", 0);
            // The first chunk gives two polygons with textures 1 and 2 and vertices from (1, 1, 1)
            // to (3, 3, 3); the second gives three more records and vertices from (4, 4, 4) to (6,
            // 6, 6).
            polygonChunk(f, {1, 2}, 1);
            polygonChunk(f, {7, 8, 9}, 4);
            f.EndChunk();
        }));
    ASSERT_EQ(loaded->Code, 0u) << loaded->Reason;
    const CMesh& mesh = *loaded->File.Meshes[0];
    ASSERT_EQ(mesh.PolygonCount(), 5);
    // The mesh grows to 2 + 3 = 5 polygons, but the second chunk's records are stored from slot 0
    // again. They replace textures 1 and 2 with 7, 8 and 9, and the two slots at the end keep the
    // default -1.
    const int16_t textures[] = {7, 8, 9, -1, -1};
    const int32_t vertices[] = {6, 0, 0, 0, 0};
    for (int32_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(mesh.Polygons[i]->TextureIndex, textures[i]);
        EXPECT_EQ(mesh.Polygons[i]->VertexCount, vertices[i]);
    }
    // The second block appends three more vertices to polygon 0 and fills them, after the first three.
    for (int32_t k = 0; k < 6; ++k)
    {
        const float c = static_cast<float>(k + 1);
        EXPECT_EQ(mesh.Polygons[0]->Vertices[k].Position, Vector3(c, c, c)) << k;
    }
    // The bounds cover the vertices of both chunks, not only those of the last.
    EXPECT_EQ(mesh.Bounds, CBounds({1, 1, 1}, {6, 6, 6}));
}

// The stages cannot compute with a coordinate that is not a number, nor with one whose square overflows: the
// import refuses the file and names where the value sits. Large finite coordinates within that load.
TEST(SceneFileImport, RefusesCoordinatesTheCompileCannotUse)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* Name;
        Vector3 Corner;     // the third vertex of the mesh's triangle
        const char* Reason; // empty: the file loads
    };
    // The limit leaves room for squaring: 1e18 squared is 1e36 and fits in a float, whose largest
    // value is about 3.4e38, while 1e30 squared does not. The reason is searched for as part of
    // the message; the not-a-number case gives only the end, as the printed form of such a value
    // can differ between C libraries.
    const Case cases[] = {
        {"infinity", {inf, 0, 0}, "mesh 0 'M', polygon 0, vertex 2: position (inf, 0, 0) is not finite"},
        {"minus infinity",
         {0, -inf, 0},
         "mesh 0 'M', polygon 0, vertex 2: position (0, -inf, 0) is not finite"},
        {"not a number", {0, 0, nan}, "is not finite"},
        {"1e30", {1e30f, 0, 0}, "mesh 0 'M', polygon 0, vertex 2: position (1e+30, 0, 0) lies beyond +-1e18"},
        {"1e9 loads", {1e9f, 1e9f, 1e9f}, ""},
    };
    const auto triangle = [](CSceneFile& f)
    {
        f.WriteU32(0x01);
        Floats(f, {0, 0, 1});
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        auto loaded = Load(OneMesh(0x00, triangle, 1,
                                   [&](CSceneFile& f)
                                   {
                                       f.WriteU8(1);
                                       f.WriteU32(3);
                                       f.WriteU32(1);
                                       // The tested corner is the third vertex, which the messages
                                       // count from zero as vertex 2.
                                       SimpleVertexBlock(f, {{1, 2, 3}, {-4, 5, 6}, c.Corner});
                                   }));
        // An empty reason marks the case that must load, so no error text is looked for.
        if (std::string(c.Reason).empty())
        {
            EXPECT_EQ(loaded->Code, 0u) << loaded->Reason;
            continue;
        }
        EXPECT_EQ(loaded->Code, CHUNK_ERROR_STRUCTURE);
        EXPECT_NE(loaded->Reason.find(c.Reason), std::string::npos) << loaded->Reason;
    }

    SCOPED_TRACE("stored bounds that are not numbers");
    auto bounds = Load(Build(
        [&](CSceneFile& f)
        {
            f.BeginChunk(SCENE_CHUNK_MESH);
            // This mesh has no polygons, so the stored bounds must be checked on their own and not
            // by way of vertices.
            MeshRecord(f, "B", 0x02, CBounds({0, 0, 0}, {nan, 1, 1}));
            f.EndChunk();
        }));
    EXPECT_EQ(bounds->Code, CHUNK_ERROR_STRUCTURE);
    EXPECT_NE(bounds->Reason.find("mesh 0 'B': bounds"), std::string::npos) << bounds->Reason;
}
