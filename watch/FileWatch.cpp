#include "watch/FileWatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin
{

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What a save does to a file or to the folder it stands in. IN_ATTRIB is a touch; the *_SELF events and
// IN_IGNORED say the folder itself went away, after which only polling can follow the files.
constexpr uint32_t FOLDER_EVENTS = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                   IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool PollingAsked()
{
    const char* poll = std::getenv("KESTRIN_WATCH_POLL");
    return poll && std::strcmp(poll, "1") == 0;
}

// A deadline that a timeout of days (or milliseconds::max()) cannot overflow.
Clock::time_point DeadlineAfter(std::chrono::milliseconds timeout)
{
    constexpr auto FAR = std::chrono::hours(24 * 365);
    return Clock::now() +
           (timeout > FAR ? std::chrono::duration_cast<std::chrono::milliseconds>(FAR) : timeout);
}

std::string FolderOf(const fs::path& file)
{
    const fs::path folder = file.parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

} // namespace

CFileWatch::CFileWatch(std::vector<std::string> files, std::chrono::milliseconds settle)
    : m_Settle(settle), m_Files(std::move(files))
{
    m_WakeRead = m_WakeWrite = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_WakeRead < 0)
    {
        int ends[2];
        if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0)
        {
            m_WakeRead = ends[0];
            m_WakeWrite = ends[1];
        }
    }
    if (!PollingAsked())
        m_Inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    {
        std::lock_guard lock(m_Mutex);
        WatchFolders();
    }
    m_Baseline = ReadStamps();
}

CFileWatch::~CFileWatch()
{
    if (m_Inotify >= 0)
        close(m_Inotify);
    if (m_WakeRead >= 0)
        close(m_WakeRead);
    if (m_WakeWrite >= 0 && m_WakeWrite != m_WakeRead)
        close(m_WakeWrite);
}

void CFileWatch::WatchFolders()
{
    // A file's own folder, where a rename over it lands, and the folder of what it links to, where an
    // in-place write through the link lands.
    for (const std::string& file : m_Files)
    {
        std::error_code error;
        const fs::path target = fs::weakly_canonical(fs::absolute(file, error), error);
        for (const fs::path& path : {fs::path(file), target})
        {
            if (path.empty() || !path.has_filename())
                continue;
            const std::string folder = FolderOf(path);
            const std::string name = path.filename().string();
            auto found = std::find_if(m_Folders.begin(), m_Folders.end(),
                                      [&](const Folder& f) { return f.Path == folder; });
            if (found == m_Folders.end())
                found = m_Folders.insert(m_Folders.end(), Folder{folder, -1, {}});
            if (std::find(found->Names.begin(), found->Names.end(), name) == found->Names.end())
                found->Names.push_back(name);
        }
    }
    m_Notify = m_Inotify >= 0 && m_WakeRead >= 0;
    for (Folder& folder : m_Folders)
    {
        folder.Watch = m_Inotify >= 0 ? inotify_add_watch(m_Inotify, folder.Path.c_str(), FOLDER_EVENTS) : -1;
        if (folder.Watch < 0)
            m_Notify = false; // a missing folder, or the kernel's limit of watches reached
    }
}

void CFileWatch::UnwatchFolders()
{
    for (const Folder& folder : m_Folders)
        if (folder.Watch >= 0)
            inotify_rm_watch(m_Inotify, folder.Watch);
    m_Folders.clear();
}

void CFileWatch::SetFiles(std::vector<std::string> files)
{
    {
        std::lock_guard lock(m_Mutex);
        UnwatchFolders();
        m_Files = std::move(files);
        WatchFolders();
        // Under the lock, so that a baseline taken meanwhile is either of the old files (and this is
        // reported) or of the new ones (and it is not).
        m_Reconfigured.store(true);
    }
    const uint64_t one = 1;
    if (m_WakeWrite >= 0)
        (void)!write(m_WakeWrite, &one, m_WakeWrite == m_WakeRead ? sizeof one : 1);
}

std::vector<std::string> CFileWatch::Files() const
{
    std::lock_guard lock(m_Mutex);
    return m_Files;
}

bool CFileWatch::UsesNotifications() const
{
    std::lock_guard lock(m_Mutex);
    return m_Notify;
}

void CFileWatch::Interrupt()
{
    // Only a lock-free store and write(2): both allowed in a signal handler.
    m_Interrupted.store(true);
    const uint64_t one = 1;
    if (m_WakeWrite >= 0)
        (void)!write(m_WakeWrite, &one, m_WakeWrite == m_WakeRead ? sizeof one : 1);
}

CFileWatch::Stamp CFileWatch::ReadStamp(const std::string& path)
{
    struct stat status = {};
    Stamp stamp;
    if (stat(path.c_str(), &status) != 0)
        return stamp;
    stamp.Exists = true;
    stamp.Size = static_cast<uint64_t>(status.st_size);
    stamp.ModifiedNs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.Inode = static_cast<uint64_t>(status.st_ino);
    stamp.Device = static_cast<uint64_t>(status.st_dev);
    return stamp;
}

