// The tree build as the BSP stage drives it: the texts of its pane, progress arithmetic, cancellation, the
// same tree for any thread count, and depth that must not reach the call stack.

#include "bsp/BSPTree.h"
#include "contracts/Stages.h"
#include "core/Mesh.h"
#include "driver/Compiler.h"
#include "driver/MemorySink.h"
#include "tests/support/TreeBuilders.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <functional>
#include <set>

namespace
{
std::unique_ptr<CMesh> MeshOf(PolygonSet polygons)
{
    auto mesh = std::make_unique<CMesh>();
    for (auto& p : polygons)
        mesh->Polygons.push_back(std::move(p));
    mesh->ComputeBounds();
    return mesh;
}

// A closed room of six inward faces: no splits and no illegal fragments.
SceneLists ClosedRoomScene()
{
    SceneLists scene;
    scene.Meshes.push_back(MeshOf(MakeBoxFaces({0, 0, 0}, {256, 128, 256}, true)));
    return scene;
}

// A room built from six overlapping wall brushes plus a pillar: splits, and fragments inside the walls
// that end up in illegal back leaves.
SceneLists WalledRoomScene()
{
    SceneLists scene;
    // Each wall brush spans the full outer box in its other two axes, x and z from -16 to 272 and
    // y from -16 to 144, so neighbouring walls overlap along their shared edges and their faces
    // cut each other.
    const float t = 16;
    const Vector3 lo(0, 0, 0);
    const Vector3 hi(256, 128, 256);
    scene.Meshes.push_back(
        MeshOf(MakeBoxFaces({lo.x - t, lo.y - t, lo.z - t}, {hi.x + t, lo.y, hi.z + t}, false)));
    scene.Meshes.push_back(
        MeshOf(MakeBoxFaces({lo.x - t, hi.y, lo.z - t}, {hi.x + t, hi.y + t, hi.z + t}, false)));
    scene.Meshes.push_back(
        MeshOf(MakeBoxFaces({lo.x - t, lo.y - t, lo.z - t}, {lo.x, hi.y + t, hi.z + t}, false)));
    scene.Meshes.push_back(
        MeshOf(MakeBoxFaces({hi.x, lo.y - t, lo.z - t}, {hi.x + t, hi.y + t, hi.z + t}, false)));
    scene.Meshes.push_back(
        MeshOf(MakeBoxFaces({lo.x - t, lo.y - t, lo.z - t}, {hi.x + t, hi.y + t, lo.z}, false)));
    scene.Meshes.push_back(
        MeshOf(MakeBoxFaces({lo.x - t, lo.y - t, hi.z}, {hi.x + t, hi.y + t, hi.z + t}, false)));
    // The pillar runs from y -8 to 136, so it sinks 8 units into the floor brush (-16 to 0) and
    // the ceiling brush (128 to 144), and its side faces cross both inner planes.
    scene.Meshes.push_back(MeshOf(MakeBoxFaces({96, -8, 96}, {160, 136, 160}, false)));
    return scene;
}

// A grid of n x n pillars standing in a closed hall: enough polygons for parallel splitter scoring.
PolygonSet PillarHall(int n)
{
    PolygonSet polygons = MakeBoxFaces(
        {0, 0, 0}, {static_cast<float>(n) * 64 + 32, 128, static_cast<float>(n) * 64 + 32}, true);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k)
        {
            const float x = static_cast<float>(i) * 64 + 32;
            const float z = static_cast<float>(k) * 64 + 32;
            // Widths vary from 8 to 23, so pillars that start 64 apart never touch; i = 2 and k =
            // 1 give 8 + 17 % 16 = 9. The heights below go through 96, 104, 112 and 120 and stay
            // under the ceiling at 128.
            const float w = static_cast<float>(8 + (i * 7 + k * 3) % 16);
            Append(polygons,
                   MakeBoxFaces({x, 0, z}, {x + w, 96 + static_cast<float>((i + k) % 4) * 8, z + w}, false));
        }
    return polygons;
}

