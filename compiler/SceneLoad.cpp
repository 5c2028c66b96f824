// Scene loading for the compile run, kept apart so that each scene format adds one dispatch
// line here and nothing else in the run changes.

#include "compiler/Compiler.h"

#include <fstream>

bool CCompiler::LoadSceneFile(const std::string& path, SceneLists& scene)
{
    (void)scene;
    // Until a format importer is wired in, a readable file loads as an empty scene.
    std::ifstream file(path, std::ios::binary);
    return file.good();
}
