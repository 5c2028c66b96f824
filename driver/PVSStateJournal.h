#pragma once

// The journal of a long full PVS kept in a state file: every so often while the flow runs, and once more
// when it is stopped, the final rows of the entries it finished are written to the file; a run asked to
// resume takes the rows of a file that matches its level and options and walks only the rest. A file
// that does not match is refused with the reason and the flow starts from the beginning. The job
// removes the file once the compile it belongs to is written.

#include "files/PVSStateFile.h"
#include "vis/PVSFlowJournal.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The key of the flow a processor is about to run: its geometry, portals and might-see rows, and the
// options that change its rows. Valid after the initial flow.
PVSStateKey PVSFlowKey(const CPVSProcessor& processor);

class CPVSStateJournal : public IPVSFlowJournal
{
public:
    // The state file at path; resume: take its rows when it matches. Writes it every interval while the
    // flow runs (zero or less: only when it is stopped).
    CPVSStateJournal(std::string path, bool resume, std::chrono::duration<double> interval);
    ~CPVSStateJournal() override;
    CPVSStateJournal(const CPVSStateJournal&) = delete;
    CPVSStateJournal& operator=(const CPVSStateJournal&) = delete;

    std::vector<int32_t> Restore(CPVSProcessor& processor) override;
    void Finished(int32_t entry, const uint64_t* row) override;
    void EndFlow(bool complete) override;

    const std::string& Path() const { return m_Path; }
    // After the run: whether the full flow finished every row in it, how many entries it took from the
    // file (and of how many), and what it has to tell the front end (what was resumed, a refused file, a
    // failed write, where a stopped run's rows were kept).
    bool Completed() const { return m_Completed; }
    int32_t RestoredEntries() const { return m_Restored; }
    int32_t Entries() const { return static_cast<int32_t>(m_Key.Entries); }
    const std::vector<std::string>& Notes() const { return m_Notes; }
    // State files written in this run (tests).
    int32_t Writes() const;
    // Blocks until count state files were written in this run; false after timeout (a guard of tests
    // against a hung run, not a timing check).
    bool WaitForWrites(int32_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
    // Writes the finished entries now; notes a failure.
    void Write();
    void WriterMain();

    const std::string m_Path;
    const bool m_Resume;
    const std::chrono::duration<double> m_Interval;
    PVSStateKey m_Key;
    std::vector<uint64_t> m_RestoredRows; // none once copied into the flow's rows
    int32_t m_Restored = 0;
    bool m_Completed = false;
    std::vector<std::string> m_Notes;

    mutable std::mutex m_Mutex;                // guards what follows
    std::condition_variable m_Wake;            // the writer's: stop
    mutable std::condition_variable m_Written; // a write ended
    PVSStateRows m_Finished;                   // in the order they finished
    bool m_Stop = false;
    int32_t m_Writes = 0;
    std::string m_WriteError; // the last failed write's reason
    std::thread m_Writer;
};
