#pragma once

// Hidden surface removal, the first compile stage: the parts of brush faces that lie inside other
// brushes can never be seen and would break the tree build, so they are cut away before it. Each brush's
// solid volume is described by a BSP tree of its own; the polygons of every pair of overlapping brushes
// are clipped against each other's solid space, and the survivors of all brushes are merged into one
// mesh that replaces them.

#include "contracts/CompileSettings.h"
#include "contracts/CompileStatistics.h"
#include "contracts/StageProcessor.h"

#include <cstdint>
#include <memory>
#include <vector>

class CRunContext;
class CMesh;
class COutputSink;

// Options: only Enabled, not read here.
class CHSRProcessor : public CMeshStageProcessor<OptionsHSR, HSRStatistics>
{
    class CRun; // the state and phases of one Process call

public:
    CHSRProcessor();
    // Frees the mesh list only: the meshes belong to the scene, and the result to whoever took it (an
    // untaken result is freed).
    virtual ~CHSRProcessor();
    CHSRProcessor(const CHSRProcessor&) = delete;
    CHSRProcessor& operator=(const CHSRProcessor&) = delete;

    // Builds a solid tree per mesh, clips every pair of meshes whose boxes overlap (within 0.1) and where
    // a polygon of either mesh reaches the other's solid space, and merges the survivors, mesh by mesh in
    // AddMesh order, into the result. Where two meshes have coplanar faces pointing the same way, the earlier
    // mesh's face is removed. The meshes themselves are not changed. Reports two progress lines in the HSR
    // pane and fills Statistics. Returns RESULT_OK with a result; RESULT_CANCELLED (no mark, no result);
    // ERROR_OUT_OF_MEMORY or the failing status of a tree build, e.g. ERROR_INVALID_ARGS for a mesh
    // without polygons ("Failure!", no result).
    int32_t Process();
};
