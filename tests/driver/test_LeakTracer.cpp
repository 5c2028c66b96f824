/*
 * Compiles small maps written to a scratch directory with a leak tracer attached to the run, then
 * checks what the tracer found and what it did. One test carries a single point file through three
 * compiles in sequence, so its steps depend on their order. The other compares the polygon counts
 * of finished trees, which shows whether the flood's removal was applied or held back.
 */
#include "driver/LeakTracer.h"

#include "bsp/BSPTree.h"
#include "core/Mesh.h"
#include "driver/Compiler.h"
#include "driver/MemorySink.h"
#include "files/MapFile.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

// Map text of a walled room with a player start at 128 128 64; gap picks the leaking variant of
// the walls.
std::string Room(bool gap)
{
    return MapEntityText({{"classname", "worldspawn"}}, MapLeakRoomWalls(gap)) +
           MapEntityText({{"classname", "info_player_start"}, {"origin", "128 128 64"}});
}

} // namespace

TEST(LeakTracer, PointFileIsWrittenForALeakAndRemovedOnceTheLevelIsSealed)
{
    CScratchDir dir;
    const std::string points = dir.File("room.pts");
    // A leak needs both a gap and a flood: the second step has the gap but expects no flood, so it
    // reports no leak and the first step's file must survive.
    struct Step
    {
        const char* name;
        bool gap;
        int32_t determinePos;
        bool flooded;
        bool leaks;
        bool fileAfter;
    };
    // In order: each step sees the file the previous one left.
    const Step steps[] = {
        {"leaky level", true, ESR_POS_AUTO, true, true, true},
        {"custom start inside: no leak test, file kept", true, ESR_POS_CUSTOM, false, false, true},
        {"sealed level removes the stale file", false, ESR_POS_AUTO, true, false, false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        dir.Write("room.map", Room(step.gap));
        CCompiler compiler;
        OptionsESR esr;
        esr.Enabled = true;
        esr.DeterminePos = step.determinePos;
        // The same point as the map's player start, so the first two steps differ only in how the
        // start position is determined.
        esr.CustomX = 128.0f;
        esr.CustomY = 128.0f;
        esr.CustomZ = 64.0f;
        compiler.SetOptions(SECTION_ESR, &esr);
        CMemorySink sink;
        sink.Create(7);
        compiler.SetSink(&sink);
        compiler.SetFileName(dir.File("room.map"));
        CLeakTracer tracer;
        ASSERT_TRUE(compiler.Run(&tracer));
        EXPECT_EQ(tracer.Flooded(), step.flooded);
        EXPECT_EQ(tracer.Leak().has_value(), step.leaks);
        ASSERT_TRUE(tracer.UpdatePointFile(points));
        EXPECT_EQ(std::filesystem::exists(points), step.fileAfter);
        if (step.leaks)
        {
            EXPECT_EQ(CLeakTracer::Describe(*tracer.Leak()), "'info_player_start' at (128 128 64)");
            EXPECT_EQ(CScratchDir::Read(points), FormatPointFile(LeakLine(tracer.Leak()->Points)));
        }
    }
}

TEST(LeakTracer, KeepingALeakingLevelWholeAppliesNoRemoval)
{
    // Polygons in the tree after a compile with and without the flood, and with the flood kept from
    // removing anything on a leak.
    struct Case
    {
        const char* name;
        bool gap;
        bool flood;
        bool keep;
    };
    // Compiles one case and returns its polygon count; hasStart is overwritten by each call.
    auto polygons = [](const Case& c, bool& hasStart)
    {
        // The player's room, and a sealed room far away whose inside no flood from outside reaches.
        CScratchDir dir;
        dir.Write(
            "room.map",
            MapEntityText({{"classname", "worldspawn"}},
                          MapLeakRoomWalls(c.gap) + MapRoomBrushes({1024, 0, 0}, {1152, 128, 128}, 16)) +
                MapEntityText({{"classname", "info_player_start"}, {"origin", "128 128 64"}}));
        CCompiler compiler;
        OptionsESR esr;
        esr.Enabled = c.flood;
        compiler.SetOptions(SECTION_ESR, &esr);
        compiler.SetFileName(dir.File("room.map"));
        CLeakTracer tracer(c.keep);
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void and
        // this lambda returns a count.
        EXPECT_TRUE(compiler.Run(&tracer));
        hasStart = tracer.HasPlayerStart();
        ESRStatistics statistics;
        compiler.GetStatistics(SECTION_ESR, &statistics);
        // Keeping applies only to a leak: the sealed case also sets keep, but skips this check and
        // must still lose polygons.
        if (c.keep && tracer.Leak())
        {
            EXPECT_EQ(statistics.PolygonsRemoved, 0);
        }
        return compiler.GetTree() ? compiler.GetTree()->Polygons.size() : size_t{0};
    };
    bool hasStart = false;
    // Baseline for the two leaky compiles below: keeping must match it exactly, applying the flood
    // must fall below it.
    const size_t leakyWhole = polygons({"leaky, no flood", true, false, false}, hasStart);
    EXPECT_EQ(polygons({"leaky, flood kept whole", true, true, true}, hasStart), leakyWhole);
    EXPECT_TRUE(hasStart);
    EXPECT_LT(polygons({"leaky, flood applied", true, true, false}, hasStart), leakyWhole);
    // The sealed map has different walls, so it needs its own baseline.
    const size_t sealedWhole = polygons({"sealed, no flood", false, false, false}, hasStart);
    EXPECT_LT(polygons({"sealed, flood with keep", false, true, true}, hasStart), sealedWhole);
}
