#pragma once

#include "driver/MemorySink.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// An in-memory sink for thread tests of the compile run. It records every Write, lets a test
// run an action on the writing thread when a given message appears (e.g. Stop when a stage
// opens), and lets the test thread wait for a message. Synchronising on messages instead of
// sleeping keeps the tests deterministic.
class CSignalSink : public CMemorySink
{
public:
    struct Message
    {
        int Pane;
        int Flags;
        bool Bullet;
        std::string Text;
    };

    using CMemorySink::CMemorySink;

    // Runs action once, on the writing thread, right after the first later write to pane whose
    // text contains what. The action may call into the sink and the compiler.
    void On(int pane, const std::string& what, std::function<void()> action);
    // Blocks until a write to pane containing what has been made (also one made earlier).
    // False when timeout passes first: a guard against a hung run, not a timing check.
    bool WaitFor(int pane, const std::string& what,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
    // Every write so far, in order.
    std::vector<Message> Messages() const;
    // Whether any write went to pane.
    bool Written(int pane) const;

protected:
    void OnWritten(int pane, int flags, bool bullet, const std::string& text) override;

private:
    struct Trigger
    {
        int Pane;
        std::string What;
        std::function<void()> Action;
        bool Fired = false;
    };

    bool Seen(int pane, const std::string& what) const; // caller holds m_Lock

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Message> m_Messages;
    std::vector<Trigger> m_Triggers;
};
