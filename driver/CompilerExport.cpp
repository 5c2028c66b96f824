// The Export command: the result of the last compile written as a compiled scene file. The file gets views
// of the compiler's objects (it owns nothing of them) plus one mesh made from the tree, which the export
// owns and drops afterwards, so the compiler's scene and tree are never changed.

#include "driver/CompilerExport.h"

#include "bsp/BSPTree.h"
#include "contracts/Stages.h"
#include "core/Entity.h"
#include "core/Material.h"
#include "core/Mesh.h"
#include "core/Texture.h"
#include "driver/Compiler.h"
#include "files/SceneFile.h"

#include <new>

namespace
{
// Nothing may escape: an out-of-memory anywhere, even while the failure is being described, ends as a code.
template <typename Save> SceneFileResult Export(const CCompiler& compiler, const Save& save) noexcept
{
    SceneFileResult result;
    // During a run the worker owns the scene and the tree.
    if (compiler.GetStatus() != STATUS_IDLE)
    {
        result.Code = CHUNK_ERROR_WRONG_MODE;
        SetSceneFileReason(result, "cannot export while a compile is running");
        return result;
    }
    try
    {
        const SceneLists& scene = compiler.GetScene();
        const CBSPTree* tree = compiler.GetTree();
        SceneView view = SceneView::Of(scene);
        view.Meshes.clear();

        // The compiled geometry comes first: the tree's polygons as one mesh, in array order, so that the
        // leaves' polygon indices name its faces. Without a tree the brushes stand in for it.
        std::unique_ptr<CMesh> treeMesh;
        if (tree)
        {
            treeMesh = std::make_unique<CMesh>();
            if (!treeMesh->AppendFromTree(tree, false))
                throw CChunkFileError(static_cast<uint32_t>(ERROR_OUT_OF_MEMORY),
                                      "out of memory for the compiled mesh");
            view.Meshes.push_back(treeMesh.get());
        }
        else
        {
            for (const auto& mesh : scene.Meshes)
                if (IsBrush(mesh.get()))
                    view.Meshes.push_back(mesh.get());
        }
        for (const auto& mesh : scene.Meshes)
            if (mesh && mesh->IsDetail())
                view.Meshes.push_back(mesh.get());

        CSceneFile file;
        save(file, view, tree);
    }
    catch (const CChunkFileError& error)
    {
        result.Code = error.Code();
        SetSceneFileReason(result, error.Reason());
    }
    catch (const std::bad_alloc&)
    {
        result.Code = static_cast<uint32_t>(ERROR_OUT_OF_MEMORY);
        SetSceneFileReason(result, "out of memory");
    }
    return result;
}
} // namespace

SceneFileResult ExportCompiledScene(const CCompiler& compiler, const std::string& path) noexcept
{
    return Export(compiler, [&](CSceneFile& file, const SceneView& view, const CBSPTree* tree)
                  { file.Save(path, view, tree); });
}

SceneFileResult ExportCompiledScene(const CCompiler& compiler, std::unique_ptr<CChunkStream> stream) noexcept
{
    return Export(compiler, [&](CSceneFile& file, const SceneView& view, const CBSPTree* tree)
                  { file.Save(std::move(stream), view, tree); });
}

bool CCompiler::ExportScene(const char* path) const
{
    if (!path)
        return false;
    try
    {
        return ExportCompiledScene(*this, std::string(path)).Ok();
    }
    catch (const std::bad_alloc&) // the path, or the reason of a failure, could not be copied
    {
        return false;
    }
}
