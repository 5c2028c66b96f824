// Malformed and extreme input through the whole command: every case either compiles or fails cleanly (a
// load failure, a stage failure, an export failure), and in bounded time. The cases are the seed corpora of
// the fuzz targets and levels generated here with coordinates far out, degenerate polygons and duplicated
// geometry. A case that has not ended after 10 s counts as hung: generous for levels this small, which
// compile in well under a second, and far below a test runner's own timeout.
#include "core/Mesh.h"
#include "files/SceneFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/SceneBuilders.h"
#include "tests/support/ScratchDir.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
const std::string KESTRIN = KESTRIN_BINARY_DIR "/kestrin";
const std::filesystem::path CORPUS = KESTRIN_SOURCE_DIR "/tests/fuzz/corpus";
constexpr double HUNG_AFTER_SECONDS = 10.0;

struct Outcome
{
    bool Ended = false;
    CChildProcess::Result Result;
};

// Runs the command with every stage on (the full visibility flow included); kills it once it counts as hung.
Outcome Compile(std::vector<std::string> args)
{
    args.insert(args.begin(), KESTRIN);
    args.insert(args.begin() + 1, "compile");
    for (const char* flag : {"--esr", "--full-pvs", "-q", "-j", "2"})
        args.push_back(flag);
    CChildProcess child;
    Outcome outcome;
    if (!child.Start(args, {}))
        return outcome;
    outcome.Ended = child.WaitForEnd(HUNG_AFTER_SECONDS);
    if (!outcome.Ended)
        child.Signal(SIGKILL);
    outcome.Result = child.Finish();
    return outcome;
}

// Ended in time with one of the statuses of a clean end: compiled, unreadable, export failed, stage failed.
void ExpectClean(const Outcome& outcome, const std::string& what)
{
    EXPECT_TRUE(outcome.Ended) << what << ": still running after " << HUNG_AFTER_SECONDS << " s";
    const int status = outcome.Result.Status;
    EXPECT_TRUE(status == 0 || status == 1 || status == 3 || status == 4)
        << what << ": status " << status << "\n"
        << outcome.Result.Err;
}

void Save(const SceneLists& scene, const std::string& path)
{
    CSceneFile file;
    file.Save(path, SceneView::Of(scene), nullptr);
}

void Transform(SceneLists& scene, float scale, float offset)
{
    for (auto& mesh : scene.Meshes)
    {
        for (auto& polygon : mesh->Polygons)
            for (int32_t k = 0; k < polygon->VertexCount; ++k)
            {
                Vector3& p = polygon->Vertices[k].Position;
                p = p * scale + Vector3(offset, offset * 0.5f, -offset);
            }
        mesh->ComputeBounds();
    }
}

SceneLists Rooms(int32_t x, int32_t z)
{
    MultiRoomOptions options;
    options.RoomsX = x;
    options.RoomsZ = z;
    options.PillarsPerRoom = 1;
    return GenerateMultiRoom(options);
}

std::unique_ptr<CMesh> MeshOf(std::vector<std::unique_ptr<CPolygon>> polygons)
{
    auto mesh = std::make_unique<CMesh>();
    mesh->Polygons = std::move(polygons);
    mesh->ComputeBounds();
    return mesh;
}

std::unique_ptr<CPolygon> Copy(const CPolygon& source)
{
    auto copy = std::make_unique<CPolygon>();
    copy->CopyFrom(source);
    return copy;
}

std::unique_ptr<CMesh> Copy(const CMesh& source)
{
    std::vector<std::unique_ptr<CPolygon>> polygons;
    for (const auto& p : source.Polygons)
        polygons.push_back(Copy(*p));
    auto mesh = MeshOf(std::move(polygons));
    mesh->Name = source.Name;
    mesh->Style = source.Style;
    return mesh;
}

struct GeneratedCase
{
    const char* Name;
    std::function<SceneLists()> Make;
};
} // namespace

