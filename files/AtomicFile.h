#pragma once

// Every output file (compiled scenes, workspaces, logs, statistics, portal, point and Wavefront files) is
// written to a temporary file in the target's folder and renamed onto the target only once it is complete,
// so a failed or interrupted write never leaves a truncated file where a good one was. The temporary file
// is removed on every failure path.
//
// Interruption by a signal: each temporary file is entered in a small registry of live temporary files for
// as long as it exists, so that a signal handler can remove them before the process ends. The registry is
// lock-free and fixed-size: ForEachLiveTempFile reads it without allocating, locking or calling anything
// but the given function, and is async-signal-safe as long as that function is (a handler passes one
// that calls unlink(2); this layer uses no platform calls itself). A path too long for a slot, or a
// temporary file opened while every slot is taken, is written as usual but not registered.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// A temporary file being written: the open file (null once closed), its path and its registry slot.
struct TempFile
{
    std::FILE* File = nullptr;
    std::string Path;
    int32_t Slot = -1; // -1: not registered
};

// Creates "<target file name>.<12 hex digits>.tmp" next to target, never reusing an existing name, opened
// for binary writing and entered in the registry. False (temp empty) when no file can be created there.
bool OpenTempBeside(const std::string& target, TempFile& temp);
// Leaves the registry once the writer has renamed the closed temporary file onto its target. temp is empty
// afterwards.
void ForgetTemp(TempFile& temp);
// Closes (if still open) and removes the temporary file, and leaves the registry. temp is empty afterwards.
void RemoveTemp(TempFile& temp);

// Writes bytes to path through a temporary file. False, leaving path untouched and nothing behind, when
// the file cannot be created, written, closed or renamed, or when path names a folder.
bool WriteFileAtomically(const std::string& path, std::string_view bytes);

// Why this thread's last failed write failed, as the system says it (": Permission denied"), with the
// separator; empty when the failure was not the system's.
std::string WriteFailureReason();

// A stop asked for by a signal: from then on no temporary file is renamed onto its target (the writer
// fails and removes it), so a write the signal interrupts leaves the earlier file as it was. Lock-free and
// async-signal-safe; AllowCommits lifts it for the next run.
void StopCommits();
void AllowCommits();
bool CommitsStopped();
// Called with each temporary file's path once it is open, before anything is written to it: lets a test
// act in the middle of a write (null: nothing).
void SetTempOpenedHook(void (*hook)(const char* path));

// True when a and b name the same file: the same file on disk (through links or other spellings), or, when
// either does not exist yet, the same normalised absolute path. Guards the files a run writes against the
// files it reads.
bool IsSameFile(const std::string& a, const std::string& b);

// Calls visit(path) for every temporary file now live, without allocating or locking. For signal paths.
void ForEachLiveTempFile(void (*visit)(const char* path));
// Number of temporary files now live in the registry (tests).
int32_t LiveTempFileCount();
