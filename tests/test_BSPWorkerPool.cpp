// The build's worker pool: every index of every loop runs exactly once, loops follow each other without a
// lost wake-up, and a pool without workers runs inline.

#include "bsp/BSPWorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(CBSPWorkerPool, EveryIndexRunsOnceInEveryLoop)
{
    for (int32_t threads : {1, 2, 8})
    {
        SCOPED_TRACE(threads);
        CBSPWorkerPool pool(threads);
        EXPECT_EQ(pool.GetThreadCount(), threads);
        for (int loop = 0; loop < 2000; ++loop)
        {
            const int32_t count = loop % 67;
            std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
            pool.Run(count, [&](int32_t i) { hits[static_cast<size_t>(i)].fetch_add(1); });
            for (int32_t i = 0; i < count; ++i)
                ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1) << "loop " << loop << " index " << i;
        }
    }
}

TEST(CBSPWorkerPool, LoopsUseTheWorkers)
{
    CBSPWorkerPool pool(4);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    // Each call waits a little so that several are under way at once when the workers take part; a loaded
    // machine may keep the workers asleep for one loop, not for twenty.
    for (int round = 0; round < 20 && most.load() < 2; ++round)
        pool.Run(64,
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

    CBSPWorkerPool single(1);
    const std::thread::id caller = std::this_thread::get_id();
    bool inline_ = true;
    single.Run(10, [&](int32_t) { inline_ = inline_ && std::this_thread::get_id() == caller; });
    EXPECT_TRUE(inline_);
}
