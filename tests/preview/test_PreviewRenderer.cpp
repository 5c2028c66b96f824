// The preview's frame logic through a recording backend: which leaves and polygons a frame draws, in
// which order and with which states, what it counts, and how the camera moves.
#include "tests/preview/RecordingBackend.h"
#include "tests/support/ScratchDir.h"

#include "core/Entity.h"
#include "driver/Compiler.h"
#include "preview/PreviewRenderer.h"
#include "tools/LevelGenerator.h"
#include "vis/PVSCompression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <utility>

namespace
{

// Drives CPreviewRenderer with a recording backend in place of a device and compares the recorded
// calls, matrices and counters with values worked out from the compiled tree or by hand.
// CompileRooms and CompileBoxLevel supply the levels, AllLeafPolygons and PVSPolygons the expected
// polygon sets, and Preview joins backend, clock and renderer so that FrameAt can draw from a
// chosen point. PreviewTree tests share one compiled level, so a test that alters a tree compiles
// its own. The options here are the same on every call, seed included, which lets RoomCentre find
// positions in a level generated elsewhere.
MultiRoomOptions Rooms()
{
    MultiRoomOptions options;
    options.RoomsX = 3;
    options.RoomsZ = 2;
    options.PillarsPerRoom = 1;
    options.Jitter = true;
    options.Seed = 5;
    options.DetailMesh = true;
    return options;
}

// A point in room (i, k) a quarter of the way across from its low corner, half way up (clear of the
// pillar in the middle).
Vector3 RoomCentre(int32_t i, int32_t k)
{
    const RoomBox box = MultiRoomInterior(Rooms(), i, k);
    const Vector3 size = box.Max - box.Min;
    return box.Min + Vector3(size.x * 0.25f, size.y * 0.5f, size.z * 0.25f);
}

// The 2 x 2 rooms compiled with the default stages, changed by `set`.
std::unique_ptr<CCompiler> CompileRooms(void (*set)(CompileSettings&) = nullptr)
{
    auto compiler = std::make_unique<CCompiler>();
    // Starting from the compiler's own settings means `set` names only what it changes; a null
    // `set` leaves the defaults.
    CompileSettings settings = compiler->GetSettings();
    if (set)
        set(settings);
    compiler->SetSettings(settings);
    // The loader builds the level in memory and ignores the name it is given, so no rooms.vln has
    // to exist on disk.
    compiler->SetSceneLoader(
        [](const std::string&, SceneLists& scene)
        {
            scene = GenerateMultiRoom(Rooms());
            // Without a player start the camera stays where each test puts it.
            scene.Entities.clear();
            return true;
        });
    compiler->SetFileName("rooms.vln");
    // An ASSERT cannot be used in a function that returns a value. A failed run is therefore
    // reported here and the compiler is still handed back.
    EXPECT_TRUE(compiler->Run());
    return compiler;
}

// Writes and compiles (without the BSP stage) a brush level of one box brush, x 100..150, y 50..100,
// z -20..20, and a player start at the origin facing +x: the box is ahead and to the left.
bool CompileBoxLevel(CCompiler& compiler, const std::string& path)
{
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before Run reads it. Each brush line starts with three points of one face's
    // plane: in the first, x is 100 in all three.
    std::ofstream(path)
        << "{\n\"classname\" \"worldspawn\"\n{\n"
           "( 100 0 0 ) ( 100 1 0 ) ( 100 0 1 ) stone 0 0 0 1 1\n"
           "( 150 0 0 ) ( 150 0 1 ) ( 150 1 0 ) stone 0 0 0 1 1\n"
           "( 0 50 0 ) ( 0 50 1 ) ( 1 50 0 ) stone 0 0 0 1 1\n"
           "( 0 100 0 ) ( 1 100 0 ) ( 0 100 1 ) stone 0 0 0 1 1\n"
           "( 0 0 -20 ) ( 1 0 -20 ) ( 0 1 -20 ) stone 0 0 0 1 1\n"
           "( 0 0 20 ) ( 0 1 20 ) ( 1 0 20 ) stone 0 0 0 1 1\n"
           "}\n}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 0\"\n\"angle\" \"0\"\n}\n";
    CompileSettings settings = compiler.GetSettings();
    // Without a tree the frame draws the brush as a mesh, and the box reaches the backend as its
    // six whole faces.
    settings.BSP.Enabled = false;
    compiler.SetSettings(settings);
    compiler.SetFileName(path);
    return compiler.Run();
}

// A clock the test moves by hand (nanoseconds).
struct ManualClock
{
    // Shared with the function that Get returns: Advance changes the time a timer already holding
    // that function sees, and the function stays valid if this object goes first.
    std::shared_ptr<int64_t> Now = std::make_shared<int64_t>(0);
    CTimer::Clock Get() const
    {
        return [now = Now] { return *now; };
    }
    // Whole nanoseconds, with any fraction cut off: 0.5 s adds 500,000,000.
    void Advance(double seconds) { *Now += static_cast<int64_t>(seconds * 1e9); }
};

// The member order matters. Clock must exist before Renderer, whose initialiser calls Clock.Get(),
// and Backend must outlive the renderer that draws through it.
struct Preview
{
    explicit Preview(CCompiler* compiler) : Renderer(nullptr, CTimer(Clock.Get()))
    {
        // The projection is made from the size given here; the matrix test works out its expected
        // values for the same 491 by 273.
        Renderer.SetBackend(&Backend, 491, 273);
        Renderer.SetCompiler(compiler, "scenes");
    }
    // One frame from `position`, time standing still.
    void FrameAt(const Vector3& position)
    {
        // This holds only for a scene without a player start, which is why CompileRooms clears the
        // entities: with one, the first frame would move the camera there.
        Renderer.Camera.Position = position;
        EXPECT_TRUE(Renderer.RenderFrame());
    }

    CRecordingBackend Backend;
    ManualClock Clock;
    CPreviewRenderer Renderer;
};

// Every polygon index the leaves of the tree list (valid entries only).
std::set<int32_t> AllLeafPolygons(const CBSPTree& tree)
{
    // The set drops repeats, so its size is also the count the renderer must report when it draws
    // every leaf. Null leaves are not expected here; the test that empties a leaf does without
    // this function.
    std::set<int32_t> all;
    for (const auto& leaf : tree.Leaves)
        for (int32_t index : leaf->PolygonIndices)
            if (tree.GetPolygon(index))
                all.insert(index);
    return all;
}

// The polygons of the leaves the stored PVS row of `leaf` lets through, by the shared decoder.
std::set<int32_t> PVSPolygons(const CBSPTree& tree, int32_t leaf)
{
    const auto row = DecodePVSRow(tree.PVSData.get(), tree.PVSDataSize, tree.PVSCompressed == 1,
                                  tree.Leaves[static_cast<size_t>(leaf)]->PVSOffset, tree.GetLeafCount());
    EXPECT_TRUE(row.has_value());
    std::set<int32_t> visible;
    // A row that could not be decoded fails the check above, and the `row &&` then ends the loop
    // before it is dereferenced, leaving an empty set.
    for (int32_t j = 0; row && j < tree.GetLeafCount(); ++j)
        if (PVSRowTest(row->data(), j))
            for (int32_t index : tree.Leaves[static_cast<size_t>(j)]->PolygonIndices)
                if (tree.GetPolygon(index))
                    visible.insert(index);
    return visible;
}

// Compiles the level once for the whole suite. Tree() hands out a mutable reference to it, so an
// edit made through it would reach every test that runs later.
class PreviewTree : public ::testing::Test
{
protected:
    // release() passes ownership to the raw static pointer, and TearDownTestSuite deletes it.
    static void SetUpTestSuite() { s_Compiler = CompileRooms().release(); }
    static void TearDownTestSuite()
    {
        delete s_Compiler;
        s_Compiler = nullptr;
    }
    CBSPTree& Tree() { return *s_Compiler->GetTree(); }

