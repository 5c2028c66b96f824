// The kestrin command on brush levels: compile of a .map with its warnings, the portal and point files
// beside the output, the leak test's exit status, and the conversions.
#include "files/PointFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace
{

// KESTRIN_BINARY_DIR must expand to a string literal, as the path is joined to "/kestrin" at
// compile time.
const std::string KESTRIN = KESTRIN_BINARY_DIR "/kestrin";

// Takes the list by value because the program path is put in front of it. Callers give just the
// subcommand and its flags, and read back the exit status and the two output streams.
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
    // The partition ends at y 200, short of the wall, so the flood and the portals pass round its
    // end. The player start at x 160 stands on the +x side of it, the side of the gap.
    world += MapBoxBrush({96, 0, 0}, {112, 200, 128});
    // Without this second room a leaking level loses every face to the flood, which is the
    // separate case the exit table builds as open.map.
    world += MapRoomBrushes({1024, 0, 0}, {1152, 128, 128}, 16);
    return MapEntityText({{"classname", "worldspawn"}}, world) +
           MapEntityText({{"classname", "info_player_start"}, {"origin", "160 128 64"}});
}

} // namespace

// The 1-based line on which `part` starts in `text`.
int LineOf(const std::string& text, const std::string& part)
{
    // The first match counts, so the text looked for has to be unique up to the place that is
    // meant.
    const size_t at = text.find(part);
    // A missing text fails the test but doesn't stop it; the 0 returned then can't equal a real
    // line, since lines start at 1. A match on the third line has two line ends before it and
    // gives 2 + 1 = 3.
    EXPECT_NE(at, std::string::npos) << part;
    return at == std::string::npos ? 0
                                   : static_cast<int>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
}

// The points of a point file, in order.
std::vector<std::array<double, 3>> Points(const std::string& text)
{
    std::vector<std::array<double, 3>> points;
    std::istringstream in(text);
    // Reading stops at the first triple that can't be read whole, so a cut-off last line adds no
    // point and an empty file gives an empty list.
    for (std::array<double, 3> p; in >> p[0] >> p[1] >> p[2];)
        points.push_back(p);
    return points;
}

