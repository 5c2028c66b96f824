// The tree's shape for small, hand-checkable scenes, and the model's queries.

#include "bsp/BSPTree.h"
#include "contracts/Stages.h"
#include "driver/MemorySink.h"
#include "tests/support/TreeBuilders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace
{
const Vector3 kMin(0, 0, 0);
const Vector3 kMax(64, 32, 128);

std::vector<int32_t> Sorted(std::vector<int32_t> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Every child value of the tree is solid, a valid node or a valid leaf, and every leaf has one parent.
void ExpectValidChildren(const CBSPTree& tree)
{
    std::vector<int> parents(tree.Leaves.size(), 0);
    for (const auto& node : tree.Nodes)
    {
        EXPECT_NE(tree.GetPlane(node->PlaneIndex), nullptr);
        EXPECT_NE(node->Front, BSP_SOLID);
        for (int32_t child : {node->Front, node->Back})
        {
            if (child == BSP_SOLID)
                continue;
            if (child >= 0)
                EXPECT_NE(tree.GetNode(child), nullptr);
            else
            {
                ASSERT_NE(tree.GetLeaf(BSPChildToLeaf(child)), nullptr);
                ++parents[static_cast<size_t>(BSPChildToLeaf(child))];
            }
        }
    }
    for (int count : parents)
        EXPECT_EQ(count, 1);
}
} // namespace

TEST(BSPChild, LeafAndSolidEncoding)
{
    EXPECT_TRUE(BSPChildIsLeaf(-1));
    EXPECT_EQ(BSPChildToLeaf(-1), 0);
    EXPECT_EQ(BSPChildToLeaf(-2), 1);
    EXPECT_EQ(BSPLeafToChild(0), -1);
    EXPECT_FALSE(BSPChildIsLeaf(BSP_SOLID));
    EXPECT_FALSE(BSPChildIsLeaf(0));
    EXPECT_EQ(static_cast<uint32_t>(BSP_SOLID), 0x80000000u);
}

class CBSPTreeShape : public ::testing::TestWithParam<int32_t>
{
};

TEST_P(CBSPTreeShape, ClosedRoomIsAChainOfSixNodesEndingInOneLeaf)
{
    int32_t status = -1;
    auto tree = CompileTree(MakeBoxFaces(kMin, kMax, true), TreeOptions(GetParam()), &status);
    ASSERT_EQ(status, RESULT_OK);
    ASSERT_EQ(tree->GetNodeCount(), 6);
    EXPECT_EQ(tree->GetPlaneCount(), 6);
    for (int32_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(tree->Nodes[i]->Back, BSP_SOLID);
        EXPECT_EQ(tree->Nodes[i]->Front, i < 5 ? i + 1 : -1);
    }
    ASSERT_EQ(tree->GetLeafCount(), 1);
    EXPECT_EQ(Sorted(tree->Leaves[0]->PolygonIndices), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(tree->GetPolygonCount(), 6);
    EXPECT_TRUE(tree->IllegalFragments.empty());
    EXPECT_TRUE(tree->DiscardedPolygons.empty());
    EXPECT_TRUE(tree->BuildList.Empty());
    EXPECT_EQ(tree->Leaves[0]->Bounds, CBounds(kMin, kMax));
    EXPECT_EQ(tree->Bounds, CBounds(kMin, kMax));

    EXPECT_EQ(tree->FindLeaf({32, 16, 64}), 0);
    EXPECT_EQ(tree->FindLeaf({-5, 16, 64}), BSP_SOLID);
    EXPECT_EQ(tree->FindLeaf({32, 16, 129}), BSP_SOLID);
    ExpectValidChildren(*tree);
}

TEST_P(CBSPTreeShape, OutwardBoxGivesOneLeafPerFace)
{
    int32_t status = -1;
    auto tree = CompileTree(MakeBoxFaces(kMin, kMax, false), TreeOptions(GetParam()), &status);
    ASSERT_EQ(status, RESULT_OK);
    ASSERT_EQ(tree->GetNodeCount(), 6);
    ASSERT_EQ(tree->GetLeafCount(), 6);
    std::set<int32_t> faces;
    for (int32_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        const BSPNode& node = *tree->Nodes[i];
        ASSERT_TRUE(BSPChildIsLeaf(node.Front));
        const BSPLeaf& leaf = *tree->Leaves[BSPChildToLeaf(node.Front)];
        ASSERT_EQ(leaf.PolygonIndices.size(), 1u);
        faces.insert(leaf.PolygonIndices[0]);
        EXPECT_EQ(node.Back, i < 5 ? i + 1 : BSP_SOLID);
    }
    EXPECT_EQ(faces.size(), 6u);
    EXPECT_EQ(tree->GetPolygonCount(), 6);
    EXPECT_EQ(tree->FindLeaf({32, 16, 64}), BSP_SOLID);
    const int32_t outside = tree->FindLeaf({-5, 16, 64});
    ASSERT_NE(outside, BSP_SOLID);
    // The leaf just outside the -x face lists that face.
    const int32_t face = tree->Leaves[outside]->PolygonIndices[0];
    EXPECT_EQ(tree->Polygons[face]->Normal, Vector3(-1, 0, 0));
    ExpectValidChildren(*tree);
}

INSTANTIATE_TEST_SUITE_P(TreeTypes, CBSPTreeShape, ::testing::Values(TREE_NON_SPLIT, TREE_SURFACE_SPLIT));

TEST(CBSPTree, CoplanarSameFacingPolygonsAreMarkedTogetherAndGoFront)
{
    // A closed room whose floor is made of two quads on one plane: still one leaf behind a chain of six
    // nodes.
    PolygonSet room = MakeBoxFaces(kMin, kMax, true);
    room[2] = MakeQuad({0, 0, 0}, {0, 0, 64}, {64, 0, 64}, {64, 0, 0}, {0, 1, 0});
    room.push_back(MakeQuad({0, 0, 64}, {0, 0, 128}, {64, 0, 128}, {64, 0, 64}, {0, 1, 0}));
    int32_t status = -1;
    auto tree = CompileTree(room, TreeOptions(), &status);
    ASSERT_EQ(status, RESULT_OK);
    EXPECT_EQ(tree->GetPlaneCount(), 6);
    EXPECT_EQ(tree->GetNodeCount(), 6);
    ASSERT_EQ(tree->GetLeafCount(), 1);
    EXPECT_EQ(tree->Leaves[0]->PolygonIndices.size(), 7u);
    int32_t floorPlane = -1;
    for (const auto& p : tree->Polygons)
    {
        if (p->Normal == Vector3(0, 1, 0))
        {
            if (floorPlane < 0)
                floorPlane = p->PlaneIndex;
            EXPECT_EQ(p->PlaneIndex, floorPlane);
        }
        EXPECT_TRUE(p->UsedAsSplitter);
    }
    for (const auto& node : tree->Nodes)
        EXPECT_EQ(node->Back, BSP_SOLID);
}

TEST(CBSPTree, CoplanarOppositeFacingPolygonGoesBackWithItsOwnPlane)
{
    // A two-sided panel: the second face lies on the first face's plane but faces away from it. On a
    // diagonal plane the signed differences of the two normals cancel, which must not make them count
    // as facing the same way.
    const float h = 0.70710677f;
    struct Case
    {
        const char* Name;
        PolygonSet Panel;
        Vector3 Up;
    };
    std::vector<Case> cases;
    cases.push_back({"axis plane", {}, {0, 1, 0}});
    cases.back().Panel.push_back(MakeAxisQuad({0, 0, 0}, 8, 1, -1));
    cases.back().Panel.push_back(MakeAxisQuad({0, 0, 0}, 8, 1, +1));
    cases.push_back({"diagonal plane", {}, {h, -h, 0}});
    cases.back().Panel.push_back(MakeQuad({0, 0, 8}, {8, 8, 8}, {8, 8, 0}, {0, 0, 0}, {-h, h, 0}));
    cases.back().Panel.push_back(MakeQuad({0, 0, 0}, {8, 8, 0}, {8, 8, 8}, {0, 0, 8}, {h, -h, 0}));
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        int32_t status = -1;
        auto tree = CompileTree(c.Panel, TreeOptions(), &status);
        ASSERT_EQ(status, RESULT_OK);
        ASSERT_EQ(tree->GetPlaneCount(), 2);
        EXPECT_EQ(tree->Planes[0]->Normal, -tree->Planes[1]->Normal);
        ASSERT_EQ(tree->GetNodeCount(), 2);
        // The build list holds the last added polygon first, so the up face splits first.
        const BSPNode& root = *tree->Nodes[0];
        EXPECT_GT(tree->Planes[root.PlaneIndex]->Normal.Dot(c.Up), 0.99f);
        ASSERT_TRUE(BSPChildIsLeaf(root.Front));
        EXPECT_EQ(root.Back, 1);
        const BSPNode& second = *tree->Nodes[1];
        EXPECT_NE(second.PlaneIndex, root.PlaneIndex);
        EXPECT_TRUE(BSPChildIsLeaf(second.Front));
        EXPECT_EQ(second.Back, BSP_SOLID);
        const BSPLeaf& downLeaf = *tree->Leaves[BSPChildToLeaf(second.Front)];
        ASSERT_EQ(downLeaf.PolygonIndices.size(), 1u);
        EXPECT_LT(tree->Polygons[downLeaf.PolygonIndices[0]]->Normal.Dot(c.Up), -0.99f);
    }
}

namespace
{
// A "T": `stem` at x = 0 reaches from z = 0 to z = 8 and faces +x; `bar` at z = 0 crosses x = 0 and faces +z.
// Fed bar first, the stem heads the build list and, with a sample of 1, splits the bar in two.
PolygonSet MakeT()
{
    PolygonSet t;
    t.push_back(MakeQuad({-8, 0, 0}, {8, 0, 0}, {8, 8, 0}, {-8, 8, 0}, {0, 0, 1}));
    t.push_back(MakeQuad({0, 0, 0}, {0, 8, 0}, {0, 8, 8}, {0, 0, 8}, {1, 0, 0}));
    return t;
}
} // namespace

TEST(CBSPTree, SpanningPolygonIsReplacedByTwoFragments)
{
    BSPStatistics stats;
    auto tree = std::make_unique<CBSPTree>();
    tree->Options = TreeOptions(TREE_SURFACE_SPLIT, 1);
    tree->Statistics = &stats;
    PolygonSet t = MakeT();
    const CPolygon* input[] = {t[0].get(), t[1].get()};
    ASSERT_EQ(tree->AddPolygons(input, 2), RESULT_OK);
    EXPECT_EQ(tree->PolygonCounter, 2);
    ASSERT_EQ(tree->Compile(), RESULT_OK);
    EXPECT_EQ(tree->PolygonCounter, 3);
    EXPECT_EQ(stats.PreProcessPolygons, 2);
    EXPECT_EQ(stats.PostProcessPolygons, 3);
    EXPECT_EQ(stats.PlaneCount, 2);
    EXPECT_EQ(stats.NodeCount, tree->GetNodeCount());
    EXPECT_EQ(stats.LeafCount, tree->GetLeafCount());
    // Each fragment is stored once, in exactly one leaf, under its own index.
    std::vector<int> owners(3, 0);
    for (const auto& leaf : tree->Leaves)
        for (int32_t index : leaf->PolygonIndices)
            ++owners[static_cast<size_t>(index)];
    EXPECT_EQ(owners, (std::vector<int>{1, 1, 1}));
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(tree->Polygons[i]->SourceIndex, i);
    int bars = 0;
    for (const auto& p : tree->Polygons)
        bars += p->Normal == Vector3(0, 0, 1);
    EXPECT_EQ(bars, 2);
}

TEST(CBSPTree, NonSplitTreeKeepsUnsplitInputsListedByEveryLeafTheyReach)
{
    auto tree = CompileTree(MakeT(), TreeOptions(TREE_NON_SPLIT, 1));
    ASSERT_EQ(tree->GetPolygonCount(), 2);
    EXPECT_EQ(tree->Polygons[0]->Normal, Vector3(0, 0, 1));
    EXPECT_EQ(tree->Polygons[0]->VertexCount, 4);
    EXPECT_EQ(tree->Polygons[0]->Vertices[0].Position, Vector3(-8, 0, 0));
    int barLeaves = 0;
    for (const auto& leaf : tree->Leaves)
        barLeaves += std::count(leaf->PolygonIndices.begin(), leaf->PolygonIndices.end(), 0);
    EXPECT_EQ(barLeaves, 2);
    EXPECT_EQ(tree->PolygonCounter, 0); // every fragment was freed once its leaf was made
}

TEST(CBSPTree, RemoveBackLeavesMovesIllegalFragmentsAndReports)
{
    // Two overlapping brushes: the parts of one brush's faces inside the other end in back leaves.
    PolygonSet brushes = MakeBoxFaces({0, 0, 0}, {64, 64, 64}, false);
    Append(brushes, MakeBoxFaces({32, 16, 16}, {96, 48, 48}, false));

    struct Case
    {
        bool Remove;
    };
    for (const Case& c : {Case{true}, Case{false}})
    {
        SCOPED_TRACE(c.Remove);
        CMemorySink sink;
        BSPStatistics stats;
        auto tree = std::make_unique<CBSPTree>();
        tree->Options = TreeOptions(TREE_SURFACE_SPLIT, 60, c.Remove);
        tree->Statistics = &stats;
        tree->Sink = &sink;
        std::vector<const CPolygon*> input;
        for (const auto& p : brushes)
            input.push_back(p.get());
        ASSERT_EQ(tree->AddPolygons(input.data(), static_cast<int32_t>(input.size())), RESULT_OK);
        ASSERT_EQ(tree->Compile(), RESULT_OK);

        bool backLeaf = false;
        for (const auto& node : tree->Nodes)
            backLeaf |= BSPChildIsLeaf(node->Back);
        const std::string text = sink.GetText(STAGE_BSP);
        EXPECT_EQ(stats.PostProcessPolygons, tree->GetPolygonCount());
        EXPECT_EQ(tree->PolygonCounter, tree->GetPolygonCount());
        ExpectValidChildren(*tree);
        if (c.Remove)
        {
            EXPECT_FALSE(backLeaf);
            ASSERT_FALSE(tree->IllegalFragments.empty());
            const std::string expected =
                "Success\r\n\r\nRemoved " + std::to_string(tree->IllegalFragments.size()) +
                " illegal polygon fragment(s).\r\nRemoved fragment(s) are traceable in "
                "the output window.\r\n";
            ASSERT_GE(text.size(), expected.size());
            EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
            for (const auto& p : tree->IllegalFragments)
                EXPECT_TRUE(p->UsedAsSplitter);
        }
        else
        {
            EXPECT_TRUE(backLeaf);
            EXPECT_TRUE(tree->IllegalFragments.empty());
            EXPECT_EQ(text.find("illegal"), std::string::npos);
        }
    }
}

TEST(CBSPTree, PlanesMergeOnlyWithinTheLengthTolerance)
{
    // Two up-facing quads at heights y0 and y1, side by side; the cell edge of the plane search sits at
    // 1/16384, so some pairs straddle it.
    const float edge = 1.0f / 16384.0f;
    struct Case
    {
        float Y0;
        float Y1;
        bool Merged;
    };
    const Case cases[] = {
        {0.0f, 0.0f, true},
        {0.0f, 0.000005f, true},
        {0.0f, 0.00002f, false},
        {edge - 0.000003f, edge + 0.000003f, true},
        {edge - 0.000006f, edge + 0.000006f, false},
        {-edge - 0.000004f, -edge + 0.000004f, true},
        {100.0f, 100.0f + 0.0000076293945f, true}, // one float step apart at 100
        {1000.0f, 1000.0001f, false}, // one float step at 1000 is already wider than the tolerance
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Y0 << " / " << c.Y1);
        PolygonSet quads;
        quads.push_back(MakeAxisQuad({0, c.Y0, 0}, 4, 1, 1));
        quads.push_back(MakeAxisQuad({100, c.Y1, 0}, 4, 1, 1));
        auto tree = CompileTree(quads, TreeOptions());
        EXPECT_EQ(tree->GetPlaneCount(), c.Merged ? 1 : 2);
        if (!c.Merged)
            continue;
        // Snapped onto the one plane, which the quad at y1 (first in the build list) defined.
        for (const auto& p : tree->Polygons)
            for (const Vertex& v : p->VertexSpan())
                EXPECT_EQ(v.Position.y, c.Y1);
    }
}

