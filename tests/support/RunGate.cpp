/*
 * Forwards a run's output and stage events to the test's own sink and listener, then shows writes,
 * steps and stage events to a check that can block the thread making them. The controlling thread
 * arms a point, waits for the hold and opens the gate, running calls queued by other threads while
 * it waits. One mutex guards the mutable state and one condition variable serves every wait. The
 * mutex is not held during forwarded calls or posted functions, so these may use the gate
 * themselves.
 */
#include "tests/support/RunGate.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

CRunGate::CRunGate(COutputSink* sink, CRunListener* listener)
    : m_Sink(sink), m_Listener(listener), m_Owner(std::this_thread::get_id())
{
}

void CRunGate::HoldAt(Point point)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Must be read before point is moved from. A point without a task line counts from here on;
    // one with a task line waits until Pass sees that line.
    m_Counting = point.After.empty();
    m_Point = std::move(point);
    m_Armed = true;
    m_Seen = 0;
    m_Steps = 0;
}

template <class Predicate> bool CRunGate::PumpUntil(std::chrono::milliseconds timeout, Predicate done)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        RunPosted(lock);
        if (done())
            return true;
        // A posted call ends the wait too, and the loop goes round to run it. The deadline is
        // fixed at entry, so these wake-ups do not extend it.
        if (!m_Changed.wait_until(lock, deadline, [&] { return done() || !m_Queue.empty(); }))
            return false;
    }
}

bool CRunGate::WaitUntilHeld(std::chrono::milliseconds timeout)
{
    PumpUntil(timeout, [this] { return m_Held || m_Ended; });
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Held;
}

void CRunGate::Open()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held = false;
        ++m_Opened;
    }
    m_Changed.notify_all();
}

bool CRunGate::Held() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Held;
}

int32_t CRunGate::Steps() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Steps;
}

void CRunGate::Reach(const std::string& name)
{
    Pass(Point::REACH, -1, name);
}

void CRunGate::Pass(Point::Kind kind, int32_t pane, const std::string& text)
{
    if (std::this_thread::get_id() == m_Owner)
        return;
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_Counting)
    {
        // The task line only switches counting on and is not itself counted, even if it also
        // matches the point.
        if (m_Armed && kind == Point::WRITE && pane == m_Point.AfterPane &&
            text.find(m_Point.After) != std::string::npos)
            m_Counting = true;
        return;
    }
    if (kind == Point::STEP)
        ++m_Steps; // also after the hold, so a test sees whether the task went on
    if (!m_Armed || kind != m_Point.What)
        return;
    switch (kind)
    {
    case Point::STAGE_BEGIN:
    case Point::STAGE_END:
        if (pane != m_Point.Pane)
            return;
        break;
    case Point::WRITE:
        if (pane != m_Point.Pane || text.find(m_Point.Text) == std::string::npos)
            return;
        break;
    case Point::STEP:
        break;
    case Point::REACH:
        if (text != m_Point.Text)
            return;
        break;
    }
    // With Count 3, the first two matches leave m_Seen at 1 and 2 and return; the third makes it 3
    // and holds.
    if (++m_Seen < m_Point.Count)
        return;
    m_Armed = false;
    m_Held = true;
    // Waits for the counter to change, not for m_Held to clear: after Open, another thread may be
    // held at a newly armed point before this one wakes, setting m_Held again. Earlier Opens are
    // already in the snapshot and do not release this hold.
    const uint64_t opened = m_Opened;
    m_Changed.notify_all();
    m_Changed.wait(lock, [&] { return m_Opened != opened; });
}

int CRunGate::RunPosted(std::unique_lock<std::mutex>& lock)
{
    int count = 0;
    while (!m_Queue.empty())
    {
        Call* call = m_Queue.front();
        // Taken off the queue before the unlock, so a poster that times out meanwhile does not
        // find its call and waits for Done instead of destroying it under the running function.
        m_Queue.pop_front();
        lock.unlock();
        call->Function();
        lock.lock();
        // Last use of call: it lives on the poster's stack and may be gone once the lock is
        // released.
        call->Done = true;
        ++count;
        m_Changed.notify_all();
    }
    return count;
}

