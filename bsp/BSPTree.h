#pragma once

// The leaf-based, solid-leaf BSP tree shared by the BSP stage, HSR, ESR, portals, PVS, T-junction repair,
// the export and the preview. Every cross reference inside a tree is a 32-bit index into one of its arrays:
// a node child c >= 0 is node c, BSP_SOLID is solid space (never stored), any other c < 0 is leaf -(c + 1).
// The tree owns everything in its arrays, its build list and its PVS bytes.

#include <cstdint>
#include <memory>
#include <vector>

#include "contracts/CompileSettings.h"
#include "contracts/CompileStatistics.h"
#include "contracts/StageProcessor.h"
#include "core/Bounds.h"
#include "core/Plane.h"
#include "core/Polygon.h"
#include "core/PolygonBase.h"
#include "core/Vector3.h"
#include "core/Vertex.h"

class CRunContext;
class COutputSink;

// Child value of solid space.
inline constexpr int32_t BSP_SOLID = INT32_MIN;

// True when a child value names a leaf (negative and not BSP_SOLID).
inline bool BSPChildIsLeaf(int32_t child)
{
    return child < 0 && child != BSP_SOLID;
}
// The leaf index a leaf child value names: |c + 1|. Precondition: BSPChildIsLeaf(child).
inline int32_t BSPChildToLeaf(int32_t child)
{
    return -(child + 1);
}
// The child value of leaf index `leaf` (leaf 0 is -1).
inline int32_t BSPLeafToChild(int32_t leaf)
{
    return -(leaf + 1);
}

// A scene polygon with the fields the tree build needs. Fragments made by a split inherit UsedAsSplitter,
// SourceIndex and PlaneIndex; every other build field of a fragment starts at its initial value.
class CBSPPolygon : public CPolygon
{
public:
    CBSPPolygon() = default;
    ~CBSPPolygon() override = default;
    // A new polygon with Normal, the surface attributes and every vertex of `source`; the build fields take
    // their initial values. Null when memory runs out.
    static std::unique_ptr<CBSPPolygon> MakeCopy(const CPolygon& source);

    CBSPPolygon(const CBSPPolygon&) = delete;
    CBSPPolygon& operator=(const CBSPPolygon&) = delete;

    // SplitWithAttributes, then, on success, copies UsedAsSplitter, SourceIndex and PlaneIndex into each part
    // given (either may be null). Both parts must be empty. Returns 0 or the split's failure status.
    virtual int32_t SplitWithBuildFields(const CPlane& plane, CBSPPolygon* front, CBSPPolygon* back);

    bool UsedAsSplitter = false; // its plane already split the space this polygon lies in
    int32_t SourceIndex = -1;    // input polygon it came from; in a surface-split tree its own Polygons index
    bool Removed = false;        // removed by HSR clipping or the ESR flood fill
    int32_t FrontFragment = -1;  // HSR only: Polygons index of the front part of a split
    int32_t BackFragment = -1;   // HSR only: Polygons index of the back part of a split
    CBSPPolygon* Next = nullptr; // link of the list that holds the polygon; not owning (the list owns)
    int32_t PlaneIndex = -1;     // index of its own plane in Planes, set by the plane array step
    uint32_t DrawStamp = 0;      // preview frame counter of the last frame that drew it
};

// A singly linked list of polygons threaded through CBSPPolygon::Next that owns its members. New entries are
// pushed at the head; list order decides ties in splitter selection, so it is never reordered. Destroying or
// clearing the list frees its polygons iteratively (no recursion, whatever the length).
class CBSPPolygonList
{
public:
    CBSPPolygonList() = default;
    ~CBSPPolygonList() { Clear(); }
    CBSPPolygonList(CBSPPolygonList&& other) noexcept;
    CBSPPolygonList& operator=(CBSPPolygonList&& other) noexcept;
    CBSPPolygonList(const CBSPPolygonList&) = delete;
    CBSPPolygonList& operator=(const CBSPPolygonList&) = delete;

    CBSPPolygon* Head() const { return m_Head; }
    bool Empty() const { return m_Head == nullptr; }
    int32_t Count() const { return m_Count; }

    // Takes ownership of `polygon` (must not be null, its Next is overwritten) and links it at the head.
    void PushFront(std::unique_ptr<CBSPPolygon> polygon);
    // Unlinks the head and hands it back (null when empty); its Next is reset.
    std::unique_ptr<CBSPPolygon> PopFront();
    // Destroys every polygon of the list.
    void Clear();

private:
    CBSPPolygon* m_Head = nullptr;
    int32_t m_Count = 0;
};

// A portal: a convex polygon on the plane of its owner node joining the leaf in front to the leaf behind.
// Vertex normals are the plane normal; tu, tv are 0.
class BSPPortal : public CPolygonBase
{
public:
    BSPPortal() = default;
    ~BSPPortal() override = default;

    // Split, then, on success, copies OwnerNode and both Leaf values into each part given (either may be
    // null).
    virtual int32_t SplitPortal(const CPlane& plane, BSPPortal* front, BSPPortal* back);

