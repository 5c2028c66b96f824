// T-junction repair stage: vertices are inserted where a polygon's edge passes through
// another polygon's vertex, closing the cracks that rasterisation would show. It works on
// the final polygons: the tree's when there is one, else the brushes'.

#include "bsp/BSPTree.h"
#include "contracts/OutputSink.h"
#include "core/Mesh.h"
#include "core/Version.h"
#include "driver/Compiler.h"
#include "vis/TJRProcessor.h"

#include <new>

bool CCompiler::RunTJR()
{
    static constexpr StageTexts TEXTS = {STAGE_TJR,
                                         "\r\nT-Junction Repair Processor v" KESTRIN_VERSION_TEXT "\r\n",
                                         "Beginning T-Junction repair process.",
                                         "T-Junction repair cancelled.",
                                         "T-Junction repair completed successfully.",
                                         "T-Junction repair failed."};
    CTJRProcessor processor;
    const auto work = [&]
    {
        std::vector<CPolygonBase*> polygons;
        try
        {
            if (m_Tree)
            {
                polygons.reserve(m_Tree->Polygons.size());
                for (const auto& polygon : m_Tree->Polygons)
                    polygons.push_back(polygon.get());
            }
            else
            {
                for (CMesh* brush : GetBrushes())
                    for (const auto& polygon : brush->Polygons)
                        polygons.push_back(polygon.get());
            }
        }
        catch (const std::bad_alloc&)
        {
            // Out of memory without a closing message, as for a wrapper that could not start.
            m_StageStatus = ERROR_OUT_OF_MEMORY;
            return false;
        }
        // Nothing to repair: the stage ends without a closing message.
        if (polygons.empty())
            return false;

        // The processor edits the polygons in place and nulls the array's entries as it goes; it
        // reports its own failures, and the frame says why.
        m_StageStatus = processor.Repair(polygons.data(), static_cast<int32_t>(polygons.size()));
        return true;
    };
    return RunProcessorStage(TEXTS, processor, m_Settings.TJR, m_Statistics.TJR, work);
}
