/*
 * Works in two steps, so that the rules can be run without a compiler: GetDocumentState takes a
 * snapshot of it, and GetDocumentCommands decides from that snapshot alone.
 */
#include "workspace/DocumentCommands.h"

#include "contracts/Stages.h"
#include "driver/Compiler.h"

DocumentState GetDocumentState(const CCompiler& compiler, const std::string& sceneFile)
{
    DocumentState state;
    state.Status = compiler.GetStatus();
    state.WorkerActive = compiler.IsWorkerActive();
    state.HasSceneFile = !sceneFile.empty();
    if (state.Status == STATUS_IDLE)
    {
        state.HasResult = compiler.GetTree() != nullptr;
        for (const auto& mesh : compiler.GetScene().Meshes)
            state.HasResult = state.HasResult || mesh != nullptr;
    }
    return state;
}

DocumentCommands GetDocumentCommands(const DocumentState& state)
{
    const bool idle = state.Status == STATUS_IDLE;
    DocumentCommands commands;
    commands.Import = idle;
    commands.Export = idle && state.HasResult;
    // WorkerActive holds back only a start from idle; for a paused run it is not looked at.
    commands.Compile = state.HasSceneFile && ((idle && !state.WorkerActive) || state.Status == STATUS_PAUSED);
    commands.Pause = state.Status == STATUS_RUNNING;
    commands.Stop = !idle;
    return commands;
}
