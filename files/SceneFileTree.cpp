// Index checks and tree reconstruction for the decoded tree chunks. A compiled file is outside input like
// any other, so nothing here follows an index before FindIndexErrors has vouched for every one of them.

#include "files/SceneFileTree.h"

#include "bsp/BSPTree.h"
#include "core/Mesh.h"

#include <new>

namespace
{
// A child value has three readings: solid, a node index when it is zero or above, or a leaf in the
// encoding that BSPChildToLeaf undoes. With 4 nodes, child 3 passes and child 4 fails.
bool ValidChild(int32_t child, size_t nodes, size_t leaves)
{
    // Solid refers to no record, so it is accepted before the value is read as a node or leaf
    // index.
    if (child == BSP_SOLID)
        return true;
    if (child >= 0)
        return static_cast<size_t>(child) < nodes;
    return static_cast<size_t>(BSPChildToLeaf(child)) < leaves;
}
} // namespace

// An empty result means the tree passed, provided maxErrors is at least 1; with 0 nothing is ever
// recorded. A negative polygonCount means the number is unknown and drops the upper limit on
// polygon indices. Errors come in the order of the passes: node fields, tree shape, leaves,
// portals.
std::vector<std::string> FindIndexErrors(const CompiledTree& tree, int32_t polygonCount, size_t maxErrors)
{
    std::vector<std::string> errors;
    auto report = [&](const std::string& text)
    {
        // A full list stops the recording, not the scan, so later passes still run on data already
        // known to be bad and must do their own range tests.
        if (errors.size() < maxErrors)
            errors.push_back(text);
    };
    const size_t planes = tree.Planes.size(), nodes = tree.Nodes.size(), leaves = tree.Leaves.size();
    const size_t portals = tree.Portals.size();
    for (size_t i = 0; i < nodes; ++i)
    {
        const CompiledNode& node = tree.Nodes[i];
        const std::string name = "node " + std::to_string(i);
        if (node.PlaneIndex < 0 || static_cast<size_t>(node.PlaneIndex) >= planes)
            report(name + " has plane index " + std::to_string(node.PlaneIndex) + " of " +
                   std::to_string(planes));
        // Only the back side of a node may be solid; a solid front child is an error although
        // ValidChild accepts it.
        if (node.Front == BSP_SOLID || !ValidChild(node.Front, nodes, leaves))
            report(name + " has front child " + std::to_string(node.Front));
        if (!ValidChild(node.Back, nodes, leaves))
            report(name + " has back child " + std::to_string(node.Back));
    }
    // Shape: every node but the root and every leaf is the child of exactly one node, and every node is
    // reached from the root. Together that rules out cycles, which would trap any descent.
    std::vector<uint32_t> nodeParents(nodes, 0), leafParents(leaves, 0);
    // Children out of range were reported above and are skipped here, since they would index past
    // the counters. A node naming the same child on both sides counts twice, so that child fails
    // the test for exactly one parent.
    for (const CompiledNode& node : tree.Nodes)
    {
        for (int32_t child : {node.Front, node.Back})
        {
            if (child >= 0 && static_cast<size_t>(child) < nodes)
                ++nodeParents[static_cast<size_t>(child)];
            else if (BSPChildIsLeaf(child) && static_cast<size_t>(BSPChildToLeaf(child)) < leaves)
                ++leafParents[static_cast<size_t>(BSPChildToLeaf(child))];
        }
    }
    for (size_t i = 0; i < nodes; ++i)
        if (nodeParents[i] != (i == 0 ? 0u : 1u))
            report("node " + std::to_string(i) + " is the child of " + std::to_string(nodeParents[i]) +
                   " nodes");
    // With no nodes, no leaf can have a parent, so a tree made only of leaves is accepted.
    for (size_t i = 0; i < leaves; ++i)
        if (nodes > 0 && leafParents[i] != 1)
            report("leaf " + std::to_string(i) + " is the child of " + std::to_string(leafParents[i]) +
                   " nodes");
    // Parent counts alone miss a detached loop: if nodes 1 and 2 name each other, both have one
    // parent and the root has none, yet no descent from node 0 gets to them. This walk finds such
    // nodes.
    if (nodes > 0)
    {
        std::vector<bool> reached(nodes, false);
        std::vector<size_t> pending{0};
        reached[0] = true;
        while (!pending.empty())
        {
            const CompiledNode& node = tree.Nodes[pending.back()];
            pending.pop_back();
            for (int32_t child : {node.Front, node.Back})
            {
                // Marking a node before it is pushed means it is pushed at most once, so the walk
                // ends even when the links form a cycle.
                if (child >= 0 && static_cast<size_t>(child) < nodes && !reached[static_cast<size_t>(child)])
                {
                    reached[static_cast<size_t>(child)] = true;
                    pending.push_back(static_cast<size_t>(child));
                }
            }
        }
        for (size_t i = 0; i < nodes; ++i)
            if (!reached[i])
                report("node " + std::to_string(i) + " cannot be reached from the root");
    }
    for (size_t i = 0; i < leaves; ++i)
    {
        const CompiledLeaf& leaf = tree.Leaves[i];
        const std::string name = "leaf " + std::to_string(i);
        for (int32_t index : leaf.PolygonIndices)
            if (index < 0 || (polygonCount >= 0 && index >= polygonCount))
                report(name + " names polygon " + std::to_string(index) + " of " +
                       std::to_string(polygonCount));
        for (int32_t index : leaf.PortalIndices)
            if (index < 0 || static_cast<size_t>(index) >= portals)
                report(name + " names portal " + std::to_string(index) + " of " + std::to_string(portals));
        // An offset of -1 is accepted as it stands; other values must fall inside PVSData, and
        // only when the tree has PVS data.
        if (tree.HasPVS && leaf.PVSOffset != -1 &&
            (leaf.PVSOffset < 0 || static_cast<size_t>(leaf.PVSOffset) >= tree.PVSData.size()))
            report(name + " has PVS offset " + std::to_string(leaf.PVSOffset) + " outside " +
                   std::to_string(tree.PVSData.size()) + " PVS bytes");
    }
    for (size_t i = 0; i < portals; ++i)
    {
        const CompiledPortal& portal = tree.Portals[i];
        const std::string name = "portal " + std::to_string(i);
        // A portal needs a real owner node, so a tree without nodes cannot have portals. Both its
        // sides must be real leaves; solid is not accepted here.
        if (portal.OwnerNode < 0 || static_cast<size_t>(portal.OwnerNode) >= nodes)
            report(name + " has owner node " + std::to_string(portal.OwnerNode));
        for (int side = 0; side < 2; ++side)
            if (portal.Leaf[side] < 0 || static_cast<size_t>(portal.Leaf[side]) >= leaves)
                report(name + " has leaf " + std::to_string(portal.Leaf[side]) + " on side " +
                       std::to_string(side));
    }
    return errors;
}

