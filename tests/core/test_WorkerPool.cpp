// The run's worker pool: every index of every loop runs exactly once, loops follow each other without a
// lost wake-up, a pool without workers runs inline, loops may be handed over from inside a body and from
// several threads at once, and the first exception of a body reaches the caller. The ordered work on top
// of it sees every index in order on the calling thread.

#include "core/OrderedWork.h"
#include "core/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(CWorkerPool, EveryIndexRunsOnceInEveryLoop)
{
    for (int32_t threads : {1, 2, 8})
    {
        SCOPED_TRACE(threads);
        CWorkerPool pool(threads - 1);
        EXPECT_EQ(pool.GetWorkerCount(), threads - 1);
        for (int loop = 0; loop < 2000; ++loop)
        {
            const int32_t count = loop % 67;
            std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
            pool.For(count, threads, [&](int32_t i) { hits[static_cast<size_t>(i)].fetch_add(1); });
            for (int32_t i = 0; i < count; ++i)
                ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1) << "loop " << loop << " index " << i;
        }
    }
}

TEST(CWorkerPool, LoopsUseTheWorkers)
{
    CWorkerPool pool(3);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    // Each call waits a little so that several are under way at once when the workers take part; a loaded
    // machine may keep the workers asleep for one loop, not for twenty.
    for (int round = 0; round < 20 && most.load() < 2; ++round)
        pool.For(64, 4,
                 [&](int32_t)
                 {
                     const int now = inside.fetch_add(1) + 1;
                     int seen = most.load();
                     while (now > seen && !most.compare_exchange_weak(seen, now))
                     {
                     }
                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     inside.fetch_sub(1);
                 });
    EXPECT_GT(most.load(), 1);

    CWorkerPool single(0);
    const std::thread::id caller = std::this_thread::get_id();
    bool inline_ = true;
    single.For(10, 8, [&](int32_t) { inline_ = inline_ && std::this_thread::get_id() == caller; });
    EXPECT_TRUE(inline_);
}

// Subtree builds score their splitters on the same pool they run on, and several stages' helpers hand
// loops over at once: neither may lose an index or wait for work nobody picks up.
TEST(CWorkerPool, NestedAndConcurrentLoopsComplete)
{
    CWorkerPool pool(3);
    std::atomic<int64_t> sum{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c)
        callers.emplace_back(
            [&]
            {
                for (int round = 0; round < 50; ++round)
                    pool.For(8, 4,
                             [&](int32_t i)
                             { pool.For(16, 4, [&](int32_t j) { sum.fetch_add(i * 16 + j); }); });
            });
    for (std::thread& t : callers)
        t.join();
    // Each round adds 0 + 1 + ... + 127.
    EXPECT_EQ(sum.load(), 3 * 50 * (127 * 128 / 2));

    // A task posted and waited for later runs once, on a worker or on the waiter.
    int runs = 0;
    auto task = [&](int32_t) { ++runs; };
    CWorkerPool::CJob job(1, 1, task);
    pool.Post(job);
    pool.Wait(job);
    EXPECT_EQ(runs, 1);
}

TEST(CWorkerPool, TheFirstExceptionReachesTheCaller)
{
    for (int32_t workers : {0, 3})
    {
        SCOPED_TRACE(workers);
        CWorkerPool pool(workers);
        std::atomic<int> started{0};
        EXPECT_THROW(pool.For(1000, 4,
                              [&](int32_t i)
                              {
                                  started.fetch_add(1);
                                  if (i == 5)
                                      throw std::runtime_error("body");
                              }),
                     std::runtime_error);
        // On the caller alone no index starts after the failing one; with workers, which ones were already
        // under way depends on timing.
        if (workers == 0)
        {
            EXPECT_EQ(started.load(), 6);
        }
        // The pool is still usable afterwards.
        std::atomic<int> after{0};
        pool.For(10, 4, [&](int32_t) { after.fetch_add(1); });
        EXPECT_EQ(after.load(), 10);
    }
}

