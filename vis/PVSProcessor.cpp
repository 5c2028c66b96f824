// PVS compile: portal flow over the leaf graph of the tree.
//
// Every tree portal is looked through in both directions (PVSPortal). The initial flow floods from
// each direction through every portal that lies at least partly in front of it and that it lies
// partly behind: cheap, conservative, and the might-see bound of the full flow. The full flow walks
// the same graph depth first, keeping the clipped source, pass and target windings of the path, and
// stops a branch when separating planes through the edges of one winding and points of another leave
// nothing of the next portal; it also stops as soon as the set still reachable adds no leaf.
//
// The initial flow's two tests depend only on a winding and a plane, and a level has few distinct
// portal planes: the flood of a direction reads them as two bits per step from a row of its plane and
// a row of its portal, built per work item (a bounding sphere settles most entries where it provably
// agrees with classifying each point, and planes of one normal sorted by offset settle most of a row
// at once).
//
// Both flows use explicit stacks: the walk is as deep as the longest portal path, which grows with
// the level. Both run on several threads with output identical to one thread: the initial flow
// because every direction is independent; the full flow because a direction reads a neighbour's
// final row exactly when the neighbour comes earlier in the fixed processing order (a walk that
// gets there first is parked until that row is final, and its worker takes other work), and its
// might-see row otherwise, just as the one-thread walk in that order does. Within
// one direction the walk is split into branches that run at once: its final row is the set of
// leaves reached, which does not depend on the order the branches are walked in.

#include "vis/PVSProcessor.h"
#include "vis/PVSSeparators.h"

#include "bsp/BSPTree.h"
#include "contracts/OutputSink.h"
#include "contracts/ProgressTask.h"
#include "contracts/RunContext.h"
#include "contracts/Stages.h"
#include "core/Index.h"
#include "core/OrderedWork.h"
#include "core/ParallelFor.h"
#include "vis/PVSCompression.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace
{

// Runs body(i, worker) for i = 0 .. count - 1 on `threads` workers of pool. The calling thread hands the
// indices out in rising order, calling step(i) before index i may start (the pause/cancel check and
// the progress step belong to the calling thread); it keeps at most 8 indices per worker in flight so a
// pause holds the workers soon. Returns false when step refused an index: later indices are not run,
// those handed out finish. Bodies must not throw.
template <class Step, class Body>
bool RunOrdered(CWorkerPool* pool, int32_t count, int32_t threads, Step&& step, Body&& body)
{
    OrderedPlan plan;
    plan.Count = count;
    plan.Helpers = threads > 1 ? threads : 0;
    plan.Window = 8 * threads;
    return RunOrdered(pool, plan, step, body, [](int32_t) { return true; });
}

inline bool TestBit(const uint64_t* row, int32_t j)
{
    return PVSRowTest(reinterpret_cast<const uint8_t*>(row), j);
}

std::unique_ptr<uint64_t[]> NewRow(int32_t words)
{
    return std::unique_ptr<uint64_t[]>(new uint64_t[static_cast<size_t>(words)]());
}

// Twice the area of a convex winding.
double WindingArea(const CPVSWinding& w)
{
    double x = 0.0, y = 0.0, z = 0.0;
    for (size_t k = 2; k < w.Points.size(); ++k)
    {
        const Vector3 u = w.Points[k - 1] - w.Points[0];
        const Vector3 v = w.Points[k] - w.Points[0];
        x += static_cast<double>(u.y) * v.z - static_cast<double>(u.z) * v.y;
        y += static_cast<double>(u.z) * v.x - static_cast<double>(u.x) * v.z;
        z += static_cast<double>(u.x) * v.y - static_cast<double>(u.y) * v.x;
    }
    return std::sqrt(x * x + y * y + z * z);
}

CPlane Reversed(const CPlane& plane)
{
    return CPlane(-plane.Normal, -plane.D);
}

// One PVSPortal as the initial flow reads it, in one cache line: its plane, its points (a range of a
// shared array) and a bounding sphere of them. The sphere decides most point-set tests at once; it
// is used only where it agrees with the single-precision classification of every point, whose
// rounding is bounded by the error terms (see AnyPointInFront). Every stored bound is rounded up.
struct alignas(64) FloodDirection
{
    float Nx = 0.0f, Ny = 0.0f, Nz = 0.0f, D = 0.0f; // the plane
    float NormalLength = 0.0f;                       // >= |n|
    // |fl(n.p + d) - (n.p + d)| <= P * ErrorScale + ErrorD for any p with every |p_i| <= P.
    float ErrorScale = 0.0f;
    float ErrorD = 0.0f;
    float Cx = 0.0f, Cy = 0.0f, Cz = 0.0f; // centre of the points
    float Radius = 0.0f;                   // >= the distance of every point from the centre
    float MaxCoordinate = 0.0f;            // >= every |coordinate| of the points
    int32_t First = 0;
    int32_t Count = 0;
};

float RoundUp(double v)
{
    const float f = static_cast<float>(v);
    return static_cast<double>(f) >= v ? f : std::nextafter(f, INFINITY);
}

void BuildFloodDirections(const std::vector<std::unique_ptr<PVSPortal>>& portals,
                          std::vector<FloodDirection>& dirs, std::vector<Vector3>& points)
{
    dirs.resize(portals.size());
    points.clear();
    for (size_t i = 0; i < portals.size(); ++i)
    {
        const PVSPortal& portal = *portals[i];
        FloodDirection& d = dirs[i];
        const CPlane& plane = portal.Plane;
        d.Nx = plane.Normal.x;
        d.Ny = plane.Normal.y;
        d.Nz = plane.Normal.z;
        d.D = plane.D;
        const double nx = d.Nx, ny = d.Ny, nz = d.Nz;
        d.NormalLength = RoundUp(std::sqrt(nx * nx + ny * ny + nz * nz) * (1.0 + 1e-12));
        // Single precision n.p + d sums four rounded terms: the error is below 4.8e-7 of the sum of
        // their magnitudes; 1e-6 leaves room to spare.
        d.ErrorScale = RoundUp(1e-6 * (std::fabs(nx) + std::fabs(ny) + std::fabs(nz)));
        d.ErrorD = RoundUp(1e-6 * std::fabs(static_cast<double>(d.D)) + 1e-30);
        // The side-1 entry shares the winding of side 0, which comes first.
        if (portal.Side == 1 && i > 0 && portals[i - 1]->Winding == portal.Winding)
        {
            const FloodDirection& other = dirs[i - 1];
            d.Cx = other.Cx;
            d.Cy = other.Cy;
            d.Cz = other.Cz;
            d.Radius = other.Radius;
            d.MaxCoordinate = other.MaxCoordinate;
            d.First = other.First;
            d.Count = other.Count;
            continue;
        }
        const std::vector<Vector3>& pts = portal.Winding->Points;
        d.First = static_cast<int32_t>(points.size());
        d.Count = static_cast<int32_t>(pts.size());
        points.insert(points.end(), pts.begin(), pts.end());
        if (pts.empty())
            continue;
        double cx = 0.0, cy = 0.0, cz = 0.0, maxCoordinate = 0.0;
        for (const Vector3& p : pts)
        {
            cx += p.x;
            cy += p.y;
            cz += p.z;
            maxCoordinate =
                std::max({maxCoordinate, std::fabs(static_cast<double>(p.x)),
                          std::fabs(static_cast<double>(p.y)), std::fabs(static_cast<double>(p.z))});
        }
        const double inv = 1.0 / static_cast<double>(pts.size());
        d.Cx = static_cast<float>(cx * inv);
        d.Cy = static_cast<float>(cy * inv);
        d.Cz = static_cast<float>(cz * inv);
        double r2 = 0.0;
        for (const Vector3& p : pts)
        {
            const double dx = static_cast<double>(p.x) - d.Cx;
            const double dy = static_cast<double>(p.y) - d.Cy;
            const double dz = static_cast<double>(p.z) - d.Cz;
            r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
        }
        d.Radius = RoundUp(std::sqrt(r2) * (1.0 + 1e-9) + 1e-9);
        d.MaxCoordinate = RoundUp(maxCoordinate);
    }
}

// What the flood reads of a direction on every test, half a cache line: the plane, and the centre
// of the points with a spread that covers, for the plane of any direction, the distance of every
// point from the centre times |n| and the rounding of n.p apart from the |d| part (see ValueRange).
// A direction without points gets an infinite spread, so only its (empty) point loop decides.
struct alignas(32) FloodRecord
{
    float Nx = 0.0f, Ny = 0.0f, Nz = 0.0f, D = 0.0f;
    float Cx = 0.0f, Cy = 0.0f, Cz = 0.0f, Spread = 0.0f;
};

void BuildFloodRecords(const std::vector<FloodDirection>& dirs, std::vector<FloodRecord>& records)
{
    double maxNormalLength = 0.0;
    double maxErrorScale = 0.0;
    for (const FloodDirection& d : dirs)
    {
        maxNormalLength = std::max(maxNormalLength, static_cast<double>(d.NormalLength));
        maxErrorScale = std::max(maxErrorScale, static_cast<double>(d.ErrorScale));
    }
    records.resize(dirs.size());
    for (size_t i = 0; i < dirs.size(); ++i)
    {
        const FloodDirection& d = dirs[i];
        FloodRecord& r = records[i];
        r.Nx = d.Nx;
        r.Ny = d.Ny;
        r.Nz = d.Nz;
        r.D = d.D;
        r.Cx = d.Cx;
        r.Cy = d.Cy;
        r.Cz = d.Cz;
        r.Spread =
            d.Count == 0
                ? INFINITY
                : RoundUp((maxNormalLength * d.Radius + maxErrorScale * d.MaxCoordinate) * (1.0 + 1e-9) +
                          1e-9);
    }
}

// Where the single-precision n.p + d of the points of `points` against the plane of `plane` can
// lie: every exact value is within |n| * radius of the value at the centre (a float centre and
// plane give that value in double all but exactly), the computed one within the rounding bound
// (FloodDirection::ErrorScale and ErrorD).
inline void ValueRange(const FloodRecord& plane, const FloodRecord& points, double& low, double& high)
{
    const double centre = static_cast<double>(plane.Nx) * points.Cx +
                          static_cast<double>(plane.Ny) * points.Cy +
                          static_cast<double>(plane.Nz) * points.Cz + static_cast<double>(plane.D);
    const double spread =
        static_cast<double>(points.Spread) + 1e-6 * std::fabs(static_cast<double>(plane.D)) + 1e-9;
    low = centre - spread;
    high = centre + spread;
}

// Which sides of a plane a winding reaches, as the flood needs it: bit 0 some point classifies
// CLASSIFY_FRONT, bit 1 some point CLASSIFY_BACK. The range decides when it lies wholly on one
// side or wholly on the plane; otherwise every point is classified. Negating a plane negates every
// computed n.p + d exactly, so the reversed plane of side 1 swaps the two bits.
inline uint32_t PlaneSides(const FloodRecord& plane, const FloodRecord& winding, const FloodDirection& range,
                           const std::vector<Vector3>& points)
{
    double low, high;
    ValueRange(plane, winding, low, high);
    const double epsilon = static_cast<double>(EPSILON_PLANE);
    if (low > epsilon)
        return 1;
    if (high < -epsilon)
        return 2;
    if (low > -epsilon && high < epsilon)
        return 0;
    const CPlane exact(Vector3(plane.Nx, plane.Ny, plane.Nz), plane.D);
    const Vector3* p = points.data() + range.First;
    uint32_t sides = 0;
    for (int32_t i = 0; i < range.Count; ++i)
    {
        const int32_t side = exact.ClassifyPoint(p[i]);
        if (side == CLASSIFY_FRONT)
            sides |= 1;
        else if (side == CLASSIFY_BACK)
            sides |= 2;
    }
    return sides;
}

} // namespace

int32_t CPVSProcessor::RowWords() const
{
    return (Tree->GetLeafCount() + 63) / 64;
}

bool CPVSProcessor::Continue() const
{
    return !Context || Context->CheckContinue();
}