    static CCompiler* s_Compiler;
};
CCompiler* PreviewTree::s_Compiler = nullptr;

TEST_F(PreviewTree, TheLevelHasAPVSThatCullsFromInsideARoom)
{
    ASSERT_NE(Tree().PVSData, nullptr);
    const int32_t leaf = Tree().FindLeaf(RoomCentre(0, 0));
    // PVSPolygons uses the leaf as an index, so a point in solid space has to stop the test here.
    ASSERT_NE(leaf, BSP_SOLID);
    // If the room saw the whole level, a renderer that ignored the PVS would pass the comparisons
    // in the other tests as well.
    EXPECT_LT(PVSPolygons(Tree(), leaf).size(), AllLeafPolygons(Tree()).size());
}

// Where am I: the camera's leaf and how many leaves its stored row lets through, by the shared decoder.
TEST_F(PreviewTree, WhereTellsTheCamerasLeafAndHowManyLeavesItSees)
{
    Preview preview(s_Compiler);
    preview.FrameAt(RoomCentre(0, 0));
    const PreviewWhere where = preview.Renderer.Where();
    EXPECT_EQ(where.Position, RoomCentre(0, 0));
    // The assertion comes before the leaf is used to look up its row.
    ASSERT_EQ(where.Leaf, Tree().FindLeaf(RoomCentre(0, 0)));
    const auto row =
        DecodePVSRow(Tree().PVSData.get(), Tree().PVSDataSize, Tree().PVSCompressed == 1,
                     Tree().Leaves[static_cast<size_t>(where.Leaf)]->PVSOffset, Tree().GetLeafCount());
    ASSERT_TRUE(row.has_value());
    int64_t seen = 0;
    for (int32_t j = 0; j < Tree().GetLeafCount(); ++j)
        seen += PVSRowTest(row->data(), j) ? 1 : 0;
    EXPECT_EQ(where.LeavesSeen, seen);
    // Without this bound, a Where that reported every leaf as seen could pass on a level with no
    // culling.
    EXPECT_LT(seen, Tree().GetLeafCount());
}

TEST_F(PreviewTree, CameraInSolidSpaceDrawsEveryLeaf)
{
    const Vector3 centre = RoomCentre(0, 0);
    const Vector3 solid(centre.x, -8.0f, centre.z); // inside the floor
    ASSERT_EQ(Tree().FindLeaf(solid), BSP_SOLID);
    Preview preview(s_Compiler);
    preview.FrameAt(solid);
    const std::set<int32_t> all = AllLeafPolygons(Tree());
    // A camera in solid space has no leaf, hence no row to consult, and the frame falls back to
    // the whole tree.
    EXPECT_EQ(preview.Backend.DrawnSet(FAN_TREE_POLYGON), all);
    EXPECT_EQ(preview.Renderer.GetVisiblePolygons(), static_cast<int32_t>(all.size()));
}

TEST_F(PreviewTree, TheDrawnLeavesAreThoseOfTheStoredRowOfTheCameraLeaf)
{
    // A point inside each leaf: the mean of its polygons' vertices (a leaf is convex).
    Preview preview(s_Compiler);
    int32_t checked = 0;
    for (int32_t i = 0; i < Tree().GetLeafCount(); ++i)
    {
        Vector3 sum;
        int32_t count = 0;
        // A vertex shared by several polygons is added once for each. The sum is still a mean with
        // positive weights, so the point stays within the leaf's convex hull.
        for (int32_t index : Tree().Leaves[static_cast<size_t>(i)]->PolygonIndices)
            for (const Vertex& v : Tree().GetPolygon(index)->VertexSpan())
            {
                sum += v.Position;
                ++count;
            }
        const Vector3 inside = sum / static_cast<float>(count);
        // The camera has to be in leaf i for row i to be the expected one, so a leaf whose mean
        // point the tree places elsewhere is passed over.
        if (count == 0 || Tree().FindLeaf(inside) != i)
            continue;
        SCOPED_TRACE(i);
        preview.FrameAt(inside);
        const std::set<int32_t> expected = PVSPolygons(Tree(), i);
        EXPECT_EQ(preview.Backend.DrawnSet(FAN_TREE_POLYGON), expected);
        EXPECT_EQ(preview.Renderer.GetVisiblePolygons(), static_cast<int32_t>(expected.size()));
        ++checked;
    }
    // Passing over too many leaves would leave the test empty, so more than half must have been
    // compared: with 9 leaves, at least 5.
    EXPECT_GT(checked, Tree().GetLeafCount() / 2);
}

TEST_F(PreviewTree, WithoutPVSCullingEveryLeafIsDrawn)
{
    Preview preview(s_Compiler);
    preview.Renderer.Options.RenderUsingPVS = false;
    preview.FrameAt(RoomCentre(0, 0));
    EXPECT_EQ(preview.Backend.DrawnSet(FAN_TREE_POLYGON), AllLeafPolygons(Tree()));

    // A tree compiled without the PVS stage draws every leaf with the switch on.
    const auto noPVS = CompileRooms([](CompileSettings& s) { s.PVS.Enabled = false; });
    ASSERT_EQ(noPVS->GetTree()->PVSData, nullptr);
    Preview other(noPVS.get());
    other.FrameAt(RoomCentre(0, 0));
    EXPECT_EQ(other.Backend.DrawnSet(FAN_TREE_POLYGON), AllLeafPolygons(*noPVS->GetTree()));
}

TEST_F(PreviewTree, ARowThatCannotBeReadDrawsEveryLeaf)
{
    const auto compiler = CompileRooms();
    CBSPTree& tree = *compiler->GetTree();
    // Both the leaf and the full set are taken while the tree is still whole, before the damage
    // below.
    const int32_t leaf = tree.FindLeaf(RoomCentre(0, 0));
    const std::set<int32_t> all = AllLeafPolygons(tree);
    Preview preview(compiler.get());

    // An offset the PVS stage never set (a cancelled compression), then bytes that end inside the row.
    BSPLeaf& cameraLeaf = *tree.Leaves[static_cast<size_t>(leaf)];
    const int32_t offset = cameraLeaf.PVSOffset;
    // A negative offset points at no row. The renderer must draw everything rather than treat the
    // missing row as nothing visible.
    cameraLeaf.PVSOffset = -1;
    preview.FrameAt(RoomCentre(0, 0));
    EXPECT_EQ(preview.Backend.DrawnSet(FAN_TREE_POLYGON), all);

    // The offset is put back first, so that this second case tests the data size alone. Only the
    // recorded size shrinks, to one byte past the row's start; the buffer itself is untouched.
    cameraLeaf.PVSOffset = offset;
    tree.PVSDataSize = static_cast<uint32_t>(offset + 1);
    preview.FrameAt(RoomCentre(0, 0));
    EXPECT_EQ(preview.Backend.DrawnSet(FAN_TREE_POLYGON), all);
    EXPECT_EQ(preview.Renderer.GetVisiblePolygons(), static_cast<int32_t>(all.size()));
}

TEST_F(PreviewTree, LockedVisibilityKeepsTheDrawnSetUntilUnlocked)
{
    Preview preview(s_Compiler);
    preview.FrameAt(RoomCentre(1, 1));
    const std::set<int32_t> far = preview.Backend.DrawnSet(FAN_TREE_POLYGON);
    preview.FrameAt(RoomCentre(0, 0));
    const std::set<int32_t> near = preview.Backend.DrawnSet(FAN_TREE_POLYGON);
    // If both rooms saw the same polygons, a lock that did nothing would go unnoticed.
    ASSERT_NE(near, far);

    preview.Renderer.Options.LockVisibilityInfo = true;
    // The camera moves on while the drawn set stays that of the last unlocked frame, the one in
    // room (0, 0).
    preview.FrameAt(RoomCentre(1, 1));
    EXPECT_EQ(preview.Backend.DrawnSet(FAN_TREE_POLYGON), near);
    // A second locked position shows that the set does not catch up one frame late.
    preview.FrameAt(RoomCentre(1, 0));
    EXPECT_EQ(preview.Backend.DrawnSet(FAN_TREE_POLYGON), near);

    preview.Renderer.Options.LockVisibilityInfo = false;
    // Unlocking takes effect in the next frame, from where the camera is then.
    preview.FrameAt(RoomCentre(1, 1));
    EXPECT_EQ(preview.Backend.DrawnSet(FAN_TREE_POLYGON), far);
}

TEST_F(PreviewTree, APolygonListedByThreeLeavesIsDrawnAndCountedOncePerFrame)
{
    const auto compiler = CompileRooms();
    CBSPTree& tree = *compiler->GetTree();
    ASSERT_GE(tree.GetLeafCount(), 3);
    // Leaf 0 already lists this polygon; adding it to leaves 1 and 2 makes three. at() throws on
    // an empty list, where an index would be undefined.
    const int32_t shared = tree.Leaves[0]->PolygonIndices.at(0);
    for (int32_t leaf : {1, 2})
        tree.Leaves[static_cast<size_t>(leaf)]->PolygonIndices.push_back(shared);
    // An index out of range and an emptied entry are skipped.
    tree.Leaves[1]->PolygonIndices.push_back(tree.GetPolygonCount() + 5);
    const int32_t emptied = tree.Leaves[2]->PolygonIndices.at(0);
    // Only the entry is emptied, so the other polygons keep their indices and leaf 2 still lists
    // one that now leads to null.
    tree.Polygons[static_cast<size_t>(emptied)].reset();

    Preview preview(compiler.get());
    // With culling off, all the altered leaves are visited, whatever room (0, 0) can see.
    preview.Renderer.Options.RenderUsingPVS = false;
    // Taken after the edits, so the expected set already lacks the emptied entry and the index out
    // of range.
    const std::set<int32_t> all = AllLeafPolygons(tree);
    // The second frame catches a renderer that remembers which polygons it has drawn and does not
    // start afresh: it would draw nothing this time.
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        preview.FrameAt(RoomCentre(0, 0));
        const std::vector<int32_t> drawn = preview.Backend.Drawn(FAN_TREE_POLYGON);
        EXPECT_EQ(std::count(drawn.begin(), drawn.end(), shared), 1);
        EXPECT_EQ(std::set<int32_t>(drawn.begin(), drawn.end()), all);
        // The list being as long as the set means that no polygon was drawn twice, not just the
        // shared one.
        EXPECT_EQ(drawn.size(), all.size());
        EXPECT_EQ(preview.Renderer.GetVisiblePolygons(), static_cast<int32_t>(all.size()));
    }
}

