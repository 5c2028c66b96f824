// The tree build against a plain reference: linear plane search, every candidate classified vertex by
// vertex with CPlane::ClassifyPoints, and the node recursion on the call stack. The production build hashes
// planes, packs and pre-screens the scoring, runs it on several threads and keeps its own stack; none of that
// may change a single byte of the tree.

#include "bsp/BSPTree.h"
#include "core/Mesh.h"
#include "core/Status.h"
#include "tests/support/TreeBuilders.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
// Works on a borrowed tree whose BuildList already holds the input, and consumes that list.
// Compile gives every polygon a plane index before BuildNode starts, because the partitioning
// compares those indices; SelectSplitter, OnlyUsed and Leaf then serve each step of the recursion.
class CReferenceBuild
{
public:
    explicit CReferenceBuild(CBSPTree& tree) : m_Tree(tree) {}

    int32_t Compile()
    {
        if (m_Tree.BuildList.Empty())
            return ERROR_INVALID_ARGS;
        for (CBSPPolygon* p = m_Tree.BuildList.Head(); p; p = p->Next)
        {
            Vector3 centroid;
            for (const Vertex& v : p->VertexSpan())
                centroid = centroid + v.Position;
            centroid = centroid / static_cast<float>(p->VertexCount);
            const CPlane candidate(p->Normal, centroid);
            int32_t found = -1;
            // The first match wins and new planes go to the end, so plane numbers follow the order
            // of first appearance. All four values must agree within 0.00001: equal normals with D
            // of 0 and 0.004 make two planes.
            for (int32_t i = 0; i < m_Tree.GetPlaneCount() && found < 0; ++i)
            {
                const CPlane& q = *m_Tree.Planes[i];
                if (std::fabs(q.D - candidate.D) < 0.00001f &&
                    std::fabs(q.Normal.x - candidate.Normal.x) < 0.00001f &&
                    std::fabs(q.Normal.y - candidate.Normal.y) < 0.00001f &&
                    std::fabs(q.Normal.z - candidate.Normal.z) < 0.00001f)
                    found = i;
            }
            if (found < 0)
            {
                m_Tree.AddPlane();
                found = m_Tree.GetPlaneCount() - 1;
                *m_Tree.Planes[found] = candidate;
            }
            p->PlaneIndex = found;
            // Snaps onto the stored plane, not onto the polygon's own candidate, so that polygons
            // sharing an index lie on one and the same plane.
            Snap(*p, *m_Tree.Planes[found]);
        }
        m_Tree.AddNode();
        CBSPPolygonList list = std::move(m_Tree.BuildList);
        const int32_t status = BuildNode(0, list);
        if (IsFailure(status))
            return status;
        m_Tree.Bounds.Reset();
        for (const auto& p : m_Tree.Polygons)
            p->AddToBounds(m_Tree.Bounds);
        return RESULT_OK;
    }

private:
    // Moves each vertex along the normal by its signed distance, which presumes a unit normal.
    // With normal (0, 1, 0) and D = -16, a vertex at y = 16.25 is 0.25 off and lands at y = 16.
    static void Snap(CPolygonBase& p, const CPlane& plane)
    {
        for (Vertex& v : p.VertexSpan())
            v.Position = v.Position - plane.Normal * (plane.Normal.Dot(v.Position) + plane.D);
    }

