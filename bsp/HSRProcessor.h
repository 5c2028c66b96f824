#pragma once

// Hidden surface removal, the first compile stage: the parts of brush faces that lie inside other
// brushes can never be seen and would break the tree build, so they are cut away before it. Each brush's
// solid volume is described by a BSP tree of its own; the polygons of every pair of overlapping brushes
// are clipped against each other's solid space, and the survivors of all brushes are merged into one
// mesh that replaces them.

#include "contracts/CompileSettings.h"
#include "contracts/CompileStatistics.h"

#include <cstdint>
#include <memory>
#include <vector>

class CRunContext;
class CMesh;
class COutputSink;

class CHSRProcessor
{
    class CRun; // the state and phases of one Process call

public:
    CHSRProcessor();
    // Frees the mesh list only: the meshes belong to the scene, and the result to whoever took it (an
    // untaken result is freed).
    virtual ~CHSRProcessor();
    CHSRProcessor(const CHSRProcessor&) = delete;
    CHSRProcessor& operator=(const CHSRProcessor&) = delete;

    // Appends a mesh to process (not owned; must outlive Process). False when memory runs out.
    bool AddMesh(CMesh* mesh);

    // Builds a solid tree per mesh, clips every pair of meshes whose boxes overlap (within 0.1) and where
    // a polygon of either mesh reaches the other's solid space, and merges the survivors, mesh by mesh in
    // AddMesh order, into the result. Where two meshes have coplanar faces pointing the same way, the earlier
    // mesh's face is removed. The meshes themselves are not changed. Reports two progress lines in the HSR
    // pane and fills Statistics. Returns RESULT_OK with a result; RESULT_CANCELLED (no mark, no result);
    // ERROR_OUT_OF_MEMORY or the failing status of a tree build, e.g. ERROR_INVALID_ARGS for a mesh
    // without polygons ("Failure!", no result).
    int32_t Process();

    // The merged mesh of the last successful Process, still owned by the processor; null otherwise.
    CMesh* GetResult() const { return Result.get(); }
    // Hands the result over to the caller (null when there is none).
    std::unique_ptr<CMesh> TakeResult() { return std::move(Result); }

    std::vector<CMesh*> Meshes;          // the meshes to process, in scene order; not owned
    std::unique_ptr<CMesh> Result;       // null until Process succeeds, and again after a failure
    OptionsHSR Options;                  // only Enabled; not read here
    COutputSink* Sink = nullptr;         // may be null: then nothing is written
    CRunContext* Context = nullptr;      // may be null: then the stage never pauses or cancels
    HSRStatistics* Statistics = nullptr; // may be null

private:
    bool Continue() const;
    bool Cancelling() const;
};