TEST(CBSPTree, PlaneSearchTakesTheLowestMatchingIndex)
{
    // Planes at y = 0 and y = 0.000015 stay apart; a quad at y = 0.0000075 matches both and must take the
    // first. The build list runs backwards, so the quads are fed in reverse of the plane order wanted.
    PolygonSet quads;
    quads.push_back(MakeAxisQuad({0, 0.0000075f, 0}, 4, 1, 1));
    quads.push_back(MakeAxisQuad({100, 0.000015f, 0}, 4, 1, 1));
    quads.push_back(MakeAxisQuad({200, 0.0f, 0}, 4, 1, 1));
    auto tree = CompileTree(quads, TreeOptions());
    ASSERT_EQ(tree->GetPlaneCount(), 2);
    EXPECT_EQ(tree->Planes[0]->D, 0.0f);
    for (const auto& p : tree->Polygons)
    {
        if (p->Vertices[0].Position.x > 50)
            continue;
        EXPECT_EQ(p->PlaneIndex, 0);
        EXPECT_EQ(p->Vertices[0].Position.y, 0.0f);
    }
}

TEST(CBSPTree, SampleOfOneSplitsByTheFirstUnusedPolygonOfEachList)
{
    // Up-facing quads at y = 0, 10, 20, 30, 40. The build list starts at y = 40 (last added), and each side
    // list is pushed at the head, so it holds its polygons in the reverse of their order in the parent list:
    //   node 0: [40 30 20 10 0] splits by 40; behind [0 10 20 30]
    //   node 1: splits by 0; in front [30 20 10 0], nothing behind
    //   node 2: splits by 30; behind [0 10 20]
    //   node 3: 0 is used, so 10 splits; in front [20 10], behind [0] (a back leaf: removal is off)
    //   node 4: splits by 20; 10 behind
    PolygonSet quads;
    for (int i = 0; i < 5; ++i)
        quads.push_back(MakeAxisQuad({0, static_cast<float>(i) * 10, 0}, 4, 1, 1));
    auto tree = CompileTree(quads, TreeOptions(TREE_SURFACE_SPLIT, 1, false));
    struct Expected
    {
        float D;
        int32_t Front;
        int32_t Back;
    };
    const Expected expected[] = {{-40, -1, 1}, {0, 2, BSP_SOLID}, {-30, -2, 3}, {-10, 4, -5}, {-20, -3, -4}};
    ASSERT_EQ(tree->GetNodeCount(), 5);
    for (int32_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(tree->Planes[tree->Nodes[i]->PlaneIndex]->D, expected[i].D);
        EXPECT_EQ(tree->Nodes[i]->Front, expected[i].Front);
        EXPECT_EQ(tree->Nodes[i]->Back, expected[i].Back);
    }
}

