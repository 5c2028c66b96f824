// Indices are handed out in chunks under one mutex; a loop of the build has at most a few hundred indices,
// each worth tens of microseconds, so the lock is not contended enough to need anything cleverer.

#include "bsp/BSPWorkerPool.h"

#include <algorithm>
#include <new>
#include <system_error>

CBSPWorkerPool::CBSPWorkerPool(int32_t threads)
{
    // Room for every helper first: a vector that grew while helpers run could fail, and destroying it
    // with joinable threads in it would end the process. Without room the loops run on the caller.
    try
    {
        m_Workers.reserve(static_cast<size_t>(std::max(threads - 1, 0)));
    }
    catch (const std::bad_alloc&)
    {
        return;
    }
    for (int32_t i = 1; i < threads; ++i)
    {
        try
        {
            m_Workers.emplace_back(&CBSPWorkerPool::WorkerMain, this);
        }
        catch (const std::exception&) // no thread, or no memory for its start
        {
            break;
        }
    }
}

CBSPWorkerPool::~CBSPWorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    for (std::thread& worker : m_Workers)
        worker.join();
}

void CBSPWorkerPool::Drain(const std::function<void(int32_t)>& body, int32_t count)
{
    for (;;)
    {
        int32_t index;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Next >= count)
                return;
            index = m_Next++;
        }
        body(index);
    }
}

void CBSPWorkerPool::Run(int32_t count, const std::function<void(int32_t)>& body, int32_t maxThreads)
{
    if (count <= 0)
        return;
    const int32_t workers = static_cast<int32_t>(m_Workers.size());
    const int32_t helpers = maxThreads <= 0 ? workers : std::min(workers, maxThreads - 1);
    if (helpers <= 0 || count == 1)
    {
        for (int32_t i = 0; i < count; ++i)
            body(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Body = &body;
        m_Count = count;
        m_Next = 0;
        m_Joined = 0;
        m_MaxJoined = helpers;
        ++m_Generation;
    }
    if (helpers == workers)
        m_Wake.notify_all();
    else
        for (int32_t i = 0; i < helpers; ++i)
            m_Wake.notify_one();
    Drain(body, count);
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Every index has been handed out; wait for the workers still running one. A worker that wakes after
    // this finds no loop and goes back to sleep.
    m_Done.wait(lock, [&] { return m_Busy == 0; });
    m_Body = nullptr;
}

void CBSPWorkerPool::WorkerMain()
{
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        m_Wake.wait(lock, [&] { return m_Stop || m_Generation != seen; });
        if (m_Stop)
            return;
        seen = m_Generation;
        if (!m_Body || m_Joined >= m_MaxJoined)
            continue;
        ++m_Joined;
        const std::function<void(int32_t)>& body = *m_Body;
        const int32_t count = m_Count;
        ++m_Busy;
        lock.unlock();
        Drain(body, count);
        lock.lock();
        if (--m_Busy == 0)
            m_Done.notify_one();
    }
}