bool CPVSProcessor::Cancelling() const
{
    return Context && Context->IsCancelling();
}

int32_t CPVSProcessor::FinishFlow(bool outOfMemory) const
{
    if (outOfMemory)
    {
        if (Sink)
            Sink->ShowFailure(STAGE_PVS);
        return ERROR_OUT_OF_MEMORY;
    }
    if (Cancelling())
        return RESULT_CANCELLED;
    if (Sink)
        Sink->ShowSuccess(STAGE_PVS);
    return RESULT_OK;
}

int32_t CPVSProcessor::Process(CBSPTree* tree)
{
    if (!tree)
        return ERROR_INVALID_ARGS;
    if (tree->Portals.empty())
        return ERROR_INVALID_INDEX;
    Tree = tree;
    // Without the full flow the rows of the directions are needed only as the rows of their leaves.
    LeafRows = !Options.FullCompile;

    using Pass = int32_t (CPVSProcessor::*)();
    const Pass passes[] = {&CPVSProcessor::BuildPortals, &CPVSProcessor::InitialFlow,
                           &CPVSProcessor::FullFlow};
    for (Pass pass : passes)
    {
        const int32_t status = (this->*pass)();
        if (IsFailure(status))
            return status;
        if (Cancelling() || status == RESULT_CANCELLED)
            return RESULT_CANCELLED;
    }
    const int32_t status = CompressPVS(tree);
    if (IsFailure(status))
        return status;
    if (Cancelling() || status == RESULT_CANCELLED)
        return RESULT_CANCELLED;

    if (Statistics)
    {
        Statistics->LeafCount = tree->GetLeafCount();
        Statistics->PortalCount = tree->GetPortalCount();
        // A 32-bit counter: saturate rather than wrap on huge levels.
        const int64_t buffer = static_cast<int64_t>(tree->GetLeafCount()) * BytesPerRow;
        Statistics->PVSBufferSize = static_cast<int32_t>(std::min<int64_t>(buffer, INT32_MAX));
        Statistics->CompressedPVSSize = static_cast<int32_t>(tree->PVSDataSize);
    }
    return RESULT_OK;
}

int32_t CPVSProcessor::BuildPortals()
{
    if (!Tree)
        return ERROR_INVALID_ARGS;
    const int32_t leafCount = Tree->GetLeafCount();
    const int32_t portalCount = Tree->GetPortalCount();
    BytesPerRow = PVSBytesPerRow(leafCount);
    PVSPortals.clear();

    // Every index the flows follow is checked once here, so the flows never leave their rows.
    for (int32_t l = 0; l < leafCount; ++l)
    {
        const BSPLeaf* leaf = Tree->GetLeaf(l);
        if (!leaf)
            return ERROR_INVALID_INDEX;
        for (int32_t c : leaf->PortalIndices)
            if (c < 0 || c >= portalCount)
                return ERROR_INVALID_INDEX;
    }

    try
    {
        PVSPortals.resize(static_cast<size_t>(2 * portalCount));
        for (auto& entry : PVSPortals)
            entry = std::make_unique<PVSPortal>();
        for (int32_t k = 0; k < portalCount; ++k)
        {
            const BSPPortal* portal = Tree->GetPortal(k);
            const BSPNode* owner = portal ? Tree->GetNode(portal->OwnerNode) : nullptr;
            const CPlane* plane = owner ? Tree->GetPlane(owner->PlaneIndex) : nullptr;
            if (!plane || portal->Leaf[0] < 0 || portal->Leaf[0] >= leafCount || portal->Leaf[1] < 0 ||
                portal->Leaf[1] >= leafCount)
                return ERROR_INVALID_INDEX;

            PVSPortal& front = *PVSPortals[static_cast<size_t>(2 * k)];
            PVSPortal& back = *PVSPortals[static_cast<size_t>(2 * k + 1)];
            front.OwnedWinding = std::make_unique<CPVSWinding>();
            CPVSWinding& winding = *front.OwnedWinding;
            winding.Points.reserve(static_cast<size_t>(portal->VertexCount));
            for (const Vertex& v : portal->VertexSpan())
                winding.Points.push_back(v.Position);
            winding.Owner = &front;

            front.Winding = &winding;
            front.Side = 0;
            front.PlaneIndex = owner->PlaneIndex;
            front.DestinationLeaf = portal->Leaf[0];
            front.OwnsWinding = true;
            front.Plane = *plane;

            back.Winding = &winding;
            back.Side = 1;
            back.PlaneIndex = owner->PlaneIndex;
            back.DestinationLeaf = portal->Leaf[1];
            back.OwnsWinding = false;
            back.Plane = Reversed(*plane);
        }
    }
    catch (const std::bad_alloc&)
    {
        PVSPortals.clear();
        return ERROR_OUT_OF_MEMORY;
    }
    return RESULT_OK;
}

namespace
{

// Transposes a 64 x 64 bit matrix: afterwards bit c of a[r] is what bit r of a[c] was.
void Transpose64(uint64_t* a)
{
    uint64_t m = 0x00000000FFFFFFFFull;
    for (int32_t j = 32; j != 0; j >>= 1, m ^= m << j)
        for (int32_t k = 0; k < 64; k = ((k | j) + 1) & ~j)
        {
            const uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
            a[k | j] ^= t;
            a[k] ^= t << j;
        }
}

// What the initial flow reads, built once: flat copies of every direction (so that a test touches one
// record and a packed point array instead of three heap objects), the distinct portal planes sorted
// into groups of one normal by offset, and the indexes that find which sides of a plane a portal
// reaches without testing every pair.
//
// A flood reads two rows: the plane row of its own plane (which sides of it every portal reaches) and
// the side row of its own portal (which sides of every plane it reaches). Both are the bits PlaneSides
// gives. They are built per work item rather than held for every plane and portal, which would grow
// with planes times portals. Where a plane's normal is shared by many planes, the bounding spheres
// decide most entries by comparisons with sorted offsets: the planes of a group are numbered by rising
// offset, so a portal reaches the front of a suffix of them and the back of a prefix, and only the
// planes near the portal are tested one by one; for a plane row, the portals sorted by their reach
// along the normal give, likewise, those wholly in front and wholly behind at once. An entry is
// decided so only with a margin far above the rounding of PlaneSides, so the bits are exactly those
// of testing every pair (CPVSProcessor::PlaneIndex switches the indexes off to show it).
class CFloodPlanes
{
public:
    // Throws std::bad_alloc.
    void Build(const CPVSProcessor& processor)
    {
        const auto& portals = processor.PVSPortals;
        BuildFloodDirections(portals, m_Dirs, m_Points);
        BuildFloodRecords(m_Dirs, m_Records);
        m_PortalCount = static_cast<int32_t>(portals.size() / 2);
        m_PortalWords = (Index(m_PortalCount) + 63) / 64;
        BuildPlanes(processor);
        m_Indexed = processor.PlaneIndex;
        if (m_Indexed)
            BuildIndexes();
        BuildSteps(processor);
        BuildItems();
    }

    // Work items: kItemPortals portals at a time (the last item fewer), in the order of their planes.
    int32_t ItemCount() const { return static_cast<int32_t>(m_Items.size()); }
    int32_t ItemDirections(int32_t item) const
    {
        const Item& it = At(m_Items, item);
        return 2 * (it.Last - it.First);
    }

    // Scratch of one worker.
    struct Scratch
    {
        std::vector<uint64_t> PlaneRows; // of the planes of the item's portals, in order
        int32_t Plane = -1;              // whose row is first in PlaneRows
        std::vector<uint64_t> SideRows;  // of the item's portals
        // Per bit of a plane row half and of a side row: the item's directions that read it set.
        std::vector<uint64_t> Front;
        std::vector<uint64_t> Behind;
        std::vector<uint64_t> Reached; // per leaf: the item's directions whose flood reached it
        std::vector<uint64_t> Dirty;   // per leaf, a bit: its set grew since it was last walked
        uint64_t Block[64];
    };

