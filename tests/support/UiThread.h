#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A stand-in for a user-interface thread's event loop in headless tests: another thread posts a
// call and waits until the owning thread has run it (what Qt::BlockingQueuedConnection does), and
// the owning thread runs the posted calls whenever it pumps. A test can so reproduce a worker
// that waits for the user-interface thread while that thread calls Pause, Stop or a destructor.
class CUiThread
{
public:
    // Made on the thread that owns the loop.
    CUiThread() : m_Owner(std::this_thread::get_id()) {}

    bool IsOwner() const { return std::this_thread::get_id() == m_Owner; }

    // On the owning thread: runs call at once. Elsewhere: queues it and waits until a Pump has
    // run it. A wait longer than timeout counts as a deadlock: the call is dropped, Deadlocked()
    // becomes true and Post returns false, so a failing test ends instead of hanging.
    bool Post(std::function<void()> call, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // On the owning thread: runs every call posted so far. Returns how many ran.
    int Pump();
    // On the owning thread: waits until a call is posted and not yet run, i.e. until another
    // thread waits for this one; false when timeout passes first.
    bool WaitUntilPosted(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True once a Post gave up waiting.
    bool Deadlocked() const;

private:
    struct Call
    {
        std::function<void()> Function;
        bool Done = false;
    };

    const std::thread::id m_Owner;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<Call*> m_Queue;
    bool m_Deadlocked = false;
};
