#pragma once

#include "driver/MemorySink.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

// Told what a compile run does, as the sink sees it: stages beginning and ending, percentages and
// bulleted messages. Calls arrive on the worker thread and, for a stop request, on the
// controlling thread; CRunSink serialises them.
class CRunObserver
{
public:
    virtual ~CRunObserver() = default;
    // seconds: time since the sink was created.
    virtual void OnStageBegin(int stage, double seconds) = 0;
    virtual void OnStageEnd(int stage, double seconds, double duration, const char* result) = 0;
    virtual void OnProgress(int pane, int percent) = 0;
    virtual void OnMessage(int pane, int flags, const std::string& text) = 0;
};

// The command line's sink: the panes in memory (rendered by the listener given), plus the
// bookkeeping a front end needs after the run: whether a stage reported "Failure!", and when each
// stage began and ended. A stage begins when its pane is cleared for its banner and ends when the
// next stage begins, when the general pane is written again, or at Finish.
class CRunSink : public CMemorySink
{
public:
    struct StageRecord
    {
        int Stage = 0;
        double Begin = 0.0;               // seconds since the sink was created
        double Duration = 0.0;            // seconds
        const char* Result = "completed"; // "completed", "cancelled" or "failed"
    };

    // listener and observer are not owned and may be null.
    CRunSink(CPaneModelListener* listener, CRunObserver* observer);

    void ClearPane(int pane) override;
    void StepProgress(int delta) override;
    void ShowFailure(int pane) override;

    // Call before CCompiler::Stop: stages ending from now on ended cancelled.
    void SetCancelRequested();
    bool CancelRequested() const;
    // Ends a stage still open; call once the worker has finished.
    void Finish();
    // True when any stage reported "Failure!".
    bool AnyFailure() const;
    std::vector<StageRecord> GetStages() const;
    // Seconds since the sink was created.
    double Elapsed() const;

protected:
    void OnWritten(int pane, int flags, bool bullet, const std::string& text) override;

private:
    void EndOpenStage(); // m_Mutex held

    CRunObserver* m_Observer;
    const std::chrono::steady_clock::time_point m_Start;
    mutable std::mutex m_Mutex;
    std::vector<StageRecord> m_Stages;
    bool m_StageOpen = false;
    bool m_StageFailed = false;
    bool m_AnyFailure = false;
    bool m_CancelRequested = false;
};