    // Floods every direction of the item's portals into its might-see row (allocated here, words
    // long) and count; with leafRows (words per leaf), into the row of the leaf it leaves and its
    // count only. Throws std::bad_alloc.
    //
    // The directions of an item flood at once, one bit each (direction 2j + side of the item's j-th
    // portal is bit 2j + side): a leaf holds the set of directions that reached it, and a step passes
    // on those that pass it and have not reached its leaf yet. A leaf is walked again when new bits
    // arrive, so every direction gets the closure its own flood gives: the leaves reachable from its
    // destination through portals that it passes (a direction passing through itself would lead
    // into its own destination, which it holds from the start). The portals of an item are neighbours
    // in the order of planes by normal and offset, so their floods cover much the same leaves.
    void Run(int32_t item, const CPVSProcessor& processor, int32_t words, uint64_t* leafRows,
             Scratch& scratch) const
    {
        constexpr int32_t K = kSetWords;
        const Item& it = At(m_Items, item);
        const int32_t n = it.Last - it.First;
        const int32_t directions = 2 * n;
        auto portal = [&](int32_t j) { return At(m_PlanePortals, it.First + j); };
        // The plane rows of the item's planes (its portals are sorted by plane); the first may be the
        // last of the previous item.
        const size_t planeWords = 2 * m_PortalWords;
        int32_t rowOf[kItemPortals];
        int32_t planes = 0;
        for (int32_t j = 0; j < n; ++j)
        {
            const int32_t plane = At(m_PlaneOf, portal(j));
            if (j == 0 || plane != At(m_PlaneOf, portal(j - 1)))
            {
                if (planes > 0 || plane != scratch.Plane)
                {
                    scratch.PlaneRows.resize(
                        std::max(scratch.PlaneRows.size(), Index(planes + 1) * planeWords));
                    uint64_t* row = scratch.PlaneRows.data() + Index(planes) * planeWords;
                    std::fill(row, row + planeWords, 0);
                    PlaneRow(plane, row);
                }
                ++planes;
            }
            rowOf[j] = planes - 1;
        }
        scratch.Plane = At(m_PlaneOf, portal(n - 1));
        // Bit t of the plane row half of every direction at once, K words per t: the 64 x 64
        // transposes of the rows of 64 directions at a time.
        scratch.Front.resize(m_PortalWords * 64 * K);
        for (size_t w = 0; w < m_PortalWords; ++w)
            for (int32_t h = 0; h < K; ++h)
            {
                for (int32_t i = 0; i < 64; ++i)
                {
                    const int32_t d = 64 * h + i;
                    scratch.Block[i] = d < directions ? scratch.PlaneRows[Index(rowOf[d / 2]) * planeWords +
                                                                          Index(d % 2) * m_PortalWords + w]
                                                      : 0;
                }
                Transpose64(scratch.Block);
                for (size_t r = 0; r < 64; ++r)
                    scratch.Front[(w * 64 + r) * K + Index(h)] = scratch.Block[r];
            }
        // The last plane's row goes first for the next item.
        if (planes > 1)
        {
            const uint64_t* last = scratch.PlaneRows.data() + Index(planes - 1) * planeWords;
            std::copy(last, last + planeWords, scratch.PlaneRows.begin());
        }
        const size_t sideWords = 2 * m_PlaneWords;
        scratch.SideRows.assign(Index(n) * sideWords, 0);
        for (int32_t j = 0; j < n; ++j)
            SideRow(portal(j), scratch.SideRows.data() + Index(j) * sideWords);
        // Bit q of a side row for every direction at once (both directions of a portal share its row).
        scratch.Behind.resize(sideWords * 64 * K);
        for (size_t w = 0; w < sideWords; ++w)
            for (int32_t h = 0; h < K; ++h)
            {
                for (int32_t i = 0; i < 64; ++i)
                {
                    const int32_t d = 64 * h + i;
                    scratch.Block[i] = d < directions ? scratch.SideRows[Index(d / 2) * sideWords + w] : 0;
                }
                Transpose64(scratch.Block);
                for (size_t r = 0; r < 64; ++r)
                    scratch.Behind[(w * 64 + r) * K + Index(h)] = scratch.Block[r];
            }

        const size_t leaves = m_LeafFirst.size() - 1;
        scratch.Reached.assign(leaves * K, 0);
        scratch.Dirty.assign((leaves + 63) / 64, 0);
        uint64_t* reached = scratch.Reached.data();
        uint64_t* dirty = scratch.Dirty.data();
        size_t pending = 0; // leaves marked dirty
        auto mark = [&](int32_t leaf)
        {
            uint64_t& word = dirty[leaf >> 6];
            const uint64_t bit = uint64_t{1} << (leaf & 63);
            pending += (word & bit) == 0;
            word |= bit;
        };
        for (int32_t d = 0; d < directions; ++d)
        {
            const int32_t leaf = At(processor.PVSPortals, 2 * portal(d / 2) + d % 2)->DestinationLeaf;
            reached[Index(leaf) * K + Index(d >> 6)] |= uint64_t{1} << (d & 63);
            mark(leaf);
        }
        // Leaves whose set grew are walked in sweeps by rising index: the sets of many directions
        // arrive at a leaf in the same sweep and are passed on together, and the walk reads the
        // leaves' arrays in order.
        const uint64_t* frontMasks = scratch.Front.data();
        const uint64_t* behindMasks = scratch.Behind.data();
        const size_t dirtyWords = scratch.Dirty.size();
        while (pending > 0)
            for (size_t w = 0; w < dirtyWords; ++w)
                while (dirty[w] != 0)
                {
                    const int32_t b = static_cast<int32_t>(w * 64) + std::countr_zero(dirty[w]);
                    dirty[w] &= dirty[w] - 1;
                    --pending;
                    uint64_t from[K];
                    for (int32_t h = 0; h < K; ++h)
                        from[h] = reached[Index(b) * K + Index(h)];
                    for (int32_t o = At(m_LeafFirst, b); o < At(m_LeafFirst, b + 1); ++o)
                    {
                        const FloodStep& step = m_Steps[Index(o)];
                        const uint64_t* f = frontMasks + Index(step.FrontBit) * K;
                        const uint64_t* q = behindMasks + Index(step.BehindBit) * K;
                        uint64_t* to = reached + Index(step.Leaf) * K;
                        uint64_t any = 0;
                        uint64_t pass[K];
                        for (int32_t h = 0; h < K; ++h)
                        {
                            pass[h] = from[h] & f[h] & q[h] & ~to[h];
                            any |= pass[h];
                        }
                        if (any == 0)
                            continue;
                        for (int32_t h = 0; h < K; ++h)
                            to[h] |= pass[h];
                        mark(step.Leaf);
                    }
                }

        // The rows: bit l of direction d's row is bit d of leaf l's set, 64 leaves and 64 directions
        // at a time. With leafRows a direction's row goes into the row of the leaf it leaves instead
        // of its own.
        std::unique_ptr<uint64_t[]> rows[2 * kItemPortals];
        uint64_t* into[2 * kItemPortals];
        int32_t counts[2 * kItemPortals] = {};
        for (int32_t d = 0; d < directions; ++d)
        {
            const int32_t si = 2 * portal(d / 2) + d % 2;
            if (leafRows)
                into[d] = leafRows + Index(At(processor.PVSPortals, si ^ 1)->DestinationLeaf) * Index(words);
            else
            {
                rows[d] = NewRow(words);
                into[d] = rows[d].get();
            }
        }
        for (int32_t w = 0; w < words; ++w)
            for (int32_t h = 0; h < K && 64 * h < directions; ++h)
            {
                const size_t first = Index(w) * 64;
                uint64_t any = 0;
                for (size_t r = 0; r < 64; ++r)
                {
                    scratch.Block[r] = first + r < leaves ? reached[(first + r) * K + Index(h)] : 0;
                    any |= scratch.Block[r];
                }
                if (any == 0)
                    continue;
                Transpose64(scratch.Block);
                for (int32_t i = 0; i < 64 && 64 * h + i < directions; ++i)
                {
                    const int32_t d = 64 * h + i;
                    const uint64_t word = scratch.Block[i];
                    counts[d] += std::popcount(word);
                    if (!leafRows)
                        into[d][w] = word;
                    else if (word != 0)
                        // Other items may add to the same leaf's row at once.
                        std::atomic_ref<uint64_t>(into[d][w]).fetch_or(word, std::memory_order_relaxed);
                }
            }
        for (int32_t d = 0; d < directions; ++d)
        {
            PVSPortal& s = *At(processor.PVSPortals, 2 * portal(d / 2) + d % 2);
            s.MightSee = std::move(rows[d]);
            s.MightSeeCount = counts[d];
        }
    }

private:
    static constexpr int32_t kItemPortals = 64;
    // 64-bit words of the set of directions a leaf holds: two directions per portal.
    static constexpr int32_t kSetWords = 2 * kItemPortals / 64;
    // Groups with at least this many planes are searched by offset in a side row.
    static constexpr int32_t kSearchedGroup = 8;

    // An outgoing direction of a leaf: the leaf it leads into and the row bits its tests read.
    struct FloodStep
    {
        int32_t Leaf = 0;
        int32_t FrontBit = 0;
        int32_t BehindBit = 0;
    };
    // Planes of one normal: m_PlaneRecords[First .. First + Count), by rising offset.
    struct PlaneGroup
    {
        int32_t First = 0;
        int32_t Count = 0;
        int32_t Index = -1; // into m_Indexes, or -1: plane rows test every portal
    };
    // Every portal with points, by its reach along a group's normal: U = n.c - spread, V = n.c + spread
    // (n.c as ValueRange computes it).
    struct PortalIndex
    {
        std::vector<int32_t> ByLow; // portals by rising U
        std::vector<double> Low;    // U of ByLow
        std::vector<int32_t> ByHigh;
        std::vector<double> High;
        std::vector<double> HighOf; // V by portal
        double MaxSpread = 0;
        double MaxCentre = 0; // largest |n.c|
    };
    struct Item
    {
        int32_t First = 0; // range of m_PlanePortals
        int32_t Last = 0;
    };

    // n.c of a direction's record against a plane, in ValueRange's order of operations.
    static double Centre(const FloodRecord& plane, const FloodRecord& points)
    {
        return static_cast<double>(plane.Nx) * points.Cx + static_cast<double>(plane.Ny) * points.Cy +
               static_cast<double>(plane.Nz) * points.Cz;
    }
    // A margin far above the rounding of ValueRange for values of these magnitudes.
    static double Margin(double centre, double d, double spread)
    {
        return 1e-7 * (1.0 + std::fabs(centre) + std::fabs(d) + spread);
    }

    static void SetRange(uint64_t* row, int32_t first, int32_t last)
    {
        for (int32_t j = first; j < last;)
        {
            if ((j & 63) == 0 && last - j >= 64)
            {
                row[j >> 6] = ~uint64_t{0};
                j += 64;
                continue;
            }
            row[j >> 6] |= uint64_t{1} << (j & 63);
            ++j;
        }
    }

    void BuildPlanes(const CPVSProcessor& processor)
    {
        // The distinct tree planes of the portals, in order of first use.
        std::vector<int32_t> planeIds;
        std::vector<int32_t> firstOf; // per plane: the first portal on it
        std::vector<int32_t> planeOfPortal(Index(m_PortalCount));
        for (int32_t k = 0; k < m_PortalCount; ++k)
        {
            const int32_t index = At(processor.PVSPortals, 2 * k)->PlaneIndex;
            if (Index(index) >= planeIds.size())
                planeIds.resize(Index(index) + 1, -1);
            int32_t& id = At(planeIds, index);
            if (id < 0)
            {
                id = static_cast<int32_t>(firstOf.size());
                firstOf.push_back(k);
            }
            At(planeOfPortal, k) = id;
        }
        // Numbered by normal, then offset, then first use; a group is a run of one normal.
        const int32_t planes = static_cast<int32_t>(firstOf.size());
        std::vector<int32_t> order(Index(planes));
        for (int32_t p = 0; p < planes; ++p)
            At(order, p) = p;
        auto record = [&](int32_t p) -> const FloodRecord& { return At(m_Records, 2 * At(firstOf, p)); };
        auto sameNormal = [&](const FloodRecord& a, const FloodRecord& b)
        { return a.Nx == b.Nx && a.Ny == b.Ny && a.Nz == b.Nz; };
        std::sort(order.begin(), order.end(),
                  [&](int32_t a, int32_t b)
                  {
                      const FloodRecord& ra = record(a);
                      const FloodRecord& rb = record(b);
                      if (ra.Nx != rb.Nx)
                          return ra.Nx < rb.Nx;
                      if (ra.Ny != rb.Ny)
                          return ra.Ny < rb.Ny;
                      if (ra.Nz != rb.Nz)
                          return ra.Nz < rb.Nz;
                      if (ra.D != rb.D)
                          return ra.D < rb.D;
                      return a < b;
                  });
        std::vector<int32_t> number(Index(planes));
        m_PlaneRecords.resize(Index(planes));
        for (int32_t n = 0; n < planes; ++n)
        {
            At(number, At(order, n)) = n;
            At(m_PlaneRecords, n) = record(At(order, n));
            if (n == 0 || !sameNormal(At(m_PlaneRecords, n), At(m_PlaneRecords, n - 1)))
                m_Groups.push_back(PlaneGroup{n, 0, -1});
            ++m_Groups.back().Count;
            m_GroupOf.push_back(static_cast<int32_t>(m_Groups.size()) - 1);
        }
        m_PlaneOf.resize(Index(m_PortalCount));
        for (int32_t k = 0; k < m_PortalCount; ++k)
            At(m_PlaneOf, k) = At(number, At(planeOfPortal, k));
        m_PlaneWords = (Index(planes) + 63) / 64;
        // The portals of every plane, by index.
        m_PlaneFirst.assign(Index(planes) + 1, 0);
        for (int32_t k = 0; k < m_PortalCount; ++k)
            ++At(m_PlaneFirst, At(m_PlaneOf, k) + 1);
        for (int32_t p = 0; p < planes; ++p)
            At(m_PlaneFirst, p + 1) += At(m_PlaneFirst, p);
        m_PlanePortals.resize(Index(m_PortalCount));
        std::vector<int32_t> fill(m_PlaneFirst.begin(), m_PlaneFirst.end() - 1);
        for (int32_t k = 0; k < m_PortalCount; ++k)
            At(m_PlanePortals, At(fill, At(m_PlaneOf, k))++) = k;
    }

    // Portal indexes for the groups with the most planes: at most 16 of them, each of at least 32
    // planes and a sixteenth of all, so their size stays a few portal arrays.
    void BuildIndexes()
    {
        const int32_t planes = static_cast<int32_t>(m_PlaneRecords.size());
        for (PlaneGroup& group : m_Groups)
        {
            if (group.Count < std::max(32, planes / 16))
                continue;
            const FloodRecord& normal = At(m_PlaneRecords, group.First);
            PortalIndex index;
            std::vector<std::pair<double, int32_t>> low, high;
            index.HighOf.assign(Index(m_PortalCount), 0.0);
            for (int32_t k = 0; k < m_PortalCount; ++k)
            {
                if (At(m_Dirs, 2 * k).Count == 0)
                    continue; // no points: PlaneSides gives no side
                const FloodRecord& r = At(m_Records, 2 * k);
                const double centre = Centre(normal, r);
                const double spread = r.Spread;
                low.emplace_back(centre - spread, k);
                high.emplace_back(centre + spread, k);
                At(index.HighOf, k) = centre + spread;
                index.MaxSpread = std::max(index.MaxSpread, spread);
                index.MaxCentre = std::max(index.MaxCentre, std::fabs(centre));
            }
            std::sort(low.begin(), low.end());
            std::sort(high.begin(), high.end());
            for (const auto& [value, k] : low)
            {
                index.Low.push_back(value);
                index.ByLow.push_back(k);
            }
            for (const auto& [value, k] : high)
            {
                index.High.push_back(value);
                index.ByHigh.push_back(k);
            }
            group.Index = static_cast<int32_t>(m_Indexes.size());
            m_Indexes.push_back(std::move(index));
        }
    }

