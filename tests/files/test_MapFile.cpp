/*
 * Feeds brush levels, mostly written as text in memory, through CMapFile and checks the scene,
 * statistics and diagnostics that come out. World wraps brushes in a worldspawn entity, Load keeps
 * the file and its result together, and ExpectOutwardConvexBrush judges the geometry of a finished
 * brush mesh. The tests go from planes, texture projection and entities to broken text, files on
 * disk and loading on several threads. Diagnostics name a line of the level text, so the expected
 * values hold only while the text helpers write a brace, a classname and eight lines for a box.
 */
#include "files/MapFile.h"

#include "bsp/BSPTree.h"
#include "core/Entity.h"
#include "core/Material.h"
#include "core/Mesh.h"
#include "core/Texture.h"
#include "files/MapBrushBuilder.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/SceneBuilders.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>

namespace
{

std::string World(const std::string& brushes)
{
    return MapEntityText({{"classname", "worldspawn"}}, brushes);
}

// The plain mean of the corners, not the centroid of the area; for a convex polygon it still lies
// inside. A polygon without vertices would give NaN, and the greater-than checks made with it
// would then fail.
Vector3 Centre(const CPolygon& polygon)
{
    Vector3 sum;
    for (const Vertex& v : polygon.VertexSpan())
        sum = sum + v.Position;
    return sum * (1.0f / static_cast<float>(polygon.VertexCount));
}

// The mean of the face centres: strictly inside a convex brush.
Vector3 MeshCentre(const CMesh& mesh)
{
    Vector3 sum;
    for (const auto& polygon : mesh.Polygons)
        sum = sum + Centre(*polygon);
    return sum * (1.0f / static_cast<float>(mesh.PolygonCount()));
}

// Every polygon of the mesh is convex, planar, wound so that (v1 - v0) x (v2 - v1) follows its normal, and
// faces away from the mesh's centre (a convex brush).
void ExpectOutwardConvexBrush(const CMesh& mesh)
{
    // This inner point tells out from in: seen from it, a face that looks outward has its centre
    // on the side its normal points to.
    const Vector3 centre = MeshCentre(mesh);
    for (const auto& polygon : mesh.Polygons)
    {
        // ASSERT leaves only this helper, not the test that called it. A caller that wants to stop
        // has to ask for the failure itself, as the test on real levels does.
        ASSERT_GE(polygon->VertexCount, 3);
        const Vector3 n = polygon->Normal;
        EXPECT_NEAR(n.Length(), 1.0f, 1e-5f);
        EXPECT_GT(n.Dot(Centre(*polygon) - centre), 0.0f) << "normal points into the brush";
        const int32_t count = polygon->VertexCount;
        for (int32_t i = 0; i < count; ++i)
        {
            const Vector3& a = polygon->Vertices[i].Position;
            const Vector3& b = polygon->Vertices[(i + 1) % count].Position;
            const Vector3& c = polygon->Vertices[(i + 2) % count].Position;
            // Strictly greater, so a repeated corner or three corners in a line fail as well: both
            // give a cross product of zero.
            EXPECT_GT((b - a).Cross(c - b).Dot(n), 0.0f) << "vertex order or convexity broken at " << i;
            // The normal has length one, so the dot product is a distance in level units: a corner
            // may lie a thousandth off the plane through the first corner.
            EXPECT_NEAR(n.Dot(a - polygon->Vertices[0].Position), 0.0f, 1e-3f) << "not planar";
            // Compared exactly: the corners carry the polygon's own normal, not one blended with
            // those of neighbouring faces.
            EXPECT_EQ(polygon->Vertices[i].Normal.x, n.x);
            EXPECT_EQ(polygon->Vertices[i].Normal.y, n.y);
            EXPECT_EQ(polygon->Vertices[i].Normal.z, n.z);
        }
    }
}

// Keeps the loaded file alive beside the result of the load, as the tests hold references into its
// scene.
struct Loaded
{
    CMapFile File;
    bool Ok = false;
};

// With the default, empty look-up no image size is supplied, which is enough for tests that do not
// depend on the size.
std::unique_ptr<Loaded> Load(const std::string& text, const CMapFile::TextureSizeLookup& lookup = {})
{
    auto loaded = std::make_unique<Loaded>();
    loaded->Ok = loaded->File.LoadFromMemory(text, lookup);
    return loaded;
}

// Errors are left out of the count; the tests look for those by severity.
int32_t CountWarnings(const CMapFile& file)
{
    int32_t count = 0;
    for (const MapDiagnostic& d : file.Diagnostics)
        count += d.Severity == MAP_WARNING ? 1 : 0;
    return count;
}

} // namespace

