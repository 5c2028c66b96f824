#include "bsp/BoxPairs.h"

#include "core/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <thread>
#include <utility>

namespace
{
double Component(const Vector3& v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

// The axis on which the boxes are spread out most relative to their size, so the sweep meets few
// boxes that overlap on it but not on the others.
int SweepAxis(std::span<const CBounds> boxes)
{
    int best = 0;
    double bestRatio = -1.0;
    for (int axis = 0; axis < 3; ++axis)
    {
        double low = 0.0, high = 0.0, sizes = 0.0;
        bool first = true;
        for (const CBounds& b : boxes)
        {
            const double lo = Component(b.Min, axis), hi = Component(b.Max, axis);
            if (hi < lo)
                continue;
            low = first ? lo : std::min(low, lo);
            high = first ? hi : std::max(high, hi);
            first = false;
            sizes += hi - lo;
        }
        const double mean = sizes / static_cast<double>(boxes.size()) + 1e-6;
        const double ratio = (high - low) / mean;
        if (ratio > bestRatio)
        {
            bestRatio = ratio;
            best = axis;
        }
    }
    return best;
}
// The plain loop of VisitInOrder on the calling thread.
bool VisitPlain(const CBoxPairs& pairs, int32_t n, const std::function<bool(int32_t, int32_t)>& visit,
                const std::function<bool(int32_t)>& finish)
{
    for (int32_t i = 0; i < n; ++i)
    {
        for (const int32_t j : pairs.Candidates(i))
            if (!visit(i, j))
                return false;
        if (!finish(i))
            return false;
    }
    return true;
}

// The calls of the plain loop form a graph: each waits for the previous call on each of its (one or two)
// boxes and is followed by the next call on each.
struct CallGraph
{
    int64_t Total = 0;
    // Call g of the plain loop: box i's pair calls are g = Offsets[i] + i + k, its finish Offsets[i + 1] + i.
    std::vector<int32_t> First, Second;             // the call's boxes; Second is -1 for a finish
    std::vector<int64_t> Next[2];                   // the next call on First and on Second, or -1
    std::unique_ptr<std::atomic<int8_t>[]> Waiting; // predecessors that have not returned yet

    // Lays out the `total` calls of the `n` boxes' candidates. False when memory runs out.
    bool Build(const CBoxPairs& pairs, int32_t n, int64_t total)
    {
        Total = total;
        try
        {
            First.resize(static_cast<size_t>(total));
            Second.resize(static_cast<size_t>(total));
            Next[0].assign(static_cast<size_t>(total), -1);
            Next[1].assign(static_cast<size_t>(total), -1);
            Waiting.reset(new std::atomic<int8_t>[static_cast<size_t>(total)]);
            int64_t g = 0;
            for (int32_t i = 0; i < n; ++i)
            {
                for (const int32_t j : pairs.Candidates(i))
                {
                    First[static_cast<size_t>(g)] = i;
                    Second[static_cast<size_t>(g)] = j;
                    ++g;
                }
                First[static_cast<size_t>(g)] = i;
                Second[static_cast<size_t>(g)] = -1;
                ++g;
            }
            Link(n);
            return true;
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }

private:
    // Links each call to the previous call on each of its boxes and counts what it waits for.
    void Link(int32_t n)
    {
        std::vector<int64_t> last(static_cast<size_t>(n), -1);
        for (int64_t g = 0; g < Total; ++g)
        {
            int8_t count = 0;
            const int32_t boxes[2] = {First[static_cast<size_t>(g)], Second[static_cast<size_t>(g)]};
            for (int slot = 0; slot < 2; ++slot)
            {
                if (boxes[slot] < 0)
                    continue;
                int64_t& previous = last[static_cast<size_t>(boxes[slot])];
                if (previous >= 0)
                {
                    // The predecessor's slot for this box: box i of a pair call is its first.
                    const int s = First[static_cast<size_t>(previous)] == boxes[slot] ? 0 : 1;
                    Next[s][static_cast<size_t>(previous)] = g;
                    ++count;
                }
                previous = g;
            }
            Waiting[static_cast<size_t>(g)].store(count, std::memory_order_relaxed);
        }
    }
};

// Runs the calls of a graph on the threads that call Work. A call becomes ready when its predecessors have
// returned; the thread that finishes it runs one newly ready successor itself (preferring the next call on
// box i, which keeps a box's chain on one thread) and queues the other. Ready calls are taken lowest
// plain-loop position first, so the work moves through the boxes roughly in order and the earliest boxes
// are finished first.
class CCallScheduler
{
public:
    CCallScheduler(CallGraph& graph, const std::function<bool(int32_t, int32_t)>& visit,
                   const std::function<bool(int32_t)>& finish)
        : m_Graph(graph), m_Visit(visit), m_Finish(finish)
    {
    }

    // Queues the calls that wait for nothing. False when memory runs out.
    bool Prepare()
    {
        // Room for every call up front: a call is queued at most once, so the queue never allocates later.
        try
        {
            std::vector<int64_t> storage;
            storage.reserve(static_cast<size_t>(m_Graph.Total));
            m_Ready = decltype(m_Ready)(std::greater<int64_t>(), std::move(storage));
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        for (int64_t g = 0; g < m_Graph.Total; ++g)
            if (m_Graph.Waiting[static_cast<size_t>(g)].load(std::memory_order_relaxed) == 0)
                m_Ready.push(g);
        m_Queued.store(static_cast<int64_t>(m_Ready.size()), std::memory_order_relaxed);
        return true;
    }

    // One thread's loop: runs calls until all have returned or the visit stopped.
    void Work()
    {
        int64_t finished = 0; // returned since the last report under the mutex
        for (int64_t g = Take(finished); g >= 0;)
        {
            if (m_Stopped.load(std::memory_order_relaxed))
                return;
            const bool ok = Call(g);
            ++finished;
            if (!ok)
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Stopped = true;
                m_Wake.notify_all();
                return;
            }
            g = Release(g);
            if (g < 0)
                g = Take(finished);
        }
    }

    // Once every thread has left: throws the first exception of a call, else returns whether the visit
    // went through.
    bool Finish() const
    {
        if (m_Error)
            std::rethrow_exception(m_Error);
        return !m_Stopped;
    }

private:
    // Reports the calls this thread finished and takes the lowest ready call, waiting for one; -1 when
    // every call has returned or the visit stopped.
    int64_t Take(int64_t& finished)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Done += finished;
        finished = 0;
        if (m_Done == m_Graph.Total)
        {
            m_FinishedAll = true;
            m_Wake.notify_all();
        }
        for (;;)
        {
            if (m_Stopped || m_Done == m_Graph.Total)
                return -1;
            if (!m_Ready.empty())
                break;
            // Calls are short: another one is usually ready within microseconds, long before a sleeping
            // thread would be woken, so look for a while before going to sleep.
            lock.unlock();
            for (int spin = 0;
                 spin < 4000 && m_Queued.load(std::memory_order_relaxed) == 0 &&
                 !m_FinishedAll.load(std::memory_order_relaxed) && !m_Stopped.load(std::memory_order_relaxed);
                 ++spin)
                if (spin % 64 == 63)
                    std::this_thread::yield();
            lock.lock();
            if (m_Stopped || m_Done == m_Graph.Total || !m_Ready.empty())
                continue;
            ++m_Sleeping;
            m_Wake.wait(lock);
            --m_Sleeping;
        }
        const int64_t g = m_Ready.top();
        m_Ready.pop();
        m_Queued.store(static_cast<int64_t>(m_Ready.size()), std::memory_order_relaxed);
        return g;
    }

    // Makes call g; false when it returned false or threw.
    bool Call(int64_t g)
    {
        const int32_t i = m_Graph.First[static_cast<size_t>(g)];
        const int32_t j = m_Graph.Second[static_cast<size_t>(g)];
        try
        {
            return j < 0 ? m_Finish(i) : m_Visit(i, j);
        }
        catch (...)
        {
            // Stops the visit like a false return, so that no thread waits for this call's successors;
            // the first exception is thrown again once every thread has left.
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (!m_Error)
                m_Error = std::current_exception();
            return false;
        }
    }

    // Counts call g off its successors: returns the one that became ready for this thread to run next
    // (-1 if none) and queues the other.
    int64_t Release(int64_t g)
    {
        int64_t successors[2];
        int count = 0;
        for (int slot = 0; slot < 2; ++slot)
        {
            const int64_t s = m_Graph.Next[slot][static_cast<size_t>(g)];
            if (s >= 0 &&
                m_Graph.Waiting[static_cast<size_t>(s)].fetch_sub(1, std::memory_order_acq_rel) == 1)
                successors[count++] = s;
        }
        if (count == 2)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Ready.push(successors[1]);
            m_Queued.store(static_cast<int64_t>(m_Ready.size()), std::memory_order_relaxed);
            if (m_Sleeping > 0)
                m_Wake.notify_one();
        }
        return count > 0 ? successors[0] : -1;
    }

    CallGraph& m_Graph;
    const std::function<bool(int32_t, int32_t)>& m_Visit;
    const std::function<bool(int32_t)>& m_Finish;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<int64_t>> m_Ready;
    int64_t m_Done = 0;                 // calls returned (under the mutex)
    std::atomic<bool> m_Stopped{false}; // a call returned false
    int32_t m_Sleeping = 0;             // (under the mutex)
    std::atomic<int64_t> m_Queued{0};   // m_Ready.size(), read without the lock
    std::atomic<bool> m_FinishedAll{false};
    std::exception_ptr m_Error; // the first exception of a call (under the mutex)
};
} // namespace