TEST(CBSPTree, SampleBoundsTheCandidatesScored)
{
    // The same five stacked quads, list [40 30 20 10 0]: the middle one balances best, but only a sample that
    // reaches it can choose it. A negative sample stops after the first candidate, like 1.
    struct Case
    {
        int32_t Sample;
        float RootD;
    };
    const Case cases[] = {{1, -40}, {2, -30}, {3, -20}, {0, -20}, {60, -20}, {-3, -40}};
    PolygonSet quads;
    for (int i = 0; i < 5; ++i)
        quads.push_back(MakeAxisQuad({0, static_cast<float>(i) * 10, 0}, 4, 1, 1));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Sample);
        int32_t status = -1;
        auto tree = CompileTree(quads, TreeOptions(TREE_SURFACE_SPLIT, c.Sample, false), &status);
        ASSERT_EQ(status, RESULT_OK);
        EXPECT_EQ(tree->Planes[tree->Nodes[0]->PlaneIndex]->D, c.RootD);
    }
}

TEST(CBSPTree, DegenerateInputDoesNotBreakTheBuild)
{
    // Faces without vertices are skipped; a NaN or huge normal gets a plane of its own and never merges.
    PolygonSet room = MakeBoxFaces({0, 0, 0}, {64, 32, 128}, true);
    room.push_back(std::make_unique<CPolygon>());
    room.push_back(MakeAxisQuad({32, 16, 64}, 2, 1, 1));
    room.back()->Normal = {std::nanf(""), 0, 0};
    room.push_back(MakeAxisQuad({32, 8, 64}, 2, 1, 1));
    room.back()->Normal = {3.0e38f, 0, 0};
    int32_t status = -1;
    auto tree = CompileTree(room, TreeOptions(), &status);
    EXPECT_FALSE(IsFailure(status));
    EXPECT_EQ(tree->GetPlaneCount(), 8);
    EXPECT_TRUE(tree->BuildList.Empty());

    CBSPTree empty;
    EXPECT_EQ(empty.AddBoundingPolygons(true), ERROR_INVALID_ARGS);
    EXPECT_TRUE(empty.BuildList.Empty());
    EXPECT_EQ(empty.FindLeaf({0, 0, 0}), BSP_SOLID);
}

