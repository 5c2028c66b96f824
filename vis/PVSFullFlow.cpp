// The full flow: for every PVSPortal, the leaves reached by a depth-first walk through the portals
// that keeps the clipped source, pass and target windings of the path, and stops a branch when
// separating planes through the edges of one winding and points of another leave nothing of the
// next portal; it also stops as soon as the set still reachable adds no leaf.
//
// The walk uses an explicit stack: it is as deep as the longest portal path, which grows with the
// level. The output is identical to one thread's because a direction reads a neighbour's final row
// exactly when the neighbour comes earlier in the fixed processing order (a walk that gets there
// first is parked until that row is final, PVSFlowScheduler.h), and its might-see row otherwise, just
// as the one-thread walk in that order does. Within one direction the walk is split into branches
// that run at once: its final row is the set of leaves reached, which does not depend on the order
// the branches are walked in.

#include "vis/PVSProcessor.h"
#include "vis/PVSSeparators.h"

#include "bsp/BSPTree.h"
#include "contracts/OutputSink.h"
#include "contracts/ProgressTask.h"
#include "contracts/RunContext.h"
#include "contracts/Stages.h"
#include "core/Index.h"
#include "core/ParallelFor.h"
#include "vis/PVSFlowRows.h"
#include "vis/PVSFlowScheduler.h"
#include "vis/PVSMemory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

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

