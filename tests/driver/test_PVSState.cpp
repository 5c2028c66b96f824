// A long full PVS that is stopped keeps its finished rows in a state file, and a run that resumes from it
// writes the same bytes as one that was never stopped, whatever the thread counts of the two; a state
// file that is not for the run is refused and the flow starts over.
#include "driver/CompileJob.h"
#include "driver/PVSStateJournal.h"

#include "files/SceneFile.h"
#include "tests/support/RunGate.h"
#include "tests/support/ScratchDir.h"
#include "tools/LevelGenerator.h"
#include "vis/PVSProcessor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

bool Mentions(const std::vector<std::string>& notes, const std::string& text)
{
    for (const std::string& note : notes)
        if (note.find(text) != std::string::npos)
            return true;
    return false;
}

class PVSResume : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Level = new CScratchDir;
        MultiRoomOptions rooms;
        rooms.RoomsX = 3;
        rooms.RoomsZ = 2;
        rooms.PillarsPerRoom = 4;
        const SceneLists scene = GenerateMultiRoom(rooms);
        CSceneFile file;
        file.Save(Level->File("level.vln"), SceneView::Of(scene), nullptr);
        // The bytes of a run that is never stopped.
        CScratchDir dir;
        Reference = new std::string(Compile(dir, 1, false).Bytes);
        ASSERT_FALSE(Reference->empty());
    }
    static void TearDownTestSuite()
    {
        delete Level;
        delete Reference;
    }

    static CompileInput Input()
    {
        CompileInput input;
        input.Scene = Level->File("level.vln");
        CompileSettings settings;
        settings.PVS.FullCompile = true;
        input.Settings = settings;
        return input;
    }
    static CompileJobOptions Options(const CScratchDir& dir, bool resume)
    {
        CompileJobOptions options;
        options.Files[JOB_FILE_SCENE] = dir.File("level.bwf");
        options.Files[JOB_FILE_PVS_STATE] = dir.File("level.pvs-state");
        options.ResumePVS = resume;
        options.PVSStateInterval = 0; // written only when stopped
        return options;
    }

    struct Run
    {
        std::string Bytes;
        std::vector<std::string> Notes;
        int32_t Restored = 0;
        int32_t Entries = 0;
        bool StateLeft = false;
    };
    static Run Compile(const CScratchDir& dir, int32_t threads, bool resume)
    {
        CCompileJob job(Input(), Options(dir, resume));
        CCompiler compiler;
        compiler.SetThreadCount(threads);
        job.Run(compiler, nullptr);
        const CompileResult& result = job.Finish(compiler, false);
        EXPECT_EQ(result.Status, EXIT_COMPILED) << result.Error;
        return {CScratchDir::Read(dir.File("level.bwf")), job.PVSState()->Notes(),
                job.PVSState()->RestoredEntries(), job.PVSState()->Entries(),
                fs::exists(dir.File("level.pvs-state"))};
    }
    // A run stopped at the step-th progress step of the full flow.
    static Run Stop(const CScratchDir& dir, int32_t threads, int32_t step)
    {
        CCompileJob job(Input(), Options(dir, false));
        CCompiler compiler;
        compiler.SetThreadCount(threads);
        CRunGate gate;
        compiler.SetRunListener(&gate);
        gate.HoldAt(CRunGate::Point::Step(STAGE_PVS, "Full PVS compile progress", step));
        EXPECT_TRUE(job.Start(compiler, &gate));
        EXPECT_TRUE(gate.WaitUntilHeld());
        compiler.Stop();
        gate.Open();
        compiler.Wait();
        const CompileResult& result = job.Finish(compiler, true);
        EXPECT_TRUE(result.Cancelled);
        EXPECT_EQ(job.PVSState()->Writes(), 1);
        return {CScratchDir::Read(dir.File("level.bwf")), job.PVSState()->Notes(), 0, 0,
                fs::exists(dir.File("level.pvs-state"))};
    }

    static CScratchDir* Level;
    static std::string* Reference;
};
CScratchDir* PVSResume::Level = nullptr;
std::string* PVSResume::Reference = nullptr;

TEST_F(PVSResume, AStoppedRunResumesToTheBytesOfAnUninterruptedOne)
{
    struct Case
    {
        int32_t StopThreads;
        int32_t ResumeThreads;
    };
    for (const Case c : {Case{1, 4}, Case{4, 1}})
    {
        SCOPED_TRACE("stopped with " + std::to_string(c.StopThreads) + " threads, resumed with " +
                     std::to_string(c.ResumeThreads));
        CScratchDir dir;
        const Run stopped = Stop(dir, c.StopThreads, 10);
        EXPECT_TRUE(stopped.Bytes.empty());
        ASSERT_TRUE(stopped.StateLeft);
        EXPECT_TRUE(Mentions(stopped.Notes, "are kept in '" + dir.File("level.pvs-state") + "'"));

        const Run resumed = Compile(dir, c.ResumeThreads, true);
        EXPECT_TRUE(resumed.Bytes == *Reference);
        // At least the entries of the steps before the stop were taken, and not all of them.
        EXPECT_GE(resumed.Restored, 10);
        EXPECT_LT(resumed.Restored, resumed.Entries);
        EXPECT_TRUE(Mentions(resumed.Notes, "entries were already done"));
        EXPECT_FALSE(resumed.StateLeft); // done with once the output is written
    }
}