TEST(CBSPTree, CompileOfNothingIsInvalid)
{
    CBSPTree tree;
    EXPECT_EQ(tree.Compile(), ERROR_INVALID_ARGS);
    EXPECT_EQ(tree.AddPolygons(nullptr, 3), ERROR_INVALID_ARGS);
    const CPolygon* none[1] = {nullptr};
    EXPECT_EQ(tree.AddPolygons(none, 0), ERROR_INVALID_ARGS);
    EXPECT_EQ(tree.AddPolygons(none, 1), RESULT_OK);
    EXPECT_EQ(tree.Compile(), ERROR_INVALID_ARGS);
    EXPECT_EQ(tree.GetNodeCount(), 0);
}

TEST(CBSPTree, AddPolygonsCountsSourcesAndClearsAFinishedTree)
{
    PolygonSet box = MakeBoxFaces(kMin, kMax, true);
    std::vector<const CPolygon*> input;
    for (const auto& p : box)
        input.push_back(p.get());
    CBSPTree tree;
    tree.Options = TreeOptions(TREE_NON_SPLIT);
    ASSERT_EQ(tree.AddPolygons(input.data(), 3), RESULT_OK);
    ASSERT_EQ(tree.AddPolygons(input.data() + 3, 3), RESULT_OK);
    EXPECT_EQ(tree.PolygonCounter, 6);
    EXPECT_EQ(tree.BuildList.Count(), 6);
    // The head is the last polygon added; the kept copies sit at their source index.
    EXPECT_EQ(tree.BuildList.Head()->SourceIndex, 5);
    ASSERT_EQ(tree.GetPolygonCount(), 6);
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(tree.Polygons[i]->Normal, box[i]->Normal);
    ASSERT_EQ(tree.Compile(), RESULT_OK);
    // A new batch on the empty build list starts a new tree.
    ASSERT_EQ(tree.AddPolygons(input.data(), 1), RESULT_OK);
    EXPECT_EQ(tree.GetNodeCount(), 0);
    EXPECT_EQ(tree.PolygonCounter, 1);
    EXPECT_EQ(tree.GetPolygonCount(), 1);
}