    void BuildSteps(const CPVSProcessor& processor)
    {
        const CBSPTree& tree = *processor.Tree;
        const int32_t leafCount = tree.GetLeafCount();
        m_LeafFirst.assign(Index(leafCount) + 1, 0);
        for (int32_t b = 0; b < leafCount; ++b)
        {
            for (int32_t c : At(tree.Leaves, b)->PortalIndices)
            {
                const int32_t t = processor.OutgoingPortal(c, b);
                FloodStep step;
                step.Leaf = At(processor.PVSPortals, t)->DestinationLeaf;
                // Bit of t's portal in a plane row; bit of t's plane in the behind half (side 0) or
                // the front half (side 1) of a side row.
                step.FrontBit = t >> 1;
                step.BehindBit =
                    (1 - (t & 1)) * static_cast<int32_t>(m_PlaneWords) * 64 + At(m_PlaneOf, t >> 1);
                m_Steps.push_back(step);
            }
            At(m_LeafFirst, b + 1) = static_cast<int32_t>(m_Steps.size());
        }
    }

    void BuildItems()
    {
        for (int32_t i = 0; i < m_PortalCount; i += kItemPortals)
            m_Items.push_back(Item{i, std::min(i + kItemPortals, m_PortalCount)});
    }

    // Row of plane p: bit k of the first half set when some point of portal k is in front of it, of
    // the second half when some point is behind (PlaneSides). row is zeroed.
    void PlaneRow(int32_t p, uint64_t* row) const
    {
        const FloodRecord& plane = At(m_PlaneRecords, p);
        uint64_t* front = row;
        uint64_t* behind = row + m_PortalWords;
        auto test = [&](int32_t k)
        {
            const uint32_t sides = PlaneSides(plane, At(m_Records, 2 * k), At(m_Dirs, 2 * k), m_Points);
            if (sides & 1)
                front[k >> 6] |= uint64_t{1} << (k & 63);
            if (sides & 2)
                behind[k >> 6] |= uint64_t{1} << (k & 63);
        };
        const int32_t indexed = At(m_Groups, At(m_GroupOf, p)).Index;
        if (indexed < 0)
        {
            for (int32_t k = 0; k < m_PortalCount; ++k)
                test(k);
            return;
        }
        // PlaneSides gives front only when n.c + d - spread - 1e-6 |d| - 1e-9 > EPSILON_PLANE, back
        // only when n.c + d + spread + 1e-6 |d| + 1e-9 < -EPSILON_PLANE.
        const PortalIndex& index = At(m_Indexes, indexed);
        const double d = plane.D;
        const double epsilon = static_cast<double>(EPSILON_PLANE);
        const double slack =
            epsilon + 1e-6 * std::fabs(d) + 1e-9 + Margin(index.MaxCentre, d, index.MaxSpread);
        const double frontAbove = -d + slack;  // U above: wholly in front
        const double behindBelow = -d - slack; // V below: wholly behind
        const auto firstFront =
            std::upper_bound(index.Low.begin(), index.Low.end(), frontAbove) - index.Low.begin();
        for (size_t i = Index(firstFront); i < index.ByLow.size(); ++i)
        {
            const int32_t k = index.ByLow[i];
            front[k >> 6] |= uint64_t{1} << (k & 63);
        }
        const auto endBehind =
            std::lower_bound(index.High.begin(), index.High.end(), behindBelow) - index.High.begin();
        for (size_t i = 0; i < Index(endBehind); ++i)
        {
            const int32_t k = index.ByHigh[i];
            behind[k >> 6] |= uint64_t{1} << (k & 63);
        }
        // The rest: V >= behindBelow and U <= frontAbove, so U >= behindBelow - 2 * MaxSpread.
        const double from = behindBelow - 2.0 * index.MaxSpread - Margin(index.MaxCentre, d, index.MaxSpread);
        for (auto i = std::lower_bound(index.Low.begin(), index.Low.begin() + firstFront, from) -
                      index.Low.begin();
             i < firstFront; ++i)
        {
            const int32_t k = index.ByLow[Index(i)];
            if (At(index.HighOf, k) >= behindBelow)
                test(k);
        }
    }

    // Row of portal k: bit p of the first half set when some point of it is in front of plane p, of the
    // second half when some point is behind (PlaneSides). row is zeroed.
    void SideRow(int32_t k, uint64_t* row) const
    {
        const FloodRecord& winding = At(m_Records, 2 * k);
        const FloodDirection& range = At(m_Dirs, 2 * k);
        uint64_t* front = row;
        uint64_t* behind = row + m_PlaneWords;
        auto test = [&](int32_t p)
        {
            const uint32_t sides = PlaneSides(At(m_PlaneRecords, p), winding, range, m_Points);
            if (sides & 1)
                front[p >> 6] |= uint64_t{1} << (p & 63);
            if (sides & 2)
                behind[p >> 6] |= uint64_t{1} << (p & 63);
        };
        const double spread = winding.Spread;
        const double epsilon = static_cast<double>(EPSILON_PLANE);
        for (const PlaneGroup& group : m_Groups)
        {
            if (group.Count < kSearchedGroup || range.Count == 0 || !m_Indexed)
            {
                for (int32_t p = group.First; p < group.First + group.Count; ++p)
                    test(p);
                continue;
            }
            const double centre = Centre(At(m_PlaneRecords, group.First), winding);
            // Planes are by rising d, and n.c + d -+ (spread + 1e-6 |d| + 1e-9) rise with d.
            auto wholeFront = [&](int32_t p)
            {
                const double d = At(m_PlaneRecords, p).D;
                return centre + d - (spread + 1e-6 * std::fabs(d) + 1e-9) >
                       epsilon + Margin(centre, d, spread);
            };
            auto wholeBehind = [&](int32_t p)
            {
                const double d = At(m_PlaneRecords, p).D;
                return centre + d + (spread + 1e-6 * std::fabs(d) + 1e-9) <
                       -epsilon - Margin(centre, d, spread);
            };
            // The first plane found wholly in front: every later one is too.
            int32_t lo = group.First, hi = group.First + group.Count;
            while (lo < hi)
            {
                const int32_t mid = lo + (hi - lo) / 2;
                if (wholeFront(mid))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            const int32_t firstFront = lo;
            // One past the last plane found wholly behind: every earlier one is too.
            lo = group.First;
            hi = firstFront;
            while (lo < hi)
            {
                const int32_t mid = lo + (hi - lo) / 2;
                if (wholeBehind(mid))
                    lo = mid + 1;
                else
                    hi = mid;
            }
            const int32_t endBehind = lo;
            SetRange(front, firstFront, group.First + group.Count);
            SetRange(behind, group.First, endBehind);
            for (int32_t p = endBehind; p < firstFront; ++p)
                test(p);
        }
    }

    std::vector<FloodDirection> m_Dirs;
    std::vector<FloodRecord> m_Records;
    std::vector<Vector3> m_Points;
    int32_t m_PortalCount = 0;
    size_t m_PortalWords = 0;
    std::vector<FloodRecord> m_PlaneRecords; // the distinct portal planes (as stored, side 0), by group
    std::vector<PlaneGroup> m_Groups;
    std::vector<int32_t> m_GroupOf; // per plane
    std::vector<int32_t> m_PlaneOf; // per tree portal: its plane in m_PlaneRecords
    size_t m_PlaneWords = 0;
    std::vector<int32_t> m_PlaneFirst;   // per plane: its first entry in m_PlanePortals
    std::vector<int32_t> m_PlanePortals; // tree portals by plane
    std::vector<PortalIndex> m_Indexes;
    bool m_Indexed = true;            // side rows search the groups by offset
    std::vector<int32_t> m_LeafFirst; // per leaf: its first entry in m_Steps
    std::vector<FloodStep> m_Steps;
    std::vector<Item> m_Items;
};

} // namespace

int32_t CPVSProcessor::InitialFlow()
{
    const int32_t count = static_cast<int32_t>(PVSPortals.size());
    const int32_t words = WordsPerRow();
    BeginProgressTask(Sink, STAGE_PVS, "Calculating initial PVS portal flow \t- ", count);

    const CStageThreads stageThreads(Context, ThreadCount);
    CFloodPlanes planes;
    std::vector<CFloodPlanes::Scratch> scratch;
    int32_t threads = 1;
    m_LeafRows.reset();
    try
    {
        // The full flow needs the rows of the directions.
        if (LeafRows && !Options.FullCompile)
            m_LeafRows.reset(new uint64_t[Index(Tree->GetLeafCount()) * Index(words)]());
        planes.Build(*this);
        threads = std::max(1, std::min(stageThreads.Count(), planes.ItemCount()));
        scratch.resize(Index(threads));
    }
    catch (const std::bad_alloc&)
    {
        if (Sink)
            Sink->ShowFailure(STAGE_PVS);
        return ERROR_OUT_OF_MEMORY;
    }
    std::atomic<bool> outOfMemory{false};

    auto body = [&](int32_t item, int32_t worker)
    {
        try
        {
            planes.Run(item, *this, words, m_LeafRows.get(), At(scratch, worker));
        }
        catch (const std::bad_alloc&)
        {
            outOfMemory.store(true);
        }
    };
    auto step = [&](int32_t item)
    {
        if (outOfMemory.load() || !Continue())
            return false;
        if (Sink)
            Sink->StepProgress(planes.ItemDirections(item));
        return true;
    };

    RunOrdered(stageThreads.Pool(), planes.ItemCount(), threads, step, body);
    return FinishFlow(outOfMemory.load());
}

std::vector<int32_t> CPVSProcessor::FullFlowOrder() const
{
    std::vector<int32_t> order;
    const int32_t count = static_cast<int32_t>(PVSPortals.size());
    if (count == 0)
        return order;
    order.reserve(static_cast<size_t>(count));
    for (int32_t i = 1; i < count; ++i)
        order.push_back(i);
    // The one-by-one selection of the smallest pending count (ties to the lowest index) is this sort.
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b)
                     {
                         return PVSPortals[static_cast<size_t>(a)]->MightSeeCount <
                                PVSPortals[static_cast<size_t>(b)]->MightSeeCount;
                     });
    order.insert(order.begin(), 0);
    return order;
}

namespace
{

// Scratch of one full-flow worker: a row per recursion depth, a pool of temporary windings and the
// explicit stack of the walk. Reused from one PVSPortal to the next. Its counters change on every
// clip, so it has cache lines of its own: contexts used by different workers must not share one.
struct alignas(64) FlowContext
{
    struct Level
    {
        int32_t Leaf = 0;
        size_t Next = 0;       // next of the leaf's steps, in visiting order
        size_t End = SIZE_MAX; // stop before this position (a work item takes one first-level portal)
        // The frame this level was entered with.
        CPVSWinding* Source = nullptr;
        CPVSWinding* Pass = nullptr; // none at the first level
        CPlane PassPlane;
        const uint64_t* MightSee = nullptr;
        uint64_t* M = nullptr; // this level's own row
        // Temporaries handed to the level below, deleted when it returns (null: nothing to delete).
        CPVSWinding* ChildSource = nullptr;
        CPVSWinding* ChildTarget = nullptr;
    };

    std::vector<std::unique_ptr<uint64_t[]>> Rows;
    std::vector<std::unique_ptr<CPVSWinding>> Windings;
    std::vector<CPVSWinding*> Free;
    std::vector<Level> Stack;
    PVSFlowCounters Counters;
    // The work item on the stack, the position of its entry in the order, and the position of the
    // entry a parked walk waits for.
    int32_t Item = -1;
    int32_t Pos = -1;
    int32_t ParkedOn = -1;

    uint64_t* Row(size_t depth, int32_t words)
    {
        while (Rows.size() <= depth)
            Rows.push_back(NewRow(words));
        return Rows[depth].get();
    }
    CPVSWinding* Acquire()
    {
        if (Free.empty())
        {
            Windings.push_back(std::make_unique<CPVSWinding>());
            return Windings.back().get();
        }
        CPVSWinding* w = Free.back();
        Free.pop_back();
        return w;
    }
    // Deletes a temporary; a winding with an owner belongs to its PVSPortal and stays.
    void Release(CPVSWinding* w)
    {
        if (w && !w->Owner)
            Free.push_back(w);
    }

