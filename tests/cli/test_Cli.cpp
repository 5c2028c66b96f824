// The kestrin command as a process: exit statuses, option parsing, the files it writes and what
// it prints on a pipe and on a terminal. Expected pane texts and statistics come from running the
// same compile in-process on a memory sink, so the command is checked against the compiler itself.
#include "core/Mesh.h"
#include "driver/Compiler.h"
#include "driver/MemorySink.h"
#include "files/SceneFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"
#include "tools/LevelGenerator.h"
#include "workspace/PropertyRows.h"
#include "workspace/Workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// The two literals are joined at compile time, so KESTRIN_BINARY_DIR must be defined as a string
// literal. The tests thus run the binary of this build, not one found through PATH.
const std::string KESTRIN = KESTRIN_BINARY_DIR "/kestrin";

// Runs the command to its end and gives back its status and output. The arguments are taken by
// value because the path of the binary is put in front of them.
CChildProcess::Result Kestrin(std::vector<std::string> args, CChildProcess::Options options = {})
{
    args.insert(args.begin(), KESTRIN);
    return CChildProcess::Run(args, options);
}

// Returns the full path, since the command and the workspaces below are given scenes by path.
std::string SaveScene(const CScratchDir& dir, const std::string& name, const SceneLists& scene)
{
    const std::string path = dir.File(name);
    CSceneFile file;
    file.Save(path, SceneView::Of(scene), nullptr);
    return path;
}

// Stores the scene path as it is given. Without settings the workspace has the defaults, which
// leave exterior surface removal off; several tests count on that.
std::string SaveWorkspace(const CScratchDir& dir, const std::string& name, const std::string& scene,
                          const CompileSettings& settings = {})
{
    Workspace workspace;
    workspace.SceneFile = scene;
    workspace.Settings = settings;
    const std::string path = dir.File(name);
    EXPECT_TRUE(WriteWorkspace(path, workspace));
    return path;
}

// Two rooms in a row, with the detail mesh left at its default. The tests of the statistics expect
// that one detail mesh, and they count brushes from this same level, so a change here reaches them
// too.
MultiRoomOptions SmallLevel()
{
    MultiRoomOptions options;
    options.RoomsX = 2;
    options.RoomsZ = 1;
    return options;
}

// A directory holding a small level, its workspace and a few broken inputs.
class KestrinCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a binary that was not
        // built gives one clear message instead of a string of wrong exit statuses.
        ASSERT_TRUE(std::filesystem::exists(KESTRIN)) << "build the kestrin target first";
        Scene = SaveScene(Dir, "level.vln", GenerateMultiRoom(SmallLevel()));
        // Named like the scene, so that by default a compile of either input writes level.bwf
        // beside it.
        WorkspaceFile = SaveWorkspace(Dir, "level.kwp", Scene);
    }

    // gtest makes a new fixture object for each test, so files written by one test are not in the
    // way of the next.
    CScratchDir Dir;
    std::string Scene;
    std::string WorkspaceFile;
};

// One command line with the exit status it must give. ErrContains is looked for in standard error;
// left empty, it matches whatever is there.
struct StatusCase
{
    std::vector<std::string> Args; // "@name" stands for the path of name in the scratch directory
    int Status;
    std::string ErrContains;
};

// The statuses come in groups: 0 for a finished run, 1 for an input that cannot be used, 2 for a
// wrong command line and 3 for an output that cannot be made. The order of the checks matters too,
// since a command line can be wrong in more than one way.
TEST_F(KestrinCommand, ExitStatuses)
{
    // The three workspaces fail at successive steps: bad.kwp at the header, lost.kwp at the scene
    // it names, and empty.kwp because it names none.
    Dir.Write("bad.kwp", "[not a workspace]\r\nFile = level.vln\r\n");
    Dir.Write("lost.kwp", std::string(WORKSPACE_HEADER) + "\r\n##General##\r\nFile = gone/lost.vln\r\n");
    Dir.Write("empty.kwp", std::string(WORKSPACE_HEADER) + "\r\n");
    Dir.Write("junk.vln", "this is no scene file");
    Dir.Write("empty.map", "");
    Dir.Write("level.txt", "{\n\"classname\" \"worldspawn\"\n}\n");
    // A folder that stands where an output should go: the export must fail and leave it a folder.
    std::filesystem::create_directories(Dir.Path() / "adir");

    // Some cases fix which error wins or how options are read. A missing workspace with a bad
    // --set value gives 2, not 1, so values are checked before the input is opened. -o and
    // --output count as one option given twice. "-q=1" is an unknown option while "--quiet=1" is
    // known but takes no value, since only long options are split at the equals sign.
    const std::vector<StatusCase> cases = {
        {{"compile", "@level.kwp", "-q"}, 0, ""},
        {{"compile", "@level.vln", "-o", "@out.bwf", "-q", "-j", "2"}, 0, ""},
        {{"compile", "@level.vln", "--output=@out2.bwf", "-q", "--threads=1"}, 0, ""},
        {{"--help"}, 0, ""},
        {{"--version"}, 0, ""},
        {{"compile", "--help"}, 0, ""},
        {{"info", "@level.vln"}, 0, ""},
        {{"compile", "@none.kwp"}, 1, "cannot open workspace"},
        {{"compile", "@bad.kwp"}, 1, "This is not a valid or recognised file format."},
        {{"compile", "@lost.kwp"}, 1, "does not exist"},
        {{"compile", "@empty.kwp"}, 1, "names no scene file"},
        {{"compile", "@junk.vln"}, 1, "0x89671B58"},
        {{"compile", "@none.vln"}, 1, "does not exist"},
        {{"compile", "@none.map"}, 1, "none.map': the file does not exist"},
        {{"compile", "@empty.map"}, 1, "empty.map: error: the level has no brushes that make geometry"},
        {{"compile", "@level.txt"}, 1, "the inputs known are workspaces (.kwp), scene and compiled files"},
        {{"workspace", "@level.vln", "-o", "@nodir/w.kwp"}, 3, "nodir' does not exist"},
        {{"info", "@junk.vln"}, 1, "0x89671B58"},
        {{"info", "@none.vln"}, 1, "cannot read"},
        {{}, 2, "Usage"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"compile"}, 2, "no INPUT"},
        {{"compile", "@level.kwp", "--bogus"}, 2, "unknown option '--bogus'"},
        {{"compile", "@level.kwp", "@level.vln"}, 2, "more than one INPUT"},
        {{"compile", "@level.kwp", "-o"}, 2, "needs a value"},
        {{"compile", "@level.kwp", "-o", "a.bwf", "--output", "b.bwf"},
         2,
         "option '--output' given more than once"},
        {{"compile", "@level.kwp", "-j", "0"}, 2, "thread count"},
        {{"compile", "@level.kwp", "--resume"}, 2, "need the full PVS"},
        {{"compile", "@level.kwp", "--full-pvs", "--resume-interval", "soon"}, 2, "number of seconds"},
        {{"compile", "@level.kwp", "--threads", "many"}, 2, "thread count"},
        {{"compile", "@level.kwp", "-q=1"}, 2, "unknown option"},
        {{"compile", "@level.kwp", "--quiet=1"}, 2, "takes no value"},
        {{"compile", "@level.kwp", "--set", "OptionsHSR.Enabled"}, 2, "expected Section.Key=Value"},
        {{"compile", "@level.kwp", "--set", "Enabled=0"}, 2, "expected Section.Key=Value"},
        {{"compile", "@level.kwp", "--set", ".Enabled=0"}, 2, "expected Section.Key=Value"},
        {{"compile", "@level.kwp", "--set", "OptionsHSR.=0"}, 2, "expected Section.Key=Value"},
        {{"compile", "@level.kwp", "--set", "OptionsHSR.Bogus=1"}, 2, "unknown option 'OptionsHSR.Bogus'"},
        {{"compile", "@level.kwp", "--set", "OptionsBSP.FullCompile=1"}, 2, "unknown option"},
        {{"compile", "@level.kwp", "--set", "General.File=x.vln"}, 2, "unknown option"},
        {{"compile", "@level.kwp", "--set", "OptionsHSR.Enabled=yes"}, 2, "'yes' is not a valid value"},
        {{"compile", "@level.kwp", "--set=OptionsBSP.SplitHeuristic=fast"}, 2, "not a valid value"},
        {{"compile", "@none.kwp", "--set", "OptionsHSR.Enabled=yes"}, 2, "not a valid value"},
        {{"info"}, 2, "no FILE"},
        {{"info", "@level.vln", "@level.kwp"}, 2, "more than one FILE"},
        {{"info", "@level.vln", "--bogus"}, 2, "unknown option"},
        {{"compile", "@level.kwp", "-q", "-o", "@nodir/x.bwf"}, 3, "export"},
        {{"compile", "@level.kwp", "-q", "-o", "@adir"}, 3, "export"},
    };
    for (const StatusCase& c : cases)
    {
        std::vector<std::string> args;
        std::string trace;
        for (const std::string& arg : c.Args)
        {
            // The text before the '@' is kept, so "--output=@out2.bwf" becomes "--output="
            // followed by the path of out2.bwf in the scratch directory. Arguments without '@' go
            // through as they are.
            const auto at = arg.find('@');
            args.push_back(at == std::string::npos ? arg : arg.substr(0, at) + Dir.File(arg.substr(at + 1)));
            trace += arg + " ";
        }
        SCOPED_TRACE(trace);
        const auto result = Kestrin(args);
        EXPECT_EQ(result.Status, c.Status) << result.Err;
        EXPECT_NE(result.Err.find(c.ErrContains), std::string::npos) << result.Err;
        // A run that succeeds must leave standard error empty, which an empty ErrContains alone
        // would not check.
        if (c.Status == 0)
        {
            EXPECT_EQ(result.Err, "");
        }
    }
    // Nothing is written by a run that could not read its input or could not export.
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "junk.bwf"));
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "none.bwf"));
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "nodir"));
    EXPECT_TRUE(std::filesystem::is_directory(Dir.Path() / "adir"));
    // The first case gave no -o, so its output went beside the input with the extension changed.
    // The other two files show that the short and the long spelling of the option were both
    // obeyed.
    EXPECT_TRUE(std::filesystem::exists(Dir.Path() / "level.bwf"));
    EXPECT_TRUE(std::filesystem::exists(Dir.Path() / "out.bwf"));
    EXPECT_TRUE(std::filesystem::exists(Dir.Path() / "out2.bwf"));

    // The top-level usage shows the options of compile a designer reaches for first.
    const auto help = Kestrin({"--help"});
    for (const char* option : {"-j N", "--json", "--progress MODE", "--no-fill", "--memory-limit SIZE"})
        EXPECT_NE(help.Out.find(option), std::string::npos) << option << " in " << help.Out;
}

