#pragma once

// Watching a level's files for saves, for the front ends that recompile on every save (kestrin watch, the
// desktop application's Watch Scene File). Qt-free, so both share one set of rules for what a save is.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kestrin
{

// Watches a few files for saves. Uses inotify on the files' folders (so a save that writes a temporary
// and renames it over the file is seen, as is an in-place write), and polls the files' stamps (size,
// modification time in ns, inode) when notifications are unavailable or KESTRIN_WATCH_POLL=1 is set.
// Never busy-loops: idle costs no measurable CPU.
//
// One thread waits (WaitForChange, WaitUntilSettled); SetFiles and Interrupt may be called from any
// thread, Interrupt also from a signal handler.
class CFileWatch
{
public:
    explicit CFileWatch(std::vector<std::string> files,
                        std::chrono::milliseconds settle = std::chrono::milliseconds(100));
    ~CFileWatch();
    CFileWatch(const CFileWatch&) = delete;
    CFileWatch& operator=(const CFileWatch&) = delete;

    // Watches these files from now on (e.g. a workspace's scene path changed); a waiting call returns
    // CHANGED, since what the files say has changed with them.
    void SetFiles(std::vector<std::string> files);
    std::vector<std::string> Files() const;
    bool UsesNotifications() const; // false: the polling fallback
    std::chrono::milliseconds SettleTime() const { return m_Settle; }

    enum class EWake
    {
        CHANGED,
        INTERRUPTED,
        TIMED_OUT
    };
    // Returns CHANGED at the first sign of a change to any file since the last call (not settled).
    EWake WaitForChange(std::chrono::milliseconds timeout);
    // Returns CHANGED once every file has kept the same stamp for the settle time (a half-written file is
    // never reported as settled); a further change restarts the settle time.
    EWake WaitUntilSettled(std::chrono::milliseconds timeout);
    // From any thread, and async-signal-safe: wakes a waiting call with INTERRUPTED. An interrupt that
    // comes while no call waits is kept for the next call, so none is lost between two waits.
    void Interrupt();

    // What a save changes of a file; a missing file has Exists false.
    struct Stamp
    {
        bool Exists = false;
        uint64_t Size = 0;
        int64_t ModifiedNs = 0;
        uint64_t Inode = 0;
        uint64_t Device = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp ReadStamp(const std::string& path);

private:
    struct Folder
    {
        std::string Path;
        int Watch = -1;
        std::vector<std::string> Names; // the watched files in it
    };
    enum EPoll
    {
        POLL_QUIET,       // nothing happened before the deadline
        POLL_EVENT,       // a watched file was touched (or the kernel's queue overflowed)
        POLL_INTERRUPTED, // Interrupt
        POLL_RECONFIGURED // SetFiles
    };

    void WatchFolders();   // with m_Mutex held
    void UnwatchFolders(); // with m_Mutex held
    std::vector<Stamp> ReadStamps() const;
    // Blocks until a file event, a wake-up or the deadline; in polling mode the deadline is at most one
    // poll interval away.
    EPoll Poll(std::chrono::steady_clock::time_point deadline);
    // Reads the pending notifications; true when one concerns a watched file.
    bool DrainEvents();
    // The stamps a later change is measured against, after the notifications they already include.
    void TakeBaseline();
    EWake Wake(EPoll poll);

    const std::chrono::milliseconds m_Settle;
    mutable std::mutex m_Mutex; // m_Files, m_Folders, m_Notify
    std::vector<std::string> m_Files;
    std::vector<Folder> m_Folders;
    int m_Inotify = -1;
    bool m_Notify = false;
    int m_WakeRead = -1; // an eventfd (read and write the same) or a pipe's two ends
    int m_WakeWrite = -1;
    std::atomic<bool> m_Interrupted{false};
    std::atomic<bool> m_Reconfigured{false};
    std::vector<Stamp> m_Baseline; // only the waiting thread
};

} // namespace kestrin