    // The part of w in front of plane: w itself when wholly in front, a new temporary when it spans,
    // nothing when it lies behind or in the plane. A temporary input that is not returned is deleted.
    CPVSWinding* ClipFront(CPVSWinding* w, const CPlane& plane)
    {
        ++Counters.Clips;
        const int32_t side = w->ClassifySides(plane, Sides);
        if (side == CLASSIFY_FRONT)
            return w;
        if (side != CLASSIFY_SPANNING)
        {
            Release(w);
            return nullptr;
        }
        CPVSWinding* part = Acquire();
        w->SplitBySides(plane, Sides, part, nullptr);
        Release(w);
        return part;
    }

    // Every separating plane through an edge of a and a point of b that has a behind it and b in
    // front (reversed when `reverse`), in edge-then-point order, appended to planes.
    static void BuildSeparators(const CPVSWinding& a, const CPVSWinding& b, bool reverse,
                                std::vector<CPlane>& planes, PVSFlowCounters& counters)
    {
        const size_t before = planes.size();
        AppendSeparators(a, b, 0, a.Points.size(), reverse, planes);
        counters.Separators += static_cast<int64_t>(planes.size() - before);
    }

    // Keeps the part of c in front of every plane, in order. Returns it, or nothing (c deleted
    // unless owned) as soon as nothing is left.
    CPVSWinding* ClipByPlanes(CPVSWinding* c, const std::vector<CPlane>& planes)
    {
        for (const CPlane& plane : planes)
            if (!(c = ClipFront(c, plane)))
                return nullptr;
        return c;
    }

    // Clips c by the separators of a and b (BuildSeparators) as they are found, an edge of a at a
    // time, so that once nothing is left the remaining ones are not built.
    CPVSWinding* ClipToSeparators(const CPVSWinding& a, const CPVSWinding& b, CPVSWinding* c, bool reverse)
    {
        for (size_t i = 0; i < a.Points.size(); ++i)
        {
            EdgePlanes.clear();
            AppendEdgeSeparators(a, b, i, reverse, EdgePlanes);
            for (const CPlane& plane : EdgePlanes)
            {
                ++Counters.Separators;
                if (!(c = ClipFront(c, plane)))
                    return nullptr;
            }
        }
        return c;
    }
    std::vector<CPlane> EdgePlanes;

    // Separators of a level's own source and pass (tests 1 and 2), found once per level entry and
    // reused for every portal whose clip leaves the source whole.
    struct SeparatorCache
    {
        std::vector<CPlane> Planes[2];
        bool Built[2] = {false, false};
        void Reset() { Built[0] = Built[1] = false; }
    };
    std::vector<SeparatorCache> Separators; // by depth
    std::vector<int32_t> Sides;             // per point of the winding being clipped

    // Stack pruning: separators of a level's own source with the pass of each earlier level, built
    // once per level entry when first asked for. Entry[depth] changes whenever a level is entered
    // at that depth, and a cache is valid only for the entry it was built for.
    struct StackSeparatorCache
    {
        std::vector<CPlane> Planes[2];
        uint64_t Built[2] = {0, 0}; // the entry each set was built for; 0 none
    };
    std::vector<std::vector<StackSeparatorCache>> StackSeparators; // by depth, then earlier level
    std::vector<uint64_t> Entry;                                   // by depth
    uint64_t Entries = 0;

    void EnterPruned(size_t depth)
    {
        if (Entry.size() <= depth)
        {
            Entry.resize(depth + 1);
            StackSeparators.resize(depth + 1);
        }
        Entry[depth] = ++Entries;
        if (StackSeparators[depth].size() < depth)
            StackSeparators[depth].resize(depth);
    }

    const std::vector<CPlane>& StackLevelSeparators(size_t depth, size_t earlier, int test)
    {
        StackSeparatorCache& cache = StackSeparators[depth][earlier];
        if (cache.Built[test] != Entry[depth])
        {
            const CPVSWinding& source = *Stack[depth].Source;
            const CPVSWinding& pass = *Stack[earlier].Pass;
            cache.Planes[test].clear();
            if (test == 0)
                BuildSeparators(source, pass, false, cache.Planes[0], Counters);
            else
                BuildSeparators(pass, source, true, cache.Planes[1], Counters);
            cache.Built[test] = Entry[depth];
        }
        return cache.Planes[test];
    }

    // ClipByPlanes with the separators of test 1 (test 0 here) or 2 of the level at depth, found
    // all at once when a target of the level first needs them.
    CPVSWinding* ClipToLevelSeparators(size_t depth, int test, CPVSWinding* c)
    {
        SeparatorCache& cache = Separators[depth];
        if (!cache.Built[test])
        {
            const Level& level = Stack[depth];
            cache.Planes[test].clear();
            if (test == 0)
                BuildSeparators(*level.Source, *level.Pass, false, cache.Planes[0], Counters);
            else
                BuildSeparators(*level.Pass, *level.Source, true, cache.Planes[1], Counters);
            cache.Built[test] = true;
        }
        return ClipByPlanes(c, cache.Planes[test]);
    }
};

} // namespace

static_assert(std::endian::native == std::endian::little, "final rows are updated a word at a time");

namespace
{

// The first levels a work item of the full flow is restricted to: a position in the leaf's
// PortalIndices per level, -1 for an unrestricted level.
using FlowPath = std::array<int32_t, 3>;

// Work items: one per path of two portals from each entry's leaf, three for an entry that may see
// much of the level (those are the slow ones), in order. An entry's final row is the set of leaves
// its walk reaches, and a branch is pruned only when it can add nothing, so the branches of one
// entry may run at once in any order; entries still follow one another through the neighbours'
// rows they read. itemPos is the entry's position in the order, itemPath its restriction.
void BuildFlowItems(const CPVSProcessor& processor, const std::vector<int32_t>& order, CWorkerPool* pool,
                    int32_t threads, std::vector<int32_t>& itemPos, std::vector<FlowPath>& itemPath)
{
    const CBSPTree& tree = *processor.Tree;
    const int32_t leafCount = tree.GetLeafCount();
    // Calls emit(path) for each item of the entry at position p, in order.
    auto items = [&](int32_t p, auto&& emit)
    {
        const PVSPortal& q = *At(processor.PVSPortals, At(order, p));
        const int depth = static_cast<int64_t>(q.MightSeeCount) * 8 > leafCount ? 3 : 2;
        bool any = false;
        // Paths whose leaf q cannot see are left out: their walks would stop at once.
        auto expand = [&](auto& self, int32_t leaf, int level, FlowPath path) -> void
        {
            const std::vector<int32_t>& portals = At(tree.Leaves, leaf)->PortalIndices;
            if (level == depth || portals.empty())
            {
                emit(path);
                any = true;
                return;
            }
            for (size_t b = 0; b < portals.size(); ++b)
            {
                const int32_t next =
                    At(processor.PVSPortals, processor.OutgoingPortal(portals[b], leaf))->DestinationLeaf;
                if (!TestBit(q.MightSee.get(), next))
                    continue;
                path[Index(level)] = static_cast<int32_t>(b);
                self(self, next, level + 1, path);
            }
        };
        expand(expand, q.DestinationLeaf, 0, FlowPath{-1, -1, -1});
        // Nothing to walk beyond its own leaf: one item still marks it and finishes the entry.
        if (!any)
            emit(FlowPath{-1, -1, -1});
    };
    // The entries' items are found in chunks on the stage's threads (on e1m1 alone they take a
    // tenth of a second, a twentieth of the flow): once to count them, then into their places.
    constexpr int32_t CHUNK = 64;
    const int32_t entries = static_cast<int32_t>(order.size());
    const int32_t chunks = (entries + CHUNK - 1) / CHUNK;
    auto chunkEntries = [&](int32_t c, auto&& body)
    {
        for (int32_t p = c * CHUNK; p < std::min(entries, (c + 1) * CHUNK); ++p)
            body(p);
    };
    std::vector<size_t> start(Index(chunks) + 1, 0);
    ParallelFor(pool, chunks, threads,
                [&](int32_t c)
                {
                    size_t n = 0;
                    chunkEntries(c, [&](int32_t p) { items(p, [&](const FlowPath&) { ++n; }); });
                    At(start, c + 1) = n;
                });
    for (int32_t c = 0; c < chunks; ++c)
        At(start, c + 1) += At(start, c);
    itemPos.resize(start.back());
    itemPath.resize(start.back());
    ParallelFor(pool, chunks, threads,
                [&](int32_t c)
                {
                    size_t at = At(start, c);
                    chunkEntries(c,
                                 [&](int32_t p)
                                 {
                                     items(p,
                                           [&](const FlowPath& path)
                                           {
                                               itemPos[at] = p;
                                               itemPath[at] = path;
                                               ++at;
                                           });
                                 });
                });
}

// An outgoing direction of a leaf as the walk reads it on every portal: flat, in the order the walk
// visits the leaf's portals, with what the walk reads of its PVSPortal, so that the walk touches no
// PVSPortal (each one a cache miss of its own on large levels).
struct FlowStep
{
    // Of the PVSPortal leaving the leaf: the leaf it looks into, its position in the order, its
    // plane, winding and rows.
    int32_t Destination = 0;
    int32_t Position = 0;
    CPlane Plane;
    CPVSWinding* Winding = nullptr;
    const uint64_t* MightSee = nullptr;
    const uint64_t* FinalRow = nullptr;
    // The row the walk combines with a path's: the final one when the entry comes earlier in the
    // order than the walk's (it is then finished), else the might-see one.
    const uint64_t* Bound(int32_t pos) const { return Position < pos ? FinalRow : MightSee; }
};

// How the winding of each step lies against the plane of one entry, as CPVSWinding::Classify gives
// it, for the thread's walks of that entry: the first clip of every target is by the entry's own
// plane, so it does not depend on the path, and the walk meets each portal again and again. Per
// thread, not per walk: a parked walk keeps its stack, and there may be thousands of them.
struct EntrySides
{
    uint64_t Key = 0;  // the flow and the entry the marks belong to
    uint32_t Mark = 0; // Marks[step] == Mark: Sides[step] is known
    std::vector<uint32_t> Marks;
    std::vector<int8_t> Sides;

    // Makes the cache that of key for steps steps.
    void Select(uint64_t key, size_t steps)
    {
        if (key == Key && Marks.size() >= steps)
            return;
        Key = key;
        if (Marks.size() < steps)
        {
            Marks.assign(steps, 0);
            Sides.resize(steps);
            Mark = 0;
        }
        if (++Mark == 0)
        {
            std::fill(Marks.begin(), Marks.end(), 0);
            Mark = 1;
        }
    }
};

// Tells one run of the full flow from another, so that a thread's EntrySides is never taken for a
// later run's.
std::atomic<uint32_t> g_FlowRuns{0};

// The walk of one work item, on the explicit stack of a worker's FlowContext. What the workers share
// is read only, apart from the final rows (bits set atomically) and the finished flags.
class CFlowWalk
{
public:
    const CPVSProcessor& Processor;
    const std::vector<int32_t>& Order;
    std::atomic<uint8_t>* Done; // by position in Order: the entry has its final row
    const std::vector<int32_t>& ItemPos;
    const std::vector<FlowPath>& ItemPath;
    int32_t Words = 0; // of a row
    int32_t Live = 0;  // words that can hold a leaf's bit
    uint8_t ClipTests = 0;
    CRunContext* Context = nullptr; // may be null: never stops
    bool StackPruning = false;      // OptionsPVS::StackPruning
    // Per leaf its first entry in Steps (one more entry at the end), and the steps.
    const std::vector<int32_t>* LeafFirst = nullptr;
    const std::vector<FlowStep>* Steps = nullptr;
    // Per leaf and position in its PortalIndices, where that portal's step is in the leaf's part
    // of Steps (which is in visiting order).
    const std::vector<int32_t>* Slot = nullptr;
    uint32_t RunId = 0; // from g_FlowRuns

