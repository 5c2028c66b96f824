// The public levels beside the source tree, compiled end to end with the default options: the import, every
// stage and the export must cope with real editor output (thousands of brushes, slanted faces, both texture
// notations, brush entities).
#include "bsp/BSPTree.h"
#include "core/Mesh.h"
#include "driver/Compiler.h"
#include "driver/CompilerExport.h"
#include "driver/MemorySink.h"
#include "files/MapFile.h"
#include "files/PortalFile.h"
#include "files/SceneFile.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace
{

// Collects the .map files at any depth under the maps folder. A missing folder gives an empty
// list, not an error, which lets the test skip itself.
std::vector<std::filesystem::path> RealLevels()
{
    const std::filesystem::path maps = std::filesystem::path(KESTRIN_SOURCE_DIR) / ".." / "shared" / "maps";
    std::vector<std::filesystem::path> levels;
    std::error_code error;
    if (!std::filesystem::exists(maps, error))
        return levels;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(maps, error))
        if (entry.path().extension() == ".map")
            levels.push_back(entry.path());
    // Directory iteration has no specified order; sorting keeps the order of the levels the same
    // from run to run.
    std::sort(levels.begin(), levels.end());
    return levels;
}

} // namespace

TEST(RealLevels, CompileWithDefaultOptionsAndExport)
{
    const std::vector<std::filesystem::path> levels = RealLevels();
    if (levels.empty())
        GTEST_SKIP() << "the real levels are not beside the source tree";
    CScratchDir dir;
    // Each level gets its own compiler and sink, so no pane text or tree carries over. A failed
    // ASSERT leaves the whole test, so the levels after it are not tried.
    for (const std::filesystem::path& level : levels)
    {
        SCOPED_TRACE(level.filename().string());
        CCompiler compiler;
        CMemorySink sink;
        sink.Create(7);
        compiler.SetSink(&sink);
        compiler.SetFileName(level.string());
        ASSERT_TRUE(compiler.Run());
        // A stage can report failure in its pane, so the panes are searched as well as the result
        // of Run. The pane's text is printed on a mismatch.
        for (int pane = 0; pane < 7; ++pane)
            EXPECT_EQ(sink.GetText(pane).find("Failure!"), std::string::npos) << sink.GetText(pane);
        const CBSPTree* tree = compiler.GetTree();
        ASSERT_NE(tree, nullptr);
        EXPECT_GT(tree->GetLeafCount(), 0);
        EXPECT_GT(tree->GetPortalCount(), 0);
        EXPECT_GT(tree->PVSDataSize, 0u);
        EXPECT_GT(compiler.GetStatisticsBlocks().General.SceneBrushes, 0);

        // Levels with the same stem in different folders share this name, which works because each
        // file is read back before the next level is exported.
        const std::string output = dir.File(level.stem().string() + ".bwf");
        ASSERT_TRUE(ExportCompiledScene(compiler, output).Ok());
        SceneLists read;
        CompiledTree compiled;
        ASSERT_TRUE(ImportSceneFile(output, read, &compiled).Ok());
        // The counts read back are compared with the compiler's own tree and scene, so a list lost
        // or shortened on the way through the file shows up here.
        EXPECT_EQ(static_cast<int32_t>(compiled.Leaves.size()), tree->GetLeafCount());
        EXPECT_EQ(static_cast<int32_t>(compiled.Portals.size()), tree->GetPortalCount());
        EXPECT_EQ(read.Entities.size(), compiler.GetScene().Entities.size());

        std::istringstream prt(FormatPortalFile(*tree));
        std::string magic;
        int32_t leaves = 0, portals = 0;
        // The header fields are read in order; leaves is read only to get to the portal count
        // behind it.
        prt >> magic >> leaves >> portals;
        EXPECT_EQ(magic, "PRT1");
        EXPECT_EQ(portals, tree->GetPortalCount());
    }
}
