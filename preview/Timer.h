#pragma once

// Frame timing of the preview: the time of the last frame and the frames counted in the last whole second.

#include <cstdint>
#include <functional>
#include <string>

class CTimer
{
public:
    // Reads the current time in nanoseconds; must never run backwards.
    using Clock = std::function<int64_t()>;

    // On std::chrono::steady_clock.
    CTimer();
    // On the given clock (tests drive time by hand); a null clock means steady_clock.
    explicit CTimer(Clock clock);

    // Ends a frame: its elapsed time is the time since the previous Tick (or the construction). With lockRate
    // > 0 it waits until at least 1 / lockRate seconds have passed. Once more than a second has accumulated,
    // the frames counted in it become the frame rate and counting starts again.
    void Tick(float lockRate = 0.0f);
    // Seconds of the last frame.
    float GetTimeElapsed() const { return m_TimeElapsed; }
    // Frames counted in the last completed second; text, when given, receives the rate followed by " FPS".
    int32_t GetFrameRate(std::string* text = nullptr) const;
    // The clock's current time in whole milliseconds.
    int64_t Milliseconds() const { return m_Clock() / 1000000; }

private:
    Clock m_Clock;
    float m_SecondsPerTick = 1.0e-9f;
    float m_TimeElapsed = 0.0f;
    int64_t m_LastTime = 0;
    int32_t m_FrameRate = 0;
    int32_t m_FrameCount = 0;
    float m_FPSTimeElapsed = 0.0f;
};