    // How a call of Run ended.
    enum class End
    {
        Finished, // the item is walked
        Parked,   // it needs the final row of the entry at ctx.ParkedOn, which is not finished
        Dropped,  // the run is cancelling
    };

    // Puts item's first level on ctx's empty stack.
    void Start(int32_t item, FlowContext& ctx) const
    {
        ctx.Item = item;
        ctx.Pos = At(ItemPos, item);
        ctx.ParkedOn = -1;
        PVSPortal& q = *At(Processor.PVSPortals, At(Order, ctx.Pos));
        ++ctx.Counters.Items;
        ctx.Stack.clear();
        Enter(ctx, item, q, q.DestinationLeaf, q.Winding, nullptr, q.Plane, q.MightSee.get());
    }

    // Walks the item on ctx's stack until it is done, or until the next portal needs the final row
    // of an earlier entry still being walked: then the walk stops before that portal with its stack
    // intact, so that a worker can take other work and call Run again once the row is final. Throws
    // std::bad_alloc with the stack still holding its temporaries. Looks at the run every so many
    // steps and drops the walk once it is cancelling, so that Stop is answered also in the middle
    // of a long walk (the rows of a cancelled run are not kept).
    End Run(FlowContext& ctx) const
    {
        const int32_t item = ctx.Item;
        const int32_t pos = ctx.Pos;
        PVSPortal& q = *At(Processor.PVSPortals, At(Order, pos));
        uint32_t sinceCheck = 0;
        while (!ctx.Stack.empty())
        {
            if (++sinceCheck == 4096)
            {
                sinceCheck = 0;
                if (Context && Context->IsCancelling())
                    return End::Dropped;
            }
            const size_t top = ctx.Stack.size() - 1;
            FlowContext::Level& level = ctx.Stack[top];
            ctx.Release(level.ChildSource);
            ctx.Release(level.ChildTarget);
            level.ChildSource = nullptr;
            level.ChildTarget = nullptr;
            const int32_t first = (*LeafFirst)[Index(level.Leaf)];
            const size_t portals = Index((*LeafFirst)[Index(level.Leaf) + 1] - first);
            if (level.Next >= portals || level.Next >= level.End)
            {
                ctx.Stack.pop_back();
                continue;
            }
            const FlowStep& step = (*Steps)[Index(first) + level.Next];
            if (!TestBit(level.MightSee, step.Destination) ||
                (StackPruning && OnStack(ctx, step.Destination)))
            {
                ++level.Next;
                continue;
            }
            const int32_t tPos = step.Position;
            if (tPos < pos && Done[Index(tPos)].load(std::memory_order_acquire) == 0)
            {
                ctx.ParkedOn = tPos;
                return End::Parked;
            }
            ++level.Next;
            Follow(ctx, item, pos, q, top, step);
        }
        return End::Finished;
    }

private:
    // Marks leaf in q's final row and pushes the level that walks its portals.
    void Enter(FlowContext& ctx, int32_t item, PVSPortal& q, int32_t leaf, CPVSWinding* source,
               CPVSWinding* pass, const CPlane& passPlane, const uint64_t* mightSee) const
    {
        // Other items of the same entry may be setting bits of the final row at the same time. Bit j
        // of the row is bit j % 64 of word j / 64 on this little-endian layout. Most leaves are
        // reached again and again: writing only a bit not yet set keeps the row's cache lines shared
        // between the workers that read it on every portal.
        std::atomic_ref<uint64_t> word(q.FinalRow[leaf >> 6]);
        const uint64_t bit = uint64_t{1} << (leaf & 63);
        if ((word.load(std::memory_order_relaxed) & bit) == 0)
            word.fetch_or(bit, std::memory_order_relaxed);
        ++ctx.Counters.Steps;
        FlowContext::Level level;
        level.Leaf = leaf;
        level.Source = source;
        level.Pass = pass;
        level.PassPlane = passPlane;
        level.MightSee = mightSee;
        level.M = ctx.Row(ctx.Stack.size(), Words);
        if (ctx.Separators.size() <= ctx.Stack.size())
            ctx.Separators.resize(ctx.Stack.size() + 1);
        ctx.Separators[ctx.Stack.size()].Reset();
        if (StackPruning)
            ctx.EnterPruned(ctx.Stack.size());
        // The first levels take only this item's portals.
        const int32_t branch = ctx.Stack.size() < 3 ? At(ItemPath, item)[ctx.Stack.size()] : -1;
        if (branch >= 0)
        {
            level.Next = Index((*Slot)[Index((*LeafFirst)[Index(leaf)] + branch)]);
            level.End = level.Next + 1;
        }
        ctx.Stack.push_back(level);
    }

    // Stack pruning: a straight line crosses a convex leaf once, so a path that comes back to a leaf
    // of the stack sees nothing a shorter one does not.
    static bool OnStack(const FlowContext& ctx, int32_t leaf)
    {
        for (const FlowContext::Level& level : ctx.Stack)
            if (level.Leaf == leaf)
                return true;
        return false;
    }

    // Stack pruning: a line of sight to the target crosses every pass of the stack, so the target
    // lies also in front of each earlier pass's plane and of the separators of the source with each
    // earlier pass (the level's source, which holds the source clipped for the target, so these
    // separators keep at least what the clipped one's would). Returns what is left, or nothing.
    CPVSWinding* ClipToStack(FlowContext& ctx, size_t top, CPVSWinding* target) const
    {
        for (size_t earlier = 1; earlier < top; ++earlier)
        {
            if (!(target = ctx.ClipFront(target, ctx.Stack[earlier].PassPlane)))
                return nullptr;
            if (ClipTests >= 1 &&
                !(target = ctx.ClipByPlanes(target, ctx.StackLevelSeparators(top, earlier, 0))))
                return nullptr;
            if (ClipTests >= 2 &&
                !(target = ctx.ClipByPlanes(target, ctx.StackLevelSeparators(top, earlier, 1))))
                return nullptr;
        }
        return target;
    }

    // One portal t of the top level whose destination the level's might-see row holds (and, with
    // stack pruning, is not on the stack), and whose final row is finished when it comes earlier in
    // the order: combines the rows (t's final row
    // then, else its might-see row), clips the windings of the path by it and by the separating
    // planes, and pushes the next level when something is left.
    void Follow(FlowContext& ctx, int32_t item, int32_t pos, PVSPortal& q, size_t top,
                const FlowStep& through) const
    {
        FlowContext::Level& level = ctx.Stack[top];
        const int32_t destination = through.Destination;
        // Each test below only skips the portal, so they are made cheapest first: the result is
        // the same in any order.
        const CPlane reversed = Reversed(through.Plane);
        if (reversed.Normal.ApproxEqual(level.PassPlane.Normal, 0.001f))
            return;
        thread_local EntrySides entrySides;
        entrySides.Select(uint64_t{RunId} << 32 | static_cast<uint32_t>(pos), Steps->size());
        const size_t stepIndex = Index(&through - Steps->data());
        if (entrySides.Marks[stepIndex] != entrySides.Mark)
        {
            entrySides.Sides[stepIndex] = static_cast<int8_t>(through.Winding->Classify(q.Plane));
            entrySides.Marks[stepIndex] = entrySides.Mark;
        }
        const int32_t targetSide = entrySides.Sides[stepIndex];
        if (targetSide == CLASSIFY_BACK || targetSide == CLASSIFY_ON)
            return;

        const uint64_t* bound = through.Bound(pos);
        ++ctx.Counters.Tests;
        // The combined row first (the loop vectorises), then whether it adds a leaf, up to the first
        // word that does: the final row is being written by other walks of the entry, so it is read
        // a word at a time.
        uint64_t* m = level.M;
        const uint64_t* mightSee = level.MightSee;
        for (int32_t w = 0; w < Live; ++w)
            m[w] = mightSee[w] & bound[w];
        int32_t w = 0;
        while (w < Live &&
               (m[w] & ~std::atomic_ref<uint64_t>(q.FinalRow[w]).load(std::memory_order_relaxed)) == 0)
            ++w;
        if (w == Live)
            return;

        CPVSWinding* target =
            targetSide == CLASSIFY_FRONT ? through.Winding : ctx.ClipFront(through.Winding, q.Plane);
        if (!target)
            return;
        if (!level.Pass)
        {
            level.ChildTarget = target;
            CPVSWinding* source = level.Source;
            Enter(ctx, item, q, destination, source, target, through.Plane, m);
            return;
        }
        target = ctx.ClipFront(target, level.PassPlane);
        if (!target)
            return;
        // The source behind t's plane. When it lies wholly there it is used as it is (copied
        // only if tests 3 or 4 may clip it) and its separators with the pass are the level's.
        const int32_t sourceSide = level.Source->Classify(reversed);
        if (sourceSide == CLASSIFY_BACK || sourceSide == CLASSIFY_ON)
        {
            ctx.Release(target);
            return;
        }
        const bool sourceWhole = sourceSide == CLASSIFY_FRONT;
        CPVSWinding* source = level.Source;
        bool sourceTemporary = false;
        if (!sourceWhole || ClipTests >= 3)
        {
            CPVSWinding* copy = ctx.Acquire();
            copy->CopyFrom(*level.Source);
            source = sourceWhole ? copy : ctx.ClipFront(copy, reversed);
            sourceTemporary = true;
        }
        auto dropSource = [&]()
        {
            if (sourceTemporary)
                ctx.Release(source);
        };
        const CPVSWinding& pass = *level.Pass;
        if (ClipTests >= 1 && !(target = sourceWhole ? ctx.ClipToLevelSeparators(top, 0, target)
                                                     : ctx.ClipToSeparators(*source, pass, target, false)))
        {
            dropSource();
            return;
        }
        if (ClipTests >= 2 && !(target = sourceWhole ? ctx.ClipToLevelSeparators(top, 1, target)
                                                     : ctx.ClipToSeparators(pass, *source, target, true)))
        {
            dropSource();
            return;
        }
        if (StackPruning && !(target = ClipToStack(ctx, top, target)))
        {
            dropSource();
            return;
        }
        if (ClipTests >= 3 && !(source = ctx.ClipToSeparators(*target, pass, source, false)))
        {
            ctx.Release(target);
            return;
        }
        if (ClipTests >= 4 && !(source = ctx.ClipToSeparators(pass, *target, source, true)))
        {
            ctx.Release(target);
            return;
        }
        FlowContext::Level& parent = ctx.Stack[top];
        parent.ChildSource = sourceTemporary ? source : nullptr;
        parent.ChildTarget = target;
        Enter(ctx, item, q, destination, source, target, through.Plane, m);
    }
};

} // namespace

namespace
{

// Runs the work items of the full flow on the workers of a pool. The calling thread admits items in
// rising order (the pause/cancel check and the entry's row at its first item), keeping at most
// `Window` admitted items unfinished so that a pause holds the workers soon, and steps the progress
// as entries finish, in order. Workers take the parked walks whose row has become final first
// (earliest item first: later entries wait for them), then the next admitted item. A walk that
// needs the final row of an earlier entry still being walked is parked with its stack and resumed
// by whichever worker is free once that entry finishes, so no worker blocks on another. The earliest
// unfinished entry reads only finished rows, so some walk can always go on; that entry alone may start
// new items while 256 walks per thread are parked, so that the memory the parked walks hold stays
// bounded on levels whose walks are deep.
class CFlowScheduler
{
public:
    CFlowScheduler(const CFlowWalk& walk, int32_t items, int32_t entries)
        : m_Walk(walk), m_Items(items), m_Parked(Index(entries))
    {
        m_Remaining.reset(new std::atomic<int32_t>[Index(entries)]);
        for (int32_t p = 0; p < entries; ++p)
            m_Remaining[Index(p)].store(0, std::memory_order_relaxed);
        for (int32_t p : walk.ItemPos)
            m_Remaining[Index(p)].fetch_add(1, std::memory_order_relaxed);
    }

