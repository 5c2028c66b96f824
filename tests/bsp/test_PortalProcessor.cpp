/*
 * Runs CPortalProcessor on two kinds of trees: small ones spelled out node by node, whose portals
 * can be listed by hand, and trees compiled from generated levels, which are checked by their
 * properties. Most tests call Process for the whole stage; those that call LeafSide, PlaceInLeaf
 * or ClipPortal directly call Prepare first. Portals are compared as triples of owner and leaves,
 * or as raw bytes with their vertices, so their order counts as much as their content.
 * CWholeTreeDescent works out the same list in a slow and plain way and is the reference for the
 * last test.
 */
#include "bsp/PortalProcessor.h"

#include "contracts/Stages.h"
#include "driver/MemorySink.h"
#include "tests/support/SceneBuilders.h"
#include "tests/support/TreeBuilders.h"
#include "tests/support/VisBuilders.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <set>

namespace
{

// Tells portals apart in the hand-made trees: the node whose plane the portal lies in and the
// leaves in front of and behind it. The defaulted == lets whole vectors be compared, so a wrong
// order fails too.
struct PortalKey
{
    int32_t Owner;
    int32_t Front;
    int32_t Back;
    bool operator==(const PortalKey&) const = default;
};

// Keeps the order of tree.Portals, so key k describes the portal that leaves list as index k.
std::vector<PortalKey> Keys(const CBSPTree& tree)
{
    std::vector<PortalKey> keys;
    for (const auto& p : tree.Portals)
        keys.push_back({p->OwnerNode, p->Leaf[0], p->Leaf[1]});
    return keys;
}

CBounds PortalBounds(const BSPPortal& portal)
{
    CBounds box;
    portal.AddToBounds(box);
    return box;
}

// Leaves reachable from `start` through portals.
std::set<int32_t> Reachable(const CBSPTree& tree, int32_t start)
{
    // A leaf is marked when it is queued, not when it is taken out, so it is queued once and the
    // loop ends even where portals form a ring.
    std::set<int32_t> seen{start};
    std::queue<int32_t> open;
    open.push(start);
    while (!open.empty())
    {
        const int32_t l = open.front();
        open.pop();
        for (int32_t c : tree.Leaves[static_cast<size_t>(l)]->PortalIndices)
        {
            const BSPPortal& p = *tree.Portals[static_cast<size_t>(c)];
            // Both leaves of a portal list it, so the neighbour is whichever entry is not l
            // itself.
            const int32_t other = p.Leaf[0] == l ? p.Leaf[1] : p.Leaf[0];
            if (seen.insert(other).second)
                open.push(other);
        }
    }
    return seen;
}

SceneLists TwoRooms()
{
    MultiRoomOptions options;
    options.RoomsX = 2;
    options.RoomsZ = 1;
    options.DetailMesh = false;
    return GenerateMultiRoom(options);
}

Vector3 Centre(const RoomBox& box)
{
    return (box.Min + box.Max) * 0.5f;
}

} // namespace

TEST(CPortalProcessor, FourLeafTreeGivesPortalsInOwnerThenClipOrder)
{
    auto tree = MakeFourLeafTree();
    CPortalProcessor processor;
    PRTStatistics stats;
    processor.Statistics = &stats;
    ASSERT_EQ(processor.Process(tree.get()), RESULT_OK);

    // Node 0's square lies in its own plane: front fragments (leaves 0 and 1) first, then each sent to
    // the back, the later fragment's results first. Nodes 3 and 4 have solid backs and make none.
    const std::vector<PortalKey> expected = {{0, 1, 2}, {0, 0, 2}, {0, 0, 3}, {1, 0, 1}, {2, 2, 3}};
    EXPECT_EQ(Keys(*tree), expected);
    // Nodes 3 and 4 are counted as well, although they make no portal.
    EXPECT_EQ(stats.NodeCount, 5);
    EXPECT_EQ(stats.PortalCount, 5);

    // The keys above read from the leaves' side: leaf 0 occurs in keys 1, 2 and 3, leaf 2 in keys
    // 0, 1 and 4. The indices in each list ascend.
    const std::vector<std::vector<int32_t>> leafPortals = {{1, 2, 3}, {0, 3}, {0, 1, 4}, {2, 4}};
    for (int32_t l = 0; l < 4; ++l)
    {
        SCOPED_TRACE(l);
        EXPECT_EQ(tree->Leaves[static_cast<size_t>(l)]->PortalIndices, leafPortals[static_cast<size_t>(l)]);
    }

    // The portal between leaves 1 and 2 is the part of x = 0 with z < 0 and y > 0.
    const CBounds box = PortalBounds(*tree->Portals[0]);
    EXPECT_FLOAT_EQ(box.Min.x, 0.0f);
    EXPECT_FLOAT_EQ(box.Max.x, 0.0f);
    EXPECT_NEAR(box.Min.y, 0.0f, 1e-4f);
    EXPECT_NEAR(box.Max.z, 0.0f, 1e-4f);
    // The outer edges depend on the tree's bounds, so it is enough that the portal reaches well
    // away from the two cut lines.
    EXPECT_GT(box.Max.y, 10.0f);
    EXPECT_LT(box.Min.z, -10.0f);
}

