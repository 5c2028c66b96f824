/*
 * Checks the removal of surfaces that depends on which empty leaves a flood reaches. A level is
 * built as meshes, usually merged by hidden surface removal, and handed to an ESRRun, whose
 * Process compiles a tree, makes portals, floods from a start leaf and drops the faces on the wet
 * or the dry side. Tests then compare the status, the reported text, the statistics and the area
 * left on the sides of known boxes, or look at the flood itself through FloodObserver. The last
 * two tests skip the processor's run and call FloodLeaf directly; there the tree must be compiled
 * and its portals processed before the flood.
 */
#include "bsp/ESRProcessor.h"

#include "bsp/BSPTree.h"
#include "bsp/HSRProcessor.h"
#include "bsp/PortalProcessor.h"
#include "contracts/Stages.h"
#include "core/Mesh.h"
#include "driver/Compiler.h"
#include "driver/MemorySink.h"
#include "tests/support/SceneBuilders.h"
#include "tests/support/VertexBuilders.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
const Vector3 ROOM_MIN{0, 0, 0}, ROOM_MAX{256, 128, 256};
const float WALL = 16.0f;
// The outer box of the room's walls: WALL units beyond the interior on every side, so it runs from
// (-16, -16, -16) to (272, 144, 272).
const Vector3 SHELL_MIN = ROOM_MIN - Vector3(WALL, WALL, WALL),
              SHELL_MAX = ROOM_MAX + Vector3(WALL, WALL, WALL);
// Twice the sum of three side areas: 2 * (32768 + 32768 + 65536) = 262144. It must follow ROOM_MIN
// and ROOM_MAX if they change.
const float ROOM_INNER_AREA = 2.0f * (256 * 128 + 256 * 128 + 256 * 256);
// The same sum for the shell, whose sides are 256 + 2 * 16 = 288 and 128 + 2 * 16 = 160, giving
// 350208. It depends on WALL as well as on the room size.
const float SHELL_OUTER_AREA = 2.0f * (288 * 160 + 288 * 160 + 288 * 288);

bool Within(const Vector3& p, const Vector3& min, const Vector3& max)
{
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
}

// Whether the polygon lies on one of the six sides of the box min..max and faces `inward` (towards the
// box centre) or away from it.
bool OnBoxSide(const CPolygon& p, const Vector3& min, const Vector3& max, bool inward)
{
    // Only the centroid's distance to each side's plane is tested, not whether the face stays
    // within the side's extent. A coplanar face elsewhere would count too, so callers need levels
    // that have none.
    const Vector3 c = Centroid(p);
    const float lo[3] = {min.x, min.y, min.z}, hi[3] = {max.x, max.y, max.z};
    const float at[3] = {c.x, c.y, c.z}, n[3] = {p.Normal.x, p.Normal.y, p.Normal.z};
    for (int axis = 0; axis < 3; ++axis)
    {
        // An inward normal points up the axis on the low side and down it on the high side. For
        // the room, a face at x = 0 with normal +x and one at x = 256 with normal -x are both
        // inward; with `inward` false the sign flips and both are rejected.
        const float towardsCentre = inward ? 1.0f : -1.0f;
        if (std::fabs(at[axis] - lo[axis]) < 1e-3f && n[axis] * towardsCentre > 0.5f)
            return true;
        if (std::fabs(at[axis] - hi[axis]) < 1e-3f && n[axis] * towardsCentre < -0.5f)
            return true;
    }
    return false;
}

// Overlapping brushes leave empty space inside each other that the flood could leak through; the
// compile removes those surfaces first, and so do these tests.
std::vector<std::unique_ptr<CMesh>> WithoutHiddenSurfaces(std::vector<std::unique_ptr<CMesh>> meshes)
{
    // The processor is given raw pointers, so `meshes` is taken by value and stays alive until the
    // result has been taken.
    CHSRProcessor hsr;
    for (auto& mesh : meshes)
        hsr.AddMesh(mesh.get());
    EXPECT_EQ(hsr.Process(), RESULT_OK);
    std::vector<std::unique_ptr<CMesh>> result;
    // All brushes come back merged into one mesh, which is why callers use element 0 as the whole
    // level.
    result.push_back(hsr.TakeResult());
    return result;
}

std::vector<std::unique_ptr<CMesh>> SealedRoom(const Vector3& offset = {})
{
    return WithoutHiddenSurfaces(MakeRoom(ROOM_MIN + offset, ROOM_MAX + offset, WALL));
}

