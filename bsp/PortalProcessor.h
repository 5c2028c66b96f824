#pragma once

// Portal generation: the openings between the empty leaves of a compiled tree. For every node whose
// back is not solid, a square covering the scene is laid on the node's plane, pushed down the tree
// from the root and clipped at every plane it crosses; each fragment that comes to rest in a leaf of
// the node's front subtree and then in one of its back subtree becomes a BSPPortal joining the two.

#include "bsp/BSPTree.h"
#include "contracts/CompileSettings.h"
#include "contracts/CompileStatistics.h"
#include "contracts/StageProcessor.h"

#include <cstdint>
#include <memory>
#include <vector>

class CRunContext;
class COutputSink;

// A list of portals in order; owns them.
using PortalList = std::vector<std::unique_ptr<BSPPortal>>;

// Options: not read.
class CPortalProcessor : public CStageProcessor<OptionsPRT, PRTStatistics>
{
public:
    CPortalProcessor() = default;
    virtual ~CPortalProcessor() = default;
    CPortalProcessor(const CPortalProcessor&) = delete;
    CPortalProcessor& operator=(const CPortalProcessor&) = delete;

    // The whole stage: appends the portals to tree->Portals by owner node, then in ClipPortal order,
    // and each portal's index to both of its leaves' PortalIndices. Returns 0; ERROR_INVALID_ARGS for
    // a null tree (nothing written); ERROR_INVALID_INDEX for a tree without nodes or with a child,
    // plane or leaf index out of range, or a node reached twice (a cycle); ERROR_OUT_OF_MEMORY;
    // RESULT_CANCELLED before the next node once the run is cancelling (portals of the nodes done
    // stay attached). Failures show "Failure!" on the portal pane.
    int32_t Process(CBSPTree* tree);

    // --- The steps of Process, public for tests; each needs Prepare first ---

    // Sets Tree and checks every index in it, building the tables LeafSide and LeafInSubtree use.
    // Returns 0, ERROR_INVALID_ARGS (null tree) or ERROR_INVALID_INDEX (no nodes, an index out of
    // range, a solid front child, a node or leaf that is the child of two nodes).
    int32_t Prepare(CBSPTree* tree);
    // Pushes portal down the subtree of node `node`, clipping it by every plane it spans and
    // destroying what enters solid space; a portal lying in a node's plane first gets its front
    // leaves, then fragment by fragment its back leaves. Appends the fragments that come to rest in a
    // valid pair of leaves to `out`, in order. Iterative: the depth of the tree does not matter.
    // Returns 0, ERROR_INVALID_ARGS (null portal) or ERROR_OUT_OF_MEMORY.
    int32_t ClipPortal(int32_t node, std::unique_ptr<BSPPortal> portal, PortalList& out) const;
    // Files portal in the leaf named by child value `leafChild`, on the side LeafSide gives for its
    // OwnerNode; returns it, or null (destroyed) when the leaf lies on neither side.
    std::unique_ptr<BSPPortal> PlaceInLeaf(std::unique_ptr<BSPPortal> portal, int32_t leafChild) const;
    // 0 when leaf `leaf` is in the front subtree of node `node` (or is its front child), 1 when in its
    // back subtree, 2 otherwise (also for an index out of range). A leaf hanging as a back child is
    // never on either side.
    int32_t LeafSide(int32_t leaf, int32_t node) const;
    // Whether leaf `leaf` is the front child of `node` or of a node below it.
    bool LeafInSubtree(int32_t leaf, int32_t node) const;
    // Attaches each portal of list, in order, to the tree (index j = portal count) and appends j to
    // both of its leaves. Returns 0, ERROR_INVALID_ARGS (empty list) or ERROR_INVALID_INDEX (a leaf
    // that does not exist; that portal and the rest are not attached), ERROR_OUT_OF_MEMORY.
    int32_t AttachPortals(PortalList& list);

    CBSPTree* Tree = nullptr; // set by Process / Prepare
    // Threads clipping squares: 0 takes the run's thread count (1 without a run context). The
    // portals are the same for every value.
    int32_t ThreadCount = 0;

private:
    struct Piece;
    struct Task;
    struct Scratch;

    int32_t Fail(int32_t status);
    // ClipPortal with buffers that the caller keeps from one square to the next.
    int32_t ClipPortal(int32_t node, std::unique_ptr<BSPPortal> portal, PortalList& out,
                       Scratch& scratch) const;
    // The steps of ClipPortal. Whether a fragment entering child value `child` can reach a leaf
    // that node `owner` accepts: the owner's ancestors and its own subtree.
    bool Leads(int32_t child, int32_t owner) const;
    // Classifies the task's fragment by the plane of node task.Child and pushes what goes on.
    void ClipAtNode(const Task& task, int32_t owner, Scratch& scratch) const;
    // Splits a spanning fragment at node `k` into the pool and pushes the parts that lead anywhere.
    void SplitAtNode(const Task& task, const BSPNode& k, const CPlane& plane, int32_t owner,
                     Scratch& scratch) const;
    // Makes a portal of owner `owner` of every fragment in the result list, appended to out.
    static int32_t MakePortals(const Scratch& scratch, int32_t owner, PortalList& out);

    // For each leaf, the node whose front child it is (-1 for a leaf hanging as a back child).
    std::vector<int32_t> m_LeafParent;
    // Pre-order interval of each node's subtree: node m is in n's subtree when
    // m_Enter[n] <= m_Enter[m] < m_Exit[n].
    std::vector<int32_t> m_Enter;
    std::vector<int32_t> m_Exit;
};
