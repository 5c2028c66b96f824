// Hidden surface removal stage: the brushes are cut against each other and replaced by one
// mesh of what remains visible. Fewer than two brushes cannot hide anything from each other.

#include "bsp/HSRProcessor.h"
#include "contracts/OutputSink.h"
#include "core/Mesh.h"
#include "core/Version.h"
#include "driver/Compiler.h"

bool CCompiler::RunHSR()
{
    static constexpr StageTexts TEXTS = {STAGE_HSR,
                                         "\r\nHSR Processor v" KESTRIN_VERSION_TEXT "\r\n",
                                         "Beginning hidden-surface removal process.",
                                         "Hidden-surface removal cancelled.",
                                         "Hidden-surface removal completed successfully.",
                                         "Hidden-surface removal failed."};
    CHSRProcessor processor;
    const auto work = [&]
    {
        const std::vector<CMesh*> brushes = GetBrushes();
        if (brushes.size() < 2)
        {
            if (m_Sink)
                m_Sink->Write(STAGE_HSR, OUT_BLUE, true,
                              "Zero or Single mesh scene found. Skipping HSR process.");
        }
        else
        {
            ProcessBrushes(processor, brushes);
        }
        return true;
    };
    return RunProcessorStage(TEXTS, processor, m_Settings.HSR, m_Statistics.HSR, work);
}