std::vector<CFileWatch::Stamp> CFileWatch::ReadStamps() const
{
    const std::vector<std::string> files = Files();
    std::vector<Stamp> stamps;
    stamps.reserve(files.size());
    for (const std::string& file : files)
        stamps.push_back(ReadStamp(file));
    return stamps;
}

bool CFileWatch::DrainEvents()
{
    std::lock_guard lock(m_Mutex);
    if (m_Inotify < 0)
        return false;
    bool touched = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;)
    {
        const ssize_t got = read(m_Inotify, buffer, sizeof buffer);
        if (got <= 0)
            break; // EAGAIN: the queue is empty
        for (ssize_t at = 0; at < got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW)
            {
                touched = true;
                continue;
            }
            auto folder = std::find_if(m_Folders.begin(), m_Folders.end(),
                                       [&](const Folder& f) { return f.Watch == event->wd; });
            if (folder == m_Folders.end())
                continue; // a folder watched before SetFiles
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
            {
                m_Notify = false;
                touched = true;
                continue;
            }
            if (event->len > 0 &&
                std::find(folder->Names.begin(), folder->Names.end(), event->name) != folder->Names.end())
                touched = true;
        }
    }
    return touched;
}

CFileWatch::EPoll CFileWatch::Poll(Clock::time_point deadline)
{
    for (;;)
    {
        const bool notify = UsesNotifications();
        Clock::time_point until = deadline;
        if (!notify)
        {
            // Four looks per settle time: a save is seen within a quarter of it.
            const auto interval =
                std::clamp(m_Settle / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(50));
            until = std::min(deadline, Clock::now() + interval);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd fds[2] = {{m_WakeRead, POLLIN, 0}, {notify ? m_Inotify : -1, POLLIN, 0}};
        // An hour at most per call: a far deadline must not overflow poll's int.
        const int ready = poll(fds, 2, static_cast<int>(std::clamp<int64_t>(left, 0, 3600 * 1000)));
        if (ready < 0 && errno != EINTR)
            return POLL_QUIET;
        if (fds[0].revents & POLLIN)
        {
            uint64_t count = 0;
            while (read(m_WakeRead, &count, m_WakeRead == m_WakeWrite ? sizeof count : 1) > 0)
            {
            }
        }
        if (m_Interrupted.exchange(false))
            return POLL_INTERRUPTED;
        if (m_Reconfigured.exchange(false))
            return POLL_RECONFIGURED;
        if ((fds[1].revents & POLLIN) && DrainEvents())
            return POLL_EVENT;
        if (ready == 0 || Clock::now() >= until)
            return POLL_QUIET;
        // A signal, or events about other files of the folder: wait on until the deadline.
    }
}

void CFileWatch::TakeBaseline()
{
    DrainEvents();
    std::vector<std::string> files;
    {
        // The stamps are of the files set now: a SetFiles already done needs no second report.
        std::lock_guard lock(m_Mutex);
        m_Reconfigured.store(false);
        files = m_Files;
    }
    m_Baseline.clear();
    for (const std::string& file : files)
        m_Baseline.push_back(ReadStamp(file));
}

CFileWatch::EWake CFileWatch::WaitForChange(std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = DeadlineAfter(timeout);
    for (;;)
    {
        if (ReadStamps() != m_Baseline)
        {
            TakeBaseline();
            return EWake::CHANGED;
        }
        switch (Poll(deadline))
        {
        case POLL_INTERRUPTED:
            return EWake::INTERRUPTED;
        case POLL_EVENT:
        case POLL_RECONFIGURED:
            // An event counts even when the stamp looks the same: two writes of one size within the
            // file system's clock tick leave equal stamps.
            TakeBaseline();
            return EWake::CHANGED;
        case POLL_QUIET:
            break;
        }
        if (Clock::now() >= deadline && ReadStamps() == m_Baseline)
            return EWake::TIMED_OUT;
    }
}

CFileWatch::EWake CFileWatch::WaitUntilSettled(std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = DeadlineAfter(timeout);
    std::vector<Stamp> stamps = ReadStamps();
    Clock::time_point quietUntil = Clock::now() + m_Settle;
    for (;;)
    {
        switch (Poll(std::min(quietUntil, deadline)))
        {
        case POLL_INTERRUPTED:
            return EWake::INTERRUPTED;
        case POLL_EVENT:
        case POLL_RECONFIGURED:
            stamps = ReadStamps();
            quietUntil = Clock::now() + m_Settle;
            continue;
        case POLL_QUIET:
            break;
        }
        if (std::vector<Stamp> now = ReadStamps(); now != stamps)
        {
            stamps = std::move(now);
            quietUntil = Clock::now() + m_Settle;
            continue;
        }
        if (Clock::now() >= quietUntil)
        {
            // The last look: a write that came with the deadline restarts the settle time.
            if (DrainEvents() || ReadStamps() != stamps)
            {
                stamps = ReadStamps();
                quietUntil = Clock::now() + m_Settle;
                continue;
            }
            m_Baseline = std::move(stamps);
            return EWake::CHANGED;
        }
        if (Clock::now() >= deadline)
            return EWake::TIMED_OUT;
    }
}

} // namespace kestrin
