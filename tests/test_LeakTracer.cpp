/*
 * Compiles one small room three times in the same scratch directory and follows what a leak tracer
 * attached to the compiler makes of it. Every step rewrites the map, runs a fresh compiler and
 * tracer, and lets UpdatePointFile bring the file on disk in line with the result. The point file
 * is the one state carried from step to step, so the order of the steps is part of the test.
 */
#include "driver/LeakTracer.h"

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

// The gap changes the walls alone; the player start stays at 128 128 64 in both variants.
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
        // Same position as the player start's origin, so the custom step differs from the first in
        // DeterminePos and not in the place.
        esr.CustomX = 128.0f;
        esr.CustomY = 128.0f;
        esr.CustomZ = 64.0f;
        compiler.SetOptions(SECTION_ESR, &esr);
        CMemorySink sink;
        sink.Create(7);
        compiler.SetSink(&sink);
        compiler.SetFileName(dir.File("room.map"));
        // The tracer is attached before Run, and its results are read after Run has returned.
        CLeakTracer tracer(compiler);
        ASSERT_TRUE(compiler.Run());
        EXPECT_EQ(tracer.Flooded(), step.flooded);
        EXPECT_EQ(tracer.Leak().has_value(), step.leaks);
        // Without a flood there is no verdict, so the file from the first step stays; a flood
        // without a leak deletes it.
        ASSERT_TRUE(tracer.UpdatePointFile(points));
        EXPECT_EQ(std::filesystem::exists(points), step.fileAfter);
        if (step.leaks)
        {
            EXPECT_EQ(CLeakTracer::Describe(*tracer.Leak()), "'info_player_start' at (128 128 64)");
            EXPECT_EQ(CScratchDir::Read(points), FormatPointFile(tracer.Leak()->Points));
        }
    }
}