// Builds the tree in the same order as the decoded lists, so node, leaf, portal and plane indices
// carry over unchanged. Without geometry the polygon list stays empty and leaf polygon indices are
// checked only for being non-negative. A null result means a bad index, a failed copy or
// allocation, or refused PVS data.
std::unique_ptr<CBSPTree> MakeTreeFromCompiled(const CompiledTree& tree, const CMesh* geometry)
{
    const int32_t polygonCount = geometry ? geometry->PolygonCount() : -1;
    // One error is enough to refuse the tree, so no more are collected.
    if (!FindIndexErrors(tree, polygonCount, 1).empty())
        return nullptr;
    try
    {
        auto result = std::make_unique<CBSPTree>();
        for (const CPlane& plane : tree.Planes)
            result->Planes.push_back(std::make_unique<CPlane>(plane));
        for (const CompiledNode& record : tree.Nodes)
        {
            auto node = std::make_unique<BSPNode>();
            node->PlaneIndex = record.PlaneIndex;
            node->Front = record.Front;
            node->Back = record.Back;
            node->Bounds = record.Bounds;
            result->Nodes.push_back(std::move(node));
        }
        for (const CompiledLeaf& record : tree.Leaves)
        {
            auto leaf = std::make_unique<BSPLeaf>();
            leaf->PolygonIndices = record.PolygonIndices;
            leaf->PortalIndices = record.PortalIndices;
            leaf->PVSOffset = record.PVSOffset;
            leaf->Bounds = record.Bounds;
            result->Leaves.push_back(std::move(leaf));
        }
        for (const CompiledPortal& record : tree.Portals)
        {
            auto portal = std::make_unique<BSPPortal>();
            portal->OwnerNode = record.OwnerNode;
            portal->Leaf[0] = record.Leaf[0];
            portal->Leaf[1] = record.Leaf[1];
            const int32_t count = static_cast<int32_t>(record.Points.size());
            // A portal without points is kept with no vertices. Otherwise the vertices must exist
            // before the loop below writes to them by index.
            if (count > 0 && portal->AddVertices(count) < 0)
                return nullptr;
            // Indices were checked above; the stored portal has no normals, so the owner plane's is used.
            const CompiledNode& owner = tree.Nodes[static_cast<size_t>(record.OwnerNode)];
            const Vector3 normal = tree.Planes[static_cast<size_t>(owner.PlaneIndex)].Normal;
            for (int32_t i = 0; i < count; ++i)
            {
                portal->Vertices[i].Position = record.Points[static_cast<size_t>(i)];
                portal->Vertices[i].Normal = normal;
            }
            result->Portals.push_back(std::move(portal));
        }
        if (geometry)
        {
            for (const auto& polygon : geometry->Polygons)
            {
                auto copy = CBSPPolygon::MakeCopy(*polygon);
                if (!copy)
                    return nullptr;
                // Taken before the push, so it equals the polygon's own position: the third
                // polygon gets 2. Leaf polygon indices rely on this order, which is why one failed
                // copy abandons the whole tree instead of leaving a gap.
                copy->SourceIndex = static_cast<int32_t>(result->Polygons.size());
                // The copy is not matched to any of the planes built above, so it carries no plane
                // index.
                copy->PlaneIndex = -1;
                result->Polygons.push_back(std::move(copy));
                // The tree's bounds grow from the polygons alone. The copy has been moved from by
                // now, so the polygon is reached through the list.
                result->Polygons.back()->AddToBounds(result->Bounds);
            }
        }
        if (tree.HasPVS && result->SetPVSData(tree.PVSData.data(), static_cast<uint32_t>(tree.PVSData.size()),
                                              tree.PVSCompressed != 0) < 0)
            return nullptr;
        // SetPVSData is told only whether the value is non-zero; this keeps the decoded value
        // itself, also when there is no PVS data.
        result->PVSCompressed = tree.PVSCompressed;
        return result;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
