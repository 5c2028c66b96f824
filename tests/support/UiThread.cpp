#include "tests/support/UiThread.h"

bool CUiThread::Post(std::function<void()> call, std::chrono::milliseconds timeout)
{
    if (IsOwner())
    {
        call();
        return true;
    }
    Call posted{std::move(call)};
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Queue.push_back(&posted);
    m_Changed.notify_all();
    if (m_Changed.wait_for(lock, timeout, [&] { return posted.Done; }))
        return true;
    // Nobody pumped: take the call back so the loop never runs a call whose poster has gone. A call
    // the loop has already taken is running now; it is waited for.
    for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it)
        if (*it == &posted)
        {
            m_Queue.erase(it);
            m_Deadlocked = true;
            return false;
        }
    m_Changed.wait(lock, [&] { return posted.Done; });
    return true;
}

int CUiThread::Pump()
{
    int count = 0;
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Queue.empty())
    {
        Call* call = m_Queue.front();
        m_Queue.pop_front();
        lock.unlock();
        call->Function();
        lock.lock();
        call->Done = true;
        ++count;
        m_Changed.notify_all();
    }
    return count;
}

bool CUiThread::WaitUntilPosted(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, timeout, [this] { return !m_Queue.empty(); });
}

bool CUiThread::Deadlocked() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Deadlocked;
}
