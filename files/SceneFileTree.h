#pragma once

// The tree chunks of a compiled file (0x2000 planes, 0x2001 nodes, 0x2002 leaves, 0x2003 portals,
// 0x2004 PVS) decoded into plain records, exactly as stored. The reader checks sizes, never indices:
// FindIndexErrors says whether the indices can be trusted, and MakeTreeFromCompiled rebuilds a CBSPTree
// (for point queries, portal and PVS checks) only from records that passed it.

#include "core/Bounds.h"
#include "core/Plane.h"
#include "core/Vector3.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBSPTree;
class CMesh;

inline constexpr uint16_t TREE_CHUNK_PLANES = 0x2000;
inline constexpr uint16_t TREE_CHUNK_NODES = 0x2001;
inline constexpr uint16_t TREE_CHUNK_LEAVES = 0x2002;
inline constexpr uint16_t TREE_CHUNK_PORTALS = 0x2003;
inline constexpr uint16_t TREE_CHUNK_PVS = 0x2004;
// Name carried by every tree chunk header (custom ids are only read under their name).
inline constexpr char TREE_CHUNK_NAME[] = "KEST1";
inline constexpr size_t TREE_CHUNK_NAME_LENGTH = 5;

struct CompiledNode
{
    int32_t PlaneIndex = -1;
    CBounds Bounds;
    int32_t Front = -1; // child values: >= 0 node, BSP_SOLID solid, other negative c leaf -(c + 1)
    int32_t Back = -1;
};

struct CompiledLeaf
{
    CBounds Bounds;
    int32_t PVSOffset = -1;
    std::vector<int32_t> PolygonIndices; // into the tree's polygons = the first mesh of the file
    std::vector<int32_t> PortalIndices;
};

struct CompiledPortal
{
    int32_t OwnerNode = -1;
    int32_t Leaf[2] = {-1, -1}; // [0] front side of the owner's plane, [1] back side
    std::vector<Vector3> Points;
};

struct CompiledTree
{
    // Which chunks were present (a chunk is written only when its source is non-empty).
    bool HasPlanes = false;
    bool HasNodes = false;
    bool HasLeaves = false;
    bool HasPortals = false;
    bool HasPVS = false;

    std::vector<CPlane> Planes;
    std::vector<CompiledNode> Nodes;
    std::vector<CompiledLeaf> Leaves;
    std::vector<CompiledPortal> Portals;
    uint8_t PVSCompressed = 0;
    std::vector<uint8_t> PVSData; // the stored rows, each leaf's PVSOffset points into them

    // True when the file held any tree chunk.
    bool Present() const { return HasPlanes || HasNodes || HasLeaves || HasPortals || HasPVS; }
};

// Every index of the tree that points outside its arrays: node planes and children, leaf polygon indices
// (polygonCount = polygons of the first mesh of the file; -1 skips that check), leaf portal indices, portal
// owner nodes and leaves, PVS offsets (outside PVSData); and every fault of the tree shape: a node other than
// the root, or a leaf, that is not the child of exactly one node, a node the root does not reach (so a tree
// without faults has no cycle). One sentence per fault, at most maxErrors of them.
std::vector<std::string> FindIndexErrors(const CompiledTree& tree, int32_t polygonCount,
                                         size_t maxErrors = 20);

// Rebuilds a tree from decoded records: planes, nodes, leaves, portals (vertex normals set to the owner
// plane's normal) and PVS bytes; Polygons are copies of geometry's polygons when geometry is given (the
// first mesh of a compiled file, whose positions the leaf polygon indices name). Returns null when
// FindIndexErrors reports anything or memory runs out.
std::unique_ptr<CBSPTree> MakeTreeFromCompiled(const CompiledTree& tree, const CMesh* geometry);
