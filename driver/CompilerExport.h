#pragma once

#include "files/SceneFile.h"

#include <memory>
#include <string>

class CCompiler;
class CChunkStream;

// The export of the last compile: the tree's polygons as one mesh (or, without a tree, every brush), then
// the detail meshes, textures, materials, entities and the tree chunks. The compiler's scene and tree are
// not changed. Refused (CHUNK_ERROR_WRONG_MODE) unless the compiler is idle. CCompiler::ExportScene is this
// with the result reduced to a bool.
SceneFileResult ExportCompiledScene(const CCompiler& compiler, const std::string& path) noexcept;
// The same into any output stream (I/O failure tests).
SceneFileResult ExportCompiledScene(const CCompiler& compiler, std::unique_ptr<CChunkStream> stream) noexcept;
