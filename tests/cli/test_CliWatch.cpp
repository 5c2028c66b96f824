// kestrin watch as a process: each save of the level gives one compile, byte-identical to kestrin
// compile of the same text; a burst gives one compile of its last save; a broken save keeps the last
// good output; a stop signal ends the watch with no temporary file left. Every wait is on a line of
// the command's output.
#include "tests/support/ChildProcess.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

const std::string KESTRIN = KESTRIN_BINARY_DIR "/kestrin";
constexpr double GENEROUS = 60.0;

// A sealed room with a player start; width changes the room so that each save compiles differently.
std::string Level(int width)
{
    return MapEntityText({{"classname", "worldspawn"}},
                         MapRoomBrushes({0, 0, 0}, {256.0 + 16.0 * width, 256, 128}, 16)) +
           MapEntityText({{"classname", "info_player_start"}, {"origin", "128 128 64"}});
}

void SaveInPlace(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// As most editors save: a temporary beside the level, renamed over it.
void SaveByRename(const std::string& path, const std::string& text)
{
    std::ofstream(path + ".saving", std::ios::binary) << text;
    std::filesystem::rename(path + ".saving", path);
}

bool HasTemporaryFile(const std::filesystem::path& dir)
{
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".tmp")
            return true;
    return false;
}

class KestrinWatch : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(KESTRIN)) << "build the kestrin target first";
        Map = Dir.Write("level.map", Level(0));
        Output = Dir.File("level.bwf");
    }

    void StartWatch(std::vector<std::string> extra = {}, std::string input = {})
    {
        std::vector<std::string> argv = {KESTRIN, "watch", input.empty() ? Map : input, "-o", Output};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(Watch.Start(argv, {}));
    }

    // Waits for the line of compile number (each line is written whole) and returns it.
    std::string CompileLine(int number)
    {
        const std::string start = " compile " + std::to_string(number) + ": ";
        if (!Watch.WaitForOutput(start, GENEROUS))
        {
            ADD_FAILURE() << "no compile " << number << "; the output:\n" << Watch.OutSoFar();
            return {};
        }
        const std::string& out = Watch.OutSoFar();
        const size_t at = out.find(start);
        return out.substr(at, out.find('\n', at) - at);
    }

    // What kestrin compile makes of the text.
    std::string CompiledBy(const std::string& text, const std::vector<std::string>& extra = {})
    {
        const std::string map = Dir.Write("reference.map", text);
        const std::string bwf = Dir.File("reference.bwf");
        std::vector<std::string> argv = {KESTRIN, "compile", map, "-o", bwf, "-q"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const auto result = CChildProcess::Run(argv, {});
        EXPECT_EQ(result.Status, 0) << result.Err;
        return CScratchDir::Read(bwf);
    }

    CScratchDir Dir;
    std::string Map;
    std::string Output;
    CChildProcess Watch;
};

// Each save, in place or renamed over the level, is one compile of what was saved: the next save's
// compile has the next number, and the output is what kestrin compile makes of the same text.
TEST_F(KestrinWatch, EachSaveIsOneCompileAsKestrinCompileMakesIt)
{
    StartWatch();
    ASSERT_NE(CompileLine(1).find("Wrote '"), std::string::npos);
    struct Save
    {
        const char* Name;
        void (*Write)(const std::string&, const std::string&);
    };
    const Save saves[] = {
        {"in place", SaveInPlace}, {"rename over", SaveByRename}, {"in place", SaveInPlace}};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(saves[i].Name);
        const std::string text = Level(i + 1);
        saves[i].Write(Map, text);
        const std::string line = CompileLine(i + 2);
        EXPECT_NE(line.find("s after the save: Wrote '" + Output + "'"), std::string::npos) << line;
        EXPECT_EQ(CScratchDir::Read(Output), CompiledBy(text));
    }
    Watch.Signal(SIGINT);
    const CChildProcess::Result result = Watch.Finish();
    EXPECT_EQ(result.Status, 130);
    EXPECT_EQ(result.Out.find(" compile 5: "), std::string::npos) << result.Out;
}

// Saves in quick succession settle into one compile, of the last; a later save is the next compile.
TEST_F(KestrinWatch, BurstOfSavesIsOneCompileOfTheLast)
{
    StartWatch();
    CompileLine(1);
    for (int i = 1; i <= 10; ++i)
        (i % 2 ? SaveByRename : SaveInPlace)(Map, Level(i));
    EXPECT_NE(CompileLine(2).find("Wrote '"), std::string::npos);
    EXPECT_EQ(CScratchDir::Read(Output), CompiledBy(Level(10)));
    SaveByRename(Map, Level(11));
    EXPECT_NE(CompileLine(3).find("Wrote '"), std::string::npos);
    EXPECT_EQ(CScratchDir::Read(Output), CompiledBy(Level(11)));
}

