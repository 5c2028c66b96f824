// Special texture names, entity classes and Quake 2 flags of brush levels: which brushes and faces make world
// structure, detail or nothing.
#include "files/MapContents.h"

#include "core/Entity.h"
#include "core/Mesh.h"
#include "core/Texture.h"
#include "files/MapFile.h"
#include "tests/support/MapBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace
{

// A box brush whose six faces carry Quake 2 content flags, surface flags and value.
std::string FlaggedBox(const MapBuilderPoint& lo, const MapBuilderPoint& hi, const std::string& texture,
                       int32_t contents, int32_t surface)
{
    // The flags are spliced into the finished brush text: the tail of a face line, " 0 0 0 1 1"
    // and its line end, is swapped for the same tail followed by contents, surface flags and a
    // value of 0. The match is literal, so other numbers from MapBoxBrush would leave the brush
    // without flags and raise no error here.
    std::string text = MapBoxBrush(lo, hi, texture);
    const std::string plain = " 0 0 0 1 1\n";
    const std::string flagged =
        " 0 0 0 1 1 " + std::to_string(contents) + " " + std::to_string(surface) + " 0\n";
    // The search resumes behind the text just written, so a replaced tail is not visited again and
    // the loop ends after the last face.
    for (size_t at = text.find(plain); at != std::string::npos; at = text.find(plain, at + flagged.size()))
        text.replace(at, plain.size(), flagged);
    return text;
}

// A box brush whose first face (-x) has another texture.
std::string BoxWithFirstFace(const std::string& first)
{
    std::string text = MapBoxBrush({0, 0, 0}, {64, 64, 64}, "WALL");
    const size_t at = text.find(" WALL ");
    // Six characters are the name and its two spaces. The search stops at the first match, so the
    // other five faces keep WALL; without a match, replace would throw std::out_of_range.
    return text.replace(at, 6, " " + first + " ");
}

std::string World(const std::string& brushes)
{
    return MapEntityText({{"classname", "worldspawn"}}, brushes);
}

// Adds up world and detail meshes alike, so the door beside the world box counts in the same
// total: 6 + 6 = 12.
size_t PolygonCount(const SceneLists& scene)
{
    size_t count = 0;
    for (const auto& mesh : scene.Meshes)
        count += mesh->Polygons.size();
    return count;
}

} // namespace