// A sink that records the progress protocol of pane 3 and can act on it.
class CRecordingSink : public CMemorySink
{
public:
    void BeginProgress(int total) override
    {
        CMemorySink::BeginProgress(total);
        Total = total;
        Steps = 0;
        StepCalls = 0;
    }
    void StepProgress(int delta) override
    {
        CMemorySink::StepProgress(delta);
        // A step reported while OnStep runs still reaches the base sink but is not counted and
        // does not call the hook again; without the flag, a hook that causes a step would recurse
        // into itself.
        if (m_Reentered)
            return;
        Steps += delta;
        ++StepCalls;
        if (OnStep)
        {
            m_Reentered = true;
            OnStep(StepCalls);
            m_Reentered = false;
        }
    }

    int Total = 0;
    int Steps = 0;
    int StepCalls = 0;
    bool TreePhase = false;
    std::function<void(int)> OnStep;                   // after each StepProgress of the build
    std::function<void(const std::string&)> OnMessage; // after each write to pane 3

protected:
    void OnWritten(int pane, int flags, bool bullet, const std::string& text) override
    {
        CMemorySink::OnWritten(pane, flags, bullet, text);
        if (pane != STAGE_BSP)
            return;
        // Matches the whole text of one write, tab and trailing dash included. The flag is set
        // before OnMessage runs, so a hook called for this very text already sees the tree phase.
        // It is never cleared, so one sink serves one run.
        if (text == "Building binary space partition tree \t- ")
            TreePhase = true;
        if (OnMessage)
            OnMessage(text);
    }

private:
    bool m_Reentered = false;
};

// A compiler that runs only the BSP stage on an in-memory scene.
void SetUpBSPOnly(CCompiler& compiler, std::function<SceneLists()> scene, const OptionsBSP& bsp = {})
{
    // The loader ignores the file name and builds the scene anew on each call. It holds its own
    // copy of the function, since it is called after this function has returned.
    compiler.SetSceneLoader(
        [scene](const std::string&, SceneLists& out)
        {
            out = scene();
            return true;
        });
    compiler.SetFileName("levels/room.vln");
    CompileSettings settings;
    settings.HSR.Enabled = false;
    settings.ESR.Enabled = false;
    settings.BSP = bsp;
    settings.PRT.Enabled = false;
    settings.PVS.Enabled = false;
    settings.TJR.Enabled = false;
    compiler.SetSettings(settings);
}

const char kOpening[] = "\r\nKestrin v1.0.0\r\n\r\n* Beginning BSP compilation process."
                        "\r\n* Building initial combined plane array \t- Success"
                        "\r\n* Building binary space partition tree \t- Success";
} // namespace

