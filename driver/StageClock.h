#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// How long the running stage of a compile has taken and, in a stage told to estimate, how long its
// running task still needs at the pace it has kept (EstimateRemaining, the console's rule too): what a front
// end shows beside the panes while a long compile runs. Told of stages by the run's listener and of progress
// by its sink (on the run's threads), read from any thread.
class CStageClock
{
public:
    using Clock = std::chrono::steady_clock;

    struct Reading
    {
        int32_t Stage = 0;    // the running stage (1 to 6); 0 before the first one and after the run
        double Elapsed = 0.0; // seconds since the stage began
        std::optional<double> Remaining; // seconds the running task still needs, once that can be told
    };

    // A stage began; estimate: whether its tasks' remaining time is told (the full PVS compile).
    void BeginStage(int32_t stage, bool estimate, Clock::time_point at = Clock::now());
    // The run is over.
    void EndRun();
    // The sink's progress calls: a task of total units began, its position was set, it advanced. A task
    // whose position is set ahead before it has advanced began part done (a resumed full PVS): its pace
    // is counted from then, over what was left.
    void BeginTask(int32_t total, Clock::time_point at = Clock::now());
    void SetPosition(int32_t position, Clock::time_point at = Clock::now());
    void Step(int32_t delta) { m_Position.fetch_add(delta, std::memory_order_relaxed); }

    Reading Read(Clock::time_point now = Clock::now()) const;

private:
    mutable std::mutex m_Mutex;
    int32_t m_Stage = 0;
    bool m_Estimate = false;
    Clock::time_point m_StageBegin{};
    int32_t m_Total = 0;             // of the running task; 0 while none runs
    Clock::time_point m_TaskBegin{}; // or when the task's part done was set
    int32_t m_Base = 0;              // the position the task's pace counts from
    // Stepped on every unit of work, so not under the lock.
    std::atomic<int32_t> m_Position{0};
};

// A duration as a clock shows it, for the status bar: "0:07", "12:30", "1:02:03" (whole seconds, cut).
// The console says "7 s" (FormatDuration in driver/ProgressEstimate.h).
std::string FormatClockTime(double seconds);
// The short form of a reading: "0:41", or "0:41, ~2:10 left" with an estimate; empty without a stage.
std::string FormatStageTime(const CStageClock::Reading& reading);