// Total area of the faces that lie on the sides of min..max facing inward (or outward).
float AreaOnBoxSides(const CMesh& mesh, const Vector3& min, const Vector3& max, bool inward)
{
    // With no matching face the sum stays at its initial value, so tests may compare it with 0.0f
    // exactly; sums over real faces need a tolerance.
    float area = 0.0f;
    for (const auto& p : mesh.Polygons)
        if (OnBoxSide(*p, min, max, inward))
            area += Area(*p);
    return area;
}

// One processor together with everything it points at. The sink and statistics are declared before
// Processor, so they are destroyed after it, and the input meshes stay available for comparison
// after the run. Do not move a run once built: the processor would keep the addresses of the old
// members.
struct ESRRun
{
    std::vector<std::unique_ptr<CMesh>> Meshes;
    CMemorySink Sink;
    ESRStatistics Statistics;
    CESRProcessor Processor;
    int32_t Status = 0;

    // Options, sink and statistics are connected here, so a test only has to set FloodObserver, if
    // it wants one, before calling Run.
    ESRRun(std::vector<std::unique_ptr<CMesh>> meshes, const OptionsESR& options) : Meshes(std::move(meshes))
    {
        Processor.Options = options;
        Processor.Sink = &Sink;
        Processor.Statistics = &Statistics;
        for (auto& mesh : Meshes)
            EXPECT_TRUE(Processor.AddMesh(mesh.get()));
    }
    int32_t Run() { return Status = Processor.Process(); }
    std::string Text() const { return Sink.GetText(STAGE_ESR); }
};

// With `removeWet` the faces reached by the flood go; without it they are the ones kept. `custom`
// is passed only with ESR_POS_CUSTOM and is otherwise left at the origin.
OptionsESR Options(int32_t determinePos, bool removeWet, const Vector3& custom = {})
{
    OptionsESR o;
    o.Enabled = true;
    o.DeterminePos = determinePos;
    o.RemoveWet = removeWet;
    o.CustomX = custom.x;
    o.CustomY = custom.y;
    o.CustomZ = custom.z;
    return o;
}

// Expected report text. The steps follow each other with no line break between them, so tests
// simply concatenate these; FLOOD_LINE ends before its outcome because that differs from test to
// test.
const char* const TREE_LINE = "* Compiling tree ready for surface determination \t- Success";
const char* const PORTAL_LINE = "* Compiling portals for surface determination \t- Success";
const char* const FLOOD_LINE = "* Flooding level for surface determination \t- ";
} // namespace

