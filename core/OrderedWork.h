#pragma once

// Parallel work with an ordered part on the calling thread: helpers run the units, while the calling
// thread goes through the indices in rising order, admitting each before it may start and consuming each
// once it is done. The portal stage clips squares on helpers and attaches them node by node; the
// visibility stage's ordered flow checks pause, stop and progress per index before it is handed out. So
// the result and the messages are those of one index at a time, and nobody waits at a barrier.

#include "core/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>

struct OrderedPlan
{
    int32_t Count = 0;   // indices 0 .. Count - 1
    int32_t Helpers = 0; // pool workers that run units (slots 0 .. Helpers - 1)
    // At most this many admitted indices are not yet done, so a pause holds the helpers soon.
    int32_t Window = INT32_MAX;
    int32_t Grain = 1; // consecutive indices a helper claims at once
    // The calling thread also runs units (as slot Helpers) while the index it needs is not done.
    // Only with a window of at least Count: a unit it takes must already be admitted.
    bool CallerWorks = false;
};

// The state that the helpers and the calling thread of one RunOrdered share, and the steps each side takes
// on it. The steps that call the caller's functions are templates; the rest is the handshake.
class COrderedRun
{
public:
    COrderedRun(const OrderedPlan& plan, std::atomic<uint8_t>* done)
        : m_Count(plan.Count), m_Grain(plan.Grain > 0 ? plan.Grain : 1),
          m_Grains(static_cast<int32_t>((static_cast<int64_t>(plan.Count) + m_Grain - 1) / m_Grain)),
          m_Window(plan.Window > 0 ? plan.Window : 1), m_Windowed(m_Window < plan.Count), m_Done(done)
    {
    }
    COrderedRun(const COrderedRun&) = delete;
    COrderedRun& operator=(const COrderedRun&) = delete;

    // A helper's loop.
    template <class Work> void Help(Work& work, int32_t slot)
    {
        while (RunGrain(work, slot))
        {
        }
    }

    // The calling thread's loop: admits and consumes every index, running grains itself when the plan
    // says so. False when admit or finish refused an index, or a unit threw.
    template <class Admit, class Work, class Finish>
    bool Lead(const OrderedPlan& plan, Admit& admit, Work& work, Finish& finish)
    {
        while (m_Consumed < m_Count)
        {
            const int32_t finished = m_Finished.Value.load();
            if (!AdmitWhileRoom(admit, finished) || !ConsumeDone(finish))
                return false;
            if (m_Consumed == m_Count)
                break;
            if (plan.CallerWorks && RunGrain(work, plan.Helpers))
                continue;
            WaitForProgress(finished);
        }
        return true;
    }

    // Lets no more index start and wakes the helpers that wait for one.
    void Stop()
    {
        std::atomic<int32_t>& released = m_Released.Value;
        released.store(-(m_Admitted + 1), std::memory_order_release);
        released.notify_all();
    }

    bool Failed() const { return m_Failed.load(std::memory_order_acquire); }
    // The exception of the first unit that threw; only once Failed.
    [[noreturn]] void Rethrow() const { std::rethrow_exception(m_Error); }

private:
    // Claims the next grain and runs it; false when none is left or the work has stopped.
    template <class Work> bool RunGrain(Work& work, int32_t slot)
    {
        const int32_t g = m_NextGrain.Value.fetch_add(1, std::memory_order_relaxed);
        if (g >= m_Grains)
            return false;
        const int32_t end =
            static_cast<int32_t>(std::min<int64_t>(m_Count, static_cast<int64_t>(g + 1) * m_Grain));
        for (int32_t i = g * m_Grain; i < end; ++i)
            if (!RunUnit(work, i, slot))
                return false;
        return true;
    }

    // Runs unit i once it is admitted; false once stopped.
    template <class Work> bool RunUnit(Work& work, int32_t i, int32_t slot)
    {
        if (!WaitAdmitted(i))
            return false;
        try
        {
            work(i, slot);
        }
        catch (...)
        {
            KeepError();
        }
        MarkDone(i);
        return true;
    }

    // Admits the indices the window has room for, in order, and lets the helpers start them. False when
    // admit refused one (those before it still start).
    template <class Admit> bool AdmitWhileRoom(Admit& admit, int32_t finished)
    {
        bool ok = true;
        int32_t end = m_Admitted;
        while (end < m_Count && end - finished < m_Window)
        {
            if (!admit(end))
            {
                ok = false;
                break;
            }
            ++end;
        }
        if (end > m_Admitted)
            Release(end);
        return ok;
    }

    // Hands the units that are done, in order, to finish. False when finish refused one or a unit threw.
    template <class Finish> bool ConsumeDone(Finish& finish)
    {
        while (m_Consumed < m_Admitted &&
               m_Done[static_cast<size_t>(m_Consumed)].load(std::memory_order_acquire))
        {
            if (Failed() || !finish(m_Consumed))
                return false;
            ++m_Consumed;
        }
        return true;
    }

    // Waits until unit i may start; false when the work stopped first.
    bool WaitAdmitted(int32_t i)
    {
        std::atomic<int32_t>& released = m_Released.Value;
        for (;;)
        {
            const int32_t r = released.load(std::memory_order_acquire);
            const int32_t allowed = r < 0 ? -(r + 1) : r;
            if (allowed > i)
                return true;
            if (r < 0)
                return false;
            m_SleepingHelpers.Value.fetch_add(1);
            released.wait(r);
            m_SleepingHelpers.Value.fetch_sub(1);
        }
    }