TEST_F(PreviewTree, OnlyTheTreeIsDrawnNotTheDetailMeshesLeftInTheScene)
{
    bool detail = false;
    for (const auto& mesh : s_Compiler->GetScene().Meshes)
        detail = detail || (mesh && mesh->IsDetail() && mesh->PolygonCount() > 0);
    // Unless the scene really holds a detail mesh with polygons, the empty mesh list below would
    // prove nothing.
    ASSERT_TRUE(detail);
    Preview preview(s_Compiler);
    preview.FrameAt(RoomCentre(0, 0));
    EXPECT_TRUE(preview.Backend.Drawn(FAN_MESH).empty());
    EXPECT_FALSE(preview.Backend.Drawn(FAN_TREE_POLYGON).empty());
}

TEST_F(PreviewTree, PortalsAndIllegalFragmentsFollowTheLevelWithTheirOwnStates)
{
    const auto compiler = CompileRooms();
    CBSPTree& tree = *compiler->GetTree();
    ASSERT_GT(tree.GetPortalCount(), 0);
    auto fragment = CBSPPolygon::MakeCopy(*tree.Polygons[0]);
    // Read before the fragment is moved into the tree, after which this pointer is null.
    const Vector3 corner = fragment->Vertices[0].Position;
    tree.IllegalFragments.push_back(std::move(fragment));
    tree.IllegalFragments.push_back(std::make_unique<CBSPPolygon>()); // no vertices: skipped

    Preview preview(compiler.get());
    preview.Renderer.Options.ShowPortals = true;
    preview.Renderer.Camera.Look = Vector3(1.0f, 0.0f, 0.0f);
    preview.FrameAt(RoomCentre(0, 0));

    std::vector<std::string> tail;
    const auto& log = preview.Backend.Log;
    // This call comes after the level's own polygons. Comparing everything from here to the end
    // fixes both the order of the calls and the resets that close the frame.
    auto first = std::find(log.begin(), log.end(), "cull 0");
    ASSERT_NE(first, log.end());
    tail.assign(first, log.end());
    // Portals are fans of kind 2, all of them drawn whatever the PVS says. The fragment is fan
    // 3:0; the one without vertices would be 3:1 and gives no call. Depth testing is off just
    // around the line, so walls do not hide it.
    std::vector<std::string> expected = {"cull 0", "material 1"};
    for (int32_t i = 0; i < tree.GetPortalCount(); ++i)
        expected.push_back("fan 2:" + std::to_string(i));
    for (const char* call :
         {"material 2", "fan 3:0", "depth off", "line", "depth on", "cull 1", "material 0", "end"})
        expected.push_back(call);
    EXPECT_EQ(tail, expected);
    ASSERT_EQ(preview.Backend.Lines.size(), 1u);
    const auto& [from, to] = preview.Backend.Lines[0];
    // The line starts 5 units along Look, here +x, and 5 units up from the camera. Both ends get
    // the reversed Look as their normal, which gives (-1, 0, 0) below.
    EXPECT_EQ(from.Position, RoomCentre(0, 0) + Vector3(5.0f, 5.0f, 0.0f));
    EXPECT_EQ(to.Position, corner);
    EXPECT_EQ(from.Normal, Vector3(-1.0f, 0.0f, 0.0f));
    EXPECT_EQ(to.Normal, Vector3(-1.0f, 0.0f, 0.0f));
    EXPECT_EQ(to.tu, 0.0f);

    // Portals and fragments are not counted, and their switches off leave only the state resets.
    const int32_t counted = preview.Renderer.GetVisiblePolygons();
    // The frame also drew portals and a fragment, yet the count matches the tree polygons alone.
    EXPECT_EQ(counted, static_cast<int32_t>(preview.Backend.Drawn(FAN_TREE_POLYGON).size()));
    preview.Renderer.Options.ShowPortals = false;
    preview.Renderer.Options.ShowIllegalGeo = false;
    preview.Renderer.Options.ShowGeometry = false;
    preview.FrameAt(RoomCentre(0, 0));
    EXPECT_EQ(preview.Backend.Log,
              (std::vector<std::string>{"begin", "cull 0", "cull 1", "material 0", "end"}));
    EXPECT_EQ(preview.Renderer.GetVisiblePolygons(), 0);
}

