// Portal stage: the openings between the tree's empty leaves. Without a tree (BSP compilation
// disabled) the processor is given none and does nothing.

#include "bsp/PortalProcessor.h"
#include "contracts/OutputSink.h"
#include "core/Version.h"
#include "driver/Compiler.h"

bool CCompiler::RunPortals()
{
    static constexpr StageTexts TEXTS = {STAGE_PRT,
                                         "\r\nPortal Processor v" KESTRIN_VERSION_TEXT "\r\n",
                                         "Beginning portal compilation process.",
                                         "Portal compilation cancelled.",
                                         "Portal compilation completed successfully.",
                                         "Portal compilation failed."};
    CPortalProcessor processor;
    const auto work = [&]
    {
        const int32_t status = processor.Process(m_Tree.get());
        // Without a tree there is nothing to do, which is no failure.
        m_StageStatus = m_Tree ? status : RESULT_OK;
        return true;
    };
    return RunProcessorStage(TEXTS, processor, m_Settings.PRT, m_Statistics.PRT, work);
}