    // Keeps the exception being handled when it is the first a unit threw.
    void KeepError()
    {
        if (!m_ErrorTaken.test_and_set())
        {
            m_Error = std::current_exception();
            m_Failed.store(true, std::memory_order_release);
        }
    }

    void MarkDone(int32_t i)
    {
        m_Done[static_cast<size_t>(i)].store(1, std::memory_order_release);
        m_Done[static_cast<size_t>(i)].notify_all(); // no system call unless the caller waits for this one
        if (m_Windowed)
        {
            m_Finished.Value.fetch_add(1);
            if (m_CallerSleeping.Value.load())
                m_Finished.Value.notify_one();
        }
    }

    // Lets the indices below `admitted` start.
    void Release(int32_t admitted)
    {
        m_Admitted = admitted;
        m_Released.Value.store(admitted, std::memory_order_release);
        if (m_SleepingHelpers.Value.load() > 0)
            m_Released.Value.notify_all();
    }

    // Sleeps until a unit ends that the calling thread can go on with; `finished` is the count it saw.
    void WaitForProgress(int32_t finished)
    {
        if (m_Admitted < m_Count)
        {
            // The window is full: any unit that ends makes room.
            m_CallerSleeping.Value.store(true);
            m_Finished.Value.wait(finished);
            m_CallerSleeping.Value.store(false);
        }
        else
        {
            // Everything is admitted: only the next index to consume matters, so the units that end
            // before it wake nobody.
            m_Done[static_cast<size_t>(m_Consumed)].wait(0, std::memory_order_acquire);
        }
    }

    const int32_t m_Count;
    const int32_t m_Grain;  // consecutive indices a helper claims at once
    const int32_t m_Grains; // grains of the count
    const int32_t m_Window;
    // Only a window needs the count of units done; without one nobody writes it.
    const bool m_Windowed;
    std::atomic<uint8_t>* const m_Done; // per index: its unit has run
    std::atomic_flag m_ErrorTaken;
    std::atomic<bool> m_Failed{false};
    std::exception_ptr m_Error; // written once, by the unit that set m_ErrorTaken, before m_Failed

    // Each counter on a cache line of its own: helpers read m_Released per unit while they bump the others.
    struct alignas(64) Counter
    {
        std::atomic<int32_t> Value{0};
    };
    Counter m_Released; // indices below it may start; once stopped it holds -(released + 1)
    Counter m_NextGrain;
    Counter m_Finished; // units done, in any order (windowed only)
    // Sleepers are counted so that the common case wakes nobody (a wake is a system call).
    Counter m_SleepingHelpers;
    struct alignas(64)
    {
        std::atomic<bool> Value{false};
    } m_CallerSleeping;
    // The calling thread's own, away from what the helpers read.
    alignas(64) int32_t m_Admitted = 0;
    int32_t m_Consumed = 0;
};

// Runs work(i, slot) for every i of the plan, on up to plan.Helpers workers of pool (and the calling
// thread when plan.CallerWorks), while the calling thread calls admit(i) in rising order before index i
// may start and finish(i) in rising order once work(i) has returned. Without a pool or helpers it is the
// plain loop "admit(i), work(i, 0), finish(i)" on the calling thread. Indices are claimed in rising
// order; which slot runs an index is not fixed, and a slot is used by one thread at a time (work may keep
// per-slot buffers). When admit or finish returns false no index is admitted any more, and the call
// returns false once the units admitted so far have run: a unit may wait for an earlier one, so an
// admitted unit always runs (work that should end sooner looks at a stop flag of its own). A unit that
// throws counts as done and stops the work like a false finish; once the helpers have left, the first such
// exception is thrown from here. Without CallerWorks the calling thread runs no unit: the helpers must be
// free to join, as they are when the stages of a run use the pool one at a time.
template <class Admit, class Work, class Finish>
bool RunOrdered(CWorkerPool* pool, const OrderedPlan& plan, Admit&& admit, Work&& work, Finish&& finish)
{
    const int32_t count = plan.Count;
    std::unique_ptr<std::atomic<uint8_t>[]> done;
    if (pool && pool->GetWorkerCount() > 0 && plan.Helpers > 0 && count > 1)
        done.reset(new (std::nothrow) std::atomic<uint8_t>[static_cast<size_t>(count)]());
    if (!done) // no helpers (or no memory for the flags): the plain loop
    {
        for (int32_t i = 0; i < count; ++i)
        {
            if (!admit(i))
                return false;
            work(i, 0);
            if (!finish(i))
                return false;
        }
        return true;
    }

    COrderedRun run(plan, done.get());
    auto helper = [&](int32_t slot) { run.Help(work, slot); };
    CWorkerPool::CJob job(plan.Helpers, plan.Helpers, helper);
    pool->Post(job);
    // Stops the helpers and waits for them on every way out, also when admit or finish throws against
    // their contract, before what they use goes away.
    struct Stopper
    {
        CWorkerPool& Pool;
        CWorkerPool::CJob& Job;
        COrderedRun& Run;
        ~Stopper()
        {
            Run.Stop();
            Pool.Wait(Job); // the helpers return at once: every grain is taken, or the work has stopped
        }
    } stopper{*pool, job, run};
    const bool ok = run.Lead(plan, admit, work, finish);
    if (run.Failed())
        run.Rethrow(); // the stopper sends the helpers away and waits for them while the exception leaves
    return ok;
}