TEST(CBSPTree, BoundingPolygonsEncloseTheSceneFacingIn)
{
    PolygonSet box = MakeBoxFaces(kMin, kMax, false);
    std::vector<const CPolygon*> input;
    for (const auto& p : box)
        input.push_back(p.get());
    for (int32_t type : {TREE_NON_SPLIT, TREE_SURFACE_SPLIT})
    {
        SCOPED_TRACE(type);
        CBSPTree tree;
        tree.Options = TreeOptions(type);
        ASSERT_EQ(tree.AddPolygons(input.data(), 6), RESULT_OK);
        ASSERT_EQ(tree.AddBoundingPolygons(true), RESULT_OK);
        EXPECT_EQ(tree.PolygonCounter, 12);
        // Only a non-split tree keeps copies of them.
        EXPECT_EQ(tree.GetPolygonCount(), type == TREE_NON_SPLIT ? 12 : 0);
        for (const auto& p : tree.Polygons)
            EXPECT_FALSE(p->UsedAsSplitter);
        const CBounds enlarged({-10, -10, -10}, {74, 42, 138});
        const Vector3 centre = enlarged.Center();
        int32_t faces = 0;
        for (const CBSPPolygon* p = tree.BuildList.Head(); p && faces < 6; p = p->Next, ++faces)
        {
            CBounds b;
            p->AddToBounds(b);
            EXPECT_TRUE(b.Min.x >= -10 && b.Max.x <= 74 && b.Min.y >= -10 && b.Max.y <= 42 &&
                        b.Min.z >= -10 && b.Max.z <= 138);
            // Faces in: the centre is in front of each face's plane.
            const CPlane plane(p->Normal, p->Vertices[0].Position);
            EXPECT_GT(plane.SignedDistance(centre), 0.0f);
            EXPECT_EQ(plane.ClassifyPoint(enlarged.Min) == CLASSIFY_ON ||
                          plane.ClassifyPoint(enlarged.Max) == CLASSIFY_ON,
                      true);
            for (const Vertex& v : p->VertexSpan())
                EXPECT_EQ(v.Normal, p->Normal);
        }
        // The inner box is enclosed: the whole build compiles into a leaf around it.
        ASSERT_EQ(tree.Compile(), RESULT_OK);
        EXPECT_NE(tree.FindLeaf({-5, -5, -5}), BSP_SOLID);
        EXPECT_EQ(tree.FindLeaf({-15, 16, 64}), BSP_SOLID);
        EXPECT_EQ(tree.FindLeaf({32, 16, 64}), BSP_SOLID);
    }
}

