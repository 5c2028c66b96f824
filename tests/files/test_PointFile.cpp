/*
 * Checks three things: tracing a leak from the outside of a compiled room to a player start,
 * writing a traced line as text, and picking the player start from a list of entities. For the
 * leak, a room is written as map text, compiled with the exterior flood on, and traced inside a
 * watcher callback, because the flood's tree is needed for the leaf lookups and the portal walk.
 * The callback copies its findings into a plain result, which the test examines once the compile
 * has ended. The other two tests call their functions directly and need no compile.
 */
#include "files/PointFile.h"

#include "bsp/BSPTree.h"
#include "bsp/ESRProcessor.h"
#include "core/Entity.h"
#include "core/Mesh.h"
#include "driver/Compiler.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{

// A 256 x 256 x 128 room with 16-unit walls; with `gap` the +x wall has a 64-unit opening in y.
std::string RoomBrushes(bool gap)
{
    // The sealed room has the same inner size and wall thickness, so the two variants differ by
    // the opening alone.
    if (!gap)
        return MapRoomBrushes({0, 0, 0}, {256, 256, 128}, 16);
    std::string text;
    text += MapBoxBrush({-16, -16, -16}, {0, 272, 144});   // -x
    // This box ends at y 96 and the next one starts at y 160, both from z -16 to 144. The opening
    // therefore has the full height of the room, and the throughGap check below relies on these
    // same numbers.
    text += MapBoxBrush({256, -16, -16}, {272, 96, 144});  // +x, below the gap
    text += MapBoxBrush({256, 160, -16}, {272, 272, 144}); // +x, above the gap
    text += MapBoxBrush({0, -16, -16}, {256, 0, 144});     // -y
    text += MapBoxBrush({0, 256, -16}, {256, 272, 144});   // +y
    text += MapBoxBrush({0, 0, -16}, {256, 256, 0});       // floor
    text += MapBoxBrush({0, 0, 128}, {256, 256, 144});     // ceiling
    return text;
}

struct FloodResult
{
    // Tells a run in which the callback was not reached from one that found no leak; both leave
    // Leak empty.
    bool Observed = false;
    std::optional<LeakReport> Leak;
    int32_t StartLeaf = -1;
    std::vector<int32_t> PointLeaves; // FindLeaf of every traced point, taken while the tree existed
    bool PathJoinsLeaves = true;      // consecutive portals share a leaf, from the start leaf to the entity's
};

// Runs a compile with ESR from outside and traces a leak while the flood's tree exists.
FloodResult CompileAndTrace(const std::string& level)
{
    CCompiler compiler;
    SetMapTextLoader(compiler, level);
    OptionsESR esr;
    esr.Enabled = 1;
    esr.DeterminePos = 2;
    compiler.SetOptions(SECTION_ESR, &esr);
    FloodResult result;
    // Traces inside the flood, while its tree exists.
    struct CTrace : CRunWatch
    {
        // Refers to the caller's result, which must outlive the run because the callback writes
        // into it.
        FloodResult& result;
        explicit CTrace(FloodResult& r) : result(r) {}
        void OnExteriorFlood(const CCompiler& compiler, const ESRFlood& flood) override
        {
            result.Observed = true;
            result.StartLeaf = flood.StartLeaf;
            result.Leak = FindLeak(flood, compiler.GetScene().Entities);
            if (!result.Leak)
                return;
            for (const Vector3& point : result.Leak->Points)
                result.PointLeaves.push_back(flood.FindLeaf(point));
            // Walks the portals as a chain from the start leaf. A portal with leaves 5 and 2 that
            // is reached from leaf 5 leads on to leaf 2; one that touches neither side of the
            // current leaf breaks the chain and ends the walk.
            int32_t leaf = flood.StartLeaf;
            for (const int32_t index : result.Leak->Portals)
            {
                const BSPPortal* portal = flood.Tree->GetPortal(index);
                if (portal == nullptr || (portal->Leaf[0] != leaf && portal->Leaf[1] != leaf))
                {
                    result.PathJoinsLeaves = false;
                    return;
                }
                leaf = portal->Leaf[0] == leaf ? portal->Leaf[1] : portal->Leaf[0];
            }
            // With an empty portal list the loop does not run, and this holds only if the entity
            // lies in the start leaf.
            result.PathJoinsLeaves = leaf == result.Leak->EntityLeaf;
        }
    } trace(result);
    compiler.SetFileName("room.map");
    // EXPECT rather than ASSERT, since a GoogleTest ASSERT returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(compiler.Run(&trace));
    return result;
}

} // namespace

