/*
 * Checks the OBJ and MTL export by parsing the written text back and comparing it with counts
 * taken from the scene or tree it came from. One map text feeds both level tests: the first loads
 * it directly and exports without a tree, the second compiles it and expects the same groups from
 * memory and from the compiled file after conversion. Parsing problems are collected as strings,
 * so a test can report the first one. The last test needs no level and checks only how texture
 * names become material names.
 */
#include "files/ObjWriter.h"

#include "bsp/BSPTree.h"
#include "core/Mesh.h"
#include "driver/Compiler.h"
#include "driver/CompilerExport.h"
#include "files/MapFile.h"
#include "files/SceneConvert.h"
#include "files/SceneFile.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

namespace
{

// A small reader of the Wavefront subset a viewer needs: v, vt, vn, f (v/vt/vn or v//vn), g, usemtl,
// mtllib. It checks what a viewer would choke on (indices out of range, faces before any group, unknown
// materials are checked against the library by the caller) and counts faces per group.
struct ObjFile
{
    std::vector<Vector3> Positions;
    std::vector<Vector3> Normals;
    // A count is enough, since the values of vt lines are never looked at, only whether a corner's
    // index stays within them.
    int32_t TexCoords = 0;
    std::map<std::string, int32_t> FacesPerGroup;
    std::set<std::string> MaterialsUsed;
    std::string Library;
    std::vector<std::string> Errors;
    int32_t BackFacing = 0; // faces whose vertex order disagrees with their normals
};

// Reads in one pass, with the current group carried from line to line. Blank lines and unknown
// keywords match no branch and are skipped. Indices are checked against what has been read so far,
// so a face must come after its vertices and normals.
ObjFile ReadObj(const std::string& text)
{
    ObjFile obj;
    std::istringstream lines(text);
    std::string line;
    std::string group;
    while (std::getline(lines, line))
    {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "v" || kind == "vn")
        {
            Vector3 p;
            in >> p.x >> p.y >> p.z;
            (kind == "v" ? obj.Positions : obj.Normals).push_back(p);
        }
        else if (kind == "vt")
            ++obj.TexCoords;
        else if (kind == "g")
            in >> group;
        else if (kind == "usemtl")
        {
            // Only the first word is taken, while ReadMtlNames keeps the rest of the line. A name
            // with a space would therefore not match its library entry.
            std::string name;
            in >> name;
            obj.MaterialsUsed.insert(name);
        }
        else if (kind == "mtllib")
            in >> obj.Library;
        else if (kind == "f")
        {
            if (group.empty())
                obj.Errors.push_back("face outside a group");
            std::vector<int> positions, normals;
            std::string corner;
            while (in >> corner)
            {
                // The zeros matter: for "4//2" the first pattern stops after v and the second
                // fills v and n, leaving t at 0, which passes as "no texture coordinate". A corner
                // that fits neither pattern keeps n at 0, so it also gets the range error and is
                // dropped.
                int v = 0, t = 0, n = 0;
                if (std::sscanf(corner.c_str(), "%d/%d/%d", &v, &t, &n) != 3 &&
                    std::sscanf(corner.c_str(), "%d//%d", &v, &n) != 2)
                    obj.Errors.push_back("bad corner " + corner);
                if (v < 1 || v > static_cast<int>(obj.Positions.size()) || n < 1 ||
                    n > static_cast<int>(obj.Normals.size()) || t < 0 || t > obj.TexCoords)
                    obj.Errors.push_back("index out of range in " + corner);
                else
                {
                    // OBJ indices start at 1, the vectors at 0.
                    positions.push_back(v - 1);
                    normals.push_back(n - 1);
                }
            }
            // The winding test below needs three valid corners. A face without them is reported
            // but not counted in its group.
            if (positions.size() < 3)
            {
                obj.Errors.push_back("face with fewer than 3 corners");
                continue;
            }
            const Vector3& a = obj.Positions[static_cast<size_t>(positions[0])];
            const Vector3& b = obj.Positions[static_cast<size_t>(positions[1])];
            const Vector3& c = obj.Positions[static_cast<size_t>(positions[2])];
            // The first two edges give the face's direction. Corners (0,0,0), (1,0,0), (1,1,0)
            // yield (0,0,1), which agrees with a normal of (0,0,1); the reverse order yields
            // (0,0,-1) and is counted. Zero counts too, so a face whose first three corners lie on
            // one line is reported.
            if ((b - a).Cross(c - b).Dot(obj.Normals[static_cast<size_t>(normals[0])]) <= 0.0f)
                ++obj.BackFacing;
            ++obj.FacesPerGroup[group];
        }
    }
    return obj;
}

// rfind with position 0 matches only at the start of the line, and 7 is the length of "newmtl "
// with its space. Repeated names collapse in the set.
std::set<std::string> ReadMtlNames(const std::string& text)
{
    std::set<std::string> names;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("newmtl ", 0) == 0)
            names.insert(line.substr(7));
    return names;
}

std::string TwoRoomLevel()
{
    // Two rooms joined by a doorway, a detail brush and a player.
    std::string world = MapRoomBrushes({0, 0, 0}, {256, 256, 128}, 16, "STONE");
    // The two METAL boxes fill x 256 to 272 and leave y 96 to 160 open between them.
    world += MapBoxBrush({256, 0, 0}, {272, 96, 128}, "METAL");
    world += MapBoxBrush({256, 160, 0}, {272, 256, 128}, "METAL");
    // The CRATE box belongs to func_wall, not to the world; its six sides are the 6 "detail" faces
    // the tests expect.
    return MapEntityText({{"classname", "worldspawn"}}, world) +
           MapEntityText({{"classname", "func_wall"}}, MapBoxBrush({64, 64, 0}, {96, 96, 32}, "CRATE")) +
           MapEntityText({{"classname", "info_player_start"}, {"origin", "128 128 32"}});
}

} // namespace