TEST(CBSPTree, NonSplitTreeKeepsBoundingCopiesItsLeavesReferTo)
{
    // Leaves of a non-split tree name polygons by source index; without the copies those would dangle.
    PolygonSet box = MakeBoxFaces(kMin, kMax, false);
    std::vector<const CPolygon*> input;
    for (const auto& p : box)
        input.push_back(p.get());
    CBSPTree tree;
    tree.Options = TreeOptions(TREE_NON_SPLIT);
    ASSERT_EQ(tree.AddPolygons(input.data(), 6), RESULT_OK);
    ASSERT_EQ(tree.AddBoundingPolygons(false), RESULT_OK);
    ASSERT_EQ(tree.Compile(), RESULT_OK);
    EXPECT_EQ(tree.GetPolygonCount(), 12);
    for (const auto& leaf : tree.Leaves)
        for (int32_t index : leaf->PolygonIndices)
            EXPECT_NE(tree.GetPolygon(index), nullptr);
}

TEST(CBSPTree, FindLeafSendsPointsOnAPlaneToTheFront)
{
    auto tree = CompileTree(MakeBoxFaces(kMin, kMax, true), TreeOptions());
    // On the walls and within 0.01 outside them the point still counts as inside the room.
    for (const Vector3& p : {Vector3(0, 16, 64), Vector3(-0.01f, 16, 64), Vector3(64, 32, 128)})
        EXPECT_EQ(tree->FindLeaf(p), 0);
    EXPECT_EQ(tree->FindLeaf({-0.02f, 16, 64}), BSP_SOLID);
}