// A coordinate that is not a number, or one whose square overflows, is refused by the import: exit 1, the
// error names the mesh, polygon and vertex, and nothing is written.
TEST(ExtremeInput, UnusableCoordinatesAreRefusedAndNothingIsWritten)
{
    const float values[] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                            1.0e30f};
    for (const float value : values)
    {
        SCOPED_TRACE(value);
        CScratchDir dir;
        SceneLists scene = Rooms(1, 1);
        scene.Meshes[2]->Polygons[4]->Vertices[1].Position.y = value;
        Save(scene, dir.File("bad.vln"));
        const Outcome outcome = Compile({dir.File("bad.vln"), "-o", dir.File("bad.bwf")});
        ASSERT_TRUE(outcome.Ended);
        EXPECT_EQ(outcome.Result.Status, 1) << outcome.Result.Err;
        EXPECT_NE(outcome.Result.Err.find("polygon 4, vertex 1: position"), std::string::npos)
            << outcome.Result.Err;
        EXPECT_NE(outcome.Result.Err.find("mesh 2 '"), std::string::npos) << outcome.Result.Err;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            EXPECT_EQ(entry.path().filename(), "bad.vln") << "left behind";
    }
}

// Beyond +-131072 the float spacing exceeds the tolerance: the compile runs, warns with the level's bounds
// first, and ends.
TEST(ExtremeInput, ALevelBeyondTheToleranceRangeWarnsWithItsBounds)
{
    CScratchDir dir;
    SceneLists scene = Rooms(1, 1);
    Transform(scene, 1.0f, 1.0e6f);
    Save(scene, dir.File("far.vln"));
    std::vector<std::string> args = {KESTRIN, "compile", dir.File("far.vln"), "-o", dir.File("far.bwf")};
    CChildProcess child;
    ASSERT_TRUE(child.Start(args, {}));
    ASSERT_TRUE(child.WaitForEnd(HUNG_AFTER_SECONDS));
    const CChildProcess::Result result = child.Finish();
    EXPECT_TRUE(result.Status == 0 || result.Status == 4) << result.Err;
    EXPECT_NE(
        result.Out.find(
            "Warning: the level's bounds (999984, 499984, -1.00002e+06) to (1.00027e+06, 500144, -999728)"),
        std::string::npos)
        << result.Out;
    EXPECT_NE(result.Out.find("reach beyond +-131072"), std::string::npos) << result.Out;

    // An ordinary level says nothing of the kind.
    Save(Rooms(1, 1), dir.File("near.vln"));
    const Outcome near = Compile({dir.File("near.vln"), "-o", dir.File("near.bwf")});
    ExpectClean(near, "near");
    EXPECT_EQ(near.Result.Out.find("Warning: the level's bounds"), std::string::npos) << near.Result.Out;
}

// Every seed of the fuzz targets, as the command would meet it: scene and brush files compiled directly,
// workspaces beside a small level of the name they give, option texts as --set arguments.
TEST(ExtremeInput, EveryFuzzSeedCompilesOrFailsCleanlyInTime)
{
    CScratchDir dir;
    Save(Rooms(1, 1), dir.File("rooms.vln"));
    Save(Rooms(1, 1), dir.File("x"));
    int32_t cases = 0;
    for (const char* target : {"fuzz_MapFile", "fuzz_SceneFile", "fuzz_Workspace"})
        for (const auto& entry : std::filesystem::directory_iterator(CORPUS / target))
        {
            const std::string name = entry.path().filename().string();
            // Workspaces name their scene relative to themselves.
            const std::string input = dir.File(name);
            std::filesystem::copy_file(entry.path(), input,
                                       std::filesystem::copy_options::overwrite_existing);
            ExpectClean(Compile({input, "-o", dir.File(name + ".bwf")}), name);
            ++cases;
        }
    for (const auto& entry : std::filesystem::directory_iterator(CORPUS / "fuzz_SetOption"))
    {
        std::vector<std::string> args = {dir.File("rooms.vln"), "-o", dir.File("set.bwf")};
        std::ifstream lines(entry.path());
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
            {
                args.push_back("--set");
                args.push_back(line);
            }
        const Outcome outcome = Compile(args);
        // A malformed option is a usage error (2), found before anything runs.
        EXPECT_TRUE(outcome.Ended) << entry.path().filename();
        EXPECT_TRUE(outcome.Result.Status == 0 || outcome.Result.Status == 2 || outcome.Result.Status == 4)
            << entry.path().filename() << ": " << outcome.Result.Status << "\n"
            << outcome.Result.Err;
        ++cases;
    }
    EXPECT_GE(cases, 10);
}