// The expected text takes the fragment count from the tree itself, so the message is checked
// against the data it reports and not against a constant that would change with the split choices.
TEST(BSPStage, PaneTextOfASmallLevel)
{
    struct Case
    {
        const char* Name;
        std::function<SceneLists()> Scene;
        bool Illegal;
    };
    const Case cases[] = {{"closed room", ClosedRoomScene, false}, {"walled room", WalledRoomScene, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CCompiler compiler;
        CMemorySink sink;
        SetUpBSPOnly(compiler, c.Scene);
        compiler.SetSink(&sink);
        ASSERT_TRUE(compiler.Run());
        const CBSPTree* tree = compiler.GetTree();
        ASSERT_NE(tree, nullptr);
        std::string expected = kOpening;
        if (c.Illegal)
        {
            ASSERT_FALSE(tree->IllegalFragments.empty());
            expected += "\r\n\r\nRemoved " + std::to_string(tree->IllegalFragments.size()) +
                        " illegal polygon fragment(s).\r\nRemoved fragment(s) are traceable in the output "
                        "window.\r\n";
        }
        else
            EXPECT_TRUE(tree->IllegalFragments.empty());
        expected += "\r\n* BSP compilation completed successfully.";
        EXPECT_EQ(sink.GetText(STAGE_BSP), expected);
        // The tree is still there after the run, so it must not go on pointing at the sink once
        // the build is over.
        EXPECT_EQ(tree->Sink, nullptr);

        // The brushes are gone into the tree; the statistics describe it.
        for (const auto& mesh : compiler.GetScene().Meshes)
            EXPECT_EQ(mesh, nullptr);
        BSPStatistics stats;
        compiler.GetStatistics(SECTION_BSP, &stats);
        EXPECT_EQ(stats.PostProcessPolygons, tree->GetPolygonCount());
        EXPECT_EQ(stats.NodeCount, tree->GetNodeCount());
        EXPECT_EQ(stats.LeafCount, tree->GetLeafCount());
        EXPECT_EQ(stats.PlaneCount, tree->GetPlaneCount());
    }
}

TEST(BSPStage, ProgressOfTheTreePhaseEndsAtItsTotal)
{
    // Every polygon alive adds one when it is used; a split of an unused polygon makes one more to use and
    // takes one back (-1 -1 +1), so a finished build always steps exactly to its total.
    struct Case
    {
        const char* Name;
        std::function<SceneLists()> Scene;
        OptionsBSP Options;
    };
    const Case cases[] = {
        {"closed room", ClosedRoomScene, TreeOptions()},
        {"walled room", WalledRoomScene, TreeOptions()},
        {"walled room, non-split, sample 1", WalledRoomScene, TreeOptions(TREE_NON_SPLIT, 1)},
        {"walled room, keep back leaves", WalledRoomScene, TreeOptions(TREE_SURFACE_SPLIT, 0, false, 0.5f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CCompiler compiler;
        CRecordingSink sink;
        SetUpBSPOnly(compiler, c.Scene, c.Options);
        compiler.SetSink(&sink);
        ASSERT_TRUE(compiler.Run());
        ASSERT_TRUE(sink.TreePhase);
        BSPStatistics stats;
        compiler.GetStatistics(SECTION_BSP, &stats);
        // Total holds the last range announced, and splits made during the build must not have
        // raised it: it still has to equal the count of polygons before the build.
        EXPECT_EQ(sink.Total, stats.PreProcessPolygons);
        // With 10 polygons and one split of an unused one, 11 uses add 11 and the split takes 1
        // back, which gives 10 again.
        EXPECT_EQ(sink.Steps, sink.Total);
    }
}

// The hook on progress steps requests the stop at a chosen point, and the hook on messages
// inspects the tree from inside Run, because GetTree returns null once the cancelled run has
// ended.
TEST(BSPStage, CancelLeavesEveryPolygonInOnePlace)
{
    struct Case
    {
        bool InTreePhase;
        int AtStep;
    };
    // The last case needs 60 step calls in the tree phase, more than the 42 polygons of the
    // scene's 7 boxes; the pieces made by splits supply the rest. A step that is never reached
    // fails on the check of stopped below.
    const Case cases[] = {{false, 1}, {false, 40}, {true, 1}, {true, 2}, {true, 7}, {true, 25}, {true, 60}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << (c.InTreePhase ? "tree phase, step " : "plane phase, step ") << c.AtStep);
        CCompiler compiler;
        CRecordingSink sink;
        SetUpBSPOnly(compiler, WalledRoomScene);
        compiler.SetSink(&sink);
        bool stopped = false;
        sink.OnStep = [&](int calls)
        {
            // Call numbers start over with each BeginProgress, so the same number can come up in
            // both phases and the phase flag has to match too; stopped keeps the request to a
            // single one.
            if (!stopped && sink.TreePhase == c.InTreePhase && calls == c.AtStep)
            {
                stopped = true;
                compiler.Stop();
            }
        };
        // An ASSERT inside the lambda leaves only the lambda, not the test. This flag is therefore
        // set before the first of them and tells just that the closing message came; failed checks
        // are recorded on their own.
        bool checked = false;
        sink.OnMessage = [&](const std::string& text)
        {
            if (text != "BSP compilation cancelled.")
                return;
            // The closing message is written while the tree still exists (the run discards it afterwards).
            checked = true;
            const CBSPTree* tree = compiler.GetTree();
            ASSERT_NE(tree, nullptr);
            EXPECT_TRUE(tree->BuildList.Empty());
            EXPECT_FALSE(tree->DiscardedPolygons.empty());
            // The set starts with the tree's own polygons. Each pointer from the two other lists
            // must be new to it, so a polygon held by two lists shows up as a failed insert.
            std::set<const CBSPPolygon*> kept;
            for (const auto& p : tree->Polygons)
                kept.insert(p.get());
            for (const auto& p : tree->IllegalFragments)
                EXPECT_TRUE(kept.insert(p.get()).second);
            for (const auto& p : tree->DiscardedPolygons)
                EXPECT_TRUE(kept.insert(p.get()).second);
            for (const auto& leaf : tree->Leaves)
                for (int32_t index : leaf->PolygonIndices)
                    EXPECT_NE(tree->GetPolygon(index), nullptr);
        };
        ASSERT_TRUE(compiler.Run());
        ASSERT_TRUE(stopped);
        EXPECT_TRUE(checked);
        const std::string text = sink.GetText(STAGE_BSP);
        const std::string treeLine = "Building binary space partition tree \t- ";
        const size_t at = text.find(treeLine);
        ASSERT_NE(at, std::string::npos);
        // The tree line is in the pane even when the stop comes in the plane phase, hence the two
        // endings: such a run leaves the waiting text there, while one stopped in the tree phase
        // shows that it is cancelling.
        const std::string tail = text.substr(at + treeLine.size());
        EXPECT_EQ(tail, c.InTreePhase ? "Cancelling...\r\n* BSP compilation cancelled."
                                      : "Please Wait...\r\n* BSP compilation cancelled.");
        EXPECT_EQ(compiler.GetTree(), nullptr);
        const std::string general = sink.GetText(PANE_GENERAL);
        // The word and its line break make 9 characters. The general pane closes this way although
        // the BSP stage was cancelled.
        EXPECT_EQ(general.substr(general.size() - 9), "Success\r\n");
    }
}

TEST(BSPTreeBuild, SameTreeForAnyThreadCount)
{
    struct Case
    {
        const char* Name;
        int Pillars;
        OptionsBSP Options;
    };
    // A hall holds 6 + 6 * n * n polygons: 3462 for 24 pillars a side, 492 for 9 and 870 for 12.
    const Case cases[] = {
        {"sample 60", 24, TreeOptions()},
        {"all candidates", 9, TreeOptions(TREE_SURFACE_SPLIT, 0)},
        {"non-split, heavy split weight", 12, TreeOptions(TREE_NON_SPLIT, 30, true, 20.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const PolygonSet level = PillarHall(c.Pillars);
        int32_t status = -1;
        const std::string reference = SerializeTree(*CompileTree(level, c.Options, &status, 1));
        ASSERT_EQ(status, RESULT_OK);
        for (int32_t threads : {2, 8})
        {
            SCOPED_TRACE(threads);
            EXPECT_EQ(SerializeTree(*CompileTree(level, c.Options, &status, threads)), reference);
        }
    }
}

namespace
{
// Runs `body` on a thread with a small stack, so that a build that recursed per node would overflow.
void RunWithSmallStack(const std::function<void()>& body)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 256 KiB spread over a chain of 6000 nodes leaves about 43 bytes per level, too little for a
    // call frame per node.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto entry = [](void* argument) -> void*
    {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&body)), 0);
    // The body and what it captures by reference live on the caller's stack, so this has to wait
    // for the thread. After the join the caller can read the results without locking.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}
} // namespace

TEST(BSPTreeBuild, DeepChainsDoNotUseTheCallStack)
{
    // Stacked parallel quads with a sample of 1: every node has one leaf in front and the rest behind, so the
    // tree is a chain as deep as there are quads.
    constexpr int kCount = 6000;
    PolygonSet slabs;
    for (int i = 0; i < kCount; ++i)
        slabs.push_back(MakeAxisQuad({0, static_cast<float>(i) * 2, 0}, 4, 1, 1));
    int32_t status = -1;
    // The start values here are picked to fail the checks at the end, so a body that never ran
    // cannot pass: 0 is not kCount, -2 is below 0, and touches has to turn false.
    int32_t nodes = 0;
    int32_t deepLeaf = -2;
    bool touches = true;
    RunWithSmallStack(
        [&]
        {
            auto tree = CompileTree(slabs, TreeOptions(TREE_SURFACE_SPLIT, 1, false), &status);
            nodes = tree->GetNodeCount();
            // Both queries lie at y = 1, between the quads at y = 0 and y = 2. They run on the
            // small stack too, so the lookups are held to the same limit as the build.
            deepLeaf = tree->FindLeaf({0, 1, 0});
            auto probe = MakeAxisQuad({0, 1, 0}, 1, 1, 1);
            touches = tree->PolygonTouchesSolid(probe.get(), 0);
        });
    EXPECT_EQ(status, RESULT_OK);
    EXPECT_EQ(nodes, kCount);
    EXPECT_GE(deepLeaf, 0);
    EXPECT_FALSE(touches);
}

namespace
{
// A plane and its reverse have opposite normals and opposite D, so each pair of components sums to
// zero, as for (0, 1, 0) with D -16 and (0, -1, 0) with D 16. The tolerance absorbs rounding.
bool IsReverse(const CPlane& a, const CPlane& b)
{
    return std::fabs(a.D + b.D) < 0.0001f && std::fabs(a.Normal.x + b.Normal.x) < 0.0001f &&
           std::fabs(a.Normal.y + b.Normal.y) < 0.0001f && std::fabs(a.Normal.z + b.Normal.z) < 0.0001f;
}

// The invariants the portal stage, the PVS and the export rely on.
void ExpectFinishedTreeInvariants(const CBSPTree& tree)
{
    std::vector<int> leafParents(tree.Leaves.size(), 0);
    std::vector<int> nodeParents(tree.Nodes.size(), 0);
    for (const auto& node : tree.Nodes)
    {
        ASSERT_NE(tree.GetPlane(node->PlaneIndex), nullptr);
        ASSERT_NE(node->Front, BSP_SOLID);
        // BSP_SOLID has to be tested before the sign, because it is a marker and not an index. Of
        // the other values, those from 0 up are nodes and the negative ones are coded leaves.
        for (int32_t child : {node->Front, node->Back})
        {
            if (child == BSP_SOLID)
                continue;
            if (child >= 0)
            {
                ASSERT_NE(tree.GetNode(child), nullptr);
                ++nodeParents[static_cast<size_t>(child)];
            }
            else
            {
                ASSERT_NE(tree.GetLeaf(BSPChildToLeaf(child)), nullptr);
                ++leafParents[static_cast<size_t>(BSPChildToLeaf(child))];
            }
        }
    }
    for (size_t i = 0; i < leafParents.size(); ++i)
        EXPECT_EQ(leafParents[i], 1) << "leaf " << i;
    // Starts at 1 because node 0 is the root and has no parent.
    for (size_t i = 1; i < nodeParents.size(); ++i)
        EXPECT_EQ(nodeParents[i], 1) << "node " << i;

    for (const auto& leaf : tree.Leaves)
    {
        std::set<int32_t> seen;
        for (int32_t index : leaf->PolygonIndices)
        {
            EXPECT_NE(tree.GetPolygon(index), nullptr);
            EXPECT_TRUE(seen.insert(index).second);
        }
    }

    // No node in N's front subtree lies on N's plane or its reverse; a node in N's back subtree on the
    // reverse plane has solid behind it.
    for (int32_t n = 0; n < tree.GetNodeCount(); ++n)
    {
        const int32_t planeIndex = tree.Nodes[n]->PlaneIndex;
        const CPlane& plane = *tree.Planes[planeIndex];
        for (int side = 0; side < 2; ++side)
        {
            // An explicit stack of node indices keeps deep chains off the call stack. The visiting
            // order does not matter, because each node is checked on its own against N.
            std::vector<int32_t> pending;
            const int32_t start = side == 0 ? tree.Nodes[n]->Front : tree.Nodes[n]->Back;
            if (start >= 0)
                pending.push_back(start);
            while (!pending.empty())
            {
                const BSPNode& m = *tree.Nodes[pending.back()];
                pending.pop_back();
                // Compared by value, since a reversed plane is a separate entry with an index of
                // its own; for the same plane the index is enough.
                const bool reverse = IsReverse(*tree.Planes[m.PlaneIndex], plane);
                if (side == 0)
                {
                    EXPECT_NE(m.PlaneIndex, planeIndex) << "node " << n;
                    EXPECT_FALSE(reverse) << "node " << n;
                }
                else if (reverse)
                {
                    EXPECT_EQ(m.Back, BSP_SOLID) << "node " << n;
                }
                for (int32_t child : {m.Front, m.Back})
                    if (child >= 0)
                        pending.push_back(child);
            }
        }
    }
}
} // namespace

TEST(BSPTreeBuild, GeneratedLevelsGiveWellFormedTrees)
{
    struct Case
    {
        const char* Name;
        std::function<SceneLists()> Level;
        OptionsBSP Options;
        bool Bounding;
    };
    // The lambdas in the table copy these options when the table is built, so every field has to
    // be set before it.
    MultiRoomOptions rooms;
    rooms.RoomsX = 3;
    rooms.RoomsZ = 3;
    rooms.PillarsPerRoom = 2;
    rooms.Jitter = true;
    const Case cases[] = {
        {"sized 1.5k", [] { return GenerateSizedLevel(1500, 5); }, TreeOptions(), false},
        {"rooms, non-split, bounding faces", [=] { return GenerateMultiRoom(rooms); },
         TreeOptions(TREE_NON_SPLIT), true},
        {"rooms, back leaves kept", [=] { return GenerateMultiRoom(rooms); },
         TreeOptions(TREE_SURFACE_SPLIT, 20, false, 1.0f), true},
        {"walls, sample 1", [] { return GenerateParallelWalls(40); }, TreeOptions(TREE_SURFACE_SPLIT, 1),
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CCompiler compiler;
        OptionsBSP options = c.Options;
        options.AddBoundingPolys = c.Bounding;
        SetUpBSPOnly(compiler, c.Level, options);
        ASSERT_TRUE(compiler.Run());
        const CBSPTree* tree = compiler.GetTree();
        ASSERT_NE(tree, nullptr);
        // Keeps the checks below from passing on a trivial tree, where their loops would have next
        // to nothing to visit.
        ASSERT_GT(tree->GetLeafCount(), 1);
        ExpectFinishedTreeInvariants(*tree);
        BSPStatistics stats;
        compiler.GetStatistics(SECTION_BSP, &stats);
        EXPECT_EQ(stats.PostProcessPolygons, tree->GetPolygonCount());
        EXPECT_EQ(stats.NodeCount, tree->GetNodeCount());
        EXPECT_EQ(stats.LeafCount, tree->GetLeafCount());
        EXPECT_EQ(stats.PlaneCount, tree->GetPlaneCount());
        if (options.TreeType == TREE_SURFACE_SPLIT)
        {
            // Each fragment belongs to exactly one leaf.
            std::vector<int> owners(tree->Polygons.size(), 0);
            for (const auto& leaf : tree->Leaves)
                for (int32_t index : leaf->PolygonIndices)
                    ++owners[static_cast<size_t>(index)];
            for (int count : owners)
                EXPECT_EQ(count, 1);
        }
        if (!options.RemoveBackLeaves)
            continue;
        for (const auto& node : tree->Nodes)
            EXPECT_FALSE(BSPChildIsLeaf(node->Back));
    }
}