    // Scores each unused polygon by the imbalance of its two sides plus the weighted count of
    // polygons it would split; the lowest score wins. With 10 in front, 4 behind and 2 spanning at
    // weight 3 that is 6 + 6 = 12. Returns null if no candidate scores below the start value.
    CBSPPolygon* SelectSplitter(const CBSPPolygonList& list)
    {
        const int32_t sample = m_Tree.Options.SplitterSample;
        CBSPPolygon* best = nullptr;
        uint32_t bestScore = 10000000;
        int32_t scored = 0;
        for (CBSPPolygon* c = list.Head(); c; c = c->Next)
        {
            if (!c->UsedAsSplitter)
            {
                const CPlane test(c->Normal, c->Vertices[0].Position);
                int32_t front = 0, back = 0, spanning = 0;
                for (const CBSPPolygon* p = list.Head(); p; p = p->Next)
                {
                    const int32_t side = test.ClassifyPoints(&p->Vertices[0].Position, p->VertexCount, 32);
                    front += side == CLASSIFY_FRONT;
                    back += side == CLASSIFY_BACK;
                    spanning += side == CLASSIFY_SPANNING;
                }
                const float value = static_cast<float>(std::abs(front - back)) +
                                    static_cast<float>(spanning) * m_Tree.Options.SplitHeuristic;
                // Truncates toward zero, then wraps a negative result: 12.75 gives 12, but -1.5
                // gives -1 and so 4294967295, far above the start value of bestScore. The step
                // through int32_t matters, since casting -1.5 straight to an unsigned type is
                // undefined.
                const uint32_t score = static_cast<uint32_t>(static_cast<int32_t>(value));
                // Strictly less, so the earlier of two equal candidates stays and the list order
                // decides ties.
                if (score < bestScore)
                {
                    best = c;
                    bestScore = score;
                }
                ++scored;
            }
            if (sample != 0 && scored >= sample && best)
                break;
        }
        return best;
    }

    // True for an empty list as well: an empty front list thus becomes an empty leaf, while
    // BuildNode has to test for an empty back list separately.
    static bool OnlyUsed(const CBSPPolygonList& list)
    {
        for (const CBSPPolygon* p = list.Head(); p; p = p->Next)
            if (!p->UsedAsSplitter)
                return false;
        return true;
    }

    void Leaf(CBSPPolygonList& list)
    {
        m_Tree.AddLeaf();
        BSPLeaf& leaf = *m_Tree.Leaves.back();
        if (m_Tree.Options.TreeType == TREE_NON_SPLIT)
        {
            leaf.AddPolygons(list.Head());
            m_Tree.PolygonCounter -= list.Count();
            list.Clear();
            return;
        }
        // Each polygon gets the position it will have in Polygons before the leaf takes the list;
        // the loop below then moves them in the same order. With 40 polygons stored, a list of
        // three gets 40, 41 and 42.
        int32_t index = m_Tree.GetPolygonCount();
        for (CBSPPolygon* p = list.Head(); p; p = p->Next)
            p->SourceIndex = index++;
        leaf.AddPolygons(list.Head());
        while (auto p = list.PopFront())
            m_Tree.Polygons.push_back(std::move(p));
    }

