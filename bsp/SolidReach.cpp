#include "bsp/SolidReach.h"

// The reach of a solid tree is the union of its solid cells: for every way from the root to a solid back
// child, the points that lie behind (within the tolerance) each plane the way goes back of and in front
// of each plane it goes front of. A fragment a clip sends there has every vertex in that cell, so a
// polygon whose box stays clear of every cell keeps all its fragments in empty leaves and is put back
// whole. The cells' boxes come from their corners (every three planes, kept when inside all the others),
// in double precision, with each plane moved out by twice the tolerance and a share of the coordinates
// for the float rounding of the classification; six far planes around the tree close every cell, and a
// cell that reaches them counts as unbounded.

#include "bsp/BSPTree.h"
#include "core/Tolerances.h"

#include <algorithm>
#include <cmath>

namespace
{
// Beyond these the reach is not worked out (unbounded): the corner search costs the cube of the planes.
constexpr size_t kMaxCellPlanes = 26;
constexpr int32_t kMaxSolidCells = 16;
constexpr int32_t kMaxVisitedNodes = 4096;
// A query covering more cells than this walks the filed polygons one by one instead.
constexpr int64_t kMaxQueryCells = 4096;

struct HalfSpace
{
    double N[3];
    double D; // the points x with N.x <= D
};

double Dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void Cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double Length(const double a[3])
{
    return std::sqrt(Dot(a, a));
}

// Widens `box` by the corners of the cell {x : N.x <= D for every half-space}. Returns whether it has any.
bool AddCellCorners(const std::vector<HalfSpace>& h, ReachBox& box, bool& any)
{
    const size_t n = h.size();
    bool found = false;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
        {
            double jk[3];
            for (size_t k = j + 1; k < n; ++k)
            {
                Cross(h[j].N, h[k].N, jk);
                const double det = Dot(h[i].N, jk);
                if (std::fabs(det) <= 1e-12 * Length(h[i].N) * Length(h[j].N) * Length(h[k].N))
                    continue;
                double ki[3], ij[3];
                Cross(h[k].N, h[i].N, ki);
                Cross(h[i].N, h[j].N, ij);
                double x[3];
                for (int a = 0; a < 3; ++a)
                    x[a] = (h[i].D * jk[a] + h[j].D * ki[a] + h[k].D * ij[a]) / det;
                const double size = std::max({std::fabs(x[0]), std::fabs(x[1]), std::fabs(x[2]), 1.0});
                bool inside = true;
                for (size_t m = 0; m < n && inside; ++m)
                    inside = Dot(h[m].N, x) - h[m].D <= 1e-9 * (std::fabs(h[m].D) + Length(h[m].N) * size);
                if (!inside)
                    continue;
                found = true;
                for (int a = 0; a < 3; ++a)
                {
                    if (!any || x[a] < box.Min[a])
                        box.Min[a] = x[a];
                    if (!any || x[a] > box.Max[a])
                        box.Max[a] = x[a];
                }
                any = true;
            }
        }
    return found;
}

bool AxisAligned(const CPlane& plane)
{
    const float c[3] = {plane.Normal.x, plane.Normal.y, plane.Normal.z};
    int32_t unit = 0;
    for (const float v : c)
    {
        if (v == 1.0f || v == -1.0f)
            ++unit;
        else if (v != 0.0f)
            return false;
    }
    return unit == 1;
}

class CReachWalk
{
public:
    explicit CReachWalk(const CBSPTree& tree) : m_Tree(tree) {}