TEST(CPortalProcessor, LeafSideMatchesOnlyFrontChildLeavesOfTheOwnersSubtrees)
{
    // Node 0 splits x; its back subtree ends in a leaf hanging as a back child (leaf 2).
    const CPlane x(Vector3(1, 0, 0), 0.0f);
    const CPlane y(Vector3(0, 1, 0), 0.0f);
    auto tree = MakeTree({{x, BSPLeafToChild(0), 1}, {y, BSPLeafToChild(1), BSPLeafToChild(2)}}, 3,
                         CBounds(Vector3(-10, -10, -10), Vector3(10, 10, 10)));
    CPortalProcessor processor;
    ASSERT_EQ(processor.Prepare(tree.get()), RESULT_OK);

    struct Case
    {
        int32_t Leaf, Node, Side;
    };
    // Side 0 means under the node's front, 1 under its back, 2 neither. Leaf 2 lies behind node 0
    // but gives 2, because it hangs as the back child of node 1. Leaf 0 is outside node 1's
    // subtree, and node 7 does not exist; both must give 2 as well.
    const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {1, 1, 0}, {0, 1, 2}, {2, 1, 2}, {0, 7, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "leaf " << c.Leaf << " node " << c.Node);
        EXPECT_EQ(processor.LeafSide(c.Leaf, c.Node), c.Side);
    }

    // A fragment coming to rest in a leaf on neither side of its owner is destroyed.
    auto portal = std::make_unique<BSPPortal>();
    portal->OwnerNode = 1;
    EXPECT_EQ(processor.PlaceInLeaf(std::move(portal), BSPLeafToChild(0)), nullptr);
    // Leaves behind a polygon (back children) get no portals: node 1's square would join 1 and 2.
    EXPECT_EQ(processor.Process(tree.get()), RESULT_OK);
    // Node 0's square is cut at y = 0 on its way through the back: the upper piece joins leaves 0
    // and 1, the lower one ends in leaf 2 and is dropped.
    for (const auto& p : tree->Portals)
        EXPECT_NE(p->Leaf[1], 2);
}

