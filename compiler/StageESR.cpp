// Exterior surface removal stage: a flood fill from a point inside the level keeps only the
// brush polygons it can reach; the result mesh replaces the brushes.

#include "bsp/ESRProcessor.h"
#include "compiler/Compiler.h"
#include "compiler/OutputSink.h"
#include "core/Mesh.h"

#include <new>

bool CCompiler::RunESR()
{
    static constexpr StageTexts TEXTS = {
        STAGE_ESR, "\r\nESR Processor v1.0.0\r\n", "Beginning exterior surface removal process.",
        "Exterior surface removal cancelled.", "Exterior surface removal completed successfully."};
    m_Statistics.ESR = {};
    CESRProcessor processor;
    processor.Options = m_Settings.ESR;
    processor.Sink = m_Sink;
    processor.Compiler = this;
    processor.Statistics = &m_Statistics.ESR;
    processor.FloodObserver = m_ESRFloodObserver;
    BeginStage(TEXTS);

    // The processor reports its own failures; only a result changes the scene. A brush that could
    // not be handed over would be deleted unprocessed, so then nothing is processed and the run's
    // stage frame reports the out-of-memory failure.
    for (CMesh* brush : GetBrushes())
        if (!processor.AddMesh(brush))
            throw std::bad_alloc();
    processor.Process();
    if (processor.GetResult())
        ReplaceBrushes(processor.TakeResult());

    EndStage(TEXTS);
    return true;
}
