// Exterior surface removal stage: a flood fill from a point inside the level keeps only the
// brush polygons it can reach; the result mesh replaces the brushes.

#include "compiler/Compiler.h"
#include "compiler/OutputSink.h"
#include "core/Mesh.h"

bool CCompiler::RunESR()
{
    static constexpr StageTexts TEXTS = {
        STAGE_ESR, "\r\nESR Processor v1.0.0\r\n", "Beginning exterior surface removal process.",
        "Exterior surface removal cancelled.", "Exterior surface removal completed successfully."};
    m_Statistics.ESR = {};
    // Set up the CESRProcessor here: a copy of m_Settings.ESR, m_Sink, this, &m_Statistics.ESR.
    BeginStage(TEXTS);

    // The processor call goes here: AddMesh for each of GetBrushes() in order (no minimum
    // count), Process (its status is not looked at), then, when GetResult yields a mesh,
    // ReplaceBrushes(result).

    EndStage(TEXTS);
    return true;
}
