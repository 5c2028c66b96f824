// Hidden surface removal stage: the brushes are cut against each other and replaced by one
// mesh of what remains visible. Fewer than two brushes cannot hide anything from each other.

#include "compiler/Compiler.h"
#include "compiler/OutputSink.h"
#include "core/Mesh.h"

bool CCompiler::RunHSR()
{
    static constexpr StageTexts TEXTS = {
        STAGE_HSR, "\r\nHSR Processor v1.0.0\r\n", "Beginning hidden-surface removal process.",
        "Hidden-surface removal cancelled.", "Hidden-surface removal completed successfully."};
    m_Statistics.HSR = {};
    // Set up the CHSRProcessor here: a copy of m_Settings.HSR, m_Sink, this, &m_Statistics.HSR.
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
        // The processor call goes here: AddMesh for each of brushes in order, Process (its
        // status is not looked at), then, when GetResult yields a mesh, ReplaceBrushes(result).
    }

    EndStage(TEXTS);
    return true;
}
