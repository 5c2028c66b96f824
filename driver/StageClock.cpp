/*
 * Times the running stage and its task, and turns the result into a short status text. BeginStage
 * comes first, then BeginTask, after which SetPosition and Step move the position; Read combines
 * them into a Reading for FormatStageTime. The mutex covers all state except the position, which
 * is atomic because Step changes it without the lock.
 */
#include "driver/StageClock.h"

#include "driver/ProgressEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
double Seconds(CStageClock::Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}
} // namespace

void CStageClock::BeginStage(int32_t stage, bool estimate, Clock::time_point at)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stage = stage;
    m_Estimate = estimate;
    m_StageBegin = at;
    // Holds back the estimate until BeginTask, so the previous stage's task cannot leak into this
    // one.
    m_Total = 0;
}

void CStageClock::EndRun()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stage = 0;
    m_Total = 0;
}

void CStageClock::BeginTask(int32_t total, Clock::time_point at)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Total = total;
    m_TaskBegin = at;
    m_Base = 0;
    m_Position.store(0, std::memory_order_relaxed);
}

void CStageClock::SetPosition(int32_t position, Clock::time_point at)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // With a total of 100, a first SetPosition(40) makes the base 40; at position 55, Read then
    // passes 15 units done of 60.
    if (position > 0 && m_Position.load(std::memory_order_relaxed) == 0)
    {
        m_Base = position;
        m_TaskBegin = at;
    }
    m_Position.store(position, std::memory_order_relaxed);
}

CStageClock::Reading CStageClock::Read(Clock::time_point now) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Reading reading;
    if (m_Stage == 0)
        return reading;
    reading.Stage = m_Stage;
    // A default now is taken before the lock, so a stage begun meanwhile could give a negative
    // time.
    reading.Elapsed = std::max(0.0, Seconds(now - m_StageBegin));
    if (m_Estimate && m_Total > 0)
        reading.Remaining =
            EstimateRemaining(std::max(0.0, Seconds(now - m_TaskBegin)),
                              m_Position.load(std::memory_order_relaxed) - m_Base, m_Total - m_Base);
    return reading;
}

std::string FormatClockTime(double seconds)
{
    // Cuts rather than rounds: 59.9 gives "0:59".
    const auto whole = static_cast<long long>(std::floor(std::max(0.0, seconds)));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::string FormatStageTime(const CStageClock::Reading& reading)
{
    if (reading.Stage == 0)
        return {};
    std::string text = FormatClockTime(reading.Elapsed);
    if (reading.Remaining)
        text += ", ~" + FormatClockTime(*reading.Remaining) + " left"; // a pace, not a promise
    return text;
}
