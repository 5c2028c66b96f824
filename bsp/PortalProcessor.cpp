// Portal generation.
//
// Why the square is pushed from the root rather than from its own node: the planes above the owner
// bound the region the owner splits, so clipping at every crossed plane on the way down leaves
// exactly the part of the owner's plane inside that region, cut into the pieces between leaves.
//
// Cases that bite: a portal lying in a node's plane (only its owner, and nodes with the reversed
// plane whose back is solid) goes down the front first, then each front fragment down the back, so it
// learns both leaves; fragments reaching a leaf outside the owner's two subtrees, or a leaf hanging
// as a back child, are dropped. Since only leaves of the owner's own subtree accept a fragment, a
// fragment is followed only into the owner's ancestors and its subtree: anything entering another
// subtree would be destroyed in every leaf it reaches, so leaving it out changes no portal, and a
// square costs a path plus the owner's subtree instead of the whole tree. Subtree membership is a pre-order
// interval test instead of a search of the subtree, and the descent keeps its own stack, so deep trees cost
// neither time nor stack. Fragments live in a reused vertex pool and are cut by the convex split that
// CPolygonBase::Split uses (SplitSpanning), so a clip allocates nothing and yields the same vertices bit
// for bit.

#include "bsp/PortalProcessor.h"

#include "contracts/OutputSink.h"
#include "contracts/ProgressTask.h"
#include "contracts/RunContext.h"
#include "contracts/Stages.h"
#include "core/Index.h"
#include "core/OrderedWork.h"

#include <algorithm>
#include <atomic>
#include <new>

// A fragment during the descent: its vertices are a run in a shared pool, so clipping allocates
// nothing per fragment; only the fragments that come to rest become BSPPortal objects.
struct CPortalProcessor::Piece
{
    size_t First = 0;
    int32_t Count = 0;
    int32_t Leaf[2] = {-1, -1};
};

// A task either pushes a fragment into a child (node or leaf), appending what comes to rest to a
// list, or sends the collected front fragments of an on-plane portal to the node's back side.
struct CPortalProcessor::Task
{
    bool BackOfOnPlane = false;
    int32_t Child = 0; // child value to enter; for BackOfOnPlane the node whose back is entered
    Piece Fragment;
    size_t Out = 0;       // list receiving the fragments
    size_t Collected = 0; // BackOfOnPlane: list of the front fragments
};

// The buffers of one descent, kept from square to square so that they stop growing early.
struct CPortalProcessor::Scratch
{
    std::vector<Vertex> Pool;
    std::vector<std::vector<Piece>> Lists;
    std::vector<Task> Stack;
    std::vector<int32_t> Sides;
    size_t ListCount = 0; // lists in use, Lists[0] the result's
};

int32_t CPortalProcessor::Fail(int32_t status)
{
    if (Sink)
        Sink->ShowFailure(STAGE_PRT);
    return status;
}