// The first levels a work item of the full flow is restricted to: a position in the leaf's
// PortalIndices per level, -1 for an unrestricted level.
using FlowPath = std::array<int32_t, 3>;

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
        int32_t Step = -1;           // the step it was entered through; none at the first level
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
    FlowPath Path{-1, -1, -1}; // the item's first levels

    // Counters when the item on the stack started (for the work of each item).
    int64_t ItemSteps = 0;
    int64_t ItemClips = 0;

    uint64_t* Row(size_t depth, int32_t words)
    {
        while (Rows.size() <= depth)
        {
            Rows.push_back(NewRow(words));
            RowBytes += int64_t{words} * 8;
            if (Running)
                Running->fetch_add(int64_t{words} * 8, std::memory_order_relaxed);
        }
        return Rows[depth].get();
    }
    int64_t RowBytes = 0;                    // of Rows
    std::atomic<int64_t>* Running = nullptr; // the flow's count of the rows of untrimmed contexts
    int64_t Bytes = 0;                       // what the context holds once trimmed

    // Releases what only a running walk needs: the rows (the walk's own, rebuilt from its stack
    // when it runs again), the separator caches, the idle windings and the spare room. A parked or
    // idle context then holds its stack and the windings on it alone: thousands of walks may be
    // parked, and each once held a row per level.
    void Trim()
    {
        if (Running)
            Running->fetch_sub(RowBytes, std::memory_order_relaxed);
        RowBytes = 0;
        Rows.clear();
        Rows.shrink_to_fit();
        Separators.clear();
        Separators.shrink_to_fit();
        StackSeparators.clear();
        StackSeparators.shrink_to_fit();
        Entry.clear();
        Entry.shrink_to_fit();
        EdgePlanes = {};
        Sides = {};
        std::sort(Free.begin(), Free.end());
        std::erase_if(Windings, [&](const std::unique_ptr<CPVSWinding>& w)
                      { return std::binary_search(Free.begin(), Free.end(), w.get()); });
        Windings.shrink_to_fit();
        Free = {};
        Stack.shrink_to_fit();
        Trimmed = true;
        Bytes = static_cast<int64_t>(sizeof(FlowContext) + Stack.capacity() * sizeof(Level) +
                                     Windings.capacity() * sizeof(Windings[0]));
        for (const auto& w : Windings)
            Bytes += static_cast<int64_t>(sizeof(CPVSWinding) + w->Points.capacity() * sizeof(Vector3));
    }
    bool Trimmed = false; // the rows and caches of the levels on the stack are to be rebuilt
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
    CPVSWinding* ClipByPlanes(CPVSWinding* c, const CPlane* planes, size_t count)
    {
        for (size_t k = 0; k < count; ++k)
            if (!(c = ClipFront(c, planes[k])))
                return nullptr;
        return c;
    }
    CPVSWinding* ClipByPlanes(CPVSWinding* c, const std::vector<CPlane>& planes)
    {
        return ClipByPlanes(c, planes.data(), planes.size());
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

// Work items: one per path of two portals from each entry's leaf, three for an entry that may see
// much of the level (those are the slow ones), fewer portals where the paths would be more than
// MAX_ITEMS, in order. An entry's final row is the set of leaves
// its walk reaches, and a branch is pruned only when it can add nothing, so the branches of one
// entry may run at once in any order; entries still follow one another through the neighbours'
// rows they read. An item is the entry's position in the order and its path; only the count of
// each entry's items is kept for the whole flow (there are tens of millions of items on large
// levels), the paths of an entry only while its items run.
class CFlowItems
{
public:
    // The most items an entry is split into, unless its first portals alone are more. Splitting
    // into more pays no more parallelism: each item walks its first levels again, and the walks of
    // one entry running at once do not stop each other early as one walk's own finds would. On a
    // 400-room grid, whose leaves have many portals, the paths were 2,900 items an entry on average
    // and the flow took eleven times the work.
    static constexpr int32_t MAX_ITEMS = 256;

    CFlowItems(const CPVSProcessor& processor, const std::vector<int32_t>& order)
        : m_Processor(processor), m_Order(order)
    {
    }

    // Calls emit(path) for each item of the entry at position p, in order.
    template <class Emit> void Each(int32_t p, Emit&& emit) const
    {
        const PVSPortal& q = *At(m_Processor.PVSPortals, At(m_Order, p));
        int depth = static_cast<int64_t>(q.MightSeeCount) * 8 > m_Processor.Tree->GetLeafCount() ? 3 : 2;
        while (depth > 1 && !Paths(q, depth, MAX_ITEMS, [](const FlowPath&) {}))
            --depth;
        bool any = false;
        Paths(q, depth, INT32_MAX,
              [&](const FlowPath& path)
              {
                  emit(path);
                  any = true;
              });
        // Nothing to walk beyond its own leaf: one item still marks it and finishes the entry.
        if (!any)
            emit(FlowPath{-1, -1, -1});
    }

private:
    // Calls emit(path) for each path of depth portals from q's leaf whose leaves q may see (the walks
    // of the others would stop at once), in order; false once it has emitted cap of them (and stops).
    template <class Emit> bool Paths(const PVSPortal& q, int depth, int32_t cap, Emit&& emit) const
    {
        const CBSPTree& tree = *m_Processor.Tree;
        int32_t emitted = 0;
        auto expand = [&](auto& self, int32_t leaf, int level, FlowPath path) -> bool
        {
            const std::vector<int32_t>& portals = At(tree.Leaves, leaf)->PortalIndices;
            if (level == depth || portals.empty())
            {
                if (emitted == cap)
                    return false;
                ++emitted;
                emit(path);
                return true;
            }
            for (size_t b = 0; b < portals.size(); ++b)
            {
                const int32_t next =
                    At(m_Processor.PVSPortals, m_Processor.OutgoingPortal(portals[b], leaf))->DestinationLeaf;
                if (!TestBit(q.MightSee.get(), next))
                    continue;
                path[Index(level)] = static_cast<int32_t>(b);
                if (!self(self, next, level + 1, path))
                    return false;
            }
            return true;
        };
        return expand(expand, q.DestinationLeaf, 0, FlowPath{-1, -1, -1});
    }

public:
    // By entry position, its first item, and the item count at the end. The entries are counted in
    // chunks on the stage's threads (on e1m1 alone that takes a tenth of a second).
    std::vector<int32_t> FirstItems(CWorkerPool* pool, int32_t threads) const
    {
        constexpr int32_t CHUNK = 64;
        const int32_t entries = static_cast<int32_t>(m_Order.size());
        std::vector<int32_t> first(Index(entries) + 1, 0);
        ParallelFor(pool, (entries + CHUNK - 1) / CHUNK, threads,
                    [&](int32_t c)
                    {
                        for (int32_t p = c * CHUNK; p < std::min(entries, (c + 1) * CHUNK); ++p)
                        {
                            int32_t n = 0;
                            Each(p, [&](const FlowPath&) { ++n; });
                            At(first, p + 1) = n;
                        }
                    });
        for (int32_t p = 0; p < entries; ++p)
            At(first, p + 1) += At(first, p);
        return first;
    }

    // The paths of the entry at p, in item order.
    std::unique_ptr<FlowPath[]> Paths(int32_t p, int32_t count) const
    {
        std::unique_ptr<FlowPath[]> paths(new FlowPath[Index(count)]);
        int32_t at = 0;
        Each(p, [&](const FlowPath& path) { paths[Index(at++)] = path; });
        return paths;
    }

private:
    const CPVSProcessor& m_Processor;
    const std::vector<int32_t>& m_Order;
};

// Leaves out the items of the entries an earlier run finished (restored, by position): each keeps its
// place in first with no item.
void DropRestoredItems(const std::vector<uint8_t>& restored, std::vector<int32_t>& first)
{
    int32_t begin = At(first, 0);
    int32_t kept = 0;
    for (size_t p = 0; p < restored.size(); ++p)
    {
        const int32_t end = first[p + 1];
        first[p] = kept;
        if (!restored[p])
            kept += end - begin;
        begin = end;
    }
    first.back() = kept;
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
// it, for a worker's walks of that entry: the first clip of every target is by the entry's own
// plane, so it does not depend on the path, and the walk meets each portal again and again. Per
// worker (the scheduler's WorkerState, which lives for one run of the flow), not per walk: a parked walk
// keeps its stack, and there may be thousands of them.
struct EntrySides
{
    int32_t Entry = -1; // the position of the entry the marks belong to
    uint32_t Mark = 0;  // Marks[step] == Mark: Sides[step] is known
    std::vector<uint32_t> Marks;
    std::vector<int8_t> Sides;
    // By step, as Marks and Sides: how the entry's own winding lies against the step's plane
    // reversed, the first clip of a source that is still the entry's own.
    std::vector<uint32_t> SourceMarks;
    std::vector<int8_t> SourceSides;
    // By step and test (2 * step + test): the separators of tests 1 and 2 of a level entered in the
    // step's unclipped state, SeparatorFirst[k] .. + SeparatorCount[k] of SeparatorPlanes, valid
    // when SeparatorMarks[k] == Mark. They follow from the two windings alone, and the walks of an
    // entry's work items all pass its first levels again.
    std::vector<uint32_t> SeparatorMarks;
    std::vector<uint32_t> SeparatorFirst;
    std::vector<uint32_t> SeparatorCount;
    std::vector<CPlane> SeparatorPlanes;

    // Separators a worker keeps at most.
    static constexpr size_t SEPARATOR_PLANES = size_t{1} << 17;

    // CPVSWinding::Classify of q's winding (the selected entry's) by reversed, the plane of step
    // facing back.
    int32_t SourceSide(size_t step, const PVSPortal& q, const CPlane& reversed)
    {
        if (SourceMarks[step] != Mark)
        {
            SourceSides[step] = static_cast<int8_t>(q.Winding->Classify(reversed));
            SourceMarks[step] = Mark;
        }
        return SourceSides[step];
    }

    // Makes the cache that of the entry at pos for steps steps.
    void Select(int32_t pos, size_t steps)
    {
        if (pos == Entry && Marks.size() >= steps)
            return;
        Entry = pos;
        SeparatorPlanes.clear();
        if (Marks.size() < steps)
        {
            Marks.assign(steps, 0);
            Sides.resize(steps);
            SourceMarks.assign(steps, 0);
            SourceSides.resize(steps);
            SeparatorMarks.assign(2 * steps, 0);
            SeparatorFirst.resize(2 * steps);
            SeparatorCount.resize(2 * steps);
            Mark = 0;
        }
        if (++Mark == 0)
        {
            std::fill(Marks.begin(), Marks.end(), 0);
            std::fill(SourceMarks.begin(), SourceMarks.end(), 0);
            std::fill(SeparatorMarks.begin(), SeparatorMarks.end(), 0);
            Mark = 1;
        }
    }
};

// The levels the walks of each entry entered with the entry's own winding as source and a step's own
// winding as pass (both unclipped), with the rows they were entered with. Everything such a level's
// walk does follows from the step alone apart from its row, which only ever removes steps: a later
// level in the same state whose row holds no leaf outside a recorded one can reach no leaf the
// recorded walk does not, and that walk is part of the entry's, which finishes only once it has, on
// whichever worker. Forgetting a record is always safe, so the records of all entries together are
// bounded, and an entry's go once it is finished.
class CWalkedStates
{
public:
    // Rows of all entries held at once at most, unless a memory limit leaves less.
    static constexpr int64_t DEFAULT_LIMIT_BYTES = int64_t{64} << 20;

    CWalkedStates(int32_t entries, int64_t limitBytes)
        : m_Entries(new std::atomic<Entry*>[Index(entries)]), m_Count(entries), m_Limit(limitBytes)
    {
        for (int32_t p = 0; p < entries; ++p)
            m_Entries[Index(p)].store(nullptr, std::memory_order_relaxed);
    }
    ~CWalkedStates()
    {
        for (int32_t p = 0; p < m_Count; ++p)
            delete m_Entries[Index(p)].load(std::memory_order_relaxed);
    }
    CWalkedStates(const CWalkedStates&) = delete;
    CWalkedStates& operator=(const CWalkedStates&) = delete;

    // For a level of the entry at pos entered in the unclipped state of step with row m (words
    // long): true when a level in that state was entered before with a row holding every leaf of m;
    // else records m for the step (replacing an earlier row) and returns false. Throws
    // std::bad_alloc. The workers of an entry ask at once: one that finds the records busy walks the
    // level, as if they were forgotten, rather than wait (15 workers on a 225-room grid spent more
    // time waiting than the records saved).
    bool Walked(int32_t pos, size_t step, const uint64_t* m, int32_t words)
    {
        Entry& entry = Of(pos);
        const size_t n = Index(words);
        std::unique_lock<std::mutex> lock(entry.Mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return false;
        const auto found = entry.Slot.find(step);
        if (found != entry.Slot.end())
        {
            uint64_t* prev = entry.Rows.data() + found->second;
            int32_t w = 0;
            while (w < words && (m[w] & ~prev[w]) == 0)
                ++w;
            if (w == words)
                return true;
            std::copy(m, m + n, prev);
            return false;
        }
        const int64_t bytes = static_cast<int64_t>(n * sizeof(uint64_t));
        if (m_Bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes > m_Limit)
        {
            m_Bytes.fetch_sub(bytes, std::memory_order_relaxed);
            return false;
        }
        entry.Bytes += bytes;
        const size_t at = entry.Rows.size();
        entry.Rows.insert(entry.Rows.end(), m, m + n);
        entry.Slot.emplace(step, at);
        return false;
    }

    // The entry at pos is finished: no walk reads its records any more.
    void Release(int32_t pos)
    {
        Entry* entry = m_Entries[Index(pos)].exchange(nullptr, std::memory_order_acq_rel);
        if (!entry)
            return;
        m_Bytes.fetch_sub(entry->Bytes, std::memory_order_relaxed);
        delete entry;
    }

private:
    struct Entry
    {
        std::mutex Mutex;
        std::unordered_map<size_t, size_t> Slot; // by step: where its row starts in Rows
        std::vector<uint64_t> Rows;
        int64_t Bytes = 0; // counted against m_Limit
    };

    Entry& Of(int32_t pos)
    {
        std::atomic<Entry*>& slot = m_Entries[Index(pos)];
        Entry* entry = slot.load(std::memory_order_acquire);
        if (entry)
            return *entry;
        auto made = std::make_unique<Entry>();
        if (slot.compare_exchange_strong(entry, made.get(), std::memory_order_acq_rel))
            return *made.release();
        return *entry;
    }

    std::unique_ptr<std::atomic<Entry*>[]> m_Entries;
    const int32_t m_Count;
    const int64_t m_Limit;
    std::atomic<int64_t> m_Bytes{0};
};

// The walk of one work item, on the explicit stack of a worker's FlowContext. What the workers share
// is read only, apart from the final rows (bits set atomically) and the finished flags.
class CFlowWalk
{
public:
    using Scratch = FlowContext;
    using WorkerState = EntrySides;

    const CPVSProcessor& Processor;
    const std::vector<int32_t>& Order;
    std::atomic<uint8_t>* Done; // by position in Order: the entry has its final row
    // By position in Order, the entry's first item (the item count at the end), and the paths of
    // the entries whose items run: set before an entry's first item is admitted, freed once the
    // entry is finished.
    const std::vector<int32_t>& EntryFirst;
    std::unique_ptr<FlowPath[]>* EntryPaths;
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
    // By entry of PVSPortals, what its walks did; null when not counted. The workers finishing its
    // items add to it.
    PVSEntryWork* EntryWork = nullptr;
    // The rows the contexts of running walks hold, counted by the contexts; may be null.
    std::atomic<int64_t>* RunningBytes = nullptr;
    bool ShareUnclippedStates = true;                      // CPVSProcessor::ShareUnclippedStates
    CWalkedStates* Walked = nullptr;                       // with ShareUnclippedStates
    size_t SeparatorPlanes = EntrySides::SEPARATOR_PLANES; // a worker keeps at most

    // Puts the first level of item, of the entry at pos, on ctx's empty stack.
    void Start(int32_t item, int32_t pos, FlowContext& ctx) const
    {
        ctx.Item = item;
        ctx.Pos = pos;
        ctx.Running = RunningBytes;
        ctx.Path = EntryPaths[Index(pos)][Index(item - At(EntryFirst, pos))];
        ctx.ParkedOn = -1;
        PVSPortal& q = *At(Processor.PVSPortals, At(Order, ctx.Pos));
        ++ctx.Counters.Items;
        ctx.ItemSteps = ctx.Counters.Steps;
        ctx.ItemClips = ctx.Counters.Clips;
        ctx.Stack.clear();
        Enter(ctx, q, q.DestinationLeaf, q.Winding, nullptr, q.Plane, q.MightSee.get(), -1);
    }

    // Walks the item on ctx's stack until it is done, or until the next portal needs the final row
    // of an earlier entry still being walked: then the walk stops before that portal with its stack
    // intact, so that a worker can take other work and call Run again once the row is final. Throws
    // std::bad_alloc with the stack still holding its temporaries. Looks at the run every so many
    // steps and drops the walk once it is cancelling, so that Stop is answered also in the middle
    // of a long walk (the rows of a cancelled run are not kept).
    FlowEnd Run(FlowContext& ctx, EntrySides& entrySides) const
    {
        const int32_t pos = ctx.Pos;
        PVSPortal& q = *At(Processor.PVSPortals, At(Order, pos));
        if (ctx.Trimmed)
            Rebuild(ctx);
        uint32_t sinceCheck = 0;
        while (!ctx.Stack.empty())
        {
            if (++sinceCheck == 4096)
            {
                sinceCheck = 0;
                if (Context && Context->IsCancelling())
                    return FlowEnd::Dropped;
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
                ctx.Trim();
                return FlowEnd::Parked;
            }
            ++level.Next;
            Follow(ctx, entrySides, pos, q, top, step);
        }
        if (EntryWork)
        {
            PVSEntryWork& work = EntryWork[Index(At(Order, pos))];
            std::atomic_ref<int64_t>(work.Steps)
                .fetch_add(ctx.Counters.Steps - ctx.ItemSteps, std::memory_order_relaxed);
            std::atomic_ref<int64_t>(work.Clips)
                .fetch_add(ctx.Counters.Clips - ctx.ItemClips, std::memory_order_relaxed);
        }
        return FlowEnd::Finished;
    }

    // ClipToLevelSeparators, with the separators of a level in an unclipped state (the entry's own
    // winding as source, the step's own as pass) found once per worker and entry.
    CPVSWinding* ClipToLevelSeparators(FlowContext& ctx, EntrySides& entrySides, const PVSPortal& q,
                                       size_t top, int test, CPVSWinding* target) const
    {
        const FlowContext::Level& level = ctx.Stack[top];
        if (!ShareUnclippedStates || level.Step < 0 || level.Source != q.Winding ||
            level.Pass->Owner == nullptr)
            return ctx.ClipToLevelSeparators(top, test, target);
        const size_t k = 2 * Index(level.Step) + Index(test);
        if (entrySides.SeparatorMarks[k] != entrySides.Mark)
        {
            std::vector<CPlane>& planes = entrySides.SeparatorPlanes;
            if (planes.size() >= SeparatorPlanes)
                return ctx.ClipToLevelSeparators(top, test, target);
            const size_t first = planes.size();
            if (test == 0)
                FlowContext::BuildSeparators(*level.Source, *level.Pass, false, planes, ctx.Counters);
            else
                FlowContext::BuildSeparators(*level.Pass, *level.Source, true, planes, ctx.Counters);
            entrySides.SeparatorFirst[k] = static_cast<uint32_t>(first);
            entrySides.SeparatorCount[k] = static_cast<uint32_t>(planes.size() - first);
            entrySides.SeparatorMarks[k] = entrySides.Mark;
        }
        return ctx.ClipByPlanes(target, entrySides.SeparatorPlanes.data() + entrySides.SeparatorFirst[k],
                                entrySides.SeparatorCount[k]);
    }

    // An idle context keeps only its storage for the next walk.
    void Trim(FlowContext& ctx) const { ctx.Trim(); }

    // Releases the temporaries a finished or dropped walk still holds.
    void Drop(FlowContext& ctx) const
    {
        for (FlowContext::Level& level : ctx.Stack)
        {
            ctx.Release(level.ChildSource);
            ctx.Release(level.ChildTarget);
        }
        ctx.Stack.clear();
    }

    // The entry at pos has its final row.
    void EntryDone(int32_t pos) const
    {
        At(Processor.PVSPortals, At(Order, pos))->State = PVS_PORTAL_DONE;
        EntryPaths[Index(pos)].reset();
        if (Walked)
            Walked->Release(pos);
    }

private:
    // The rows and caches of a trimmed walk's levels, as they were when it stopped: each level's
    // row is its might-see row (the row of the level above) combined with the row of the portal it
    // took to the level below, and those rows have not changed since (a final row is read only once
    // it is finished). The separator caches are built again when first asked for; each level's frame
    // (windings, step, next portal) stayed on the stack.
    void Rebuild(FlowContext& ctx) const
    {
        ctx.Trimmed = false;
        ctx.Separators.resize(ctx.Stack.size());
        for (size_t d = 0; d < ctx.Stack.size(); ++d)
        {
            if (StackPruning)
                ctx.EnterPruned(d);
            FlowContext::Level& level = ctx.Stack[d];
            level.M = ctx.Row(d, Words);
            if (d > 0)
                level.MightSee = ctx.Stack[d - 1].M;
            if (d + 1 < ctx.Stack.size())
            {
                const FlowStep& taken = (*Steps)[Index((*LeafFirst)[Index(level.Leaf)]) + level.Next - 1];
                const uint64_t* bound = taken.Bound(ctx.Pos);
                for (int32_t w = 0; w < Live; ++w)
                    level.M[w] = level.MightSee[w] & bound[w];
            }
        }
    }

    // Marks leaf in q's final row and pushes the level that walks its portals.
    void Enter(FlowContext& ctx, PVSPortal& q, int32_t leaf, CPVSWinding* source, CPVSWinding* pass,
               const CPlane& passPlane, const uint64_t* mightSee, int32_t step) const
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
        level.Step = step;
        level.PassPlane = passPlane;
        level.MightSee = mightSee;
        level.M = ctx.Row(ctx.Stack.size(), Words);
        if (ctx.Separators.size() <= ctx.Stack.size())
            ctx.Separators.resize(ctx.Stack.size() + 1);
        ctx.Separators[ctx.Stack.size()].Reset();
        if (StackPruning)
            ctx.EnterPruned(ctx.Stack.size());
        // The first levels take only this item's portals.
        const int32_t branch = ctx.Stack.size() < 3 ? ctx.Path[ctx.Stack.size()] : -1;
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
    void Follow(FlowContext& ctx, EntrySides& entrySides, int32_t pos, PVSPortal& q, size_t top,
                const FlowStep& through) const
    {
        FlowContext::Level& level = ctx.Stack[top];
        const int32_t destination = through.Destination;
        // Each test below only skips the portal, so they are made cheapest first: the result is
        // the same in any order.
        const CPlane reversed = Reversed(through.Plane);
        if (reversed.Normal.ApproxEqual(level.PassPlane.Normal, 0.001f))
            return;
        entrySides.Select(pos, Steps->size());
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
            Enter(ctx, q, destination, source, target, through.Plane, m, static_cast<int32_t>(stepIndex));
            return;
        }
        target = ctx.ClipFront(target, level.PassPlane);
        if (!target)
            return;
        // The source behind t's plane. When it lies wholly there it is used as it is (copied
        // only if tests 3 or 4 may clip it) and its separators with the pass are the level's.
        const int32_t sourceSide = level.Source == q.Winding ? entrySides.SourceSide(stepIndex, q, reversed)
                                                             : level.Source->Classify(reversed);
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
        if (ClipTests >= 1 &&
            !(target = sourceWhole ? ClipToLevelSeparators(ctx, entrySides, q, top, 0, target)
                                   : ctx.ClipToSeparators(*source, pass, target, false)))
        {
            dropSource();
            return;
        }
        if (ClipTests >= 2 &&
            !(target = sourceWhole ? ClipToLevelSeparators(ctx, entrySides, q, top, 1, target)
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
        // A level that takes every portal of its leaf, entered with both windings unclipped, is
        // walked again only with a row that holds a leaf the earlier walk's did not (CWalkedStates).
        // Stack pruning makes the walk depend on the whole stack, so it keeps every walk.
        if (ShareUnclippedStates && !StackPruning && source == q.Winding && target == through.Winding &&
            (top + 1 >= 3 || ctx.Path[top + 1] < 0) && Walked->Walked(pos, stepIndex, m, Live))
            return;
        FlowContext::Level& parent = ctx.Stack[top];
        parent.ChildSource = sourceTemporary ? source : nullptr;
        parent.ChildTarget = target;
        Enter(ctx, q, destination, source, target, through.Plane, m, static_cast<int32_t>(stepIndex));
    }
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
    const CFlowItems flowItems(*this, order);
    std::vector<int32_t> entryFirst = flowItems.FirstItems(stageThreads.Pool(), stageThreads.Count());
    std::vector<std::unique_ptr<FlowPath[]>> entryPaths(Index(count));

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
    const std::vector<uint8_t> restored = RestoreFinished(position, done.get());
    DropRestoredItems(restored, entryFirst);
    const int32_t items = entryFirst.back();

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
    CFlowWalk walk{*this,
                   order,
                   done.get(),
                   entryFirst,
                   entryPaths.data(),
                   words,
                   LiveWords(),
                   Options.ClipTestCount,
                   Context,
                   Options.StackPruning,
                   &leafFirst,
                   &steps,
                   &slot};
    walk.ShareUnclippedStates = ShareUnclippedStates;
    // Within a memory limit, the scratch gets what the rows leave. The walk records and the workers'
    // separator caches (both only spare work, and forgetting is safe) take an eighth of it at most.
    int64_t allowance = 0;
    int64_t recordBytes = CWalkedStates::DEFAULT_LIMIT_BYTES;
    if (MemoryLimit > 0)
    {
        const uint64_t rowBytes = EstimatePVSMemory(leafCount, Tree->GetPortalCount(), true);
        allowance = MemoryLimit > rowBytes
                        ? static_cast<int64_t>(std::min<uint64_t>(MemoryLimit - rowBytes, INT64_MAX / 2))
                        : 1;
        const int64_t spare = allowance / 16;
        recordBytes = std::min(recordBytes, spare);
        walk.SeparatorPlanes = std::min(
            walk.SeparatorPlanes, static_cast<size_t>(spare) / static_cast<size_t>(threads) / sizeof(CPlane));
        allowance =
            std::max<int64_t>(1, allowance - recordBytes -
                                     static_cast<int64_t>(walk.SeparatorPlanes * sizeof(CPlane)) * threads);
    }
    std::unique_ptr<CWalkedStates> walked;
    if (ShareUnclippedStates)
    {
        try
        {
            walked = std::make_unique<CWalkedStates>(count, recordBytes);
        }
        catch (const std::bad_alloc&)
        {
            return FinishFlow(true);
        }
        walk.Walked = walked.get();
    }
    EntryWork.clear();
    if (CountEntryWork)
    {
        try
        {
            EntryWork.resize(Index(count));
        }
        catch (const std::bad_alloc&)
        {
            return FinishFlow(true);
        }
        walk.EntryWork = EntryWork.data();
    }
    std::atomic<int64_t> runningBytes{0};
    walk.RunningBytes = &runningBytes;
    CFlowScheduler<CFlowWalk> scheduler(walk, items, count);
    // Held walks get half of the rest at most, and the flow stops as out of memory once held and
    // running walks would take more.
    if (MemoryLimit > 0)
        scheduler.SetScratchLimits(std::min(CFlowScheduler<CFlowWalk>::DEFAULT_HELD_BYTES, allowance / 2),
                                   allowance, &runningBytes);

    // Once per entry, before its first item: the pause/cancel check, and the entry's paths. Items
    // are admitted in order.
    int32_t admitting = -1;
    bool pathsOutOfMemory = false;
    auto admit = [&](int32_t item)
    {
        if (admitting >= 0 && item < At(entryFirst, admitting + 1))
            return true;
        // Entries an earlier run finished have no item.
        int32_t pos = admitting + 1;
        while (At(entryFirst, pos + 1) <= item)
            ++pos;
        admitting = pos;
        if (!Continue())
            return false;
        try
        {
            At(entryPaths, pos) = flowItems.Paths(pos, At(entryFirst, pos + 1) - At(entryFirst, pos));
        }
        catch (const std::bad_alloc&)
        {
            pathsOutOfMemory = true;
            return false;
        }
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
    // The entries finished earlier count from the start.
    for (int32_t p = 0; p < count; ++p)
        if (At(restored, p))
            doneWeight += std::max(1, At(PVSPortals, At(order, p))->MightSeeCount);
    stepped = static_cast<int32_t>(doneWeight * count / totalWeight);
    if (Sink && stepped > 0)
        Sink->SetProgress(stepped);
    auto progress = [&](int32_t pos)
    {
        if (At(restored, pos))
            return;
        JournalFinished(order, pos, scheduler.OutOfMemory());
        doneWeight += std::max(1, At(PVSPortals, At(order, pos))->MightSeeCount);
        const int32_t reached = static_cast<int32_t>(doneWeight * count / totalWeight);
        if (Sink && reached > stepped)
            Sink->StepProgress(reached - stepped);
        stepped = reached;
    };

    scheduler.Run(threads > 1 ? stageThreads.Pool() : nullptr, threads, admit, progress);
    if (Journal)
        Journal->EndFlow(!scheduler.OutOfMemory() && !Cancelling());
    FlowCounters = scheduler.Counters();
    return FinishFlow(scheduler.OutOfMemory() || pathsOutOfMemory);
}
