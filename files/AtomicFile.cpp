#include "files/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace
{

// Slot states: free, being filled or emptied by its writer, live (the path may be read).
constexpr int kFree = 0;
constexpr int kBusy = 1;
constexpr int kLive = 2;
constexpr size_t kSlots = 32;
constexpr size_t kPathBytes = 4096;

struct Slot
{
    std::atomic<int> State{kFree};
    char Path[kPathBytes] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the registry is read from signal handlers");

// Process-wide by nature (a signal ends the whole process), and constant-initialised, so that a signal
// handler never runs an initialiser.
constinit Slot g_Registry[kSlots];
constinit std::atomic<bool> g_CommitsStopped{false};
thread_local std::string t_FailureReason;

// Notes errno's reason for WriteFailureReason.
void NoteSystemError(int code)
{
    t_FailureReason = code != 0 ? std::string(": ") + std::strerror(code) : std::string();
}
static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");
constinit std::atomic<void (*)(const char*)> g_TempOpenedHook{nullptr};

int32_t Enter(const std::string& path)
{
    if (path.size() >= kPathBytes)
        return -1;
    for (size_t i = 0; i < kSlots; ++i)
    {
        Slot& slot = g_Registry[i];
        int expected = kFree;
        if (slot.State.compare_exchange_strong(expected, kBusy, std::memory_order_acquire))
        {
            std::memcpy(slot.Path, path.c_str(), path.size() + 1);
            slot.State.store(kLive, std::memory_order_release);
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

void Leave(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= kSlots)
        return;
    g_Registry[index].State.store(kFree, std::memory_order_release);
}

} // namespace

bool OpenTempBeside(const std::string& target, TempFile& temp)
{
    temp = {};
    t_FailureReason.clear();
    // The temporary file must sit in the target's folder so that the final rename stays on one file system
    // and replaces the target in one step. "x" refuses to reuse a name that another writer holds.
    std::random_device random;
    static const char digits[] = "0123456789abcdef";
    for (int attempt = 0; attempt < 16 && !temp.File; ++attempt)
    {
        std::string suffix;
        for (int i = 0; i < 2; ++i)
        {
            const uint32_t value = random();
            for (int k = 0; k < 8; ++k)
                suffix += digits[(value >> (4 * k)) & 15u];
        }
        // Next to the target; a very long file name is shortened so that the suffix still fits.
        const std::filesystem::path path(target);
        const std::string name = path.filename().string().substr(0, 200);
        temp.Path = (path.parent_path() / (name + "." + suffix.substr(0, 12) + ".tmp")).string();
        temp.File = std::fopen(temp.Path.c_str(), "wbx");
        if (!temp.File && errno != EEXIST)
            break;
    }
    if (!temp.File)
    {
        NoteSystemError(errno);
        temp = {};
        return false;
    }
    temp.Slot = Enter(temp.Path);
    if (void (*hook)(const char*) = g_TempOpenedHook.load())
        hook(temp.Path.c_str());
    return true;
}

std::string WriteFailureReason()
{
    return t_FailureReason;
}

void StopCommits()
{
    g_CommitsStopped.store(true);
}

void AllowCommits()
{
    g_CommitsStopped.store(false);
}

bool CommitsStopped()
{
    return g_CommitsStopped.load();
}

void SetTempOpenedHook(void (*hook)(const char* path))
{
    g_TempOpenedHook.store(hook);
}

bool IsSameFile(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error))
        return fs::equivalent(a, b, error);
    return fs::weakly_canonical(fs::absolute(a), error) == fs::weakly_canonical(fs::absolute(b), error);
}

void ForgetTemp(TempFile& temp)
{
    Leave(temp.Slot);
    temp = {};
}

void RemoveTemp(TempFile& temp)
{
    if (temp.File)
        std::fclose(temp.File);
    if (!temp.Path.empty())
    {
        std::error_code error;
        std::filesystem::remove(temp.Path, error);
    }
    Leave(temp.Slot);
    temp = {};
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes)
{
    t_FailureReason.clear();
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
    {
        t_FailureReason = ": it is a folder";
        return false;
    }
    TempFile temp;
    if (!OpenTempBeside(path, temp))
        return false;
    errno = 0;
    bool ok =
        std::fwrite(bytes.data(), 1, bytes.size(), temp.File) == bytes.size() && std::fflush(temp.File) == 0;
    // The close is checked as well: on some file systems the write error surfaces only there.
    ok = std::fclose(temp.File) == 0 && ok;
    temp.File = nullptr;
    if (!ok)
        NoteSystemError(errno);
    else if (CommitsStopped())
    {
        t_FailureReason = ": stopped by a signal";
        ok = false;
    }
    else
    {
        std::filesystem::rename(temp.Path, path, error);
        ok = !error;
        if (!ok)
            t_FailureReason = ": " + error.message();
    }
    if (ok)
        ForgetTemp(temp);
    else
        RemoveTemp(temp);
    return ok;
}

void ForEachLiveTempFile(void (*visit)(const char* path))
{
    for (Slot& slot : g_Registry)
        if (slot.State.load(std::memory_order_acquire) == kLive)
            visit(slot.Path);
}

int32_t LiveTempFileCount()
{
    int32_t count = 0;
    for (Slot& slot : g_Registry)
        if (slot.State.load(std::memory_order_acquire) == kLive)
            ++count;
    return count;
}
