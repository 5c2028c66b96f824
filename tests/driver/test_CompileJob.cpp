// The compile job's guards around its files: none of them may be a file the run reads, and a stop that
// reaches the files (a signal while they are written) leaves every earlier file as it was.
#include "driver/CompileJob.h"

#include "files/AtomicFile.h"
#include "files/SceneFile.h"
#include "tests/support/ScratchDir.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>

namespace
{

class CompileJob : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MultiRoomOptions level;
        level.RoomsX = 2;
        level.RoomsZ = 1;
        Scene = Dir.File("level.vln");
        CSceneFile file;
        const SceneLists scene = GenerateMultiRoom(level);
        file.Save(Scene, SceneView::Of(scene), nullptr);
        Original = CScratchDir::Read(Scene);
    }

    CScratchDir Dir;
    std::string Scene;
    std::string Original;
};

TEST_F(CompileJob, AFileOfTheRunThatIsItsSceneStopsItBeforeAnythingIsRead)
{
    CompileInput input;
    input.Scene = Scene;
    CompileJobOptions options;
    options.Files[JOB_FILE_SCENE] = Dir.File("level.bwf");
    options.Files[JOB_FILE_STATISTICS] = Dir.File("sub/../level.vln");
    options.StatisticsText = [](const CCompiler&) { return std::string("{}"); };
    CCompileJob job(input, options);
    CCompiler compiler;
    job.Run(compiler, nullptr);
    const CompileResult& result = job.Finish(compiler, false);
    EXPECT_EQ(result.Status, EXIT_USAGE);
    EXPECT_NE(result.Error.find("is the input"), std::string::npos) << result.Error;
    EXPECT_FALSE(result.Loaded);
    EXPECT_EQ(CScratchDir::Read(Scene), Original);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("level.bwf")));
}

// What a signal handler does (it stops the commits and notes the signal), done the moment the export's
// temporary file is open.
std::atomic<int> g_Signal{0};

TEST_F(CompileJob, AStopDuringTheExportCommitsNothing)
{
    const std::string output = Dir.Write("level.bwf", "an earlier good output");
    CompileInput input;
    input.Scene = Scene;
    CompileJobOptions options;
    options.Files[JOB_FILE_SCENE] = output;
    options.Files[JOB_FILE_STATISTICS] = Dir.File("stats.json");
    options.Signal = [] { return g_Signal.load(); };
    CCompileJob job(input, options);
    CCompiler compiler;
    job.Run(compiler, nullptr);
    g_Signal.store(0);
    AllowCommits();
    SetTempOpenedHook(
        [](const char*)
        {
            StopCommits();
            g_Signal.store(SIGTERM);
        });
    const CompileResult& result = job.Finish(compiler, false);
    SetTempOpenedHook(nullptr);
    AllowCommits();
    EXPECT_EQ(result.Status, ExitForSignal(SIGTERM));
    EXPECT_STREQ(result.Result, "cancelled");
    EXPECT_FALSE(result.Exported);
    EXPECT_EQ(CScratchDir::Read(output), "an earlier good output");
    EXPECT_FALSE(std::filesystem::exists(Dir.File("stats.json")));
    EXPECT_EQ(LiveTempFileCount(), 0);
}

} // namespace
