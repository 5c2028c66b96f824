// The kestrin check command, run as a process on compiled files written by the export.
#include "driver/Compiler.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/VisBuilders.h"
#include "tools/LevelGenerator.h"
#include "vis/PVSCompression.h"

#include <gtest/gtest.h>

namespace
{

// Builds small levels in-process, exports them and runs the kestrin binary's check command on the
// files, judging it by exit status and printed text. A test compiles the generated rooms,
// optionally alters the tree before export, then passes the path to a child process. The tests
// cover an intact level (status 0), one with damaged visibility (1), bad arguments (2) and
// unreadable files (3).
const std::string KESTRIN = KESTRIN_BINARY_DIR "/kestrin";

// Takes the arguments by value so that the program and subcommand can be put in front: {file,
// "--rays", "2000"} runs as kestrin check file --rays 2000.
CChildProcess::Result Check(std::vector<std::string> args)
{
    args.insert(args.begin(), {KESTRIN, "check"});
    return CChildProcess::Run(args, {});
}

SceneLists Rooms()
{
    MultiRoomOptions options;
    options.RoomsX = 2;
    options.RoomsZ = 2;
    options.PillarsPerRoom = 1;
    return GenerateMultiRoom(options);
}

// Compiles the level, lets `edit` change the tree, and exports it to dir/name.
std::string Compiled(const CScratchDir& dir, const std::string& name, void (*edit)(CBSPTree&) = nullptr)
{
    OptionsPVS pvs;
    pvs.FullCompile = true;
    auto compiler = CompileScene(Rooms, pvs, 2);
    // The edit must come after the compile, which builds the tree, and before the export, so that
    // the file carries the change. A plain function pointer takes only lambdas without captures.
    if (edit)
        edit(*compiler->GetTree());
    const std::string path = dir.File(name);
    // ASSERT_TRUE needs a function returning void, so a failed export is recorded here and the
    // path is still returned.
    EXPECT_TRUE(compiler->ExportScene(path.c_str()));
    return path;
}

} // namespace

TEST(CommandCheck, ACompiledLevelHasNoViolations)
{
    CScratchDir dir;
    const std::string file = Compiled(dir, "rooms.bwf");
    const CChildProcess::Result result = Check({file, "--rays", "3000", "--seed", "9"});
    EXPECT_EQ(result.Status, 0) << result.Out << result.Err;
    EXPECT_NE(result.Out.find("tested: Segments: 3000 sampled (seed 9)"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("tested: Portals:"), std::string::npos);
    EXPECT_NE(result.Out.find("no violations"), std::string::npos);
    // The same seed samples the same segments.
    EXPECT_EQ(Check({file, "--rays", "3000", "--seed", "9"}).Out, result.Out);
}

TEST(CommandCheck, ReportsEveryViolationAndFails)
{
    CScratchDir dir;
    // Every leaf sees only itself: neighbours and sampled segments are missed.
    const std::string file = Compiled(dir, "blind.bwf",
                                      [](CBSPTree& tree)
                                      {
                                          const int32_t leaves = tree.GetLeafCount();
                                          const int32_t bytes = PVSBytesPerRow(leaves);
                                          std::vector<uint8_t> out(2 * static_cast<size_t>(leaves * bytes));
                                          int32_t length = 0;
                                          for (int32_t l = 0; l < leaves; ++l)
                                          {
                                              // A fresh zeroed row for each leaf keeps earlier
                                              // bits out: leaf 2's row has bit 2 alone.
                                              std::vector<uint8_t> row(static_cast<size_t>(bytes), 0);
                                              PVSRowSet(row.data(), l);
                                              // The offset is taken before length grows, so it
                                              // marks where this leaf's encoded row starts; rows
                                              // lie end to end in out.
                                              tree.Leaves[static_cast<size_t>(l)]->PVSOffset = length;
                                              length += EncodeRow(out.data(), row.data(), length, bytes);
                                          }
                                          tree.SetPVSData(out.data(), static_cast<uint32_t>(length), true);
                                      });
    const CChildProcess::Result result = Check({file, "--rays", "2000"});
    EXPECT_EQ(result.Status, 1) << result.Out << result.Err;
    EXPECT_NE(result.Out.find("violation: Leaf"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("crosses empty space only"), std::string::npos);
    EXPECT_NE(result.Out.find("violation(s)"), std::string::npos);
}

TEST(CommandCheck, UsageAndUnreadableFiles)
{
    CScratchDir dir;
    struct Case
    {
        std::vector<std::string> Args;
        int Status;
    };
    // Nothing here creates a.bwf, so status 2 rather than 3 shows that bad arguments are reported
    // ahead of an unreadable file.
    const Case cases[] = {
        {{}, 2},
        {{"a.bwf", "b.bwf"}, 2},
        {{"a.bwf", "--rays"}, 2},
        {{"a.bwf", "--rays", "many"}, 2},
        {{"a.bwf", "--seed", "-3"}, 2},
        {{"a.bwf", "--frobnicate"}, 2},
        {{dir.File("missing.bwf")}, 3},
        {{dir.Write("junk.bwf", "not a chunk file")}, 3},
    };
    for (const Case& c : cases)
    {
        // back() on an empty vector is undefined, so the case without arguments needs its own
        // label.
        SCOPED_TRACE(c.Args.empty() ? "(none)" : c.Args.back());
        const CChildProcess::Result result = Check(c.Args);
        EXPECT_EQ(result.Status, c.Status) << result.Err;
        EXPECT_FALSE(result.Err.empty());
    }
}
