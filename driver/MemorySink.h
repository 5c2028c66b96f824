#pragma once

#include "contracts/OutputSink.h"
#include "driver/PaneModel.h"

#include <mutex>
#include <string>

// A sink that keeps the panes in memory, in a CPaneModel. Used headless (command line, tests)
// and as the base of renderers: set a CPaneModelListener to draw each change.
//
// Every slot locks the sink, so the worker thread and a controlling thread may call it at
// once. Listener callbacks run with the lock held and must not call back into the sink;
// OnWritten runs after the lock is released and may.
class CMemorySink : public COutputSink
{
public:
    // Creates paneCount panes at once (0: none until Create is called).
    explicit CMemorySink(uint16_t paneCount = PANE_COUNT, CPaneModelListener* listener = nullptr);

    void Write(int pane, int flags, bool bullet, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    void MarkProgress(int pane) override;
    void TruncateToMark(int pane) override;
    void ClearPane(int pane) override;
    int GetActivePane() override;
    void BeginProgress(int total) override;
    void SetProgress(int position) override;
    void StepProgress(int delta) override;
    void ShowSuccess(int pane) override;
    void ShowFailure(int pane) override;
    ~CMemorySink() override;
    int Create(uint16_t paneCount) override;

    // A pane tab was chosen by the user.
    void ShowPane(int pane);
    // Replaces the listener (not owned, may be null).
    void SetListener(CPaneModelListener* listener);
    // A copy of the pane's text (empty for a missing pane).
    std::string GetText(int pane) const;
    // Runs f(const CPaneModel&) with the sink locked and returns its result.
    template <class F> auto Read(F&& f) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return f(m_Model);
    }

protected:
    // Called after every Write has been applied, without the lock held, on the calling thread.
    // text is the formatted text without the bullet. Does nothing by default.
    virtual void OnWritten(int pane, int flags, bool bullet, const std::string& text);

private:
    // Applies one change to the model under the lock, swallowing an allocation failure.
    template <class F> void Guarded(F&& change);

    mutable std::mutex m_Mutex;
    CPaneModel m_Model;
};
