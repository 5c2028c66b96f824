#pragma once

// What the full flow tells of its finished entries, so that a long flow that was stopped can go on where
// it left off. An entry's final row depends only on the level and the options, never on the thread count
// or on which entries were walked before it, so a later run of the same flow may take the rows an earlier
// one finished and walk only the rest: the result is the same.

#include <cstdint>
#include <vector>

class CPVSProcessor;

class IPVSFlowJournal
{
public:
    virtual ~IPVSFlowJournal() = default;
    // Once the might-see rows are known and the final rows are zeroed, before any walk, on the stage's
    // thread: sets the final row (PVSPortals[e]->FinalRow, RowWords() words) of every entry e that an
    // earlier run of the same flow finished, and returns those entries (each once).
    virtual std::vector<int32_t> Restore(CPVSProcessor& processor) = 0;
    // The entry walked in this run has its final row, on the stage's thread. row stays valid and
    // unchanged until EndFlow returns, so another thread may read it meanwhile.
    virtual void Finished(int32_t entry, const uint64_t* row) = 0;
    // The walk is over: complete (every final row finished) or stopped (cancelled, out of memory). On the
    // stage's thread; the rows handed over are released after it returns.
    virtual void EndFlow(bool complete) = 0;
};
