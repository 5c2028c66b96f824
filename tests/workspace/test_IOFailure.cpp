// I/O-failure injection for the outputs: the compiled export and the workspace writer. A short write
// (through the output stream's seam, and for real through a file-size limit, where the kernel cuts the
// write), a failed close and a failed rename must each be reported, leave no temporary file behind and
// leave an existing output byte for byte as it was; on the command line the failed export is exit
// status 3.
#include "bsp/BSPTree.h"
#include "driver/Compiler.h"
#include "driver/CompilerExport.h"
#include "files/ChunkFileStream.h"
#include "files/SceneFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"
#include "tools/LevelGenerator.h"
#include "workspace/Workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{

// A file output whose raw write, close or rename fails on request.
class CFaultyFileStream : public CChunkFileWriteStream
{
public:
    enum Fault
    {
        NONE,
        SHORT_WRITE, // the first raw write stores only half of its bytes
        FAILED_CLOSE,
        FAILED_RENAME,
    };
    explicit CFaultyFileStream(Fault fault) : m_Fault(fault) {}

protected:
    size_t RawWrite(std::FILE* file, const void* buffer, size_t n) override
    {
        if (m_Fault == SHORT_WRITE)
            return CChunkFileWriteStream::RawWrite(file, buffer, n / 2);
        return CChunkFileWriteStream::RawWrite(file, buffer, n);
    }
    int RawClose(std::FILE* file) override
    {
        const int result = CChunkFileWriteStream::RawClose(file);
        return m_Fault == FAILED_CLOSE ? -1 : result;
    }
    bool RawRename(const std::string& from, const std::string& to) override
    {
        return m_Fault != FAILED_RENAME && CChunkFileWriteStream::RawRename(from, to);
    }

private:
    Fault m_Fault;
};

// The names in a folder.
std::vector<std::string> Listing(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Lowers this process's file-size limit for its lifetime, with the signal for exceeding it ignored, so
// that a write past the limit comes back short (EFBIG) as on a full disk.
class CFileSizeLimit
{
public:
    explicit CFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_Previous);
        m_PreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_Previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~CFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_Previous);
        std::signal(SIGXFSZ, m_PreviousHandler);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    rlimit m_Previous{};
    void (*m_PreviousHandler)(int) = nullptr;
};

const std::string OLD_OUTPUT = "an earlier good output";

class IOFailureFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SceneLists scene = GenerateRoom();
        m_Scene = m_Dir.File("level.vln");
        CSceneFile file;
        file.Save(m_Scene, SceneView::Of(scene), nullptr);
        m_Compiler.SetThreadCount(1);
        m_Compiler.SetFileName(m_Scene);
        ASSERT_TRUE(m_Compiler.Run());
        ASSERT_NE(m_Compiler.GetTree(), nullptr);
        m_Target = m_Dir.File("level.bwf");
        m_Dir.Write("level.bwf", OLD_OUTPUT);
    }

    // The earlier output is untouched and nothing else was left in the folder.
    void ExpectOldOutputOnly(const std::vector<std::string>& others = {"level.vln"})
    {
        EXPECT_EQ(CScratchDir::Read(m_Target), OLD_OUTPUT);
        std::vector<std::string> expected = others;
        expected.push_back("level.bwf");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Listing(m_Dir.Path()), expected);
    }

    CScratchDir m_Dir;
    std::string m_Scene;
    std::string m_Target;
    CCompiler m_Compiler;
};