TEST(CBSPTree, PolygonTouchesSolid)
{
    auto room = CompileTree(MakeBoxFaces(kMin, kMax, true), TreeOptions());
    struct Case
    {
        const char* Name;
        std::unique_ptr<CPolygon> Polygon;
        bool Touches;
    };
    Case cases[] = {
        {"inside", MakeAxisQuad({32, 16, 64}, 4, 1, 1), false},
        {"outside", MakeAxisQuad({32, 16, -40}, 4, 1, 1), true},
        {"crossing a wall", MakeAxisQuad({32, 16, 0}, 4, 0, 1), true},
        // In the plane of a wall whose back is solid, whichever way it faces.
        {"on a wall facing in", MakeAxisQuad({32, 16, 0}, 4, 2, 1), true},
        {"on a wall facing out", MakeAxisQuad({32, 16, 0}, 4, 2, -1), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(room->PolygonTouchesSolid(c.Polygon.get(), 0), c.Touches);
    }
    EXPECT_FALSE(room->PolygonTouchesSolid(nullptr, 0));
    EXPECT_FALSE(room->PolygonTouchesSolid(cases[1].Polygon.get(), 6));
    EXPECT_FALSE(room->PolygonTouchesSolid(cases[1].Polygon.get(), -1));

    // A box well inside the room touches none of its solid; one through a wall does.
    auto inner = CompileTree(MakeBoxFaces({16, 8, 16}, {48, 24, 48}, false), TreeOptions());
    EXPECT_FALSE(room->AnyPolygonTouchesSolid(*inner));
    auto across = CompileTree(MakeBoxFaces({48, 8, 16}, {80, 24, 48}, false), TreeOptions());
    EXPECT_TRUE(room->AnyPolygonTouchesSolid(*across));
}

TEST(BSPLeaf, AddPolygonsRecordsEachSourceOnceAndCoversEveryFragment)
{
    CBSPPolygonList list;
    auto fragment = [](int32_t source, float x)
    {
        auto p = std::make_unique<CBSPPolygon>();
        auto quad = MakeAxisQuad({x, 0, 0}, 1, 1, 1);
        p->CopyFrom(*quad);
        p->SourceIndex = source;
        return p;
    };
    list.PushFront(fragment(7, 0));
    list.PushFront(fragment(3, 10));
    list.PushFront(fragment(7, 20));
    BSPLeaf leaf;
    leaf.Bounds = CBounds({-100, -100, -100}, {100, 100, 100});
    leaf.AddPolygons(list.Head());
    EXPECT_EQ(leaf.PolygonIndices, (std::vector<int32_t>{7, 3}));
    EXPECT_EQ(leaf.Bounds, CBounds({-1, 0, -1}, {21, 0, 1}));

    // Past the point where the leaf switches to a set, duplicates are still dropped.
    CBSPPolygonList many;
    for (int32_t i = 0; i < 100; ++i)
        many.PushFront(fragment(i % 40, static_cast<float>(i)));
    BSPLeaf big;
    big.AddPolygons(many.Head());
    ASSERT_EQ(big.PolygonIndices.size(), 40u);
    EXPECT_EQ(Sorted(big.PolygonIndices), Sorted(
                                              []
                                              {
                                                  std::vector<int32_t> v;
                                                  for (int32_t i = 0; i < 40; ++i)
                                                      v.push_back(i);
                                                  return v;
                                              }()));
}

TEST(CBSPTree, ClearKeepsOptionsAndPointers)
{
    BSPStatistics stats;
    auto tree = CompileTree(MakeBoxFaces(kMin, kMax, true), TreeOptions(TREE_NON_SPLIT, 7));
    tree->Statistics = &stats;
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(tree->SetPVSData(bytes, 3, true), RESULT_OK);
    tree->Clear();
    EXPECT_EQ(tree->GetNodeCount() + tree->GetLeafCount() + tree->GetPlaneCount() + tree->GetPolygonCount(),
              0);
    EXPECT_EQ(tree->PVSData, nullptr);
    EXPECT_EQ(tree->PVSDataSize, 0u);
    EXPECT_EQ(tree->PVSCompressed, 1);
    EXPECT_EQ(tree->Options.SplitterSample, 7);
    EXPECT_EQ(tree->Statistics, &stats);
    EXPECT_EQ(tree->Bounds, CBounds(kMin, kMax));
}

TEST(CBSPTree, SetPVSDataCopiesTheBytes)
{
    CBSPTree tree;
    uint8_t bytes[] = {9, 0, 4, 255};
    ASSERT_EQ(tree.SetPVSData(bytes, 4, false), RESULT_OK);
    bytes[0] = 1;
    ASSERT_NE(tree.PVSData, nullptr);
    EXPECT_EQ(tree.PVSDataSize, 4u);
    EXPECT_EQ(tree.PVSCompressed, 0);
    EXPECT_EQ(std::vector<uint8_t>(tree.PVSData.get(), tree.PVSData.get() + 4),
              (std::vector<uint8_t>{9, 0, 4, 255}));
    ASSERT_EQ(tree.SetPVSData(nullptr, 0, true), RESULT_OK);
    EXPECT_EQ(tree.PVSDataSize, 0u);
    EXPECT_EQ(tree.PVSCompressed, 1);
}

TEST(CBSPTree, IndexAccessorsRejectOutOfRange)
{
    auto tree = CompileTree(MakeBoxFaces(kMin, kMax, true), TreeOptions());
    EXPECT_NE(tree->GetNode(5), nullptr);
    EXPECT_EQ(tree->GetNode(6), nullptr);
    EXPECT_EQ(tree->GetNode(-1), nullptr);
    EXPECT_EQ(tree->GetLeaf(1), nullptr);
    EXPECT_EQ(tree->GetPlane(6), nullptr);
    EXPECT_EQ(tree->GetPolygon(-2), nullptr);
    EXPECT_EQ(tree->GetPortal(0), nullptr);
    auto portal = std::make_unique<BSPPortal>();
    EXPECT_EQ(tree->AddPortal(std::move(portal)), 0);
    EXPECT_NE(tree->GetPortal(0), nullptr);
}

TEST(CBSPPolygon, SplitCarriesBuildFieldsOnly)
{
    auto quad = MakeAxisQuad({0, 0, 0}, 4, 1, 1);
    auto source = CBSPPolygon::MakeCopy(*quad);
    ASSERT_NE(source, nullptr);
    source->UsedAsSplitter = true;
    source->SourceIndex = 12;
    source->PlaneIndex = 4;
    source->Removed = true;
    source->FrontFragment = 2;
    source->DrawStamp = 99;
    source->TextureIndex = 5;
    CBSPPolygon front;
    CBSPPolygon back;
    ASSERT_EQ(source->SplitWithBuildFields(CPlane({1, 0, 0}, 0.0f), &front, &back), RESULT_OK);
    for (const CBSPPolygon* part : {&front, &back})
    {
        EXPECT_EQ(part->VertexCount, 4);
        EXPECT_TRUE(part->UsedAsSplitter);
        EXPECT_EQ(part->SourceIndex, 12);
        EXPECT_EQ(part->PlaneIndex, 4);
        EXPECT_FALSE(part->Removed);
        EXPECT_EQ(part->FrontFragment, -1);
        EXPECT_EQ(part->DrawStamp, 0u);
        EXPECT_EQ(part->TextureIndex, 5);
    }
    // A copy of a polygon starts with fresh build fields.
    auto copy = CBSPPolygon::MakeCopy(*source);
    EXPECT_FALSE(copy->UsedAsSplitter);
    EXPECT_EQ(copy->SourceIndex, -1);
    EXPECT_EQ(copy->DrawStamp, 0u);
    EXPECT_EQ(copy->TextureIndex, 5);
}

TEST(BSPPortal, SplitCarriesOwnerAndLeaves)
{
    BSPPortal portal;
    ASSERT_TRUE(portal.GenerateFromPlane(CPlane({0, 1, 0}, 0.0f), CBounds({-4, -4, -4}, {4, 4, 4})));
    portal.OwnerNode = 3;
    portal.Leaf[0] = 1;
    portal.Leaf[1] = 2;
    BSPPortal front;
    BSPPortal back;
    ASSERT_EQ(portal.SplitPortal(CPlane({1, 0, 0}, 0.0f), &front, &back), RESULT_OK);
    for (const BSPPortal* part : {&front, &back})
    {
        EXPECT_GE(part->VertexCount, 3);
        EXPECT_EQ(part->OwnerNode, 3);
        EXPECT_EQ(part->Leaf[0], 1);
        EXPECT_EQ(part->Leaf[1], 2);
    }
}

TEST(CBSPPolygonList, LongListsAreFreedWithoutRecursion)
{
    CBSPPolygonList list;
    for (int i = 0; i < 200000; ++i)
        list.PushFront(std::make_unique<CBSPPolygon>());
    EXPECT_EQ(list.Count(), 200000);
    CBSPPolygonList moved = std::move(list);
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(moved.Count(), 200000);
}