    SolidReach Run()
    {
        SolidReach reach;
        const CBounds& b = m_Tree.Bounds;
        if (!m_Tree.GetNode(0) || b.IsEmpty())
            return reach;
        double center[3];
        double magnitude = 1.0;
        const float lo[3] = {b.Min.x, b.Min.y, b.Min.z};
        const float hi[3] = {b.Max.x, b.Max.y, b.Max.z};
        for (int a = 0; a < 3; ++a)
        {
            if (!std::isfinite(lo[a]) || !std::isfinite(hi[a]))
                return reach;
            center[a] = (static_cast<double>(lo[a]) + hi[a]) / 2.0;
            magnitude = std::max(
                {magnitude, std::fabs(static_cast<double>(lo[a])), std::fabs(static_cast<double>(hi[a]))});
        }
        m_Magnitude = magnitude;
        // The far planes that close every cell, and the distance past which a corner counts as on them.
        const double far = 1e3 * magnitude;
        for (int a = 0; a < 3; ++a)
            for (const double sign : {1.0, -1.0})
            {
                HalfSpace h{{0.0, 0.0, 0.0}, sign * center[a] + far};
                h.N[a] = sign;
                m_Path.push_back(h);
            }
        m_Far = far / 2.0;
        m_Center[0] = center[0];
        m_Center[1] = center[1];
        m_Center[2] = center[2];
        if (!Visit(0) || !m_Any)
        {
            // No solid cell with a corner: nothing can be claimed, but an empty box would also say so for
            // polygons a rounding away; stay with the plain walk.
            return reach;
        }
        const double margin = EPSILON_PLANE + 1e-5 * magnitude;
        for (int a = 0; a < 3; ++a)
        {
            reach.Box.Min[a] = m_Box.Min[a] - margin;
            reach.Box.Max[a] = m_Box.Max[a] + margin;
        }
        reach.Bounded = true;
        reach.TouchExact = m_Cells == 1 && m_AxisAligned;
        return reach;
    }

private:
    // The half-space of the points a fragment going to the `back` side of `plane` can have.
    HalfSpace Side(const CPlane& plane, bool back) const
    {
        const double n[3] = {plane.Normal.x, plane.Normal.y, plane.Normal.z};
        const double d = plane.D;
        const double slack =
            2.0 * EPSILON_PLANE +
            1e-5 * ((std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2])) * (4.0 * m_Magnitude + 1.0) +
                    std::fabs(d));
        // Back: n.p + d <= slack. Front: n.p + d >= -slack.
        if (back)
            return {{n[0], n[1], n[2]}, slack - d};
        return {{-n[0], -n[1], -n[2]}, slack + d};
    }

    bool Visit(int32_t index)
    {
        if (++m_Visited > kMaxVisitedNodes)
            return false;
        const BSPNode* node = m_Tree.GetNode(index);
        const CPlane* plane = node ? m_Tree.GetPlane(node->PlaneIndex) : nullptr;
        if (plane == nullptr)
            return false;
        if (!AxisAligned(*plane))
            m_AxisAligned = false;
        for (const bool back : {false, true})
        {
            const int32_t child = back ? node->Back : node->Front;
            if (child != BSP_SOLID && child < 0)
                continue;
            m_Path.push_back(Side(*plane, back));
            bool ok = true;
            if (child == BSP_SOLID)
            {
                if (back)
                    ok = ++m_Cells <= kMaxSolidCells && AddCell();
            }
            else
            {
                ok = m_Path.size() - 6 < kMaxCellPlanes && Visit(child);
            }
            m_Path.pop_back();
            if (!ok)
                return false;
        }
        return true;
    }

    // False when the cell reaches the far planes.
    bool AddCell()
    {
        ReachBox cell;
        bool any = false;
        if (!AddCellCorners(m_Path, cell, any))
            return true; // empty: nothing reaches it
        for (int a = 0; a < 3; ++a)
        {
            if (cell.Min[a] < m_Center[a] - m_Far || cell.Max[a] > m_Center[a] + m_Far)
                return false;
            if (!m_Any || cell.Min[a] < m_Box.Min[a])
                m_Box.Min[a] = cell.Min[a];
            if (!m_Any || cell.Max[a] > m_Box.Max[a])
                m_Box.Max[a] = cell.Max[a];
        }
        m_Any = true;
        return true;
    }

    const CBSPTree& m_Tree;
    std::vector<HalfSpace> m_Path; // the far planes, then the sides of the way to the current node
    double m_Magnitude = 1.0;
    double m_Center[3] = {0.0, 0.0, 0.0};
    double m_Far = 0.0;
    ReachBox m_Box;
    bool m_Any = false;
    bool m_AxisAligned = true;
    int32_t m_Cells = 0;
    int32_t m_Visited = 0;
};

