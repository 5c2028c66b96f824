/*
 * Checks that ParallelFor runs a body once for each index, gives results that do not depend on the
 * thread count, and passes an exception on to the caller. Bodies may run at the same time, so they
 * share data through atomics or through slots that belong to one index; the one-thread case runs
 * in the calling thread and needs neither.
 */
#include "core/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

TEST(ParallelFor, CallsEveryIndexExactlyOnce)
{
    const int32_t counts[] = {0, 1, 2, 7, 1000};
    // 0 and negative requests let the function choose, and 64 asks for more threads than some of
    // the counts have indices.
    const int32_t threads[] = {-1, 0, 1, 3, 64};
    for (int32_t count : counts)
        for (int32_t t : threads)
        {
            SCOPED_TRACE(testing::Message() << count << " indices, " << t << " threads");
            std::vector<std::atomic<int>> calls(static_cast<size_t>(count));
            ParallelFor(count, t, [&](int32_t i) { calls[static_cast<size_t>(i)].fetch_add(1); });
            for (int32_t i = 0; i < count; ++i)
                ASSERT_EQ(calls[static_cast<size_t>(i)].load(), 1) << i;
        }
}

TEST(ParallelFor, PerIndexResultsDoNotDependOnTheThreadCount)
{
    auto run = [](int32_t threads)
    {
        std::vector<uint64_t> out(500);
        ParallelFor(500, threads,
                    [&](int32_t i)
                    {
                        uint64_t h = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
                        for (int k = 0; k < 100; ++k)
                            h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
                        // Each index writes its own slot, so the vector needs no lock as long as
                        // it is not resized.
                        out[static_cast<size_t>(i)] = h;
                    });
        return out;
    };
    const auto single = run(1);
    EXPECT_EQ(run(4), single);
    EXPECT_EQ(run(0), single);
}

TEST(ParallelFor, OneThreadRunsInlineInOrder)
{
    const std::thread::id caller = std::this_thread::get_id();
    // A plain vector suffices here because one thread does the pushing; with more threads
    // push_back would be a data race.
    std::vector<int32_t> order;
    ParallelFor(5, 1,
                [&](int32_t i)
                {
                    EXPECT_EQ(std::this_thread::get_id(), caller);
                    order.push_back(i);
                });
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST(ParallelFor, RethrowsTheFirstExceptionAfterEveryWorkerHasStopped)
{
    // Every other body waits until index 3 has thrown, so the pool cannot race through the whole
    // range before the failure is seen, however the threads are scheduled.
    constexpr int32_t count = 1000000;
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    std::atomic<bool> thrown{false};
    EXPECT_THROW(ParallelFor(count, 4,
                             [&](int32_t i)
                             {
                                 running.fetch_add(1);
                                 started.fetch_add(1);
                                 if (i == 3)
                                 {
                                     // Lowered before the throw, because unwinding skips the
                                     // decrement at the end of the body.
                                     running.fetch_sub(1);
                                     thrown.store(true);
                                     throw std::runtime_error("index 3");
                                 }
                                 while (!thrown.load())
                                     std::this_thread::yield();
                                 running.fetch_sub(1);
                             }),
                 std::runtime_error);
    // The bodies refer to local variables of this test, so a worker still running after the
    // rethrow could use them after they are gone.
    EXPECT_EQ(running.load(), 0);
    EXPECT_LT(started.load(), count);
}

TEST(ParallelFor, ThreadCountResolution)
{
    EXPECT_EQ(ResolveThreadCount(3), 3);
    EXPECT_GE(ResolveThreadCount(0), 1);
    EXPECT_EQ(ResolveThreadCount(-5), ResolveThreadCount(0));
}

} // namespace
