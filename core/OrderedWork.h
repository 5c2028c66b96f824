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

    const int32_t grain = plan.Grain > 0 ? plan.Grain : 1;
    const int32_t grains = static_cast<int32_t>((static_cast<int64_t>(count) + grain - 1) / grain);
    const int32_t window = plan.Window > 0 ? plan.Window : 1;
    // Only a window needs the count of units done; without one nobody writes it.
    const bool windowed = window < count;
    // Each counter on a cache line of its own: helpers read `released` per unit while they bump the others.
    struct alignas(64) Counter
    {
        std::atomic<int32_t> Value{0};
    };
    // Indices below `released` may start; once stopped it holds -(released + 1).
    Counter releasedLine, nextGrainLine, finishedLine, sleepingLine;
    std::atomic<int32_t>& released = releasedLine.Value;
    std::atomic<int32_t>& nextGrain = nextGrainLine.Value;
    std::atomic<int32_t>& finished = finishedLine.Value; // units done, in any order (windowed only)
    // Sleepers are counted so that the common case wakes nobody (a wake is a system call).
    std::atomic<int32_t>& sleepingHelpers = sleepingLine.Value;
    struct alignas(64)
    {
        std::atomic<bool> Value{false};
    } callerSleepingLine;
    std::atomic<bool>& callerSleeping = callerSleepingLine.Value;
    std::atomic_flag errorTaken = ATOMIC_FLAG_INIT;
    std::atomic<bool> failed{false};
    std::exception_ptr error; // written once, by the unit that set errorTaken, before failed

    // Runs unit i once it is admitted; false once stopped.
    auto runUnit = [&](int32_t i, int32_t slot)
    {
        for (;;)
        {
            const int32_t r = released.load(std::memory_order_acquire);
            const int32_t allowed = r < 0 ? -(r + 1) : r;
            if (allowed > i)
                break;
            if (r < 0)
                return false;
            sleepingHelpers.fetch_add(1);
            released.wait(r);
            sleepingHelpers.fetch_sub(1);
        }
        try
        {
            work(i, slot);
        }
        catch (...)
        {
            if (!errorTaken.test_and_set())
            {
                error = std::current_exception();
                failed.store(true, std::memory_order_release);
            }
        }
        done[static_cast<size_t>(i)].store(1, std::memory_order_release);
        done[static_cast<size_t>(i)].notify_all(); // no system call unless the caller waits for this one
        if (windowed)
        {
            finished.fetch_add(1);
            if (callerSleeping.load())
                finished.notify_one();
        }
        return true;
    };
    // Claims the next grain and runs it; false when none is left or the work has stopped.
    auto runGrain = [&](int32_t slot)
    {
        const int32_t g = nextGrain.fetch_add(1, std::memory_order_relaxed);
        if (g >= grains)
            return false;
        const int32_t end =
            static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(g + 1) * grain));
        for (int32_t i = g * grain; i < end; ++i)
            if (!runUnit(i, slot))
                return false;
        return true;
    };
    auto helper = [&](int32_t slot)
    {
        while (runGrain(slot))
        {
        }
    };

    CWorkerPool::CJob job(plan.Helpers, plan.Helpers, helper);
    pool->Post(job);
    // Stops the helpers and waits for them on every way out, also when admit or finish throws against
    // their contract, before what they use goes away.
    int32_t admitted = 0;
    struct Stopper
    {
        CWorkerPool& Pool;
        CWorkerPool::CJob& Job;
        std::atomic<int32_t>& Released;
        const int32_t& Admitted;
        ~Stopper()
        {
            Released.store(-(Admitted + 1), std::memory_order_release);
            Released.notify_all();
            Pool.Wait(Job); // the helpers return at once: every grain is taken, or the work has stopped
        }
    } stopper{*pool, job, released, admitted};
    int32_t consumed = 0;
    bool ok = true;
    while (ok && consumed < count)
    {
        const int32_t f = finished.load();
        int32_t end = admitted;
        while (end < count && end - f < window)
        {
            if (!admit(end))
            {
                ok = false;
                break;
            }
            ++end;
        }
        if (end > admitted)
        {
            admitted = end;
            released.store(admitted, std::memory_order_release);
            if (sleepingHelpers.load() > 0)
                released.notify_all();
        }
        while (ok && consumed < admitted &&
               done[static_cast<size_t>(consumed)].load(std::memory_order_acquire))
        {
            if (failed.load(std::memory_order_acquire))
            {
                ok = false;
                break;
            }
            if (!finish(consumed))
                ok = false;
            else
                ++consumed;
        }
        if (!ok || consumed == count)
            break;
        if (plan.CallerWorks && runGrain(plan.Helpers))
            continue;
        if (admitted < count)
        {
            // The window is full: any unit that ends makes room.
            callerSleeping.store(true);
            finished.wait(f);
            callerSleeping.store(false);
        }
        else
        {
            // Everything is admitted: only the next index to consume matters, so the units that end
            // before it wake nobody.
            done[static_cast<size_t>(consumed)].wait(0, std::memory_order_acquire);
        }
    }
    if (failed.load(std::memory_order_acquire))
    {
        // The stopper sends the helpers away and waits for them while the exception leaves.
        std::rethrow_exception(error);
    }
    return ok;
}