TEST(PreviewScene, WithoutATreeTheMeshesAreDrawnAndThePortalSwitchesDoNothing)
{
    const auto compiler = CompileRooms([](CompileSettings& s) { s.BSP.Enabled = false; });
    ASSERT_EQ(compiler->GetTree(), nullptr);
    int32_t polygons = 0;
    for (const auto& mesh : compiler->GetScene().Meshes)
        polygons += mesh ? mesh->PolygonCount() : 0;
    // Guards the comparisons below against passing as zero equals zero.
    ASSERT_GT(polygons, 0);

    Preview preview(compiler.get());
    preview.Renderer.Options.ShowPortals = true;
    preview.Renderer.Options.ShowIllegalGeo = true;
    preview.FrameAt(RoomCentre(0, 0));
    EXPECT_EQ(static_cast<int32_t>(preview.Backend.Drawn(FAN_MESH).size()), polygons);
    EXPECT_EQ(preview.Renderer.GetVisiblePolygons(), polygons);
    // The absence of cull and material calls shows that both portal switches were ignored. Mesh
    // fans are of kind 0 and carry -1 as their index.
    for (const std::string& call : preview.Backend.Log)
        EXPECT_TRUE(call == "begin" || call == "end" || call == "texture -1" || call == "fan 0:-1") << call;

    preview.Renderer.Options.ShowGeometry = false;
    preview.FrameAt(RoomCentre(0, 0));
    // Unlike a frame with a tree, this one leaves no state resets behind when the geometry is off.
    EXPECT_EQ(preview.Backend.Log, (std::vector<std::string>{"begin", "end"}));
    EXPECT_EQ(preview.Renderer.GetVisiblePolygons(), 0);
}

TEST(PreviewScene, FileTexturesLoadFromTheSceneFolderAndAMissingOneLeavesItsPolygonsUntextured)
{
    CCompiler compiler;
    compiler.SetSceneLoader(
        [](const std::string&, SceneLists& scene)
        {
            scene = GenerateBox({0, 0, 0}, {64, 64, 64});
            // Clearing the generator's textures makes the four entries below slots 0 to 3.
            scene.Textures.clear();
            // Only entries with source 1 are asked of the backend: slot 2, with source 0, does not
            // appear in the Loaded list below.
            const std::pair<uint8_t, const char*> entries[] = {
                {1, "textures\\Stone.png"}, {1, "Missing.png"}, {0, "embedded"}, {1, "sub/Wood.PNG"}};
            for (const auto& [source, name] : entries)
            {
                auto texture = std::make_unique<CTexture>();
                texture->Source = source;
                texture->Name = name;
                scene.Textures.push_back(std::move(texture));
            }
            // One face per texture slot, one with no texture and one out of range.
            const int16_t slots[6] = {0, 1, 2, 3, -1, 9};
            for (size_t i = 0; i < 6; ++i)
                scene.Meshes[0]->Polygons[i]->TextureIndex = slots[i];
            return true;
        });
    CompileSettings settings;
    // With both stages off, the six faces reach the renderer whole and in mesh order, which the
    // call list below depends on.
    settings.HSR.Enabled = settings.BSP.Enabled = false;
    compiler.SetSettings(settings);
    compiler.SetFileName("box.vln");
    ASSERT_TRUE(compiler.Run());

    CRecordingBackend backend;
    // Listed with both kinds of slash, so that the file counts as missing however the folder is
    // written.
    backend.MissingFiles = {"C:\\levels/Missing.png", "C:/levels/Missing.png"};
    CPreviewRenderer renderer(&backend);
    renderer.SetCompiler(&compiler, "C:\\levels");
    ASSERT_TRUE(renderer.RenderFrame());
    // Backslashes in the folder and in the name both become forward slashes: C:\levels with
    // textures\Stone.png gives C:/levels/textures/Stone.png. The missing file is asked for too,
    // since only the backend can tell that it is missing.
    EXPECT_EQ(backend.Loaded,
              (std::vector<std::string>{"0 C:/levels/textures/Stone.png", "1 C:/levels/Missing.png",
                                        "3 C:/levels/sub/Wood.PNG"}));
    // Each face ends with texture -1. A face whose slot is in the list also sets a texture first:
    // its own for slots 0 and 3, and -1 for the missing slot 1 and the embedded slot 2. The faces
    // with slots -1 and 9 give only the fan and the reset.
    const std::vector<std::string> expected = {
        "begin",      "texture 0",  "fan 0:-1",   "texture -1", "texture -1", "fan 0:-1",
        "texture -1", "texture -1", "fan 0:-1",   "texture -1", "texture 3",  "fan 0:-1",
        "texture -1", "fan 0:-1",   "texture -1", "fan 0:-1",   "texture -1", "end"};
    EXPECT_EQ(backend.Log, expected);

    // Loaded once; released (a compile starts) and loaded again by the next frame.
    ASSERT_TRUE(renderer.RenderFrame());
    EXPECT_EQ(backend.Loaded.size(), 3u);
    renderer.ReleaseTextures();
    EXPECT_FALSE(renderer.TexturesLoaded());
    ASSERT_TRUE(renderer.RenderFrame());
    // The backend does not clear Loaded between frames, so the second loading of three files
    // brings the total to 6.
    EXPECT_EQ(backend.Loaded.size(), 6u);
}

