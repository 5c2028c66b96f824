/*
 * Measures frame times as differences between clock readings and turns a running count of frames
 * into a frame rate.
 */
#include "preview/Timer.h"

#include <chrono>

static int64_t SteadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CTimer::CTimer() : CTimer(Clock()) {}

CTimer::CTimer(Clock clock) : m_Clock(clock ? std::move(clock) : Clock(SteadyNanoseconds))
{
    m_LastTime = m_Clock();
}

void CTimer::Tick(float lockRate)
{
    int64_t now = m_Clock();
    float elapsed = static_cast<float>(now - m_LastTime) * m_SecondsPerTick;
    if (lockRate > 0.0f)
    {
        // Spins on the clock without sleeping; a lockRate of 50 holds the frame until 0.02 seconds
        // have passed.
        while (elapsed < 1.0f / lockRate)
        {
            now = m_Clock();
            elapsed = static_cast<float>(now - m_LastTime) * m_SecondsPerTick;
        }
    }
    m_TimeElapsed = elapsed;
    m_LastTime = now;
    ++m_FrameCount;
    m_FPSTimeElapsed += elapsed;
    // With frames of 0.4 seconds the third one brings the sum to 1.2, so the rate becomes 3 and
    // both counters restart from zero.
    if (m_FPSTimeElapsed > 1.0f)
    {
        m_FrameRate = m_FrameCount;
        m_FrameCount = 0;
        m_FPSTimeElapsed = 0.0f;
    }
}

int32_t CTimer::GetFrameRate(std::string* text) const
{
    if (text)
        *text = std::to_string(m_FrameRate) + " FPS";
    return m_FrameRate;
}
