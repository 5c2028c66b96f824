// The full flow's side of its journal: the entries an earlier run finished, and the report of each entry
// this run finishes.

#include "vis/PVSFlowJournal.h"

#include "core/Index.h"
#include "vis/PVSProcessor.h"

std::vector<uint8_t> CPVSProcessor::RestoreFinished(const std::vector<int32_t>& position,
                                                    std::atomic<uint8_t>* done)
{
    std::vector<uint8_t> restored(position.size(), 0);
    if (!Journal)
        return restored;
    const int32_t count = static_cast<int32_t>(PVSPortals.size());
    for (const int32_t entry : Journal->Restore(*this))
    {
        if (entry < 0 || entry >= count)
            continue;
        const int32_t pos = At(position, entry);
        At(restored, pos) = 1;
        // Walks of later entries read this row as final, as they would once its walk had finished.
        At(PVSPortals, entry)->State = PVS_PORTAL_DONE;
        done[Index(pos)].store(1, std::memory_order_relaxed);
    }
    return restored;
}

void CPVSProcessor::JournalFinished(const std::vector<int32_t>& order, int32_t pos, bool outOfMemory) const
{
    // A stop drops walks and still counts their entries finished: from then on no row is told.
    if (!Journal || outOfMemory || Cancelling())
        return;
    const int32_t entry = At(order, pos);
    Journal->Finished(entry, At(PVSPortals, entry)->FinalRow);
}
