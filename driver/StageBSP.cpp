// BSP stage: the brushes are compiled into the leaf tree, which from then on holds their
// geometry, so the brushes themselves are deleted. Detail meshes stay in the mesh list.

#include "bsp/BSPTree.h"
#include "contracts/OutputSink.h"
#include "core/Mesh.h"
#include "core/Version.h"
#include "driver/Compiler.h"

bool CCompiler::RunBSP()
{
    static constexpr StageTexts TEXTS = {STAGE_BSP,
                                         "\r\nKestrin v" KESTRIN_VERSION_TEXT "\r\n",
                                         "Beginning BSP compilation process.",
                                         "BSP compilation cancelled.",
                                         "BSP compilation completed successfully.",
                                         "BSP compilation failed."};
    m_Tree = std::make_unique<CBSPTree>();
    const auto work = [&]
    {
        // The tree copies the polygons and reports its own failures in this pane; a brush it could not
        // take, or a failed build, leaves a partial tree that the later stages must not build on.
        // A brush it could not take (the tree is then cleared) fails the stage at once: a tree of the other
        // brushes would be no result.
        for (CMesh* brush : GetBrushes())
        {
            std::vector<const CPolygon*> polygons;
            polygons.reserve(brush->Polygons.size());
            for (const auto& polygon : brush->Polygons)
                polygons.push_back(polygon.get());
            if (!polygons.empty())
                if (const int32_t added =
                        m_Tree->AddPolygons(polygons.data(), static_cast<int32_t>(polygons.size()));
                    IsFailure(added))
                {
                    m_StageStatus = added;
                    break;
                }
        }
        if (IsFailure(m_StageStatus))
        {
            if (m_Sink)
                m_Sink->ShowFailure(STAGE_BSP);
        }
        else
        {
            // (Without brush polygons there is nothing to enclose, which is no failure either.)
            if (m_Settings.BSP.AddBoundingPolys && m_Tree->AddBoundingPolygons(true) == ERROR_OUT_OF_MEMORY)
                m_StageStatus = ERROR_OUT_OF_MEMORY;
            // A level without brush polygons leaves the tree empty: nothing to compile is no failure here
            // (the portal stage then reports the empty tree). The build list is what there is to compile: a
            // tree that splits its polygons keeps no copy in Polygons before the build, so that array says
            // nothing.
            const bool empty = m_Tree->BuildList.Empty();
            if (IsFailure(m_StageStatus))
            {
                if (m_Sink)
                    m_Sink->ShowFailure(STAGE_BSP);
            }
            else if (const int32_t compiled = m_Tree->Compile(); !empty)
                m_StageStatus = compiled;
        }
        ReplaceBrushes(nullptr);
        m_Tree->Sink = nullptr;
        return true;
    };
    return RunProcessorStage(TEXTS, *m_Tree, m_Settings.BSP, m_Statistics.BSP, work);
}