// Each row is loaded as a whole level and judged by four counts, because one count can't tell the
// outcomes apart: a clip brush and an all-skip brush both leave no polygon, but the clip brush is
// counted as non-solid and the all-skip brush is not.
TEST(MapContents, BrushRolesAndSkippedFaces)
{
    struct Case
    {
        const char* Name;
        std::string Level;
        // Counts a brush only if a face is left of it: the all-skip brush gives 0.
        int32_t WorldBrushes;
        // Meshes rather than brushes. Liquid, translucent and detail-flagged brushes of the world
        // land here, as does the door entity.
        int32_t DetailMeshes;
        // Total over the scene. A full box gives 6; 5 means that one skip face was left out while
        // the brush stayed a world brush.
        size_t Polygons;
        // Clip, hint and trigger brushes. They leave nothing in the scene's meshes, so this count
        // is their trace.
        int32_t NonSolid;
    };
    const MapBuilderPoint lo = {0, 0, 0};
    const MapBuilderPoint hi = {64, 64, 64};
    // The rows on e1u1/wall carry a name without a meaning of its own, so the flag alone has to
    // decide the role. In the row with two brushes, the second box loses all six faces to its skip
    // flag, which leaves one world brush and 6 polygons.
    const Case cases[] = {
        {"plain wall", World(MapBoxBrush(lo, hi, "WALL")), 1, 0, 6, 0},
        {"clip, any case", World(MapBoxBrush(lo, hi, "CLIP")), 0, 0, 0, 1},
        {"clip in a texture folder", World(MapBoxBrush(lo, hi, "e1u1/clip")), 0, 0, 0, 1},
        {"Quake 2 player clip contents", World(FlaggedBox(lo, hi, "e1u1/wall", MAP_CONTENTS_PLAYERCLIP, 0)),
         0, 0, 0, 1},
        {"Quake 2 monster clip contents", World(FlaggedBox(lo, hi, "e1u1/wall", MAP_CONTENTS_MONSTERCLIP, 0)),
         0, 0, 0, 1},
        {"hint", World(MapBoxBrush(lo, hi, "hint")), 0, 0, 0, 1},
        {"Quake 2 hint surface", World(FlaggedBox(lo, hi, "e1u1/wall", 0, MAP_SURF_HINT)), 0, 0, 0, 1},
        {"water", World(MapBoxBrush(lo, hi, "*water0")), 0, 1, 6, 0},
        {"slime", World(MapBoxBrush(lo, hi, "*SLIME0")), 0, 1, 6, 0},
        {"lava", World(MapBoxBrush(lo, hi, "*lava1")), 0, 1, 6, 0},
        {"teleport", World(MapBoxBrush(lo, hi, "*TELEPORT")), 0, 1, 6, 0},
        {"Quake 2 water contents", World(FlaggedBox(lo, hi, "e1u1/water", MAP_CONTENTS_WATER, 0)), 0, 1, 6,
         0},
        {"Quake 2 lava contents", World(FlaggedBox(lo, hi, "e1u1/lava", MAP_CONTENTS_LAVA, 0)), 0, 1, 6, 0},
        {"Quake 2 detail contents", World(FlaggedBox(lo, hi, "e1u1/wall", MAP_CONTENTS_DETAIL, 0)), 0, 1, 6,
         0},
        {"Quake 2 translucent contents", World(FlaggedBox(lo, hi, "e1u1/glass", MAP_CONTENTS_TRANSLUCENT, 0)),
         0, 1, 6, 0},
        {"Quake 2 trans33 surface", World(FlaggedBox(lo, hi, "e1u1/glass", 0, MAP_SURF_TRANS33)), 0, 1, 6, 0},
        {"sky stays solid world", World(MapBoxBrush(lo, hi, "sky4")), 1, 0, 6, 0},
        {"Quake 2 sky surface stays solid", World(FlaggedBox(lo, hi, "e1u1/sky", 0, 0x4)), 1, 0, 6, 0},
        {"one skip face", World(BoxWithFirstFace("skip")), 1, 0, 5, 0},
        {"every face skip", World(MapBoxBrush(lo, hi, "SKIP")), 0, 0, 0, 0},
        {"Quake 2 no-draw surface", World(FlaggedBox(lo, hi, "e1u1/wall", 0, MAP_SURF_NODRAW)), 0, 0, 0, 0},
        {"Quake 2 skip surface on one brush of two",
         World(MapBoxBrush(lo, hi) + FlaggedBox({64, 0, 0}, {128, 64, 64}, "e1u1/x", 0, MAP_SURF_SKIP)), 1, 0,
         6, 0},
        {"a clip face makes the whole brush clip", World(BoxWithFirstFace("clip")), 0, 0, 0, 1},
        {"trigger entity",
         World(MapBoxBrush(lo, hi)) + MapEntityText({{"classname", "trigger_once"}, {"target", "t1"}},
                                                    MapBoxBrush({0, 0, 64}, {32, 32, 96}, "TRIGGER")),
         1, 0, 6, 1},
        {"door stays detail",
         World(MapBoxBrush(lo, hi)) +
             MapEntityText({{"classname", "func_door"}}, MapBoxBrush({0, 0, 64}, {32, 32, 96}, "DOOR")),
         1, 1, 12, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CMapFile file;
        // A new CMapFile for each row keeps the statistics of one level out of the next. The
        // ASSERT ends the whole test, so rows behind a level that fails to load are not run.
        ASSERT_TRUE(file.LoadFromMemory(c.Level));
        EXPECT_EQ(file.Statistics.WorldBrushes, c.WorldBrushes);
        EXPECT_EQ(file.Statistics.DetailMeshes, c.DetailMeshes);
        EXPECT_EQ(PolygonCount(file.Scene), c.Polygons);
        EXPECT_EQ(file.Statistics.NonSolidBrushes, c.NonSolid);
        // A brush that loses all its faces must not leave an empty mesh behind.
        for (const auto& mesh : file.Scene.Meshes)
            EXPECT_FALSE(mesh->Polygons.empty());
    }
}

// Dropping a trigger's brush must not drop its entity: the record stays at index 1, behind
// worldspawn, with its class name and keys.
TEST(MapContents, TriggerEntityKeepsItsEntryAndKeys)
{
    CMapFile file;
    ASSERT_TRUE(file.LoadFromMemory(World(MapBoxBrush({0, 0, 0}, {64, 64, 64})) +
                                    MapEntityText({{"classname", "trigger_multiple"}, {"target", "door1"}},
                                                  MapBoxBrush({0, 0, 64}, {8, 8, 72}))));
    ASSERT_EQ(file.Scene.Entities.size(), 2u);
    EXPECT_EQ(file.Scene.Entities[1]->Name, "trigger_multiple");
    EXPECT_NE(file.Scene.Entities[1]->Text.find("\"target\" \"door1\""), std::string::npos);
}

// The origin brush spans (16, -8, 72) to (32, 8, 88), so its centre is (24, 0, 80). That point has
// to win over the "1 2 3" written in the entity.
TEST(MapContents, OriginBrushIsRemovedAndSetsTheOriginKey)
{
    CMapFile file;
    ASSERT_TRUE(file.LoadFromMemory(
        World(MapBoxBrush({0, 0, 0}, {64, 64, 64})) +
        MapEntityText({{"classname", "func_rotating"}, {"origin", "1 2 3"}, {"speed", "50"}},
                      MapBoxBrush({0, 0, 64}, {64, 64, 96}, "METAL") +
                          MapBoxBrush({16, -8, 72}, {32, 8, 88}, "origin"))));
    // One mesh for the world box and one for the rotating entity, which holds the six faces of the
    // METAL box and none of the origin brush.
    ASSERT_EQ(file.Scene.Meshes.size(), 2u);
    EXPECT_EQ(file.Scene.Meshes[1]->Polygons.size(), 6u);
    EXPECT_EQ(file.Statistics.NonSolidBrushes, 1);
    ASSERT_EQ(file.Scene.Entities.size(), 2u);
    const CEntity& rotating = *file.Scene.Entities[1];
    // The old origin pair is taken out and the new one is appended, so the key occurs once and
    // stands behind speed instead of in its former place.
    EXPECT_EQ(rotating.Text, "\"classname\" \"func_rotating\"\n\"speed\" \"50\"\n\"origin\" \"24 0 80\"\n");
    // Row 3 of the matrix holds the translation, which must agree with the text of the key.
    EXPECT_FLOAT_EQ(rotating.Matrix.m[3][0], 24.0f);
    EXPECT_FLOAT_EQ(rotating.Matrix.m[3][1], 0.0f);
    EXPECT_FLOAT_EQ(rotating.Matrix.m[3][2], 80.0f);
}

TEST(MapContents, FlagsAreReadOnlyAsWholeIntegersOnTheFaceLine)
{
    // Three integers after the scales are flags; a fourth token or a non-integer is not.
    const std::string level = World("{\n"
                                    "( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) a 0 0 0 1 1 32 0 7\n"
                                    "( 64 0 0 ) ( 64 0 1 ) ( 64 1 0 ) a 0 0 0 1 1 1.5\n"
                                    "( 0 0 0 ) ( 0 0 1 ) ( 1 0 0 ) a 0 0 0 1 1\n"
                                    "( 0 64 0 ) ( 1 64 0 ) ( 0 64 1 ) a 0 0 0 1 1 0 0 0\n"
                                    "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 0 1 1\n"
                                    "( 0 0 64 ) ( 0 1 64 ) ( 1 0 64 ) a 0 0 0 1 1\n"
                                    "}\n");
    // ParseMapText ends at the parsed document, so the fields of a face can be checked before a
    // mesh is made of them.
    const MapDocument document = ParseMapText(level);
    ASSERT_FALSE(document.Failed);
    ASSERT_EQ(document.Entities[0].Brushes.size(), 1u);
    const auto& faces = document.Entities[0].Brushes[0].Faces;
    ASSERT_EQ(faces.size(), 6u);
    // The tail "32 0 7" reads as contents 32, surface flags 0 and value 7.
    EXPECT_TRUE(faces[0].HasFlags);
    EXPECT_EQ(faces[0].Contents, MAP_CONTENTS_WATER);
    EXPECT_EQ(faces[0].Value, 7);
    // The lone 1.5 is passed over without harm to the face: the brush still has its six.
    EXPECT_FALSE(faces[1].HasFlags);
    EXPECT_FALSE(faces[2].HasFlags);
    // HasFlags tells that the three integers were written, not that a bit is set: this face has 0
    // 0 0.
    EXPECT_TRUE(faces[3].HasFlags);
}

TEST(MapContents, NoClipOrTriggerGeometryReachesThePublicLevels)
{
    const std::filesystem::path maps =
        std::filesystem::path(KESTRIN_SOURCE_DIR) / ".." / "shared" / "maps" / "id1";
    // GTEST_SKIP returns from the test and reports it as skipped, so a tree without the levels
    // beside it does not fail.
    if (!std::filesystem::exists(maps / "e1m1.map"))
        GTEST_SKIP() << "the public levels are not beside the source tree";
    for (const char* level : {"e1m1.map", "start.map"})
    {
        SCOPED_TRACE(level);
        CMapFile file;
        ASSERT_TRUE(file.Load(maps / level));
        // Without this lower bound the name checks below would pass just as well if the levels had
        // no such brush to remove.
        EXPECT_GE(file.Statistics.NonSolidBrushes, 15);
        for (const auto& mesh : file.Scene.Meshes)
            for (const auto& polygon : mesh->Polygons)
            {
                // Cast to size_t, a negative index would become a huge one, so the test has to
                // stop before the look-up.
                ASSERT_GE(polygon->TextureIndex, 0);
                const std::string& name =
                    file.Scene.Textures[static_cast<size_t>(polygon->TextureIndex)]->Name;
                EXPECT_TRUE(name != "CLIP" && name != "TRIGGER") << name;
                if (name.starts_with('*'))
                {
                    EXPECT_FALSE(mesh->IsBrush()) << name << " is a liquid in a brush";
                }
            }
    }
}

TEST(MapContents, NumbersReadAsTheirExactValueWhicheverWayTheyAreWritten)
{
    struct Case
    {
        const char* text;
        bool read;
        double value;
    };
    // Whole numbers take a shorter road than the others; both must give the value the text means.
    const Case cases[] = {
        {"0", true, 0.0},
        {"-0", true, -0.0},
        {"+12", true, 12.0},
        {"007", true, 7.0},
        {"-1024", true, -1024.0},
        {"123456789012345", true, 123456789012345.0},
        {"-1234567890123456789", true, -1234567890123456789.0},
        {"1.5", true, 1.5},
        {"-2.25e1", true, -22.5},
        {"-", false, 0.0},
        {"1-2", false, 0.0},
        {"--3", false, 0.0},
        {"+-3", true, -3.0},
    };
    // The 19-digit row lies beyond 2^53, where a double no longer holds each whole number. The
    // compiler rounds the literal to the nearest double, and the parser must arrive at the same
    // one.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The number under test stands in the rotation field, the third behind the texture name.
        const std::string face = std::string("( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) a 0 0 ") + c.text + " 1 1\n";
        const MapDocument document = ParseMapText(World("{\n" + face + "}\n"));
        ASSERT_FALSE(document.Failed);
        const auto& brushes = document.Entities[0].Brushes;
        // An unreadable number costs the brush, not the document: Failed stays false and the brush
        // list is empty. One face is enough here, as parsing alone does not ask for a closed
        // solid.
        ASSERT_EQ(brushes.size(), c.read ? 1u : 0u);
        if (!c.read)
            continue;
        const double rotation = brushes[0].Faces[0].Rotation;
        EXPECT_EQ(rotation, c.value);
        // -0.0 and 0.0 compare equal, so the sign of "-0" needs a check of its own.
        EXPECT_EQ(std::signbit(rotation), std::signbit(c.value));
    }
}
