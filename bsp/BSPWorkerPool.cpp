// Indices are handed out in chunks under one mutex; a loop of the build has at most a few hundred indices,
// each worth tens of microseconds, so the lock is not contended enough to need anything cleverer.

#include "bsp/BSPWorkerPool.h"

#include <system_error>

CBSPWorkerPool::CBSPWorkerPool(int32_t threads)
{
    for (int32_t i = 1; i < threads; ++i)
    {
        try
        {
            m_Workers.emplace_back(&CBSPWorkerPool::WorkerMain, this);
        }
        catch (const std::system_error&)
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

void CBSPWorkerPool::Run(int32_t count, const std::function<void(int32_t)>& body)
{
    if (count <= 0)
        return;
    if (m_Workers.empty() || count == 1)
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
        ++m_Generation;
    }
    m_Wake.notify_all();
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
        if (!m_Body)
            continue;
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