    BSPPortal* Next = nullptr;  // link of the portal lists of portal generation; not owning
    int32_t OwnerNode = -1;     // node whose plane the portal lies on
    int32_t Leaf[2] = {-1, -1}; // [0] leaf on the front side of the owner's plane, [1] on its back side
};

// An interior node: splits space by Planes[PlaneIndex].
class BSPNode
{
public:
    virtual ~BSPNode() = default;

    int32_t PlaneIndex = -1;
    int32_t Front = -1; // child value of the half-space n.p + d >= -0.01; always a node or a leaf
    int32_t Back = -1;  // child value of the other half-space; may be BSP_SOLID
    CBounds Bounds;     // every polygon fragment filed under the node during the build, both sides
};

// An empty convex region and the polygons that bound it.
class BSPLeaf
{
public:
    virtual ~BSPLeaf() = default;

    // Resets Bounds to empty, then for each polygon of the list in list order appends its SourceIndex unless
    // already present and widens Bounds by all its vertex positions (also when the index was present).
    void AddPolygons(const CBSPPolygon* list);
    // Appends a portal index (no duplicate check: portals are attached once).
    void AddPortal(int32_t portalIndex) { PortalIndices.push_back(portalIndex); }

    std::vector<int32_t> PolygonIndices; // indices into Polygons, no duplicates
    std::vector<int32_t> PortalIndices;  // indices into Portals, in attachment order
    int32_t PVSOffset = -1;              // byte offset of the leaf's row in PVSData; -1 until the PVS stage
    CBounds Bounds;                      // bounds of the polygon fragments that ended in the leaf
};

// Options: the build reads all but Enabled. Statistics: filled by Compile. Sink: progress and messages
// during Compile.
class CBSPTree : public CStageProcessor<OptionsBSP, BSPStatistics>
{
public:
    CBSPTree();
    virtual ~CBSPTree();
    CBSPTree(const CBSPTree&) = delete;
    CBSPTree& operator=(const CBSPTree&) = delete;

    // Destroys every polygon, node, leaf, plane, portal, discarded polygon and illegal fragment, frees the
    // PVS bytes and the build list, and zeroes PolygonCounter and PVSDataSize. PVSCompressed, Bounds,
    // Options, Statistics, Sink, Context and ThreadCount are kept.
    void Clear();

    // --- Build (see BSPTreeCompile.cpp) ---

    // Copies `count` entries of `polygons` (null entries and polygons without vertices skipped) to the head
    // of the build list, handing out SourceIndex values from PolygonCounter. With TreeType 0 a second copy
    // goes to Polygons at that index. The first call on an empty build list clears the tree. Returns 0,
    // ERROR_INVALID_ARGS for a null array or a count of 0, ERROR_OUT_OF_MEMORY (tree cleared).
    int32_t AddPolygons(const CPolygon* const* polygons, int32_t count);
    // Adds six inward-facing faces on the bounds of the build list enlarged by 10 on every side. A non-split
    // tree (TreeType 0) also keeps a copy of each in Polygons, where its leaves find them by source index;
    // `addToPolygons` cannot change that (false would leave those indices dangling), and a surface-split
    // tree never keeps copies. Returns 0,
    // ERROR_INVALID_ARGS for an empty build list (there is nothing to enclose) or ERROR_OUT_OF_MEMORY.
    int32_t AddBoundingPolygons(bool addToPolygons);
    // Builds planes, nodes and leaves from the build list and consumes it. Returns 0, ERROR_INVALID_ARGS
    // (empty build list), ERROR_OUT_OF_MEMORY, ERROR_BUILD_FAILED (no splitter found) or RESULT_CANCELLED.
    // Whatever the status once the tree phase has begun, the build list is empty afterwards and every polygon
    // is in Polygons, IllegalFragments or DiscardedPolygons (or freed); on any status but 0 the tree has no
    // nodes, leaves or planes (never a half-made structure).
    int32_t Compile();

    // --- Growth; each returns false / -1 when memory runs out ---

    bool AddNode();  // appends a node (-1, -1, -1, empty box)
    bool AddLeaf();  // appends a leaf (no indices, PVSOffset -1, empty box)
    bool AddPlane(); // appends a plane with normal (0,0,0) and d 0
    // Appends a polygon (takes ownership; must not be null) and returns its index, or -1.
    int32_t AddPolygon(std::unique_ptr<CBSPPolygon> polygon);
    // Appends a portal (takes ownership; must not be null) and returns its index, or -1.
    int32_t AddPortal(std::unique_ptr<BSPPortal> portal);

    // --- Index accessors: null for an index out of range ---

    BSPNode* GetNode(int32_t index) const;
    BSPLeaf* GetLeaf(int32_t index) const;
    CPlane* GetPlane(int32_t index) const;
    CBSPPolygon* GetPolygon(int32_t index) const;
    BSPPortal* GetPortal(int32_t index) const;

    int32_t GetNodeCount() const { return static_cast<int32_t>(Nodes.size()); }
    int32_t GetLeafCount() const { return static_cast<int32_t>(Leaves.size()); }
    int32_t GetPlaneCount() const { return static_cast<int32_t>(Planes.size()); }
    int32_t GetPolygonCount() const { return static_cast<int32_t>(Polygons.size()); }
    int32_t GetPortalCount() const { return static_cast<int32_t>(Portals.size()); }

