// The include-direction check of CI, run on a copy of the source folders with one fault planted, so
// the check is known to fail for each kind of fault it claims to catch.
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{
const char* const LAYER_FOLDERS[] = {"core",   "contracts", "bsp", "vis",     "files",
                                     "driver", "workspace", "cli", "preview", "gui"};

// Copies the layered folders of the source tree into dir (their sources only).
void CopySources(const fs::path& dir)
{
    for (const char* folder : LAYER_FOLDERS)
    {
        // Folders absent from the source tree are skipped, because fs::copy throws on a missing
        // source path.
        const fs::path from = fs::path(KESTRIN_SOURCE_DIR) / folder;
        if (fs::exists(from))
            fs::copy(from, dir / folder, fs::copy_options::recursive);
    }
}

// The text goes after the file's last line, so the check has to find an include anywhere in a
// file. Append mode would also create a missing file, so a case must name an existing one.
void Append(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::app);
    out << text;
}

// The script runs from the real source tree; root names just the tree it examines.
CChildProcess::Result RunCheck(const fs::path& root)
{
    return CChildProcess::Run({"/usr/bin/env", "python3",
                               std::string(KESTRIN_SOURCE_DIR) + "/tools/check-layers.py", root.string()},
                              {});
}
} // namespace

TEST(LayerCheck, TheTreeAsCommittedIsClean)
{
    // The unmodified copy is the baseline: status 0 here means that a failure in the planted cases
    // comes from the planted line.
    CScratchDir dir;
    CopySources(dir.Path());
    const CChildProcess::Result result = RunCheck(dir.Path());
    EXPECT_EQ(result.Status, 0) << result.Out << result.Err;
}

TEST(LayerCheck, EachPlantedFaultFailsTheCheck)
{
    struct Case
    {
        const char* Name;
        const char* File;
        const char* Planted;
        const char* Reported;
    };
    // The last case plants one direction of the cycle; the other include must already stand in the
    // sources.
    const Case cases[] = {
        {"a geometry file includes the driver", "core/Vector3.cpp", "#include \"driver/Compiler.h\"\n",
         "core/Vector3.cpp: includes driver/Compiler.h"},
        {"a pass includes the driver", "bsp/PortalProcessor.cpp", "#include \"driver/Compiler.h\"\n",
         "bsp/PortalProcessor.cpp: includes driver/Compiler.h"},
        {"the tree includes a visibility pass", "bsp/BSPTree.h", "#include \"vis/PVSProcessor.h\"\n",
         "bsp/BSPTree.h: includes vis/PVSProcessor.h"},
        {"the contracts include the files layer", "contracts/SceneLists.h",
         "#include \"files/SceneFile.h\"\n", "contracts/SceneLists.h: includes files/SceneFile.h"},
        {"Qt in the compile core", "vis/PVSWinding.cpp", "#include <QString>\n", "Qt or platform header"},
        {"two files that need each other", "vis/PVSCompression.cpp", "#include \"vis/PVSProcessor.h\"\n",
         "vis/PVSCompression and vis/PVSProcessor include each other"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A new copy for each case keeps the planted faults from adding up.
        CScratchDir dir;
        CopySources(dir.Path());
        Append(dir.Path() / c.File, c.Planted);
        const CChildProcess::Result result = RunCheck(dir.Path());
        // Python also exits with 1 on an uncaught exception, so it is the message searched for
        // below that ties the failure to the planted fault.
        EXPECT_EQ(result.Status, 1);
        EXPECT_NE(result.Out.find(c.Reported), std::string::npos) << result.Out;
    }
}