// One leaking level is compiled under four sets of flags. The expected places are worked out from
// the level's text rather than written as numbers, so they follow the map helpers when their
// layout changes.
TEST(CliLevels, ALeakNamesTheEntityTheOpeningAndTheBrushesBesideItAndFailsOnlyTheLeakTest)
{
    CScratchDir dir;
    // The same string is written to disk and searched by LineOf, which is what makes the computed
    // lines valid for the file.
    const std::string level = Room(true);
    dir.Write("leaky.map", level);
    const std::string path = dir.File("leaky.map");
    // The search text begins at the opening brace, so the line expected is that of the entity's
    // brace and not of its classname.
    const std::string entity =
        path + ":" + std::to_string(LineOf(level, "{\n\"classname\" \"info_player_start\""));
    // The two brushes on either side of the gap in the +x wall.
    const std::string below =
        path + ":" + std::to_string(LineOf(level, MapBoxBrush({256, -16, -16}, {272, 96, 144})));
    // The lower brush ends at y 96 and this one starts at y 160, which leaves an opening 64 units
    // wide. Searching for the helper's own output finds the brush as long as the corners here
    // equal those of the leak room.
    const std::string above =
        path + ":" + std::to_string(LineOf(level, MapBoxBrush({256, 160, -16}, {272, 272, 144})));
    struct Case
    {
        const char* name;
        std::vector<std::string> flags;
        int status;
        const char* label; // of the leak's first line; null: not shown
        // Governs the two brush warnings and the message naming the point file, not the file
        // itself: the points are read below in the quiet flood as well.
        bool opening;      // the opening and the point file are told
    };
    // Together the rows separate two effects: --leaktest turns the leak into an error with status
    // 4, and -q hides the report when it is a warning but not when it is an error.
    const Case cases[] = {
        {"leak test", {"--leaktest"}, 4, "error", true},
        {"quiet leak test: the error is still told", {"--leaktest", "-q"}, 4, "error", true},
        {"flood without the test", {"--esr"}, 0, "warning", true},
        {"quiet flood", {"--esr", "-q"}, 0, nullptr, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each run has to write its own point file; one left by the case before would satisfy the
        // checks below. Removing a file that isn't there is no error, which the first case relies
        // on.
        std::filesystem::remove(dir.File("leaky.pts"));
        std::vector<std::string> args = {"compile", path};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const CChildProcess::Result result = Kestrin(args);
        EXPECT_EQ(result.Status, c.status) << result.Err;
        // The first case, with status 4, is the telling one, since the output isn't removed
        // between cases: a failed leak test still leaves the compiled file.
        EXPECT_TRUE(std::filesystem::exists(dir.File("leaky.bwf")));
        const std::string leak = entity + ": " + (c.label ? c.label : "") +
                                 ": the level leaks: the flood from outside reached 'info_player_start' at "
                                 "(160 128 64); the outside was not filled, all geometry was kept\n";
        EXPECT_EQ(result.Err.find(leak) != std::string::npos, c.label != nullptr) << result.Err;
        // The brush lines keep the label "warning" even where the leak itself is an error, and
        // under -q they appear together with that error.
        for (const std::string& brush : {below, above})
            EXPECT_EQ(result.Err.find(brush + ": warning: the flood came in by an opening of ") !=
                          std::string::npos,
                      c.opening)
                << result.Err;
        EXPECT_EQ(result.Err.find("is in '" + dir.File("leaky.pts") + "'") != std::string::npos, c.opening)
            << result.Err;

        // From the entity out, a point at least every 8 units, ending outside the level.
        const auto points = Points(CScratchDir::Read(dir.File("leaky.pts")));
        // Fatal, because front() and back() below need a point to exist.
        ASSERT_GE(points.size(), 3u);
        EXPECT_EQ(points.front(), (std::array<double, 3>{160, 128, 64}));
        // The thousandth over 8 leaves room for rounding in the written coordinates. Going from x
        // 160 to beyond 272 covers more than 112 units, so the line needs at least 14 such steps.
        for (size_t i = 1; i < points.size(); ++i)
            EXPECT_LE(std::hypot(points[i][0] - points[i - 1][0], points[i][1] - points[i - 1][1],
                                 points[i][2] - points[i - 1][2]),
                      8.001)
                << i;
        // The outer face of the wall is at x 272, so a line that stopped inside the opening would
        // fail.
        EXPECT_GT(points.back()[0], 272.0) << "beyond the +x wall";
    }
}

TEST(CliLevels, EveryPointEntityIsTestedAndOneOutsideTheLevelIsNamed)
{
    CScratchDir dir;
    struct Case
    {
        const char* name;
        // Chooses the event expected as well as the walls: with a gap the entity is reached and a
        // "leak" is reported, without one it lies outside and "entity_outside" is.
        bool gap;
        const char* classname;
        const char* origin;
        // Being outside the level is an error for a player start and just a warning for the
        // monster, so the first two rows differ in status at the same coordinates.
        int status;         // under --leaktest
        const char* expect; // on the error stream after "FILE:LINE: "
    };
    const Case cases[] = {
        {"a monster outside a sealed level", false, "monster_army", "5000 5000 5000", 0,
         "warning: 'monster_army' at (5000 5000 5000) stands outside the level"},
        {"a player start outside fails the test", false, "info_player_start", "5000 5000 5000", 4,
         "error: 'info_player_start' at (5000 5000 5000) stands outside the level"},
        {"a light the flood reaches is a leak", true, "light", "160 64 64", 4,
         "error: the level leaks: the flood from outside reached 'light' at (160 64 64)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The bare walls, without Room's partition and second room, make the entity under test the
        // sole point entity in the level.
        std::string world = MapLeakRoomWalls(c.gap);
        const std::string level = MapEntityText({{"classname", "worldspawn"}}, world) +
                                  MapEntityText({{"classname", c.classname}, {"origin", c.origin}});
        dir.Write("level.map", level);
        // Worked out anew for each case, since the world text before the entity changes with the
        // gap and moves its line.
        const std::string where =
            dir.File("level.map") + ":" +
            std::to_string(LineOf(level, "{\n\"classname\" \"" + std::string(c.classname)));
        const CChildProcess::Result result = Kestrin({"compile", dir.File("level.map"), "--leaktest"});
        EXPECT_EQ(result.Status, c.status) << result.Err;
        EXPECT_NE(result.Err.find(where + ": " + c.expect), std::string::npos) << result.Err;
        // The second run leaves out --leaktest, so the same finding no longer fails the compile:
        // status 0 is expected for all three rows, with the event on the output stream.
        const CChildProcess::Result events = Kestrin({"compile", dir.File("level.map"), "--json"});
        EXPECT_EQ(events.Status, 0) << events.Err;
        // The text matched starts at the event's opening brace, so the order of the first two
        // members is fixed along with their values.
        EXPECT_NE(events.Out.find(std::string("{\"event\":\"") + (c.gap ? "leak" : "entity_outside") +
                                  "\",\"entity\":\"" + c.classname + "\""),
                  std::string::npos)
            << events.Out;
    }
}

// The same command runs twice, and the folder for the point file is made between the two runs. The
// first must fail with 3, which shows that kestrin doesn't create the folder itself.
TEST(CliLevels, PointAndPortalFilesGoWhereTheyAreNamed)
{
    CScratchDir dir;
    dir.Write("leaky.map", Room(true));
    const CChildProcess::Result result =
        Kestrin({"compile", dir.File("leaky.map"), "--pointfile", dir.File("lines/leak.pts"), "--portalfile",
                 dir.File("leak.prt")});
    // Must stay after the first run; made earlier, the folder would turn the expected 3 into 0.
    std::filesystem::create_directories(dir.File("lines"));
    const CChildProcess::Result written =
        Kestrin({"compile", dir.File("leaky.map"), "--pointfile", dir.File("lines/leak.pts"), "--portalfile",
                 dir.File("leak.prt")});
    EXPECT_EQ(result.Status, 3) << "the point file's folder is missing: " << result.Err;
    EXPECT_EQ(written.Status, 0) << written.Err;
    EXPECT_TRUE(std::filesystem::exists(dir.File("lines/leak.pts")));
    // A search from the back limited to position 0 can match at the very start alone, so this
    // tests that the file begins with the header line.
    EXPECT_EQ(CScratchDir::Read(dir.File("leak.prt")).rfind("PRT1\n", 0), 0u);
    // Naming a file replaces the default place beside the output instead of adding a second copy.
    // --portalfile is also enough to get a portal file without --prt.
    EXPECT_FALSE(std::filesystem::exists(dir.File("leaky.pts")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("leaky.prt")));
    EXPECT_NE(written.Err.find("is in '" + dir.File("lines/leak.pts") + "'"), std::string::npos)
        << written.Err;
}

// A hall with a grid of pillars, where every leaf sees the others round the pillars, and through a door
// in its +x wall a closet of one leaf: the report puts the work in the hall, and its figures add up.
TEST(CliLevels, TheVisibilityReportNamesWhereTheFullPVSSpentItsWork)
{
    // The hall is 512 by 512 by 128 inside. Its +x wall is two brushes, ending at y 224 and
    // starting again at y 288, which leaves a door 64 wide.
    std::string world =
        MapBoxBrush({-16, -16, -16}, {528, 528, 0}) + MapBoxBrush({-16, -16, 128}, {528, 528, 144}) +
        MapBoxBrush({-16, -16, 0}, {0, 528, 128}) + MapBoxBrush({0, -16, 0}, {512, 0, 128}) +
        MapBoxBrush({0, 512, 0}, {512, 528, 128}) + MapBoxBrush({512, -16, 0}, {528, 224, 128}) +
        MapBoxBrush({512, 288, 0}, {528, 528, 128});
    // The closet spans x 528 to 656 and y 192 to 320 inside. It has no -x wall of its own: the
    // hall's wall closes that side except at the door, so moving either shape can open a leak.
    world += MapBoxBrush({528, 176, -16}, {672, 336, 0}) + MapBoxBrush({528, 176, 128}, {672, 336, 144}) +
             MapBoxBrush({528, 176, 0}, {672, 192, 128}) + MapBoxBrush({528, 320, 0}, {672, 336, 128}) +
             MapBoxBrush({656, 192, 0}, {672, 320, 128});
    // Pillars 32 wide start at 96, 240 and 384 on both axes, so they stand 112 apart and the last
    // ends at 416, 96 from the wall as the first does. The player start at 48, 48 is clear of
    // them.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            world +=
                MapBoxBrush({96.0 + 144 * i, 96.0 + 144 * j, 0}, {128.0 + 144 * i, 128.0 + 144 * j, 128});
    CScratchDir dir;
    dir.Write("hall.map", MapEntityText({{"classname", "worldspawn"}}, world) +
                              MapEntityText({{"classname", "info_player_start"}, {"origin", "48 48 64"}}));
    const std::string report = dir.File("hall.vis.json");

    // Without --full-pvs the option is no error: the compile succeeds, says why there is no report
    // and writes none. This run comes first so that the missing file proves it.
    const CChildProcess::Result fast = Kestrin({"compile", dir.File("hall.map"), "--vis-report", report});
    EXPECT_EQ(fast.Status, 0) << fast.Err;
    EXPECT_NE(fast.Err.find("the full PVS did not run; no visibility report written"), std::string::npos)
        << fast.Err;
    EXPECT_FALSE(std::filesystem::exists(report));

    const CChildProcess::Result full =
        Kestrin({"compile", dir.File("hall.map"), "-q", "--full-pvs", "--vis-report", report});
    // Fatal, as parsing the text of a report that was not written would throw.
    ASSERT_EQ(full.Status, 0) << full.Err;
    const nlohmann::json json = nlohmann::json::parse(CScratchDir::Read(report));
    const nlohmann::json& total = json["total"];
    const nlohmann::json& leaves = json["leaves"];
    const nlohmann::json& portals = json["portals"];
    ASSERT_EQ(leaves.size(), total["leaves"].get<size_t>());
    ASSERT_EQ(portals.size(), total["portals"].get<size_t>());
    ASSERT_GT(leaves.size(), 9u);

    // Every walk is paid by one leaf and one portal.
    int64_t leafSteps = 0, portalSteps = 0, visible = 0;
    // The step counts are added up once by leaf and once by portal. Both sums must equal the
    // total, so a walk charged twice or to nobody shows up in one of them.
    for (const auto& leaf : leaves)
    {
        leafSteps += leaf["steps"].get<int64_t>();
        visible += leaf["sees"].get<int64_t>();
    }
    for (const auto& portal : portals)
        portalSteps += portal["steps"].get<int64_t>();
    // Keeps the sums from agreeing trivially at 0 when no work was counted.
    EXPECT_GT(total["steps"].get<int64_t>(), 0);
    EXPECT_EQ(leafSteps, total["steps"].get<int64_t>());
    EXPECT_EQ(portalSteps, total["steps"].get<int64_t>());
    EXPECT_EQ(visible, total["visible"].get<int64_t>());

    // The sorted lists run from the largest down, and the costliest places are in the hall (x < 512),
    // where the closet's leaf (around x = 592) is cheaper than the hall's dearest.
    for (const auto& [list, key] :
         {std::pair{"costliest_portals", "steps"}, std::pair{"costliest_leaves", "steps"},
          std::pair{"largest_rows", "sees"}})
    {
        SCOPED_TRACE(list);
        // An empty list would make the order check below pass without comparing anything, and the
        // later reads of element 0 need one to be there.
        ASSERT_FALSE(json[list].empty());
        // Equal neighbours are allowed, so ties may come in either order.
        for (size_t i = 1; i < json[list].size(); ++i)
            EXPECT_GE(json[list][i - 1][key].get<int64_t>(), json[list][i][key].get<int64_t>());
    }
    // The hall ends at x 512. The comparison is strict, so a portal lying in the door plane would
    // not count as one of the hall's.
    EXPECT_LT(json["costliest_portals"][0]["centre"][0].get<double>(), 512.0);
    const nlohmann::json& dearest = json["costliest_leaves"][0];
    EXPECT_LT(dearest["centre"][0].get<double>(), 512.0);
    int closet = 0;
    for (const auto& leaf : leaves)
    {
        // The closet starts at x 528, behind the thickness of the door, so a leaf that begins
        // before that belongs to the hall or the doorway.
        if (leaf["min"][0].get<double>() < 528.0)
            continue;
        ++closet;
        EXPECT_LT(leaf["steps"].get<int64_t>(), dearest["steps"].get<int64_t>()) << leaf.dump();
    }
    // Shows that the loop compared something; with no closet leaf found its check would never have
    // run.
    EXPECT_GT(closet, 0);

    // The rows are those of the compiled file, and info summarises the report.
    const nlohmann::json compiled =
        nlohmann::json::parse(Kestrin({"info", dir.File("hall.bwf"), "--json"}).Out);
    // The list runs from the largest down, so its first entry is the maximum that info reports for
    // the compiled file.
    EXPECT_EQ(json["largest_rows"][0]["sees"], compiled["pvs"]["max_visible"]);
    const CChildProcess::Result info = Kestrin({"info", report});
    EXPECT_EQ(info.Status, 0) << info.Err;
    EXPECT_NE(info.Out.find("portal " + json["costliest_portals"][0]["index"].dump() + " at "),
              std::string::npos)
        << info.Out;
    // No file has this name, and a missing input gives 1 as it does for compile.
    const CChildProcess::Result notReport = Kestrin({"info", dir.File("hall.vis.json") + ".missing"});
    EXPECT_EQ(notReport.Status, 1);
}

// A shared level with one outer wall brush taken out: the designer's loop on a real level.
TEST(CliLevels, ALeakingCopyOfASharedLevelNamesABrushBesideTheHole)
{
    const std::filesystem::path source = std::filesystem::path(KESTRIN_SOURCE_DIR) / ".." / "shared" /
                                         "maps" / "small" / "q1_tjunc_matrix.map";
    if (!std::filesystem::exists(source))
        GTEST_SKIP() << "the public levels are not beside the source tree";
    std::string level = CScratchDir::Read(source.string());
    // The +x wall: the brush holding this plane.
    const size_t face = level.find("( 480 144 896 ) ( 480 -128 896 ) ( 480 144 -128 )");
    // Checked before the cut, since the search backwards below would otherwise start from the end
    // of the text and take out some other brush.
    ASSERT_NE(face, std::string::npos);
    // The nearest brace before the plane opens its brush, and the first closing brace after it
    // ends it. The length runs past the closing line end: with the braces at 100 and 400 it is 400
    // + 2 - 100 = 302 characters.
    const size_t open = level.rfind("{\n", face);
    level.erase(open, level.find("}\n", face) + 2 - open);
    CScratchDir dir;
    dir.Write("leaky.map", level);
    const std::string path = dir.File("leaky.map");

    const CChildProcess::Result warned = Kestrin({"compile", path});
    EXPECT_EQ(warned.Status, 0) << warned.Err;
    // "FILE:LINE: warning: the flood came in by ..." naming the line of a brush's opening brace.
    const std::string prefix = path + ":";
    const size_t at = warned.Err.find(prefix);
    ASSERT_NE(warned.Err.find(": warning: the flood came in by an opening of "), std::string::npos)
        << warned.Err;
    // Split from the level after the brush was removed, the text kestrin was given, so the line
    // numbers agree. The list counts from 0: line n is lines[n - 1], and lines[n] is the one after
    // it.
    std::vector<std::string> lines;
    {
        std::istringstream in(level);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    size_t named = 0;
    // Goes through each place where the path and a colon occur and moves on past the match, so
    // several messages are seen in turn. If the path never occurs the loop doesn't run, and the
    // count after it fails.
    for (size_t from = at; (from = warned.Err.find(prefix, from)) != std::string::npos; from += prefix.size())
    {
        // The conversion reads the digits after the path and stops at the next colon.
        const size_t number = std::stoul(warned.Err.substr(from + prefix.size()));
        const std::string line = warned.Err.substr(from, warned.Err.find('\n', from) - from);
        // The leak's own message starts with the same path but names an entity, so it is passed
        // over.
        if (line.find(": warning: the flood came in by ") == std::string::npos)
            continue;
        ASSERT_LE(number, lines.size());
        EXPECT_EQ(lines[number - 1], "{") << "line " << number;
        // A brush's brace is followed by a plane, an entity's by a quoted key, so the next line
        // tells the two apart.
        EXPECT_TRUE(lines[number].starts_with("( ")) << "a brush, not an entity: line " << number;
        ++named;
    }
    EXPECT_GE(named, 1u) << warned.Err;

    const CChildProcess::Result tested = Kestrin({"compile", path, "--leaktest", "-q"});
    EXPECT_EQ(tested.Status, 4) << tested.Err;
    EXPECT_NE(tested.Err.find(": error: the level leaks: "), std::string::npos) << tested.Err;
    const auto points = Points(CScratchDir::Read(dir.File("leaky.pts")));
    ASSERT_FALSE(points.empty());
    // Compared exactly: the line has to begin at the entity's origin itself, not at a point near
    // it.
    EXPECT_EQ(points.front(), (std::array<double, 3>{-272, 240, -88})) << "the info_player_start";
}

// A stale point file is planted where this output's would go. A sealed compile has to delete it,
// or an editor would go on showing a leak that has been closed.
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
    // The position set by hand, 160 128 64, is the player start's own place in room A. The result
    // is 0 in spite of --leaktest, so the message is the one sign that nothing was tested.
    EXPECT_EQ(inside.Status, 0) << inside.Err;
    EXPECT_NE(inside.Err.find("no leak test was made"), std::string::npos) << inside.Err;
}

TEST(CliLevels, BrushWarningsCarryTheLineAndTheLevelStillCompiles)
{
    CScratchDir dir;
    // Two planes can't enclose a volume, and the three points of the first lie on one line and
    // define no plane at all.
    const std::string bad =
        "{\n( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 ) W 0 0 0 1 1\n( 0 0 0 ) ( 0 1 0 ) ( 0 0 1 ) W 0 0 0 1 1\n}\n";
    dir.Write("warn.map", Room(false, bad)); // the bad brush starts on line 3
    const CChildProcess::Result result = Kestrin({"compile", dir.File("warn.map")});
    EXPECT_EQ(result.Status, 0) << result.Err;
    // This is the log on the output stream, which gives the bare file name and the line in words.
    // The PATH:LINE form goes to the error stream and is tested separately.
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
    // The ending of the output name picks the format: .obj brings a material file with it, and an
    // ending with no converter is a usage error with status 2.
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
    // Reads the room.vln that the first row wrote, so the table has to run before this.
    const CChildProcess::Result again = Kestrin({"convert", dir.File("room.vln"), dir.File("again.obj")});
    EXPECT_EQ(again.Status, 0) << again.Err;
    // A missing input is 1 while a missing output name is 2, the same split as in the exit table.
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
    // The level is entered by file name without its folder, and the line ends in a carriage return
    // and line feed; the search fails if either changes.
    EXPECT_NE(text.find("File              = level.map\r\n"), std::string::npos) << text;
    // A brush level is filled from outside by default.
    const size_t esr = text.find("##OptionsESR##");
    ASSERT_NE(esr, std::string::npos);
    // The search starts at the section's heading, so an "Enabled" line in an earlier section can't
    // satisfy it.
    EXPECT_NE(text.find("Enabled           = 1", esr), std::string::npos);

    // An existing workspace keeps its options unless the user says otherwise.
    EXPECT_EQ(Kestrin({"workspace", dir.File("level.map"), "-o", dir.File("level.kwp")}).Status, 2);
    // The plain call before this must be refused with 2 because the first run already wrote
    // level.kwp; --force is what lets it be replaced. The two calls also cover both spellings of
    // the output option.
    EXPECT_EQ(
        Kestrin({"workspace", dir.File("level.map"), "--output=" + dir.File("level.kwp"), "--force"}).Status,
        0);
    EXPECT_EQ(Kestrin({"workspace", dir.File("missing.map")}).Status, 1);
    EXPECT_EQ(Kestrin({"workspace"}).Status, 2);

    // compile takes a workspace in place of a level, here the one just rewritten with --force.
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
    // The user is to get the reason in words, without a hexadecimal number in the message.
    EXPECT_EQ(result.Err.find("0x"), std::string::npos) << result.Err;
}

TEST(CliLevels, ABrushLevelIsFilledFromOutsideUnlessItLeaks)
{
    // Leaves of the compiled tree, from kestrin info.
    auto leaves = [](const std::string& file)
    {
        const CChildProcess::Result info = Kestrin({"info", file, "--json"});
        const size_t at = info.Out.find("\"leaves\":");
        // The key with its quotes and colon is 9 characters long, so the number starts at offset
        // 9, and the conversion stops at the first character after the digits.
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
    // The fill takes away the leaves outside the walls, so the filled tree has to be the smaller
    // of the two.
    EXPECT_LT(leaves(dir.File("sealed.bwf")), leaves(dir.File("sealed-kept.bwf")));

    // A leak keeps every wall: the same tree as without the fill, and the user is told why.
    const CChildProcess::Result leaky = Kestrin({"compile", dir.File("leaky.map")});
    ASSERT_EQ(leaky.Status, 0) << leaky.Err;
    EXPECT_NE(leaky.Err.find("the outside was not filled"), std::string::npos) << leaky.Err;
    EXPECT_TRUE(std::filesystem::exists(dir.File("leaky.pts")));
    // Given its own output name so that the first result stays for the comparison.
    ASSERT_EQ(Kestrin({"compile", dir.File("leaky.map"), "-o", dir.File("leaky-kept.bwf"), "--no-fill", "-q"})
                  .Status,
              0);
    // The files must agree byte for byte, so nothing in them may depend on the output's name or
    // the time of the run.
    EXPECT_EQ(CScratchDir::Read(dir.File("leaky.bwf")), CScratchDir::Read(dir.File("leaky-kept.bwf")));
}

// The walls have no gap, yet the leak test must fail: with no entity for the flood to reach,
// finding no leak proves nothing. Without the test the same finding is a warning and the compile
// succeeds.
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
    // The full path, the line and the severity, parted by colons, is the form editors turn into a
    // link. The path has to be the one given on the command line.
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
    // The last entity's message ends in the lone byte E9, which isn't valid UTF-8 and must neither
    // stop the compile nor spoil the events. The diagnostic is matched whole, which fixes the
    // order of its members and has the line as a number.
    const CChildProcess::Result events = Kestrin({"compile", dir.File("latin.map"), "--json"});
    ASSERT_EQ(events.Status, 0) << events.Err;
    EXPECT_NE(events.Out.find(
                  "{\"event\":\"diagnostic\",\"severity\":\"warning\",\"file\":\"" + dir.File("latin.map") +
                  "\",\"line\":3,\"message\":\"brush has fewer than four faces; brush skipped\"}"),
              std::string::npos)
        << events.Out;
    EXPECT_NE(events.Out.find("\"schema\":1"), std::string::npos);
}

// Each shared level is compiled with --json and its output read one line at a time. The event
// stream is what is judged, not the exit status, so a level that fails to compile still has to
// give a complete stream.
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
        {"progress", {"stage", "percent", "elapsed", "remaining"}},
        {"message", {"pane", "style", "bullet", "text"}},
        {"task", {"pane", "result"}},
        {"stage_end", {"stage", "name", "time", "duration", "result", "statistics"}},
        {"leak", {"entity", "position", "file", "line", "portals", "opening", "pointfile", "filled"}},
        {"entity_outside", {"entity", "position", "file", "line"}},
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
        // Each pass takes the text up to the next line end and moves start just behind it. For
        // "a\nb\n" start goes 0, 2, 4, the size of the text; a last line without its end would
        // leave start short of it.
        for (size_t end; (end = result.Out.find('\n', start)) != std::string::npos; start = end + 1)
        {
            // nlohmann's parser rejects text that is not UTF-8.
            const nlohmann::ordered_json event =
                nlohmann::ordered_json::parse(result.Out.substr(start, end - start));
            ASSERT_TRUE(event.is_object());
            // The ordered type keeps members as they were written, so begin() is the first one in
            // the text; the plain type sorts its keys and couldn't show this.
            ASSERT_EQ(event.begin().key(), "event");
            const std::string name = event["event"];
            ++seen[name];
            const auto known = members.find(name);
            // Fatal, since the entry found is read right after. Members beyond the listed ones are
            // allowed; a missing one is not.
            ASSERT_NE(known, members.end()) << "undocumented event " << name;
            for (const std::string& member : known->second)
                EXPECT_TRUE(event.contains(member)) << name << " lacks " << member;
            if (name == "diagnostic")
            {
                EXPECT_TRUE(event["severity"] == "warning" || event["severity"] == "error");
                // A diagnostic with no place in the file has null for its line, never 0.
                EXPECT_TRUE(event["line"].is_null() || event["line"].get<int>() > 0);
            }
        }
        EXPECT_EQ(start, result.Out.size()) << "the stream ends on a line end";
        // Reading a count that isn't there gives 0, so an event that never came fails here like
        // one that came twice.
        EXPECT_EQ(seen["start"], 1);
        EXPECT_EQ(seen["summary"], 1);
        EXPECT_EQ(seen["stage_begin"], seen["stage_end"]);
        EXPECT_TRUE(result.Out.ends_with("}\n"));
        // The last summary event and the last event of any kind begin at the same offset, so
        // nothing follows the summary.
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
    // Nothing to test from, and a flood that removes every face: its "Failure!" is no failed stage.
    dir.Write("bare.map", MapEntityText({{"classname", "worldspawn"}}, MapLeakRoomWalls(true)));
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    // The names are more than labels: "leaktest" and "memory" in them select the extra checks in
    // the loop, so renaming a row can switch its check off. By status, 1 is an unreadable input, 2
    // wrong usage, 3 an output that can't be written and 4 a failed stage or leak test.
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
        {"open, nothing to test from: a warning", {dir.File("bare.map")}, 0},
        {"the same under --leaktest", {dir.File("bare.map"), "--leaktest"}, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"compile"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--json");
        const CChildProcess::Result result = Kestrin(args);
        EXPECT_EQ(result.Status, c.status) << result.Err;
        // Status 4 has two causes, so the summary's result has to tell them apart: "leak" for
        // these rows, "stage_failed" for the one refused for memory.
        if (c.status == 4 && std::string(c.name).find("leaktest") != std::string::npos)
        {
            EXPECT_NE(result.Out.find("\"result\":\"leak\""), std::string::npos) << result.Out;
        }
        if (std::string(c.name).find("memory") != std::string::npos)
        {
            // The refusal marks no task "Failure!": the stage's status makes its end "failed".
            const size_t pvsEnd = result.Out.find("{\"event\":\"stage_end\",\"stage\":5");
            ASSERT_NE(pvsEnd, std::string::npos) << result.Out;
            // Cut down to the one event, so that a "failed" belonging to a later stage can't be
            // taken for this one's.
            const std::string line = result.Out.substr(pvsEnd, result.Out.find('\n', pvsEnd) - pvsEnd);
            EXPECT_NE(line.find("\"result\":\"failed\""), std::string::npos) << line;
            EXPECT_NE(result.Out.find("\"result\":\"stage_failed\""), std::string::npos);
        }
    }
    // 128 + the signal: KestrinCommand.CtrlCAndTerminationCancelAndWriteNothing.
}
