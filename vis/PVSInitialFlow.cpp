// The initial flow: the conservative flood from each PVSPortal through every portal that lies at
// least partly in front of it and that it lies partly behind, giving the might-see rows.
//
// Its two tests depend only on a winding and a plane, and a level has few distinct portal planes:
// the flood of a direction reads them as two bits per step from a row of its plane and a row of its
// portal, built per work item (a bounding sphere settles most entries where it provably agrees with
// classifying each point, and planes of one normal sorted by offset settle most of a row at once).
// Every direction is independent, so the rows do not depend on the thread count.

#include "vis/PVSProcessor.h"

#include "bsp/BSPTree.h"
#include "contracts/OutputSink.h"
#include "contracts/ProgressTask.h"
#include "contracts/RunContext.h"
#include "contracts/Stages.h"
#include "core/Index.h"
#include "core/OrderedWork.h"
#include "core/ParallelFor.h"
#include "vis/PVSFlowRows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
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
    // False when the run is stopped on the way: on a level of a million portals this takes seconds.
    // Throws std::bad_alloc.
    bool Build(const CPVSProcessor& processor)
    {
        const CRunContext* context = processor.Context;
        const auto stopped = [context] { return context && context->IsCancelling(); };
        const auto& portals = processor.PVSPortals;
        BuildFloodDirections(portals, m_Dirs, m_Points);
        BuildFloodRecords(m_Dirs, m_Records);
        m_PortalCount = static_cast<int32_t>(portals.size() / 2);
        m_PortalWords = (Index(m_PortalCount) + 63) / 64;
        if (stopped())
            return false;
        BuildPlanes(processor);
        m_Indexed = processor.PlaneIndex;
        if (stopped() || (m_Indexed && !BuildIndexes(stopped)))
            return false;
        BuildSteps(processor);
        BuildItems();
        return !stopped();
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
        // One item on a level of hundreds of thousands of leaves takes a fraction of a second before
        // it floods and floods for seconds: a stop is answered between its parts and within its
        // sweeps, and the run, cancelled, reads nothing this item left.
        const auto stopped = [&] { return processor.Context && processor.Context->IsCancelling(); };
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
        {
            if (w % 1024 == 1023 && stopped())
            {
                scratch.Plane = -1; // its row was not kept
                return;
            }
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
        }
        // The last plane's row goes first for the next item.
        if (planes > 1)
        {
            const uint64_t* last = scratch.PlaneRows.data() + Index(planes - 1) * planeWords;
            std::copy(last, last + planeWords, scratch.PlaneRows.begin());
        }
        if (stopped())
            return;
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
        {
            if (stopped())
                return;
            for (size_t w = 0; w < dirtyWords; ++w)
            {
                if (w % 256 == 255 && stopped())
                    return;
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
    // planes and a sixteenth of all, so their size stays a few portal arrays. False once stopped()
    // (asked before each index's sorts).
    template <class Stopped> bool BuildIndexes(const Stopped& stopped)
    {
        const int32_t planes = static_cast<int32_t>(m_PlaneRecords.size());
        for (PlaneGroup& group : m_Groups)
        {
            if (group.Count < std::max(32, planes / 16))
                continue;
            if (stopped())
                return false;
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
            if (stopped())
                return false;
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
        return true;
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
    const auto setAside = [&]
    {
        struct Stopped
        {
            CFloodPlanes Planes;
            std::vector<CFloodPlanes::Scratch> Scratch;
        };
        try
        {
            m_StoppedWork = std::make_shared<Stopped>(Stopped{std::move(planes), std::move(scratch)});
        }
        catch (const std::bad_alloc&)
        {
        }
    };
    int32_t threads = 1;
    m_LeafRows.reset();
    try
    {
        // The full flow needs the rows of the directions.
        if (LeafRows && !Options.FullCompile)
        {
            // Zeroed by the system as pages are first written: on a level of a few hundred thousand
            // leaves these rows are gigabytes, which neither clearing them up front nor releasing
            // rows a stopped run never reached should cost.
            const size_t total = Index(Tree->GetLeafCount()) * Index(words);
            uint64_t* rows = static_cast<uint64_t*>(std::calloc(total, sizeof(uint64_t)));
            if (!rows && total != 0)
                throw std::bad_alloc();
            m_LeafRows.reset(rows);
        }
        if (!planes.Build(*this))
        {
            setAside();
            return FinishFlow(false);
        }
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
    if (Cancelling())
        setAside();
    return FinishFlow(outOfMemory.load());
}