int32_t CPortalProcessor::Process(CBSPTree* tree)
{
    if (!tree)
        return ERROR_INVALID_ARGS;
    Tree = tree;
    const int32_t nodeCount = tree->GetNodeCount();
    BeginProgressTask(Sink, STAGE_PRT, "Compiling scene portal information \t- ", nodeCount);
    if (Statistics)
        Statistics->NodeCount = nodeCount;
    const int32_t prepared = Prepare(tree);
    if (IsFailure(prepared))
        return Fail(prepared);
    const CBounds sceneBounds = tree->Nodes[0]->Bounds;

    // Squares are clipped on the run's workers in chunks of consecutive nodes handed out in rising order,
    // while this thread checks, counts and attaches one node after another in node order as soon as its
    // fragments are ready, so the result and the messages are those of one node at a time and nobody waits
    // at a barrier for the few costly squares near the root. This thread takes chunks too whenever the
    // node it needs is not finished and chunks are left.
    const CStageThreads stageThreads(Context, ThreadCount);
    OrderedPlan plan;
    plan.Count = nodeCount;
    plan.Helpers = stageThreads.Count() - 1;
    plan.Grain = 8;
    plan.CallerWorks = true;
    try
    {
        std::vector<PortalList> fragments(Index(nodeCount));
        std::vector<int32_t> statuses(Index(nodeCount), RESULT_OK);
        // One per slot, each allocated apart: slots that shared a cache line would slow each other down.
        std::vector<std::unique_ptr<Scratch>> scratches(Index(plan.Helpers) + 1);
        for (std::unique_ptr<Scratch>& scratch : scratches)
            scratch = std::make_unique<Scratch>();
        // Read by the helpers per node: on a cache line of its own, away from what this thread writes.
        struct alignas(64)
        {
            std::atomic<bool> Value{false};
        } stopLine;
        std::atomic<bool>& stopped = stopLine.Value;

        const auto clip = [&](int32_t i, int32_t slot)
        {
            const BSPNode& node = *At(tree->Nodes, i);
            // A node left unclipped once the work stops is never attached.
            if (node.Back == BSP_SOLID || stopped.load(std::memory_order_relaxed) || !Continue())
                return;
            int32_t& status = At(statuses, i);
            try
            {
                auto portal = std::make_unique<BSPPortal>();
                // Without its square the node would get a portal with no winding.
                if (!portal->GenerateFromPlane(*At(tree->Planes, node.PlaneIndex), sceneBounds))
                {
                    status = ERROR_OUT_OF_MEMORY;
                    return;
                }
                portal->OwnerNode = i;
                status = ClipPortal(0, std::move(portal), At(fragments, i), *At(scratches, slot));
            }
            catch (const std::bad_alloc&)
            {
                status = ERROR_OUT_OF_MEMORY;
            }
        };
        int32_t failure = RESULT_OK;
        const auto attach = [&](int32_t i)
        {
            if (!Continue())
            {
                failure = RESULT_CANCELLED;
                return false;
            }
            StepProgressTask(Sink, 1);
            if (IsFailure(At(statuses, i)))
            {
                failure = At(statuses, i);
                return false;
            }
            PortalList& list = At(fragments, i);
            if (!list.empty())
            {
                const int32_t attached = AttachPortals(list);
                if (IsFailure(attached))
                {
                    failure = attached;
                    return false;
                }
            }
            return true;
        };
        const auto attachOrStop = [&](int32_t i)
        {
            const bool goOn = attach(i);
            if (!goOn)
                stopped.store(true, std::memory_order_relaxed);
            return goOn;
        };
        if (!RunOrdered(
                stageThreads.Pool(), plan, [](int32_t) { return true; }, clip, attachOrStop))
            return failure == RESULT_CANCELLED ? RESULT_CANCELLED : Fail(failure);
    }
    catch (const std::bad_alloc&)
    {
        return Fail(ERROR_OUT_OF_MEMORY);
    }

    if (Statistics)
        Statistics->PortalCount = tree->GetPortalCount();
    if (Sink)
        Sink->ShowSuccess(STAGE_PRT);
    return RESULT_OK;
}

