// Checks of a compiled tree, portals and PVS.
//
// The segment sampler descends the tree with each plane thickened by the margin: the part of a segment
// within the margin of a plane is followed down both sides. A segment is accepted only when no part of
// it can reach a solid back child, so accepted segments are unambiguous however the compile rounded near
// planes, and the check cannot raise false alarms from tolerance decisions.

#include "vis/PVSChecker.h"

#include "bsp/BSPTree.h"
#include "bsp/PortalProcessor.h"
#include "vis/PVSCompression.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace
{

// The text is cut to 511 characters, since snprintf stops at the end of the buffer and terminates
// it. The arguments travel through C varargs, so each must match its specifier and a std::string
// cannot be passed.
template <class... Args> std::string Format(const char* format, Args... args)
{
    char buffer[512];
    std::snprintf(buffer, sizeof(buffer), format, args...);
    return buffer;
}

// Writes into the caller's report, which is held by reference and must outlive the reporter.
// Violations past the limit are counted but not stored, so Ok() still fails with a limit of 0.
class CReporter
{
public:
    CReporter(PVSCheckReport& report, size_t maxViolations) : m_Report(report), m_Max(maxViolations) {}
    void Violation(std::string text)
    {
        ++m_Report.ViolationCount;
        if (m_Report.Violations.size() < m_Max)
            m_Report.Violations.push_back(std::move(text));
    }
    void Tested(std::string text) { m_Report.Tested.push_back(std::move(text)); }

private:
    PVSCheckReport& m_Report;
    size_t m_Max;
};

// SplitMix64: the same sequence on every platform for a seed.
class CSampler
{
public:
    explicit CSampler(uint64_t seed) : m_State(seed) {}
    uint64_t Next()
    {
        // The state steps by a fixed odd number, wrapping modulo 2^64, and only a mixed copy is
        // returned, so any seed works, 0 included.
        uint64_t z = (m_State += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    // Unit stays below 1, but narrowing to float can round the result up to hi, so callers must
    // accept hi itself.
    float Between(float lo, float hi) { return static_cast<float>(lo + (hi - lo) * Unit()); }

private:
    uint64_t m_State;
};

// Counts how often each node and leaf is named as a child, then walks down from the root. Later
// checks index nodes and planes directly, so the caller goes on only when this returns true.
bool CheckStructure(const CBSPTree& tree, CReporter& out)
{
    const int32_t nodeCount = tree.GetNodeCount();
    const int32_t leafCount = tree.GetLeafCount();
    bool ok = true;
    if (nodeCount == 0)
    {
        out.Violation("The tree has no nodes.");
        return false;
    }
    std::vector<int32_t> leafParents(static_cast<size_t>(leafCount), 0);
    std::vector<int32_t> nodeParents(static_cast<size_t>(nodeCount), 0);
    for (int32_t n = 0; n < nodeCount; ++n)
    {
        const BSPNode* node = tree.GetNode(n);
        if (!node)
        {
            out.Violation(Format("Node %d is missing.", n));
            ok = false;
            continue;
        }
        // A bad plane does not end the node's checks: its children are still counted, so that they
        // are not reported as having no parent as well.
        if (!tree.GetPlane(node->PlaneIndex))
        {
            out.Violation(Format("Node %d names plane %d, which does not exist.", n, node->PlaneIndex));
            ok = false;
        }
        for (int32_t side = 0; side < 2; ++side)
        {
            const int32_t child = side == 0 ? node->Front : node->Back;
            const char* sideName = side == 0 ? "front" : "back";
            // Solid is tested before the index tests, because its marker is no node index and
            // would otherwise be read as a leaf. It is allowed only behind a node.
            if (child == BSP_SOLID)
            {
                if (side == 0)
                {
                    out.Violation(Format("Node %d has solid space as its front child.", n));
                    ok = false;
                }
                continue;
            }
            if (child >= 0)
            {
                // Node 0 is the root, so a child index of 0 would close a loop and is refused like
                // an index past the end.
                if (child >= nodeCount || child == 0)
                {
                    out.Violation(Format("Node %d has %s child node %d, which is not a valid child.", n,
                                         sideName, child));
                    ok = false;
                }
                else
                    ++nodeParents[static_cast<size_t>(child)];
                continue;
            }
            const int32_t leaf = BSPChildToLeaf(child);
            if (leaf >= leafCount)
            {
                out.Violation(
                    Format("Node %d has %s child leaf %d, which does not exist.", n, sideName, leaf));
                ok = false;
            }
            else
                ++leafParents[static_cast<size_t>(leaf)];
        }
    }
    for (int32_t n = 1; n < nodeCount; ++n)
        if (nodeParents[static_cast<size_t>(n)] != 1)
        {
            out.Violation(Format("Node %d is the child of %d nodes (must be 1).", n,
                                 nodeParents[static_cast<size_t>(n)]));
            ok = false;
        }
    for (int32_t l = 0; l < leafCount; ++l)
        if (leafParents[static_cast<size_t>(l)] != 1)
        {
            out.Violation(Format("Leaf %d is the child of %d nodes (must be 1).", l,
                                 leafParents[static_cast<size_t>(l)]));
            ok = false;
        }
    // The walk follows indices and pointers unchecked, so it needs the checks above to have
    // passed. With one parent per node it visits no node twice and must end. If nodes 1 and 2 name
    // each other and the root has only leaves, both have one parent, yet the walk reaches 1 of 3
    // nodes.
    if (ok)
    {
        // Every node has one parent and the root none; all must hang below the root (no closed cycle).
        std::vector<int32_t> stack{0};
        int32_t reached = 0;
        while (!stack.empty())
        {
            const int32_t n = stack.back();
            stack.pop_back();
            ++reached;
            const BSPNode& node = *tree.Nodes[static_cast<size_t>(n)];
            for (int32_t child : {node.Front, node.Back})
                if (child >= 0)
                    stack.push_back(child);
        }
        if (reached != nodeCount)
        {
            out.Violation(Format("Only %d of %d nodes hang below the root.", reached, nodeCount));
            ok = false;
        }
    }
    out.Tested(Format("Tree: %d nodes, %d leaves, %d planes: child, plane and parent indices.", nodeCount,
                      leafCount, tree.GetPlaneCount()));
    return ok;
}

// The result says whether portal indices can be followed, not whether the portals are right: only
// a missing portal, owner or leaf makes it false. CheckRows relies on that to read portals without
// testing them again.
bool CheckPortals(const CBSPTree& tree, CReporter& out)
{
    const int32_t portalCount = tree.GetPortalCount();
    const int32_t leafCount = tree.GetLeafCount();
    CBSPTree& mutableTree = const_cast<CBSPTree&>(tree); // Prepare only reads through it
    CPortalProcessor sides;
    sides.Prepare(&mutableTree);
    bool ok = true;
    for (int32_t k = 0; k < portalCount; ++k)
    {
        const BSPPortal* portal = tree.GetPortal(k);
        if (!portal)
        {
            out.Violation(Format("Portal %d is missing.", k));
            ok = false;
            continue;
        }
        const BSPNode* owner = tree.GetNode(portal->OwnerNode);
        const int32_t a = portal->Leaf[0];
        const int32_t b = portal->Leaf[1];
        if (!owner || a < 0 || a >= leafCount || b < 0 || b >= leafCount)
        {
            out.Violation(Format("Portal %d names owner node %d and leaves %d, %d, not all of which exist.",
                                 k, portal->OwnerNode, a, b));
            ok = false;
            continue;
        }
        // The faults from here to the end of the loop leave ok true, since the portal's leaves
        // exist and its neighbour test in the rows still makes sense.
        if (a == b)
            out.Violation(Format("Portal %d joins leaf %d to itself.", k, a));
        if (owner->Back == BSP_SOLID)
            out.Violation(Format("Portal %d lies on node %d, whose back is solid.", k, portal->OwnerNode));
        // LeafSide is read as 0 for the front subtree of the node and 1 for the back one. A portal
        // with its two leaves swapped fails both this test and the next.
        if (sides.LeafSide(a, portal->OwnerNode) != 0)
            out.Violation(Format("Portal %d: leaf %d is not in the front subtree of node %d.", k, a,
                                 portal->OwnerNode));
        if (sides.LeafSide(b, portal->OwnerNode) != 1)
            out.Violation(
                Format("Portal %d: leaf %d is not in the back subtree of node %d.", k, b, portal->OwnerNode));
        if (portal->VertexCount < 3)
            out.Violation(Format("Portal %d has %d vertices.", k, portal->VertexCount));
        const CPlane& plane = *tree.Planes[static_cast<size_t>(owner->PlaneIndex)];
        // Vertices may lie up to 0.1 from the plane on either side. The first one beyond that is
        // reported and ends the loop, so a badly placed portal gives one line, not one per vertex.
        for (const Vertex& v : portal->VertexSpan())
            if (std::fabs(plane.SignedDistance(v.Position)) > 0.1f)
            {
                out.Violation(Format("Portal %d has a vertex %g off the plane of node %d.", k,
                                     static_cast<double>(plane.SignedDistance(v.Position)),
                                     portal->OwnerNode));
                break;
            }
        for (int32_t side = 0; side < 2; ++side)
        {
            const std::vector<int32_t>& list =
                tree.Leaves[static_cast<size_t>(portal->Leaf[side])]->PortalIndices;
            // Counting, rather than searching, catches both faults: 0 when the leaf forgot the
            // portal, 2 or more when it lists it twice.
            int32_t listed = 0;
            for (int32_t c : list)
                listed += c == k ? 1 : 0;
            if (listed != 1)
                out.Violation(Format("Portal %d is listed %d times by its leaf %d (must be 1).", k, listed,
                                     portal->Leaf[side]));
        }
    }
    // The opposite direction of the test above: there each portal must be found in its leaves,
    // here each entry of a leaf must name a portal that joins that leaf.
    for (int32_t l = 0; l < leafCount; ++l)
        for (int32_t c : tree.Leaves[static_cast<size_t>(l)]->PortalIndices)
        {
            const BSPPortal* portal = tree.GetPortal(c);
            if (!portal)
            {
                out.Violation(Format("Leaf %d lists portal %d, which does not exist.", l, c));
                ok = false;
            }
            else if (portal->Leaf[0] != l && portal->Leaf[1] != l)
                out.Violation(Format("Leaf %d lists portal %d, which joins leaves %d and %d.", l, c,
                                     portal->Leaf[0], portal->Leaf[1]));
        }
    out.Tested(Format("Portals: %d: leaves, owner sides, vertices on the owner plane, listed by both leaves.",
                      portalCount));
    return ok;
}

// An empty row means one that did not decode. The caller has already reported it, so the tests of
// its bits are skipped here, while the other rows are still checked.
bool CheckRows(const CBSPTree& tree, const std::vector<std::vector<uint8_t>>& rows, CReporter& out,
               bool portalsOk)
{
    const int32_t leafCount = tree.GetLeafCount();
    const int32_t bytesPerRow = PVSBytesPerRow(leafCount);
    bool ok = true;
    uint32_t expected = 0;
    for (int32_t l = 0; l < leafCount; ++l)
    {
        const BSPLeaf& leaf = *tree.Leaves[static_cast<size_t>(l)];
        if (!rows[static_cast<size_t>(l)].empty() && !PVSRowTest(rows[static_cast<size_t>(l)].data(), l))
            out.Violation(Format("Leaf %d does not see itself.", l));
        if (tree.PVSCompressed && leaf.PVSOffset >= 0)
        {
            // Stored rows are whole BytesPerRow rows, back to back from offset 0.
            if (static_cast<uint32_t>(leaf.PVSOffset) != expected)
                out.Violation(Format("Leaf %d's row starts at %d, not where the previous row ends (%u).", l,
                                     leaf.PVSOffset, expected));
            uint32_t consumed = 0;
            // Decodes to the full stored width instead of leafCount, because the padding is stored
            // too. For 10 leaves a row has 8 bytes; 01 02 followed by six zeros is stored as 01 02
            // 00 06. Stopping at leaf 10 would consume 2 bytes and put the next row 2 bytes too
            // early. Continuing from the row's own offset keeps one gap from being reported again
            // for each later row.
            if (DecodePVSRow(tree.PVSData.get(), tree.PVSDataSize, true, leaf.PVSOffset, bytesPerRow * 8,
                             &consumed))
                expected = static_cast<uint32_t>(leaf.PVSOffset) + consumed;
        }
    }
    // Catches surplus bytes after the last row, which no offset comparison would see.
    if (tree.PVSCompressed && expected != tree.PVSDataSize)
        out.Violation(Format("The rows end at byte %u of %u PVS bytes.", expected, tree.PVSDataSize));
    // Reads portals and their leaves unchecked, hence the condition. Visibility is tested in both
    // directions, since each leaf has its own row and one may hold the bit while the other lacks
    // it.
    if (portalsOk)
        for (int32_t k = 0; k < tree.GetPortalCount(); ++k)
        {
            const BSPPortal& portal = *tree.Portals[static_cast<size_t>(k)];
            for (int32_t side = 0; side < 2; ++side)
            {
                const int32_t from = portal.Leaf[side];
                const int32_t to = portal.Leaf[1 - side];
                const auto& row = rows[static_cast<size_t>(from)];
                if (!row.empty() && !PVSRowTest(row.data(), to))
                    out.Violation(Format("Leaf %d does not see leaf %d, its neighbour through portal %d.",
                                         from, to, k));
            }
        }
    out.Tested(Format("PVS: %u bytes, %s, %d rows: decoding, offsets, own leaf, portal neighbours.",
                      tree.PVSDataSize, tree.PVSCompressed ? "zero-run encoded" : "plain", leafCount));
    return ok;
}

// Whether the segment a-b stays clear of solid space by the margin (see the file comment).
bool SegmentClear(const CBSPTree& tree, const Vector3& a, const Vector3& b, float margin,
                  std::vector<std::pair<int32_t, std::pair<float, float>>>& stack)
{
    const Vector3 direction = b - a;
    // The caller lends the stack so that its memory is reused between segments; whatever an
    // earlier call left after an early return is dropped here. The walk then begins at node 0 with
    // the whole segment, parameters 0 to 1.
    stack.clear();
    stack.push_back({0, {0.0f, 1.0f}});
    while (!stack.empty())
    {
        // Named copies, not a structured binding: the lambda below captures them.
        const int32_t child = stack.back().first;
        const std::pair<float, float> range = stack.back().second;
        stack.pop_back();
        // One piece reaching solid settles the answer. This must come before the sign test, which
        // would take the solid marker for an empty leaf and let the segment pass.
        if (child == BSP_SOLID)
            return false;
        if (child < 0)
            continue;
        const BSPNode& node = *tree.Nodes[static_cast<size_t>(child)];
        const CPlane& plane = *tree.Planes[static_cast<size_t>(node.PlaneIndex)];
        // Distance changes linearly along the segment, so the values at the two ends of the range
        // are enough to find where it crosses a level.
        const float d0 = plane.SignedDistance(a + direction * range.first);
        const float d1 = plane.SignedDistance(a + direction * range.second);
        // Parameter interval of the range where the distance is >= level (front) or <= level (back).
        auto part = [&](float level, bool above) -> std::optional<std::pair<float, float>>
        {
            const bool in0 = above ? d0 >= level : d0 <= level;
            const bool in1 = above ? d1 >= level : d1 <= level;
            if (in0 && in1)
                return range;
            if (!in0 && !in1)
                return std::nullopt;
            // Exactly one end is inside here, so d0 and d1 differ and the divisor is not zero.
            // With range 0 to 1, d0 = 1, d1 = -1 and margin 0.05, the front part ends at t = 0.525
            // and the back part starts at t = 0.475; the piece from 0.475 to 0.525 goes down both
            // sides.
            const float t = range.first + (range.second - range.first) * ((level - d0) / (d1 - d0));
            return in0 ? std::make_pair(range.first, t) : std::make_pair(t, range.second);
        };
        if (auto front = part(-margin, true))
            stack.push_back({node.Front, *front});
        if (auto back = part(margin, false))
            stack.push_back({node.Back, *back});
    }
    return true;
}

// Needs a row for every leaf: the rows are read below without a test for empty ones, so the caller
// must not come here after a decoding failure.
void SampleSegments(const CBSPTree& tree, const std::vector<std::vector<uint8_t>>& rows,
                    const PVSCheckOptions& options, PVSCheckReport& report, CReporter& out)
{
    // The root's bounds are preferred; when they are empty, the box is built from the corners of
    // the leaves that have bounds.
    CBounds box = tree.Nodes[0]->Bounds;
    if (box.IsEmpty())
        for (const auto& leaf : tree.Leaves)
            if (!leaf->Bounds.IsEmpty())
            {
                box.AddPoint(leaf->Bounds.Min);
                box.AddPoint(leaf->Bounds.Max);
            }
    if (box.IsEmpty())
    {
        out.Tested("Segments: none sampled (the tree has no bounds).");
        return;
    }
    CSampler random(options.Seed);
    auto pointIn = [&]()
    {
        return Vector3(random.Between(box.Min.x, box.Max.x), random.Between(box.Min.y, box.Max.y),
                       random.Between(box.Min.z, box.Max.z));
    };
    std::vector<std::pair<int32_t, std::pair<float, float>>> stack;
    const Vector3 size = box.Size();
    for (int32_t i = 0; i < options.Rays; ++i)
    {
        ++report.SegmentsSampled;
        const Vector3 a = pointIn();
        Vector3 b;
        if (i % 2 == 0)
            b = pointIn();
        else
        {
            // A short segment near a, so that small leaves are paired with their surroundings too.
            const float scale = 0.25f;
            // Each axis moves by at most a quarter of the box, so in a box 400 wide b lies within
            // 100 of a. It can fall outside the box.
            b = a + Vector3(random.Between(-size.x, size.x), random.Between(-size.y, size.y),
                            random.Between(-size.z, size.z)) *
                        scale;
        }
        const int32_t from = tree.FindLeaf(a);
        const int32_t to = tree.FindLeaf(b);
        // The solid tests come first because they are cheap and because from and to serve as row
        // and bit numbers below, where the solid marker would index out of range.
        if (from == BSP_SOLID || to == BSP_SOLID || !SegmentClear(tree, a, b, options.Margin, stack))
            continue;
        ++report.SegmentsChecked;
        // Only the direction from a to b is tested. A set bit without a clear segment is no fault,
        // so nothing is reported for the opposite case.
        if (!PVSRowTest(rows[static_cast<size_t>(from)].data(), to))
        {
            ++report.Misses;
            out.Violation(
                Format("Leaf %d at (%g, %g, %g) does not see leaf %d at (%g, %g, %g), though the segment "
                       "between them crosses empty space only.",
                       from, static_cast<double>(a.x), static_cast<double>(a.y), static_cast<double>(a.z), to,
                       static_cast<double>(b.x), static_cast<double>(b.y), static_cast<double>(b.z)));
        }
    }
    // The seed is cast because uint64_t is not unsigned long long on every platform, while %llu
    // requires exactly that type.
    out.Tested(Format(
        "Segments: %d sampled (seed %llu), %d through empty space checked against the rows, %d missed.",
        report.SegmentsSampled, static_cast<unsigned long long>(options.Seed), report.SegmentsChecked,
        report.Misses));
}

} // namespace

std::vector<std::vector<uint8_t>> DecodeAllRows(const CBSPTree& tree)
{
    const int32_t leafCount = tree.GetLeafCount();
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(leafCount));
    // Without data the result still has one entry per leaf, all empty, so callers can index it by
    // leaf.
    if (!tree.PVSData)
        return rows;
    for (int32_t l = 0; l < leafCount; ++l)
    {
        const BSPLeaf* leaf = tree.GetLeaf(l);
        if (!leaf)
            continue;
        // A row that fails to decode stays empty. A decoded one has at least one byte, because
        // there is at least one leaf inside this loop, so emptiness is a reliable sign of failure.
        if (auto row = DecodePVSRow(tree.PVSData.get(), tree.PVSDataSize, tree.PVSCompressed != 0,
                                    leaf->PVSOffset, leafCount))
            rows[static_cast<size_t>(l)] = std::move(*row);
    }
    return rows;
}

// The stages run from the most basic to the most dependent. Broken tree indices or missing PVS
// data end the run early, broken portals only drop the neighbour test, and an undecodable row only
// drops the segments.
PVSCheckReport CheckCompiledTree(const CBSPTree& tree, const PVSCheckOptions& options)
{
    PVSCheckReport report;
    CReporter out(report, options.MaxViolations);
    if (!CheckStructure(tree, out))
    {
        out.Tested("Portals, PVS and segments: skipped (the tree's indices are broken).");
        return report;
    }
    const bool portalsOk = CheckPortals(tree, out);
    if (!tree.PVSData)
    {
        out.Tested("PVS: none stored; rows and segments skipped.");
        return report;
    }
    std::vector<std::vector<uint8_t>> rows = DecodeAllRows(tree);
    bool rowsOk = true;
    for (int32_t l = 0; l < tree.GetLeafCount(); ++l)
        if (rows[static_cast<size_t>(l)].empty() && tree.GetLeafCount() > 0)
        {
            out.Violation(Format("Leaf %d's row (offset %d) does not decode within the %u PVS bytes.", l,
                                 tree.Leaves[static_cast<size_t>(l)]->PVSOffset, tree.PVSDataSize));
            rowsOk = false;
        }
    // Runs even after a row failed, so that faults in the remaining rows are reported in the same
    // run.
    CheckRows(tree, rows, out, portalsOk);
    if (!rowsOk)
    {
        out.Tested("Segments: skipped (rows do not decode).");
        return report;
    }
    SampleSegments(tree, rows, options, report, out);
    return report;
}