TEST(PreviewScene, NothingIsDrawnWithoutADeviceOrCompilerOrWhileTheCompilerRuns)
{
    CCompiler compiler;
    // The loader waits on this promise, which holds the compiler in its running state for as long
    // as the checks need. The future is shared because the loader lambda captures it by value and
    // a plain future cannot be copied.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    compiler.SetSceneLoader(
        [released](const std::string&, SceneLists& scene)
        {
            released.wait();
            scene = GenerateMultiRoom(Rooms());
            return true;
        });
    CRecordingBackend backend;
    CPreviewRenderer renderer(nullptr);
    renderer.SetCompiler(&compiler, "");
    EXPECT_FALSE(renderer.RenderFrame()); // no device
    renderer.SetBackend(&backend, 100, 100);
    renderer.SetCompiler(nullptr, "");
    EXPECT_FALSE(renderer.RenderFrame()); // no compiler
    // Both refusals came before BeginFrame, so the backend saw no half-made frame.
    EXPECT_EQ(backend.Frames, 0);
    renderer.SetCompiler(&compiler, "");
    // An idle compiler that has not run yet is no obstacle: the frame is drawn, with nothing in
    // it.
    ASSERT_TRUE(renderer.RenderFrame());

    ASSERT_TRUE(compiler.Start("rooms.vln", nullptr));
    EXPECT_FALSE(renderer.RenderFrame());
    // Still the one frame from before Start: a running compile may be changing the scene, so the
    // renderer keeps away from it.
    EXPECT_EQ(backend.Frames, 1);
    // The promise must be set before Wait. The other way round, Wait would wait for the loader and
    // the loader for the promise, and neither would end.
    release.set_value();
    compiler.Wait();
    ASSERT_TRUE(renderer.RenderFrame());
    EXPECT_EQ(backend.Frames, 2);
    EXPECT_GT(renderer.GetVisiblePolygons(), 0);
}