TEST(CESRProcessor, StartsThatFindNoLeafEndWithTheirMessage)
{
    struct Case
    {
        const char* Name;
        // A plain function pointer, filled from lambdas without captures. Meshes are move-only and
        // could not be copied out of the case table, so each case builds its level when it runs.
        std::vector<std::unique_ptr<CMesh>> (*Level)();
        OptionsESR Options;
        const char* Message;
    };
    auto sealedInward = []
    {
        std::vector<std::unique_ptr<CMesh>> meshes;
        meshes.push_back(MakeInwardBox(ROOM_MIN, ROOM_MAX));
        return meshes;
    };
    auto room = [] { return SealedRoom(); };
    // The inward box has nothing but solid beyond its faces, so the automatic search finds no
    // exterior leaf. The custom point has y = -8, inside the floor slab that spans -16 to 0.
    const Case cases[] = {
        {"automatic start, solid outside", sealedInward, Options(ESR_POS_AUTO, true),
         "\r\n\r\nUser specified automatic starting leaf determination, but\r\nno empty starting leaf could "
         "be "
         "found along the exterior\r\nof the scene.\r\n"},
        {"custom start inside a wall", room, Options(ESR_POS_CUSTOM, false, {128, -8, 128}),
         "\r\n\r\nUser specified a custom starting leaf position, but no\r\nempty leaf could be found at the "
         "specified coordinates.\r\n"},
        {"spawn point start", room, Options(ESR_POS_SPAWN_POINT, true),
         "\r\n\r\nSpawn point determination is not yet supported.\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ESRRun run(c.Level(), c.Options);
        EXPECT_EQ(run.Run(), RESULT_CANCELLED);
        EXPECT_EQ(run.Processor.GetResult(), nullptr);
        EXPECT_EQ(run.Text(), std::string(TREE_LINE) + PORTAL_LINE + FLOOD_LINE + "Failure!" + c.Message);
        // The explanation is the last run written, and it must carry the blue flag.
        const auto runs = run.Sink.Read([](const CPaneModel& m) { return m.GetRuns(STAGE_ESR); });
        EXPECT_EQ(runs.back().Flags, OUT_BLUE);
    }
}

TEST(CESRProcessor, AutomaticWetRemovalStripsTheOuterShell)
{
    ESRRun run(SealedRoom(), Options(ESR_POS_AUTO, true));
    const CMesh& input = *run.Meshes[0];
    // Both shells have to be complete in the input; otherwise the zero outer area expected after
    // the run would prove nothing.
    ASSERT_NEAR(AreaOnBoxSides(input, SHELL_MIN, SHELL_MAX, false), SHELL_OUTER_AREA, 1.0f);
    ASSERT_NEAR(AreaOnBoxSides(input, ROOM_MIN, ROOM_MAX, true), ROOM_INNER_AREA, 1.0f);
    const int32_t before = input.PolygonCount();

    ASSERT_EQ(run.Run(), RESULT_OK);
    EXPECT_EQ(run.Text(), std::string(TREE_LINE) + PORTAL_LINE + FLOOD_LINE + "Success");
    const CMesh& result = *run.Processor.GetResult();
    EXPECT_EQ(AreaOnBoxSides(result, SHELL_MIN, SHELL_MAX, false), 0.0f);
    EXPECT_NEAR(AreaOnBoxSides(result, ROOM_MIN, ROOM_MAX, true), ROOM_INNER_AREA, 1.0f);
    for (const auto& p : result.Polygons)
        EXPECT_TRUE(OnBoxSide(*p, ROOM_MIN, ROOM_MAX, true))
            << "a face that does not bound the room survived";

    EXPECT_EQ(run.Statistics.PreProcessPolygons, before);
    EXPECT_EQ(run.Statistics.PostProcessPolygons, result.PolygonCount());
    EXPECT_EQ(run.Statistics.PolygonsRemoved, before - result.PolygonCount());
    EXPECT_EQ(input.PolygonCount(), before); // the input is not touched
}

TEST(CESRProcessor, DryRemovalFromInsideOneRoomRemovesTheOther)
{
    // The second shell starts at x = 1000 - 16 = 984, well clear of the first one's end at 272, so
    // no empty space inside one room touches the other.
    const Vector3 offset(1000, 0, 0);
    std::vector<std::unique_ptr<CMesh>> meshes = SealedRoom();
    meshes.push_back(std::move(SealedRoom(offset)[0]));
    // Starting at the centre of the first room makes only its interior wet. Dry removal then takes
    // the whole second room and also the first room's own outer shell.
    ESRRun run(std::move(meshes), Options(ESR_POS_CUSTOM, false, {128, 64, 128}));
    ASSERT_EQ(run.Run(), RESULT_OK);
    const CMesh& result = *run.Processor.GetResult();

    for (const auto& p : result.Polygons)
    {
        EXPECT_TRUE(Within(Centroid(*p), SHELL_MIN, SHELL_MAX)) << "a face of the other room survived";
        EXPECT_TRUE(OnBoxSide(*p, ROOM_MIN, ROOM_MAX, true)) << "a face outside the start room survived";
    }
    EXPECT_NEAR(AreaOnBoxSides(result, ROOM_MIN, ROOM_MAX, true), ROOM_INNER_AREA, 1.0f);
}

TEST(CESRProcessor, AGapLetsTheAutomaticFloodIn)
{
    for (const bool leaky : {false, true})
    {
        SCOPED_TRACE(leaky ? "with a gap" : "sealed");
        // The area checks below measure against ROOM_MIN and ROOM_MAX, so the room generated from
        // default options must have that same interior.
        RoomOptions options;
        options.LeakGap = leaky;
        SceneLists scene = GenerateRoom(options);
        ASSERT_FALSE(scene.Entities.empty());
        const Matrix4& at = scene.Entities[0]->Matrix;
        // Row 3 of the entity's matrix holds its translation, here used as the point the flood
        // must or must not reach.
        const Vector3 spawn(at.m[3][0], at.m[3][1], at.m[3][2]);
        ESRRun run(WithoutHiddenSurfaces(std::move(scene.Meshes)), Options(ESR_POS_AUTO, true));

        bool reached = false;
        std::vector<int32_t> path;
        // Called during Run, so the captured locals are set by the time Run returns. A failed
        // ASSERT in here leaves only the lambda, not the test.
        run.Processor.FloodObserver = [&](const ESRFlood& flood)
        {
            const int32_t leaf = flood.FindLeaf(spawn);
            ASSERT_NE(leaf, BSP_SOLID);
            reached = flood.IsWet(leaf);
            path = flood.PathTo(leaf);
            // The path is a chain of portals from the start leaf to the spawn leaf.
            int32_t current = flood.StartLeaf;
            for (const int32_t index : path)
            {
                const BSPPortal* portal = flood.Tree->GetPortal(index);
                ASSERT_NE(portal, nullptr);
                ASSERT_TRUE(portal->Leaf[0] == current || portal->Leaf[1] == current);
                // Each portal joins two leaves; crossing it from the current one leads to the
                // other. A portal that does not touch the current leaf breaks the chain and fails
                // above.
                current = portal->Leaf[0] == current ? portal->Leaf[1] : portal->Leaf[0];
            }
            // An unreached leaf has an empty path, which leaves `current` at the start leaf, so
            // the end point is compared only when the spawn leaf is wet.
            if (reached)
            {
                EXPECT_EQ(current, leaf);
            }
        };
        const int32_t status = run.Run();
        EXPECT_EQ(reached, leaky);
        EXPECT_EQ(path.empty(), !leaky);
        if (!leaky)
        {
            ASSERT_EQ(status, RESULT_OK);
            EXPECT_NEAR(AreaOnBoxSides(*run.Processor.GetResult(), ROOM_MIN, ROOM_MAX, true), ROOM_INNER_AREA,
                        1.0f);
            continue;
        }
        // Flooded from outside, the room's own faces are wet too.
        if (status == RESULT_OK)
        {
            // Two outcomes are accepted with a gap: some other faces stay dry and a mesh without
            // room faces results, or nothing is left and the run is cancelled.
            EXPECT_EQ(AreaOnBoxSides(*run.Processor.GetResult(), ROOM_MIN, ROOM_MAX, true), 0.0f);
        }
        else
        {
            EXPECT_EQ(status, RESULT_CANCELLED);
            EXPECT_NE(run.Text().find("Process resulted in all faces being removed!"), std::string::npos);
        }
    }
}

TEST(CESRProcessor, UnknownStartFloodsNothing)
{
    // Nothing is wet, so wet removal keeps every face and dry removal would remove every face.
    ESRRun keep(SealedRoom(), Options(7, true));
    ASSERT_EQ(keep.Run(), RESULT_OK);
    EXPECT_EQ(keep.Processor.GetResult()->PolygonCount(), keep.Meshes[0]->PolygonCount());

    ESRRun none(SealedRoom(), Options(7, false));
    EXPECT_EQ(none.Run(), RESULT_CANCELLED);
    EXPECT_EQ(none.Processor.GetResult(), nullptr);
    // An empty result ends the flood step as a failure and cancels the run, even though the tree
    // and portals succeeded.
    EXPECT_EQ(none.Text(), std::string(TREE_LINE) + PORTAL_LINE + FLOOD_LINE +
                               "Failure!\r\n\r\nProcess resulted in all faces being removed!\r\n");
}

TEST(CESRProcessor, AStartLeafWithoutPortalsWetsOnlyItself)
{
    // The inside of an inward-facing box is one leaf without portals, listing all six faces.
    std::vector<std::unique_ptr<CMesh>> meshes;
    meshes.push_back(MakeInwardBox(ROOM_MIN, ROOM_MAX));
    ESRRun run(std::move(meshes), Options(ESR_POS_CUSTOM, true, {128, 64, 128}));
    // Starts at -1 so that an observer that was not called differs from a flood that wet no leaf.
    int32_t wet = -1;
    run.Processor.FloodObserver = [&](const ESRFlood& flood)
    {
        wet = static_cast<int32_t>(std::count(flood.Wet.begin(), flood.Wet.end(), 1));
        EXPECT_TRUE(flood.IsWet(flood.StartLeaf));
        EXPECT_TRUE(flood.PathTo(flood.StartLeaf).empty());
    };
    // The single wet leaf lists all six faces, so wet removal leaves nothing. The observer has
    // still been called, as the count below shows.
    EXPECT_EQ(run.Run(), RESULT_CANCELLED);
    EXPECT_EQ(wet, 1);
    EXPECT_EQ(run.Text(), std::string(TREE_LINE) + PORTAL_LINE + FLOOD_LINE +
                              "Failure!\r\n\r\nProcess resulted in all faces being removed!\r\n");
}

TEST(CESRProcessor, BrushWithoutPolygonsFails)
{
    std::vector<std::unique_ptr<CMesh>> meshes = MakeRoom(ROOM_MIN, ROOM_MAX, WALL);
    // AddMesh accepts the empty mesh, as ESRRun checks; the error appears only in Process, at the
    // tree step, so no portal or flood line follows.
    meshes.push_back(std::make_unique<CMesh>());
    ESRRun run(std::move(meshes), Options(ESR_POS_AUTO, true));
    EXPECT_EQ(run.Run(), ERROR_INVALID_ARGS);
    EXPECT_EQ(run.Processor.GetResult(), nullptr);
    EXPECT_EQ(run.Text(), "* Compiling tree ready for surface determination \t- Failure!");
}

// A serpentine of hundreds of cells in a row: the flood walks through every gap, and the recorded
// entries give the path back through each of them.
TEST(CESRProcessor, FloodsALongChainOfCells)
{
    const int32_t walls = 600;
    SceneLists scene = GenerateParallelWalls(walls);
    std::vector<std::unique_ptr<CMesh>> brushes;
    for (auto& mesh : scene.Meshes)
        if (IsBrush(mesh.get()))
            brushes.push_back(std::move(mesh));
    const std::vector<std::unique_ptr<CMesh>> level = WithoutHiddenSurfaces(std::move(brushes));
    CBSPTree tree;
    tree.Options.TreeType = TREE_NON_SPLIT;
    // These pointers refer to polygons owned by level[0], so `level` must outlive their use.
    const std::vector<const CPolygon*> polygons = PolygonPointers(*level[0]);
    ASSERT_EQ(tree.AddPolygons(polygons.data(), static_cast<int32_t>(polygons.size())), RESULT_OK);
    ASSERT_EQ(tree.Compile(), RESULT_OK);
    CPortalProcessor portals;
    ASSERT_EQ(portals.Process(&tree), RESULT_OK);

    const size_t leaves = tree.Leaves.size();
    // FloodLeaf receives bare pointers without a length, so both arrays need one element per leaf
    // of the finished tree.
    std::vector<uint8_t> wet(leaves, 0);
    std::vector<int32_t> entry(leaves, -1);
    const int32_t first = tree.FindLeaf({16, 64, 128});
    // Cells repeat every 32 units with their middle at 16: the first is at x = 16 and the one
    // behind all 600 walls at 32 * 600 + 16 = 19216.
    const int32_t last = tree.FindLeaf({32.0f * walls + 16.0f, 64, 128});
    const int32_t outside = tree.FindLeaf({-1000, 64, 128});
    ASSERT_NE(first, BSP_SOLID);
    ASSERT_NE(last, BSP_SOLID);
    ASSERT_NE(outside, BSP_SOLID);
    CESRProcessor::FloodLeaf(&tree, wet.data(), first, entry.data());
    EXPECT_EQ(wet[static_cast<size_t>(last)], 1);
    EXPECT_EQ(wet[static_cast<size_t>(outside)], 0);
    // No portal led into the start leaf, so its entry keeps the initial -1.
    EXPECT_EQ(entry[static_cast<size_t>(first)], -1);

    const ESRFlood flood{&tree, first, wet, entry};
    // Each of the 600 walls costs at least one portal; the count may be higher because the tree
    // can divide a cell into several leaves.
    EXPECT_GE(flood.PathTo(last).size(), static_cast<size_t>(walls));
    EXPECT_TRUE(flood.PathTo(first).empty());
    // A leaf the flood did not reach gives an empty path, just as the start leaf does; only the
    // wet flag tells them apart.
    EXPECT_TRUE(flood.PathTo(outside).empty());
}

// A null tree and a tree without leaves, where index 0 is already out of range, must both return
// without writing to `wet`. The entry array is optional and left out here.
TEST(CESRProcessor, FloodLeafIgnoresBadInput)
{
    CBSPTree empty;
    uint8_t wet[1] = {0};
    CESRProcessor::FloodLeaf(nullptr, wet, 0);
    CESRProcessor::FloodLeaf(&empty, wet, 0);
    EXPECT_EQ(wet[0], 0);
}