    // --- Queries ---

    // The leaf containing `point`, or BSP_SOLID. Points within 0.01 of a plane go to its front side.
    // A tree without nodes (nothing was compiled) is solid everywhere.
    int32_t FindLeaf(const Vector3& point) const;
    // Whether any part of `polygon` reaches solid space in the subtree of node `node` (the polygon is not
    // split; on-plane and spanning polygons follow both sides). False for a null polygon or a node out of
    // range.
    bool PolygonTouchesSolid(const CPolygonBase* polygon, int32_t node) const;
    // Whether any polygon of `other`'s Polygons touches this tree's solid space, stopping at the first.
    bool AnyPolygonTouchesSolid(const CBSPTree& other) const;
    // Takes over every polygon of `list` into DiscardedPolygons (freed with the tree).
    void DiscardPolygons(CBSPPolygonList& list);

    // --- Hidden surface removal (see HSRProcessor.cpp) ---

    // Marks Removed the parts of target's polygons that lie in this tree's solid space, starting at node
    // `node` with `list` (linked through Next), or, for a null list, with every polygon of target's
    // Polygons in array order, whose FrontFragment and BackFragment are reset first. Removed polygons are
    // skipped. An on-plane polygon facing the node plane's way goes to the back when coplanarToBack, else
    // to the front; one facing the other way to the back. A spanning polygon is marked Removed and split
    // into two fragments appended to target's Polygons (indices in its FrontFragment, BackFragment).
    // Returns 0, ERROR_INVALID_ARGS (null target), ERROR_BUILD_FAILED (either tree has no polygons),
    // ERROR_INVALID_INDEX (a node or plane out of range), ERROR_OUT_OF_MEMORY or a failed split's
    // status; polygons already clipped stay so.
    int32_t ClipTree(CBSPTree* target, bool coplanarToBack, int32_t node, CBSPPolygon* list);
    // Undoes the splits of the last ClipTree on this tree whose two fragments both survived: the parent is
    // restored and the fragments are marked Removed, the last split first (a fragment split again is
    // looked at before its parent, as walking Polygons from the last one would).
    void RestoreSplitPolygons();

    // Replaces the PVS bytes by a copy of `length` bytes of `data` (null allowed when length is 0) and stores
    // length and flag. Returns 0 or ERROR_OUT_OF_MEMORY, in which case PVSData is null and PVSDataSize 0.
    int32_t SetPVSData(const uint8_t* data, uint32_t length, bool compressed);
    // The same, taking over `data` (at least `length` bytes; null allowed when length is 0) without a copy.
    void AdoptPVSData(std::unique_ptr<uint8_t[]> data, uint32_t length, bool compressed);

    // --- Data (public: the stages, the export and the preview read and extend it) ---

    std::vector<std::unique_ptr<CBSPPolygon>> IllegalFragments; // removed by "Remove Illegal Back Leaves"
    std::unique_ptr<uint8_t[]> PVSData;                         // compressed PVS rows; null until set
    uint32_t PVSDataSize = 0;
    uint8_t PVSCompressed = 0;  // 1 when PVSData rows are zero-run encoded
    CBSPPolygonList BuildList;  // polygons waiting to be compiled
    int32_t PolygonCounter = 0; // next SourceIndex handed out; during the build, the live build polygons
    std::vector<std::unique_ptr<BSPNode>> Nodes; // root at 0
    std::vector<std::unique_ptr<CPlane>> Planes; // every distinct splitting plane
    std::vector<std::unique_ptr<BSPLeaf>> Leaves;
    std::vector<std::unique_ptr<CBSPPolygon>> Polygons; // the polygons leaves refer to
    // The polygons the last ClipTree with this tree as target split, in the order it split them (for
    // RestoreSplitPolygons).
    std::vector<CBSPPolygon*> ClipSplits;
    std::vector<std::unique_ptr<BSPPortal>> Portals;
    std::vector<std::unique_ptr<CBSPPolygon>>
        DiscardedPolygons; // left in lists by a cancelled or failed build
    CBounds Bounds;        // of every polygon in Polygons, after a build
    // Threads for splitter scoring and for building large back subtrees apart: 0 takes the run's
    // thread count (1 without a run context). The tree is the same for every value.
    int32_t ThreadCount = 0;

private:
    struct BuildState;
    struct SubBuild;
    int32_t BuildPlaneArray();
    // The walk over the nodes: each node is split, its front side built first, its back side after it
    // (or apart, on another thread, when large).
    int32_t BuildTree(BuildState& state);
    CBSPPolygon* SelectSplitter(BuildState& state, const CBSPPolygonList& list) const;
    int32_t SplitNode(BuildState& state, int32_t nodeIndex, CBSPPolygonList& list, CBSPPolygonList& front,
                      CBSPPolygonList& back);
    int32_t BuildBackSide(int32_t nodeIndex, CBSPPolygonList& backList, int32_t* subtree);
    int32_t BuildLeaf(int32_t leafIndex, CBSPPolygonList& list);
};