int32_t CPortalProcessor::Prepare(CBSPTree* tree)
{
    if (!tree)
        return ERROR_INVALID_ARGS;
    Tree = tree;
    const int32_t nodeCount = tree->GetNodeCount();
    const int32_t leafCount = tree->GetLeafCount();
    // An empty scene makes a tree without nodes: nothing to compile portals from, not a broken index.
    if (nodeCount == 0)
        return ERROR_INVALID_ARGS;

    m_LeafParent.assign(Index(leafCount), -1);
    std::vector<uint8_t> leafSeen(Index(leafCount), 0);
    for (int32_t n = 0; n < nodeCount; ++n)
    {
        const BSPNode* node = At(tree->Nodes, n).get();
        if (!node || !tree->GetPlane(node->PlaneIndex))
            return ERROR_INVALID_INDEX;
        for (int32_t side = 0; side < 2; ++side)
        {
            const int32_t child = side == 0 ? node->Front : node->Back;
            if (child == BSP_SOLID)
            {
                if (side == 0)
                    return ERROR_INVALID_INDEX;
                continue;
            }
            if (child >= 0)
            {
                if (child >= nodeCount)
                    return ERROR_INVALID_INDEX;
                continue;
            }
            const int32_t leaf = BSPChildToLeaf(child);
            if (leaf >= leafCount || !At(tree->Leaves, leaf) || At(leafSeen, leaf))
                return ERROR_INVALID_INDEX;
            At(leafSeen, leaf) = 1;
            if (side == 0)
                At(m_LeafParent, leaf) = n;
        }
    }

    // Pre-order numbering from every node no other node names (the root in a well-formed tree), so
    // every node is numbered; a node met twice means shared subtrees or a cycle.
    std::vector<uint8_t> named(Index(nodeCount), 0);
    for (const auto& node : tree->Nodes)
        for (int32_t child : {node->Front, node->Back})
            if (child >= 0)
                At(named, child) = 1;
    m_Enter.assign(Index(nodeCount), -1);
    m_Exit.assign(Index(nodeCount), -1);
    int32_t counter = 0;
    std::vector<std::pair<int32_t, bool>> stack; // node, subtree finished
    for (int32_t start = 0; start < nodeCount; ++start)
    {
        if (At(named, start) && start != 0)
            continue;
        if (At(m_Enter, start) >= 0)
            continue;
        stack.push_back({start, false});
        while (!stack.empty())
        {
            auto [n, finished] = stack.back();
            stack.pop_back();
            if (finished)
            {
                At(m_Exit, n) = counter;
                continue;
            }
            if (At(m_Enter, n) >= 0)
                return ERROR_INVALID_INDEX;
            At(m_Enter, n) = counter++;
            stack.push_back({n, true});
            const BSPNode& node = *At(tree->Nodes, n);
            if (node.Back >= 0)
                stack.push_back({node.Back, false});
            if (node.Front >= 0)
                stack.push_back({node.Front, false});
        }
    }
    // Nodes left unnumbered lie on a cycle that no outside node enters.
    for (int32_t n = 0; n < nodeCount; ++n)
        if (At(m_Enter, n) < 0)
            return ERROR_INVALID_INDEX;
    return RESULT_OK;
}

bool CPortalProcessor::LeafInSubtree(int32_t leaf, int32_t node) const
{
    if (leaf < 0 || leaf >= static_cast<int32_t>(m_LeafParent.size()) || node < 0 ||
        node >= static_cast<int32_t>(m_Enter.size()))
        return false;
    const int32_t parent = At(m_LeafParent, leaf);
    if (parent < 0)
        return false;
    return At(m_Enter, node) <= At(m_Enter, parent) && At(m_Enter, parent) < At(m_Exit, node);
}

int32_t CPortalProcessor::LeafSide(int32_t leaf, int32_t node) const
{
    if (!Tree || node < 0 || node >= static_cast<int32_t>(m_Enter.size()))
        return 2;
    const BSPNode& n = *At(Tree->Nodes, node);
    if (BSPChildIsLeaf(n.Front) && BSPChildToLeaf(n.Front) == leaf)
        return 0;
    if (n.Front >= 0 && LeafInSubtree(leaf, n.Front))
        return 0;
    if (n.Back >= 0 && LeafInSubtree(leaf, n.Back))
        return 1;
    return 2;
}

std::unique_ptr<BSPPortal> CPortalProcessor::PlaceInLeaf(std::unique_ptr<BSPPortal> portal,
                                                         int32_t leafChild) const
{
    if (!portal || !BSPChildIsLeaf(leafChild))
        return nullptr;
    const int32_t leaf = BSPChildToLeaf(leafChild);
    const int32_t side = LeafSide(leaf, portal->OwnerNode);
    if (side == 2)
        return nullptr;
    portal->Leaf[side] = leaf;
    portal->Next = nullptr;
    return portal;
}

int32_t CPortalProcessor::ClipPortal(int32_t node, std::unique_ptr<BSPPortal> portal, PortalList& out) const
{
    Scratch scratch;
    return ClipPortal(node, std::move(portal), out, scratch);
}