TEST_F(KestrinCommand, AMissingOutputFolderFailsBeforeTheCompile)
{
    const auto result = Kestrin({"compile", WorkspaceFile, "--json", "-o", Dir.File("nodir/x.bwf")});
    EXPECT_EQ(result.Status, 3) << result.Err;
    EXPECT_NE(result.Err.find("does not exist"), std::string::npos) << result.Err;
    // No stage may have begun: the folder is checked first, so that a long compile is not thrown
    // away at the export.
    EXPECT_EQ(result.Out.find("stage_begin"), std::string::npos) << result.Out;
    // The summary event is due even though nothing was compiled, and it repeats the exit status
    // for programs that read only the stream.
    EXPECT_NE(result.Out.find("{\"event\":\"summary\",\"result\":\"export_failed\",\"exit\":3"),
              std::string::npos)
        << result.Out;
}

TEST_F(KestrinCommand, AStageFailureStillWritesTheOutput)
{
    // Only a detail mesh: the tree is empty, and the portal stage reports "Failure!".
    SceneLists detailOnly;
    BrushStyle detail;
    detail.MeshStyle = MESH_STYLE_DETAIL;
    detailOnly.Meshes.push_back(MakeBoxBrush({0, 0, 0}, {64, 64, 64}, detail));
    const std::string scene = SaveScene(Dir, "detail.vln", detailOnly);

    const auto result = Kestrin({"compile", scene, "--json"});
    // Status 4 is kept apart from 1 and 3: the input was read and the output written, but a stage
    // failed on the way.
    EXPECT_EQ(result.Status, 4) << result.Err;
    EXPECT_NE(result.Out.find("\"stage\":4,\"name\":\"Portal Compile\""), std::string::npos);
    EXPECT_NE(result.Out.find("\"result\":\"failed\""), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("{\"event\":\"summary\",\"result\":\"stage_failed\",\"exit\":4"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(Dir.File("detail.bwf")));

    const auto quiet = Kestrin({"compile", scene, "-q", "-o", Dir.File("quiet.bwf")});
    EXPECT_EQ(quiet.Status, 4);
    // A failed task is printed even with -q, which otherwise keeps a run silent.
    EXPECT_NE(quiet.Out.find("- Failure!\n"), std::string::npos) << quiet.Out;
    EXPECT_TRUE(std::filesystem::exists(Dir.File("quiet.bwf")));
}

// The start-up lines the view writes, then the run, on a memory sink.
struct InProcessRun
{
    std::vector<std::string> Panes;
    CompileStatistics Statistics;
};

// Provides the expected texts and statistics by running the compiler inside the test on the same
// scene and settings. Wait comes before the panes and the counters are read, so both are final.
InProcessRun CompileInProcess(const std::string& scene, const CompileSettings& settings = {})
{
    CCompiler compiler;
    compiler.SetSettings(settings);
    CMemorySink sink;
    // The command's view writes these two lines, not the compiler, so they have to be added by
    // hand. Without them the general pane could not match pane0.txt.
    sink.Write(PANE_GENERAL, OUT_BOLD | OUT_BLUE, false, "\r\nKestrin v1.0.0\r\n");
    sink.Write(PANE_GENERAL, 0, true, "Compiler startup successful, awaiting user input.");
    EXPECT_TRUE(compiler.Start(scene, &sink));
    compiler.Wait();
    InProcessRun run;
    for (int pane = 0; pane < PANE_COUNT; ++pane)
        run.Panes.push_back(sink.GetText(pane));
    run.Statistics = compiler.GetStatisticsBlocks();
    return run;
}

TEST_F(KestrinCommand, LogDirHoldsTheExactPaneTexts)
{
    // Neither "logs" nor "run1" exists yet, so the command has to make both levels. -q silences
    // the screen only; the pane files are still complete.
    const auto result = Kestrin({"compile", WorkspaceFile, "--log-dir", Dir.File("logs/run1"), "-q"});
    ASSERT_EQ(result.Status, 0) << result.Err;
    const InProcessRun expected = CompileInProcess(Scene);
    for (int pane = 0; pane < PANE_COUNT; ++pane)
    {
        SCOPED_TRACE(pane);
        const std::string text =
            CScratchDir::Read(Dir.File("logs/run1/pane" + std::to_string(pane) + ".txt"));
        EXPECT_EQ(text, expected.Panes[static_cast<size_t>(pane)]);
        // Exterior surface removal is off in a new workspace; every other stage writes its pane.
        EXPECT_EQ(text.empty(), pane == STAGE_ESR);
    }
    const std::string pane0 = CScratchDir::Read(Dir.File("logs/run1/pane0.txt"));
    // rfind with position 0 can match only at the start of the text, so this is a test for a
    // prefix.
    EXPECT_EQ(pane0.rfind("\r\nKestrin v1.0.0\r\n\r\n* Compiler startup successful, awaiting user input.\r\n"
                          "* Successfully loaded geometry from file 'level.vln'\r\n",
                          0),
              0u);
    EXPECT_TRUE(pane0.ends_with("* Beginning compilation run - Success\r\n"));
}

// Panes whose stage must not have run, and panes that must have been written to. A pane in neither
// list is not checked.
struct FlagCase
{
    std::vector<std::string> Flags;
    std::vector<int> EmptyPanes;
    std::vector<int> WrittenPanes;
};

TEST_F(KestrinCommand, StageFlagsAndSetSwitchStages)
{
    // Turns hidden surface removal off in the workspace itself, to show that stored settings are
    // obeyed and that --set can override them.
    CompileSettings noHSR;
    noHSR.HSR.Enabled = false;
    const std::string noHSRWorkspace = SaveWorkspace(Dir, "nohsr.kwp", Scene, noHSR);
    // Pane numbers equal stage numbers: 1 hidden surfaces, 2 exterior surfaces, 3 the BSP tree, 4
    // portals, 5 PVS and 6 T-junctions. A --set that follows --no-hsr wins over it. The last case
    // shows that section and key are read without regard to case and that 0x1 is taken as a
    // number.
    const std::vector<std::pair<std::string, FlagCase>> cases = {
        {WorkspaceFile, {{}, {2}, {1, 3, 4, 5, 6}}},
        {WorkspaceFile, {{"--no-hsr"}, {1, 2}, {3, 4, 5, 6}}},
        {WorkspaceFile, {{"--set", "OptionsHSR.Enabled=0"}, {1, 2}, {3}}},
        {WorkspaceFile, {{"--esr"}, {}, {1, 2, 3, 4, 5, 6}}},
        {WorkspaceFile, {{"--no-tjr"}, {2, 6}, {1, 3, 4, 5}}},
        {WorkspaceFile, {{"--no-pvs"}, {2, 5}, {4, 6}}},
        {WorkspaceFile, {{"--no-portals", "--no-pvs"}, {2, 4, 5}, {3, 6}}},
        {WorkspaceFile, {{"--no-bsp", "--no-portals", "--no-pvs"}, {2, 3, 4, 5}, {1, 6}}},
        {Scene, {{"--no-hsr", "--set", "OptionsHSR.Enabled=1"}, {2}, {1}}},
        {noHSRWorkspace, {{}, {1, 2}, {3}}},
        {noHSRWorkspace, {{"--set", "optionshsr.enabled=0x1"}, {2}, {1}}},
    };
    int run = 0;
    for (const auto& [input, c] : cases)
    {
        // Each case logs into a folder of its own (flags0, flags1 and so on), so a pane file left
        // by an earlier case cannot be mistaken for its result.
        std::vector<std::string> args = {"compile", input, "-q", "--log-dir",
                                         Dir.File("flags" + std::to_string(run))};
        std::string trace = input;
        for (const std::string& flag : c.Flags)
        {
            args.push_back(flag);
            trace += " " + flag;
        }
        SCOPED_TRACE(trace);
        const auto result = Kestrin(args);
        ASSERT_EQ(result.Status, 0) << result.Err;
        for (int pane : c.EmptyPanes)
            EXPECT_EQ(CScratchDir::Read(
                          Dir.File("flags" + std::to_string(run) + "/pane" + std::to_string(pane) + ".txt")),
                      "")
                << "pane " << pane;
        for (int pane : c.WrittenPanes)
            EXPECT_NE(CScratchDir::Read(
                          Dir.File("flags" + std::to_string(run) + "/pane" + std::to_string(pane) + ".txt")),
                      "")
                << "pane " << pane;
        ++run;
    }
}

// --pvs-prune switches the full flow's stack pruning on; its rows still pass the checker's segments,
// and without --full-pvs it changes nothing.
TEST_F(KestrinCommand, PVSPruneFlagPrunesTheFullFlowOnly)
{
    // Compiles the same workspace with extra flags and returns the bytes of the output, so that
    // two runs can be compared as a whole.
    const auto compile = [&](const std::string& name, std::vector<std::string> flags)
    {
        std::vector<std::string> args = {"compile", WorkspaceFile, "-q", "-o", Dir.File(name)};
        args.insert(args.end(), flags.begin(), flags.end());
        const auto result = Kestrin(args);
        // gtest's fatal checks need a function that returns nothing, so a lambda that returns a
        // string has to use EXPECT.
        EXPECT_EQ(result.Status, 0) << result.Err;
        return CScratchDir::Read(Dir.File(name));
    };
    // Without --full-pvs the flag must not change a single byte of the output.
    EXPECT_EQ(compile("fast.bwf", {}), compile("fast-pruned.bwf", {"--pvs-prune"}));
    compile("pruned.bwf", {"--full-pvs", "--pvs-prune"});
    // The pruned file is not compared with an unpruned one. The check command tests it with 3000
    // rays instead and must end with 0.
    const auto check = Kestrin({"check", Dir.File("pruned.bwf"), "--rays", "3000"});
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
    EXPECT_NE(Kestrin({"compile", "--help"}).Out.find("OptionsPVS.StackPruning"), std::string::npos);
}

TEST_F(KestrinCommand, StatsJsonNamesEveryRowWithTheCompilersCounters)
{
    const auto result = Kestrin({"compile", WorkspaceFile, "-q", "--stats-json", Dir.File("stats.json")});
    ASSERT_EQ(result.Status, 0) << result.Err;
    const std::string json = CScratchDir::Read(Dir.File("stats.json"));
    const InProcessRun expected = CompileInProcess(Scene);

    // Every tab in order, each with its rows in order and the counters of the same compile.
    std::string::size_type at = 0;
    for (int tab = 0; tab < PROPERTY_TAB_COUNT; ++tab)
    {
        SCOPED_TRACE(GetPaneCaption(tab));
        // The search goes on from the last hit, so a tab that comes too early in the file is not
        // found. The colon and brace in the pattern make sure that the caption is used as the key
        // of an object.
        at = json.find("\"" + std::string(GetPaneCaption(tab)) + "\":{", at);
        ASSERT_NE(at, std::string::npos) << json;
        for (const PropertyRow& row : GetPropertyRows(tab, expected.Statistics))
        {
            const std::string member = "\"" + std::string(row.Caption) + "\":" + std::to_string(row.Value);
            const auto found = json.find(member, at);
            ASSERT_NE(found, std::string::npos) << member << " in " << json;
            // A tab holds plain numbers and no nested objects, so the first closing brace ends it.
            // A row found beyond that brace belongs to a later tab.
            EXPECT_LT(found, json.find('}', at)) << member << " outside its tab";
            at = found;
        }
    }
    // These three figures are counted from the generated scene itself, so they do not rest on the
    // compiler's own counters.
    const SceneLists scene = GenerateMultiRoom(SmallLevel());
    EXPECT_NE(json.find("\"General\":{\"Scene Brushes\":" + std::to_string(CountBrushes(scene)) +
                        ",\"Scene Brush Polygons\":" + std::to_string(CountBrushPolygons(scene)) +
                        ",\"Detail Meshes\":1}"),
              std::string::npos)
        << json;
    // Guards the comparison above: if the run in the test had made no tree, matching zeros would
    // say little.
    EXPECT_GT(expected.Statistics.BSP.LeafCount, 0);
    // After the tabs, the seconds of each stage that ran, in order (ESR is off in this workspace).
    const auto times = json.find("\"Stage Times\":{\"Hidden Surface Removal\":");
    ASSERT_NE(times, std::string::npos) << json;
    // The times must come after the last tab.
    EXPECT_GT(times, json.find("\"" + std::string(GetPaneCaption(PROPERTY_TAB_COUNT - 1)) + "\":{"));
    EXPECT_NE(json.find("\"T-Junction Repair\":", times), std::string::npos) << json;
}

// The value of "key": in a one-line JSON object (numbers and literals only).
std::string JsonMember(const std::string& json, const std::string& key)
{
    const auto at = json.find("\"" + key + "\":");
    // A missing key gives an empty string, so a comparison with an expected value fails and shows
    // which member was absent.
    if (at == std::string::npos)
        return "";
    // The 3 covers the two quotes and the colon: for "leaves" the match is 6 + 3 = 9 characters
    // long, and the value starts right behind it.
    const auto start = at + key.size() + 3;
    // The value ends at the next comma or closing brace, so one that contains either would be cut
    // short. A string keeps its quotes, which is why callers compare with "\"completed\"".
    const auto end = json.find_first_of(",}", start);
    return json.substr(start, end - start);
}

TEST_F(KestrinCommand, InfoReadsBackWhatTheCompileReported)
{
    ASSERT_EQ(Kestrin({"compile", WorkspaceFile, "-q", "--stats-json", Dir.File("stats.json")}).Status, 0);
    const auto info = Kestrin({"info", Dir.File("level.bwf"), "--json"});
    ASSERT_EQ(info.Status, 0) << info.Err;
    // The counters come from a separate run in the test, so info is checked against the compiler
    // and not against another output of the command.
    const InProcessRun expected = CompileInProcess(Scene);
    EXPECT_EQ(JsonMember(info.Out, "compiled"), "true");
    EXPECT_EQ(JsonMember(info.Out, "leaves"), std::to_string(expected.Statistics.BSP.LeafCount));
    EXPECT_EQ(JsonMember(info.Out, "planes"), std::to_string(expected.Statistics.BSP.PlaneCount));
    EXPECT_EQ(JsonMember(info.Out, "nodes"), std::to_string(expected.Statistics.BSP.NodeCount));
    EXPECT_EQ(JsonMember(info.Out, "portals"), std::to_string(expected.Statistics.PRT.PortalCount));
    EXPECT_EQ(JsonMember(info.Out, "size"), std::to_string(expected.Statistics.PVS.CompressedPVSSize));
    EXPECT_EQ(JsonMember(info.Out, "uncompressed_size"),
              std::to_string(expected.Statistics.PVS.PVSBufferSize));
    // Each compressed visibility row in the file must unpack again.
    EXPECT_EQ(JsonMember(info.Out, "undecodable_rows"), "0");
    EXPECT_EQ(JsonMember(info.Out, "textures"), "1");
    EXPECT_EQ(JsonMember(info.Out, "materials"), "1");
    EXPECT_EQ(JsonMember(info.Out, "entities"), "1");
    EXPECT_EQ(JsonMember(info.Out, "detail_meshes"), "1");
    const int leaves = expected.Statistics.BSP.LeafCount;
    const int maxVisible = std::stoi(JsonMember(info.Out, "max_visible"));
    const double average = std::stod(JsonMember(info.Out, "average_visible"));
    // Every leaf sees itself; none sees more leaves than there are.
    EXPECT_GE(average, 1.0);
    EXPECT_LE(average, maxVisible);
    EXPECT_LE(maxVisible, leaves);

    const auto scene = Kestrin({"info", Scene});
    ASSERT_EQ(scene.Status, 0);
    EXPECT_NE(scene.Out.find("scene file"), std::string::npos);
    // A scene file has no tree yet, so info must not show leaf figures for it.
    EXPECT_EQ(scene.Out.find("Leaves"), std::string::npos);

    // A brush level: one box brush and a point entity.
    const std::string map = Dir.Write("box.map", "{\n\"classname\" \"worldspawn\"\n{\n"
                                                 "( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) wall 0 0 0 1 1\n"
                                                 "( 64 0 0 ) ( 64 0 1 ) ( 64 1 0 ) wall 0 0 0 1 1\n"
                                                 "( 0 0 0 ) ( 0 0 1 ) ( 1 0 0 ) wall 0 0 0 1 1\n"
                                                 "( 0 64 0 ) ( 1 64 0 ) ( 0 64 1 ) wall 0 0 0 1 1\n"
                                                 "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) wall 0 0 0 1 1\n"
                                                 "( 0 0 64 ) ( 0 1 64 ) ( 1 0 64 ) wall 0 0 0 1 1\n"
                                                 "}\n}\n{\n\"classname\" \"info_player_start\"\n"
                                                 "\"origin\" \"32 32 32\"\n}\n");
    const auto level = Kestrin({"info", map, "--json"});
    ASSERT_EQ(level.Status, 0) << level.Err;
    EXPECT_EQ(JsonMember(level.Out, "kind"), "\"brush level\"");
    EXPECT_EQ(JsonMember(level.Out, "brushes"), "1");
    EXPECT_EQ(JsonMember(level.Out, "polygons"), "6");
    // Corners are counted per face, 6 faces * 4 = 24, not as the 8 corners the faces share.
    EXPECT_EQ(JsonMember(level.Out, "vertices"), "24");
    EXPECT_EQ(JsonMember(level.Out, "textures"), "1");
    EXPECT_EQ(JsonMember(level.Out, "compiled"), "false");
    const auto broken = Kestrin({"info", Dir.Write("broken.map", "{ broken")});
    EXPECT_EQ(broken.Status, 1);
    EXPECT_NE(broken.Err.find("broken.map:1: error: "), std::string::npos) << broken.Err;
}

TEST_F(KestrinCommand, JsonEventsFollowTheRun)
{
    const auto result = Kestrin({"compile", WorkspaceFile, "--json"});
    ASSERT_EQ(result.Status, 0) << result.Err;
    std::vector<std::string> lines;
    // Cuts the output at the line breaks. Each event takes up one line, so an entry in lines is a
    // whole JSON object.
    for (std::string::size_type start = 0, end; (end = result.Out.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(result.Out.substr(start, end - start));
    ASSERT_GE(lines.size(), 3u) << result.Out;
    for (const std::string& line : lines)
    {
        EXPECT_TRUE(line.starts_with("{\"event\":\"") && line.ends_with("}")) << line;
    }
    EXPECT_TRUE(lines.front().starts_with("{\"event\":\"start\""));
    EXPECT_TRUE(lines.back().starts_with("{\"event\":\"summary\",\"result\":\"success\",\"exit\":0"));
    EXPECT_NE(lines.back().find("\"Leaf Count\":"), std::string::npos);

    // Each stage that runs begins and then ends, in run order, with its statistics.
    std::vector<std::string> stages;
    // Number of the stage under way, or 0 between stages; that works because stage numbers start
    // at 1.
    int open = 0;
    for (const std::string& line : lines)
    {
        if (line.starts_with("{\"event\":\"stage_begin\""))
        {
            // A stage may begin only after the one before it has ended.
            EXPECT_EQ(open, 0) << line;
            open = std::stoi(JsonMember(line, "stage"));
            stages.push_back(JsonMember(line, "stage"));
        }
        if (line.starts_with("{\"event\":\"stage_end\""))
        {
            EXPECT_EQ(std::stoi(JsonMember(line, "stage")), open) << line;
            EXPECT_EQ(JsonMember(line, "result"), "\"completed\"");
            EXPECT_NE(line.find("\"statistics\":{"), std::string::npos);
            // Back to 0, so that a progress event between two stages fails the comparison below.
            open = 0;
        }
        if (line.starts_with("{\"event\":\"progress\""))
        {
            EXPECT_EQ(std::stoi(JsonMember(line, "stage")), open) << line;
        }
    }
    // Stage 2, exterior surface removal, is missing because the workspace leaves it off.
    EXPECT_EQ(stages, (std::vector<std::string>{"1", "3", "4", "5", "6"}));
    EXPECT_NE(
        result.Out.find("{\"event\":\"message\",\"pane\":0,\"style\":\"plain\",\"bullet\":true,\"text\":"
                        "\"Successfully loaded geometry from file 'level.vln'\"}"),
        std::string::npos);
    // A task's result reaches the stream, not only its figures.
    EXPECT_NE(result.Out.find("{\"event\":\"task\",\"pane\":3,\"result\":\"success\"}"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(Dir.File("level.bwf")));

    // A stream always ends with its summary, also when nothing could be read.
    for (const std::string& input : {Dir.File("none.kwp"), Dir.File("none.vln")})
    {
        SCOPED_TRACE(input);
        const auto failed = Kestrin({"compile", input, "--json"});
        EXPECT_EQ(failed.Status, 1);
        // Takes the text from the last event to the end, so the check fails if something follows
        // the summary.
        const auto last = failed.Out.rfind("{\"event\":");
        ASSERT_NE(last, std::string::npos) << failed.Out;
        EXPECT_TRUE(failed.Out.substr(last).starts_with(
            "{\"event\":\"summary\",\"result\":\"load_failed\",\"exit\":1,"))
            << failed.Out;
        EXPECT_NE(failed.Out.find("\"error\":\""), std::string::npos);
    }
}

// Compares four ways to write to a pipe: without progress, by default, quiet after a success and
// quiet after a failure.
TEST_F(KestrinCommand, APipeGetsWholeLinesWithoutColour)
{
    const auto result = Kestrin({"compile", WorkspaceFile, "--progress=none"});
    ASSERT_EQ(result.Status, 0) << result.Err;
    EXPECT_EQ(result.Out.find('\033'), std::string::npos);
    // The panes' own text breaks lines with "\r\n", but a pipe must get "\n" alone.
    EXPECT_EQ(result.Out.find('\r'), std::string::npos);
    // With --progress=none a task line appears once, finished, never with its intermediate figures.
    EXPECT_NE(result.Out.find("* Building binary space partition tree \t- Success\n"), std::string::npos)
        << result.Out;
    // A line that ends in a percent sign would be an intermediate figure printed as a line of its
    // own.
    EXPECT_EQ(result.Out.find("%\n"), std::string::npos);
    EXPECT_NE(result.Out.find("* Beginning compilation run - Success\n"), std::string::npos);
    // Each stage's time, and a closing line with what was made.
    EXPECT_NE(result.Out.find("\n  BSP Compile completed in "), std::string::npos) << result.Out;
    // Searched from the end, because the totals checked next must stand in the closing line.
    const size_t summary = result.Out.rfind("Wrote '" + Dir.File("level.bwf") + "' in ");
    ASSERT_NE(summary, std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find(" leaves, ", summary), std::string::npos);
    EXPECT_TRUE(result.Out.ends_with(" PVS bytes.\n")) << result.Out;

    // By default a pipe gets a task's figures only once the task has run a second, and then with its time
    // (the renderer's tests run the clock); these tasks are quick.
    const auto lines = Kestrin({"compile", WorkspaceFile});
    ASSERT_EQ(lines.Status, 0) << lines.Err;
    EXPECT_EQ(lines.Out.find("%\n"), std::string::npos) << lines.Out;
    EXPECT_NE(lines.Out.find("* Building binary space partition tree \t- Success\n"), std::string::npos);

    const auto quiet = Kestrin({"compile", WorkspaceFile, "-q"});
    EXPECT_EQ(quiet.Status, 0);
    EXPECT_EQ(quiet.Out, "");

    const auto failed = Kestrin({"compile", Dir.File("none.vln"), "-q"});
    EXPECT_EQ(failed.Status, 1);
    // With -q the failure is the only line on standard output, and it gives the file's name
    // without its folder.
    EXPECT_EQ(failed.Out, "* Failed to load geometry from file 'none.vln'\n");
}

TEST_F(KestrinCommand, ATerminalGetsColoursUnlessTurnedOff)
{
    struct Case
    {
        const char* Name;
        std::vector<std::string> Extra;
        std::vector<std::string> Environment;
        // What the run must show: style codes, and the line under way redrawn in place. The two
        // are separate because --no-color takes away the first but not the second.
        bool Colour;
        // Has a default so that only the TERM=dumb case needs to give it.
        bool InPlace = true;
    };
    // An empty NO_COLOR counts as not set and leaves the colours on.
    const std::vector<Case> cases = {
        {"colours", {}, {}, true},
        {"NO_COLOR", {}, {"NO_COLOR=1"}, false},
        {"--no-color", {"--no-color"}, {}, false},
        {"empty NO_COLOR", {}, {"NO_COLOR="}, true},
        // Editors' compile buffers: neither colours nor erasing, so written to as a pipe.
        {"TERM=dumb", {}, {"TERM=dumb"}, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CChildProcess::Options options;
        options.Terminal = true;
        options.Environment = c.Environment;
        // A NO_COLOR in the environment of the tests would reach the child and take away the
        // colours that the first case expects.
        if (c.Environment.empty())
            options.Unset = {"NO_COLOR"};
        // Whatever terminal the tests run from, the child is told it has a capable one unless the case
        // says otherwise.
        if (std::none_of(c.Environment.begin(), c.Environment.end(),
                         [](const std::string& entry) { return entry.starts_with("TERM="); }))
            options.Environment.push_back("TERM=xterm");
        std::vector<std::string> args = {"compile", WorkspaceFile};
        args.insert(args.end(), c.Extra.begin(), c.Extra.end());
        const auto result = Kestrin(args, options);
        ASSERT_EQ(result.Status, 0) << result.Out;
        // Bold blue banners, red errors and figures: styles are set with "ESC[0;...m".
        EXPECT_EQ(result.Out.find("\033[0;1;34m") != std::string::npos, c.Colour) << result.Out;
        // The found flag is compared with the expected one, so codes that should not be there fail
        // the test just as missing ones do.
        EXPECT_EQ(result.Out.find("\033[0m") != std::string::npos, c.Colour);
        // The line being written is redrawn in place.
        EXPECT_EQ(result.Out.find("\r\033[K") != std::string::npos, c.InPlace);
        EXPECT_NE(result.Out.find("Success"), std::string::npos);
    }
}

TEST_F(KestrinCommand, TheLineDrawnInPlaceFitsTheTerminal)
{
    CChildProcess::Options options;
    options.Terminal = true;
    // Narrow enough that task lines such as "* Building binary space partition tree" do not fit
    // and have to be shortened.
    options.Columns = 30;
    options.Environment = {"TERM=xterm"};
    // --no-color keeps style codes out of the drawn text, so each character except a tab can be
    // counted as one column.
    const auto result = Kestrin({"compile", WorkspaceFile, "--no-color"}, options);
    ASSERT_EQ(result.Status, 0) << result.Out;
    // Each in-place draw runs from "\r\033[K" to the next control character; finished lines end in a
    // line break and may be longer.
    int draws = 0;
    for (auto at = result.Out.find("\r\033[K"); at != std::string::npos;
         at = result.Out.find("\r\033[K", at + 1))
    {
        // The sequence is four characters long: carriage return, escape, '[' and 'K'.
        const auto start = at + 4;
        const auto end = result.Out.find_first_of("\r\n\033", start);
        // The terminal turns each line end into "\r\n".
        if (end == std::string::npos || result.Out[end] == '\n' || result.Out.compare(end, 2, "\r\n") == 0)
            continue;
        int columns = 0;
        // A tab moves to the next multiple of eight: from column 10 it goes to (10 / 8 + 1) * 8 =
        // 16.
        for (auto i = start; i < end; ++i)
            columns = result.Out[i] == '\t' ? (columns / 8 + 1) * 8 : columns + 1;
        // One less than the 30 columns: a line that fills the last column can make a terminal
        // wrap, and a carriage return would then go back to the start of the wrong row.
        EXPECT_LE(columns, 29) << result.Out.substr(start, end - start);
        ++draws;
    }
    // Without this the test would pass on a run that never redrew a line.
    EXPECT_GT(draws, 0);
    // Lines are printed whole once done, also those left unfinished when output moved to another pane.
    for (const char* line :
         {"* Successfully loaded geometry from file 'level.vln'\r\n", "* Beginning compilation run - \r\n",
          "* T-Junction repair completed successfully.\r\n", "* Beginning compilation run - Success\r\n"})
        EXPECT_NE(result.Out.find(line), std::string::npos) << line;
}

TEST_F(KestrinCommand, TheOutputIsTheSameForAnyThreadCount)
{
    // The lambda is called on the spot and yields the scene. Pillars and jitter give the threads
    // more and less regular geometry than the plain small level.
    const std::string scene = SaveScene(Dir, "pillars.vln",
                                        []
                                        {
                                            MultiRoomOptions options = SmallLevel();
                                            options.PillarsPerRoom = 3;
                                            options.Jitter = true;
                                            return GenerateMultiRoom(options);
                                        }());
    std::string first;
    for (const char* threads : {"1", "2", "7"})
    {
        SCOPED_TRACE(threads);
        const std::string output = Dir.File(std::string("pillars-") + threads + ".bwf");
        // --esr switches on the one stage that is off by default, so that its result is compared
        // as well.
        const auto result = Kestrin({"compile", scene, "--esr", "-q", "-j", threads, "-o", output});
        ASSERT_EQ(result.Status, 0) << result.Err;
        const std::string bytes = CScratchDir::Read(output);
        ASSERT_FALSE(bytes.empty());
        // The run with one thread comes first and becomes the reference for the others.
        if (first.empty())
            first = bytes;
        EXPECT_TRUE(bytes == first) << "differs from the single-threaded output";
    }
}

TEST_F(KestrinCommand, CtrlCAndTerminationCancelAndWriteNothing)
{
    // A level large enough that the run is still going when the signal arrives.
    const std::string big = SaveScene(Dir, "big.vln", GenerateSizedLevel(16000, 3));
    // The status is 128 plus the signal number, as shells report it: SIGINT 2 gives 130, SIGTERM
    // 15 gives 143 and SIGHUP 1 gives 129.
    const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& [signal, status] : cases)
    {
        SCOPED_TRACE(signal);
        CChildProcess child;
        ASSERT_TRUE(child.Start({KESTRIN, "compile", big, "--json"}, {}));
        // The signal is sent only once the BSP stage has begun, so there is a run to cancel. Sent
        // right after the start, it could arrive before the command is ready for it.
        ASSERT_TRUE(child.WaitForOutput("\"event\":\"stage_begin\",\"stage\":3"));
        child.Signal(signal);
        const auto result = child.Finish();
        ASSERT_EQ(result.Status, status) << result.Out << result.Err;
        EXPECT_NE(result.Out.find("\"result\":\"cancelled\""), std::string::npos);
        EXPECT_NE(result.Out.find("{\"event\":\"summary\",\"result\":\"cancelled\",\"exit\":" +
                                  std::to_string(status)),
                  std::string::npos);
        // The three runs share one folder and one output name, so this is checked after each of
        // them.
        EXPECT_FALSE(std::filesystem::exists(Dir.File("big.bwf")));
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
            EXPECT_NE(entry.path().extension(), ".tmp") << "temporary file left: " << entry.path();
    }
}

TEST_F(KestrinCommand, AnOutputThatIsTheInputIsRefusedBeforeAnythingIsRead)
{
    // The bytes before the runs are kept because the exit status alone would not show that an
    // input had been damaged.
    const std::string before = CScratchDir::Read(Scene);
    std::filesystem::create_symlink(Scene, Dir.File("link.vln"));
    // The folder has to exist, or the path "sub/../level.vln" would lead nowhere.
    std::filesystem::create_directories(Dir.Path() / "sub");
    const std::string compiled = Dir.File("compiled.bwf");
    // Makes a real compiled file, which is then used as an input whose default output is itself.
    ASSERT_EQ(Kestrin({"compile", Scene, "-o", compiled, "-q"}).Status, 0);
    const std::string compiledBefore = CScratchDir::Read(compiled);
    struct Case
    {
        std::vector<std::string> Args;
        std::string Says;
    };
    // The link and the path through "sub" are spelled differently but lead to the scene, so
    // comparing path text is not enough. The fourth case names the workspace as input and its
    // scene as output: a file that is read indirectly is protected too. The last one gives no -o
    // at all.
    const Case cases[] = {
        {{"compile", Scene, "-o", Scene}, "is the input"},
        {{"compile", Scene, "-o", Dir.File("link.vln")}, "is the input"},
        {{"compile", Scene, "-o", Dir.File("sub/../level.vln")}, "is the input"},
        {{"compile", WorkspaceFile, "-o", Scene}, "is the workspace's scene file"},
        {{"compile", WorkspaceFile, "-o", WorkspaceFile}, "is the input"},
        {{"compile", compiled}, "is the input"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Args.back());
        const auto result = Kestrin(c.Args);
        // This counts as a wrong command line, status 2, and not as a failed export.
        EXPECT_EQ(result.Status, 2) << result.Err;
        EXPECT_NE(result.Err.find(c.Says), std::string::npos) << result.Err;
    }
    EXPECT_EQ(CScratchDir::Read(Scene), before);
    EXPECT_EQ(CScratchDir::Read(compiled), compiledBefore);
}

TEST_F(KestrinCommand, OutputsThatCannotBeWrittenAndScenesThatAreFoldersFailAtOnce)
{
    Dir.Write("afile", "x");
    std::filesystem::create_directories(Dir.Path() / "scene.vln");
    // The scene is named without a folder and is looked up beside the workspace, where it turns
    // out to be a folder itself.
    Dir.Write("folder.kwp", std::string(WORKSPACE_HEADER) + "\r\n##General##\r\nFile = scene.vln\r\n");
    const auto notFolder = Kestrin({"compile", Scene, "-o", Dir.File("afile/out.bwf")});
    EXPECT_EQ(notFolder.Status, 3);
    // Part of the path is an ordinary file, so the message must say that instead of that the
    // folder is missing.
    EXPECT_NE(notFolder.Err.find("is not a folder"), std::string::npos) << notFolder.Err;
    const auto folderScene = Kestrin({"compile", Dir.File("folder.kwp")});
    EXPECT_EQ(folderScene.Status, 1);
    EXPECT_NE(folderScene.Err.find("is a folder, not a scene file"), std::string::npos) << folderScene.Err;
    if (geteuid() != 0) // the superuser may write into any folder
    {
        std::filesystem::create_directories(Dir.Path() / "locked");
        // The folder can be read and entered but not written to, so it is found and only the
        // missing write permission can be the reason.
        std::filesystem::permissions(Dir.Path() / "locked",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        const auto locked = Kestrin({"compile", Scene, "-o", Dir.File("locked/out.bwf")});
        EXPECT_EQ(locked.Status, 3);
        EXPECT_NE(locked.Err.find("is not writable"), std::string::npos) << locked.Err;
        std::filesystem::permissions(Dir.Path() / "locked", std::filesystem::perms::owner_all);
    }
}

TEST_F(KestrinCommand, AnUnknownSetKeySuggestsTheNearest)
{
    // "FulCompile" is one letter short of an existing key, close enough for a suggestion.
    const auto result = Kestrin({"compile", WorkspaceFile, "--set", "OptionsPVS.FulCompile=1"});
    EXPECT_EQ(result.Status, 2);
    EXPECT_NE(result.Err.find("did you mean 'OptionsPVS.FullCompile'?"), std::string::npos) << result.Err;
    const auto help = Kestrin({"compile", "--help"});
    EXPECT_NE(help.Out.find("OptionsBSP.SplitterSample"), std::string::npos);
}

TEST_F(KestrinCommand, ASecondCtrlCEndsTheProcess)
{
    // A large level, so that the compile is still busy when both signals are sent.
    const std::string big = SaveScene(Dir, "big.vln", GenerateSizedLevel(16000, 5));
    CChildProcess child;
    ASSERT_TRUE(child.Start({KESTRIN, "compile", big, "--json"}, {}));
    ASSERT_TRUE(child.WaitForOutput("\"event\":\"stage_begin\",\"stage\":3"));
    child.Signal(SIGINT);
    // Sent straight after the first. Pending signals of the same kind do not queue, so the two may
    // reach the process as one; the expected status is the same in both cases.
    child.Signal(SIGINT);
    const auto result = child.Finish();
    // The text of the output is not checked here: the second signal may end the process before the
    // summary is written.
    EXPECT_EQ(result.Status, 130);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("big.bwf")));
}

// Inputs that are not regular files: every command refuses them at once with the reason, and a
// compile leaves an earlier output as it was. A folder once threw out of the level reader (abort in
// info, an empty level exported as a success by compile) and a FIFO blocked every command in open.
TEST_F(KestrinCommand, WhatIsNotARegularFileIsRefusedByEveryCommand)
{
    std::filesystem::create_directories(Dir.Path() / "folder.map");
    // The link leads to a device that can be read without end, so the kind of the target has to be
    // checked and not that of the link.
    std::filesystem::create_symlink("/dev/zero", Dir.Path() / "zero.map");
    // Opening a FIFO for reading waits for a writer, and none comes here. The command has to look
    // at the kind of file before it opens it.
    ASSERT_EQ(mkfifo(Dir.File("fifo.map").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Dir.File("fifo.kwp").c_str(), 0600), 0);
    for (const char* name : {"folder", "zero", "fifo"})
    {
        SCOPED_TRACE(name);
        const std::string level = Dir.File(std::string(name) + ".map");
        // Has the name that the compile would choose by default, so a run that went on despite the
        // bad input would overwrite it.
        const std::string output = Dir.Write(std::string(name) + ".bwf", "an earlier good output");
        // name is a plain pointer, so one side is made a std::string; otherwise addresses would be
        // compared and not text.
        const std::string reason = name == std::string("folder") ? "is a folder" : "is not a regular file";
        const auto compile = Kestrin({"compile", level, "-q", "--json"});
        EXPECT_EQ(compile.Status, 1) << compile.Err;
        EXPECT_NE(compile.Out.find("\"result\":\"load_failed\""), std::string::npos) << compile.Out;
        EXPECT_NE(compile.Err.find(reason), std::string::npos) << compile.Err;
        EXPECT_EQ(CScratchDir::Read(output), "an earlier good output");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"info", level}, {"convert", level, Dir.File("out.obj"), "-q"}})
        {
            const auto result = Kestrin(args);
            EXPECT_EQ(result.Status, 1) << args[0] << ": " << result.Err;
            EXPECT_NE(result.Err.find(reason), std::string::npos) << args[0] << ": " << result.Err;
        }
    }
    const auto workspace = Kestrin({"compile", Dir.File("fifo.kwp"), "-q"});
    EXPECT_EQ(workspace.Status, 1) << workspace.Err;
    // convert was given out.obj for each of the three inputs and must not have made it once.
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "out.obj"));
}

