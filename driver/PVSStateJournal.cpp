/*
 * Saves the finished rows of a full PVS flow to a state file, so that a stopped run can be
 * resumed. Restore comes first, then Finished for the rows walked, and EndFlow last. Restore
 * computes m_Key, which the file is checked against and written with, and puts the rows it takes
 * into m_Finished. Finished adds to that list and starts a thread that calls Write at intervals;
 * EndFlow joins the thread before the last write. The list holds pointers into the flow's rows, so
 * these must stay valid until EndFlow returns.
 */
#include "driver/PVSStateJournal.h"

#include "bsp/BSPTree.h"
#include "core/Index.h"
#include "vis/PVSProcessor.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>

namespace
{
// Returns 64 bits so that AddPoint can shift the pattern by 32. Patterns are compared, not values:
// 0.0 and -0.0 give different keys.
uint64_t Bits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

void AddPoint(CWordHash& hash, const Vector3& p)
{
    hash.Add(Bits(p.x) | Bits(p.y) << 32);
    hash.Add(Bits(p.z));
}
} // namespace

PVSStateKey PVSFlowKey(const CPVSProcessor& processor)
{
    PVSStateKey key;
    const CBSPTree& tree = *processor.Tree;
    const int32_t words = processor.RowWords();
    key.Entries = processor.PVSPortals.size();
    key.Words = static_cast<uint64_t>(words);
    // What the walk reads: the leaves' portals, each direction's leaf, plane and winding, and the rows the
    // initial flow gave it (which also depend on options of the stages before).
    CWordHash level;
    level.Add(static_cast<uint64_t>(tree.GetLeafCount()));
    for (const auto& leaf : tree.Leaves)
    {
        // The size goes in before the indices so that leaf borders count: leaves {1,2},{3} add
        // 2,1,2,1,3, while {1},{2,3} add 1,1,2,2,3.
        level.Add(leaf->PortalIndices.size());
        for (const int32_t portal : leaf->PortalIndices)
            level.Add(static_cast<uint64_t>(static_cast<uint32_t>(portal)));
    }
    for (const auto& entry : processor.PVSPortals)
    {
        level.Add(static_cast<uint64_t>(static_cast<uint32_t>(entry->DestinationLeaf)));
        AddPoint(level, entry->Plane.Normal);
        level.Add(Bits(entry->Plane.D));
        level.Add(entry->Winding->Points.size());
        for (const Vector3& point : entry->Winding->Points)
            AddPoint(level, point);
        level.Add(entry->MightSee.get(), static_cast<size_t>(words));
    }
    key.Level = level.Value();
    // The options of the full flow that change its rows (the thread count does not).
    CWordHash options;
    options.Add(processor.Options.ClipTestCount);
    options.Add(processor.Options.StackPruning ? 1 : 0);
    key.Options = options.Value();
    return key;
}

CPVSStateJournal::CPVSStateJournal(std::string path, bool resume, std::chrono::duration<double> interval)
    : m_Path(std::move(path)), m_Resume(resume), m_Interval(interval)
{
}

// Covers a flow that never reached EndFlow: destroying a thread that is still joinable would
// terminate the program.
CPVSStateJournal::~CPVSStateJournal()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    if (m_Writer.joinable())
        m_Writer.join();
}

std::vector<int32_t> CPVSStateJournal::Restore(CPVSProcessor& processor)
{
    m_Key = PVSFlowKey(processor);
    m_Restored = 0;
    m_Completed = false;
    m_Finished.clear();
    // EndFlow leaves this set; a writer started with it set would return at once.
    m_Stop = false;
    std::vector<int32_t> entries;
    if (m_Resume)
    {
        std::string why;
        const PVSStateReadResult read = ReadPVSStateFile(m_Path, m_Key, entries, m_RestoredRows, why);
        if (read == PVS_STATE_READ)
        {
            const size_t words = static_cast<size_t>(m_Key.Words);
            for (size_t i = 0; i < entries.size(); ++i)
            {
                uint64_t* row = At(processor.PVSPortals, entries[i])->FinalRow;
                // Rows are packed in the order of entries: with 4 words per row, the row of
                // entries[2] starts at word 8.
                std::memcpy(row, m_RestoredRows.data() + i * words, words * sizeof(uint64_t));
                // Restored rows join the list too, because each write replaces the state with this
                // list alone.
                m_Finished.emplace_back(entries[i], row);
            }
            m_RestoredRows = {};
            m_Restored = static_cast<int32_t>(entries.size());
            m_Notes.push_back("the full PVS resumed from '" + m_Path + "': " + std::to_string(m_Restored) +
                              " of " + std::to_string(m_Key.Entries) + " entries were already done");
        }
        else
            m_Notes.push_back("the PVS state file '" + m_Path + "' was not used: " + why +
                              "; the full PVS started from the beginning");
    }
    return entries;
}

void CPVSStateJournal::Finished(int32_t entry, const uint64_t* row)
{
    // The writer starts with the first row walked: a flow that ends before (out of memory on the way)
    // leaves no thread reading rows that are gone.
    if (!m_Writer.joinable() && m_Interval.count() > 0)
    {
        try
        {
            m_Writer = std::thread(&CPVSStateJournal::WriterMain, this);
        }
        catch (const std::system_error&)
        {
            // No thread to spare: the state is still written when the flow is stopped.
        }
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Finished.emplace_back(entry, row);
}

void CPVSStateJournal::EndFlow(bool complete)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
    }
    // m_Stop was set under the mutex, so the writer cannot miss this between testing it and going
    // to sleep.
    m_Wake.notify_all();
    if (m_Writer.joinable())
        m_Writer.join();
    m_Completed = complete;
    // A finished flow needs no state; a stopped one keeps what it did for the next run.
    if (!complete && !m_Finished.empty())
    {
        // Write locks m_Mutex itself, so it has to run before the lock below is taken.
        Write();
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_WriteError.empty())
            m_Notes.push_back("the full PVS's " + std::to_string(m_Finished.size()) +
                              " finished entries of " + std::to_string(m_Key.Entries) + " are kept in '" +
                              m_Path + "'; --resume goes on from them");
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_WriteError.empty())
        m_Notes.push_back("cannot write the PVS state file '" + m_Path + "'" + m_WriteError);
}

int32_t CPVSStateJournal::Writes() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Writes;
}

void CPVSStateJournal::Write()
{
    PVSStateRows rows;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Only the copy is made under the lock, so Finished never waits for the sort or the file.
        rows = m_Finished;
    }
    std::sort(rows.begin(), rows.end());
    std::string why;
    const bool written = WritePVSStateFile(m_Path, m_Key, rows, why);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Failed attempts count as well, and a later success clears the earlier error.
        ++m_Writes;
        m_WriteError = written ? std::string() : why;
    }
    m_Written.notify_all();
}

bool CPVSStateJournal::WaitForWrites(int32_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Written.wait_for(lock, timeout, [&] { return m_Writes >= count; });
}

void CPVSStateJournal::WriterMain()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        // True means stop, false that the interval passed. A stop set during Write is seen here at
        // once, as the condition is tested before sleeping.
        if (m_Wake.wait_for(lock, m_Interval, [this] { return m_Stop; }))
            return;
        lock.unlock();
        Write();
        lock.lock();
    }
}