TEST(ExtremeInput, GeneratedExtremeLevelsCompileOrFailCleanlyInTime)
{
    const GeneratedCase cases[] = {
        // Coordinates far out: the tolerances fail, the run must still end.
        {"scaled by 1e5",
         []
         {
             auto s = Rooms(2, 2);
             Transform(s, 1.0e5f, 0.0f);
             return s;
         }},
        {"scaled by 1e10",
         []
         {
             auto s = Rooms(2, 2);
             Transform(s, 1.0e10f, 0.0f);
             return s;
         }},
        {"scaled by 1e17",
         []
         {
             auto s = Rooms(2, 1);
             Transform(s, 1.0e17f, 0.0f);
             return s;
         }},
        {"moved by 1e9",
         []
         {
             auto s = Rooms(2, 2);
             Transform(s, 1.0f, 1.0e9f);
             return s;
         }},
        {"moved just past the range",
         []
         {
             auto s = Rooms(2, 2);
             Transform(s, 1.0f, 140000.0f);
             return s;
         }},
        {"shrunk to 1e-6",
         []
         {
             auto s = Rooms(2, 1);
             Transform(s, 1.0e-6f, 0.0f);
             return s;
         }},
        // Degenerate geometry.
        {"flat and empty boxes",
         []
         {
             SceneLists s = Rooms(1, 1);
             s.Meshes.push_back(MakeBox({10, 10, 10}, {10, 50, 50}));
             s.Meshes.push_back(MakeBox({20, 20, 20}, {20, 20, 20}));
             return s;
         }},
        {"polygons with 0, 1, 2 vertices, collinear, repeated and crossed",
         []
         {
             SceneLists s = Rooms(1, 1);
             std::vector<std::unique_ptr<CPolygon>> polygons;
             polygons.push_back(std::make_unique<CPolygon>());
             polygons.push_back(MakePolygon({{5, 5, 5}}, {0, 1, 0}));
             polygons.push_back(MakePolygon({{5, 5, 5}, {6, 5, 5}}, {0, 1, 0}));
             polygons.push_back(MakePolygon({{5, 5, 5}, {6, 5, 5}, {7, 5, 5}}, {0, 1, 0}));
             polygons.push_back(MakePolygon({{5, 5, 5}, {5, 5, 5}, {5, 5, 5}, {5, 5, 5}}, {0, 1, 0}));
             polygons.push_back(MakePolygon({{0, 9, 0}, {50, 9, 50}, {50, 9, 0}, {0, 9, 50}}, {0, 1, 0}));
             s.Meshes.push_back(MeshOf(std::move(polygons)));
             s.Meshes.push_back(std::make_unique<CMesh>());
             return s;
         }},
        {"a needle and a sliver",
         []
         {
             SceneLists s = Rooms(1, 1);
             s.Meshes.push_back(MakeBox({30, 30, 30}, {30.001f, 30.001f, 200}));
             std::vector<std::unique_ptr<CPolygon>> sliver;
             sliver.push_back(MakePolygon({{1, 20, 1}, {200, 20, 1.0001f}, {1, 20, 1.0002f}}, {0, 1, 0}));
             s.Meshes.push_back(MeshOf(std::move(sliver)));
             return s;
         }},
        // Duplicated geometry.
        {"every brush four times",
         []
         {
             SceneLists s = Rooms(2, 1);
             const size_t count = s.Meshes.size();
             for (int copy = 0; copy < 3; ++copy)
                 for (size_t m = 0; m < count; ++m)
                 {
                     s.Meshes.push_back(Copy(*s.Meshes[m]));
                 }
             return s;
         }},
        {"500 meshes of one quad",
         []
         {
             SceneLists s = Rooms(1, 1);
             for (int k = 0; k < 500; ++k)
             {
                 std::vector<std::unique_ptr<CPolygon>> quad;
                 quad.push_back(
                     MakePolygon({{0, 40, 0}, {0, 40, 100}, {100, 40, 100}, {100, 40, 0}}, {0, 1, 0}));
                 s.Meshes.push_back(MeshOf(std::move(quad)));
             }
             return s;
         }},
        {"one box's faces repeated in one mesh",
         []
         {
             SceneLists s = Rooms(1, 1);
             auto box = MakeBox({40, 40, 40}, {80, 80, 80});
             const size_t faces = box->Polygons.size();
             for (int copy = 0; copy < 20; ++copy)
                 for (size_t f = 0; f < faces; ++f)
                     box->Polygons.push_back(Copy(*box->Polygons[f]));
             s.Meshes.push_back(std::move(box));
             return s;
         }},
    };
    for (const GeneratedCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CScratchDir dir;
        Save(c.Make(), dir.File("level.vln"));
        ExpectClean(Compile({dir.File("level.vln"), "-o", dir.File("level.bwf")}), c.Name);
    }
}