// Every file a run writes (the output, the files beside it, the record) is checked against the files it
// reads and against one another, through links and other spellings, before anything is read; once only -o
// was, and the statistics, a portal file or a workspace replaced an input with exit 0.
TEST_F(KestrinCommand, NoFileARunWritesIsAFileItReads)
{
    // The level's own bytes under the name that --prt gives to the portal file of walls.bwf, so
    // that writing the portal file would replace the input.
    const std::string prtInput = Dir.Write("walls.prt", CScratchDir::Read(Scene));
    std::filesystem::create_symlink(Scene, Dir.File("link.vln"));
    const std::string output = Dir.File("out.bwf");
    struct Case
    {
        std::vector<std::string> Args;
        std::string Says;
    };
    // Some clashes come from names the user never typed. With --full-pvs the output out.bwf brings
    // the state file out.pvs-state, and --log-dir writes a pane0.txt into its folder. The last
    // case gives no -o, so the workspace would be written over itself. --force allows an existing
    // file to be replaced, but not the one that is read.
    const Case cases[] = {
        {{"compile", Scene, "--stats-json", Scene}, "the statistics file '" + Scene + "' is the input"},
        {{"compile", Scene, "--stats-json", Dir.File("link.vln")}, "is the input"},
        {{"compile", WorkspaceFile, "--stats-json", WorkspaceFile}, "is the input"},
        {{"compile", WorkspaceFile, "--stats-json", Scene}, "is the workspace's scene file"},
        {{"compile", Scene, "-o", output, "--stats-json", output}, "is also the output"},
        {{"compile", Scene, "--vis-report", Scene}, "the visibility report '" + Scene + "' is the input"},
        {{"compile", prtInput, "-o", Dir.File("walls.bwf"), "--prt"}, "the portal file"},
        {{"compile", Scene, "--full-pvs", "-o", output, "--stats-json", Dir.File("out.pvs-state")},
         "the PVS state file '" + Dir.File("out.pvs-state") + "' is also the statistics file"},
        {{"compile", Scene, "-o", Dir.File("pane0.txt"), "--log-dir", Dir.Path().string()},
         "is also the output"},
        {{"workspace", Scene, "-o", Scene, "--force"}, "is the level"},
        {{"workspace", WorkspaceFile, "--force"}, "is the level"},
    };
    // Read before the runs, so the comparison below shows whether one of them touched an input.
    const std::string scene = CScratchDir::Read(Scene), workspace = CScratchDir::Read(WorkspaceFile);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Args[0] + " " + c.Args.back());
        const auto result = Kestrin(c.Args);
        EXPECT_EQ(result.Status, 2) << result.Err;
        EXPECT_NE(result.Err.find(c.Says), std::string::npos) << result.Err;
    }
    EXPECT_EQ(CScratchDir::Read(Scene), scene);
    EXPECT_EQ(CScratchDir::Read(WorkspaceFile), workspace);
    // walls.prt began as a copy of the scene, so the scene's bytes serve as its expected content.
    EXPECT_EQ(CScratchDir::Read(prtInput), scene);
    // Several cases name this output. It must be missing at the end, since each of them is refused
    // before it compiles.
    EXPECT_FALSE(std::filesystem::exists(output));
}

