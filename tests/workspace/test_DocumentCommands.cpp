/*
 * Checks which document commands are enabled, in two steps that meet at the end. A table feeds
 * hand-made states to GetDocumentCommands and compares all five flags. Then GetDocumentState
 * builds states from a real compiler and a scene path, and the last of them goes through the same
 * rules.
 */
#include "workspace/DocumentCommands.h"

#include "contracts/Stages.h"
#include "core/Mesh.h"
#include "driver/Compiler.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

TEST(DocumentCommands, EnableRulesFollowStatusSceneAndResult)
{
    struct Case
    {
        const char* Name;
        // Initialised in the order status, WorkerActive, HasSceneFile, HasResult.
        DocumentState State;
        DocumentCommands Expected; // Import, Export, Compile, Pause, Stop
    };
    // Import needs only an idle status, Export also a result. Compile needs a scene path and
    // either a paused run or an idle status with no active worker. For example, idle with true,
    // true, true gives Import and Export but no Compile.
    const Case cases[] = {
        {"new document", {STATUS_IDLE, false, false, false}, {true, false, false, false, false}},
        {"after an import", {STATUS_IDLE, false, true, false}, {true, false, true, false, false}},
        {"after a compile", {STATUS_IDLE, false, true, true}, {true, true, true, false, false}},
        {"result without a scene path", {STATUS_IDLE, false, false, true}, {true, true, false, false, false}},
        {"running", {STATUS_RUNNING, true, true, true}, {false, false, false, true, true}},
        {"paused: Compile resumes", {STATUS_PAUSED, true, true, false}, {false, false, true, false, true}},
        {"paused without a scene path",
         {STATUS_PAUSED, true, false, false},
         {false, false, false, false, true}},
        {"cancelling: only Stop", {STATUS_CANCELLING, true, true, true}, {false, false, false, false, true}},
        // Idle, but the run still draws its closing line: Start would refuse.
        {"worker finishing", {STATUS_IDLE, true, true, true}, {true, true, false, false, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const DocumentCommands got = GetDocumentCommands(c.State);
        EXPECT_EQ(got.Import, c.Expected.Import);
        EXPECT_EQ(got.Export, c.Expected.Export);
        EXPECT_EQ(got.Compile, c.Expected.Compile);
        EXPECT_EQ(got.Pause, c.Expected.Pause);
        EXPECT_EQ(got.Stop, c.Expected.Stop);
    }
}

TEST(DocumentCommands, StateOfACompilerSeesItsSceneAndTree)
{
    CCompiler compiler;
    DocumentState state = GetDocumentState(compiler, "");
    EXPECT_EQ(state.Status, STATUS_IDLE);
    EXPECT_FALSE(state.HasSceneFile);
    EXPECT_FALSE(state.HasResult);
    EXPECT_FALSE(state.WorkerActive);

    // Empty entries of the mesh list are no result; one mesh is.
    compiler.GetScene().Meshes.push_back(nullptr);
    EXPECT_FALSE(GetDocumentState(compiler, "/levels/a.vln").HasResult);
    // The list now holds a null entry followed by a mesh, so looking at the first entry alone
    // would miss the result.
    compiler.GetScene().Meshes.push_back(std::make_unique<CMesh>());
    state = GetDocumentState(compiler, "/levels/a.vln");
    // The test never creates this file; giving its path is enough.
    EXPECT_TRUE(state.HasSceneFile);
    EXPECT_TRUE(state.HasResult);
    EXPECT_TRUE(GetDocumentCommands(state).Export);
}

} // namespace
