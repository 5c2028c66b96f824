/*
 * Runs CCompiler on small scenes of boxes and checks the text, flags, statistics, meshes and tree
 * that each run leaves behind. The fixture gives the compiler a loader that builds the scene in
 * memory and a CSignalSink that records what is written to each pane, so most checks compare pane
 * text. Some tests call Run and look at the result when it returns; others call Start, act on the
 * worker from sink callbacks or at a gate, and call Wait before they read shared state.
 * PollingStage holds the worker at known points, so that pause, resume and stop requests meet it
 * in a fixed order. Stage numbers double as pane numbers, with the general pane beside them.
 */
#include "bsp/BSPTree.h"
#include "contracts/OutputSink.h"
#include "core/Mesh.h"
#include "driver/Compiler.h"
#include "tests/support/RunGate.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SignalSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace
{
// An axis-aligned box brush (or detail mesh) with outward-facing quads.
std::unique_ptr<CMesh> MakeBox(const Vector3& lo, const Vector3& hi, bool detail = false)
{
    auto mesh = std::make_unique<CMesh>();
    mesh->Style = detail ? MESH_STYLE_DETAIL : 0u;
    // Corners 0 to 3 go round the lo.z side and corners 4 to 7 repeat them at hi.z, so corner i +
    // 4 lies straight across from corner i. The face table below depends on this numbering.
    const Vector3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                          {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    struct Face
    {
        int v[4];
        Vector3 normal;
    };
    // The order of the corners must agree with the normal: the cross product of the first two
    // edges points outward. For {0, 3, 2, 1} the edges run along +y and then +x, which gives (0,
    // 0, -1), the normal listed beside it.
    const Face faces[6] = {{{0, 3, 2, 1}, {0, 0, -1}}, {{4, 5, 6, 7}, {0, 0, 1}},  {{0, 1, 5, 4}, {0, -1, 0}},
                           {{3, 7, 6, 2}, {0, 1, 0}},  {{0, 4, 7, 3}, {-1, 0, 0}}, {{1, 2, 6, 5}, {1, 0, 0}}};
    // AddPolygons returns the index of the first new polygon, so the loop addresses the six faces
    // as first + f.
    const int32_t first = mesh->AddPolygons(6);
    for (int f = 0; f < 6; ++f)
    {
        CPolygon& polygon = *mesh->Polygons[static_cast<size_t>(first + f)];
        polygon.Normal = faces[f].normal;
        polygon.AddVertices(4);
        for (int i = 0; i < 4; ++i)
        {
            polygon.Vertices[i].Position = c[faces[f].v[i]];
            polygon.Vertices[i].Normal = faces[f].normal;
        }
    }
    // The bounds come from the vertex positions, so this has to follow the loop that fills them
    // in.
    mesh->ComputeBounds();
    return mesh;
}

// The BSP stage opens its own pane with this same text, so a search for the banner has to know
// which pane it is looking at.
const char* const BANNER_GENERAL = "\r\nKestrin v1.0.0\r\n";
const char* const STARTUP = "Compiler startup successful, awaiting user input.";

// The fixed lines a stage writes to its pane. The banner is a plain write with its own line
// breaks, while the other texts are stored without the "\r\n* " that a bulleted write puts in
// front of them.
struct StageFrame
{
    int32_t stage;
    const char* banner;
    const char* opening;
    const char* cancelled;
    const char* completed;
};

const StageFrame FRAMES[] = {
    {STAGE_HSR, "\r\nHSR Processor v1.0.0\r\n", "Beginning hidden-surface removal process.",
     "Hidden-surface removal cancelled.", "Hidden-surface removal completed successfully."},
    {STAGE_ESR, "\r\nESR Processor v1.0.0\r\n", "Beginning exterior surface removal process.",
     "Exterior surface removal cancelled.", "Exterior surface removal completed successfully."},
    {STAGE_BSP, "\r\nKestrin v1.0.0\r\n", "Beginning BSP compilation process.", "BSP compilation cancelled.",
     "BSP compilation completed successfully."},
    {STAGE_PRT, "\r\nPortal Processor v1.0.0\r\n", "Beginning portal compilation process.",
     "Portal compilation cancelled.", "Portal compilation completed successfully."},
    {STAGE_PVS, "\r\nPVS Processor v1.0.0\r\n", "Beginning visibility determination process.",
     "Visibility determination cancelled.", "Visibility determination completed successfully."},
    {STAGE_TJR, "\r\nT-Junction Repair Processor v1.0.0\r\n", "Beginning T-Junction repair process.",
     "T-Junction repair cancelled.", "T-Junction repair completed successfully."},
};

bool StartsWith(const std::string& text, const std::string& prefix)
{
    // A text shorter than the prefix compares as unequal, so no length check is needed here.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    // The length check must come first: with a longer suffix the unsigned subtraction would wrap
    // round and compare would throw std::out_of_range.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Enables exactly the given stages, each section read and written whole as the front ends do.
void EnableOnly(CCompiler& compiler, std::initializer_list<int32_t> stages)
{
    // Sections count from zero and stages from one, hence the section + 1 in the search. For
    // {STAGE_BSP}, section 2 matches stage 3 and is switched on, and the other five are switched
    // off.
    for (int32_t section = SECTION_HSR; section <= SECTION_TJR; ++section)
    {
        // Each pass takes a new copy of the settings and changes one flag in it, so the other
        // values of the section are written back as they were.
        CompileSettings settings = compiler.GetSettings();
        bool* enabled[] = {&settings.HSR.Enabled, &settings.ESR.Enabled, &settings.BSP.Enabled,
                           &settings.PRT.Enabled, &settings.PVS.Enabled, &settings.TJR.Enabled};
        // Must keep the same order as the flags above. SetOptions gets an untyped pointer, so a
        // record that does not belong to its section would not be caught by the compiler.
        const void* records[] = {&settings.HSR, &settings.ESR, &settings.BSP,
                                 &settings.PRT, &settings.PVS, &settings.TJR};
        *enabled[section] = std::find(stages.begin(), stages.end(), section + 1) != stages.end();
        compiler.SetOptions(section, records[section]);
    }
}

// A compiler whose scene comes from memory: `brushes` boxes in a row and `details` detail
// boxes, and a sink that holds the view's start-up lines like the front ends' does.
struct CompilerFixture : ::testing::Test
{
    CCompiler compiler;
    CSignalSink sink;
    // The loader reads both counts when a run loads its scene, so a test has to set them before it
    // starts the run.
    int brushes = 2;
    int details = 1;
    // Counts the loader calls, which shows whether a run got as far as loading and whether a
    // refused start loaded again.
    int loads = 0;

    void SetUp() override
    {
        sink.Write(PANE_GENERAL, OUT_BOLD | OUT_BLUE, false, "%s", BANNER_GENERAL);
        sink.Write(PANE_GENERAL, 0, true, "%s", STARTUP);
        compiler.SetSceneLoader(
            [this](const std::string&, SceneLists& scene)
            {
                ++loads;
                for (int i = 0; i < brushes; ++i)
                {
                    // The boxes are 10 wide and start 20 apart, so neighbours have a gap of 10 and
                    // never touch: box 0 spans x 0 to 10, box 1 spans 20 to 30.
                    const float x = 20.0f * static_cast<float>(i);
                    scene.Meshes.push_back(MakeBox({x, 0, 0}, {x + 10, 10, 10}));
                }
                // The detail boxes all lie at the same place, at y 20 to 21, above the brushes,
                // which end at y 10.
                for (int i = 0; i < details; ++i)
                    scene.Meshes.push_back(MakeBox({0, 20, 0}, {1, 21, 1}, true));
                return true;
            });
    }

    // This member hides the free function of the same name, so the :: is needed to reach it;
    // without it the call would look for a member that takes two arguments.
    void EnableOnly(std::initializer_list<int32_t> stages) { ::EnableOnly(compiler, stages); }

    bool RunOn(const std::string& path)
    {
        compiler.SetFileName(path);
        compiler.SetSink(&sink);
        return compiler.Run();
    }

    int NonNullMeshes() const
    {
        // Counts the filled slots and not the size of the list, because a slot may be null once
        // its mesh has been moved into the tree.
        int n = 0;
        for (const auto& mesh : compiler.GetScene().Meshes)
            n += mesh != nullptr;
        return n;
    }

    std::string General() const { return sink.GetText(PANE_GENERAL); }
    // A bulleted write after the banner appears in the pane as "\r\n* " and the text. The tests
    // add the lines of the run to this string.
    std::string StartupText() const { return std::string(BANNER_GENERAL) + "\r\n* " + STARTUP; }
};
} // namespace

TEST_F(CompilerFixture, NewCompilerIsIdleAtStageZeroWithNothingHeld)
{
    EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
    EXPECT_EQ(compiler.GetCurrentStage(), STAGE_NONE);
    EXPECT_FALSE(compiler.HasFileName());
    EXPECT_EQ(compiler.GetTree(), nullptr);
    EXPECT_EQ(compiler.GetSink(), nullptr);
    EXPECT_TRUE(compiler.GetScene().Meshes.empty());
    EXPECT_EQ(compiler.GetStatisticsBlocks().General.SceneBrushes, 0);
    // A thread setting of 0 names no count, yet the effective count is still at least 1.
    EXPECT_EQ(compiler.GetThreadSetting(), 0);
    EXPECT_GE(compiler.GetEffectiveThreadCount(), 1);
}

TEST_F(CompilerFixture, RunWithoutFileNameEndsAtOnce)
{
    // The sink is attached, so a message would show up. The text stays as SetUp left it and the
    // loader is not called.
    compiler.SetSink(&sink);
    EXPECT_FALSE(compiler.Run());
    EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(General(), StartupText());
}

TEST_F(CompilerFixture, LoadMessagesShowTheFilePartOfThePath)
{
    struct Case
    {
        const char* path;
        const char* shown;
    };
    const Case cases[] = {
        {"level.vln", "level.vln"},
        {"maps/sub/level.vln", "level.vln"},
        {"C:\\maps\\level.vln", "level.vln"},
        {"C:\\maps\\sub/level.vln", "sub/level.vln"}, // the last backslash wins over slashes
    };
    EnableOnly({});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Also removes the start-up lines of the fixture. Without the banner in front, the
        // bulleted lines are expected to appear without line breaks, unlike in the tests that keep
        // the start-up text.
        sink.ClearPane(PANE_GENERAL);
        EXPECT_TRUE(RunOn(c.path));
        EXPECT_EQ(General(), std::string("* Successfully loaded geometry from file '") + c.shown +
                                 "'* Beginning compilation run - Success\r\n");

        // The same path that does not exist on disk fails with the red message.
        CCompiler plain;
        // This compiler has no scene loader set, so it goes to the disk. Its banner is written by
        // hand, which is why the failure line is expected with a line break in front.
        CSignalSink failed;
        failed.Write(PANE_GENERAL, OUT_BOLD | OUT_BLUE, false, "%s", BANNER_GENERAL);
        plain.SetFileName(std::string(KESTRIN_BINARY_DIR) + "/no such dir/" + c.path);
        plain.SetSink(&failed);
        EXPECT_FALSE(plain.Run());
        EXPECT_EQ(failed.GetText(PANE_GENERAL),
                  std::string(BANNER_GENERAL) + "\r\n* Failed to load geometry from file '" + c.shown + "'");
    }
}

TEST_F(CompilerFixture, MissingSceneFileFailsRedAndReleasesEverything)
{
    compiler.SetSceneLoader(nullptr); // the real file loader
    // RunOn sets another name over this one. After the failed load no name is held at all, neither
    // this one nor the one that failed.
    compiler.SetFileName("stale.vln");
    EXPECT_FALSE(RunOn(std::string(KESTRIN_BINARY_DIR) + "/missing/level.vln"));
    EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
    EXPECT_FALSE(compiler.HasFileName());
    EXPECT_TRUE(compiler.GetScene().Meshes.empty());
    EXPECT_EQ(General(), StartupText() + "\r\n* Failed to load geometry from file 'level.vln'");
    const auto messages = sink.Messages();
    EXPECT_EQ(messages.back().Flags, OUT_RED);
    EXPECT_TRUE(messages.back().Bullet);
    // The general pane is left out, since the failure is reported there. No stage pane may be
    // touched when the scene did not load.
    for (int pane = 1; pane < PANE_COUNT; ++pane)
        EXPECT_FALSE(sink.Written(pane)) << pane;
}

TEST_F(CompilerFixture, FailedLoadReleasesWhatTheLoaderBuilt)
{
    compiler.SetSceneLoader(
        [](const std::string&, SceneLists& scene)
        {
            // Leaves a mesh behind before reporting failure, so the empty list below shows that
            // the compiler drops a half-built scene.
            scene.Meshes.push_back(MakeBox({0, 0, 0}, {1, 1, 1}));
            return false;
        });
    EXPECT_FALSE(RunOn("broken.vln"));
    EXPECT_TRUE(compiler.GetScene().Meshes.empty());
    EXPECT_TRUE(EndsWith(General(), "* Failed to load geometry from file 'broken.vln'"));
}

TEST_F(CompilerFixture, WithEveryStageDisabledTheSceneStaysAndTheRunLineCompletes)
{
    brushes = 3;
    details = 2;
    EnableOnly({});
    EXPECT_TRUE(RunOn("dir/level.vln"));
    EXPECT_EQ(General(), StartupText() + "\r\n* Successfully loaded geometry from file 'level.vln'"
                                         "\r\n* Beginning compilation run - Success\r\n");
    // The closing "Success" text is a write of its own, without a bullet, that continues the
    // "Beginning compilation run" line. This is why the last message has no bullet although the
    // line shows one.
    const auto last = sink.Messages().back();
    EXPECT_EQ(last.Flags, OUT_BLUE | OUT_ITALIC);
    EXPECT_FALSE(last.Bullet);
    // The run steps through all stages even when they are disabled, so the last one stays as the
    // current stage.
    EXPECT_EQ(compiler.GetCurrentStage(), STAGE_TJR);
    EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
    EXPECT_EQ(NonNullMeshes(), 5);
    EXPECT_EQ(compiler.GetFileName(), "dir/level.vln");
    GeneralStatistics general;
    compiler.GetStatistics(SECTION_GENERAL, &general);
    // Only brushes count towards the brush figures: 3 boxes of 6 faces give 18 polygons, and the
    // 12 faces of the two detail boxes are not in that sum. The 5 meshes above are both kinds
    // together.
    EXPECT_EQ(general.SceneBrushes, 3);
    EXPECT_EQ(general.SceneBrushPolygons, 18);
    EXPECT_EQ(general.DetailMeshes, 2);
    for (int pane = 1; pane < PANE_COUNT; ++pane)
        EXPECT_FALSE(sink.Written(pane)) << pane;
}

TEST_F(CompilerFixture, EachStageOpensAndClosesItsOwnPane)
{
    for (const StageFrame& frame : FRAMES)
    {
        SCOPED_TRACE(frame.opening);
        CCompiler fresh;
        CSignalSink panes;
        fresh.SetSceneLoader(
            [](const std::string&, SceneLists& scene)
            {
                // Two brushes are needed, because hidden-surface removal skips its work on a scene
                // with a single one and would write an extra line.
                scene.Meshes.push_back(MakeBox({0, 0, 0}, {10, 10, 10}));
                scene.Meshes.push_back(MakeBox({20, 0, 0}, {30, 10, 10}));
                return true;
            });
        // Text from before the run. The pane must start with the banner afterwards, which holds
        // only if the stage clears its pane when it opens.
        panes.Write(frame.stage, 0, true, "left over from the last run");
        ::EnableOnly(fresh, {frame.stage});
        fresh.SetFileName("level.vln");
        fresh.SetSink(&panes);
        EXPECT_TRUE(fresh.Run());

        const std::string text = panes.GetText(frame.stage);
        EXPECT_TRUE(StartsWith(text, std::string(frame.banner) + "\r\n* " + frame.opening)) << text;
        EXPECT_TRUE(EndsWith(text, std::string("\r\n* ") + frame.completed)) << text;
        const auto messages = panes.Messages();
        // The list holds the messages of all panes, so the banner has to be searched for. The
        // general banner, which equals that of the BSP stage, was not written to this sink and
        // cannot be matched by mistake.
        size_t banner = 0;
        while (banner < messages.size() && messages[banner].Text != frame.banner)
            ++banner;
        // Stops the test if the banner is missing or is the last message, as the checks below
        // index both it and the message after it.
        ASSERT_LT(banner + 1, messages.size());
        EXPECT_EQ(messages[banner].Flags, OUT_BOLD | OUT_BLUE);
        EXPECT_FALSE(messages[banner].Bullet);
        EXPECT_EQ(messages[banner + 1].Flags, 0);
        EXPECT_TRUE(messages[banner + 1].Bullet);
        for (int pane = 1; pane < PANE_COUNT; ++pane)
        {
            EXPECT_TRUE(pane == frame.stage || !panes.Written(pane)) << pane;
        }
    }
}

TEST_F(CompilerFixture, HSRWithASingleBrushSkipsAndKeepsTheBrush)
{
    brushes = 1;
    // The detail meshes do not count as brushes: with 1 brush and 3 details the stage still skips,
    // and all 4 meshes remain.
    details = 3;
    EnableOnly({STAGE_HSR});
    EXPECT_TRUE(RunOn("level.vln"));
    EXPECT_EQ(sink.GetText(STAGE_HSR), std::string("\r\nHSR Processor v1.0.0\r\n") +
                                           "\r\n* Beginning hidden-surface removal process."
                                           "\r\n* Zero or Single mesh scene found. Skipping HSR process."
                                           "\r\n* Hidden-surface removal completed successfully.");
    bool sawSkip = false;
    for (const auto& message : sink.Messages())
        if (message.Text == "Zero or Single mesh scene found. Skipping HSR process.")
            sawSkip = message.Flags == OUT_BLUE && message.Bullet;
    EXPECT_TRUE(sawSkip);
    EXPECT_EQ(NonNullMeshes(), 4);
    ASSERT_NE(compiler.GetScene().Meshes[0], nullptr);
    EXPECT_TRUE(compiler.GetScene().Meshes[0]->IsBrush());
}

TEST_F(CompilerFixture, TJRWithoutPolygonsEndsWithoutClosingMessage)
{
    brushes = 0;
    details = 2;
    EnableOnly({STAGE_TJR});
    EXPECT_TRUE(RunOn("level.vln"));
    // With detail meshes alone the stage has nothing to repair and returns after its opening line,
    // without the completed line. The run as a whole still ends with "Success".
    EXPECT_EQ(sink.GetText(STAGE_TJR), "\r\nT-Junction Repair Processor v1.0.0\r\n"
                                       "\r\n* Beginning T-Junction repair process.");
    EXPECT_TRUE(EndsWith(General(), "Success\r\n"));
}

TEST_F(CompilerFixture, BSPStageMovesTheBrushesIntoTheTree)
{
    brushes = 2;
    details = 1;
    EnableOnly({STAGE_BSP});
    EXPECT_TRUE(RunOn("level.vln"));
    ASSERT_NE(compiler.GetTree(), nullptr);
    EXPECT_GT(compiler.GetTree()->GetPolygonCount(), 0);
    // The tree outlives the run, so it must not keep a pointer to the sink that it reported to.
    EXPECT_EQ(compiler.GetTree()->Sink, nullptr);
    // Both brushes have left the scene for the tree, and the one detail mesh stays behind.
    EXPECT_EQ(NonNullMeshes(), 1);
    for (const auto& mesh : compiler.GetScene().Meshes)
    {
        EXPECT_TRUE(!mesh || mesh->IsDetail());
    }
    EXPECT_GT(compiler.GetStatisticsBlocks().BSP.NodeCount, 0);
}

TEST_F(CompilerFixture, StopDuringAStageSkipsTheLaterStagesAndReleasesTheResult)
{
    EnableOnly({STAGE_HSR, STAGE_BSP, STAGE_PRT, STAGE_PVS, STAGE_TJR});
    // Stop once the tree build shows its first progress figure, as a user would mid-task.
    sink.On(STAGE_BSP, "0%", [this] { compiler.Stop(); });
    // The callback runs inside the write of the progress figure, so the stop arrives while the
    // tree build is under way.
    ASSERT_TRUE(compiler.Start("level.vln", &sink));
    compiler.Wait();

    EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
    EXPECT_EQ(compiler.GetCurrentStage(), STAGE_TJR); // the walk goes on, the wrappers do not run
    const std::string bsp = sink.GetText(STAGE_BSP);
    EXPECT_NE(bsp.find("\t- Cancelling..."), std::string::npos) << bsp;
    EXPECT_TRUE(EndsWith(bsp, "\r\n* BSP compilation cancelled.")) << bsp;
    EXPECT_TRUE(EndsWith(sink.GetText(STAGE_HSR), "Hidden-surface removal completed successfully."));
    for (int pane = STAGE_PRT; pane <= STAGE_TJR; ++pane)
        EXPECT_FALSE(sink.Written(pane)) << pane;
    // A stopped run releases the scene, the tree and the file name, where a completed run keeps
    // them. The general pane ends with "Success" in both cases.
    EXPECT_TRUE(compiler.GetScene().Meshes.empty());
    EXPECT_EQ(compiler.GetTree(), nullptr);
    EXPECT_FALSE(compiler.HasFileName());
    EXPECT_TRUE(EndsWith(General(), "\r\n* Beginning compilation run - Success\r\n"));
    EXPECT_TRUE(compiler.GetSettings().BSP.Enabled); // settings survive the cleanup
}

TEST_F(CompilerFixture, StopBeforeTheFirstTaskKeepsTheStageText)
{
    // A stop right after the opening line must not wipe the pane at a stale mark.
    brushes = 1;
    EnableOnly({STAGE_HSR, STAGE_TJR});
    // Sets a mark further along than the text the stage will have written after clearing the pane.
    // If the stage did not set its own mark, the cancel note would be placed by this old one.
    sink.Write(STAGE_HSR, 0, false, "a longer text of an earlier run, marked at its end");
    sink.MarkProgress(STAGE_HSR);
    sink.On(STAGE_HSR, "Zero or Single", [this] { compiler.Stop(); });
    EXPECT_TRUE(RunOn("level.vln"));
    // The "Zero or Single" line that triggered the stop is gone: the note is put at the end of the
    // opening line and replaces what came after it.
    EXPECT_EQ(sink.GetText(STAGE_HSR), "\r\nHSR Processor v1.0.0\r\n"
                                       "\r\n* Beginning hidden-surface removal process.Cancelling..."
                                       "\r\n* Hidden-surface removal cancelled.");
    EXPECT_FALSE(sink.Written(STAGE_TJR));
}

namespace
{
// Lets the worker stand in a stage's work loop: when the stage opens, the worker is held at the gate
// until the test opens it, then polls CheckContinue like a processor does.
struct PollingStage
{
    // The gate passes writes on to the given sink. The run must be started with the gate as its
    // sink, while the callbacks are registered on the sink behind it.
    explicit PollingStage(CSignalSink& sink) : gate(&sink) {}

    CRunGate gate;
    // Written by the worker, so a test may read it only after Wait or after the compiler has been
    // destroyed. It starts as true, so a false result can come only from the poll.
    bool continued = true;

    void Install(CSignalSink& sink, CCompiler& compiler, int32_t stage, const std::string& opening)
    {
        // The callback keeps references to this object and to the compiler, so both must live
        // until the run has ended.
        sink.On(stage, opening,
                [this, &compiler]
                {
                    gate.Reach("polling");
                    continued = compiler.CheckContinue();
                });
        // Set before the run starts, so the worker cannot get past the point before the test waits
        // for it.
        gate.HoldAt(CRunGate::Point::Reached("polling"));
    }

    // With the worker held before its poll: lets it poll, and holds it again at the pause note the poll
    // writes in pane.
    bool PollIntoPause(int32_t pane)
    {
        // The next hold must be in place before the gate opens. In the other order the worker
        // could write the pause note and go by before the hold is set.
        gate.HoldAt(CRunGate::Point::Write(pane, "Paused..."));
        gate.Open();
        return gate.WaitUntilHeld();
    }
};
} // namespace

TEST_F(CompilerFixture, PauseThenStopLeavesTheWaitAndEndsCancelled)
{
    brushes = 1;
    EnableOnly({STAGE_HSR, STAGE_BSP});
    PollingStage poll(sink);
    poll.Install(sink, compiler, STAGE_HSR, "Zero or Single");
    ASSERT_TRUE(compiler.Start("level.vln", &poll.gate));
    ASSERT_TRUE(poll.gate.WaitUntilHeld());
    // The worker is still held, so "Pausing..." is written before it polls, and the order of the
    // notes checked at the end is fixed.
    compiler.Pause();
    EXPECT_EQ(compiler.GetStatus(), STATUS_PAUSED);
    ASSERT_TRUE(poll.PollIntoPause(STAGE_HSR));
    EXPECT_TRUE(compiler.IsWorkerActive());
    // The stop is requested while the worker is held at its pause note. The gate must then be
    // opened before Wait, or the worker would stay held and Wait would not return.
    compiler.Stop();
    poll.gate.Open();
    compiler.Wait();

    EXPECT_FALSE(poll.continued);
    EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
    // The note replaces what followed the opening line, as it replaces a progress figure.
    EXPECT_EQ(sink.GetText(STAGE_HSR), "\r\nHSR Processor v1.0.0\r\n"
                                       "\r\n* Beginning hidden-surface removal process.Cancelling..."
                                       "\r\n* Hidden-surface removal cancelled.");
    EXPECT_FALSE(sink.Written(STAGE_BSP));
    EXPECT_TRUE(EndsWith(General(), "Success\r\n"));
    // In the pane each note replaces the one before, so the sequence can be read only from the
    // message list. The pane is checked too, because the closing line in the general pane has the
    // same flags.
    std::vector<std::string> notes;
    for (const auto& message : sink.Messages())
        if (message.Pane == STAGE_HSR && message.Flags == (OUT_BLUE | OUT_ITALIC))
            notes.push_back(message.Text);
    EXPECT_EQ(notes, (std::vector<std::string>{"Pausing...", "Paused...", "Cancelling..."}));
}

TEST_F(CompilerFixture, ResumeLetsThePausedStageGoOn)
{
    brushes = 1;
    EnableOnly({STAGE_HSR});
    PollingStage poll(sink);
    poll.Install(sink, compiler, STAGE_HSR, "Zero or Single");
    ASSERT_TRUE(compiler.Start("level.vln", &poll.gate));
    ASSERT_TRUE(poll.gate.WaitUntilHeld());
    compiler.Pause();
    compiler.Pause(); // already paused: no second note
    ASSERT_TRUE(poll.PollIntoPause(STAGE_HSR));
    compiler.Resume();
    poll.gate.Open();
    compiler.Wait();

    EXPECT_TRUE(poll.continued);
    EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
    // The note written on resuming takes the place of the pause note and of the skip line, and the
    // stage then closes as completed.
    EXPECT_EQ(sink.GetText(STAGE_HSR), "\r\nHSR Processor v1.0.0\r\n"
                                       "\r\n* Beginning hidden-surface removal process.Please Wait..."
                                       "\r\n* Hidden-surface removal completed successfully.");
    // The one brush and the fixture's one detail mesh: a run that was paused and resumed keeps its
    // scene.
    EXPECT_EQ(NonNullMeshes(), 2);
}

TEST_F(CompilerFixture, DestroyingAPausedCompilerStopsAndJoinsItsRun)
{
    // Declared before the compiler, so the gate and the callback's target still exist while the
    // worker is being joined.
    PollingStage poll(sink);
    auto owned = std::make_unique<CCompiler>();
    owned->SetSceneLoader(
        [](const std::string&, SceneLists& scene)
        {
            scene.Meshes.push_back(MakeBox({0, 0, 0}, {1, 1, 1}));
            return true;
        });
    poll.Install(sink, *owned, STAGE_HSR, "Beginning hidden");
    ASSERT_TRUE(owned->Start("level.vln", &poll.gate));
    ASSERT_TRUE(poll.gate.WaitUntilHeld());
    owned->Pause();
    ASSERT_TRUE(poll.PollIntoPause(STAGE_HSR));
    poll.gate.Open(); // the worker sleeps in the pause now; the destructor must end that
    // Destruction returns only once the worker has ended, so reading the flag and the pane text
    // afterwards does not race with it.
    owned.reset();
    EXPECT_FALSE(poll.continued);
    EXPECT_TRUE(EndsWith(General(), "Success\r\n"));
}

TEST_F(CompilerFixture, RequestsThatDoNotApplyToTheStatusChangeNothing)
{
    compiler.SetSink(&sink);
    compiler.Pause();
    compiler.Resume();
    compiler.Stop();
    EXPECT_EQ(compiler.GetStatus(), STATUS_IDLE);
    EXPECT_EQ(General(), StartupText());
    // The Stop request made while idle must leave nothing behind that would cancel a later run.
    EXPECT_TRUE(compiler.CheckContinue());

    // While running: Resume does nothing, and Start refuses a second run.
    EnableOnly({STAGE_HSR});
    // Both start with values that fail the checks below, so the test cannot pass if the callback
    // does not run.
    bool restarted = true;
    int32_t afterResume = -1;
    sink.On(STAGE_HSR, "Beginning hidden",
            [&]
            {
                compiler.Resume();
                afterResume = compiler.GetStatus();
                restarted = compiler.Start("other.vln", &sink);
            });
    ASSERT_TRUE(compiler.Start("level.vln", &sink));
    compiler.Wait();
    EXPECT_EQ(afterResume, STATUS_RUNNING);
    EXPECT_FALSE(restarted);
    // The refused start must not take over the name "other.vln" or load a second scene, as the
    // count below shows.
    EXPECT_EQ(compiler.GetFileName(), "level.vln");
    EXPECT_EQ(loads, 1);
}

TEST_F(CompilerFixture, ASecondRunReplacesTheFirstResult)
{
    EnableOnly({STAGE_BSP});
    ASSERT_TRUE(compiler.Start("one.vln", &sink));
    compiler.Wait();
    const CBSPTree* first = compiler.GetTree();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(compiler.Start("two.vln", &sink));
    compiler.Wait();
    EXPECT_EQ(loads, 2);
    // Each load adds one detail mesh, so 1 and not 2 shows that the second run did not add to the
    // first scene.
    EXPECT_EQ(NonNullMeshes(), 1);
    EXPECT_EQ(compiler.GetFileName(), "two.vln");
    ASSERT_NE(compiler.GetTree(), nullptr);
}

TEST(Compiler, TwoCompilersRunAtOnce)
{
    // Captures nothing, so both compilers can use it from their own threads without sharing state.
    auto loader = [](const std::string&, SceneLists& scene)
    {
        scene.Meshes.push_back(MakeBox({0, 0, 0}, {10, 10, 10}));
        scene.Meshes.push_back(MakeBox({20, 0, 0}, {30, 10, 10}));
        return true;
    };
    CCompiler a;
    CCompiler b;
    CSignalSink sinkA;
    CSignalSink sinkB;
    a.SetSceneLoader(loader);
    b.SetSceneLoader(loader);
    // Both runs are started before either is waited for, which lets them overlap. Each sink must
    // end up with the file name of its own run.
    ASSERT_TRUE(a.Start("a.vln", &sinkA));
    ASSERT_TRUE(b.Start("b.vln", &sinkB));
    a.Wait();
    b.Wait();
    EXPECT_NE(sinkA.GetText(PANE_GENERAL).find("'a.vln'"), std::string::npos);
    EXPECT_NE(sinkB.GetText(PANE_GENERAL).find("'b.vln'"), std::string::npos);
    EXPECT_TRUE(EndsWith(sinkA.GetText(PANE_GENERAL), "Success\r\n"));
    EXPECT_TRUE(EndsWith(sinkB.GetText(PANE_GENERAL), "Success\r\n"));
}

TEST_F(CompilerFixture, DefaultLoaderReadsASceneFileWrittenByTheExport)
{
    brushes = 3;
    details = 2;
    EnableOnly({});
    // Every stage is disabled, so all five meshes are still in the scene when it is exported.
    ASSERT_TRUE(RunOn("memory.vln"));
    CScratchDir dir;
    const std::string path = dir.File("level.vln");
    ASSERT_TRUE(compiler.ExportScene(path.c_str()));

    // Has no scene loader set, so it reads the exported file from disk. The counts below must
    // match the scene in memory: 3 brushes with 18 polygons, and 2 detail meshes.
    CCompiler reader;
    CSignalSink readerSink;
    ::EnableOnly(reader, {});
    reader.SetFileName(path);
    reader.SetSink(&readerSink);
    EXPECT_TRUE(reader.Run());
    EXPECT_EQ(readerSink.GetText(PANE_GENERAL), "* Successfully loaded geometry from file 'level.vln'"
                                                "* Beginning compilation run - Success\r\n");
    const GeneralStatistics& general = reader.GetStatisticsBlocks().General;
    EXPECT_EQ(general.SceneBrushes, 3);
    EXPECT_EQ(general.SceneBrushPolygons, 18);
    EXPECT_EQ(general.DetailMeshes, 2);
}