TEST(ObjWriter, SceneOfALevelReadsBackWithItsCountsAndOutwardFaces)
{
    CMapFile map;
    ASSERT_TRUE(map.LoadFromMemory(TwoRoomLevel()));
    const ObjInput input = MakeObjInput(map.Scene, nullptr, false);
    ObjCounts counts;
    const std::string text = FormatObj(input, "level.mtl", &counts);
    const ObjFile obj = ReadObj(text);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(obj.Errors.empty()) << obj.Errors.front();
    EXPECT_EQ(obj.Library, "level.mtl");

    int32_t brushPolygons = 0;
    int32_t vertices = 0;
    for (const auto& mesh : map.Scene.Meshes)
    {
        // Faces are counted for brush meshes only, but vertices for all meshes, since detail
        // corners are written to the same v list.
        brushPolygons += mesh->IsBrush() ? mesh->PolygonCount() : 0;
        for (const auto& polygon : mesh->Polygons)
            vertices += polygon->VertexCount;
    }
    EXPECT_EQ(obj.FacesPerGroup.at("geometry"), brushPolygons);
    EXPECT_EQ(obj.FacesPerGroup.at("detail"), 6);
    EXPECT_EQ(obj.FacesPerGroup.count("portals"), 0u) << "no tree, no portals";
    // Corners are not merged between polygons: a box with six four-sided faces takes 24 positions,
    // not 8.
    EXPECT_EQ(static_cast<int32_t>(obj.Positions.size()), vertices);
    EXPECT_EQ(obj.TexCoords, vertices);
    EXPECT_EQ(counts.Faces, brushPolygons + 6);
    EXPECT_EQ(obj.BackFacing, 0);

    EXPECT_EQ(obj.MaterialsUsed, (std::set<std::string>{"STONE", "METAL", "CRATE"}));
    EXPECT_EQ(ReadMtlNames(FormatMtl(input)), obj.MaterialsUsed);
}

TEST(ObjWriter, CompiledLevelHasGeometryDetailAndPortalGroupsInMemoryAndFromItsFile)
{
    const std::string level = TwoRoomLevel();
    CCompiler compiler;
    SetMapTextLoader(compiler, level);
    compiler.SetFileName("level.map");
    ASSERT_TRUE(compiler.Run());
    const CBSPTree* tree = compiler.GetTree();
    ASSERT_NE(tree, nullptr);
    // Without a portal the "portals" group could be absent, and at() below would throw.
    ASSERT_GT(tree->GetPortalCount(), 0);
    // Empty slots, removed polygons and those with fewer than 3 vertices are left out, as they
    // must not appear as faces.
    int32_t treePolygons = 0;
    for (const auto& polygon : tree->Polygons)
        treePolygons += polygon && !polygon->Removed && polygon->VertexCount >= 3 ? 1 : 0;

    // In memory: the tree's polygons are the geometry.
    const ObjFile live = ReadObj(FormatObj(MakeObjInput(compiler.GetScene(), tree, true), "level.mtl"));
    EXPECT_TRUE(live.Errors.empty()) << live.Errors.front();
    EXPECT_EQ(live.FacesPerGroup.at("geometry"), treePolygons);
    EXPECT_EQ(live.FacesPerGroup.at("detail"), 6);
    EXPECT_EQ(live.FacesPerGroup.at("portals"), tree->GetPortalCount());
    // count() is used because this group may be missing: it must exist exactly when the tree has
    // illegal fragments.
    EXPECT_EQ(live.FacesPerGroup.count("illegal"), tree->IllegalFragments.empty() ? 0u : 1u);

    // Through the compiled file and the conversion: the same groups and counts, files on disk.
    CScratchDir dir;
    ASSERT_TRUE(ExportCompiledScene(compiler, dir.File("level.bwf")).Ok());
    const ConvertResult converted = ConvertSceneFile(dir.File("level.bwf"), dir.File("level.obj"));
    ASSERT_EQ(converted.Status, CONVERT_OK) << converted.Message;
    const ObjFile file = ReadObj(CScratchDir::Read(dir.File("level.obj")));
    EXPECT_TRUE(file.Errors.empty()) << file.Errors.front();
    EXPECT_EQ(file.Library, "level.mtl");
    EXPECT_EQ(file.FacesPerGroup.at("geometry"), treePolygons);
    EXPECT_EQ(file.FacesPerGroup.at("detail"), 6);
    EXPECT_EQ(file.FacesPerGroup.at("portals"), tree->GetPortalCount());
    const std::set<std::string> library = ReadMtlNames(CScratchDir::Read(dir.File("level.mtl")));
    // Checked one way only: each material used must be defined, but the library may define more.
    for (const std::string& name : file.MaterialsUsed)
        EXPECT_EQ(library.count(name), 1u) << name;
    EXPECT_EQ(library.count("kestrin_portal"), 1u);
}

TEST(ObjWriter, MaterialNamesAreSingleWords)
{
    struct Case
    {
        const char* texture;
        const char* material;
    };
    // A space becomes an underscore, so the name survives readers that split at whitespace; a
    // brace or a dot is kept.
    const Case cases[] = {{"WBRICK1_5", "WBRICK1_5"},
                          {"{fence", "{fence"},
                          {"my texture.png", "my_texture.png"},
                          {"", "kestrin_default"}};
    for (const Case& c : cases)
        EXPECT_EQ(ObjMaterialName(c.texture), c.material) << c.texture;
}