namespace
{
// The plans the ordered-work tests run on a pool of three: a small window, none, and none with the caller
// working too (which needs a window of at least the count).
std::vector<OrderedPlan> OrderedPlans(int32_t count)
{
    std::vector<OrderedPlan> plans;
    for (const auto& [window, callerWorks] : {std::pair{2, false}, {count, false}, {count, true}})
    {
        OrderedPlan& plan = plans.emplace_back();
        plan.Count = count;
        plan.Helpers = 3;
        plan.Window = window;
        plan.Grain = 4;
        plan.CallerWorks = callerWorks;
    }
    return plans;
}
} // namespace

// Ordered work: admit and finish see every index once, in rising order, on the calling thread, and a
// finish after a unit's work; a refusal ends the calls there.
TEST(RunOrdered, AdmitAndFinishRunInOrderOnTheCaller)
{
    CWorkerPool pool(3);
    for (const OrderedPlan& plan : OrderedPlans(500))
    {
        SCOPED_TRACE(std::to_string(plan.CallerWorks) + " window " + std::to_string(plan.Window));
        const int32_t count = plan.Count;
        std::vector<std::atomic<int>> worked(count);
        std::vector<int32_t> admitted, finished;
        bool orderKept = true;
        const std::thread::id caller = std::this_thread::get_id();
        const bool completed = RunOrdered(
            &pool, plan,
            [&](int32_t i)
            {
                orderKept = orderKept && std::this_thread::get_id() == caller;
                admitted.push_back(i);
                return true;
            },
            [&](int32_t i, int32_t slot)
            {
                EXPECT_LE(slot, 3);
                worked[static_cast<size_t>(i)].fetch_add(1);
            },
            [&](int32_t i)
            {
                orderKept = orderKept && std::this_thread::get_id() == caller &&
                            worked[static_cast<size_t>(i)].load() == 1;
                finished.push_back(i);
                return i != 300;
            });
        EXPECT_FALSE(completed);
        EXPECT_TRUE(orderKept);
        ASSERT_EQ(finished.size(), 301u);
        for (int32_t i = 0; i <= 300; ++i)
            EXPECT_EQ(finished[static_cast<size_t>(i)], i);
        for (size_t k = 0; k < admitted.size(); ++k)
            EXPECT_EQ(admitted[k], static_cast<int32_t>(k));
        // Every admitted unit ran once, and no other.
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(worked[static_cast<size_t>(i)].load(),
                      i < static_cast<int32_t>(admitted.size()) ? 1 : 0);
    }
}

// A unit that throws stops the ordered work: finish never sees it or a later index, every unit that was
// admitted still runs once, and the exception comes out after the helpers have left.
TEST(RunOrdered, AThrowingUnitStopsTheWorkAndItsExceptionComesOut)
{
    CWorkerPool pool(3);
    for (const OrderedPlan& plan : OrderedPlans(500))
    {
        SCOPED_TRACE(std::to_string(plan.CallerWorks) + " window " + std::to_string(plan.Window));
        const int32_t count = plan.Count;
        std::vector<std::atomic<int>> worked(count);
        std::atomic<int> inWork{0};
        int32_t admitted = 0;
        int32_t lastFinished = -1;
        EXPECT_THROW(RunOrdered(
                         &pool, plan,
                         [&](int32_t)
                         {
                             ++admitted;
                             return true;
                         },
                         [&](int32_t i, int32_t)
                         {
                             ++inWork;
                             worked[static_cast<size_t>(i)].fetch_add(1);
                             --inWork;
                             if (i == 200)
                                 throw std::runtime_error("unit");
                         },
                         [&](int32_t i)
                         {
                             lastFinished = i;
                             return true;
                         }),
                     std::runtime_error);
        EXPECT_EQ(inWork.load(), 0);
        EXPECT_LT(lastFinished, 200);
        ASSERT_GT(admitted, 200);
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(worked[static_cast<size_t>(i)].load(), i < admitted ? 1 : 0);
    }
}