    // Divides the list by the chosen plane, then finishes the whole front subtree before the back
    // one, so nodes and leaves are numbered depth first. Empties the list it is given, and fails
    // if no polygon in it can be chosen as splitter.
    int32_t BuildNode(int32_t i, CBSPPolygonList& list)
    {
        CBSPPolygon* s = SelectSplitter(list);
        if (!s)
            return ERROR_BUILD_FAILED;
        s->UsedAsSplitter = true;
        m_Tree.Nodes[i]->PlaneIndex = s->PlaneIndex;
        const CPlane plane = *m_Tree.Planes[s->PlaneIndex];
        const int32_t splitIndex = s->PlaneIndex;
        CBSPPolygonList front, back;
        // PushFront reverses the order: A, B, C that all lie in front become C, B, A. The child's
        // scan depends on that order, both for ties and for which candidates fall into the sample.
        while (auto p = list.PopFront())
        {
            // An equal index counts as on the plane without any arithmetic, so rounding cannot put
            // a polygon beside its own plane.
            const int32_t side = p->PlaneIndex == splitIndex ? CLASSIFY_ON : p->Classify(plane);
            if (side == CLASSIFY_ON)
            {
                // A polygon facing the same way is used up together with the splitter and goes to
                // the front. One facing the opposite way goes to the back with its flag untouched,
                // so it can still become a splitter there.
                if (plane.SameFacing(m_Tree.Planes[p->PlaneIndex]->Normal))
                {
                    p->UsedAsSplitter = true;
                    front.PushFront(std::move(p));
                }
                else
                    back.PushFront(std::move(p));
            }
            else if (side == CLASSIFY_FRONT)
                front.PushFront(std::move(p));
            else if (side == CLASSIFY_BACK)
                back.PushFront(std::move(p));
            else
            {
                auto f = std::make_unique<CBSPPolygon>();
                auto g = std::make_unique<CBSPPolygon>();
                p->SplitWithBuildFields(plane, f.get(), g.get());
                // Each piece is snapped back onto the plane of the polygon it came from, since cut
                // points carry rounding error.
                Snap(*f, *m_Tree.Planes[p->PlaneIndex]);
                Snap(*g, *m_Tree.Planes[p->PlaneIndex]);
                front.PushFront(std::move(f));
                back.PushFront(std::move(g));
                ++m_Tree.PolygonCounter;
            }
        }
        BSPNode& node = *m_Tree.Nodes[i];
        node.Bounds.Reset();
        for (const CBSPPolygon* p = front.Head(); p; p = p->Next)
            p->AddToBounds(node.Bounds);
        for (const CBSPPolygon* p = back.Head(); p; p = p->Next)
            p->AddToBounds(node.Bounds);

        if (OnlyUsed(front))
        {
            Leaf(front);
            // The newest leaf has index count - 1, and leaf k is stored as -(k + 1): the first
            // leaf gives -1, which cannot be mistaken for node 0.
            m_Tree.Nodes[i]->Front = -m_Tree.GetLeafCount();
        }
        else
        {
            m_Tree.AddNode();
            const int32_t child = m_Tree.GetNodeCount() - 1;
            m_Tree.Nodes[i]->Front = child;
            const int32_t status = BuildNode(child, front);
            if (IsFailure(status))
                return status;
        }
        if (m_Tree.Options.RemoveBackLeaves && !back.Empty() && OnlyUsed(back))
        {
            m_Tree.PolygonCounter -= back.Count();
            while (auto p = back.PopFront())
                m_Tree.IllegalFragments.push_back(std::move(p));
            m_Tree.Nodes[i]->Back = BSP_SOLID;
        }
        else if (back.Empty())
            m_Tree.Nodes[i]->Back = BSP_SOLID;
        else if (OnlyUsed(back))
        {
            Leaf(back);
            m_Tree.Nodes[i]->Back = -m_Tree.GetLeafCount();
        }
        else
        {
            m_Tree.AddNode();
            const int32_t child = m_Tree.GetNodeCount() - 1;
            m_Tree.Nodes[i]->Back = child;
            return BuildNode(child, back);
        }
        return RESULT_OK;
    }

    CBSPTree& m_Tree;
};

// Copies the polygons, so the set stays valid after the scene is gone; null meshes and detail
// meshes are passed over.
PolygonSet BrushPolygons(const SceneLists& scene)
{
    PolygonSet polygons;
    for (const auto& mesh : scene.Meshes)
    {
        if (!mesh || mesh->IsDetail())
            continue;
        for (const auto& p : mesh->Polygons)
        {
            auto copy = std::make_unique<CPolygon>();
            copy->CopyFrom(*p);
            polygons.push_back(std::move(copy));
        }
    }
    return polygons;
}

std::unique_ptr<CBSPTree> ReferenceTree(const PolygonSet& polygons, const OptionsBSP& options)
{
    auto tree = std::make_unique<CBSPTree>();
    tree->Options = options;
    std::vector<const CPolygon*> input;
    for (const auto& p : polygons)
        input.push_back(p.get());
    EXPECT_EQ(tree->AddPolygons(input.data(), static_cast<int32_t>(input.size())), RESULT_OK);
    EXPECT_EQ(CReferenceBuild(*tree).Compile(), RESULT_OK);
    return tree;
}
} // namespace