// A signal that arrives while the files are written stops the run as one during the compile does: once
// the export finished as a success with exit 0. The command raises the signal itself the moment the first
// temporary file is open (its test hook), so the export is under way for certain.
TEST_F(KestrinCommand, ASignalDuringTheExportStopsItAndWritesNothing)
{
    // An earlier output has to survive the interrupted export, so the new one may take its place
    // only when it is complete.
    const std::string output = Dir.Write("out.bwf", "an earlier good output");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(signal);
        CChildProcess::Options options;
        options.Environment = {"KESTRIN_TEST_SIGNAL_IN_WRITE=" + std::to_string(signal)};
        const auto result = Kestrin(
            {"compile", Scene, "-o", output, "--stats-json", Dir.File("stats.json"), "--json"}, options);
        // 130 for SIGINT, for example, the same status as when the signal arrives during the
        // compile.
        EXPECT_EQ(result.Status, 128 + signal) << result.Err;
        EXPECT_NE(result.Out.find("{\"event\":\"summary\",\"result\":\"cancelled\",\"exit\":" +
                                  std::to_string(128 + signal)),
                  std::string::npos)
            << result.Out;
        EXPECT_EQ(CScratchDir::Read(output), "an earlier good output");
        // The statistics are part of the same export, so they must not be left behind without the
        // output they describe.
        EXPECT_FALSE(std::filesystem::exists(Dir.File("stats.json")));
        // The temporary file that was open when the signal came has to be removed as well.
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
            EXPECT_NE(entry.path().extension(), ".tmp") << "temporary file left: " << entry.path();
    }
}

