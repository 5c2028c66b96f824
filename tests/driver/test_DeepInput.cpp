// Deep inputs: levels whose trees, floods and visibility flows are as deep as the level is big. Each is
// compiled with every stage on a thread with a deliberately small stack (a fraction of the worker's
// default), so that any recursion as deep as the level would overflow it: passing shows the stages
// iterate (or recurse only as deep as the tree is balanced).
#include "bsp/BSPTree.h"
#include "driver/Compiler.h"
#include "driver/MemorySink.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <functional>
#include <pthread.h>
#include <string>

namespace
{

// Stack of the compiling thread. The compiler's own worker gets the platform default (8 MiB here);
// the sanitizers' larger frames get more.
#ifdef KESTRIN_SANITIZE
constexpr size_t STACK_BYTES = 1u << 20;
#else
constexpr size_t STACK_BYTES = 128u << 10;
#endif

// Runs body on a new thread with the given stack size and waits for it.
void RunOnStack(size_t bytes, const std::function<void()>& body)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    auto entry = [](void* argument) -> void*
    {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&body)), 0);
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
}

struct DeepLevel
{
    const char* Name;
    std::function<SceneLists()> Make;
    bool FullPVS;
    int32_t MinLeaves;
};

TEST(DeepInput, LargeAndDeepLevelsCompileOnASmallStack)
{
#ifdef KESTRIN_SANITIZE
    const int32_t scale = 2; // the same shapes, half as deep, in the much slower sanitizer build
#else
    const int32_t scale = 1;
#endif
    const DeepLevel levels[] = {
        {"largest generated level", [=] { return GenerateSizedLevel(16000 / scale); }, false, 100},
        {"parallel slabs", [=] { return GenerateParallelSlabs(2000 / scale); }, false, 2000 / scale},
        {"serpentine of walls", [=] { return GenerateParallelWalls(1000 / scale); }, true, 2000 / scale},
    };
    for (const DeepLevel& level : levels)
    {
        SCOPED_TRACE(level.Name);
        CCompiler compiler;
        CompileSettings settings;
        settings.ESR.Enabled = true;
        settings.PVS.FullCompile = level.FullPVS;
        compiler.SetOptions(SECTION_ESR, &settings.ESR);
        compiler.SetOptions(SECTION_PVS, &settings.PVS);
        // Everything on the one small stack: no helper threads with stacks of their own.
        compiler.SetThreadCount(1);
        compiler.SetSceneLoader(
            [&](const std::string&, SceneLists& scene)
            {
                scene = level.Make();
                return true;
            });
        compiler.SetFileName(level.Name);
        CMemorySink sink;
        compiler.SetSink(&sink);
        bool loaded = false;
        RunOnStack(STACK_BYTES, [&] { loaded = compiler.Run(); });
        ASSERT_TRUE(loaded);

        for (int stage = STAGE_HSR; stage <= STAGE_TJR; ++stage)
        {
            const std::string pane = sink.GetText(stage);
            EXPECT_EQ(pane.find("Failure!"), std::string::npos) << "stage " << stage << ":\n" << pane;
            EXPECT_NE(pane.find("completed successfully."), std::string::npos) << "stage " << stage << ":\n"
                                                                               << pane;
        }
        ASSERT_NE(compiler.GetTree(), nullptr);
        EXPECT_GE(compiler.GetTree()->GetLeafCount(), level.MinLeaves);
        EXPECT_GT(compiler.GetStatisticsBlocks().PVS.CompressedPVSSize, 0);
    }
}

} // namespace