TEST(PointFile, LeakyRoomTracesFromOutsideToThePlayerSealedRoomHasNoLeak)
{
    struct Case
    {
        const char* name;
        bool gap;
        const char* classname;
        const char* origin;
        bool leaks;
    };
    // Only the two player start classes count as a leak's target. The last case places the start
    // at x -8, within the -x wall that spans -16 to 0, and expects no leak although the room is
    // open.
    const Case cases[] = {
        {"sealed room", false, "info_player_start", "128 128 64", false},
        {"room with a gap", true, "info_player_start", "128 128 64", true},
        {"deathmatch start counts", true, "info_player_deathmatch", "64 200 32", true},
        {"other entities do not", true, "light", "128 128 64", false},
        {"start inside a wall", true, "info_player_start", "-8 128 64", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string level = MapEntityText({{"classname", "worldspawn"}}, RoomBrushes(c.gap)) +
                                  MapEntityText({{"classname", c.classname}, {"origin", c.origin}});
        const FloodResult result = CompileAndTrace(level);
        ASSERT_TRUE(result.Observed);
        ASSERT_EQ(result.Leak.has_value(), c.leaks);
        if (!c.leaks)
            continue;
        const LeakReport& leak = *result.Leak;
        EXPECT_EQ(leak.EntityName, c.classname);
        ASSERT_FALSE(leak.Portals.empty()) << "the player is not in the outside leaf itself";
        EXPECT_TRUE(result.PathJoinsLeaves);
        // The line has a first point outside, one point for each portal crossed, and the entity's
        // position last, so two portals give four points.
        ASSERT_EQ(leak.Points.size(), leak.Portals.size() + 2);
        EXPECT_EQ(result.PointLeaves.front(), result.StartLeaf) << "the line starts outside";
        EXPECT_EQ(result.PointLeaves.back(), leak.EntityLeaf) << "the line ends in the player's leaf";
        // Compared exactly, because the last point must be the entity's position itself and not a
        // nearby one.
        EXPECT_EQ(leak.Points.back().x, leak.Position.x);
        EXPECT_EQ(leak.Points.back().y, leak.Position.y);
        EXPECT_EQ(leak.Points.back().z, leak.Position.z);
        // Through the gap: some portal centre lies in the opening of the +x wall.
        bool throughGap = false;
        for (const Vector3& p : leak.Points)
            throughGap = throughGap || (p.x >= 256.0f && p.x <= 272.0f && p.y >= 96.0f && p.y <= 160.0f);
        EXPECT_TRUE(throughGap);
    }
}

TEST(PointFile, FileHoldsOnePointPerLine)
{
    const std::vector<Vector3> points = {
        {1.5f, -2.0f, 3.0f}, {0.0f, -0.0f, 100000.0f}, {0.1f, 64.0f, -16.25f}};
    // Negative zero is written as 0 and 100000 without an exponent; whole numbers carry no decimal
    // point.
    EXPECT_EQ(FormatPointFile(points), "1.5 -2 3\n0 0 100000\n0.1 64 -16.25\n");
    CScratchDir dir;
    ASSERT_TRUE(WritePointFile(dir.File("level.pts"), points));
    EXPECT_EQ(CScratchDir::Read(dir.File("level.pts")), FormatPointFile(points));
    // The directory does not exist, so the write must report failure instead of creating it.
    EXPECT_FALSE(WritePointFile(dir.File("missing/level.pts"), points));
}

TEST(PointFile, TheFirstPlayerStartGivesItsPositionAndFacing)
{
    struct Case
    {
        const char* Text;
        float Angle;
    };
    // Only a numeric "angle" key gives a direction. Missing, non-numeric and "angles" values fall
    // back to 0, as does -1, whereas -45.5 is kept as a real negative angle.
    const Case cases[] = {
        {"", 0.0f},
        {"\"classname\" \"info_player_start\"\n\"angle\" \"90\"\n", 90.0f},
        {"\"angle\" \"-45.5\"\n", -45.5f},
        {"\"angle\" \"-1\"\n", 0.0f}, // "up": no direction about the up axis
        {"\"angle\" \"east\"\n", 0.0f},
        {"\"angles\" \"0 30 0\"\n", 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        std::vector<std::unique_ptr<CEntity>> entities;
        for (const char* name : {"light", "info_player_deathmatch", "info_player_start"})
        {
            auto entity = std::make_unique<CEntity>();
            entity->SetName(name);
            entity->Text = c.Text;
            // The list size before the push serves as x, so the light gets 0, the deathmatch start
            // 1 and the single player start 2. A result of x 1 shows that list order decides
            // between the two start classes and that the light is passed over.
            entity->Matrix.m[3][0] = static_cast<float>(entities.size());
            entities.push_back(std::move(entity));
        }
        const std::optional<PlayerStart> start = FirstPlayerStart(entities);
        ASSERT_TRUE(start.has_value());
        EXPECT_EQ(start->Position, Vector3(1.0f, 0.0f, 0.0f));
        EXPECT_EQ(start->Angle, c.Angle);
    }
    EXPECT_FALSE(FirstPlayerStart({}).has_value());
}