// The corners come from intersecting planes, yet they are compared with ==: for whole-number
// planes along the axes the result must be exact, without rounding noise that would open gaps
// between neighbours.
TEST(MapFile, AxisAlignedBoxHasOutwardFacesInTreeOrderWithExactCorners)
{
    const auto loaded = Load(World(MapBoxBrush({-16, -32, 0}, {48, 32, 64})));
    ASSERT_TRUE(loaded->Ok);
    ASSERT_EQ(loaded->File.Scene.Meshes.size(), 1u);
    const CMesh& mesh = *loaded->File.Scene.Meshes[0];
    EXPECT_TRUE(mesh.IsBrush());
    ASSERT_EQ(mesh.PolygonCount(), 6);
    ExpectOutwardConvexBrush(mesh);

    // File order -x, +x, -y, +y, -z, +z; every corner is one of the box's.
    const Vector3 normals[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int32_t k = 0; k < 6; ++k)
    {
        SCOPED_TRACE(k);
        const CPolygon& polygon = *mesh.Polygons[k];
        // Polygon k must come from face k of the text. Other tests here rely on that order when
        // they take the last polygon for the +z face.
        EXPECT_EQ(polygon.Normal.x, normals[k].x);
        EXPECT_EQ(polygon.Normal.y, normals[k].y);
        EXPECT_EQ(polygon.Normal.z, normals[k].z);
        ASSERT_EQ(polygon.VertexCount, 4);
        for (const Vertex& v : polygon.VertexSpan())
        {
            EXPECT_TRUE(v.Position.x == -16.0f || v.Position.x == 48.0f) << v.Position.x;
            EXPECT_TRUE(v.Position.y == -32.0f || v.Position.y == 32.0f) << v.Position.y;
            EXPECT_TRUE(v.Position.z == 0.0f || v.Position.z == 64.0f) << v.Position.z;
        }
    }
    EXPECT_EQ(mesh.Bounds.Min.x, -16.0f);
    EXPECT_EQ(mesh.Bounds.Max.z, 64.0f);
    // An ordinary box must load without a single warning.
    EXPECT_TRUE(loaded->File.Diagnostics.empty());
}

TEST(MapFile, SlopedBrushKeepsConvexOutwardPolygons)
{
    // A wedge: a box with its top cut by a slope from (0, *, 64) down to (64, *, 0) and a needless face.
    const std::string brush = "{\n"
                              "( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) W 0 0 0 1 1\n"       // -x
                              "( 0 0 0 ) ( 0 0 1 ) ( 1 0 0 ) W 0 0 0 1 1\n"       // -y
                              "( 0 64 0 ) ( 1 64 0 ) ( 0 64 1 ) W 0 0 0 1 1\n"    // +y
                              "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) W 0 0 0 1 1\n"       // -z
                              "( 0 0 64 ) ( 0 1 64 ) ( 64 0 0 ) W 0 0 0 1 1\n"    // slope
                              "( 128 0 0 ) ( 128 0 1 ) ( 128 1 0 ) W 0 0 0 1 1\n" // x = 128: bounds nothing
                              "}\n";
    // The slope runs through (0, 0, 64), (0, 1, 64) and (64, 0, 0), which is the plane x + z = 64.
    // It closes the wedge on the top and on the +x side at once.
    const auto loaded = Load(World(brush));
    ASSERT_TRUE(loaded->Ok);
    ASSERT_EQ(loaded->File.Scene.Meshes.size(), 1u);
    const CMesh& mesh = *loaded->File.Scene.Meshes[0];
    // Left, front, back, bottom and slope remain. The plane x = 128 lies wholly outside the wedge,
    // so it has no polygon and counts as dropped.
    EXPECT_EQ(mesh.PolygonCount(), 5);
    EXPECT_EQ(loaded->File.Statistics.DroppedFaces, 1);
    ExpectOutwardConvexBrush(mesh);
    // No face lies at x = 64: the bound comes from the edge where the slope meets the bottom, x =
    // 64 - 0.
    EXPECT_EQ(mesh.Bounds.Max.x, 64.0f);
    EXPECT_EQ(mesh.Bounds.Max.z, 64.0f);
}