// The origin is often outside the level or in solid space: the camera starts at the first player
// start once the scene has one, and a camera the user has flown stays where it is until the device
// is made again.
TEST(PreviewScene, TheCameraStartsAtTheFirstPlayerStartAndStaysWhereItIsFlown)
{
    CCompiler compiler;
    compiler.SetSceneLoader(
        [](const std::string&, SceneLists& scene)
        {
            scene = GenerateMultiRoom(Rooms());
            scene.Entities.clear(); // the generator's own start: this test names its own
            // Each entity has its own x, so the position tells which one was chosen: 12 is right,
            // 1 would be the first entity of the list and 99 the last.
            const std::pair<const char*, float> entities[] = {
                {"light", 1.0f}, {"info_player_start", 12.0f}, {"info_player_deathmatch", 99.0f}};
            for (const auto& [name, x] : entities)
            {
                auto entity = std::make_unique<CEntity>();
                entity->SetName(name);
                // Row 3 of the matrix holds the translation.
                entity->Matrix.m[3][0] = x;
                entity->Matrix.m[3][1] = 34.0f;
                entity->Matrix.m[3][2] = 56.0f;
                entity->Text = "\"angle\" \"90\"\n";
                scene.Entities.push_back(std::move(entity));
            }
            return true;
        });
    CRecordingBackend backend;
    CPreviewRenderer renderer(nullptr);
    renderer.SetBackend(&backend, 100, 100);
    renderer.SetCompiler(&compiler, "");
    ASSERT_TRUE(renderer.RenderFrame());
    // A frame without a scene must not use up the one placement of the camera, or the frame after
    // the compile would leave it at the origin.
    EXPECT_EQ(renderer.Camera.Position, Vector3()); // no scene yet

    ASSERT_TRUE(compiler.Start("rooms.vln", nullptr));
    compiler.Wait();
    ASSERT_TRUE(renderer.RenderFrame());
    const Vector3 start(12.0f, 34.0f, 56.0f);
    EXPECT_EQ(renderer.Camera.Position, start);
    EXPECT_EQ(renderer.VisibilityPosition, start);
    // The entity's angle of 90 is not applied to a scene file; the brush level below does use it.
    EXPECT_EQ(renderer.Camera.Look, Vector3(0.0f, 0.0f, 1.0f)); // a scene file keeps the y-up view

    renderer.Camera.Position = Vector3(1.0f, 2.0f, 3.0f);
    ASSERT_TRUE(renderer.RenderFrame());
    EXPECT_EQ(renderer.Camera.Position, Vector3(1.0f, 2.0f, 3.0f));

    // Setting the backend stands for making the device again, and lets the next frame place the
    // camera once more.
    renderer.SetBackend(&backend, 100, 100);
    ASSERT_TRUE(renderer.RenderFrame());
    EXPECT_EQ(renderer.Camera.Position, start);

    // A brush level is z up: the camera faces the start's angle, level, and turns about z.
    ASSERT_TRUE(compiler.Start("rooms.map", nullptr));
    compiler.Wait();
    renderer.SetBackend(&backend, 100, 100);
    ASSERT_TRUE(renderer.RenderFrame());
    EXPECT_EQ(renderer.Camera.Position, start);
    // An angle of 90 turns +x about z: (cos 90, sin 90, 0) is (0, 1, 0).
    EXPECT_TRUE(renderer.Camera.Look.ApproxEqual({0, 1, 0}, 1e-6f));
    EXPECT_EQ(renderer.Camera.Up, Vector3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(renderer.Camera.WorldUp, Vector3(0.0f, 0.0f, 1.0f));
}

// A brush level is right-handed with z up: facing +x, +y is on the left. One box stands to the left of
// the player start; it must appear left of the centre, and exactly its faces turned to the camera must
// survive the culling of the frame.
TEST_F(PreviewTree, TheLeakLineIsDrawnOverTheLevelAndGoToLeakFliesAlongItFromItsStart)
{
    Preview preview(s_Compiler);
    EXPECT_FALSE(preview.Renderer.GoToLeak()) << "no line, nowhere to go";
    const Vector3 start = RoomCentre(0, 0);
    // Three points make two pieces. The first goes straight along +z, so the look expected after
    // GoToLeak is (0, 0, 1).
    const std::vector<Vector3> line = {start, start + Vector3(0.0f, 0.0f, 8.0f), RoomCentre(1, 0)};
    preview.Renderer.SetLeakLine(line);
    preview.FrameAt(RoomCentre(1, 1));

    // A reference, so the count at the end of the test sees the log of the latest frame and not
    // this one.
    const auto& log = preview.Backend.Log;
    auto first = std::find(log.begin(), log.end(), "material 3");
    ASSERT_NE(first, log.end());
    // The depth test is off for both pieces and on again before the closing resets, so the line
    // shows through walls and later drawing is not affected.
    EXPECT_EQ(std::vector<std::string>(first, log.end()),
              (std::vector<std::string>{"material 3", "depth off", "line", "line", "depth on", "cull 1",
                                        "material 0", "end"}));
    ASSERT_EQ(preview.Backend.Lines.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(preview.Backend.Lines[i].first.Position, line[i]);
        EXPECT_EQ(preview.Backend.Lines[i].second.Position, line[i + 1]);
    }

    // The camera stands at the start looking along the first piece, and stays there in the next frame.
    ASSERT_TRUE(preview.Renderer.GoToLeak());
    EXPECT_EQ(preview.Renderer.Camera.Position, start);
    EXPECT_TRUE(preview.Renderer.Camera.Look.ApproxEqual({0, 0, 1}, 1e-6f));
    // RenderFrame is called directly because FrameAt would set the position itself and hide a
    // camera that had been moved.
    EXPECT_TRUE(preview.Renderer.RenderFrame());
    EXPECT_EQ(preview.Renderer.Camera.Position, start);
    EXPECT_EQ(preview.Renderer.VisibilityPosition, start);

    // An empty list removes the line.
    preview.Renderer.SetLeakLine({});
    preview.FrameAt(RoomCentre(1, 1));
    EXPECT_EQ(std::count(log.begin(), log.end(), "material 3"), 0);
}

TEST(PreviewScene, GoingToALeakOfABrushLevelBeforeItsFirstFrameKeepsTheLevelsAxes)
{
    CScratchDir dir;
    CCompiler compiler;
    ASSERT_TRUE(CompileBoxLevel(compiler, dir.File("room.map")));

    // Table: the line's first piece, the look expected (a piece straight up keeps the start's look).
    const struct
    {
        Vector3 Piece;
        Vector3 Look;
    } cases[] = {{{0, -8, 0}, {0, -1, 0}}, {{0, 0, 8}, {1, 0, 0}}};
    for (const auto& c : cases)
    {
        // A new renderer for each case: GoToLeak has to come before its first frame, while the
        // placement at the player start is still to be done.
        Preview preview(&compiler);
        const Vector3 start(-300.0f, 40.0f, 10.0f);
        preview.Renderer.SetLeakLine({start, start + c.Piece});
        ASSERT_TRUE(preview.Renderer.GoToLeak());
        ASSERT_TRUE(preview.Renderer.RenderFrame());
        EXPECT_EQ(preview.Renderer.Camera.Position, start) << "not moved to the player start afterwards";
        EXPECT_TRUE(preview.Renderer.Camera.RightHanded);
        EXPECT_EQ(preview.Renderer.Camera.WorldUp, Vector3(0, 0, 1));
        EXPECT_TRUE(preview.Renderer.Camera.Look.ApproxEqual(c.Look, 1e-6f));
        // In a right-handed level right is look x up. For the first case (0, -1, 0) x (0, 0, 1) is
        // (-1, 0, 0).
        EXPECT_TRUE(preview.Renderer.Camera.Right.ApproxEqual(c.Look.Cross({0, 0, 1}), 1e-6f));
    }
}

TEST(PreviewScene, ABrushLevelIsSeenAsItsEditorShowsItNotMirrored)
{
    CScratchDir dir;
    CCompiler compiler;
    ASSERT_TRUE(CompileBoxLevel(compiler, dir.File("left.map")));
    Preview preview(&compiler);
    ASSERT_TRUE(preview.Renderer.RenderFrame());
    EXPECT_TRUE(preview.Renderer.Camera.Look.ApproxEqual({1, 0, 0}, 1e-6f));
    // Facing +x with z up, right is -y, so the box at y 50 to 100 must lie to the left.
    EXPECT_TRUE(preview.Renderer.Camera.Right.ApproxEqual({0, -1, 0}, 1e-6f));
    // Takes the first cull call of the frame, the one in force when the faces are drawn. rfind
    // with position 0 tests for the prefix only.
    const auto cull = std::find_if(preview.Backend.Log.begin(), preview.Backend.Log.end(),
                                   [](const std::string& call) { return call.rfind("cull ", 0) == 0; });
    ASSERT_NE(cull, preview.Backend.Log.end());
    const int32_t mode = std::stoi(cull->substr(5));

    Matrix4 viewProjection = preview.Backend.View;
    // The view comes first and the projection second, because points are row vectors multiplied
    // from the left.
    viewProjection.Multiply(preview.Backend.Projection);
    const auto screen = [&](const Vector3& p)
    {
        // Each result takes one column of the matrix: x column 0, y column 1 and w column 3, with
        // row 3 adding the translation.
        const float x = p.x * viewProjection.m[0][0] + p.y * viewProjection.m[1][0] +
                        p.z * viewProjection.m[2][0] + viewProjection.m[3][0];
        const float y = p.x * viewProjection.m[0][1] + p.y * viewProjection.m[1][1] +
                        p.z * viewProjection.m[2][1] + viewProjection.m[3][1];
        const float w = p.x * viewProjection.m[0][3] + p.y * viewProjection.m[1][3] +
                        p.z * viewProjection.m[2][3] + viewProjection.m[3][3];
        return std::pair<float, float>(x / w, y / w); // x right, y up
    };
    // All six faces are sent. Dropping those turned away is left to the cull mode, which the loop
    // below works out by hand.
    ASSERT_EQ(preview.Backend.Fans.size(), 6u);
    int facing = 0;
    for (const PreviewFan& fan : preview.Backend.Fans)
    {
        ASSERT_GE(fan.VertexCount, 3);
        const Vertex* v = fan.Vertices;
        // For the corner at x 100, y 50 the sideways distance is -50 and w is 100, so x / w is
        // negative, which is left of the centre.
        for (int32_t i = 0; i < fan.VertexCount; ++i)
            EXPECT_LT(screen(v[i].Position).first, 0.0f) << "the box is not on the left";
        const auto [x0, y0] = screen(v[0].Position);
        const auto [x1, y1] = screen(v[1].Position);
        const auto [x2, y2] = screen(v[2].Position);
        // This is twice the signed area of the triangle on the screen. With y pointing up, a
        // positive value means counter-clockwise.
        const bool counterClockwise = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0) > 0.0f;
        const bool culled = mode == CULL_CCW ? counterClockwise : mode == CULL_CW ? !counterClockwise : false;
        // The normal is set against the direction from the face to the camera. For the near x face
        // that is (-1, 0, 0) with an x distance of -100, giving 100, so it faces the camera.
        const bool towards = v[0].Normal.Dot(preview.Renderer.Camera.Position - v[0].Position) > 0.0f;
        EXPECT_EQ(culled, !towards) << "normal " << v[0].Normal.x << " " << v[0].Normal.y << " "
                                    << v[0].Normal.z;
        facing += towards ? 1 : 0;
    }
    // The camera stands at the origin, between z -20 and 20, so neither z face is turned to it,
    // and the faces at x 150 and y 100 look away.
    EXPECT_EQ(facing, 2); // the near x face and the near y face
}