namespace
{
// Boxes 0 to 7 and 8 to 15 go through the same eight steps, first near the origin and then far
// out. Box 5, for example, has s = 0.013 and starts at x = 32.013 and z = 31.987.
SceneLists ToleranceSteppedBoxes()
{
    SceneLists scene;
    const float steps[] = {0.0f, 0.004f, 0.0099f, 0.01f, 0.0101f, 0.013f, -0.0099f, -0.0101f};
    for (int k = 0; k < 16; ++k)
    {
        // Around 98304 neighbouring floats are 0.0078125 apart, so there steps of 0.0099 and
        // 0.0101 round to the same offset in x, while y and z keep the finer values.
        const float base = k < 8 ? 0.0f : 98304.0f;
        const float s = steps[k % 8];
        const Vector3 lo(base + 32.0f * static_cast<float>(k % 4) + s, s,
                         16.0f * static_cast<float>(k % 3) - s);
        auto mesh = std::make_unique<CMesh>();
        for (auto& p : MakeBoxFaces(lo, lo + Vector3(32.0f + s, 24.0f - s, 16.0f), false))
            mesh->Polygons.push_back(std::move(p));
        mesh->ComputeBounds();
        scene.Meshes.push_back(std::move(mesh));
    }
    return scene;
}
} // namespace

TEST(BSPTreeReference, BuildMatchesThePlainAlgorithm)
{
    struct Case
    {
        const char* Name;
        std::function<SceneLists()> Level;
        OptionsBSP Options;
    };
    MultiRoomOptions jittered;
    jittered.RoomsX = 3;
    jittered.RoomsZ = 2;
    jittered.PillarsPerRoom = 4;
    jittered.Jitter = true;
    jittered.Seed = 7;
    const Case cases[] = {
        {"sized 1k", [] { return GenerateSizedLevel(1000); }, TreeOptions()},
        {"sized 3k, 4 threads worth of work", [] { return GenerateSizedLevel(3000, 3); }, TreeOptions()},
        {"rooms, non-split", [=] { return GenerateMultiRoom(jittered); }, TreeOptions(TREE_NON_SPLIT)},
        {"rooms, all candidates, low split weight", [=] { return GenerateMultiRoom(jittered); },
         TreeOptions(TREE_SURFACE_SPLIT, 0, true, 0.25f)},
        {"rooms, keep back leaves", [=] { return GenerateMultiRoom(jittered); },
         TreeOptions(TREE_SURFACE_SPLIT, 10, false, 8.0f)},
        {"walls, sample 1", [] { return GenerateParallelWalls(60); }, TreeOptions(TREE_SURFACE_SPLIT, 1)},
        // A negative weight makes splitting candidates unchoosable, so the scan runs past the sample.
        {"rooms, sample 1, negative split weight", [=] { return GenerateMultiRoom(jittered); },
         TreeOptions(TREE_SURFACE_SPLIT, 1, true, -0.1f)},
        {"slabs", [] { return GenerateParallelSlabs(80); }, TreeOptions()},
        // Boxes stepped by fractions of the 0.01 plane tolerance, so that faces of one lie just inside and
        // just outside the tolerance of the other boxes' axial planes, some far from the origin.
        {"boxes around the tolerance", [] { return ToleranceSteppedBoxes(); },
         TreeOptions(TREE_SURFACE_SPLIT, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The level is generated once per case, so the reference and all four thread counts work
        // from the same polygons in the same order.
        const PolygonSet polygons = BrushPolygons(c.Level());
        const std::string expected = SerializeTree(*ReferenceTree(polygons, c.Options));
        // Several threads also build back subtrees apart and append them renumbered.
        for (int32_t threads : {1, 2, 4, 8})
        {
            SCOPED_TRACE(threads);
            int32_t status = -1;
            auto tree = CompileTree(polygons, c.Options, &status, threads);
            ASSERT_EQ(status, RESULT_OK);
            EXPECT_EQ(SerializeTree(*tree), expected);
        }
    }
}
