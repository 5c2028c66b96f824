#include "cli/RunSink.h"

#include <utility>

CRunSink::CRunSink(CPaneModelListener* listener, CRunObserver* observer)
    : CMemorySink(PANE_COUNT, listener), m_Observer(observer), m_Start(std::chrono::steady_clock::now())
{
}

double CRunSink::Elapsed() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_Start).count();
}

void CRunSink::EndOpenStage()
{
    if (!m_StageOpen)
        return;
    m_StageOpen = false;
    StageRecord& stage = m_Stages.back();
    stage.Duration = Elapsed() - stage.Begin;
    stage.Result = m_StageFailed ? "failed" : (m_CancelRequested ? "cancelled" : "completed");
    if (m_Observer)
        m_Observer->OnStageEnd(stage.Stage, stage.Begin + stage.Duration, stage.Duration, stage.Result);
}

void CRunSink::ClearPane(int pane)
{
    CMemorySink::ClearPane(pane);
    if (pane <= PANE_GENERAL || pane >= PANE_COUNT)
        return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    EndOpenStage();
    StageRecord stage;
    stage.Stage = pane;
    stage.Begin = Elapsed();
    m_Stages.push_back(stage);
    m_StageOpen = true;
    m_StageFailed = false;
    if (m_Observer)
        m_Observer->OnStageBegin(pane, stage.Begin);
}

void CRunSink::StepProgress(int delta)
{
    const int32_t before = Read([](const CPaneModel& model) { return model.GetLastPercent(); });
    CMemorySink::StepProgress(delta);
    const auto [pane, after] = Read(
        [](const CPaneModel& model) {
            return std::pair{model.GetProgressPane(), model.GetLastPercent()};
        });
    if (after > before && m_Observer)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Observer->OnProgress(pane, after);
    }
}

void CRunSink::ShowFailure(int pane)
{
    CMemorySink::ShowFailure(pane);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_AnyFailure = true;
    if (m_StageOpen && m_Stages.back().Stage == pane)
        m_StageFailed = true;
}

void CRunSink::OnWritten(int pane, int flags, bool bullet, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (pane == PANE_GENERAL)
        EndOpenStage();
    if (bullet && m_Observer)
        m_Observer->OnMessage(pane, flags, text);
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

void CRunSink::Finish()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    EndOpenStage();
}

bool CRunSink::AnyFailure() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_AnyFailure;
}

std::vector<CRunSink::StageRecord> CRunSink::GetStages() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Stages;
}
