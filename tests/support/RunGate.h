#pragma once

// Holds a compile's worker at a chosen point until the test opens the gate, so a test that races the
// worker (pause, stop, options changed mid-run) asserts one exact outcome on any machine.
//
// The gate sits between the compiler and the test's own sink and listener: handed to the compiler as
// its sink and its run listener, it forwards every call and sees the run's writes, progress steps and
// stage events on the threads that make them. A test's own seam (a CheckContinue override, a sink
// that throws) marks further points with Reach. One point is armed at a time; the first thread that
// reaches it waits there until Open, and the test thread waits (on a condition variable) until it has.
//
// The gate also stands in for a user-interface thread's event loop: Post from another thread queues a
// call and waits until the thread that made the gate has run it (what Qt::BlockingQueuedConnection
// does), and every wait of that thread runs the calls posted meanwhile. Calls made on the gate's own
// thread (Pause, Stop and their notes) never hold and never count towards a point.

#include "contracts/OutputSink.h"
#include "driver/RunListener.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CRunGate : public COutputSink, public CRunListener
{
public:
    struct Point
    {
        enum Kind
        {
            STAGE_BEGIN,
            STAGE_END,
            WRITE, // a write to Pane whose text contains Text
            STEP,  // a StepProgress call
            REACH, // Reach(Text)
        };
        Kind What = WRITE;
        int32_t Pane = -1; // the stage for STAGE_BEGIN and STAGE_END
        std::string Text;
        int32_t Count = 1; // hold at the Count-th matching call
        // When set, counting starts only after a write to AfterPane containing After (a task's line).
        int32_t AfterPane = -1;
        std::string After;

        static Point StageBegin(int32_t stage) { return {STAGE_BEGIN, stage, {}, 1, -1, {}}; }
        static Point StageEnd(int32_t stage) { return {STAGE_END, stage, {}, 1, -1, {}}; }
        static Point Write(int32_t pane, std::string text, int32_t count = 1, int32_t taskPane = -1,
                           std::string task = {})
        {
            return {WRITE, pane, std::move(text), count, taskPane, std::move(task)};
        }
        // The count-th progress step of the task whose line in pane contains task.
        static Point Step(int32_t pane, std::string task, int32_t count)
        {
            return {STEP, -1, {}, count, pane, std::move(task)};
        }
        // The count-th Reach(name), counted from the task's line when task is given.
        static Point Reached(std::string name, int32_t count = 1, int32_t pane = -1, std::string task = {})
        {
            return {REACH, -1, std::move(name), count, pane, std::move(task)};
        }
    };

    // Made on the thread that controls the run. sink and listener receive every call (either may be
    // null).
    // The compiler using the gate must be gone, or its run over, before the gate goes.
    explicit CRunGate(COutputSink* sink = nullptr, CRunListener* listener = nullptr);
    CRunGate(const CRunGate&) = delete;
    CRunGate& operator=(const CRunGate&) = delete;

    // Arms point (replacing one armed before), counting from now. Also while a thread is held: the
    // next point is then counted from the Open that lets it go.
    void HoldAt(Point point);
    // Blocks until a thread is held at the armed point, running posted calls meanwhile. False when the
    // run ended first, or after timeout: a guard against a hung run, not a timing check.
    bool WaitUntilHeld(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Lets the held thread go on.
    void Open();
    // Whether a thread is held now.
    bool Held() const;
    // Progress steps made since the last point was armed (from its task's line, when it names one),
    // also after the hold.
    int32_t Steps() const;

    // A point of the test's own: holds the calling thread when it is the armed point.
    void Reach(const std::string& name);

    // On the gate's thread: runs call at once. Elsewhere: queues it and waits until the gate's thread
    // has run it. A wait longer than timeout counts as a deadlock: the call is dropped, Deadlocked()
    // becomes true and Post returns false, so a failing test ends instead of hanging.
    bool Post(std::function<void()> call, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // On the gate's thread: runs every call posted so far. Returns how many ran.
    int Pump();
    // Blocks until a call is posted and not yet run, i.e. until another thread waits for this one.
    // False when the run ended first, or after timeout (a guard).
    bool WaitUntilPosted(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Runs posted calls until the run has ended (OnRunEnded); false after timeout (a guard).
    bool PumpUntilEnded(std::chrono::milliseconds timeout = std::chrono::seconds(120));
    // True once a Post gave up waiting.
    bool Deadlocked() const;
    // True once OnRunEnded was told.
    bool Ended() const;

    // COutputSink: forwarded.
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
    int Create(uint16_t paneCount) override;

    // CRunListener: forwarded.
    void OnStageBegin(int32_t stage) override;
    void OnStageEnd(int32_t stage, bool cancelled) override;
    void OnRunEnded(const RunOutcome& outcome) override;

private:
    struct Call
    {
        std::function<void()> Function;
        bool Done = false;
    };

    // Counts the event towards the armed point and holds the calling thread there when it is reached.
    void Pass(Point::Kind kind, int32_t pane, const std::string& text);
    // Runs the queued calls; the caller holds lock, which is released while a call runs.
    int RunPosted(std::unique_lock<std::mutex>& lock);
    template <class Predicate> bool PumpUntil(std::chrono::milliseconds timeout, Predicate done);

    COutputSink* const m_Sink;
    CRunListener* const m_Listener;
    const std::thread::id m_Owner;

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    Point m_Point;
    bool m_Armed = false;
    bool m_Counting = false; // the task line of the point has been written (or it names none)
    int32_t m_Seen = 0;
    int32_t m_Steps = 0;
    bool m_Held = false;
    uint64_t m_Opened = 0; // bumped by every Open
    bool m_Ended = false;
    bool m_Deadlocked = false;
    std::deque<Call*> m_Queue;
};