bool CBoxPairs::Build(std::span<const CBounds> boxes, float margin, int32_t threads, CWorkerPool* pool)
{
    m_Offsets.clear();
    m_Partners.clear();
    const int32_t n = static_cast<int32_t>(boxes.size());
    try
    {
        m_Offsets.assign(static_cast<size_t>(n) + 1, 0);
        if (n < 2)
            return true;

        // Widened in double so that the widening itself never loses a pair to rounding.
        const double m = static_cast<double>(margin);
        const int axis = SweepAxis(boxes);
        std::vector<int32_t> order(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            order[static_cast<size_t>(i)] = i;
        auto low = [&](int32_t i) { return Component(boxes[static_cast<size_t>(i)].Min, axis) - m; };
        std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return low(a) < low(b); });

        // The widened boxes in sweep order, so the inner loop reads memory in sequence.
        struct Swept
        {
            double Low[3];
            double High[3];
            int32_t Index;
        };
        std::vector<Swept> swept(static_cast<size_t>(n));
        for (int32_t p = 0; p < n; ++p)
        {
            const int32_t i = order[static_cast<size_t>(p)];
            const CBounds& box = boxes[static_cast<size_t>(i)];
            Swept& s = swept[static_cast<size_t>(p)];
            for (int k = 0; k < 3; ++k)
            {
                s.Low[k] = Component(box.Min, k) - m;
                s.High[k] = Component(box.Max, k) + m;
            }
            s.Index = i;
        }

        // The sweep is split into runs of boxes, each collecting its own pairs (on the worker threads when
        // there are enough boxes). Each pair is then filed under its lower index: counted first, then placed,
        // then each box's partners are sorted (a few per box, much cheaper than sorting all pairs at once),
        // so the result does not depend on how the sweep was split.
        const int32_t runs = n >= 4096 ? std::min(ResolveThreadCount(threads) * 4, n / 1024) : 1;
        std::vector<std::vector<std::pair<int32_t, int32_t>>> found(static_cast<size_t>(std::max(runs, 1)));
        auto sweep = [&](int32_t run)
        {
            const size_t begin = swept.size() * static_cast<size_t>(run) / found.size();
            const size_t end = swept.size() * static_cast<size_t>(run + 1) / found.size();
            std::vector<std::pair<int32_t, int32_t>>& pairs = found[static_cast<size_t>(run)];
            for (size_t p = begin; p < end; ++p)
            {
                const Swept& a = swept[p];
                const double reach = a.High[axis];
                for (size_t q = p + 1; q < swept.size() && swept[q].Low[axis] <= reach; ++q)
                {
                    const Swept& b = swept[q];
                    if (!(a.Low[0] <= b.High[0] && b.Low[0] <= a.High[0] && a.Low[1] <= b.High[1] &&
                          b.Low[1] <= a.High[1] && a.Low[2] <= b.High[2] && b.Low[2] <= a.High[2]))
                        continue;
                    pairs.emplace_back(std::min(a.Index, b.Index), std::max(a.Index, b.Index));
                }
            }
        };
        if (pool)
            ParallelFor(pool, static_cast<int32_t>(found.size()), threads, sweep);
        else
            ParallelFor(static_cast<int32_t>(found.size()), threads, sweep);
        size_t total = 0;
        for (const auto& pairs : found)
        {
            total += pairs.size();
            for (const auto& pair : pairs)
                ++m_Offsets[static_cast<size_t>(pair.first) + 1];
        }
        for (int32_t i = 0; i < n; ++i)
            m_Offsets[static_cast<size_t>(i) + 1] += m_Offsets[static_cast<size_t>(i)];

        m_Partners.resize(total);
        std::vector<int64_t> fill(m_Offsets.begin(), m_Offsets.end() - 1);
        for (const auto& pairs : found)
            for (const auto& [first, second] : pairs)
                m_Partners[static_cast<size_t>(fill[static_cast<size_t>(first)]++)] = second;
        for (int32_t i = 0; i < n; ++i)
            std::sort(m_Partners.begin() + m_Offsets[static_cast<size_t>(i)],
                      m_Partners.begin() + m_Offsets[static_cast<size_t>(i) + 1]);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        m_Offsets.clear();
        m_Partners.clear();
        return false;
    }
}

