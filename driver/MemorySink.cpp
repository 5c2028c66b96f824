#include "driver/MemorySink.h"

#include <cstdarg>
#include <cstdio>
#include <new>

CMemorySink::CMemorySink(uint16_t paneCount, CPaneModelListener* listener) : m_Model(listener)
{
    Guarded([&] { m_Model.Create(paneCount); });
}

template <class F> void CMemorySink::Guarded(F&& change)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    try
    {
        change();
    }
    catch (const std::bad_alloc&)
    {
        // No sink call reports an error; the pane keeps what the model made of the call so far.
    }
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
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Model.Write(pane, flags, bullet, text);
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
    m_Model.SetListener(listener);
}

std::string CMemorySink::GetText(int pane) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Model.GetText(pane);
}

void CMemorySink::OnWritten(int, int, bool, const std::string&) {}
