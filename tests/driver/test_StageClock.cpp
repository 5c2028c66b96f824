// The stage time a front end shows during a long compile: the pace estimate of a running task, the
// clock's forms, and a clock fed as a run feeds it (stage events, then a task's progress calls).
#include "driver/StageClock.h"

#include "driver/ProgressEstimate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

TEST(StageClock, TheEstimateExtrapolatesThePaceOnceSomeOfTheTaskIsDone)
{
    struct Case
    {
        double Elapsed;
        int64_t Done, Total;
        std::optional<double> Remaining;
    };
    const Case cases[] = {
        {10.0, 25, 100, 30.0},                            // a quarter in ten seconds: thirty more
        {10.0, 1, 1000, 9990.0},                          //
        {0.0, 50, 100, 0.0},                              //
        {10.0, 0, 100, std::nullopt},                     // nothing done: no pace yet
        {10.0, 100, 100, std::nullopt},                   // complete
        {10.0, 120, 100, std::nullopt},                   //
        {10.0, 5, 0, std::nullopt},                       // no task
        {10.0, 3'000'000'000, 4'000'000'000, 10.0 / 3.0}, // beyond 32 bits
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Done) + " of " + std::to_string(c.Total));
        const std::optional<double> remaining = EstimateRemaining(c.Elapsed, c.Done, c.Total);
        ASSERT_EQ(remaining.has_value(), c.Remaining.has_value());
        if (remaining)
        {
            EXPECT_DOUBLE_EQ(*remaining, *c.Remaining);
        }
    }
}

TEST(StageClock, DurationsReadAsAClock)
{
    const std::pair<double, const char*> cases[] = {
        {0.0, "0:00"},     {7.9, "0:07"},       {59.99, "0:59"},       {60.0, "1:00"}, {754.0, "12:34"},
        {3599.5, "59:59"}, {3600.0, "1:00:00"}, {90061.0, "25:01:01"}, {-3.0, "0:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(FormatClockTime(seconds), text) << seconds;
}

TEST(StageClock, ReadsTheRunningStageAndTheEstimateOfItsTaskOnlyWhereAsked)
{
    using namespace std::chrono_literals;
    const CStageClock::Clock::time_point start{};
    CStageClock clock;
    EXPECT_EQ(clock.Read(start).Stage, 0);
    EXPECT_EQ(FormatStageTime(clock.Read(start)), "");

    // A stage that is not asked to estimate tells its time only, whatever its tasks do.
    clock.BeginStage(3, false, start);
    clock.BeginTask(200, start + 1s);
    clock.SetPosition(0);
    clock.Step(50);
    CStageClock::Reading reading = clock.Read(start + 5s);
    EXPECT_EQ(reading.Stage, 3);
    EXPECT_DOUBLE_EQ(reading.Elapsed, 5.0);
    EXPECT_FALSE(reading.Remaining);
    EXPECT_EQ(FormatStageTime(reading), "0:05");

    // The full PVS: no estimate before its first task has made progress, then the pace of the task
    // under way, counted from the task's own start.
    clock.BeginStage(5, true, start + 10s);
    EXPECT_FALSE(clock.Read(start + 11s).Remaining);
    clock.BeginTask(1000, start + 12s);
    clock.SetPosition(0);
    EXPECT_FALSE(clock.Read(start + 13s).Remaining);
    clock.Step(100);
    clock.Step(150);
    reading = clock.Read(start + 22s);
    EXPECT_DOUBLE_EQ(reading.Elapsed, 12.0);
    ASSERT_TRUE(reading.Remaining);
    EXPECT_DOUBLE_EQ(*reading.Remaining, 30.0);
    EXPECT_EQ(FormatStageTime(reading), "0:12, ~0:30 left");
    // The next task starts its own pace.
    clock.BeginTask(10, start + 100s);
    EXPECT_FALSE(clock.Read(start + 101s).Remaining);
    // A task that begins part done (a resumed full PVS): the pace of the rest, from when it was set.
    clock.BeginTask(1000, start + 200s);
    clock.SetPosition(600, start + 210s);
    EXPECT_FALSE(clock.Read(start + 215s).Remaining);
    clock.Step(100);
    reading = clock.Read(start + 220s);
    ASSERT_TRUE(reading.Remaining);
    EXPECT_DOUBLE_EQ(*reading.Remaining, 30.0); // 100 of the 400 left in 10 s

    clock.EndRun();
    EXPECT_EQ(clock.Read(start + 102s).Stage, 0);
}
