// Hidden surface removal stage: the brushes are cut against each other and replaced by one
// mesh of what remains visible. Fewer than two brushes cannot hide anything from each other.

#include "bsp/HSRProcessor.h"
#include "compiler/Compiler.h"
#include "compiler/OutputSink.h"
#include "core/Mesh.h"

#include <new>

bool CCompiler::RunHSR()
{
    static constexpr StageTexts TEXTS = {
        STAGE_HSR, "\r\nHSR Processor v1.0.0\r\n", "Beginning hidden-surface removal process.",
        "Hidden-surface removal cancelled.", "Hidden-surface removal completed successfully."};
    m_Statistics.HSR = {};
    CHSRProcessor processor;
    processor.Options = m_Settings.HSR;
    processor.Sink = m_Sink;
    processor.Compiler = this;
    processor.Statistics = &m_Statistics.HSR;
    BeginStage(TEXTS);

    const std::vector<CMesh*> brushes = GetBrushes();
    if (brushes.size() < 2)
    {
        if (m_Sink)
            m_Sink->Write(STAGE_HSR, OUT_BLUE, true,
                          "Zero or Single mesh scene found. Skipping HSR process.");
    }
    else
    {
        // The processor reports its own failures; only a result changes the scene. A brush that
        // could not be handed over would be deleted unprocessed, so then nothing is processed and
        // the run's stage frame reports the out-of-memory failure.
        for (CMesh* brush : brushes)
            if (!processor.AddMesh(brush))
                throw std::bad_alloc();
        processor.Process();
        if (processor.GetResult())
            ReplaceBrushes(processor.TakeResult());
    }

    EndStage(TEXTS);
    return true;
}