// Leads, ClipAtNode and SplitAtNode are the steps of ClipPortal's innermost loop: kept inline there, as
// one function they cost no more than the loop written out.
[[gnu::always_inline]] inline bool CPortalProcessor::Leads(int32_t child, int32_t owner) const
{
    // Only the owner's ancestors and its own subtree can hold a leaf the owner accepts; a fragment
    // entering any other subtree would be destroyed in every leaf it reaches, so it is not clipped.
    const bool ownerValid = owner >= 0 && owner < static_cast<int32_t>(m_Enter.size());
    if (child == BSP_SOLID || !ownerValid)
        return child != BSP_SOLID;
    if (child < 0)
        return LeafSide(BSPChildToLeaf(child), owner) != 2;
    const int32_t enter = At(m_Enter, child);
    const int32_t ownerEnter = At(m_Enter, owner);
    return (enter <= ownerEnter && ownerEnter < At(m_Exit, child)) ||
           (ownerEnter <= enter && enter < At(m_Exit, owner));
}

[[gnu::always_inline]] inline void CPortalProcessor::ClipAtNode(const Task& task, int32_t owner,
                                                                Scratch& scratch) const
{
    std::vector<Task>& stack = scratch.Stack;
    const BSPNode& k = *At(Tree->Nodes, task.Child);
    const CPlane& plane = *At(Tree->Planes, k.PlaneIndex);
    // The fragment's class, keeping each vertex's side for the split.
    const Piece& p = task.Fragment;
    scratch.Sides.resize(Index(p.Count));
    const int32_t classification =
        ClassifyVertices(plane, scratch.Pool.data() + p.First, p.Count, scratch.Sides.data());

    switch (classification)
    {
    case CLASSIFY_FRONT:
        if (Leads(k.Front, owner))
            stack.push_back({false, k.Front, p, task.Out, 0});
        break;
    case CLASSIFY_BACK:
        if (Leads(k.Back, owner))
            stack.push_back({false, k.Back, p, task.Out, 0});
        break;
    case CLASSIFY_ON:
        if (k.Back == BSP_SOLID)
        {
            if (Leads(k.Front, owner))
                stack.push_back({false, k.Front, p, task.Out, 0});
            break;
        }
        // Only the back results of the front fragments are kept: both sides must lead
        // somewhere.
        if (!Leads(k.Front, owner) || !Leads(k.Back, owner))
            break;
        if (scratch.ListCount == scratch.Lists.size())
            scratch.Lists.emplace_back();
        scratch.Lists[scratch.ListCount].clear();
        stack.push_back({true, task.Child, {}, task.Out, scratch.ListCount});
        stack.push_back({false, k.Front, p, scratch.ListCount, 0});
        ++scratch.ListCount;
        break;
    default:
        SplitAtNode(task, k, plane, owner, scratch);
        break;
    }
}

[[gnu::always_inline]] inline void CPortalProcessor::SplitAtNode(const Task& task, const BSPNode& k,
                                                                 const CPlane& plane, int32_t owner,
                                                                 Scratch& scratch) const
{
    // The split of CPolygonBase::Split; a part that leads nowhere is not kept. Both parts are
    // written behind the pool's end (each has room for twice the vertices), then the back part is
    // moved down to the front part's end.
    const bool toFront = Leads(k.Front, owner);
    const bool toBack = Leads(k.Back, owner);
    if (!toFront && !toBack)
        return;
    std::vector<Vertex>& pool = scratch.Pool;
    const Piece& p = task.Fragment;
    const size_t count = Index(p.Count);
    const size_t base = pool.size();
    pool.resize(base + 4 * count);
    Vertex* front = pool.data() + base;
    Vertex* back = front + 2 * count;
    const SplitCounts counts =
        SplitSpanning(plane, pool.data() + p.First, scratch.Sides.data(), p.Count, front, back);
    const size_t frontCount = Index(counts.Front);
    const size_t backCount = Index(counts.Back);
    Piece frontPiece;
    frontPiece.First = base;
    frontPiece.Count = static_cast<int32_t>(frontCount);
    frontPiece.Leaf[0] = p.Leaf[0];
    frontPiece.Leaf[1] = p.Leaf[1];
    Piece backPiece = frontPiece;
    backPiece.First = base + frontCount;
    backPiece.Count = static_cast<int32_t>(backCount);
    if (front + frontCount != back)
        std::copy(back, back + backCount, front + frontCount);
    pool.resize(base + frontCount + backCount);
    // The front part's fragments come first, then the back part's.
    if (toBack)
        scratch.Stack.push_back({false, k.Back, backPiece, task.Out, 0});
    if (toFront)
        scratch.Stack.push_back({false, k.Front, frontPiece, task.Out, 0});
}