bool CRunGate::Post(std::function<void()> call, std::chrono::milliseconds timeout)
{
    if (std::this_thread::get_id() == m_Owner)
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
    // Nobody ran it: take the call back so the loop never runs a call whose poster has gone. A call
    // already taken is running now; it is waited for.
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

int CRunGate::Pump()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return RunPosted(lock);
}

bool CRunGate::WaitUntilPosted(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait_for(lock, timeout, [this] { return !m_Queue.empty() || m_Ended; });
    return !m_Queue.empty();
}

bool CRunGate::PumpUntilEnded(std::chrono::milliseconds timeout)
{
    return PumpUntil(timeout, [this] { return m_Ended; });
}

bool CRunGate::Deadlocked() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Deadlocked;
}

bool CRunGate::Ended() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Ended;
}

void CRunGate::Write(int pane, int flags, bool bullet, const char* format, ...)
{
    std::vector<char> text(256);
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    // length leaves out the terminating null: 255 characters fit the 256 bytes, 256 need a resize
    // to 257.
    if (length >= static_cast<int>(text.size()))
    {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
    }
    va_end(again);
    const std::string written(text.data(), length < 0 ? 0 : static_cast<size_t>(length));
    // Goes through %s because the text is already formatted, and a percent sign in it would be
    // read as a new conversion.
    if (m_Sink)
        m_Sink->Write(pane, flags, bullet, "%s", written.c_str());
    // Comes after the sink call, so a test that finds the thread held can already see the message
    // there.
    Pass(Point::WRITE, pane, written);
}

void CRunGate::MarkProgress(int pane)
{
    if (m_Sink)
        m_Sink->MarkProgress(pane);
}

void CRunGate::TruncateToMark(int pane)
{
    if (m_Sink)
        m_Sink->TruncateToMark(pane);
}

void CRunGate::ClearPane(int pane)
{
    if (m_Sink)
        m_Sink->ClearPane(pane);
}

int CRunGate::GetActivePane()
{
    return m_Sink ? m_Sink->GetActivePane() : PANE_GENERAL;
}

void CRunGate::BeginProgress(int total)
{
    if (m_Sink)
        m_Sink->BeginProgress(total);
}

void CRunGate::SetProgress(int position)
{
    if (m_Sink)
        m_Sink->SetProgress(position);
}

void CRunGate::StepProgress(int delta)
{
    if (m_Sink)
        m_Sink->StepProgress(delta);
    Pass(Point::STEP, -1, {});
}

void CRunGate::ShowSuccess(int pane)
{
    if (m_Sink)
        m_Sink->ShowSuccess(pane);
}

void CRunGate::ShowFailure(int pane)
{
    if (m_Sink)
        m_Sink->ShowFailure(pane);
}

int CRunGate::Create(uint16_t paneCount)
{
    return m_Sink ? m_Sink->Create(paneCount) : 0;
}

void CRunGate::OnStageBegin(int32_t stage)
{
    if (m_Listener)
        m_Listener->OnStageBegin(stage);
    Pass(Point::STAGE_BEGIN, stage, {});
}

void CRunGate::OnStageEnd(int32_t stage, bool cancelled)
{
    if (m_Listener)
        m_Listener->OnStageEnd(stage, cancelled);
    Pass(Point::STAGE_END, stage, {});
}

void CRunGate::OnRunEnded(const RunOutcome& outcome)
{
    // Told before m_Ended is set, so a test released by PumpUntilEnded finds the listener's
    // handling of the outcome done.
    if (m_Listener)
        m_Listener->OnRunEnded(outcome);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Ended = true;
    }
    m_Changed.notify_all();
}
