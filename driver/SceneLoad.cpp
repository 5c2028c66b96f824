// Scene loading for the compile run, kept apart so that each scene format adds one dispatch
// line here and nothing else in the run changes.

#include "driver/Compiler.h"
#include "files/MapFile.h"
#include "files/SceneFile.h"

bool CCompiler::LoadSceneFile(const std::string& path, SceneLists& scene)
{
    // Other formats dispatch on the file's extension here; everything else is read as a
    // chunked scene file, which also reads compiled files.
    if (IsMapFilePath(path))
        return LoadMapScene(path, scene, nullptr);
    return ImportSceneFile(path, scene).Ok();
}
