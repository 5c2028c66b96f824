#pragma once

#include "core/WorkerPool.h"

#include <algorithm>
#include <cstdint>
#include <thread>

// Resolves a thread-count setting: threads <= 0 means one per hardware thread (at least 1).
inline int32_t ResolveThreadCount(int32_t threads)
{
    if (threads > 0)
        return threads;
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int32_t>(hardware);
}

// Calls body(i) once for every i in [0, count) on this thread and at most threads - 1 workers of
// pool (null, or threads <= 1: all on this thread); no thread is started. Indices are handed out in
// rising order from a shared counter, so which thread runs an index is not fixed; results are
// deterministic as long as body(i) writes only to slots owned by index i and reads nothing that
// another index writes. The call returns after every started body has returned; if a body throws,
// no further indices are started and the first exception is rethrown here.
template <class Body> void ParallelFor(CWorkerPool* pool, int32_t count, int32_t threads, Body&& body)
{
    if (count <= 0)
        return;
    if (!pool || threads <= 1 || count < 2)
    {
        for (int32_t i = 0; i < count; ++i)
            body(i);
        return;
    }
    pool->For(count, threads, body);
}

// The same for a caller outside a compile run (tools, tests): up to `threads` threads (<= 0: one
// per hardware thread), started for this call and joined before it returns. A thread that cannot
// be started is done without.
template <class Body> void ParallelFor(int32_t count, int32_t threads, Body&& body)
{
    if (count <= 0)
        return;
    const int32_t workers = std::min(ResolveThreadCount(threads), count);
    if (workers <= 1)
    {
        for (int32_t i = 0; i < count; ++i)
            body(i);
        return;
    }
    CWorkerPool pool(workers - 1);
    pool.For(count, workers, body);
}
