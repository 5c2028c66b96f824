// T-junction repair stage: vertices are inserted where a polygon's edge passes through
// another polygon's vertex, closing the cracks that rasterisation would show. It works on
// the final polygons: the tree's when there is one, else the brushes'.

#include "bsp/BSPTree.h"
#include "compiler/Compiler.h"
#include "compiler/OutputSink.h"
#include "core/Mesh.h"

#include <new>

bool CCompiler::RunTJR()
{
    static constexpr StageTexts TEXTS = {
        STAGE_TJR, "\r\nT-Junction Repair Processor v1.0.0\r\n", "Beginning T-Junction repair process.",
        "T-Junction repair cancelled.", "T-Junction repair completed successfully."};
    m_Statistics.TJR = {};
    // Set up the CTJRProcessor here: a copy of m_Settings.TJR, m_Sink, this, &m_Statistics.TJR.
    BeginStage(TEXTS);

    std::vector<CPolygon*> polygons;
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
        return false;
    }
    // Nothing to repair: the stage ends without a closing message.
    if (polygons.empty())
        return true;

    // The processor call goes here: repair polygons (pointers into the tree or the brushes;
    // the array is not owned by the processor). Its status is not looked at.

    EndStage(TEXTS);
    return true;
}
