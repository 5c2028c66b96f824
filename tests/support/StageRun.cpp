/*
 * Configures the compiler and runs it to its end inside the constructor, so a test is left with
 * the results to inspect.
 */
#include "tests/support/StageRun.h"

#include <gtest/gtest.h>

#include <utility>

StageRun::StageRun(const std::string& path, std::function<void(SceneLists&)> build,
                   const std::function<void(CompileSettings&)>& set, int stage, const std::string& stopAt,
                   const std::string& figure)
{
    CompileSettings settings = Compiler.GetSettings();
    set(settings);
    Compiler.SetSettings(settings);
    if (build)
        Compiler.SetSceneLoader(
            [build = std::move(build)](const std::string&, SceneLists& scene)
            {
                build(scene);
                return true;
            });
    Compiler.SetFileName(path);
    Compiler.SetSink(&Sink);
    // Two triggers are chained: the write containing stopAt arms the second, and a later write to
    // the same pane containing figure calls Stop. Arming happens after matching, so the stopAt
    // line cannot set off the second trigger itself.
    if (!stopAt.empty())
        Sink.On(stage, stopAt,
                [this, stage, figure] { Sink.On(stage, figure, [this] { Compiler.Stop(); }); });
    EXPECT_TRUE(Compiler.Run());
}