TEST(MapFile, RedundantFacesAreDropped)
{
    struct Case
    {
        const char* name;
        std::string extra; // a face line added to a 64-unit box
    };
    // The first plane is the box's own x = 64 with other points. The second, z = 100, is above the
    // box. The third is x + z = 128, which meets the box just in the edge x = 64, z = 64 and so
    // has no area there.
    const Case cases[] = {
        {"plane repeated", "( 64 1 0 ) ( 64 0 0 ) ( 64 0 1 ) OTHER 0 0 0 1 1\n"},
        {"plane outside the brush", "( 0 0 100 ) ( 0 1 100 ) ( 1 0 100 ) OTHER 0 0 0 1 1\n"},
        {"plane touching one edge only", "( 64 1 64 ) ( 65 0 63 ) ( 64 0 64 ) OTHER 0 0 0 1 1\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string brush = MapBoxBrush({0, 0, 0}, {64, 64, 64});
        // Two characters from the end stands the closing brace with its line end, so the extra
        // face becomes the last of the brush. For the repeated plane this means that the earlier
        // face is the one to be kept.
        brush.insert(brush.size() - 2, c.extra);
        const auto loaded = Load(World(brush));
        ASSERT_TRUE(loaded->Ok);
        ASSERT_EQ(loaded->File.Scene.Meshes.size(), 1u);
        EXPECT_EQ(loaded->File.Scene.Meshes[0]->PolygonCount(), 6);
        EXPECT_EQ(loaded->File.Statistics.DroppedFaces, 1);
        ExpectOutwardConvexBrush(*loaded->File.Scene.Meshes[0]);
        // A face that bounds nothing gets no texture entry.
        EXPECT_EQ(loaded->File.Scene.Textures.size(), 1u);
    }
}

TEST(MapFile, ValveAndStandardNotationsWithTheSameAxesGiveTheSameCoordinates)
{
    struct Case
    {
        const char* name;
        const char* standard; // shift s, shift t, rotation, scale s, scale t
        const char* valve;    // [ s axis, offset ] [ t axis, offset ] rotation scale s, scale t
    };
    // A floor face (normal +z): the standard projection picks s = x, t = -y.
    const Case cases[] = {
        {"identity", "0 0 0 1 1", "[ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1"},
        {"offsets and scales", "16 -8 0 2 0.5", "[ 1 0 0 16 ] [ 0 -1 0 -8 ] 0 2 0.5"},
        {"rotated 90 degrees", "0 0 90 1 1", "[ 0 1 0 0 ] [ 1 0 0 0 ] 90 1 1"},
        {"zero scale counts as one", "4 4 0 0 0", "[ 1 0 0 4 ] [ 0 -1 0 4 ] 0 0 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Swaps the last face line, the one at +z, for the same plane z = 64 with the notation
        // under test. The rest of the brush is identical in both levels, so the corners can be
        // compared by index.
        auto brushWithTop = [](const std::string& top)
        {
            std::string brush = MapBoxBrush({0, 0, 0}, {128, 96, 64});
            // The last "( " opens the third point of the last face; the line end before it marks
            // where that line starts. The replacement stops two characters short of the end and so
            // keeps the closing brace.
            const size_t last = brush.rfind("( ");
            const size_t lineStart = brush.rfind('\n', last) + 1;
            brush.replace(lineStart, brush.size() - 2 - lineStart,
                          "( 0 0 64 ) ( 0 1 64 ) ( 1 0 64 ) FLOOR " + top + "\n");
            return brush;
        };
        const auto standard = Load(World(brushWithTop(c.standard)));
        const auto valve = Load(World(brushWithTop(c.valve)));
        ASSERT_TRUE(standard->Ok && valve->Ok);
        const CPolygon& a = *standard->File.Scene.Meshes[0]->Polygons.back();
        const CPolygon& b = *valve->File.Scene.Meshes[0]->Polygons.back();
        // Makes sure that the polygon taken from the back is the top face, as the cases assume.
        ASSERT_EQ(a.Normal.z, 1.0f);
        ASSERT_EQ(a.VertexCount, b.VertexCount);
        for (int32_t i = 0; i < a.VertexCount; ++i)
        {
            EXPECT_FLOAT_EQ(a.Vertices[i].tu, b.Vertices[i].tu) << i;
            EXPECT_FLOAT_EQ(a.Vertices[i].tv, b.Vertices[i].tv) << i;
        }
    }
}

TEST(MapFile, TextureCoordinatesFollowTheProjectionAndTheTextureSize)
{
    // Floor at z = 64 with shift (16, 8) and scale 2: s = x / 2 + 16, t = -y / 2 + 8, divided by the size.
    const std::string brush =
        "{\n( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) W 0 0 0 1 1\n( 64 0 0 ) ( 64 0 1 ) ( 64 1 0 ) W 0 0 0 1 1\n"
        "( 0 0 0 ) ( 0 0 1 ) ( 1 0 0 ) W 0 0 0 1 1\n( 0 64 0 ) ( 1 64 0 ) ( 0 64 1 ) W 0 0 0 1 1\n"
        "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) W 0 0 0 1 1\n"
        "( 0 0 64 ) ( 0 1 64 ) ( 1 0 64 ) FLOOR 16 8 0 2 2\n}\n";
    struct Case
    {
        const char* name;
        std::optional<ImageSize> size;
        // The divisors expected for s and t: the image's size, or 64 when the look-up finds none.
        float width, height;
    };
    const Case cases[] = {
        {"no image: nominal 64 x 64", std::nullopt, 64.0f, 64.0f},
        {"image 128 x 32", ImageSize{128, 32}, 128.0f, 32.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Counts the look-ups by name. W is on five faces of the brush and still must be asked for
        // once, since a look-up can mean a search on disk.
        std::map<std::string, int> asked;
        const auto loaded = Load(World(brush),
                                 [&](const std::string& name)
                                 {
                                     ++asked[name];
                                     return name == "FLOOR" ? c.size : std::nullopt;
                                 });
        ASSERT_TRUE(loaded->Ok);
        EXPECT_EQ(asked["FLOOR"], 1);
        EXPECT_EQ(asked["W"], 1) << "one look-up per texture name";
        const CPolygon& floor = *loaded->File.Scene.Meshes[0]->Polygons.back();
        ASSERT_EQ(floor.Normal.z, 1.0f);
        for (const Vertex& v : floor.VertexSpan())
        {
            // At the corner x = 64, s = 64 / 2 + 16 = 48, so tu is 48 / 64 = 0.75 without an image
            // and 48 / 128 = 0.375 with one.
            EXPECT_FLOAT_EQ(v.tu, (v.Position.x / 2.0f + 16.0f) / c.width);
            // At y = 64, t = -32 + 8 = -24, so tv is -24 / 64 = -0.375 or, with the image, -24 /
            // 32 = -0.75. Negative values are kept as they are.
            EXPECT_FLOAT_EQ(v.tv, (-v.Position.y / 2.0f + 8.0f) / c.height);
        }
    }
}

TEST(MapFile, OneTextureEntryPerDistinctNameInFirstUseOrder)
{
    // The names begin with characters that could be taken for syntax: a brace inside a token must
    // not open a block, and a plus sign must not start a number.
    const auto loaded = Load(World(MapBoxBrush({0, 0, 0}, {64, 64, 64}, "{fence") +
                                   MapBoxBrush({64, 0, 0}, {128, 64, 64}, "+0button") +
                                   MapBoxBrush({128, 0, 0}, {192, 64, 64}, "{fence")));
    ASSERT_TRUE(loaded->Ok);
    const auto& textures = loaded->File.Scene.Textures;
    ASSERT_EQ(textures.size(), 2u);
    EXPECT_EQ(textures[0]->Name, "{fence");
    EXPECT_EQ(textures[1]->Name, "+0button");
    for (const auto& texture : textures)
        EXPECT_EQ(texture->Source, 1);
    // The third brush goes back to the entry made for the first.
    const int16_t expected[3] = {0, 1, 0};
    for (size_t m = 0; m < 3; ++m)
        for (const auto& polygon : loaded->File.Scene.Meshes[m]->Polygons)
            EXPECT_EQ(polygon->TextureIndex, expected[m]);
}

TEST(MapFile, EntitiesBecomeRecordsAndBrushEntitiesDetailMeshes)
{
    const std::string text =
        World(MapBoxBrush({0, 0, 0}, {64, 64, 64})) +
        MapEntityText({{"classname", "func_door"}, {"angle", "90"}},
                      MapBoxBrush({0, 0, 64}, {32, 64, 128}, "DOOR") +
                          MapBoxBrush({32, 0, 64}, {64, 64, 128}, "DOOR")) +
        MapEntityText({{"classname", "info_player_start"}, {"origin", "32 -16.5 24"}, {"angle", "0"}});
    const auto loaded = Load(text);
    ASSERT_TRUE(loaded->Ok);
    const SceneLists& scene = loaded->File.Scene;
    // One mesh for the world box and one for the door; the player start has no brush and so adds
    // none.
    ASSERT_EQ(scene.Meshes.size(), 2u);
    EXPECT_TRUE(scene.Meshes[0]->IsBrush());
    const CMesh& door = *scene.Meshes[1];
    EXPECT_TRUE(door.IsDetail());
    EXPECT_EQ(door.Name, "func_door");
    EXPECT_EQ(door.PolygonCount(), 12) << "both brushes of the entity in one mesh";
    EXPECT_EQ(loaded->File.Statistics.WorldBrushes, 1);
    // DetailBrushes counts the brushes of the text, 2, although they share one mesh. Their
    // touching sides at x = 32 are kept, hence the 12 polygons.
    EXPECT_EQ(loaded->File.Statistics.DetailBrushes, 2);

    ASSERT_EQ(scene.Entities.size(), 3u);
    const CEntity& player = *scene.Entities[2];
    EXPECT_EQ(player.Name, "info_player_start");
    // The record keeps the pairs in the order of the file, one to a line, with the quotes.
    EXPECT_EQ(player.Text,
              "\"classname\" \"info_player_start\"\n\"origin\" \"32 -16.5 24\"\n\"angle\" \"0\"\n");
    // The origin key ends up in the matrix as well, in row 3, and is exact here because the three
    // numbers have an exact float value.
    EXPECT_EQ(player.Matrix.m[3][0], 32.0f);
    EXPECT_EQ(player.Matrix.m[3][1], -16.5f);
    EXPECT_EQ(player.Matrix.m[3][2], 24.0f);
    EXPECT_EQ(player.Matrix.m[0][0], 1.0f);
    EXPECT_EQ(scene.Entities[0]->Name, "worldspawn");
    EXPECT_EQ(scene.Entities[1]->Name, "func_door");
    EXPECT_TRUE(scene.Materials.empty());
}

// A broken brush costs a warning and that brush alone, while text that leaves the structure of the
// level unclear fails the load. Most rows put a sound box behind the broken brush, so one mesh
// shows that reading went on at the right place.
TEST(MapFile, BadInputWarnsWithTheLineOrFails)
{
    const std::string box = MapBoxBrush({0, 0, 0}, {64, 64, 64}); // 8 lines
    struct Case
    {
        const char* name;
        std::string text;
        bool loads;
        MapSeverity severity; // of the first diagnostic
        int32_t line;         // of the first diagnostic
        size_t meshes;        // when it loads
    };
    // Line 1 is the entity's brace, line 2 its classname; the first brush starts on line 3.
    const std::string head = "{\n\"classname\" \"worldspawn\"\n";
    const Case cases[] = {
        {"collinear face points",
         head + "{\n( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) W 0 0 0 1 1\n" + box.substr(2) + box + "}\n", true,
         MAP_WARNING, 4, 1},
        {"fewer than four faces",
         head +
             "{\n( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) W 0 0 0 1 1\n( 0 0 0 ) ( 0 0 1 ) ( 1 0 0 ) W 0 0 0 1 1\n"
             "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) W 0 0 0 1 1\n}\n" +
             box + "}\n",
         true, MAP_WARNING, 3, 1},
        {"brush not closed before the next",
         head + "{\n( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) W 0 0 0 1 1\n" + box + "}\n", true, MAP_WARNING, 3, 1},
        {"patch block",
         head + "{\npatchDef2\n{\nW\n( 3 3 0 0 0 )\n(\n( ( 0 0 0 0 0 ) )\n)\n}\n}\n" + box + "}\n", true,
         MAP_WARNING, 4, 1},
        {"brushDef block",
         head + "{\nbrushDef\n{\n( 0 0 1 0 ) ( ( 1 0 0 ) ( 0 1 0 ) ) W 0 0 0\n}\n}\n" + box + "}\n", true,
         MAP_WARNING, 4, 1},
        {"malformed number",
         head + "{\n( 0 0 zero ) ( 0 1 0 ) ( 0 0 1 ) W 0 0 0 1 1\n" + box.substr(2) + box + "}\n", true,
         MAP_WARNING, 4, 1},
        {"missing texture numbers",
         head + "{\n( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) W\n" + box.substr(2) + box + "}\n", true, MAP_WARNING, 4,
         1},
        {"stray closing brace", World(box) + "}\n", true, MAP_WARNING, 12, 1},
        {"too many faces",
         head + "{\n" +
             []
             {
                 std::string faces;
                 // The bound is inclusive, so the brush gets one face more than
                 // MAP_MAX_BRUSH_FACES.
                 for (size_t i = 0; i <= MAP_MAX_BRUSH_FACES; ++i)
                     faces += "( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) W 0 0 0 1 1\n";
                 return faces;
             }() +
             "}\n" + box + "}\n",
         true, MAP_WARNING, 3, 1},
        {"point out of range",
         head + "{\n( 0 0 1e9 ) ( 0 1 0 ) ( 0 0 1 ) W 0 0 0 1 1\n" + box.substr(2) + "}\n", true, MAP_WARNING,
         4, 0},
        {"entity not closed", head + box, false, MAP_ERROR, 1, 0},
        {"brush not closed at the end", head + "{\n( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) W 0 0 0 1 1\n", false,
         MAP_ERROR, 3, 0},
        {"unterminated string", head + "\"message\" \"hello\n" + box + "}\n", false, MAP_ERROR, 3, 0},
        {"text outside an entity", World(box) + "garbage\n", false, MAP_ERROR, 12, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto loaded = Load(c.text);
        EXPECT_EQ(loaded->Ok, c.loads);
        // Calling front on an empty vector is undefined, so the test must stop here if nothing was
        // reported.
        ASSERT_FALSE(loaded->File.Diagnostics.empty());
        const MapDiagnostic& first = loaded->File.Diagnostics.front();
        EXPECT_EQ(first.Severity, c.severity) << first.Text();
        EXPECT_EQ(first.Line, c.line) << first.Text();
        // On a failed load this must be 0: the text outside an entity follows a complete world,
        // and even that is not handed out.
        EXPECT_EQ(loaded->File.Scene.Meshes.size(), c.meshes);
        if (!c.loads)
        {
            EXPECT_TRUE(loaded->File.Scene.Entities.empty());
        }
    }
}

TEST(MapFile, CommentsQuotesAndExtraFaceFieldsAreHandled)
{
    // The quoted value holds two slashes and a pair of braces, which must neither start a comment
    // nor open a block. The last face writes its numbers as +0 and 1.000000, and the first two
    // carry three extra integers.
    const std::string text = "// Game: test\n{\n\"classname\" \"worldspawn\" // trailing comment\n"
                             "\"message\" \"see http://example.invalid { }\"\n"
                             "{\n"
                             "( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) W 0 0 0 1 1 0 0 0\n"
                             "( 64 0 0 ) ( 64 0 1 ) ( 64 1 0 ) W 0 0 0 1 1 1 2 3\n"
                             "( 0 0 0 ) ( 0 0 1 ) ( 1 0 0 ) W 0 0 0 1 1\n"
                             "( 0 64 0 ) ( 1 64 0 ) ( 0 64 1 ) W 0 0 0 1 1\n"
                             "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) W 0 0 0 1 1\n"
                             "( 0 0 64 ) ( 0 1 64 ) ( 1 0 64 ) W +0 0 0 1.000000 1.000000\n"
                             "}\n}\n";
    const auto loaded = Load(text);
    ASSERT_TRUE(loaded->Ok);
    // The message is built only if the check fails, so front is not called on an empty list.
    EXPECT_TRUE(loaded->File.Diagnostics.empty()) << loaded->File.Diagnostics.front().Text();
    ASSERT_EQ(loaded->File.Scene.Meshes.size(), 1u);
    EXPECT_EQ(loaded->File.Scene.Meshes[0]->PolygonCount(), 6);
    EXPECT_NE(loaded->File.Scene.Entities[0]->Text.find("http://example.invalid { }"), std::string::npos);
}

// Cutting the text after each character puts the end of input into names, numbers, strings, points
// and blocks in turn, from the empty text up to the complete level. Whether a cut level loads is
// left open; what must hold is the state it leaves.
TEST(MapFile, EveryPrefixOfALevelLoadsOrFailsCleanly)
{
    const std::string text =
        World(MapBoxBrush({0, 0, 0}, {64, 64, 64}, "A", true) + MapBoxBrush({64, 0, 0}, {128, 64, 64}, "B")) +
        MapEntityText({{"classname", "func_wall"}}, MapBoxBrush({0, 0, 64}, {64, 64, 128})) +
        MapEntityText({{"classname", "light"}, {"origin", "1 2 3"}});
    for (size_t length = 0; length <= text.size(); ++length)
    {
        const auto loaded = Load(text.substr(0, length));
        if (!loaded->Ok)
        {
            EXPECT_TRUE(loaded->File.Scene.Meshes.empty());
            ASSERT_FALSE(loaded->File.Diagnostics.empty()) << length;
            // Warnings may come first, but the error that ends the load has to be the last entry.
            EXPECT_EQ(loaded->File.Diagnostics.back().Severity, MAP_ERROR) << length;
        }
        // Also after a cut, a polygon that reaches the scene must have an area to speak of, hence
        // at least three corners.
        for (const auto& mesh : loaded->File.Scene.Meshes)
            for (const auto& polygon : mesh->Polygons)
                EXPECT_GE(polygon->VertexCount, 3);
    }
}

TEST(MapFile, TextureSizeIsReadFromAnImageBesideTheLevel)
{
    CScratchDir dir;
    // PNG: signature, IHDR length and type, width 256, height 128.
    std::string png = "\x89PNG\r\n\x1a\n";
    // The explicit length of 21 is needed because the literal is full of zero bytes, at the first
    // of which a string made from a plain pointer would end. PNG stores its sizes with the high
    // byte first: 00 00 01 00 is 256 and 00 00 00 80 is 128. No pixel data follows, so the header
    // alone must do.
    png += std::string("\0\0\0\x0dIHDR\0\0\x01\0\0\0\0\x80\x08\x02\0\0\0", 21);
    dir.Write("textures/brick.png", png);
    // TGA: uncompressed true colour, 32 x 16, 24 bits.
    std::string tga(18, '\0');
    // TGA stores width and height as two bytes each, low byte first, so setting bytes 12 and 14 is
    // enough for sizes below 256.
    tga[2] = 2;
    tga[12] = 32;
    tga[14] = 16;
    tga[16] = 24;
    dir.Write("metal.tga", tga);
    // With 31 bytes this is longer than the PNG header above, so it has to be refused for what it
    // says and not for being short.
    dir.Write("junk.png", "not an image at all, really not");
    dir.Write("level.map", World(MapBoxBrush({0, 0, 0}, {64, 64, 64}, "BRICK") +
                                 MapBoxBrush({64, 0, 0}, {128, 64, 64}, "metal") +
                                 MapBoxBrush({128, 0, 0}, {192, 64, 64}, "junk")));

    struct Case
    {
        const char* name;
        std::optional<ImageSize> expected;
    };
    const Case cases[] = {
        {"BRICK", ImageSize{256, 128}}, // in textures/, found through the lower-cased name
        {"metal", ImageSize{32, 16}},   // beside the level
        {"junk", std::nullopt},         // not an image
        {"../metal", std::nullopt},     // outside the level's folder
        {"missing", std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::optional<ImageSize> found = FindTextureSize(dir.Path(), c.name);
        // Stops before the expected size is read through an empty optional.
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found)
        {
            EXPECT_EQ(found->Width, c.expected->Width);
            EXPECT_EQ(found->Height, c.expected->Height);
        }
    }
    // From this folder the path leads to metal.tga, which does exist. So the name is refused for
    // leaving the folder and not because the file is missing.
    EXPECT_FALSE(FindTextureSize(dir.Path() / "textures", "../metal").has_value());

    CMapFile file;
    // Load takes no look-up here: the image sizes have to be found from the level's own folder.
    ASSERT_TRUE(file.Load(dir.Path() / "level.map"));
    // The +z face of the first box (s = x): x = 64 gives tu = 64 / 256.
    const CPolygon& top = *file.Scene.Meshes[0]->Polygons.back();
    float maxTu = 0.0f;
    for (const Vertex& v : top.VertexSpan())
        maxTu = std::max(maxTu, v.tu);
    // The corners lie at x = 0 and x = 64, so the largest value tells whether the width of 256 was
    // used; the nominal 64 would give 1.
    EXPECT_FLOAT_EQ(maxTu, 0.25f);
}

// What is not a level file is refused before it is opened, with the reason: a folder once threw
// out of the reader, a device was read without end and a FIFO blocked in open.
TEST(MapFile, WhatIsNotARegularFileIsRefusedWithTheReason)
{
    CScratchDir dir;
    std::filesystem::create_directory(dir.Path() / "folder.map");
    // A link to a device: the test for a regular file has to look at what the link leads to.
    std::filesystem::create_symlink("/dev/zero", dir.Path() / "zero.map");
    // No process writes to this FIFO, so opening it to read would wait for ever and hang the test
    // run.
    ASSERT_EQ(mkfifo((dir.Path() / "fifo.map").c_str(), 0600), 0);
    const struct
    {
        const char* Name;
        const char* Reason;
    } cases[] = {
        {"absent.map", "the file does not exist"},
        {"folder.map", "is a folder, not a level"},
        {"zero.map", "is not a regular file"},
        {"fifo.map", "is not a regular file"},
    };
    for (const auto& c : cases)
    {
        CMapFile file;
        EXPECT_FALSE(file.Load(dir.Path() / c.Name)) << c.Name;
        // One diagnostic and no more, so the refusal is not followed by errors from an attempt to
        // read.
        ASSERT_EQ(file.Diagnostics.size(), 1u) << c.Name;
        EXPECT_EQ(file.Diagnostics[0].Severity, MAP_ERROR) << c.Name;
        EXPECT_EQ(file.Diagnostics[0].Line, 0) << c.Name;
        EXPECT_EQ(file.Diagnostics[0].Message, c.Reason) << c.Name;
        EXPECT_TRUE(file.Scene.Meshes.empty()) << c.Name;
    }
}

TEST(MapFile, RealLevelsImportAsClosedConvexBrushes)
{
    const std::filesystem::path maps = std::filesystem::path(KESTRIN_SOURCE_DIR) / ".." / "shared" / "maps";
    if (!std::filesystem::exists(maps))
        GTEST_SKIP() << "the real levels are not beside the source tree";
    // Counted so that a folder that is there but holds hardly any level does not pass for a
    // success.
    int32_t levels = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(maps))
    {
        if (entry.path().extension() != ".map")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++levels;
        CMapFile file;
        ASSERT_TRUE(file.Load(entry.path()));
        for (const MapDiagnostic& d : file.Diagnostics)
            EXPECT_NE(d.Severity, MAP_ERROR) << d.Text();
        EXPECT_GT(file.Statistics.WorldBrushes, 0);
        // Whole-number division: 250 world brushes allow 2 warnings, and fewer than 100 allow
        // none.
        EXPECT_LE(CountWarnings(file), file.Statistics.WorldBrushes / 100)
            << "more than 1% of the brushes warned";
        EXPECT_EQ(file.Scene.Entities.front()->Name, "worldspawn");
        for (const auto& mesh : file.Scene.Meshes)
            if (mesh->IsBrush())
            {
                // Four planes are the fewest that can enclose a volume.
                ASSERT_GE(mesh->PolygonCount(), 4);
                ExpectOutwardConvexBrush(*mesh);
                // Failures inside the helper do not end the test. Returning at the first bad brush
                // keeps a broken level from printing a failure for each corner of thousands of
                // brushes.
                if (HasFatalFailure() || HasNonfatalFailure())
                    return;
            }
    }
    EXPECT_GE(levels, 8);
}

// The first three pairs take 34 + 193 + 13 = 240 characters. The target pair would add 52 and
// reach 292, over the limit of 255, so it is left out whole instead of being cut in the middle,
// which would leave an unclosed quote.
TEST(MapFile, EntityTextIsCutAtWholePairsToFitItsRecord)
{
    const std::string longValue(180, 'x');
    const std::string text =
        MapEntityText({{"classname", "worldspawn"}}, MapBoxBrush({0, 0, 0}, {64, 64, 64})) +
        MapEntityText({{"classname", "trigger_changelevel"},
                       {"message", longValue},
                       {"map", "e1m2"},
                       {"target", std::string(40, 't')}});
    const auto loaded = Load(text);
    ASSERT_TRUE(loaded->Ok);
    const CEntity& entity = *loaded->File.Scene.Entities[1];
    EXPECT_LE(entity.Text.size(), 255u);
    EXPECT_EQ(entity.Text,
              "\"classname\" \"trigger_changelevel\"\n\"message\" \"" + longValue + "\"\n\"map\" \"e1m2\"\n");
    // The loss is reported once, as a warning, and the level still loads.
    ASSERT_EQ(loaded->File.Diagnostics.size(), 1u);
    EXPECT_EQ(loaded->File.Diagnostics[0].Severity, MAP_WARNING);
    EXPECT_EQ(loaded->File.Diagnostics[0].Line, 12); // the entity's opening brace
}

TEST(MapFile, FacesAreWoundLikeTheTreeBuildsOwnBoundingFaces)
{
    // The tree's bounding faces are the program's reference for vertex order: (v1 - v0) x (v2 - v1) follows
    // the face normal. An imported box must wind the same way (its normals point out, the bounding faces'
    // in).
    const auto loaded = Load(World(MapBoxBrush({0, 0, 0}, {64, 32, 16})));
    ASSERT_TRUE(loaded->Ok);
    const CMesh& box = *loaded->File.Scene.Meshes[0];
    CBSPTree tree;
    // A tree that does not split keeps the polygons whole, so the count below is simply the sum of
    // what was added.
    tree.Options.TreeType = TREE_NON_SPLIT;
    std::vector<const CPolygon*> polygons;
    for (const auto& polygon : box.Polygons)
        polygons.push_back(polygon.get());
    ASSERT_EQ(tree.AddPolygons(polygons.data(), static_cast<int32_t>(polygons.size())), 0);
    ASSERT_EQ(tree.AddBoundingPolygons(true), 0);
    // Six faces of the box and six bounding faces.
    ASSERT_EQ(tree.GetPolygonCount(), 12);
    for (const auto& polygon : tree.Polygons)
    {
        const Vertex* v = polygon->Vertices.get();
        // The product of the first two edges must agree with the normal for both kinds of face,
        // whichever way that normal points.
        const Vector3 winding = (v[1].Position - v[0].Position).Cross(v[2].Position - v[1].Position);
        EXPECT_GT(winding.Dot(polygon->Normal), 0.0f) << polygon->SourceIndex;
    }
}

// Brushes and their polygons are made on several threads: the scene, its sources and the warnings (with
// their lines) must be those of one thread, brush for brush, whatever the mix of kept, skipped, origin,
// faceless and detail brushes.
TEST(MapFile, BrushesBuiltOnThreadsGiveTheSceneOfOneThread)
{
    std::string world;
    for (int i = 0; i < 24; ++i)
    {
        const double x = 64.0 * i;
        // Each brush is one unit taller than the one before, so two that changed places would show
        // in their bounds. A gap of 16 units keeps them from touching.
        world += MapBoxBrush({x, 0, 0}, {x + 48, 64, 16.0 + i}, i % 3 == 0 ? "STONE" : "WOOD");
        if (i % 7 == 3)
            world += "{\n( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) W 0 0 0 1 1\n}\n"; // unusable: warned and skipped
        if (i % 5 == 1)
            world += MapBoxBrush({x, 0, 32}, {x + 8, 8, 40}, "clip");
        if (i % 6 == 2)
            world += MapBoxBrush({x, 0, 48}, {x + 8, 8, 56}, "skip"); // makes no polygon, so no mesh
    }
    // The door mixes a solid brush with an origin brush, and the last entity has a lone skip
    // brush, so it keeps its record without having a mesh.
    const std::string text =
        World(world) +
        MapEntityText({{"classname", "func_door"}}, MapBoxBrush({0, 0, 64}, {32, 64, 128}, "DOOR") +
                                                        MapBoxBrush({0, 0, 0}, {16, 16, 16}, "origin")) +
        MapEntityText({{"classname", "func_wall"}}, MapBoxBrush({0, 0, 0}, {8, 8, 8}, "skip"));
    CMapFile one;
    ASSERT_TRUE(one.LoadFromMemory(text));
    CMapFile many;
    // Has to be set before the load, which is where the brushes are built.
    many.Threads = 4;
    ASSERT_TRUE(many.LoadFromMemory(text));

    // Makes sure that there are warnings to compare; two empty lists would agree on any order.
    ASSERT_GT(CountWarnings(one), 0);
    ASSERT_EQ(one.Diagnostics.size(), many.Diagnostics.size());
    // The text is compared entry by entry, so warnings gathered in the order in which threads
    // finish would fail here.
    for (size_t k = 0; k < one.Diagnostics.size(); ++k)
        EXPECT_EQ(one.Diagnostics[k].Text(), many.Diagnostics[k].Text());
    ASSERT_EQ(one.Sources.Brushes.size(), many.Sources.Brushes.size());
    for (size_t k = 0; k < one.Sources.Brushes.size(); ++k)
    {
        // The line of a brush tells its place in the level, so this checks the order of the
        // sources and not just their number.
        EXPECT_EQ(one.Sources.Brushes[k].Line, many.Sources.Brushes[k].Line);
        EXPECT_EQ(one.Sources.Brushes[k].Bounds.Max.z, many.Sources.Brushes[k].Bounds.Max.z);
    }
    EXPECT_EQ(one.Statistics.SkippedFaces, many.Statistics.SkippedFaces);
    // Equal counts of zero would say nothing about adding up the threads' shares, so some faces
    // must have been skipped.
    EXPECT_GT(one.Statistics.SkippedFaces, 0);
    EXPECT_EQ(one.Scene.Entities.back()->Text, many.Scene.Entities.back()->Text);
    ExpectSameMeshes(one.Scene.Meshes, many.Scene.Meshes);
}