// Entries a damaged or half-built tree may hold: a null leaf the PVS row lets through is skipped, as the
// frame without the PVS skips it.
TEST(PreviewScene, ANullLeafInTheVisibleSetIsSkipped)
{
    const auto compiler = CompileRooms();
    CBSPTree& tree = *compiler->GetTree();
    // Looked up before a leaf is emptied, while the tree is whole.
    const int32_t cameraLeaf = tree.FindLeaf(RoomCentre(0, 0));
    ASSERT_GE(cameraLeaf, 0);
    const auto row =
        DecodePVSRow(tree.PVSData.get(), tree.PVSDataSize, tree.PVSCompressed == 1,
                     tree.Leaves[static_cast<size_t>(cameraLeaf)]->PVSOffset, tree.GetLeafCount());
    ASSERT_TRUE(row.has_value());
    int32_t other = -1;
    // Finds the first other leaf that the row lets through. The camera's own leaf must stay, since
    // its row is what the frame reads.
    for (int32_t j = 0; j < tree.GetLeafCount() && other < 0; ++j)
        if (j != cameraLeaf && PVSRowTest(row->data(), j))
            other = j;
    ASSERT_GE(other, 0);
    tree.Leaves[static_cast<size_t>(other)].reset();
    Preview preview(compiler.get());
    preview.FrameAt(RoomCentre(0, 0));
    // The frame gets past the null leaf and still draws the rest of the visible set.
    EXPECT_GT(preview.Renderer.GetVisiblePolygons(), 0);
}

// Out of memory while loading the textures: the frame is drawn untextured and nothing escapes it.
TEST(PreviewScene, RunningOutOfMemoryLoadingTexturesDrawsTheFrameUntextured)
{
    // Differs from the recording backend only in that loading throws, so the rest of the frame is
    // still recorded.
    struct CExhaustedBackend : CRecordingBackend
    {
        bool LoadTexture(int32_t, const std::string&) override { throw std::bad_alloc(); }
    };
    CExhaustedBackend backend;
    CPreviewRenderer renderer(&backend);
    SceneLists scene;
    scene.Textures.push_back(std::make_unique<CTexture>());
    // Source 1 makes this a file texture; otherwise LoadTexture would not be called and nothing
    // would be thrown.
    scene.Textures[0]->Source = 1;
    scene.Textures[0]->Name = "stone.png";
    EXPECT_NO_THROW(renderer.DrawFrame(nullptr, scene));
    // The failed loading is not taken as done.
    EXPECT_FALSE(renderer.TexturesLoaded());
    // The frame ran through to EndFrame and was not abandoned after BeginFrame.
    EXPECT_EQ(backend.Log.back(), "end");
}