namespace
{
// Sweep and Count: the same widened boxes and the same overlap test as Build, so the same pairs. Without
// visit only counts, and stops once more than `limit` are found; proceed is asked every kProceedSteps boxes
// met in the walk.
constexpr int64_t kProceedSteps = 65536;

int64_t SweepBoxes(std::span<const CBounds> boxes, float margin,
                   const std::function<bool(int32_t, int32_t)>& visit,
                   const std::function<bool(int32_t)>& finish, int64_t limit,
                   const std::function<bool()>& proceed)
{
    const int32_t n = static_cast<int32_t>(boxes.size());
    try
    {
        const double m = static_cast<double>(margin);
        const int axis = n > 0 ? SweepAxis(boxes) : 0;
        struct Swept
        {
            double Low[3];
            double High[3];
        };
        std::vector<Swept> swept(static_cast<size_t>(n));
        std::vector<int32_t> order(static_cast<size_t>(n));
        double longest = 0.0; // on the sweep axis
        for (int32_t i = 0; i < n; ++i)
        {
            Swept& s = swept[static_cast<size_t>(i)];
            for (int k = 0; k < 3; ++k)
            {
                s.Low[k] = Component(boxes[static_cast<size_t>(i)].Min, k) - m;
                s.High[k] = Component(boxes[static_cast<size_t>(i)].Max, k) + m;
            }
            longest = std::max(longest, s.High[axis] - s.Low[axis]);
            order[static_cast<size_t>(i)] = i;
        }
        std::stable_sort(
            order.begin(), order.end(),
            [&](int32_t a, int32_t b)
            { return swept[static_cast<size_t>(a)].Low[axis] < swept[static_cast<size_t>(b)].Low[axis]; });
        std::vector<double> lows(static_cast<size_t>(n));
        for (int32_t p = 0; p < n; ++p)
            lows[static_cast<size_t>(p)] =
                swept[static_cast<size_t>(order[static_cast<size_t>(p)])].Low[axis];

        int64_t pairs = 0;
        int64_t untilProceed = kProceedSteps;
        std::vector<int32_t> partners;
        for (int32_t i = 0; i < n; ++i)
        {
            const Swept& a = swept[static_cast<size_t>(i)];
            partners.clear();
            // Every box meeting a starts within `longest` before it and no later than its end.
            const auto begin = std::lower_bound(lows.begin(), lows.end(), a.Low[axis] - longest);
            for (auto it = begin; it != lows.end() && *it <= a.High[axis]; ++it)
            {
                if (--untilProceed == 0)
                {
                    untilProceed = kProceedSteps;
                    if (proceed && !proceed())
                        return -1;
                }
                const int32_t j = order[static_cast<size_t>(it - lows.begin())];
                if (j <= i)
                    continue;
                const Swept& b = swept[static_cast<size_t>(j)];
                if (a.Low[0] <= b.High[0] && b.Low[0] <= a.High[0] && a.Low[1] <= b.High[1] &&
                    b.Low[1] <= a.High[1] && a.Low[2] <= b.High[2] && b.Low[2] <= a.High[2])
                {
                    if (visit)
                        partners.push_back(j);
                    else if (++pairs > limit)
                        return pairs;
                }
            }
            if (!visit)
                continue;
            pairs += static_cast<int64_t>(partners.size());
            std::sort(partners.begin(), partners.end());
            for (const int32_t j : partners)
                if (!visit(i, j))
                    return -1;
            if (finish && !finish(i))
                return -1;
        }
        return pairs;
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
}
} // namespace

int64_t CBoxPairs::Sweep(std::span<const CBounds> boxes, float margin,
                         const std::function<bool(int32_t, int32_t)>& visit,
                         const std::function<bool(int32_t)>& finish)
{
    return SweepBoxes(boxes, margin, visit, finish, INT64_MAX, {});
}

int64_t CBoxPairs::Count(std::span<const CBounds> boxes, float margin, int64_t limit,
                         const std::function<bool()>& proceed)
{
    return SweepBoxes(boxes, margin, {}, {}, limit, proceed);
}

std::span<const int32_t> CBoxPairs::Candidates(int32_t i) const
{
    if (i < 0 || static_cast<size_t>(i) + 1 >= m_Offsets.size())
        return {};
    const int64_t begin = m_Offsets[static_cast<size_t>(i)];
    const int64_t end = m_Offsets[static_cast<size_t>(i) + 1];
    return {m_Partners.data() + begin, static_cast<size_t>(end - begin)};
}

bool CBoxPairs::VisitInOrder(int32_t threads, const std::function<bool(int32_t, int32_t)>& visit,
                             const std::function<bool(int32_t)>& finish, CWorkerPool* pool) const
{
    if (m_Offsets.empty())
        return true;
    const int32_t n = static_cast<int32_t>(m_Offsets.size()) - 1;
    const int64_t total = static_cast<int64_t>(m_Partners.size()) + n;
    const int32_t workers = std::min<int64_t>(ResolveThreadCount(threads), total);
    if (workers <= 1)
        return VisitPlain(*this, n, visit, finish);

    CallGraph graph;
    if (!graph.Build(*this, n, total))
        return false;
    CCallScheduler scheduler(graph, visit, finish);
    if (!scheduler.Prepare())
        return false;
    // Each body is one worker's loop; one of them alone would also see every call through, so a pool
    // busy elsewhere only makes the visit slower.
    if (pool)
        ParallelFor(pool, workers, workers, [&](int32_t) { scheduler.Work(); });
    else
        ParallelFor(workers, workers, [&](int32_t) { scheduler.Work(); });
    return scheduler.Finish();
}
