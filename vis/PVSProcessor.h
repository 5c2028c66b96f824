#pragma once

// The potentially visible set of a compiled tree: for every leaf, the leaves that could be seen from
// some point inside it, found by flowing through the portals.

#include "contracts/CompileSettings.h"
#include "contracts/CompileStatistics.h"
#include "contracts/StageProcessor.h"
#include "vis/PVSEntryWork.h"
#include "vis/PVSFlowJournal.h"
#include "vis/PVSPortal.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

class CBSPTree;
class CRunContext;
class COutputSink;

// What the full flow did, summed over its workers (for benchmarks; the rows do not depend on it).
struct PVSFlowCounters
{
    int64_t Items = 0;      // work items run
    int64_t Steps = 0;      // leaves entered by the walk (recursion steps)
    int64_t Tests = 0;      // portals whose rows were combined
    int64_t Clips = 0;      // clips of a winding by a plane
    int64_t Separators = 0; // separating planes found
    int64_t Waits = 0;      // times a walk was parked on an unfinished earlier neighbour
    double WaitSeconds = 0; // time workers found no work to take, over all workers
};

class CPVSProcessor : public CStageProcessor<OptionsPVS, PVSStatistics>
{
public:
    CPVSProcessor() = default;
    virtual ~CPVSProcessor() = default;
    CPVSProcessor(const CPVSProcessor&) = delete;
    CPVSProcessor& operator=(const CPVSProcessor&) = delete;

    // The whole stage: builds the PVSPortals, runs the initial flow, the full flow (FullCompile) and
    // the compression into the tree's PVSData and the leaves' PVSOffset, then fills Statistics.
    // Returns 0; ERROR_INVALID_ARGS for a null tree; ERROR_INVALID_INDEX for a tree without portals or
    // one whose portals name leaves, nodes or planes that do not exist (nothing is written then);
    // ERROR_OUT_OF_MEMORY ("Failure!" on the pane of the pass that failed); RESULT_CANCELLED when
    // the run is cancelling. Statistics are filled only when every pass succeeded.
    int32_t Process(CBSPTree* tree);

    // --- The passes, in calling order (public so that tests can inspect the rows between them) ---

    // Sizes BytesPerRow and builds two PVSPortals per tree portal. Tree must be set.
    int32_t BuildPortals();
    // The conservative flood fill giving every PVSPortal its might-see row and count.
    int32_t InitialFlow();
    // With FullCompile, the clipped flow giving every PVSPortal a final row; otherwise final rows
    // share the might-see rows and nothing is written.
    int32_t FullFlow();
    // One row per leaf (its own bit and the final rows leaving it), zero-run encoded into the tree
    // (vis/PVSCompression.cpp).
    int32_t CompressPVS(CBSPTree* tree);

    // The entry of PVSPortals that leaves `leaf` through tree portal `portal`: 2 * portal + 1 when
    // entry 2 * portal looks into `leaf`, else 2 * portal.
    int32_t OutgoingPortal(int32_t portal, int32_t leaf) const
    {
        return PVSPortals[static_cast<size_t>(2 * portal)]->DestinationLeaf == leaf ? 2 * portal + 1
                                                                                    : 2 * portal;
    }
    // The order in which the full flow processes the PVSPortals: entry 0, then every other entry by
    // rising might-see count, ties by index. Valid after InitialFlow.
    std::vector<int32_t> FullFlowOrder() const;

    CBSPTree* Tree = nullptr; // set by Process
    int32_t BytesPerRow = 0;
    // 64-bit words of every row the flows hold: the part of a BytesPerRow row that can hold a leaf's
    // bit. The rest of a stored row is zero and is only written out by CompressPVS. Tree must be set.
    int32_t RowWords() const;
    std::vector<std::unique_ptr<PVSPortal>> PVSPortals;
    // Threads of both flows: 0 takes the run's thread count (1 without a run context; see
    // CStageThreads). The output is byte-identical for every value.
    int32_t ThreadCount = 0;
    // Bytes the stage may use; the full flow's scratch gets what its rows leave of them and the flow
    // fails as out of memory rather than take more. 0: no bound.
    uint64_t MemoryLimit = 0;
    // The initial flow finds which sides of a plane a portal reaches through planes and portals
    // sorted along the normals most planes share; false tests every pair. The rows are the same.
    bool PlaneIndex = true;
    // The walks of one entry of the full flow share what they find at levels entered with the
    // entry's own and a portal's own winding (unclipped): the separators of the two, and the rows
    // they were walked with, so that such a level is walked again only when its row may add a leaf.
    // False finds and walks everything again. The rows are the same.
    bool ShareUnclippedStates = true;
    // InitialFlow ORs the row of every direction into a row of the leaf it leaves, which is all that
    // CompressPVS needs without the full flow, and keeps only the directions' counts (a row per leaf
    // instead of two per portal; MightSee stays null). Process sets it when FullCompile is off; with
    // FullCompile it is ignored, as the full flow reads the directions' rows.
    bool LeafRows = false;
    // Filled by FullFlow.
    PVSFlowCounters FlowCounters;
    // With CountEntryWork, FullFlow fills EntryWork, one per entry of PVSPortals (empty without the
    // full flow). Counting takes two stores per work item, none per step.
    bool CountEntryWork = false;
    std::vector<PVSEntryWork> EntryWork;
    // With a journal (not owned, may be null), FullFlow takes the entries an earlier run finished from it,
    // walks only the others and tells it of each one as it finishes (vis/PVSFlowJournal.h).
    IPVSFlowJournal* Journal = nullptr;

private:
    // 64-bit words a row is allocated with, and those that can hold the bit of a leaf: both
    // RowWords().
    int32_t WordsPerRow() const { return RowWords(); }
    int32_t LiveWords() const { return RowWords(); }
    // The leaves' rows of LeafRows, RowWords() each; null otherwise.
    struct CFreeRows
    {
        void operator()(uint64_t* rows) const { std::free(rows); }
    };
    std::unique_ptr<uint64_t[], CFreeRows> m_LeafRows;
    // The full flow's final rows, which the PVSPortals' FinalRow point into; null otherwise.
    std::unique_ptr<uint64_t[]> m_FinalRows;
    // The working storage of a flow that a stop cut short (hundreds of megabytes on a large level),
    // kept so that it goes with the processor, which a stopped run sets aside instead of freeing.
    std::shared_ptr<void> m_StoppedWork;
    bool Continue() const;
    bool Cancelling() const;
    // Ends a flow's task line: "Failure!" and out of memory, cancelled, or "Success".
    int32_t FinishFlow(bool outOfMemory) const;
    // The journal's entries finished earlier: marked done and final (their rows set by the journal);
    // by position in the order, 1 for such an entry. All 0 without a journal.
    std::vector<uint8_t> RestoreFinished(const std::vector<int32_t>& position, std::atomic<uint8_t>* done);
    // Tells the journal that the entry at pos of the order has its final row, unless the run is stopping
    // (then the rows of entries whose walks were dropped are not final).
    void JournalFinished(const std::vector<int32_t>& order, int32_t pos, bool outOfMemory) const;
};
