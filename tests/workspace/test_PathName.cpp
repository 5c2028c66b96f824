/*
 * Checks how a path is cut into directory and file name, and how a scene path is converted to and
 * from a form relative to a base directory. Tables of literal cases run through a fresh CPathName
 * each, with the row's text in the failure trace. The two conversions are tested apart first and
 * then chained, relative before absolute with the same base, so that one has to undo the other.
 */
#include "workspace/PathName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct SplitCase
{
    std::string Path;
    std::string Directory;
    std::string FileName;
};

TEST(CPathName, SplitsAtTheLaterOfEitherSeparator)
{
    // The directory keeps its closing separator, so Directory + FileName gives Path back in each
    // row. In "maps\sub/level.vln" the '\' is at index 4 and the '/' at index 8; the cut comes
    // after index 8.
    const std::vector<SplitCase> cases = {
        {"", "", ""},
        {"level.vln", "", "level.vln"},
        {"/maps/level.vln", "/maps/", "level.vln"},
        {"c:\\data\\ws\\a.kwp", "c:\\data\\ws\\", "a.kwp"},
        {"maps\\sub/level.vln", "maps\\sub/", "level.vln"},
        {"maps/sub\\level.vln", "maps/sub\\", "level.vln"},
        {"/maps/", "/maps/", ""},
        {"/Maps/Level.VLN", "/Maps/", "Level.VLN"},
    };
    for (const SplitCase& c : cases)
    {
        SCOPED_TRACE(c.Path);
        const CPathName path(c.Path);
        EXPECT_EQ(path.GetDirectory(), c.Directory);
        EXPECT_EQ(path.GetFileName(), c.FileName);
    }
}

struct ConversionCase
{
    std::string Path;
    std::string Base;
    std::string Expected;
};

TEST(CPathName, MakeRelativeClimbsOneLevelPerBaseDirectoryBeyondTheCommonPart)
{
    // For "/a/b.vln" from "/data/ws/" only "/" is shared, so the base directories data and ws cost
    // one ".." each and "a/b.vln" follows. "/data/wsx/a.vln" shares the characters "/data/ws", but
    // the common part falls back to "/data/", which leaves one "..".
    const std::vector<ConversionCase> cases = {
        {"/data/ws/a.vln", "/data/ws/", "a.vln"},
        {"/data/ws/sub/a.vln", "/data/ws/", "sub/a.vln"},
        {"/data/scenes/a.vln", "/data/ws/", "../scenes/a.vln"},
        {"/a/b.vln", "/data/ws/", "../../a/b.vln"},
        // A common prefix that ends inside a directory name is not a common directory.
        {"/data/wsx/a.vln", "/data/ws/", "../wsx/a.vln"},
        {"/data/w/a.vln", "/data/ws/", "../w/a.vln"},
        {"/x.vln", "/", "x.vln"},
        {"/Data/WS/Level.VLN", "/Data/WS/", "Level.VLN"},
        {"/Data/Scenes/Level.VLN", "/Data/WS/", "../Scenes/Level.VLN"},
        // Windows separators are read, '/' is written.
        {"\\data\\scenes\\a.vln", "\\data\\ws\\", "../scenes/a.vln"},
        {"/data//ws/a.vln", "/data/ws/", "a.vln"},
        // Case differs: a different directory on a case-sensitive file system.
        {"/data/WS/a.vln", "/data/ws/", "../WS/a.vln"},
        // Nothing in common from the first character: returned as it is.
        {"scenes/a.vln", "/data/ws/", "scenes/a.vln"},
    };
    for (const ConversionCase& c : cases)
    {
        SCOPED_TRACE(c.Path + " from " + c.Base);
        EXPECT_EQ(CPathName(c.Path).MakeRelative(c.Base), c.Expected);
    }
}

TEST(CPathName, MakeAbsoluteResolvesAgainstTheBaseAndNormalises)
{
    // Surplus ".." steps stop at the root: "../../../../a.vln" climbs four levels from "/data/",
    // which has one, and ends as "/a.vln". Blanks and tabs around the path are dropped, and a base
    // without a closing separator still counts as a directory.
    const std::vector<ConversionCase> cases = {
        {"a.vln", "/data/ws/", "/data/ws/a.vln"},
        {"../scenes/a.vln", "/data/ws/", "/data/scenes/a.vln"},
        {"..\\scenes\\a.vln", "\\data\\ws\\", "/data/scenes/a.vln"},
        {"  sub\\\\Level.VLN \t", "/data/ws/", "/data/ws/sub/Level.VLN"},
        {"./a.vln", "/data/ws", "/data/ws/a.vln"},
        {"/other/../maps/a.vln", "/data/ws/", "/maps/a.vln"},
        {"../../../../a.vln", "/data/", "/a.vln"},
    };
    for (const ConversionCase& c : cases)
    {
        SCOPED_TRACE(c.Path + " from " + c.Base);
        EXPECT_EQ(CPathName(c.Path).MakeAbsolute(c.Base), c.Expected);
    }
}

TEST(CPathName, RelativeThenAbsoluteGivesTheSamePath)
{
    // These paths are already in normal form, because the round trip is compared as text: one with
    // "//" or '\' would come back spelled differently.
    const std::vector<std::string> scenes = {"/data/ws/a.vln", "/data/Scenes/B.vln", "/c.vln",
                                             "/data/wsx/d.vln"};
    for (const std::string& scene : scenes)
    {
        SCOPED_TRACE(scene);
        const std::string relative = CPathName(scene).MakeRelative("/data/ws/");
        EXPECT_EQ(CPathName(relative).MakeAbsolute("/data/ws/"), scene);
    }
}

TEST(CPathName, ARelativeBaseIsTakenFromTheCurrentDirectory)
{
    // The current directory depends on where the test runs, so only the leading '/' and the file
    // name can be checked. The assertion has to come before front(), which is undefined on an
    // empty string.
    const std::string absolute = CPathName("a.vln").MakeAbsolute("");
    ASSERT_FALSE(absolute.empty());
    EXPECT_EQ(absolute.front(), '/');
    EXPECT_EQ(CPathName(absolute).GetFileName(), "a.vln");
}

} // namespace
