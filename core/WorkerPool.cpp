// Jobs are listed under one mutex and their indices handed out by an atomic counter, so a worker takes
// the lock only to join a job and to leave it; loops of the tree build have a few hundred indices of tens
// of microseconds each, which this keeps cheap.

#include "core/WorkerPool.h"

#include <new>
#include <system_error>

void CWorkerPool::CJob::Drain()
{
    for (;;)
    {
        if (m_Failed.load(std::memory_order_relaxed))
            return;
        const int32_t i = m_Next.fetch_add(1, std::memory_order_relaxed);
        if (i >= m_Count)
            return;
        try
        {
            m_Run(m_Body, i);
        }
        catch (...)
        {
            if (!m_ErrorTaken.test_and_set())
                m_Error = std::current_exception();
            m_Failed.store(true, std::memory_order_relaxed);
            return;
        }
    }
}

CWorkerPool::CWorkerPool(int32_t workers)
{
    // Room for every worker first: a vector that grew while workers run could fail, and destroying it
    // with joinable threads in it would end the process. Without room the work runs on the callers.
    try
    {
        m_Workers.reserve(static_cast<size_t>(std::max(workers, 0)));
    }
    catch (const std::bad_alloc&)
    {
        return;
    }
    for (int32_t i = 0; i < workers; ++i)
    {
        try
        {
            m_Workers.emplace_back(&CWorkerPool::WorkerMain, this);
        }
        catch (const std::exception&) // no thread, or no memory for its start
        {
            break;
        }
    }
}

CWorkerPool::~CWorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    for (std::thread& worker : m_Workers)
        worker.join();
}

CWorkerPool::CJob* CWorkerPool::FindJob() const
{
    for (CJob* job = m_Jobs; job; job = job->m_NextListed)
        if (job->m_Helpers < job->m_MaxHelpers && !job->m_Failed.load(std::memory_order_relaxed) &&
            job->m_Next.load(std::memory_order_relaxed) < job->m_Count)
            return job;
    return nullptr;
}

void CWorkerPool::Unlist(CJob& job)
{
    if (!job.m_Listed)
        return;
    for (CJob** link = &m_Jobs; *link; link = &(*link)->m_NextListed)
    {
        if (*link == &job)
        {
            *link = job.m_NextListed;
            break;
        }
    }
    job.m_Listed = false;
    job.m_NextListed = nullptr;
}

void CWorkerPool::Post(CJob& job)
{
    if (m_Workers.empty() || job.m_MaxHelpers <= 0 || job.m_Count <= 0)
        return; // Wait runs it all
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        CJob** tail = &m_Jobs;
        while (*tail)
            tail = &(*tail)->m_NextListed;
        *tail = &job;
        job.m_Listed = true;
    }
    if (job.m_MaxHelpers >= GetWorkerCount())
        m_Wake.notify_all();
    else
        for (int32_t i = 0; i < job.m_MaxHelpers; ++i)
            m_Wake.notify_one();
}

void CWorkerPool::Wait(CJob& job)
{
    job.Drain();
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        Unlist(job);
        // Every index has been handed out; wait for the workers still running one. A worker that looks
        // for work after this does not find the job.
        m_Done.wait(lock, [&] { return job.m_Busy == 0; });
    }
    if (job.m_Error)
        std::rethrow_exception(job.m_Error);
}

void CWorkerPool::WorkerMain()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        CJob* job = nullptr;
        m_Wake.wait(lock, [&] { return m_Stop || (job = FindJob()) != nullptr; });
        if (m_Stop)
            return;
        ++job->m_Helpers;
        ++job->m_Busy;
        lock.unlock();
        job->Drain();
        lock.lock();
        if (--job->m_Busy == 0)
            m_Done.notify_all();
    }
}