TEST(CPortalProcessor, BrokenTreesFailWithInvalidIndex)
{
    const CPlane x(Vector3(1, 0, 0), 0.0f);
    const CBounds box(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    struct Case
    {
        const char* Name;
        std::vector<NodeSpec> Nodes;
        int32_t Leaves;
    };
    // Each case breaks one rule: a child index must exist, a front child may not be solid, a
    // descent must end, and a leaf hangs in one place only. In the cycle nodes 0 and 1 are each
    // other's front child; in the last case leaf 0 is both the back of node 0 and the front of
    // node 1.
    const Case cases[] = {
        {"front leaf out of range", {{x, BSPLeafToChild(3), BSP_SOLID}}, 1},
        {"front child node out of range", {{x, 5, BSP_SOLID}}, 1},
        {"solid front", {{x, BSP_SOLID, BSPLeafToChild(0)}}, 1},
        {"cycle", {{x, 1, BSP_SOLID}, {x, 0, BSP_SOLID}}, 0},
        {"leaf under two nodes", {{x, 1, BSPLeafToChild(0)}, {x, BSPLeafToChild(0), BSP_SOLID}}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        auto tree = MakeTree(c.Nodes, c.Leaves, box);
        CMemorySink sink;
        CPortalProcessor processor;
        processor.Sink = &sink;
        EXPECT_EQ(processor.Process(tree.get()), ERROR_INVALID_INDEX);
        EXPECT_NE(sink.GetText(STAGE_PRT).find("Failure!"), std::string::npos);
        EXPECT_TRUE(tree->Portals.empty());
    }
    // No tree, and the tree of an empty scene (no nodes): nothing to compile from, no broken index.
    CPortalProcessor processor;
    EXPECT_EQ(processor.Process(nullptr), ERROR_INVALID_ARGS);
    EXPECT_EQ(processor.Process(MakeTree({}, 0, box).get()), ERROR_INVALID_ARGS);
}

TEST(CPortalProcessor, ClosedConvexRoomHasNoPortals)
{
    // Six inward faces: a chain of nodes, each with a solid back.
    auto room = CompileTree(MakeBoxFaces({0, 0, 0}, {128, 128, 128}, true), TreeOptions());
    ASSERT_EQ(room->GetNodeCount(), 6);
    // Neither Sink nor Statistics is set here; Process has to work without them.
    CPortalProcessor roomProcessor;
    EXPECT_EQ(roomProcessor.Process(room.get()), RESULT_OK);
    EXPECT_TRUE(room->Portals.empty());

    // The smallest valid tree: one leaf in front and solid behind, so the square has nothing to
    // join. Zero portals must still be reported as a success.
    auto inward = MakeTree({{CPlane(Vector3(1, 0, 0), 0.0f), BSPLeafToChild(0), BSP_SOLID}}, 1,
                           CBounds(Vector3(-1, -1, -1), Vector3(1, 1, 1)));
    CMemorySink sink;
    CPortalProcessor processor;
    PRTStatistics stats;
    processor.Sink = &sink;
    processor.Statistics = &stats;
    EXPECT_EQ(processor.Process(inward.get()), RESULT_OK);
    EXPECT_EQ(stats.PortalCount, 0);
    EXPECT_EQ(sink.GetText(STAGE_PRT), "* Compiling scene portal information \t- Success");
}

TEST(CPortalProcessor, TwoRoomsJoinedThroughTheirDoorway)
{
    // The room counts must stay the same as in TwoRooms: MultiRoomInterior works out the room
    // centres below from these options, not from the compiled level.
    MultiRoomOptions options;
    options.RoomsX = 2;
    options.RoomsZ = 1;
    auto compiler = CompileScene(TwoRooms, OptionsPVS{});
    const CBSPTree& tree = *compiler->GetTree();
    ASSERT_FALSE(tree.Portals.empty());

    CPortalProcessor sides;
    // Prepare takes a tree that is not const. It is called here on the finished tree only so that
    // LeafSide can be asked about it.
    ASSERT_EQ(sides.Prepare(const_cast<CBSPTree*>(&tree)), RESULT_OK);
    for (int32_t k = 0; k < tree.GetPortalCount(); ++k)
    {
        SCOPED_TRACE(k);
        const BSPPortal& p = *tree.Portals[static_cast<size_t>(k)];
        EXPECT_NE(p.Leaf[0], p.Leaf[1]);
        // A node with solid behind it makes no square, so it can own no portal.
        EXPECT_NE(tree.Nodes[static_cast<size_t>(p.OwnerNode)]->Back, BSP_SOLID);
        EXPECT_EQ(sides.LeafSide(p.Leaf[0], p.OwnerNode), 0);
        EXPECT_EQ(sides.LeafSide(p.Leaf[1], p.OwnerNode), 1);
        for (int32_t side = 0; side < 2; ++side)
        {
            const auto& list = tree.Leaves[static_cast<size_t>(p.Leaf[side])]->PortalIndices;
            EXPECT_EQ(std::count(list.begin(), list.end(), k), 1);
        }
        const CPlane& plane =
            *tree.Planes[static_cast<size_t>(tree.Nodes[static_cast<size_t>(p.OwnerNode)]->PlaneIndex)];
        // Vertices made by splits carry rounding errors, so they are held to within 0.02 of the
        // owner's plane instead of exactly on it.
        for (const Vertex& v : p.VertexSpan())
            EXPECT_NEAR(plane.SignedDistance(v.Position), 0.0f, 0.02f);
    }

    const int32_t room0 = tree.FindLeaf(Centre(MultiRoomInterior(options, 0, 0)));
    const int32_t room1 = tree.FindLeaf(Centre(MultiRoomInterior(options, 1, 0)));
    ASSERT_NE(room0, BSP_SOLID);
    ASSERT_NE(room1, BSP_SOLID);
    // Reachable includes its start, so if both centres lay in one leaf the check below would pass
    // without a single portal.
    ASSERT_NE(room0, room1);
    const std::set<int32_t> inside = Reachable(tree, room0);
    EXPECT_TRUE(inside.count(room1));
    // The level is sealed: the void outside is not reachable from inside.
    const int32_t outside = tree.FindLeaf(tree.Nodes[0]->Bounds.Max + Vector3(-1, -1, -1));
    // The point one unit inside the upper corner of the root's bounds may lie in solid, and then
    // there is no outside leaf to look for.
    if (outside != BSP_SOLID)
    {
        EXPECT_FALSE(inside.count(outside));
    }
}

TEST(CPortalProcessor, PortalPaneText)
{
    CMemorySink sink;
    auto compiler = CompileScene(TwoRooms, OptionsPVS{}, 1, &sink);
    // Line breaks stand before each line and none follows the last, so the comparison covers where
    // the breaks go as well as the words.
    EXPECT_EQ(sink.GetText(STAGE_PRT), "\r\nPortal Processor v1.0.0\r\n"
                                       "\r\n* Beginning portal compilation process."
                                       "\r\n* Compiling scene portal information \t- Success"
                                       "\r\n* Portal compilation completed successfully.");
    PRTStatistics stats;
    compiler->GetStatistics(SECTION_PRT, &stats);
    EXPECT_EQ(stats.PortalCount, compiler->GetTree()->GetPortalCount());
    EXPECT_EQ(stats.NodeCount, compiler->GetTree()->GetNodeCount());
}

TEST(CPortalProcessor, DeepChainTreeNeedsNoDeepStack)
{
    // 200000 nested nodes: node i splits x = i, front is node i + 1, back a leaf. A recursive descent
    // per square would need a frame per level.
    const int32_t depth = 200000;
    std::vector<NodeSpec> nodes;
    nodes.reserve(depth);
    for (int32_t i = 0; i < depth; ++i)
    {
        // Node 0 has node 1 in front and leaf 0 behind. The last node, 199999, has leaf 200000 in
        // front, which is why the tree needs depth + 1 leaves.
        const int32_t front = i + 1 < depth ? i + 1 : BSPLeafToChild(depth);
        nodes.push_back({CPlane(Vector3(1, 0, 0), -static_cast<float>(i)), front, BSPLeafToChild(i)});
    }
    auto tree = MakeTree(nodes, depth + 1, CBounds(Vector3(-1, -1, -1), Vector3(depth + 1.0f, 1, 1)));
    CPortalProcessor processor;
    ASSERT_EQ(processor.Prepare(tree.get()), RESULT_OK);
    // Only the last node's square is pushed (the whole chain deep); back leaves take no portals.
    auto square = std::make_unique<BSPPortal>();
    // The last plane is x = 199999, in front of the planes of all earlier nodes, so the square
    // passes down the front side of the whole chain.
    square->GenerateFromPlane(*tree->Planes.back(), tree->Nodes[0]->Bounds);
    square->OwnerNode = depth - 1;
    PortalList out;
    // At the last node the square lies in the plane. Leaf 200000 takes it in front, but leaf
    // 199999 is a back child and refuses it, so nothing comes out and the result is still
    // RESULT_OK.
    EXPECT_EQ(processor.ClipPortal(0, std::move(square), out), RESULT_OK);
    EXPECT_TRUE(out.empty());
}

TEST(CPortalProcessor, SamePortalsForEveryThreadCount)
{
    MultiRoomOptions options;
    options.RoomsX = 3;
    options.RoomsZ = 2;
    options.PillarsPerRoom = 2;
    options.Jitter = true;
    // Joins owner, leaves and vertices of each portal and then each leaf's portal list, in tree
    // order. Equal strings therefore mean equal bits in equal order, not just equal sets of
    // portals.
    auto serialize = [&](int32_t threads)
    {
        auto compiler = CompileScene([&] { return GenerateMultiRoom(options); }, OptionsPVS{}, threads);
        std::string bytes;
        for (const auto& p : compiler->GetTree()->Portals)
        {
            bytes.append(reinterpret_cast<const char*>(&p->OwnerNode), 4);
            bytes.append(reinterpret_cast<const char*>(p->Leaf), 8);
            bytes.append(reinterpret_cast<const char*>(p->Vertices.get()),
                         static_cast<size_t>(p->VertexCount) * sizeof(Vertex));
        }
        for (const auto& leaf : compiler->GetTree()->Leaves)
            bytes.append(reinterpret_cast<const char*>(leaf->PortalIndices.data()),
                         leaf->PortalIndices.size() * 4);
        return bytes;
    };
    const std::string one = serialize(1);
    ASSERT_FALSE(one.empty());
    for (int32_t threads : {2, 7})
        EXPECT_EQ(serialize(threads), one) << threads;
}

namespace
{

// The portal descent as first defined, with no shortcuts: every square is clipped through the whole
// tree from the root and a fragment's leaf is found by searching the owner's subtrees. The stage
// skips subtrees that cannot accept a fragment; it must give exactly these portals.
class CWholeTreeDescent
{
public:
    // Keeps only a reference, so the tree must outlive this object.
    explicit CWholeTreeDescent(const CBSPTree& tree) : m_Tree(tree) {}

    std::string Portals() const
    {
        std::string bytes;
        const CBounds scene = m_Tree.Nodes[0]->Bounds;
        // Nodes are taken in index order because the stage lists its portals by owner in that
        // order.
        for (int32_t i = 0; i < m_Tree.GetNodeCount(); ++i)
        {
            const BSPNode& node = *m_Tree.Nodes[static_cast<size_t>(i)];
            if (node.Back == BSP_SOLID)
                continue;
            auto square = std::make_unique<BSPPortal>();
            square->GenerateFromPlane(*m_Tree.Planes[static_cast<size_t>(node.PlaneIndex)], scene);
            square->OwnerNode = i;
            for (const auto& p : Clip(0, std::move(square)))
                Append(bytes, *p);
        }
        return bytes;
    }

    // Writes one portal in a fixed layout. The test uses it for the stage's portals too, which
    // makes the two strings comparable.
    static void Append(std::string& bytes, const BSPPortal& p)
    {
        bytes.append(reinterpret_cast<const char*>(&p.OwnerNode), 4);
        bytes.append(reinterpret_cast<const char*>(p.Leaf), 8);
        bytes.append(reinterpret_cast<const char*>(p.Vertices.get()),
                     static_cast<size_t>(p.VertexCount) * sizeof(Vertex));
    }

private:
    // Looks for the leaf among front children only; one that hangs as a back child is not found,
    // which is what keeps portals out of leaves behind a polygon. It recurses once per level, so
    // it suits trees of moderate depth.
    bool InSubtree(int32_t leaf, int32_t k) const
    {
        const BSPNode& n = *m_Tree.Nodes[static_cast<size_t>(k)];
        return (BSPChildIsLeaf(n.Front) && BSPChildToLeaf(n.Front) == leaf) ||
               (n.Front >= 0 && InSubtree(leaf, n.Front)) || (n.Back >= 0 && InSubtree(leaf, n.Back));
    }

    // Takes over p. A node child carries the descent on; a leaf child ends it, and p is destroyed
    // on return when the leaf is on neither side of its owner. The child must not be BSP_SOLID, so
    // Clip tests the back before it calls.
    PortalList Enter(int32_t child, std::unique_ptr<BSPPortal> p) const
    {
        PortalList out;
        if (child >= 0)
            return Clip(child, std::move(p));
        const int32_t leaf = BSPChildToLeaf(child);
        const BSPNode& owner = *m_Tree.Nodes[static_cast<size_t>(p->OwnerNode)];
        int32_t side = 2;
        if ((BSPChildIsLeaf(owner.Front) && BSPChildToLeaf(owner.Front) == leaf) ||
            (owner.Front >= 0 && InSubtree(leaf, owner.Front)))
            side = 0;
        else if (owner.Back >= 0 && InSubtree(leaf, owner.Back))
            side = 1;
        if (side != 2)
        {
            p->Leaf[side] = leaf;
            out.push_back(std::move(p));
        }
        return out;
    }

    PortalList Clip(int32_t k, std::unique_ptr<BSPPortal> p) const
    {
        const BSPNode& n = *m_Tree.Nodes[static_cast<size_t>(k)];
        const CPlane& plane = *m_Tree.Planes[static_cast<size_t>(n.PlaneIndex)];
        switch (p->Classify(plane))
        {
        case CLASSIFY_FRONT:
            return Enter(n.Front, std::move(p));
        case CLASSIFY_BACK:
            return n.Back == BSP_SOLID ? PortalList{} : Enter(n.Back, std::move(p));
        case CLASSIFY_ON:
        {
            // A square in the node's plane touches both sides, so what survives the front is sent
            // on through the back, and a fragment can collect one leaf from each.
            PortalList front = Enter(n.Front, std::move(p));
            if (n.Back == BSP_SOLID)
                return front;
            PortalList out;
            for (auto& fragment : front)
            {
                // Later fragments go to the head of the list: if A gives A1 and A2 behind and B
                // gives B1, the result is B1, A1, A2. The byte comparison depends on this order.
                PortalList back = Enter(n.Back, std::move(fragment));
                for (auto& q : out)
                    back.push_back(std::move(q));
                out = std::move(back);
            }
            return out;
        }
        default:
        {
            auto f = std::make_unique<BSPPortal>();
            auto g = std::make_unique<BSPPortal>();
            // Enter reads OwnerNode from the halves, and a leaf found earlier must survive, so
            // SplitPortal has to pass both on to f and g.
            EXPECT_EQ(p->SplitPortal(plane, f.get(), g.get()), RESULT_OK);
            PortalList out = Enter(n.Front, std::move(f));
            if (n.Back != BSP_SOLID)
                for (auto& q : Enter(n.Back, std::move(g)))
                    out.push_back(std::move(q));
            return out;
        }
        }
    }

    const CBSPTree& m_Tree;
};

} // namespace

TEST(CPortalProcessor, SamePortalsAsTheWholeTreeDescent)
{
    MultiRoomOptions rooms;
    rooms.RoomsX = 3;
    rooms.RoomsZ = 3;
    rooms.PillarsPerRoom = 2;
    rooms.Jitter = true;
    const std::vector<std::pair<const char*, std::function<SceneLists()>>> scenes = {
        {"rooms", [&] { return GenerateMultiRoom(rooms); }},
        {"sized level", [] { return GenerateSizedLevel(1500, 7); }},
        {"slabs", [] { return GenerateParallelSlabs(40); }},
    };
    for (const auto& [name, make] : scenes)
    {
        SCOPED_TRACE(name);
        for (int32_t threads : {1, 4})
        {
            SCOPED_TRACE(threads);
            auto compiler = CompileScene(make, OptionsPVS{}, threads);
            const CBSPTree& tree = *compiler->GetTree();
            // Two empty strings would compare equal and prove nothing.
            ASSERT_GT(tree.GetPortalCount(), 0);
            std::string actual;
            for (const auto& p : tree.Portals)
                CWholeTreeDescent::Append(actual, *p);
            // The plain comparison keeps the long binary strings out of a failure message.
            EXPECT_TRUE(actual == CWholeTreeDescent(tree).Portals());
        }
    }
}