// Messages that once misled: "the file could not be read" for a level too large for the memory, an
// empty scene's portal stage blaming "an index inside the tree", a code without the system's reason for
// a file that cannot be made, and a line per broken brush.
TEST_F(KestrinCommand, FailuresSayWhatWentWrong)
{
    Dir.Write("afile", "x"); // a folder that is a file: the system says why nothing can be made in it
    Dir.Write("empty.map", "{\n\"classname\" \"worldspawn\"\n}\n");
    std::string broken = "{\n\"classname\" \"worldspawn\"\n";
    // The four planes of each brush are the same, so it encloses no volume and is skipped. With
    // 100 of them there are more warnings than the command prints one by one.
    for (int i = 0; i < 100; ++i)
        broken += "{\n( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) a 0 0 0 1 1\n( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) a 0 0 0 1 1\n"
                  "( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) a 0 0 0 1 1\n( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) a 0 0 0 1 1\n}\n";
    Dir.Write("broken.map", broken + "}\n");
    struct Case
    {
        std::vector<std::string> Args;
        int Status;
        std::string Says;
        // A phrase that must not appear; left empty when there is none to rule out.
        std::string NeverSays;
    };
    // Four of the cases put "afile", an ordinary file, where a folder is needed, once for each way
    // of writing a file. The workspace command checks the folder itself and words the reason its
    // own way; the other three pass on the system's text.
    const Case cases[] = {
        {{"compile", Dir.File("empty.map"), "-o", Dir.File("empty.bwf")},
         1,
         "the level has no brushes that make geometry",
         "an index inside the tree is out of range"},
        {{"compile", Scene, "-q", "--stats-json", Dir.File("afile/stats.json")}, 3, "Not a directory", ""},
        {{"compile", Scene, "-q", "--log-dir", Dir.File("afile/logs")}, 3, "Not a directory", ""},
        {{"workspace", Scene, "-o", Dir.File("afile/level.kwp")}, 3, "afile' is not a folder", ""},
        {{"convert", Scene, Dir.File("afile/level.obj"), "-q"}, 3, "Not a directory", ""},
        {{"compile", Dir.File("broken.map"), "-o", Dir.File("broken.bwf")},
         1,
         "warning: 80 more warnings not shown (100 brushes skipped in all)",
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Args[1]);
        const auto result = Kestrin(c.Args);
        EXPECT_EQ(result.Status, c.Status) << result.Err;
        // Both streams are joined because the cases differ in where the reason is printed.
        EXPECT_NE((result.Out + result.Err).find(c.Says), std::string::npos) << result.Out << result.Err;
        // An empty string is found in any text, so without this test each case that leaves
        // NeverSays empty would fail.
        if (!c.NeverSays.empty())
        {
            EXPECT_EQ((result.Out + result.Err).find(c.NeverSays), std::string::npos) << result.Out;
        }
    }
    // The broken brushes: the first few lines and the count, on standard error as in the general pane.
    const auto broken100 = Kestrin({"compile", Dir.File("broken.map"), "-o", Dir.File("broken.bwf")});
    size_t lines = 0;
    for (size_t at = broken100.Err.find("brush skipped"); at != std::string::npos;
         at = broken100.Err.find("brush skipped", at + 1))
        ++lines;
    // The closing line says "brushes skipped", which the search does not match, so only single
    // warnings are counted: 20 shown and 80 left out make the 100.
    EXPECT_EQ(lines, 20u) << broken100.Err;
}

#if !defined(__SANITIZE_ADDRESS__)
// A level larger than the memory the process may use: the reader's reason reaches the user. A sparse file
// costs no disk; the address-space limit makes its read fail at once.
TEST_F(KestrinCommand, ALevelLargerThanTheMemoryIsRefusedWithTheReason)
{
    // Not built under AddressSanitizer, which reserves far more address space than the limit below
    // allows.
    const std::string level = Dir.File("huge.map");
    Dir.Write("huge.map", "");
    // 4 GiB. The 64-bit type is needed because 4 << 30 does not fit into an int.
    std::filesystem::resize_file(level, uint64_t{4} << 30);
    // ulimit -v counts in units of 1024 bytes, so the limit is about 1 GB, a quarter of the file.
    // exec puts the command in the shell's place, so the status is its own. The two paths are
    // passed as $0 and $1 and need no quoting inside the script.
    const auto result = CChildProcess::Run(
        {"/bin/sh", "-c", "ulimit -v 1000000 && exec \"$0\" compile \"$1\" -q", KESTRIN, level}, {});
    EXPECT_EQ(result.Status, 1) << result.Err;
    EXPECT_NE(result.Err.find("out of memory while reading the file"), std::string::npos) << result.Err;
}
#endif

} // namespace
