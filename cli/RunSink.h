#pragma once

#include "driver/Compiler.h"
#include "driver/MemorySink.h"
#include "driver/ProgressEstimate.h"
#include "driver/RunListener.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Told what a compile run does: stages beginning and ending (from the compiler's run events),
// percentages, messages and the results of tasks (from the sink). Calls arrive on the worker thread and, for
// a stop request, on the controlling thread; CRunSink serialises them.
class CRunObserver
{
public:
    virtual ~CRunObserver() = default;
    // seconds: time since the sink was created.
    virtual void OnStageBegin(int stage, double seconds) = 0;
    virtual void OnStageEnd(int stage, double seconds, double duration, const char* result) = 0;
    // elapsed: seconds since the task began; remaining: the estimate of its seconds left, once known.
    virtual void OnProgress(int pane, int percent, double elapsed, std::optional<double> remaining) = 0;
    // A message: bulleted (a new line of the log) or not (text continuing a line, or lines of
    // their own such as "Process resulted in all faces being removed!"). Progress figures and the
    // figure's stand-in "Please Wait..." are not messages.
    virtual void OnMessage(int pane, int flags, bool bullet, const std::string& text) = 0;
    // A task's figure became "Success" or "Failure!".
    virtual void OnTaskResult(int pane, bool success) = 0;
};

// The command line's sink and run listener: the panes in memory (rendered by the listener given),
// plus the bookkeeping a front end needs after the run: whether a stage reported "Failure!", and
// when each stage began and ended (the compiler's stage events). Set it as both the compiler's
// sink and its run listener.
class CRunSink : public CMemorySink, public CRunListener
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

    void BeginProgress(int total) override;

    // A stage the compiler marks failed (a failed status, such as a PVS refused for memory, with no task
    // marked "Failure!") ends "failed" too. Not owned; set before the run.
    void FollowStageStatus(const CCompiler* compiler) { m_Compiler = compiler; }

    void StepProgress(int delta) override;
    // A figure set ahead before the task has moved: the task began part done.
    void SetProgress(int position) override;
    void ShowFailure(int pane) override;
    void ShowSuccess(int pane) override;

    void OnStageBegin(int32_t stage) override;
    void OnStageEnd(int32_t stage, bool cancelled) override;
    void OnRunEnded(const RunOutcome& outcome) override;

    // Waits until OnRunEnded has been called, at most for timeout; true once it has.
    bool WaitForRunEnd(std::chrono::milliseconds timeout);
    // Call before CCompiler::Stop: the command asked the run to stop.
    void SetCancelRequested();
    bool CancelRequested() const;
    std::vector<StageRecord> GetStages() const;
    // Seconds since the sink was created.
    double Elapsed() const;

protected:
    void OnWritten(int pane, int flags, bool bullet, const std::string& text) override;

private:
    CRunObserver* m_Observer;
    const CCompiler* m_Compiler = nullptr;
    const std::chrono::steady_clock::time_point m_Start;
    mutable std::mutex m_Mutex;
    std::condition_variable m_RunEnded;
    std::vector<StageRecord> m_Stages;
    CProgressEstimate m_Task; // the task whose figure is shown
    bool m_StageOpen = false;
    bool m_StageFailed = false;
    bool m_CancelRequested = false;
    bool m_Ended = false;
};
