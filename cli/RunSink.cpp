/*
 * Times the stages of a compile run and turns pane updates into observer calls. The pane overrides
 * let CMemorySink update the model first and then read the resulting figure back, while the run
 * events open and close one StageRecord at a time. m_Mutex guards the records, the flags and the
 * task estimate. It stays held during observer calls, so these arrive one at a time and an
 * observer must not call back into a method here that locks it.
 */
#include "cli/RunSink.h"

#include <utility>

CRunSink::CRunSink(CPaneModelListener* listener, CRunObserver* observer)
    : CMemorySink(PANE_COUNT, listener), m_Observer(observer), m_Start(std::chrono::steady_clock::now())
{
}

// Takes no lock, since m_Start never changes; the methods below call it with m_Mutex already held.
double CRunSink::Elapsed() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_Start).count();
}

void CRunSink::OnStageBegin(int32_t stage)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    StageRecord record;
    record.Stage = stage;
    record.Begin = Elapsed();
    m_Stages.push_back(record);
    m_StageOpen = true;
    // Cleared for each stage, so a failure in an earlier stage does not mark this one.
    m_StageFailed = false;
    if (m_Observer)
        m_Observer->OnStageBegin(stage, record.Begin);
}

void CRunSink::OnStageEnd(int32_t stage, bool cancelled)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // An end without a matching open stage is ignored. m_StageOpen is tested first, so back() is
    // not reached on an empty list.
    if (!m_StageOpen || m_Stages.back().Stage != stage)
        return;
    m_StageOpen = false;
    StageRecord& record = m_Stages.back();
    record.Duration = Elapsed() - record.Begin;
    // The status is set before this event, on this thread.
    const bool failed = m_StageFailed || (m_Compiler && m_Compiler->HasStageFailed(stage));
    // Failure outranks cancellation: a stage that failed and was then cancelled ends "failed".
    record.Result = failed ? "failed" : (cancelled ? "cancelled" : "completed");
    if (m_Observer)
        m_Observer->OnStageEnd(record.Stage, record.Begin + record.Duration, record.Duration, record.Result);
}

void CRunSink::OnRunEnded(const RunOutcome&)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Set under the lock before notifying, so a waiter cannot miss it. It stays true, and later
    // waits return at once.
    m_Ended = true;
    m_RunEnded.notify_all();
}

bool CRunSink::WaitForRunEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_RunEnded.wait_for(lock, timeout, [this] { return m_Ended; });
}

void CRunSink::StepProgress(int delta)
{
    const int32_t before = Read([](const CPaneModel& model) { return model.GetLastPercent(); });
    CMemorySink::StepProgress(delta);
    const auto [pane, after] = Read(
        [](const CPaneModel& model) {
            return std::pair{model.GetProgressPane(), model.GetLastPercent()};
        });
    // Only a rise is reported: a step from 41 to 41 is silent, one from 41 to 43 gives a single
    // call with 43.
    if (after > before)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const double now = Elapsed();
        m_Task.Update(after);
        if (m_Observer)
            m_Observer->OnProgress(pane, after, m_Task.Elapsed(now), m_Task.Remaining(now));
    }
}

void CRunSink::SetProgress(int position)
{
    CMemorySink::SetProgress(position);
    const int32_t percent = Read(
        [](const CPaneModel& model)
        {
            const int32_t total = model.GetProgressTotal();
            // The product is 64-bit because position * 100 passes the 32-bit range above about 21
            // million. Position 50 of 200 gives 25; a zero total gives 0.
            return total > 0 ? static_cast<int32_t>(int64_t{model.GetProgressPosition()} * 100 / total) : 0;
        });
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Task.Percent() == 0 && percent > 0)
        m_Task.StartAt(Elapsed(), percent);
}

void CRunSink::BeginProgress(int total)
{
    CMemorySink::BeginProgress(total);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Task.Start(Elapsed());
}

void CRunSink::ShowFailure(int pane)
{
    CMemorySink::ShowFailure(pane);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A stage's code is also its pane number, so a failure shown in another pane leaves the open
    // stage unmarked, though the observer still hears of it.
    if (m_StageOpen && m_Stages.back().Stage == pane)
        m_StageFailed = true;
    if (m_Observer)
        m_Observer->OnTaskResult(pane, false);
}

void CRunSink::ShowSuccess(int pane)
{
    CMemorySink::ShowSuccess(pane);
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Observer)
        m_Observer->OnTaskResult(pane, true);
}

void CRunSink::OnWritten(int pane, int flags, bool bullet, const std::string& text)
{
    // What a figure is drawn with is progress, not a message: "0%" and "Please Wait...".
    const size_t visible = text.find_first_not_of(" \t\r\n");
    if (visible == std::string::npos || text == "0%" || text == "Please Wait...")
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Observer)
        m_Observer->OnMessage(pane, flags, bullet, text);
}

void CRunSink::SetCancelRequested()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_CancelRequested = true;
}

bool CRunSink::CancelRequested() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_CancelRequested;
}

std::vector<CRunSink::StageRecord> CRunSink::GetStages() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Stages;
}