TEST_F(IOFailureFixture, ExportReportsEveryFaultOfTheFileAndKeepsTheOldOne)
{
    const struct
    {
        CFaultyFileStream::Fault Fault;
        const char* Name;
    } cases[] = {
        {CFaultyFileStream::SHORT_WRITE, "short write"},
        {CFaultyFileStream::FAILED_CLOSE, "failed close"},
        {CFaultyFileStream::FAILED_RENAME, "failed rename"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        auto stream = std::make_unique<CFaultyFileStream>(c.Fault);
        ASSERT_TRUE(stream->Open(m_Target));
        const SceneFileResult result = ExportCompiledScene(m_Compiler, std::move(stream));
        EXPECT_EQ(result.Code, CHUNK_ERROR_IO) << result.Reason;
        ExpectOldOutputOnly();
    }

    // The same stream without a fault publishes a file that reads back as the compiled level.
    auto stream = std::make_unique<CFaultyFileStream>(CFaultyFileStream::NONE);
    ASSERT_TRUE(stream->Open(m_Target));
    ASSERT_TRUE(ExportCompiledScene(m_Compiler, std::move(stream)).Ok());
    SceneLists back;
    CompiledTree tree;
    ASSERT_TRUE(ImportSceneFile(m_Target, back, &tree).Ok());
    EXPECT_EQ(tree.Leaves.size(), m_Compiler.GetTree()->Leaves.size());
}

TEST_F(IOFailureFixture, ExportCutShortByTheFileSystemFailsAndKeepsTheOldFile)
{
    bool exported = true;
    {
        CFileSizeLimit limit(1000);
        exported = m_Compiler.ExportScene(m_Target.c_str());
    }
    EXPECT_FALSE(exported);
    ExpectOldOutputOnly();
    // With room again the same export succeeds.
    EXPECT_TRUE(m_Compiler.ExportScene(m_Target.c_str()));
    EXPECT_GT(CScratchDir::Read(m_Target).size(), 1000u);
}

TEST_F(IOFailureFixture, WorkspaceCutShortByTheFileSystemFailsAndKeepsTheOldFile)
{
    const std::string path = m_Dir.File("level.kwp");
    Workspace workspace;
    workspace.SceneFile = m_Scene;
    workspace.Modified = true;
    const std::string full = FormatWorkspace("level.vln", workspace.Settings);
    ASSERT_GT(full.size(), 200u);
    m_Dir.Write("level.kwp", OLD_OUTPUT);

    bool written = true;
    {
        CFileSizeLimit limit(200);
        written = WriteWorkspace(path, workspace);
    }
    EXPECT_FALSE(written);
    EXPECT_TRUE(workspace.Modified) << "a failed save must leave the workspace marked modified";
    EXPECT_EQ(CScratchDir::Read(path), OLD_OUTPUT);
    ExpectOldOutputOnly({"level.kwp", "level.vln"});

    ASSERT_TRUE(WriteWorkspace(path, workspace));
    EXPECT_FALSE(workspace.Modified);
    EXPECT_EQ(CScratchDir::Read(path), full);
}

TEST_F(IOFailureFixture, WorkspaceIntoAMissingFolderFailsWithoutLeavingAnything)
{
    Workspace workspace;
    workspace.SceneFile = m_Scene;
    workspace.Modified = true;
    EXPECT_FALSE(WriteWorkspace(m_Dir.File("absent/level.kwp"), workspace));
    EXPECT_TRUE(workspace.Modified);
    ExpectOldOutputOnly();
}

// The command line: the export runs into the file-size limit of the shell that starts the command (a
// disk that fills up during the write), which is exit status 3 with the old output kept.
TEST_F(IOFailureFixture, CommandExitsWithThreeWhenTheExportIsCutShort)
{
    const std::string kestrin = KESTRIN_BINARY_DIR "/kestrin";
    const struct
    {
        const char* Limit;
        int Status;
    } cases[] = {
        {"ulimit -f 2; ", 3}, // 1 or 2 KiB, depending on the shell's unit: far less than the output
        {"", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Limit);
        m_Dir.Write("level.bwf", OLD_OUTPUT);
        const std::string script =
            std::string("trap '' XFSZ; ") + c.Limit + "exec \"$0\" compile \"$1\" -o \"$2\" -q";
        const CChildProcess::Result result =
            CChildProcess::Run({"/bin/sh", "-c", script, kestrin, m_Scene, m_Target}, {});
        EXPECT_EQ(result.Status, c.Status) << result.Err;
        if (c.Status == 3)
        {
            EXPECT_NE(result.Err.find("the export to"), std::string::npos) << result.Err;
            ExpectOldOutputOnly();
        }
        else
        {
            EXPECT_NE(CScratchDir::Read(m_Target), OLD_OUTPUT);
            EXPECT_EQ(Listing(m_Dir.Path()), (std::vector<std::string>{"level.bwf", "level.vln"}));
        }
    }
}

} // namespace