// The box of a polygon's vertices, widened for the rounding of the splits that may cut it later. False
// without vertices or with a coordinate that is not finite.
bool PolygonBox(const CPolygonBase& polygon, ReachBox& box)
{
    if (polygon.VertexCount <= 0 || !polygon.Vertices)
        return false;
    double magnitude = 1.0;
    for (int32_t v = 0; v < polygon.VertexCount; ++v)
    {
        const Vector3& p = polygon.Vertices[v].Position;
        const double c[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a)
        {
            if (!std::isfinite(c[a]))
                return false;
            if (v == 0 || c[a] < box.Min[a])
                box.Min[a] = c[a];
            if (v == 0 || c[a] > box.Max[a])
                box.Max[a] = c[a];
            magnitude = std::max(magnitude, std::fabs(c[a]));
        }
    }
    const double margin = 1e-3 + 1e-5 * magnitude;
    for (int a = 0; a < 3; ++a)
    {
        box.Min[a] -= margin;
        box.Max[a] += margin;
    }
    return true;
}
} // namespace

SolidReach ComputeSolidReach(const CBSPTree& tree)
{
    try
    {
        return CReachWalk(tree).Run();
    }
    catch (const std::bad_alloc&)
    {
        return {}; // unbounded: the plain walk needs nothing more
    }
}

