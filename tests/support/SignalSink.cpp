/*
 * Records each write and runs the one-shot actions whose pane and text match it, on the writing
 * thread, with one lock guarding messages and triggers.
 */
#include "tests/support/SignalSink.h"

void CSignalSink::On(int pane, const std::string& what, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Triggers.push_back({pane, what, std::move(action)});
}

std::vector<CSignalSink::Message> CSignalSink::Messages() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Messages;
}

bool CSignalSink::Written(int pane) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const Message& message : m_Messages)
        if (message.Pane == pane)
            return true;
    return false;
}

void CSignalSink::OnWritten(int pane, int flags, bool bullet, const std::string& text)
{
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Messages.push_back({pane, flags, bullet, text});
        for (Trigger& trigger : m_Triggers)
        {
            if (!trigger.Fired && trigger.Pane == pane && text.find(trigger.What) != std::string::npos)
            {
                // Set under the lock, so neither a second writer nor the action's own writes can
                // take it again.
                trigger.Fired = true;
                actions.push_back(trigger.Action);
            }
        }
    }
    // Run after the lock is released, because an action may call On or Messages, which take the
    // same lock.
    for (auto& action : actions)
        action();
}
