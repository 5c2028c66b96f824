#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

// Resolves a thread-count setting: threads <= 0 means one per hardware thread (at least 1).
inline int32_t ResolveThreadCount(int32_t threads)
{
    if (threads > 0)
        return threads;
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int32_t>(hardware);
}

// Calls body(i) once for every i in [0, count), on up to `threads` threads (threads <= 0: one per
// hardware thread). Runs inline on the calling thread when one thread is asked for or count < 2.
// Indices are handed out in rising order from a shared counter, so which thread runs an index is
// not fixed; results are deterministic as long as body(i) writes only to slots owned by index i and
// reads nothing that another index writes. The call returns after every started body has returned;
// if a body throws, no further indices are started and the first exception is rethrown here.
template <class Body> void ParallelFor(int32_t count, int32_t threads, Body&& body)
{
    if (count <= 0)
        return;
    const int32_t workers = std::min(ResolveThreadCount(threads), count);
    if (workers <= 1 || count < 2)
    {
        for (int32_t i = 0; i < count; ++i)
            body(i);
        return;
    }

    std::atomic<int32_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::atomic_flag errorTaken = ATOMIC_FLAG_INIT;
    auto work = [&]()
    {
        for (;;)
        {
            if (failed.load(std::memory_order_relaxed))
                return;
            const int32_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count)
                return;
            try
            {
                body(i);
            }
            catch (...)
            {
                if (!errorTaken.test_and_set())
                    error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    };

    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(workers - 1));
    try
    {
        for (int32_t w = 1; w < workers; ++w)
            pool.emplace_back(work);
    }
    catch (...)
    {
        // Could not start more threads: the ones started and this thread do all the work.
    }
    work();
    for (std::thread& t : pool)
        t.join();
    if (error)
        std::rethrow_exception(error);
}
