// Exterior surface removal stage: a flood fill from a point inside the level keeps only the
// brush polygons it can reach; the result mesh replaces the brushes.

#include "bsp/ESRProcessor.h"
#include "contracts/OutputSink.h"
#include "core/Mesh.h"
#include "core/Version.h"
#include "driver/Compiler.h"

bool CCompiler::RunESR()
{
    static constexpr StageTexts TEXTS = {STAGE_ESR,
                                         "\r\nESR Processor v" KESTRIN_VERSION_TEXT "\r\n",
                                         "Beginning exterior surface removal process.",
                                         "Exterior surface removal cancelled.",
                                         "Exterior surface removal completed successfully.",
                                         "Exterior surface removal failed."};
    CESRProcessor processor;
    if (m_Watch)
        processor.FloodObserver = [this](const ESRFlood& flood) { m_Watch->OnExteriorFlood(*this, flood); };
    const auto work = [&]
    {
        if (!ProcessBrushes(processor, GetBrushes(), m_Watch) && processor.GetResult())
        {
            // A result the run's watch refused: the scene stays whole, nothing was removed.
            m_Statistics.ESR.PostProcessPolygons = m_Statistics.ESR.PreProcessPolygons;
            m_Statistics.ESR.PolygonsRemoved = 0;
        }
        return true;
    };
    return RunProcessorStage(TEXTS, processor, m_Settings.ESR, m_Statistics.ESR, work);
}
