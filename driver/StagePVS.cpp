// PVS stage: leaf-to-leaf visibility through the portals, compressed into the tree. Without a
// tree the processor is given none and does nothing.

#include "bsp/BSPTree.h"
#include "contracts/OutputSink.h"
#include "core/Version.h"
#include "driver/Compiler.h"
#include "vis/PVSMemory.h"
#include "vis/PVSProcessor.h"

#include <memory>
#include <string>
#include <utility>

namespace
{
// "need at least N, M are available" for needed > available, reading true: the need rounded down and the
// memory up, in the largest unit (MB, kB, bytes) in which they still differ.
std::string NeedAndAvailable(uint64_t needed, uint64_t available)
{
    for (const auto& [shift, unit] : {std::pair{20, " MB"}, std::pair{10, " kB"}})
    {
        const uint64_t need = needed >> shift;
        const uint64_t have = (available + (uint64_t{1} << shift) - 1) >> shift;
        if (need > have)
            return std::to_string(need) + unit + ", " + std::to_string(have) + unit;
    }
    return std::to_string(needed) + " bytes, " + std::to_string(available) + " bytes";
}
} // namespace

bool CCompiler::RunPVS()
{
    static constexpr StageTexts TEXTS = {STAGE_PVS,
                                         "\r\nPVS Processor v" KESTRIN_VERSION_TEXT "\r\n",
                                         "Beginning visibility determination process.",
                                         "Visibility determination cancelled.",
                                         "Visibility determination completed successfully.",
                                         "Visibility determination failed."};
    // On the heap, so that a stopped stage can hand its storage aside with the tree.
    auto owned = std::make_unique<CPVSProcessor>();
    CPVSProcessor& processor = *owned;
    processor.CountEntryWork = m_CountPVSWork;
    processor.Journal = m_PVSJournal;
    m_PVSWork.clear();
    const auto work = [&]
    {
        if (m_Tree && !m_Tree->Portals.empty() && m_MemoryLimit != 0)
        {
            // With the full flow, also its scratch, which the flow keeps within what the rows leave.
            const uint64_t needed =
                EstimatePVSMemory(m_Tree->GetLeafCount(), m_Tree->GetPortalCount(),
                                  m_Settings.PVS.FullCompile) +
                (m_Settings.PVS.FullCompile
                     ? EstimateFlowScratch(m_Tree->GetLeafCount(), GetEffectiveThreadCount())
                     : 0);
            if (needed > m_MemoryLimit)
            {
                // Refused before anything is allocated: minutes of work would end the same way.
                if (m_Sink)
                    m_Sink->Write(
                        STAGE_PVS, OUT_RED, true,
                        "Not enough memory for the PVS: %d leaves and %d portals need at least %s are "
                        "available. Exterior surface removal, or detail meshes for small geometry, "
                        "reduce the leaves.",
                        m_Tree->GetLeafCount(), m_Tree->GetPortalCount(),
                        NeedAndAvailable(needed, m_MemoryLimit).c_str());
                m_StageStatus = ERROR_OUT_OF_MEMORY;
                return true;
            }
        }
        processor.MemoryLimit = m_MemoryLimit;
        const int32_t status = processor.Process(m_Tree.get());
        // Without a tree, or a tree without portals, there is nothing to do, which is no failure.
        m_StageStatus = m_Tree && !m_Tree->Portals.empty() ? status : RESULT_OK;
        if (status == RESULT_OK)
            m_PVSWork = std::move(processor.EntryWork);
        return true;
    };
    const bool ran = RunProcessorStage(TEXTS, processor, m_Settings.PVS, m_Statistics.PVS, work);
    // A flow stopped on a large level holds millions of portals and windings: freeing them would
    // keep the user waiting for seconds after the stage has answered.
    if (IsCancelling())
        m_DiscardedPVS = std::move(owned);
    return ran;
}