// What the writer leaves while the flow runs is a point to resume from too: a process that is killed
// keeps the last one.
TEST_F(PVSResume, TheStateWrittenWhileTheFlowRunsIsAPointToResumeFrom)
{
    CScratchDir dir;
    {
        CompileJobOptions options = Options(dir, false);
        options.PVSStateInterval = 0.001;
        CCompileJob job(Input(), options);
        CCompiler compiler;
        compiler.SetThreadCount(2);
        CRunGate gate;
        compiler.SetRunListener(&gate);
        gate.HoldAt(CRunGate::Point::Step(STAGE_PVS, "Full PVS compile progress", 10));
        ASSERT_TRUE(job.Start(compiler, &gate));
        ASSERT_TRUE(gate.WaitUntilHeld());
        // Held after ten steps: the entries before them are in the file the writer leaves now.
        const int32_t before = job.PVSState()->Writes();
        ASSERT_TRUE(job.PVSState()->WaitForWrites(before + 1));
        dir.Write("kept.pvs-state", CScratchDir::Read(dir.File("level.pvs-state")));
        gate.Open();
        compiler.Wait();
        job.Finish(compiler, false);
        EXPECT_FALSE(fs::exists(dir.File("level.pvs-state"))); // a finished flow removes it
    }
    fs::rename(dir.File("kept.pvs-state"), dir.File("level.pvs-state"));
    fs::remove(dir.File("level.bwf"));
    const Run resumed = Compile(dir, 3, true);
    EXPECT_TRUE(resumed.Bytes == *Reference);
    EXPECT_GE(resumed.Restored, 10);
}

TEST_F(PVSResume, ADamagedStateFileIsRefusedAndTheFlowStartsOver)
{
    CScratchDir dir;
    ASSERT_TRUE(Stop(dir, 2, 10).StateLeft);
    std::string bytes = CScratchDir::Read(dir.File("level.pvs-state"));
    bytes.resize(bytes.size() / 2);
    dir.Write("level.pvs-state", bytes);

    const Run resumed = Compile(dir, 2, true);
    EXPECT_TRUE(resumed.Bytes == *Reference);
    EXPECT_EQ(resumed.Restored, 0);
    EXPECT_TRUE(
        Mentions(resumed.Notes, "'" + dir.File("level.pvs-state") + "' was not used: it is truncated"));
    EXPECT_TRUE(Mentions(resumed.Notes, "; the full PVS started from the beginning"));
    EXPECT_FALSE(resumed.StateLeft);
}

// Takes the key of the flow the processor is about to run, and resumes nothing.
class CKeySpy : public IPVSFlowJournal
{
public:
    std::vector<int32_t> Restore(CPVSProcessor& processor) override
    {
        Key = PVSFlowKey(processor);
        return {};
    }
    void Finished(int32_t, const uint64_t*) override {}
    void EndFlow(bool) override {}
    PVSStateKey Key;
};

// The key tells a state file of another level or option set from one of this run: the level part
// follows what the flow walks (also through the options of the stages before), the options part the
// options that change the rows, and neither the thread count.
TEST(PVSFlowKey, ChangesWithTheLevelAndTheRowOptionsOnly)
{
    struct Case
    {
        const char* Name;
        int32_t RoomsX;
        int32_t Threads;
        void (*Change)(CompileSettings&);
        bool SameLevel;
        bool SameOptions;
    };
    const auto none = [](CompileSettings&) {};
    const Case cases[] = {
        {"four threads", 2, 4, none, true, true},
        {"another level", 3, 1, none, false, true},
        {"another tree", 2, 1, [](CompileSettings& s) { s.BSP.SplitHeuristic = 0.5f; }, false, true},
        {"three clip tests", 2, 1, [](CompileSettings& s) { s.PVS.ClipTestCount = 3; }, true, false},
        {"stack pruning", 2, 1, [](CompileSettings& s) { s.PVS.StackPruning = true; }, true, false},
    };
    auto key = [](int32_t roomsX, int32_t threads, void (*change)(CompileSettings&))
    {
        CCompiler compiler;
        compiler.SetSceneLoader(
            [roomsX](const std::string&, SceneLists& scene)
            {
                MultiRoomOptions rooms;
                rooms.RoomsX = roomsX;
                rooms.RoomsZ = 1;
                scene = GenerateMultiRoom(rooms);
                return true;
            });
        CompileSettings settings;
        settings.PVS.FullCompile = true;
        change(settings);
        compiler.SetSettings(settings);
        compiler.SetThreadCount(threads);
        CKeySpy spy;
        compiler.SetPVSJournal(&spy);
        compiler.SetFileName("rooms.vln");
        compiler.Run();
        return spy.Key;
    };
    const PVSStateKey base = key(2, 1, none);
    ASSERT_GT(base.Entries, 0u);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const PVSStateKey other = key(c.RoomsX, c.Threads, c.Change);
        EXPECT_EQ(other.Level == base.Level, c.SameLevel);
        EXPECT_EQ(other.Options == base.Options, c.SameOptions);
    }
}

} // namespace
