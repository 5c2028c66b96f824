/*
 * Checks the conversion from one scene format to another, given by two file paths. The first test
 * converts a level and compares the scene file with the level loaded directly; the second feeds
 * bad input or unsupported types and expects a status, a message and no output file.
 */
#include "files/SceneConvert.h"

#include "core/Entity.h"
#include "core/Mesh.h"
#include "core/Texture.h"
#include "files/MapFile.h"
#include "files/SceneFile.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/SceneBuilders.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

TEST(SceneConvert, LevelToSceneFileKeepsMeshesPolygonsTexturesAndEntities)
{
    CScratchDir dir;
    // Two boxes in the world and one in the door give three meshes and three texture names. The
    // player start has no brush and adds only an entity, the third one.
    const std::string level =
        MapEntityText({{"classname", "worldspawn"}}, MapBoxBrush({0, 0, 0}, {64, 64, 64}, "A") +
                                                         MapBoxBrush({64, 0, 0}, {128, 64, 64}, "B", true)) +
        MapEntityText({{"classname", "func_door"}}, MapBoxBrush({0, 0, 64}, {64, 64, 72}, "DOOR")) +
        MapEntityText({{"classname", "info_player_start"}, {"origin", "32 32 100"}});
    dir.Write("level.map", level);
    const ConvertResult result = ConvertSceneFile(dir.File("level.map"), dir.File("level.vln"));
    ASSERT_EQ(result.Status, CONVERT_OK) << result.Message;
    EXPECT_EQ(result.Meshes, 3);

    // Loads the same level without converting it, to serve as the expected side of the comparison.
    CMapFile map;
    ASSERT_TRUE(map.Load(dir.Path() / "level.map"));
    SceneLists read;
    ASSERT_TRUE(ImportSceneFile(dir.File("level.vln"), read).Ok());
    ExpectSameMeshes(map.Scene.Meshes, read.Meshes);
    // A fatal failure in a helper ends only the helper, so the test has to stop itself before it
    // indexes into lists that may differ.
    if (HasFatalFailure())
        return;
    ASSERT_EQ(read.Textures.size(), 3u);
    EXPECT_EQ(read.Textures[1]->Name, "B");
    EXPECT_EQ(read.Textures[1]->Source, 1);
    ASSERT_EQ(read.Entities.size(), 3u);
    EXPECT_EQ(read.Entities[2]->Name, "info_player_start");
    EXPECT_EQ(read.Entities[2]->Text, map.Scene.Entities[2]->Text);
    EXPECT_EQ(read.Entities[2]->Matrix.m[3][2], 100.0f);
}

TEST(SceneConvert, UnsupportedOrUnreadableInputsFailWithoutOutput)
{
    CScratchDir dir;
    dir.Write("broken.map", "{\n\"classname\" \"worldspawn\"\n");
    dir.Write("junk.vln", "not a scene file");
    struct Case
    {
        const char* input;
        const char* output;
        ConvertStatus status;
    };
    // The unreadable broken.map gives the unsupported status when the target is a .txt file, so an
    // unsupported type takes precedence over unreadable input.
    const Case cases[] = {
        {"broken.map", "broken.vln", CONVERT_UNREADABLE}, {"absent.map", "absent.obj", CONVERT_UNREADABLE},
        {"junk.vln", "junk.obj", CONVERT_UNREADABLE},     {"broken.map", "broken.txt", CONVERT_UNSUPPORTED},
        {"junk.vln", "junk.bwf", CONVERT_UNSUPPORTED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input + std::string(" -> ") + c.output);
        const ConvertResult result = ConvertSceneFile(dir.File(c.input), dir.File(c.output));
        EXPECT_EQ(result.Status, c.status);
        EXPECT_FALSE(result.Message.empty());
        EXPECT_FALSE(std::filesystem::exists(dir.File(c.output)));
    }
    const ConvertResult broken = ConvertSceneFile(dir.File("broken.map"), dir.File("broken.vln"));
    ASSERT_FALSE(broken.Diagnostics.empty());
    EXPECT_EQ(broken.Diagnostics.back().Severity, MAP_ERROR);
    EXPECT_EQ(broken.Diagnostics.back().Line, 1);
}
