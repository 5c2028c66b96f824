#pragma once

// The scheduler of the full flow: runs its work items on the workers of a pool so that the rows are
// those of one thread walking the items in order.
//
// Items belong to entries (positions in the processing order), rising: the items of entry p come
// before those of entry p + 1. An entry is finished when its last item is. A walk may need the final
// row of an earlier entry that is not finished yet: it then stops with its stack intact (it parks),
// its worker takes other work, and whichever worker is free resumes it once that entry finishes, so
// no worker blocks on another. The earliest unfinished entry reads only finished rows, so some walk
// can always go on.
//
// The calling thread admits items in rising order (admit(item) may refuse one: then no later item
// starts, those started finish), keeping at most `Window` admitted items unfinished so that a pause
// holds the workers soon, and calls progress(pos) once per finished entry, in order. Workers take the
// parked walks whose row has become final first (earliest item first: later entries wait for them),
// then the next admitted item. While the walks held (parked or ready) hold more than a bound
// (SetScratchLimits), only the earliest unfinished entry starts new items, so that the memory the
// parked walks hold stays bounded on levels whose walks are deep.
//
// What a Walk gives the scheduler:
//   using Scratch        a walk's own state (its stack), default constructible, with the members
//                        int32_t Item and Pos (the item on it and its entry), int32_t ParkedOn (the
//                        entry a parked walk waits for), int64_t Bytes (what it holds while parked)
//                        and PVSFlowCounters Counters;
//   using WorkerState    what the walks one worker runs share (a cache), default constructible;
//   std::atomic<uint8_t>* Done    by entry position, 1 once the entry is finished: the scheduler
//                                 stores it (release), the walk reads it (acquire) before it reads
//                                 the entry's row;
//   const std::vector<int32_t>& EntryFirst   by entry position, its first item, rising (every entry
//                                            has an item but those Done from the start, which an
//                                            earlier run finished), and the item count at the end;
//   CRunContext* Context           may be null; workers stop once it is cancelling;
//   void Start(int32_t item, int32_t pos, Scratch&) const   puts the first level of the item, of the
//                                                   entry at pos, on the scratch;
//   FlowEnd Run(Scratch&, WorkerState&) const       walks until finished, parked (ParkedOn set to an
//                                                   earlier entry whose Done was 0) or dropped; may
//                                                   throw std::bad_alloc;
//   void Drop(Scratch&) const                       releases what the stack still holds;
//   void Trim(Scratch&) const                       releases what only a running walk needs, of a
//                                                   context that waits to be reused;
//   void EntryDone(int32_t pos) const               called once per entry just before Done[pos] is set.
//
// The parking handshake. A worker whose walk parked on entry p takes the mutex, reads Done[p] again
// and then either queues the walk as ready (p finished meanwhile) or appends it to the parked list of
// p. The worker that finishes p's last item stores Done[p] before it takes the mutex and moves p's
// parked list to the ready heap under it. So whichever of the two takes the mutex second sees the
// other's write: no parked walk is left behind. Sleeping uses the same pattern twice, with a counter
// that moves on before the sleeper count is read (Wake), and a sleeper that counts itself before it
// compares the counter with the value it read before looking for work (Work): a waker either sees
// the sleeper and notifies, or the sleeper sees the new value and does not sleep.

#include "contracts/RunContext.h"
#include "core/Index.h"
#include "core/WorkerPool.h"
#include "vis/PVSProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

// How a call of Walk::Run ended.
enum class FlowEnd
{
    Finished, // the item is walked
    Parked,   // it needs the final row of the entry at Scratch::ParkedOn, which is not finished
    Dropped,  // the run is cancelling
};