    // admit(item) runs on the calling thread before item may start and may refuse it (then no item
    // starts any more); progress(pos) once the entry at pos is finished, in order.
    template <class Admit, class Progress>
    void Run(CWorkerPool* pool, int32_t threads, Admit&& admit, Progress&& progress)
    {
        // The calling thread only admits: without a worker to run the items they run here.
        if (!pool || pool->GetWorkerCount() == 0 || threads <= 1)
        {
            RunAlone(admit, progress);
            return;
        }
        m_Window = 1024 * threads;
        m_HeldLimit = 256 * threads;
        auto helper = [&](int32_t)
        {
            // A failure on a worker (out of memory while it tidies a walk) ends the flow; the
            // calling thread must not wait for items nobody will finish.
            try
            {
                Work();
            }
            catch (const std::bad_alloc&)
            {
                m_OutOfMemory.store(true);
                Stop();
            }
            catch (...)
            {
                Stop();
                throw;
            }
        };
        CWorkerPool::CJob job(threads, threads, helper);
        pool->Post(job);
        int32_t admitted = 0;
        int32_t reported = 0; // entries whose progress is stepped
        const int32_t entries = static_cast<int32_t>(m_Parked.size());
        for (;;)
        {
            const uint32_t signal = m_CallerSignal.load();
            const int32_t finished = m_Finished.load();
            const int32_t earliest = reported;
            while (reported < entries && m_Walk.Done[Index(reported)].load(std::memory_order_acquire))
                progress(reported++);
            if (reported != earliest)
            {
                m_Earliest.store(reported);
                Wake();
            }
            if (finished == m_Items || m_Stop.load())
                break;
            const int32_t before = admitted;
            while (admitted < m_Items && admitted - finished < m_Window)
            {
                if (!admit(admitted))
                {
                    Stop();
                    break;
                }
                ++admitted;
            }
            if (admitted > before)
            {
                m_Admitted.store(admitted, std::memory_order_release);
                Wake();
            }
            if (m_Stop.load())
                break;
            // Woken once half the window has drained while it is full, by the last item once every
            // entry is reported (the last items may still be counting), else by finished entries (and
            // by a stop); what changed before the flags were up is seen by the second look. Waking for
            // every finished item would cost a system call per item, and items are short.
            const bool full = admitted < m_Items && admitted - finished >= m_Window;
            const int32_t wakeAt = reported == entries ? m_Items : full ? admitted - m_Window / 2 : INT32_MAX;
            m_CallerWakeAt.store(wakeAt);
            m_CallerSleeping.store(true);
            const bool changed =
                wakeAt != INT32_MAX ? m_Finished.load() >= wakeAt : m_Walk.Done[Index(reported)].load() != 0;
            if (!changed)
                m_CallerSignal.wait(signal);
            m_CallerSleeping.store(false);
        }
        Stop();
        pool->Wait(job);
    }

    bool OutOfMemory() const { return m_OutOfMemory.load(); }

    // The counters of every walk.
    PVSFlowCounters Counters() const
    {
        PVSFlowCounters sum = m_Counters;
        for (const auto& ctx : m_Contexts)
        {
            sum.Items += ctx->Counters.Items;
            sum.Steps += ctx->Counters.Steps;
            sum.Tests += ctx->Counters.Tests;
            sum.Clips += ctx->Counters.Clips;
            sum.Separators += ctx->Counters.Separators;
            sum.Waits += ctx->Counters.Waits;
            sum.WaitSeconds += ctx->Counters.WaitSeconds;
        }
        return sum;
    }

private:
    // One thread: the items in order, each admitted before it runs. Every earlier entry is finished
    // before a later one starts, so no walk parks.
    template <class Admit, class Progress> void RunAlone(Admit&& admit, Progress&& progress)
    {
        FlowContext* ctx = NewContext();
        if (!ctx)
            return;
        for (int32_t item = 0; item < m_Items && !m_Stop.load(); ++item)
        {
            if (!admit(item))
                break;
            RunWalk(ctx, item);
            const int32_t pos = At(m_Walk.ItemPos, item);
            if (m_Walk.Done[Index(pos)].load(std::memory_order_relaxed))
                progress(pos);
        }
    }

    void Stop()
    {
        m_Stop.store(true);
        Wake();
        SignalCaller();
    }

    // Wakes sleeping workers: there may be new work, or none will come.
    void Wake()
    {
        m_Epoch.fetch_add(1);
        if (m_Sleeping.load() > 0)
            m_Epoch.notify_all();
    }

    void SignalCaller()
    {
        m_CallerSignal.fetch_add(1);
        if (m_CallerSleeping.load())
            m_CallerSignal.notify_all();
    }

    // A context from the free list or a new one; null (and the flow stopped) without memory.
    FlowContext* NewContext()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Free.empty())
        {
            FlowContext* ctx = m_Free.back();
            m_Free.pop_back();
            return ctx;
        }
        try
        {
            m_Contexts.push_back(std::make_unique<FlowContext>());
            m_Free.reserve(m_Contexts.size());
            return m_Contexts.back().get();
        }
        catch (const std::bad_alloc&)
        {
            m_OutOfMemory.store(true);
            Stop();
            return nullptr;
        }
    }

    // Runs the walk on ctx (first starting item on it when item >= 0) until it finishes, parks or
    // is dropped. Returns true when it parked (ctx then belongs to the parked walk).
    bool RunWalk(FlowContext* ctx, int32_t item)
    {
        CFlowWalk::End end = CFlowWalk::End::Dropped;
        try
        {
            if (item >= 0)
                m_Walk.Start(item, *ctx);
            end = m_Walk.Run(*ctx);
        }
        catch (const std::bad_alloc&)
        {
            m_OutOfMemory.store(true);
            Stop();
        }
        if (end == CFlowWalk::End::Parked)
        {
            ++ctx->Counters.Waits;
            std::unique_lock<std::mutex> lock(m_Mutex);
            try
            {
                if (m_Walk.Done[Index(ctx->ParkedOn)].load(std::memory_order_acquire))
                    PushReady(ctx);
                else
                    At(m_Parked, ctx->ParkedOn).push_back(ctx);
                m_Held.fetch_add(1);
                return true;
            }
            catch (const std::bad_alloc&)
            {
                m_OutOfMemory.store(true);
                lock.unlock();
                Stop();
                end = CFlowWalk::End::Dropped;
            }
        }
        // What a dropped walk still holds.
        for (FlowContext::Level& level : ctx->Stack)
        {
            ctx->Release(level.ChildSource);
            ctx->Release(level.ChildTarget);
        }
        ctx->Stack.clear();
        FinishItem(ctx->Item);
        return false;
    }

    // Under the mutex. Throws std::bad_alloc.
    void PushReady(FlowContext* ctx)
    {
        m_Ready.push_back(ctx);
        std::push_heap(m_Ready.begin(), m_Ready.end(), LaterItem);
        m_ReadyCount.fetch_add(1);
    }
    static bool LaterItem(const FlowContext* a, const FlowContext* b) { return a->Item > b->Item; }

    void FinishItem(int32_t item)
    {
        const int32_t pos = At(m_Walk.ItemPos, item);
        if (m_Remaining[Index(pos)].fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            At(m_Walk.Processor.PVSPortals, At(m_Walk.Order, pos))->State = PVS_PORTAL_DONE;
            m_Walk.Done[Index(pos)].store(1);
            SignalCaller();
            bool woke = false;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                std::vector<FlowContext*>& parked = At(m_Parked, pos);
                try
                {
                    for (FlowContext* ctx : parked)
                        PushReady(ctx);
                }
                catch (const std::bad_alloc&)
                {
                    m_OutOfMemory.store(true);
                    Stop();
                }
                woke = !parked.empty();
                parked.clear();
                parked.shrink_to_fit();
            }
            if (woke)
                Wake();
        }
        const int32_t finished = m_Finished.fetch_add(1) + 1;
        if (finished >= m_CallerWakeAt.load() && m_CallerSleeping.load())
            SignalCaller();
        if (finished == m_Items)
            Wake();
    }

    // A pool worker: resumed walks first, then new items, until every item is finished or the flow
    // stops; sleeps while there is neither.
    void Work()
    {
        FlowContext* mine = nullptr; // this worker's scratch for new items
        double idle = 0;
        for (;;)
        {
            const uint32_t epoch = m_Epoch.load(std::memory_order_acquire);
            if (m_Stop.load())
                break;
            if (m_Walk.Context && m_Walk.Context->IsCancelling())
            {
                Stop();
                break;
            }
            FlowContext* ctx = nullptr;
            if (m_ReadyCount.load() > 0)
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (!m_Ready.empty())
                {
                    std::pop_heap(m_Ready.begin(), m_Ready.end(), LaterItem);
                    ctx = m_Ready.back();
                    m_Ready.pop_back();
                    m_ReadyCount.fetch_sub(1);
                    m_Held.fetch_sub(1);
                }
            }
            if (ctx)
            {
                if (!RunWalk(ctx, -1))
                    Recycle(ctx);
                continue;
            }
            // While many walks are parked (each holds its stack, rows and windings), only the earliest
            // unfinished entry starts new items: its walks never park, and once it finishes the
            // walks parked on it go on.
            int32_t item = m_Next.load(std::memory_order_relaxed);
            if (item < m_Admitted.load(std::memory_order_acquire) &&
                (m_Held.load() < m_HeldLimit || At(m_Walk.ItemPos, item) <= m_Earliest.load()))
            {
                if (!m_Next.compare_exchange_weak(item, item + 1))
                    continue;
                if (!mine && !(mine = NewContext()))
                    break;
                if (RunWalk(mine, item))
                    mine = nullptr;
                continue;
            }
            if (m_Finished.load() == m_Items)
                break;
            const auto start = std::chrono::steady_clock::now();
            m_Sleeping.fetch_add(1);
            if (m_Epoch.load() == epoch)
                m_Epoch.wait(epoch);
            m_Sleeping.fetch_sub(1);
            idle += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        if (mine)
            Recycle(mine);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Counters.WaitSeconds += idle;
    }

    void Recycle(FlowContext* ctx)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Free.push_back(ctx); // reserved for every context
    }

    const CFlowWalk& m_Walk;
    const int32_t m_Items;
    int32_t m_Window = 0;
    std::unique_ptr<std::atomic<int32_t>[]> m_Remaining; // items of each entry still to finish

    // Every worker writes m_Next and m_Finished once per item: each has a cache line of its own, so
    // that the flags the workers read on every turn are not taken from them each time.
    alignas(64) std::atomic<int32_t> m_Next{0};
    alignas(64) std::atomic<int32_t> m_Finished{0};
    alignas(64) std::atomic<int32_t> m_Admitted{0};
    std::atomic<uint32_t> m_Epoch{0}; // moves on whenever workers may find new work
    std::atomic<int32_t> m_Sleeping{0};
    std::atomic<bool> m_CallerSleeping{false};
    std::atomic<int32_t> m_CallerWakeAt{INT32_MAX}; // finished items at which the calling thread goes on
    std::atomic<uint32_t> m_CallerSignal{0};        // moves on whenever the calling thread may go on
    std::atomic<int32_t> m_ReadyCount{0};
    std::atomic<int32_t> m_Earliest{0};         // position of the earliest unfinished entry
    alignas(64) std::atomic<int32_t> m_Held{0}; // walks parked or ready to resume
    int32_t m_HeldLimit = 0;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_OutOfMemory{false};

    std::mutex m_Mutex;                              // guards what follows
    std::vector<std::vector<FlowContext*>> m_Parked; // by the position of the entry waited for
    std::vector<FlowContext*> m_Ready;               // heap, earliest item on top
    std::vector<std::unique_ptr<FlowContext>> m_Contexts;
    std::vector<FlowContext*> m_Free;
    PVSFlowCounters m_Counters; // the idle time of the workers
};

} // namespace

