#pragma once

#include "contracts/OutputSink.h"
#include "driver/PaneModel.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A sink that keeps the panes in memory, in a CPaneModel. Used headless (command line, tests)
// and as the base of renderers: set a CPaneModelListener to draw each change.
//
// Thread rule. Every slot may be called from the worker thread and from the controlling
// (user-interface) thread at once: the slot applies its change to the model under the sink's
// lock and queues the change for the listener. The listener is called after the lock has been
// released, never from two threads at once, and in the order the changes were applied. No slot
// waits for another thread.
//
// Which thread calls the listener. By default the one that made the change, except that a change
// made while another thread is still calling the listener is handed to that thread, which calls
// the listener for it before its own slot returns (the command line's console renderer).
// A renderer whose widgets live on one thread gives that thread as the listener's home: a change
// made on another thread is then only queued, and the first one queued after a delivery calls wake
// on the changing thread (without the lock held), which must return without waiting, e.g. by
// posting an event that has the home thread call DeliverPending. A change made on the home thread
// is delivered, after everything queued before it, before its slot returns. So a worker never
// waits for the user-interface thread, however long that thread is busy, and a Pause, Resume or
// Stop note written there is drawn after every change the worker made before it.
//
// The listener may read the sink (Read, GetText), which may already hold later changes than the
// one it is told of; it must not change the sink. OnWritten runs after the lock is released,
// on the calling thread, and may call back into the sink. Replace the listener only while no
// run writes to the sink.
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
    // Replaces the listener (not owned, may be null), called on the thread that makes a change.
    void SetListener(CPaneModelListener* listener);
    // Replaces the listener by one called on home only, woken by wake (see the thread rule above).
    void SetListener(CPaneModelListener* listener, std::thread::id home, std::function<void()> wake);
    // On the listener's home thread: tells it of every change queued so far.
    void DeliverPending();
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
    // One change of the model, kept until the listener has been told of it.
    struct Change
    {
        enum Kind
        {
            CREATED,
            ACTIVE_PANE,
            APPENDED,
            TRUNCATED,
        };
        Kind What;
        int Pane;         // CREATED: the pane count
        int Previous;     // ACTIVE_PANE: the pane shown before
        int32_t Position; // APPENDED: start; TRUNCATED: new length
        std::string Text; // APPENDED
        int Flags;        // APPENDED
    };
    // The model's own listener: queues every change (called with m_Mutex held).
    class CQueue : public CPaneModelListener
    {
    public:
        explicit CQueue(std::vector<Change>& pending) : m_Pending(pending) {}
        void OnPanesCreated(uint16_t count) override;
        void OnActivePaneChanged(int previous, int pane) override;
        void OnTextAppended(int pane, int32_t start, std::string_view text, int flags) override;
        void OnTextTruncated(int pane, int32_t length) override;

    private:
        std::vector<Change>& m_Pending;
    };

    // Applies one change to the model under the lock, swallowing an allocation failure, then
    // tells the listener (Deliver).
    template <class F> void Guarded(F&& change);
    // With lock holding m_Mutex: unless another thread is delivering already, or this is not
    // the listener's home thread (which is then woken), calls the listener for every queued
    // change, releasing the lock around each batch. Returns with the lock released.
    void Deliver(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_Mutex;
    std::vector<Change> m_Pending;
    CQueue m_Queue{m_Pending};
    CPaneModel m_Model{&m_Queue};
    CPaneModelListener* m_Listener = nullptr;
    bool m_Delivering = false;
    // The listener's home thread, when it has one, and how to wake it.
    bool m_HasHome = false;
    std::thread::id m_Home;
    std::function<void()> m_Wake;
    bool m_WakePosted = false; // woken, and no delivery has started since
};