template <class Walk> class CFlowScheduler
{
public:
    using Scratch = typename Walk::Scratch;
    using WorkerState = typename Walk::WorkerState;

    CFlowScheduler(const Walk& walk, int32_t items, int32_t entries)
        : m_Walk(walk), m_Items(items), m_Parked(Index(entries))
    {
        m_Remaining.reset(new std::atomic<int32_t>[Index(entries)]);
        for (int32_t p = 0; p < entries; ++p)
            m_Remaining[Index(p)].store(At(walk.EntryFirst, p + 1) - At(walk.EntryFirst, p),
                                        std::memory_order_relaxed);
    }

    // admit(item) runs on the calling thread before item may start and may refuse it (then no item
    // starts any more); progress(pos) once the entry at pos is finished, in order. Without a pool
    // worker or with one thread, the items run here, in order, and no walk parks.
    template <class Admit, class Progress>
    void Run(CWorkerPool* pool, int32_t threads, Admit&& admit, Progress&& progress)
    {
        const bool alone = !pool || pool->GetWorkerCount() == 0 || threads <= 1;
        try
        {
            m_WorkerStates.resize(alone ? 1 : Index(threads));
        }
        catch (const std::bad_alloc&)
        {
            m_OutOfMemory.store(true);
            return;
        }
        // The calling thread only admits: without a worker to run the items they run here.
        if (alone)
        {
            RunAlone(admit, progress);
            return;
        }
        m_Window = 8192 * threads;
        auto helper = [&](int32_t worker)
        {
            // A failure on a worker (out of memory while it tidies a walk) ends the flow; the
            // calling thread must not wait for items nobody will finish.
            try
            {
                Work(m_WorkerStates[Index(worker)]);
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

    // Held walks may hold this much before only the earliest entry starts items. With a parked
    // walk holding its stack alone, a few hundred bytes a level, that is thousands of walks.
    static constexpr int64_t DEFAULT_HELD_BYTES = int64_t{512} << 20;

    // Bounds the scratch: held walks past heldBytes make the flow take only the earliest entry's
    // items (its walks never park); held walks and *running (the walk's own count of what its running
    // walks hold, may be null) past scratchBytes stop the flow as out of memory. Before Run.
    void SetScratchLimits(int64_t heldBytes, int64_t scratchBytes, const std::atomic<int64_t>* running)
    {
        m_HeldLimit = heldBytes;
        m_ScratchLimit = scratchBytes;
        m_Running = running;
    }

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
        Scratch* ctx = NewContext();
        if (!ctx)
            return;
        int32_t pos = 0;
        for (int32_t item = 0; item < m_Items && !m_Stop.load(); ++item)
        {
            if (OverScratchLimit())
            {
                m_OutOfMemory.store(true);
                break;
            }
            if (!admit(item))
                break;
            while (At(m_Walk.EntryFirst, pos + 1) <= item)
                ++pos;
            RunWalk(ctx, item, pos, m_WorkerStates[0]);
            if (m_Walk.Done[Index(pos)].load(std::memory_order_relaxed))
                progress(pos);
        }
    }

    bool OverScratchLimit() const
    {
        return m_ScratchLimit > 0 && m_HeldBytes.load(std::memory_order_relaxed) +
                                             (m_Running ? m_Running->load(std::memory_order_relaxed) : 0) >
                                         m_ScratchLimit;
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
    Scratch* NewContext()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Free.empty())
        {
            Scratch* ctx = m_Free.back();
            m_Free.pop_back();
            return ctx;
        }
        try
        {
            m_Contexts.push_back(std::make_unique<Scratch>());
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

    // The entry position of an item.
    int32_t PosOf(int32_t item) const
    {
        const auto& first = m_Walk.EntryFirst;
        return static_cast<int32_t>(std::upper_bound(first.begin(), first.end(), item) - first.begin()) - 1;
    }

    // Runs the walk on ctx (first starting item, of the entry at pos, on it when item >= 0) until it
    // finishes, parks or is dropped. Returns true when it parked (ctx then belongs to the parked walk).
    bool RunWalk(Scratch* ctx, int32_t item, int32_t pos, WorkerState& state)
    {
        FlowEnd end = FlowEnd::Dropped;
        try
        {
            if (item >= 0)
                m_Walk.Start(item, pos, *ctx);
            end = m_Walk.Run(*ctx, state);
        }
        catch (const std::bad_alloc&)
        {
            m_OutOfMemory.store(true);
            Stop();
        }
        if (end == FlowEnd::Parked)
        {
            ++ctx->Counters.Waits;
            std::unique_lock<std::mutex> lock(m_Mutex);
            try
            {
                if (m_Walk.Done[Index(ctx->ParkedOn)].load(std::memory_order_acquire))
                    PushReady(ctx);
                else
                    At(m_Parked, ctx->ParkedOn).push_back(ctx);
                m_HeldBytes.fetch_add(ctx->Bytes);
                return true;
            }
            catch (const std::bad_alloc&)
            {
                m_OutOfMemory.store(true);
                lock.unlock();
                Stop();
                end = FlowEnd::Dropped;
            }
        }
        m_Walk.Drop(*ctx);
        FinishItem(ctx->Pos);
        return false;
    }

    // Under the mutex. Throws std::bad_alloc.
    void PushReady(Scratch* ctx)
    {
        m_Ready.push_back(ctx);
        std::push_heap(m_Ready.begin(), m_Ready.end(), LaterItem);
        m_ReadyCount.fetch_add(1);
    }
    static bool LaterItem(const Scratch* a, const Scratch* b) { return a->Item > b->Item; }

    void FinishItem(int32_t pos)
    {
        if (m_Remaining[Index(pos)].fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            m_Walk.EntryDone(pos);
            m_Walk.Done[Index(pos)].store(1);
            SignalCaller();
            bool woke = false;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                std::vector<Scratch*>& parked = At(m_Parked, pos);
                try
                {
                    for (Scratch* ctx : parked)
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
    void Work(WorkerState& state)
    {
        Scratch* mine = nullptr; // this worker's scratch for new items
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
            if (OverScratchLimit())
            {
                m_OutOfMemory.store(true);
                Stop();
                break;
            }
            Scratch* ctx = nullptr;
            if (m_ReadyCount.load() > 0)
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (!m_Ready.empty())
                {
                    std::pop_heap(m_Ready.begin(), m_Ready.end(), LaterItem);
                    ctx = m_Ready.back();
                    m_Ready.pop_back();
                    m_ReadyCount.fetch_sub(1);
                    m_HeldBytes.fetch_sub(ctx->Bytes);
                }
            }
            if (ctx)
            {
                if (!RunWalk(ctx, -1, -1, state))
                    Recycle(ctx);
                continue;
            }
            // While many walks are parked (each holds its stack, rows and windings), only the earliest
            // unfinished entry starts new items: its walks never park, and once it finishes the
            // walks parked on it go on.
            int32_t item = m_Next.load(std::memory_order_relaxed);
            if (item < m_Admitted.load(std::memory_order_acquire) &&
                (m_HeldBytes.load() < m_HeldLimit || PosOf(item) <= m_Earliest.load()))
            {
                if (!m_Next.compare_exchange_weak(item, item + 1))
                    continue;
                if (!mine && !(mine = NewContext()))
                    break;
                if (RunWalk(mine, item, PosOf(item), state))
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

    // A context that is not a worker's own goes back trimmed: resumed walks finish on whichever
    // worker is free, and their contexts wait in the free list, as many as walks were held.
    void Recycle(Scratch* ctx)
    {
        m_Walk.Trim(*ctx);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Free.push_back(ctx); // reserved for every context
    }

    const Walk& m_Walk;
    const int32_t m_Items;
    int32_t m_Window = 0; // admitted items that may be unfinished at once; set by Run
    // Bytes of held walks past which only the earliest entry starts items, and of all scratch past
    // which the flow stops as out of memory (0: no bound).
    int64_t m_HeldLimit = DEFAULT_HELD_BYTES;
    int64_t m_ScratchLimit = 0;
    // Items of each entry still to finish: counted down by the worker finishing an item; the one
    // that takes it to 0 finishes the entry.
    std::unique_ptr<std::atomic<int32_t>[]> m_Remaining;

    // The atomics. "Caller" is the thread in Run; every worker is a pool worker in Work.
    // Every worker writes m_Next and m_Finished once per item: each has a cache line of its own, so
    // that the flags the workers read on every turn are not taken from them each time.
    alignas(64) std::atomic<int32_t> m_Next{0};     // next item to start; workers take it by CAS
    alignas(64) std::atomic<int32_t> m_Finished{0}; // items finished (or dropped); each worker adds
    alignas(64) std::atomic<int32_t> m_Admitted{0}; // items admitted; the caller raises it
    std::atomic<uint32_t> m_Epoch{0};               // moves on (Wake) whenever workers may find new work
    std::atomic<int32_t> m_Sleeping{0};             // workers waiting on m_Epoch; each counts itself
    std::atomic<bool> m_CallerSleeping{false};      // the caller waits on m_CallerSignal; caller only
    std::atomic<int32_t> m_CallerWakeAt{INT32_MAX}; // finished items at which the caller goes on; caller
    std::atomic<uint32_t> m_CallerSignal{0};        // moves on whenever the caller may go on; anyone
    std::atomic<int32_t> m_ReadyCount{0}; // size of m_Ready, read without the mutex; written under it
    std::atomic<int32_t> m_Earliest{0};   // position of the earliest unfinished entry; caller
    alignas(64) std::atomic<int64_t> m_HeldBytes{0}; // Scratch::Bytes of the walks parked or ready to
                                                     // resume; under the mutex
    std::atomic<bool> m_Stop{false};                 // no item starts any more; anyone sets it, once
    std::atomic<bool> m_OutOfMemory{false};          // an allocation failed; anyone sets it
    const std::atomic<int64_t>* m_Running = nullptr; // see SetScratchLimits

    std::mutex m_Mutex;                          // guards what follows
    std::vector<std::vector<Scratch*>> m_Parked; // by the position of the entry waited for
    std::vector<Scratch*> m_Ready;               // heap, earliest item on top
    std::vector<std::unique_ptr<Scratch>> m_Contexts;
    std::vector<Scratch*> m_Free;
    PVSFlowCounters m_Counters;              // the idle time of the workers
    std::vector<WorkerState> m_WorkerStates; // by worker; sized by Run before any worker starts
};
