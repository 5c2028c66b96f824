/*
 * Run control for tests: CheckContinue holds its caller while paused until Resume or Stop wakes
 * it, and a stop wins over a pause.
 */
#include "tests/support/FakeRunContext.h"

CFakeRunContext::CFakeRunContext(int32_t threads, COutputSink* sink)
    : m_Sink(sink), m_Threads(threads < 1 ? 1 : threads)
{
    if (m_Threads > 1)
        m_Pool = std::make_unique<CWorkerPool>(m_Threads);
}

bool CFakeRunContext::CheckContinue()
{
    if (m_Paused.load())
    {
        if (m_Gate)
            m_Gate->Reach("paused");
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_Waiting;
        m_Changed.wait(lock, [&] { return !m_Paused.load() || m_Stopped.load(); });
        --m_Waiting;
    }
    if (m_Stopped.load())
        return false;
    ++m_Passed;
    return true;
}

void CFakeRunContext::Resume()
{
    {
        // Changing the flag under the mutex keeps it from falling between a waiter's check and its
        // sleep, where the wake-up would be lost.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Paused.store(false);
    }
    m_Changed.notify_all();
}

void CFakeRunContext::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopped.store(true);
    }
    m_Changed.notify_all();
}
