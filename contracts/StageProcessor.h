#pragma once

#include "contracts/RunContext.h"

#include <memory>
#include <new>
#include <vector>

class CMesh;
class COutputSink;

// What every stage processor is driven through: its option section, the sink it reports to, the run
// it asks whether to go on, and the statistics block it fills. The driver sets all four before the
// stage; a test or tool may leave the pointers null.
template <class TOptions, class TStatistics> class CStageProcessor
{
public:
    TOptions Options;
    COutputSink* Sink = nullptr;       // may be null: then nothing is written; not owned
    CRunContext* Context = nullptr;    // may be null: then the stage never pauses or cancels; not owned
    TStatistics* Statistics = nullptr; // may be null; not owned

protected:
    // The run's rule for a unit of work (CRunContext::CheckContinue); true without a run.
    bool Continue() const { return !Context || Context->CheckContinue(); }
    // True once the run is cancelling; never blocks.
    bool Cancelling() const { return Context && Context->IsCancelling(); }
};

// A stage that takes the brush meshes and hands back one mesh replacing them (hidden and exterior
// surface removal). The derived class defines its constructor and destructor where CMesh is complete.
template <class TOptions, class TStatistics>
class CMeshStageProcessor : public CStageProcessor<TOptions, TStatistics>
{
public:
    // Appends a mesh to process (not owned; must outlive Process). False when memory runs out.
    bool AddMesh(CMesh* mesh)
    {
        try
        {
            Meshes.push_back(mesh);
            return true;
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }

    // The result of the last successful Process, still owned by the processor; null otherwise.
    CMesh* GetResult() const { return Result.get(); }
    // Hands the result over to the caller (null when there is none).
    std::unique_ptr<CMesh> TakeResult() { return std::move(Result); }

    std::vector<CMesh*> Meshes;    // the meshes to process, in scene order; not owned
    std::unique_ptr<CMesh> Result; // null until Process succeeds, and again after a failure
};
