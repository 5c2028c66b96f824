#include "driver/MemorySink.h"

#include <cstdarg>
#include <cstdio>
#include <new>

// The listener is told of changes outside the lock (see the thread rule in the header): the model
// queues each change, and whichever thread may deliver and finds nobody delivering drains the
// queue. A thread that finds a delivery under way leaves its changes to it; with a home thread,
// every other thread leaves its changes to the home thread and only wakes it.

CMemorySink::CMemorySink(uint16_t paneCount, CPaneModelListener* listener) : m_Listener(listener)
{
    Guarded([&] { m_Model.Create(paneCount); });
}

void CMemorySink::CQueue::OnPanesCreated(uint16_t count)
{
    m_Pending.push_back({Change::CREATED, count, 0, 0, {}, 0});
}

void CMemorySink::CQueue::OnActivePaneChanged(int previous, int pane)
{
    m_Pending.push_back({Change::ACTIVE_PANE, pane, previous, 0, {}, 0});
}

void CMemorySink::CQueue::OnTextAppended(int pane, int32_t start, std::string_view text, int flags)
{
    m_Pending.push_back({Change::APPENDED, pane, 0, start, std::string(text), flags});
}

void CMemorySink::CQueue::OnTextTruncated(int pane, int32_t length)
{
    m_Pending.push_back({Change::TRUNCATED, pane, 0, length, {}, 0});
}

template <class F> void CMemorySink::Guarded(F&& change)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    try
    {
        change();
    }
    catch (const std::bad_alloc&)
    {
        // No sink call reports an error; the pane keeps what the model made of the call so far.
    }
    Deliver(lock);
}

void CMemorySink::Deliver(std::unique_lock<std::mutex>& lock)
{
    if (m_HasHome && std::this_thread::get_id() != m_Home)
    {
        const bool wake = !m_Pending.empty() && !m_WakePosted && m_Wake;
        m_WakePosted = m_WakePosted || wake;
        lock.unlock();
        if (wake)
        {
            try
            {
                m_Wake();
            }
            catch (const std::bad_alloc&)
            {
                // Not woken: the next change made here tries again.
                const std::lock_guard<std::mutex> again(m_Mutex);
                m_WakePosted = false;
            }
        }
        return;
    }
    if (m_Delivering)
    {
        lock.unlock();
        return;
    }
    m_Delivering = true;
    std::vector<Change> batch;
    while (!m_Pending.empty())
    {
        batch.swap(m_Pending);
        m_WakePosted = false; // a change queued from now on needs a wake of its own
        CPaneModelListener* const listener = m_Listener;
        lock.unlock();
        if (listener)
        {
            try
            {
                for (const Change& change : batch)
                {
                    switch (change.What)
                    {
                    case Change::CREATED:
                        listener->OnPanesCreated(static_cast<uint16_t>(change.Pane));
                        break;
                    case Change::ACTIVE_PANE:
                        listener->OnActivePaneChanged(change.Previous, change.Pane);
                        break;
                    case Change::APPENDED:
                        listener->OnTextAppended(change.Pane, change.Position, change.Text, change.Flags);
                        break;
                    case Change::TRUNCATED:
                        listener->OnTextTruncated(change.Pane, change.Position);
                        break;
                    }
                }
            }
            catch (const std::bad_alloc&)
            {
                // A renderer that ran out of memory misses the rest of this batch; the model is whole.
            }
        }
        batch.clear();
        lock.lock();
    }
    m_Delivering = false;
    lock.unlock();
}

CMemorySink::~CMemorySink() = default;

void CMemorySink::Write(int pane, int flags, bool bullet, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    try
    {
        std::string text;
        if (format)
        {
            va_list measure;
            va_copy(measure, args);
            const int length = std::vsnprintf(nullptr, 0, format, measure);
            va_end(measure);
            if (length > 0)
            {
                text.resize(static_cast<size_t>(length) + 1);
                std::vsnprintf(text.data(), text.size(), format, args);
                text.resize(static_cast<size_t>(length));
            }
        }
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            try
            {
                m_Model.Write(pane, flags, bullet, text);
            }
            catch (const std::bad_alloc&)
            {
                Deliver(lock); // what the model made of the write so far
                throw;
            }
            Deliver(lock);
        }
        OnWritten(pane, flags, bullet, text);
    }
    catch (const std::bad_alloc&)
    {
        // No sink call reports an error: the text of this one call is lost.
    }
    va_end(args);
}

void CMemorySink::MarkProgress(int pane)
{
    Guarded([&] { m_Model.MarkProgress(pane); });
}

void CMemorySink::TruncateToMark(int pane)
{
    Guarded([&] { m_Model.TruncateToMark(pane); });
}

void CMemorySink::ClearPane(int pane)
{
    Guarded([&] { m_Model.ClearPane(pane); });
}

int CMemorySink::GetActivePane()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Model.GetActivePane();
}

void CMemorySink::BeginProgress(int total)
{
    Guarded([&] { m_Model.BeginProgress(total); });
}

void CMemorySink::SetProgress(int position)
{
    Guarded([&] { m_Model.SetProgress(position); });
}

void CMemorySink::StepProgress(int delta)
{
    Guarded([&] { m_Model.StepProgress(delta); });
}

void CMemorySink::ShowSuccess(int pane)
{
    Guarded([&] { m_Model.ShowSuccess(pane); });
}

void CMemorySink::ShowFailure(int pane)
{
    Guarded([&] { m_Model.ShowFailure(pane); });
}

int CMemorySink::Create(uint16_t paneCount)
{
    // A failed allocation leaves the sink without panes; later calls then do nothing.
    Guarded([&] { m_Model.Create(paneCount); });
    return 0;
}

void CMemorySink::ShowPane(int pane)
{
    Guarded([&] { m_Model.ShowPane(pane); });
}

void CMemorySink::SetListener(CPaneModelListener* listener)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Listener = listener;
    m_HasHome = false;
    m_Wake = nullptr;
}

void CMemorySink::SetListener(CPaneModelListener* listener, std::thread::id home, std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Listener = listener;
    m_HasHome = true;
    m_Home = home;
    m_Wake = std::move(wake);
    m_WakePosted = false;
}

void CMemorySink::DeliverPending()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    Deliver(lock);
}

std::string CMemorySink::GetText(int pane) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Model.GetText(pane);
}

void CMemorySink::OnWritten(int, int, bool, const std::string&) {}