// A save that does not parse reports where, keeps the output it had and the watch; the next good save
// compiles again.
TEST_F(KestrinWatch, BrokenSaveKeepsTheLastGoodOutput)
{
    StartWatch();
    CompileLine(1);
    const std::string good = CScratchDir::Read(Output);
    ASSERT_FALSE(good.empty());
    SaveByRename(Map, Level(1) + "{ \"classname\" \"light\"\n( 0 0 0 ) (\n");
    const std::string failed = CompileLine(2);
    EXPECT_NE(failed.find("failed (load_failed)"), std::string::npos) << failed;
    EXPECT_NE(failed.find("the output is as it was"), std::string::npos) << failed;
    EXPECT_EQ(CScratchDir::Read(Output), good);
    SaveByRename(Map, Level(2));
    EXPECT_NE(CompileLine(3).find("Wrote '"), std::string::npos);
    EXPECT_EQ(CScratchDir::Read(Output), CompiledBy(Level(2)));
    Watch.Signal(SIGINT);
    const CChildProcess::Result result = Watch.Finish();
    EXPECT_NE(result.Err.find(Map + ":"), std::string::npos) << result.Err;
}

// A stop signal ends the watch with 128 + the signal and no temporary file: while it waits, and in the
// middle of writing the output, which then stays unwritten.
TEST_F(KestrinWatch, StopSignalLeavesNoTemporaryFile)
{
    struct Case
    {
        const char* Name;
        int Signal;
        bool DuringExport;
    };
    for (const Case c : {Case{"Ctrl+C while idle", SIGINT, false}, Case{"SIGTERM while idle", SIGTERM, false},
                         Case{"Ctrl+C in the export", SIGINT, true}})
    {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(Output);
        CChildProcess watch;
        CChildProcess::Options options;
        if (c.DuringExport)
            options.Environment = {"KESTRIN_TEST_SIGNAL_IN_WRITE=" + std::to_string(c.Signal)};
        ASSERT_TRUE(watch.Start({KESTRIN, "watch", Map, "-o", Output}, options));
        ASSERT_TRUE(watch.WaitForOutput(" compile 1: ", GENEROUS));
        if (!c.DuringExport)
            watch.Signal(c.Signal);
        const CChildProcess::Result result = watch.Finish();
        EXPECT_EQ(result.Status, 128 + c.Signal) << result.Err;
        EXPECT_FALSE(HasTemporaryFile(Dir.Path()));
        EXPECT_EQ(std::filesystem::exists(Output), !c.DuringExport);
    }
}

// A workspace is watched with its scene: a save of the level it names is the next compile.
TEST_F(KestrinWatch, WorkspaceFollowsItsScene)
{
    const std::string workspace = Dir.File("level.kwp");
    ASSERT_EQ(CChildProcess::Run({KESTRIN, "workspace", Map, "-o", workspace}, {}).Status, 0);
    StartWatch({}, workspace);
    CompileLine(1);
    SaveByRename(Map, Level(3));
    EXPECT_NE(CompileLine(2).find("Wrote '"), std::string::npos);
    EXPECT_EQ(CScratchDir::Read(Output), CompiledBy(Level(3)));
}

// With --full-pvs-after the fast compile is followed by the full PVS into the same output, which then
// is what kestrin compile --full-pvs makes; each line says which PVS the output holds.
TEST_F(KestrinWatch, FullPvsFollowsTheFastCompile)
{
    StartWatch({"--full-pvs-after"});
    EXPECT_NE(CompileLine(1).find("[output holds the fast PVS; the full PVS follows]"), std::string::npos);
    ASSERT_TRUE(Watch.WaitForOutput(" compile 1 full PVS: Wrote", GENEROUS)) << Watch.OutSoFar();
    EXPECT_NE(Watch.OutSoFar().find("[output holds the full PVS]"), std::string::npos) << Watch.OutSoFar();
    EXPECT_EQ(CScratchDir::Read(Output), CompiledBy(Level(0), {"--full-pvs"}));
}

// --json: every event of every compile carries the compile's number, each compile's stream ends with its
// summary.
TEST_F(KestrinWatch, JsonNumbersTheCompiles)
{
    StartWatch({"--json"});
    ASSERT_TRUE(Watch.WaitForOutput("{\"event\":\"summary\",\"compile\":1,\"result\":\"success\"", GENEROUS));
    SaveByRename(Map, Level(1));
    ASSERT_TRUE(Watch.WaitForOutput("{\"event\":\"summary\",\"compile\":2,\"result\":\"success\"", GENEROUS));
    Watch.Signal(SIGINT);
    const CChildProcess::Result result = Watch.Finish();
    int second = 0;
    size_t at = 0;
    for (size_t end; (end = result.Out.find('\n', at)) != std::string::npos; at = end + 1)
    {
        const std::string line = result.Out.substr(at, end - at);
        const size_t number = line.find("\",\"compile\":");
        ASSERT_NE(number, std::string::npos) << line;
        second += line.compare(number, 14, "\",\"compile\":2,") == 0;
    }
    EXPECT_GT(second, 2); // the second compile's start, stages and summary
    EXPECT_NE(result.Out.find("\"pvs\":\"fast\""), std::string::npos);
}

} // namespace