size_t CPolygonGrid::KeyHash::operator()(const Key& k) const
{
    uint64_t h = static_cast<uint64_t>(k.X) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(k.Y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(k.Z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(k.Level) * 0xD6E8FEB86659FD93ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h);
}

CPolygonGrid::CPolygonGrid(double cell) : m_Cell(cell > 0.0 && std::isfinite(cell) ? cell : 1.0) {}

bool CPolygonGrid::CellRange(const ReachBox& box, int32_t level, int64_t lo[3], int64_t hi[3]) const
{
    // Cells far out of the range of a 64-bit index are not worth filing: such a box goes to every query.
    constexpr double kLimit = 1e15;
    const double size = std::ldexp(m_Cell, level);
    for (int a = 0; a < 3; ++a)
    {
        const double l = std::floor(box.Min[a] / size);
        const double h = std::floor(box.Max[a] / size);
        if (!(l >= -kLimit && h <= kLimit && l <= h))
            return false;
        lo[a] = static_cast<int64_t>(l);
        hi[a] = static_cast<int64_t>(h);
    }
    return true;
}

void CPolygonGrid::File(const CBSPTree& tree)
{
    const size_t count = static_cast<size_t>(tree.GetPolygonCount());
    for (size_t i = m_Boxes.size(); i < count; ++i)
    {
        const CBSPPolygon* p = tree.Polygons[i].get();
        ReachBox box;
        const bool boxed = p != nullptr && PolygonBox(*p, box);
        const int32_t index = static_cast<int32_t>(i);
        if (!boxed)
            for (int a = 0; a < 3; ++a)
            {
                box.Min[a] = -HUGE_VAL;
                box.Max[a] = HUGE_VAL;
            }
        m_Boxes.push_back(box);
        m_Stamp.push_back(0);
        // The finest level at which the box spans at most two cells on every axis: each polygon sits in at
        // most eight cells, whatever its size.
        int32_t level = -1;
        int64_t lo[3], hi[3];
        if (boxed)
        {
            double extent = 0.0;
            for (int a = 0; a < 3; ++a)
                extent = std::max(extent, box.Max[a] - box.Min[a]);
            int32_t l = 0;
            while (l < kLevels && std::ldexp(m_Cell, l) < extent)
                ++l;
            if (l < kLevels && CellRange(box, l, lo, hi))
                level = l;
        }
        if (level < 0)
        {
            m_Loose.Live.push_back(index);
            continue;
        }
        m_Used |= uint64_t{1} << level;
        ++m_LevelCount[level];
        for (int64_t x = lo[0]; x <= hi[0]; ++x)
            for (int64_t y = lo[1]; y <= hi[1]; ++y)
                for (int64_t z = lo[2]; z <= hi[2]; ++z)
                    m_Cells[Key{x, y, z, level}].Live.push_back(index);
    }
}

template <class Take>
void CPolygonGrid::TakeFrom(Entries& entries, const CBSPTree& tree, bool withRemoved, Take& take)
{
    // Between queries a removed polygon stays removed (a clip puts back only what it split itself, before
    // the next query), so the removed ones leave the list the clips walk: large fragments that are cut
    // again and again would otherwise pile up in it.
    size_t kept = 0;
    for (size_t k = 0; k < entries.Live.size(); ++k)
    {
        const int32_t index = entries.Live[k];
        const CBSPPolygon* p = tree.Polygons[static_cast<size_t>(index)].get();
        if (p != nullptr && p->Removed)
            entries.Removed.push_back(index);
        else
            entries.Live[kept++] = index;
        take(index);
    }
    entries.Live.resize(kept);
    if (withRemoved)
        for (const int32_t index : entries.Removed)
            take(index);
}

void CPolygonGrid::Query(const CBSPTree& tree, const ReachBox& box, bool withRemoved,
                         std::vector<int32_t>& out)
{
    out.clear();
    File(tree);
    if (++m_Query == 0)
    {
        std::fill(m_Stamp.begin(), m_Stamp.end(), 0u);
        m_Query = 1;
    }
    auto take = [&](int32_t index)
    {
        const size_t i = static_cast<size_t>(index);
        if (m_Stamp[i] == m_Query)
            return;
        m_Stamp[i] = m_Query;
        const CBSPPolygon* p = tree.Polygons[i].get();
        if (p == nullptr || (!withRemoved && p->Removed) || !m_Boxes[i].Intersects(box))
            return;
        out.push_back(index);
    };
    bool scanAll = false;
    int64_t lo[3][kLevels], hi[3][kLevels];
    for (int32_t level = 0; level < kLevels && !scanAll; ++level)
    {
        if ((m_Used >> level & 1u) == 0)
            continue;
        int64_t l[3], h[3];
        // A box over more cells of a level than the level has polygons: every filed polygon in order.
        scanAll =
            !CellRange(box, level, l, h) ||
            static_cast<double>(h[0] - l[0] + 1) * static_cast<double>(h[1] - l[1] + 1) *
                    static_cast<double>(h[2] - l[2] + 1) >
                std::min(static_cast<double>(kMaxQueryCells), static_cast<double>(m_LevelCount[level]) * 8.0);
        for (int a = 0; a < 3; ++a)
        {
            lo[a][level] = l[a];
            hi[a][level] = h[a];
        }
    }
    if (scanAll)
    {
        for (size_t i = 0; i < m_Boxes.size(); ++i)
            take(static_cast<int32_t>(i));
        return;
    }
    for (int32_t level = 0; level < kLevels; ++level)
    {
        if ((m_Used >> level & 1u) == 0)
            continue;
        for (int64_t x = lo[0][level]; x <= hi[0][level]; ++x)
            for (int64_t y = lo[1][level]; y <= hi[1][level]; ++y)
                for (int64_t z = lo[2][level]; z <= hi[2][level]; ++z)
                {
                    const auto cell = m_Cells.find(Key{x, y, z, level});
                    if (cell != m_Cells.end())
                        TakeFrom(cell->second, tree, withRemoved, take);
                }
    }
    TakeFrom(m_Loose, tree, withRemoved, take);
    std::sort(out.begin(), out.end());
}
