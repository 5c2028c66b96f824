// The kestrin command on brush levels: compile of a .map with its warnings, the portal and point files
// beside the output, the leak test's exit status, and the conversions.
#include "files/PointFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

namespace
{

const std::string KESTRIN = KESTRIN_BINARY_DIR "/kestrin";

CChildProcess::Result Kestrin(std::vector<std::string> args)
{
    args.insert(args.begin(), KESTRIN);
    return CChildProcess::Run(args, {});
}

// Room A (the player's, with a partition so that it has several leaves and portals; with `gap` an opening
// in its +x wall) and a sealed room B far away, whose faces survive the flood even when A leaks.
std::string Room(bool gap, const std::string& extraWorld = {})
{
    std::string world = extraWorld;
    world += MapLeakRoomWalls(gap);
    world += MapBoxBrush({96, 0, 0}, {112, 200, 128});
    world += MapRoomBrushes({1024, 0, 0}, {1152, 128, 128}, 16);
    return MapEntityText({{"classname", "worldspawn"}}, world) +
           MapEntityText({{"classname", "info_player_start"}, {"origin", "160 128 64"}});
}

size_t Lines(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

TEST(CliLevels, LeakWritesAPointFileAndFailsOnlyTheLeakTest)
{
    CScratchDir dir;
    dir.Write("leaky.map", Room(true));
    struct Case
    {
        const char* name;
        std::vector<std::string> flags;
        int status;
        bool warns; // names the entity on the error stream
    };
    const Case cases[] = {
        {"leak test", {"--leaktest"}, 4, true},
        {"flood without the test", {"--esr"}, 0, true},
        {"quiet flood", {"--esr", "-q"}, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.File("leaky.pts"));
        std::vector<std::string> args = {"compile", dir.File("leaky.map")};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const CChildProcess::Result result = Kestrin(args);
        EXPECT_EQ(result.Status, c.status) << result.Err;
        EXPECT_TRUE(std::filesystem::exists(dir.File("leaky.bwf")));
        const std::string points = CScratchDir::Read(dir.File("leaky.pts"));
        EXPECT_GE(Lines(points), 3u) << "outside, a portal, the player";
        EXPECT_EQ(points.substr(points.rfind('\n', points.size() - 2) + 1), "160 128 64\n");
        EXPECT_EQ(result.Err.find("'info_player_start' at (160 128 64)") != std::string::npos, c.warns)
            << result.Err;
    }
}

TEST(CliLevels, SealedLevelWritesThePortalFileAndRemovesAStalePointFile)
{
    CScratchDir dir;
    dir.Write("room.map", Room(false));
    dir.Write("out/room.pts", "1 2 3\n4 5 6\n");
    const CChildProcess::Result result =
        Kestrin({"compile", dir.File("room.map"), "-o", dir.File("out/room.bwf"), "--leaktest", "--prt"});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/room.pts")));
    const std::string portals = CScratchDir::Read(dir.File("out/room.prt"));
    ASSERT_EQ(portals.rfind("PRT1\n", 0), 0u) << portals;
    EXPECT_FALSE(std::filesystem::exists(dir.File("room.prt"))) << "beside the output, not the input";

    // A flood started inside the level tests nothing: said so, not taken as sealed silently.
    const CChildProcess::Result inside = Kestrin(
        {"compile", dir.File("room.map"), "--leaktest", "--set", "OptionsESR.DeterminePos=0", "--set",
         "OptionsESR.CustomX=160", "--set", "OptionsESR.CustomY=128", "--set", "OptionsESR.CustomZ=64"});
    EXPECT_EQ(inside.Status, 0) << inside.Err;
    EXPECT_NE(inside.Err.find("no leak test was made"), std::string::npos) << inside.Err;
}

TEST(CliLevels, BrushWarningsCarryTheLineAndTheLevelStillCompiles)
{
    CScratchDir dir;
    const std::string bad =
        "{\n( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) W 0 0 0 1 1\n( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) W 0 0 0 1 1\n}\n";
    dir.Write("warn.map", Room(false, bad)); // the bad brush starts on line 3
    const CChildProcess::Result result = Kestrin({"compile", dir.File("warn.map")});
    EXPECT_EQ(result.Status, 0) << result.Err;
    EXPECT_NE(result.Out.find("Warning: warn.map line 3: brush has fewer than four faces; brush skipped"),
              std::string::npos)
        << result.Out;

    dir.Write("broken.map", "{\n\"classname\" \"worldspawn\"\n{\n");
    const CChildProcess::Result broken = Kestrin({"compile", dir.File("broken.map")});
    EXPECT_EQ(broken.Status, 1);
    EXPECT_NE(broken.Out.find("line 3: brush is not closed at the end of the file"), std::string::npos)
        << broken.Out;
}

TEST(CliLevels, ConvertWritesTheOutputsAndRejectsUnsupportedPairs)
{
    CScratchDir dir;
    dir.Write("room.map", Room(false));
    struct Case
    {
        const char* output;
        int status;
        std::vector<const char*> files;
    };
    const Case cases[] = {
        {"room.vln", 0, {"room.vln"}},
        {"room.obj", 0, {"room.obj", "room.mtl"}},
        {"room.txt", 2, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.output);
        const CChildProcess::Result result = Kestrin({"convert", dir.File("room.map"), dir.File(c.output)});
        EXPECT_EQ(result.Status, c.status) << result.Err;
        for (const char* file : c.files)
            EXPECT_TRUE(std::filesystem::exists(dir.File(file))) << file;
    }
    const CChildProcess::Result again = Kestrin({"convert", dir.File("room.vln"), dir.File("again.obj")});
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(Kestrin({"convert", dir.File("missing.map"), dir.File("x.vln")}).Status, 1);
    EXPECT_EQ(Kestrin({"convert", dir.File("room.map")}).Status, 2);
}

TEST(CliLevels, WorkspaceForALevelHoldsItsDefaultOptionsAndCompiles)
{
    CScratchDir dir;
    dir.Write("level.map", Room(false));
    const CChildProcess::Result written = Kestrin({"workspace", dir.File("level.map")});
    ASSERT_EQ(written.Status, 0) << written.Err;
    const std::string text = CScratchDir::Read(dir.File("level.kwp"));
    EXPECT_NE(text.find("File              = level.map\r\n"), std::string::npos) << text;
    // A brush level is filled from outside by default.
    const size_t esr = text.find("##OptionsESR##");
    ASSERT_NE(esr, std::string::npos);
    EXPECT_NE(text.find("Enabled           = 1", esr), std::string::npos);

    // An existing workspace keeps its options unless the user says otherwise.
    EXPECT_EQ(Kestrin({"workspace", dir.File("level.map"), "-o", dir.File("level.kwp")}).Status, 2);
    EXPECT_EQ(
        Kestrin({"workspace", dir.File("level.map"), "--output=" + dir.File("level.kwp"), "--force"}).Status,
        0);
    EXPECT_EQ(Kestrin({"workspace", dir.File("missing.map")}).Status, 1);
    EXPECT_EQ(Kestrin({"workspace"}).Status, 2);

    const CChildProcess::Result compiled = Kestrin({"compile", dir.File("level.kwp"), "-q"});
    EXPECT_EQ(compiled.Status, 0) << compiled.Err;
    EXPECT_TRUE(std::filesystem::exists(dir.File("level.bwf")));
}

TEST(CliLevels, CheckOfALevelSaysItIsNotACompiledFile)
{
    CScratchDir dir;
    dir.Write("level.map", Room(false));
    const CChildProcess::Result result = Kestrin({"check", dir.File("level.map"), "--rays=10"});
    EXPECT_EQ(result.Status, 3);
    EXPECT_NE(result.Err.find("is a level to compile, not a compiled file"), std::string::npos) << result.Err;
    EXPECT_EQ(result.Err.find("0x"), std::string::npos) << result.Err;
}

TEST(CliLevels, ABrushLevelIsFilledFromOutsideUnlessItLeaks)
{
    // Leaves of the compiled tree, from kestrin info.
    auto leaves = [](const std::string& file)
    {
        const CChildProcess::Result info = Kestrin({"info", file, "--json"});
        const size_t at = info.Out.find("\"leaves\":");
        return at == std::string::npos ? -1 : std::stoi(info.Out.substr(at + 9));
    };
    CScratchDir dir;
    dir.Write("sealed.map", Room(false));
    dir.Write("leaky.map", Room(true));
    ASSERT_EQ(Kestrin({"compile", dir.File("sealed.map"), "-q"}).Status, 0);
    ASSERT_EQ(
        Kestrin({"compile", dir.File("sealed.map"), "-o", dir.File("sealed-kept.bwf"), "--no-fill", "-q"})
            .Status,
        0);
    EXPECT_LT(leaves(dir.File("sealed.bwf")), leaves(dir.File("sealed-kept.bwf")));

    // A leak keeps every wall: the same tree as without the fill, and the user is told why.
    const CChildProcess::Result leaky = Kestrin({"compile", dir.File("leaky.map")});
    ASSERT_EQ(leaky.Status, 0) << leaky.Err;
    EXPECT_NE(leaky.Err.find("the outside was not filled"), std::string::npos) << leaky.Err;
    EXPECT_TRUE(std::filesystem::exists(dir.File("leaky.pts")));
    ASSERT_EQ(Kestrin({"compile", dir.File("leaky.map"), "-o", dir.File("leaky-kept.bwf"), "--no-fill", "-q"})
                  .Status,
              0);
    EXPECT_EQ(CScratchDir::Read(dir.File("leaky.bwf")), CScratchDir::Read(dir.File("leaky-kept.bwf")));
}

TEST(CliLevels, ALevelWithoutPlayerStartIsNotTakenAsSealed)
{
    CScratchDir dir;
    dir.Write("nostart.map", MapEntityText({{"classname", "worldspawn"}}, MapLeakRoomWalls(false)));
    const CChildProcess::Result test = Kestrin({"compile", dir.File("nostart.map"), "--leaktest"});
    EXPECT_EQ(test.Status, 4) << test.Err;
    EXPECT_NE(test.Err.find("no player start"), std::string::npos) << test.Err;
    const CChildProcess::Result plain = Kestrin({"compile", dir.File("nostart.map")});
    EXPECT_EQ(plain.Status, 0) << plain.Err;
    EXPECT_NE(plain.Err.find("warning: the level has no player start"), std::string::npos) << plain.Err;
}

TEST(CliLevels, DiagnosticsWhereEditorsLookForThem)
{
    CScratchDir dir;
    const std::string bad =
        "{\n( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) W 0 0 0 1 1\n( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) W 0 0 0 1 1\n}\n";
    dir.Write("warn.map", Room(false, bad));
    const std::string warnPath = dir.File("warn.map");
    const CChildProcess::Result warned = Kestrin({"compile", warnPath});
    EXPECT_NE(warned.Err.find(warnPath + ":3: warning: brush has fewer than four faces"), std::string::npos)
        << warned.Err;

    // A broken level: the error keeps its line even with -q.
    dir.Write("broken.map",
              "{\n\"classname\" \"worldspawn\"\n{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) W 0 0 0 1 1\n");
    const CChildProcess::Result broken = Kestrin({"compile", dir.File("broken.map"), "-q"});
    EXPECT_EQ(broken.Status, 1);
    EXPECT_NE(broken.Err.find(dir.File("broken.map") + ":"), std::string::npos) << broken.Err;
    EXPECT_NE(broken.Err.find(": error: "), std::string::npos) << broken.Err;
    // The closing line says what is wrong, not that the file could not be read.
    EXPECT_NE(broken.Err.find("failed to load the scene file '" + dir.File("broken.map") +
                              "': line 3: brush is not closed"),
              std::string::npos)
        << broken.Err;

    // As events: a real severity and the place, and valid JSON whatever bytes the level holds.
    dir.Write("latin.map",
              Room(false, bad) + MapEntityText({{"classname", "info_null"}, {"message", "caf\xe9"}}));
    const CChildProcess::Result events = Kestrin({"compile", dir.File("latin.map"), "--json"});
    ASSERT_EQ(events.Status, 0) << events.Err;
    EXPECT_NE(events.Out.find(
                  "{\"event\":\"diagnostic\",\"severity\":\"warning\",\"file\":\"" + dir.File("latin.map") +
                  "\",\"line\":3,\"message\":\"brush has fewer than four faces; brush skipped\"}"),
              std::string::npos)
        << events.Out;
    EXPECT_NE(events.Out.find("\"schema\":1"), std::string::npos);
}

TEST(CliLevels, EveryEventOfEverySharedLevelIsValidJsonWithItsDocumentedMembers)
{
    const std::filesystem::path maps = std::filesystem::path(KESTRIN_SOURCE_DIR) / ".." / "shared" / "maps";
    if (!std::filesystem::exists(maps))
        GTEST_SKIP() << "the public levels are not beside the source tree";
    // The members docs/json-events.md lists for each event.
    const std::map<std::string, std::vector<std::string>> members = {
        {"start", {"schema", "version", "input", "scene", "output", "threads", "fill"}},
        {"diagnostic", {"severity", "file", "line", "message"}},
        {"stage_begin", {"stage", "name", "time"}},
        {"progress", {"stage", "percent"}},
        {"message", {"pane", "style", "bullet", "text"}},
        {"task", {"pane", "result"}},
        {"stage_end", {"stage", "name", "time", "duration", "result", "statistics"}},
        {"leak", {"entity", "position", "portals", "pointfile", "filled"}},
        {"leak_test", {"result", "filled"}},
        {"summary", {"result", "exit", "output", "time", "error", "statistics"}},
    };
    CScratchDir dir;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(maps))
    {
        if (entry.path().extension() != ".map")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        const CChildProcess::Result result =
            Kestrin({"compile", entry.path().string(), "-o", dir.File("level.bwf"), "--json"});
        std::map<std::string, int> seen;
        size_t start = 0;
        for (size_t end; (end = result.Out.find('\n', start)) != std::string::npos; start = end + 1)
        {
            // nlohmann's parser rejects text that is not UTF-8.
            const nlohmann::ordered_json event =
                nlohmann::ordered_json::parse(result.Out.substr(start, end - start));
            ASSERT_TRUE(event.is_object());
            ASSERT_EQ(event.begin().key(), "event");
            const std::string name = event["event"];
            ++seen[name];
            const auto known = members.find(name);
            ASSERT_NE(known, members.end()) << "undocumented event " << name;
            for (const std::string& member : known->second)
                EXPECT_TRUE(event.contains(member)) << name << " lacks " << member;
            if (name == "diagnostic")
            {
                EXPECT_TRUE(event["severity"] == "warning" || event["severity"] == "error");
                EXPECT_TRUE(event["line"].is_null() || event["line"].get<int>() > 0);
            }
        }
        EXPECT_EQ(start, result.Out.size()) << "the stream ends on a line end";
        EXPECT_EQ(seen["start"], 1);
        EXPECT_EQ(seen["summary"], 1);
        EXPECT_EQ(seen["stage_begin"], seen["stage_end"]);
        EXPECT_TRUE(result.Out.ends_with("}\n"));
        EXPECT_EQ(result.Out.rfind("{\"event\":\"summary\""), result.Out.rfind("{\"event\":"));
    }
}

// The exit table, a row each: what kestrin compile returns for what it was given.
TEST(CliLevels, TheExitTable)
{
    CScratchDir dir;
    dir.Write("sealed.map", Room(false));
    dir.Write("leaky.map", Room(true));
    // One leaking room and nothing else: the flood from outside removes every face, its "Failure!".
    dir.Write("open.map", MapEntityText({{"classname", "worldspawn"}}, MapLeakRoomWalls(true)) +
                              MapEntityText({{"classname", "info_player_start"}, {"origin", "128 128 64"}}));
    dir.Write("nostart.map", MapEntityText({{"classname", "worldspawn"}}, MapLeakRoomWalls(false)));
    // No player start, and the flood from outside removes every face: its "Failure!" is the missing player
    // start's (the level is kept whole), not a failed stage.
    dir.Write("open-nostart.map", MapEntityText({{"classname", "worldspawn"}}, MapLeakRoomWalls(true)));
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"compiled", {dir.File("sealed.map")}, 0},
        {"input missing", {dir.File("missing.map")}, 1},
        {"usage", {dir.File("sealed.map"), "--no-such-flag"}, 2},
        {"output unwritable", {dir.File("sealed.map"), "-o", dir.File("no/folder/out.bwf")}, 3},
        {"a stage refused for memory",
         {KESTRIN_SOURCE_DIR "/examples/rooms.vln", "-o", dir.File("rooms.bwf"), "--memory-limit", "1K"},
         4},
        {"leak: a warning", {dir.File("leaky.map")}, 0},
        {"leak under --leaktest", {dir.File("leaky.map"), "--leaktest"}, 4},
        {"leak whose flood ends in Failure!", {dir.File("open.map")}, 0},
        {"that leak under --leaktest", {dir.File("open.map"), "--leaktest"}, 4},
        {"no player start: a warning", {dir.File("nostart.map")}, 0},
        {"no player start under --leaktest", {dir.File("nostart.map"), "--leaktest"}, 4},
        {"no player start, every face flooded: a warning", {dir.File("open-nostart.map")}, 0},
        {"that level under --leaktest", {dir.File("open-nostart.map"), "--leaktest"}, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"compile"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--json");
        const CChildProcess::Result result = Kestrin(args);
        EXPECT_EQ(result.Status, c.status) << result.Err;
        if (c.status == 4 && std::string(c.name).find("leaktest") != std::string::npos)
        {
            EXPECT_NE(result.Out.find("\"result\":\"leak\""), std::string::npos) << result.Out;
        }
        if (std::string(c.name).find("memory") != std::string::npos)
        {
            // The refusal marks no task "Failure!": the stage's status makes its end "failed".
            const size_t pvsEnd = result.Out.find("{\"event\":\"stage_end\",\"stage\":5");
            ASSERT_NE(pvsEnd, std::string::npos) << result.Out;
            const std::string line = result.Out.substr(pvsEnd, result.Out.find('\n', pvsEnd) - pvsEnd);
            EXPECT_NE(line.find("\"result\":\"failed\""), std::string::npos) << line;
            EXPECT_NE(result.Out.find("\"result\":\"stage_failed\""), std::string::npos);
        }
    }
    // 128 + the signal: KestrinCommand.CtrlCAndTerminationCancelAndWriteNothing.
}
