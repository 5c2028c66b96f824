// The file watch as editors save: in place and by renaming a temporary over the file, with
// notifications and with the polling fallback. Every wait is one of the watch's own calls, with a
// timeout generous enough that hitting it means the save was missed.
#include "watch/FileWatch.h"

#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using kestrin::CFileWatch;
using EWake = CFileWatch::EWake;
using namespace std::chrono_literals;

namespace
{

constexpr auto GENEROUS = 10s;
// Long enough for a stray second report to show, short enough to keep the test quick.
constexpr auto QUIET = 300ms;

void WriteInPlace(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    out << text;
}

void WriteAndRename(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    std::ofstream(temporary, std::ios::binary) << text;
    std::filesystem::rename(temporary, path);
}

enum class Mode
{
    NOTIFY,
    POLL
};

// Sets KESTRIN_WATCH_POLL for the watches made while it lives.
class CModeGuard
{
public:
    explicit CModeGuard(Mode mode)
    {
        if (mode == Mode::POLL)
            setenv("KESTRIN_WATCH_POLL", "1", 1);
        else
            unsetenv("KESTRIN_WATCH_POLL");
    }
    ~CModeGuard() { unsetenv("KESTRIN_WATCH_POLL"); }
};

class FileWatchModes : public testing::TestWithParam<Mode>
{
};

// Each way of saving is one change, reported once and settled once; the watch then stays quiet.
TEST_P(FileWatchModes, EachSaveIsSeenOnceAndSettles)
{
    const CModeGuard mode(GetParam());
    CScratchDir dir;
    const std::string level = dir.Write("level.map", "{ }\n");
    dir.Write("other.map", "{ }\n");
    CFileWatch watch({level}, 50ms);
    EXPECT_EQ(watch.UsesNotifications(), GetParam() == Mode::NOTIFY);

    struct Save
    {
        const char* Name;
        void (*Write)(const std::string&, const std::string&);
    };
    for (const Save save : {Save{"in place", WriteInPlace}, Save{"rename over", WriteAndRename}})
    {
        SCOPED_TRACE(save.Name);
        const std::string text = std::string("// ") + save.Name + "\n{ }\n";
        save.Write(level, text);
        ASSERT_EQ(watch.WaitForChange(GENEROUS), EWake::CHANGED);
        ASSERT_EQ(watch.WaitUntilSettled(GENEROUS), EWake::CHANGED);
        EXPECT_EQ(CScratchDir::Read(level), text);
        EXPECT_EQ(watch.WaitForChange(QUIET), EWake::TIMED_OUT);
    }
    // A save of another file of the folder is none of the watch's business.
    WriteAndRename(dir.File("other.map"), "{ }\n{ }\n");
    EXPECT_EQ(watch.WaitForChange(QUIET), EWake::TIMED_OUT);
}

// A writer that keeps writing for three settle times: the watch settles only after its last write, on
// the last text, and reports it once.
TEST_P(FileWatchModes, BurstSettlesOnceOnTheLastWrite)
{
    const CModeGuard mode(GetParam());
    CScratchDir dir;
    const std::string level = dir.Write("level.map", "start\n");
    constexpr auto SETTLE = 250ms; // longer than any stall of the writer thread
    CFileWatch watch({level}, SETTLE);

    std::atomic<bool> done{false};
    std::string last;
    std::thread writer(
        [&]
        {
            const auto end = std::chrono::steady_clock::now() + 3 * SETTLE;
            for (int i = 0; std::chrono::steady_clock::now() < end; ++i)
            {
                last = "write " + std::to_string(i) + "\n";
                (i % 2 ? WriteInPlace : WriteAndRename)(level, last);
            }
            done = true;
        });
    ASSERT_EQ(watch.WaitForChange(GENEROUS), EWake::CHANGED);
    const EWake settled = watch.WaitUntilSettled(GENEROUS);
    const bool finished = done.load();
    writer.join();
    ASSERT_EQ(settled, EWake::CHANGED);
    EXPECT_TRUE(finished) << "settled while the file was still being written";
    EXPECT_EQ(CScratchDir::Read(level), last);
    EXPECT_EQ(watch.WaitForChange(QUIET), EWake::TIMED_OUT);
}

// A file whose folder does not exist yet is polled for, and seen once it is made.
TEST_P(FileWatchModes, FileInAFolderMadeLater)
{
    const CModeGuard mode(GetParam());
    CScratchDir dir;
    const std::string level = dir.File("later/level.map");
    CFileWatch watch({level}, 20ms);
    EXPECT_FALSE(watch.UsesNotifications());
    dir.Write("later/level.map", "{ }\n");
    ASSERT_EQ(watch.WaitForChange(GENEROUS), EWake::CHANGED);
    EXPECT_EQ(watch.WaitUntilSettled(GENEROUS), EWake::CHANGED);
}

INSTANTIATE_TEST_SUITE_P(Modes, FileWatchModes, testing::Values(Mode::NOTIFY, Mode::POLL),
                         [](const testing::TestParamInfo<Mode>& param)
                         { return param.param == Mode::NOTIFY ? "Notify" : "Poll"; });

CFileWatch* g_SignalledWatch = nullptr;

extern "C" void InterruptWatch(int)
{
    g_SignalledWatch->Interrupt();
}

// Interrupt wakes a waiter at once, from another thread or a signal handler; one given while nobody
// waits is kept for the next wait, and each is taken once.
TEST(FileWatch, InterruptWakesTheWaiter)
{
    CScratchDir dir;
    CFileWatch watch({dir.Write("level.map", "{ }\n")}, 50ms);

    EWake woken = EWake::TIMED_OUT;
    std::thread waiter([&] { woken = watch.WaitForChange(60s); });
    watch.Interrupt();
    waiter.join();
    EXPECT_EQ(woken, EWake::INTERRUPTED);
    EXPECT_EQ(watch.WaitForChange(QUIET), EWake::TIMED_OUT);

    g_SignalledWatch = &watch;
    struct sigaction action = {}, previous = {};
    action.sa_handler = InterruptWatch;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous);
    std::raise(SIGUSR1);
    EXPECT_EQ(watch.WaitUntilSettled(60s), EWake::INTERRUPTED);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(watch.WaitUntilSettled(60s), EWake::CHANGED);
}

// SetFiles wakes the waiter with CHANGED and moves the watch to the new file.
TEST(FileWatch, SetFilesFollowsTheNewFile)
{
    CScratchDir dir;
    const std::string before = dir.Write("before.map", "{ }\n");
    const std::string after = dir.Write("sub/after.map", "{ }\n");
    CFileWatch watch({before}, 20ms);

    EWake woken = EWake::TIMED_OUT;
    std::thread waiter([&] { woken = watch.WaitForChange(60s); });
    watch.SetFiles({after});
    waiter.join();
    EXPECT_EQ(woken, EWake::CHANGED);
    EXPECT_EQ(watch.Files(), std::vector<std::string>{after});

    WriteAndRename(before, "old\n");
    EXPECT_EQ(watch.WaitForChange(QUIET), EWake::TIMED_OUT);
    WriteInPlace(after, "new\n");
    EXPECT_EQ(watch.WaitForChange(GENEROUS), EWake::CHANGED);
}

} // namespace
