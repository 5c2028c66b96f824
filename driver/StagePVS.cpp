// PVS stage: leaf-to-leaf visibility through the portals, compressed into the tree. Without a
// tree the processor is given none and does nothing.

#include "bsp/BSPTree.h"
#include "contracts/OutputSink.h"
#include "core/Version.h"
#include "driver/Compiler.h"
#include "vis/PVSProcessor.h"

bool CCompiler::RunPVS()
{
    static constexpr StageTexts TEXTS = {STAGE_PVS,
                                         "\r\nPVS Processor v" KESTRIN_VERSION_TEXT "\r\n",
                                         "Beginning visibility determination process.",
                                         "Visibility determination cancelled.",
                                         "Visibility determination completed successfully.",
                                         "Visibility determination failed."};
    m_Statistics.PVS = {};
    CPVSProcessor processor;
    processor.Options = m_Settings.PVS;
    processor.Sink = m_Sink;
    processor.Context = this;
    processor.Statistics = &m_Statistics.PVS;
    BeginStage(TEXTS);

    const int32_t status = processor.Process(m_Tree.get());
    // Without a tree, or a tree without portals, there is nothing to do, which is no failure.
    m_StageStatus = m_Tree && !m_Tree->Portals.empty() ? status : RESULT_OK;

    EndStage(TEXTS);
    return true;
}