int32_t CPVSProcessor::FullFlow()
{
    const int32_t count = static_cast<int32_t>(PVSPortals.size());
    if (!Options.FullCompile)
    {
        for (auto& entry : PVSPortals)
            entry->FinalRow = entry->MightSee.get();
        return RESULT_OK;
    }
    BeginProgressTask(Sink, STAGE_PVS, "Full PVS compile progress \t\t- ", count);

    const int32_t words = WordsPerRow();
    const std::vector<int32_t> order = FullFlowOrder();
    std::vector<int32_t> position(Index(count));
    for (int32_t p = 0; p < count; ++p)
        At(position, At(order, p)) = p;
    // done[p]: the entry at position p of the order has its final row.
    std::unique_ptr<std::atomic<uint8_t>[]> done(new std::atomic<uint8_t>[Index(count)]);
    for (int32_t p = 0; p < count; ++p)
        done[Index(p)].store(0, std::memory_order_relaxed);

    const CStageThreads stageThreads(Context, ThreadCount);
    std::vector<int32_t> itemPos;
    std::vector<FlowPath> itemPath;
    BuildFlowItems(*this, order, stageThreads.Pool(), stageThreads.Count(), itemPos, itemPath);
    const int32_t items = static_cast<int32_t>(itemPos.size());

    // Every entry's final row, zeroed, in one block of rows that are each a whole number of cache
    // lines: a row that the walks of an entry are writing shares no line with the finished rows
    // every worker reads, and the step table can point at the rows from the start.
    const size_t stride = (Index(words) + 7) / 8 * 8;
    try
    {
        m_FinalRows.reset(new uint64_t[stride * Index(count) + 7]());
    }
    catch (const std::bad_alloc&)
    {
        return FinishFlow(true);
    }
    uint64_t* rows = m_FinalRows.get();
    rows += (8 - reinterpret_cast<uintptr_t>(rows) / sizeof(uint64_t) % 8) % 8;
    for (int32_t e = 0; e < count; ++e)
        At(PVSPortals, e)->FinalRow = rows + stride * Index(e);

    // Each leaf's steps go widest portal first. A branch stops once it can add no leaf to the
    // entry's row, so the sooner the row fills, the less is walked, and a wide opening tends to see
    // the most (the row itself does not depend on the order).
    const int32_t leafCount = Tree->GetLeafCount();
    std::vector<int32_t> leafFirst(Index(leafCount) + 1, 0);
    std::vector<FlowStep> steps;
    std::vector<int32_t> slot; // by leaf and position in its PortalIndices: where its step went
    std::vector<FlowStep> leafSteps;
    std::vector<double> widths;
    std::vector<int32_t> visit;
    for (int32_t b = 0; b < leafCount; ++b)
    {
        leafSteps.clear();
        for (int32_t c : At(Tree->Leaves, b)->PortalIndices)
        {
            const int32_t direction = OutgoingPortal(c, b);
            const PVSPortal& through = *At(PVSPortals, direction);
            FlowStep step;
            step.Destination = through.DestinationLeaf;
            step.Position = At(position, direction);
            step.Plane = through.Plane;
            step.Winding = through.Winding;
            step.MightSee = through.MightSee.get();
            step.FinalRow = through.FinalRow;
            leafSteps.push_back(step);
            widths.push_back(WindingArea(*through.Winding));
        }
        visit.resize(leafSteps.size());
        for (size_t i = 0; i < visit.size(); ++i)
            visit[i] = static_cast<int32_t>(i);
        std::stable_sort(visit.begin(), visit.end(),
                         [&](int32_t x, int32_t y) { return widths[Index(x)] > widths[Index(y)]; });
        const size_t first = steps.size();
        slot.resize(first + visit.size());
        for (const int32_t k : visit)
        {
            slot[first + Index(k)] = static_cast<int32_t>(steps.size() - first);
            steps.push_back(leafSteps[Index(k)]);
        }
        widths.clear();
        At(leafFirst, b + 1) = static_cast<int32_t>(steps.size());
    }

    const int32_t threads = std::max(1, std::min(stageThreads.Count(), items));
    const CFlowWalk walk{*this,       order,
                         done.get(),  itemPos,
                         itemPath,    words,
                         LiveWords(), Options.ClipTestCount,
                         Context,     Options.StackPruning,
                         &leafFirst,  &steps,
                         &slot,       g_FlowRuns.fetch_add(1) + 1};
    CFlowScheduler scheduler(walk, items, count);

    // Once per entry, before its first item: the pause/cancel check.
    auto admit = [&](int32_t item)
    {
        const int32_t pos = At(itemPos, item);
        if (item > 0 && At(itemPos, item - 1) == pos)
            return true;
        if (!Continue())
            return false;
        At(PVSPortals, At(order, pos))->State = PVS_PORTAL_SELECTED;
        return true;
    };
    // The figure counts the entries weighted by their might-see counts: the later entries of the
    // order see more and take far longer, so that one step per entry would race through the first
    // tenths and crawl through the last (on e1m1, a tenth of the entries by count is a thousandth of
    // the walk, by weight within a few hundredths of a tenth). It still reaches the entry count.
    int64_t totalWeight = 0;
    for (const auto& entry : PVSPortals)
        totalWeight += std::max(1, entry->MightSeeCount);
    int64_t doneWeight = 0;
    int32_t stepped = 0;
    auto progress = [&](int32_t pos)
    {
        doneWeight += std::max(1, At(PVSPortals, At(order, pos))->MightSeeCount);
        const int32_t reached = static_cast<int32_t>(doneWeight * count / totalWeight);
        if (Sink && reached > stepped)
            Sink->StepProgress(reached - stepped);
        stepped = reached;
    };

    scheduler.Run(threads > 1 ? stageThreads.Pool() : nullptr, threads, admit, progress);
    FlowCounters = scheduler.Counters();
    return FinishFlow(scheduler.OutOfMemory());
}

// Assembles one row per leaf from the final rows of the portal directions leaving it and encodes
// it. Leaves are taken in chunks on the stage's threads; each chunk is encoded into its own buffer
// and appended in leaf order, so the bytes are those of one leaf after the other. The rows are
// combined over the words that can hold a leaf's bit and padded with zero bytes to BytesPerRow only
// for the encoding.
int32_t CPVSProcessor::CompressPVS(CBSPTree* tree)
{
    const int32_t leafCount = tree->GetLeafCount();
    BeginProgressTask(Sink, STAGE_PVS, "ZRLE compressing PVS data for export \t- ", leafCount);

    constexpr int32_t kChunk = 64; // leaves per work unit
    // The rows InitialFlow gathered by leaf, when it did (they fit this tree).
    const uint64_t* leafRows = m_LeafRows && Tree == tree ? m_LeafRows.get() : nullptr;
    const int32_t chunks = (leafCount + kChunk - 1) / kChunk;
    const int32_t live = (leafCount + 63) / 64;
    // The scratch row holds the live words and the padding up to BytesPerRow.
    const size_t rowWords = std::max<size_t>(Index(live), (Index(BytesPerRow) + 7) / 8);
    const CStageThreads stageThreads(Context, ThreadCount);
    const int32_t threads = std::max(1, std::min(stageThreads.Count(), chunks));

    struct Scratch
    {
        std::unique_ptr<uint64_t[]> Row;
        std::unique_ptr<uint8_t[]> Encoded; // one row at its longest
    };
    struct Chunk
    {
        std::unique_ptr<uint8_t[]> Bytes;
        size_t Length = 0;
    };
    std::vector<Scratch> scratch;
    std::vector<Chunk> encoded;
    try
    {
        scratch.resize(Index(threads));
        for (Scratch& s : scratch)
        {
            s.Row.reset(new uint64_t[rowWords]());
            s.Encoded.reset(new uint8_t[2 * Index(BytesPerRow) + 1]);
        }
        encoded.resize(Index(chunks));
    }
    catch (const std::bad_alloc&)
    {
        if (Sink)
            Sink->ShowFailure(STAGE_PVS);
        return ERROR_OUT_OF_MEMORY;
    }

    std::atomic<bool> outOfMemory{false};
    auto work = [&](int32_t c, int32_t slot)
    {
        Scratch& s = At(scratch, slot);
        uint8_t* row = reinterpret_cast<uint8_t*>(s.Row.get());
        const int32_t first = c * kChunk;
        const int32_t last = std::min(leafCount, first + kChunk);
        // Each row is at most twice BytesPerRow long encoded.
        std::vector<uint8_t> bytes;
        try
        {
            bytes.reserve(Index(last - first) * 8);
            for (int32_t i = first; i < last; ++i)
            {
                std::memset(s.Row.get(), 0, Index(live) * sizeof(uint64_t));
                BSPLeaf& leaf = *At(tree->Leaves, i);
                // Offsets within the chunk for now; the chunk's start is added in leaf order.
                leaf.PVSOffset = static_cast<int32_t>(bytes.size());
                if (leafRows)
                    std::memcpy(s.Row.get(), leafRows + Index(i) * Index(live),
                                Index(live) * sizeof(uint64_t));
                PVSRowSet(row, i);
                for (int32_t k : leaf.PortalIndices)
                {
                    const uint64_t* final = At(PVSPortals, OutgoingPortal(k, i))->FinalRow;
                    if (!final)
                        continue; // in the leaf's row
                    for (int32_t w = 0; w < live; ++w)
                        s.Row[Index(w)] |= final[w];
                }
                const int32_t length = EncodeRow(s.Encoded.get(), row, 0, BytesPerRow);
                bytes.insert(bytes.end(), s.Encoded.get(), s.Encoded.get() + length);
            }
            Chunk& chunk = At(encoded, c);
            chunk.Bytes.reset(new uint8_t[std::max<size_t>(bytes.size(), 1)]);
            std::memcpy(chunk.Bytes.get(), bytes.data(), bytes.size());
            chunk.Length = bytes.size();
        }
        catch (const std::bad_alloc&)
        {
            outOfMemory.store(true);
        }
    };
    auto admit = [&](int32_t c)
    {
        if (outOfMemory.load() || (Context && !Context->CheckContinue()))
            return false;
        if (Sink)
            Sink->StepProgress(std::min(kChunk, leafCount - c * kChunk));
        return true;
    };
    // Chunks done in order: their leaves get their offsets in the whole data.
    size_t total = 0;
    int32_t finished = 0;
    auto finish = [&](int32_t c)
    {
        if (outOfMemory.load())
            return false;
        const Chunk& chunk = At(encoded, c);
        // Offsets are 32-bit: data past that could not be addressed.
        if (total + chunk.Length > static_cast<size_t>(INT32_MAX))
        {
            outOfMemory.store(true);
            return false;
        }
        const int32_t first = c * kChunk;
        const int32_t last = std::min(leafCount, first + kChunk);
        for (int32_t i = first; i < last; ++i)
            At(tree->Leaves, i)->PVSOffset += static_cast<int32_t>(total);
        total += chunk.Length;
        finished = c + 1;
        return true;
    };
    OrderedPlan plan;
    plan.Count = chunks;
    plan.Helpers = threads > 1 ? threads : 0;
    plan.Window = 4 * threads;
    RunOrdered(stageThreads.Pool(), plan, admit, work, finish);
    scratch.clear();
    // Leaves past a stop have no row in the data.
    for (int32_t i = finished * kChunk; i < leafCount; ++i)
        At(tree->Leaves, i)->PVSOffset = -1;

    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[std::max<size_t>(total, 1)]);
    if (outOfMemory.load() || !output)
    {
        if (Sink)
            Sink->ShowFailure(STAGE_PVS);
        return ERROR_OUT_OF_MEMORY;
    }
    size_t at = 0;
    for (int32_t c = 0; c < finished; ++c)
    {
        Chunk& chunk = At(encoded, c);
        std::memcpy(output.get() + at, chunk.Bytes.get(), chunk.Length);
        at += chunk.Length;
        chunk.Bytes.reset();
    }
    encoded.clear();
    tree->AdoptPVSData(std::move(output), static_cast<uint32_t>(total), true);
    if (Context && Context->IsCancelling())
        return RESULT_CANCELLED;
    if (Sink)
        Sink->ShowSuccess(STAGE_PVS);
    return RESULT_OK;
}
