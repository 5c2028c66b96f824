#pragma once

#include "driver/MemorySink.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// An in-memory sink for tests of the compile run. It records every Write and lets a test run an
// action on the writing thread when a given message appears (e.g. Stop when a stage opens). To hold
// the worker at a point and wait for it from the test thread, put a CRunGate (RunGate.h) in front.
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

    mutable std::mutex m_Lock;
    std::vector<Message> m_Messages;
    std::vector<Trigger> m_Triggers;
};