TEST(PreviewCamera, KeysMoveAtTheirSpeedsAlongTheCameraAxes)
{
    // PerSecond is the speed along the default axes, with Look at +z and Right at +x. Shift lowers
    // it from 250 to 20 units a second, and opposite keys cancel out.
    struct Case
    {
        PreviewKeys Keys;
        Vector3 PerSecond;
    };
    const Case cases[] = {
        {{.Forward = true}, {0, 0, 250}}, {{.Forward = true, .Shift = true}, {0, 0, 20}},
        {{.Back = true}, {0, 0, -250}},   {{.Left = true, .Shift = true}, {-20, 0, 0}},
        {{.Right = true}, {250, 0, 0}},   {{.Forward = true, .Back = true}, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        // Packs the case into one number for the failure message: {-20, 0, 0} shows as -20000 and
        // {0, 0, 250} as 250.
        SCOPED_TRACE(c.PerSecond.x * 1000 + c.PerSecond.z);
        CRecordingBackend backend;
        ManualClock clock;
        CPreviewRenderer renderer(&backend, CTimer(clock.Get()));
        int moves = 0;
        renderer.OnCameraMoved = [&moves] { ++moves; };
        renderer.Keys = c.Keys;
        const SceneLists empty;
        for (int frame = 0; frame < 4; ++frame)
        {
            // The clock has to move before RenderFrame ticks the timer, because DrawFrame then
            // moves the camera by the time of that tick.
            clock.Advance(0.5);
            renderer.RenderFrame(); // no compiler: ticks the timer only
            renderer.DrawFrame(nullptr, empty);
        }
        // Four frames of 0.5 s make 2 s, so Forward ends at z = 500, or at 40 with Shift.
        EXPECT_TRUE(renderer.Camera.Position.ApproxEqual(c.PerSecond * 2.0f, 0.001f));
        // The callback comes once for each frame that moves the camera, and not at all when the
        // keys cancel out.
        EXPECT_EQ(moves, c.PerSecond == Vector3() ? 0 : 4);
    }
}

TEST(PreviewCamera, ThePitchStopsAt89DegreesBothWays)
{
    for (int sign : {1, -1})
    {
        SCOPED_TRACE(sign);
        CPreviewCamera camera;
        camera.Turn(0, sign * 200); // 66.7 degrees
        EXPECT_NEAR(camera.Pitch, sign * 66.666667f, 1e-3f);
        // A unit of drag is a third of a degree, so 400 units would make 133.3 degrees; the pitch
        // stops at 89.
        camera.Turn(0, sign * 200);
        EXPECT_EQ(camera.Pitch, sign * 89.0f);
        // A positive pitch looks down, so Look.y is the negative sine.
        const float down = -std::sin(89.0f * CAMERA_RADIANS_PER_DEGREE) * static_cast<float>(sign);
        EXPECT_NEAR(camera.Look.y, down, 1e-4f);
        // Drag beyond the limit must not be stored up: the 30 units back below have to bring the
        // pitch to 79 at once, without first working off an excess.
        camera.Turn(0, sign * 5000);
        EXPECT_EQ(camera.Pitch, sign * 89.0f);
        EXPECT_NEAR(camera.Look.y, down, 1e-4f);
        // Back the other way by 10 degrees.
        camera.Turn(0, -sign * 30);
        EXPECT_NEAR(camera.Pitch, sign * 79.0f, 1e-3f);
        EXPECT_NEAR(camera.Look.y, -std::sin(79.0f * CAMERA_RADIANS_PER_DEGREE) * static_cast<float>(sign),
                    1e-4f);
    }
}

TEST(PreviewCamera, DraggingRightTurnsRightAndTheAxesStayOrthonormal)
{
    CPreviewCamera camera;
    camera.Turn(270, 0); // 90 degrees to the right
    // A quarter turn to the right takes Look from +z to +x, and Right from +x to -z.
    EXPECT_TRUE(camera.Look.ApproxEqual({1, 0, 0}, 1e-5f));
    EXPECT_TRUE(camera.Right.ApproxEqual({0, 0, -1}, 1e-5f));
    // Two mixed turns, one of them back across the start, so that rounding and the order of the
    // rotations would show as skewed or stretched axes.
    camera.Turn(37, -91);
    camera.Turn(-500, 64);
    for (const Vector3* axis : {&camera.Look, &camera.Up, &camera.Right})
        EXPECT_NEAR(axis->Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(camera.Look.Dot(camera.Up), 0.0f, 1e-5f);
    EXPECT_NEAR(camera.Look.Dot(camera.Right), 0.0f, 1e-5f);
    EXPECT_NEAR(camera.Up.Dot(camera.Right), 0.0f, 1e-5f);
    // Left-handed: right = up x look.
    EXPECT_TRUE(camera.Right.ApproxEqual(camera.Up.Cross(camera.Look), 1e-5f));
}

// A brush level is z up: aimed with that axis, dragging turns about it and the pitch is measured from
// the level's horizon.
TEST(PreviewCamera, AimedWithAnotherUpAxisTurnsAboutIt)
{
    CPreviewCamera camera;
    const Vector3 z(0.0f, 0.0f, 1.0f);
    camera.Aim({1, 0, 0}, z);
    // The look given lies level to the new up axis, so the pitch starts at zero.
    EXPECT_EQ(camera.Pitch, 0.0f);
    EXPECT_TRUE(camera.Up.ApproxEqual(z, 1e-6f));
    // Left-handed: z x (1, 0, 0) is (0, 1, 0), so facing +x the right side is +y.
    EXPECT_TRUE(camera.Right.ApproxEqual(z.Cross({1, 0, 0}), 1e-6f));
    const Vector3 right = camera.Right;
    camera.Turn(270, 0); // 90 degrees to the right, about z
    // Turning right by 90 degrees must bring the look to where Right pointed before.
    EXPECT_TRUE(camera.Look.ApproxEqual(right, 1e-5f));
    EXPECT_TRUE(camera.Up.ApproxEqual(z, 1e-5f));

    // Right-handed, as a brush level is: right = look x up, and drags keep their on-screen sense.
    camera.RightHanded = true;
    camera.Aim({1, 0, 0}, z);
    EXPECT_TRUE(camera.Right.ApproxEqual({0, -1, 0}, 1e-6f));
    camera.Turn(270, 0);
    EXPECT_TRUE(camera.Look.ApproxEqual({0, -1, 0}, 1e-5f));
    EXPECT_TRUE(camera.Up.ApproxEqual(z, 1e-5f));
    camera.Turn(0, 30); // dragging down looks down
    EXPECT_NEAR(camera.Pitch, 10.0f, 1e-4f);
    EXPECT_LT(camera.Look.z, 0.0f);
    EXPECT_TRUE(camera.Right.ApproxEqual(camera.Look.Cross(camera.Up), 1e-5f));

    // The direction need not have unit length: (1, 0, -1) falls as much as it goes forward, which
    // is a pitch of 45.
    camera.Aim({1, 0, -1}, z); // 45 degrees down
    EXPECT_NEAR(camera.Pitch, 45.0f, 1e-4f);
    camera.Turn(0, 300); // another 100: stops at the limit
    EXPECT_EQ(camera.Pitch, CAMERA_PITCH_LIMIT);
    EXPECT_NEAR(camera.Look.z, -std::sin(89.0f * CAMERA_RADIANS_PER_DEGREE), 1e-4f);
}

TEST(PreviewMatrices, ProjectionAndViewFollowTheirFormulas)
{
    CRecordingBackend backend;
    CPreviewRenderer renderer(nullptr);
    renderer.SetBackend(&backend, 491, 273);
    const float aspect = 491.0f / 273.0f;
    // The angle is 60 degrees in radians; half of it is 30, whose cotangent is about 1.732.
    const float cot = 1.0f / std::tan(1.0471976f / 2.0f);
    // The planes are at 1.01 and 10000. This factor and the last row together map that range to
    // depths 0 to 1.
    const float q = 10000.0f / (10000.0f - 1.01f);
    // Written for row vectors: the 1 in the third row puts the distance into w, by which the
    // device later divides.
    const float expected[4][4] = {
        {cot / aspect, 0, 0, 0}, {0, cot, 0, 0}, {0, 0, q, 1}, {0, 0, -1.01f * q, 0}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(backend.Projection.m[r][c], expected[r][c],
                        1e-5f * std::max(1.0f, std::fabs(expected[r][c])))
                << r << "," << c;

    // A turn both ways and a position off the axes leave no entry of the view's upper rows and
    // last row zero by accident, so a swapped sign or axis shows.
    renderer.Camera.Turn(40, 25);
    renderer.Camera.Position = {100.0f, -20.0f, 35.5f};
    renderer.DrawFrame(nullptr, SceneLists());
    const CPreviewCamera& cam = renderer.Camera;
    const Vector3& r = cam.Right;
    const Vector3& u = cam.Up;
    const Vector3& l = cam.Look;
    const Vector3& p = cam.Position;
    // The camera axes form the columns, and the last row moves the camera to the origin: for the x
    // column it is minus the position measured along Right.
    const float view[4][4] = {
        {r.x, u.x, l.x, 0}, {r.y, u.y, l.y, 0}, {r.z, u.z, l.z, 0}, {-p.Dot(r), -p.Dot(u), -p.Dot(l), 1}};
    // Compared exactly, without a tolerance, so even a different order of the same sums in the
    // renderer may show up here.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(backend.View.m[i][j], view[i][j]) << i << "," << j;

    // A point straight ahead at the far plane lands at depth 1, one at the near plane at depth 0.
    for (const auto& [distance, depth] : {std::pair{1.01f, 0.0f}, std::pair{10000.0f, 1.0f}})
    {
        // At 1.01 the two terms cancel and give 0. At 10000 they give q times 9998.99, which is
        // 10000, and dividing by w gives 1.
        const float z = distance * backend.Projection.m[2][2] + backend.Projection.m[3][2];
        const float w = distance * backend.Projection.m[2][3];
        EXPECT_NEAR(z / w, depth, 1e-5f);
    }
}

TEST(PreviewTimer, CountsTheFramesOfEachWholeSecondAndTheInformationWindow)
{
    ManualClock clock;
    CTimer timer(clock.Get());
    for (int frame = 0; frame < 25; ++frame)
    {
        clock.Advance(0.06);
        timer.Tick();
    }
    // The elapsed time is that of the last tick alone, not the 1.5 s of the whole run.
    EXPECT_NEAR(timer.GetTimeElapsed(), 0.06f, 1e-6f);
    std::string text;
    // Sixteen frames make 0.96 s and seventeen 1.02 s. The other 8 frames belong to a second that
    // has not ended, so the rate still reads 17.
    EXPECT_EQ(timer.GetFrameRate(&text), 17); // the accumulator passes 1.0 s on the 17th frame
    EXPECT_EQ(text, "17 FPS");

    // The table tries both edges of the window: 1 and 9 are due, 0 and 10 are not. 1205 is due as
    // well, so the window comes round again and is not used just once at the start.
    for (const auto& [ms, due] :
         {std::pair{0, false}, {1, true}, {9, true}, {10, false}, {99, false}, {1205, true}})
        EXPECT_EQ(PreviewInfoDue(ms), due) << ms;
}

} // namespace