int32_t CPortalProcessor::MakePortals(const Scratch& scratch, int32_t owner, PortalList& out)
{
    for (const Piece& piece : scratch.Lists[0])
    {
        auto made = std::unique_ptr<BSPPortal>(new (std::nothrow) BSPPortal);
        if (!made || (piece.Count > 0 && made->AddVertices(piece.Count) < 0))
            return ERROR_OUT_OF_MEMORY;
        std::copy(scratch.Pool.begin() + static_cast<std::ptrdiff_t>(piece.First),
                  scratch.Pool.begin() + static_cast<std::ptrdiff_t>(piece.First) + piece.Count,
                  made->Vertices.get());
        made->OwnerNode = owner;
        made->Leaf[0] = piece.Leaf[0];
        made->Leaf[1] = piece.Leaf[1];
        out.push_back(std::move(made));
    }
    return RESULT_OK;
}

int32_t CPortalProcessor::ClipPortal(int32_t node, std::unique_ptr<BSPPortal> portal, PortalList& out,
                                     Scratch& scratch) const
{
    if (!portal || !Tree)
        return ERROR_INVALID_ARGS;
    if (node < 0 || node >= static_cast<int32_t>(m_Enter.size()))
        return ERROR_INVALID_INDEX;
    const int32_t owner = portal->OwnerNode;

    // Tasks run depth first from a stack; a task's whole subtree finishes before the task below it
    // starts, so appending to the lists reproduces the order of the recursive definition.
    try
    {
        std::vector<std::vector<Piece>>& lists = scratch.Lists;
        std::vector<Task>& stack = scratch.Stack;
        scratch.Pool.assign(portal->Vertices.get(), portal->Vertices.get() + portal->VertexCount);
        Piece square;
        square.Count = portal->VertexCount;
        square.Leaf[0] = portal->Leaf[0];
        square.Leaf[1] = portal->Leaf[1];
        portal.reset();

        if (lists.empty())
            lists.emplace_back();
        lists[0].clear();
        scratch.ListCount = 1;
        stack.clear();
        stack.push_back({false, node, square, 0, 0});

        while (!stack.empty())
        {
            const Task task = stack.back();
            stack.pop_back();
            if (task.BackOfOnPlane)
            {
                // Fragments x1 .. xn each put their back results in front of those already
                // collected, so xn's come first: push x1 first to run xn first.
                const int32_t back = At(Tree->Nodes, task.Child)->Back;
                for (const Piece& fragment : lists[task.Collected])
                    stack.push_back({false, back, fragment, task.Out, 0});
                continue;
            }
            if (task.Child == BSP_SOLID)
                continue;
            if (task.Child < 0)
            {
                const int32_t leaf = BSPChildToLeaf(task.Child);
                const int32_t side = LeafSide(leaf, owner);
                if (side != 2)
                {
                    Piece placed = task.Fragment;
                    placed.Leaf[side] = leaf;
                    lists[task.Out].push_back(placed);
                }
                continue;
            }
            ClipAtNode(task, owner, scratch);
        }
        return MakePortals(scratch, owner, out);
    }
    catch (const std::bad_alloc&)
    {
        return ERROR_OUT_OF_MEMORY;
    }
}

int32_t CPortalProcessor::AttachPortals(PortalList& list)
{
    if (list.empty())
        return ERROR_INVALID_ARGS;
    if (!Tree)
        return ERROR_INVALID_ARGS;
    for (auto& portal : list)
    {
        BSPLeaf* front = Tree->GetLeaf(portal->Leaf[0]);
        BSPLeaf* back = Tree->GetLeaf(portal->Leaf[1]);
        if (!front || !back)
            return ERROR_INVALID_INDEX;
        const int32_t j = Tree->AddPortal(std::move(portal));
        if (j < 0)
            return ERROR_OUT_OF_MEMORY;
        front->AddPortal(j);
        back->AddPortal(j);
    }
    list.clear();
    return RESULT_OK;
}
