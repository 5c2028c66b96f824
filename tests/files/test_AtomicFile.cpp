// The one writer of every output file: the target appears whole or not at all, nothing is left beside it,
// and while a temporary file exists the registry that a signal handler walks names it.

#include "files/AtomicFile.h"
#include "files/ChunkFileStream.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

std::vector<std::string> FilesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

std::vector<std::string> g_Visited;
void Visit(const char* path)
{
    g_Visited.push_back(path);
}

} // namespace

TEST(AtomicFile, WritesTheWholeFileOrNothing)
{
    CScratchDir dir;
    const std::string target = dir.File("out.txt");
    ASSERT_TRUE(WriteFileAtomically(target, "first"));
    ASSERT_TRUE(WriteFileAtomically(target, "second, longer"));
    EXPECT_EQ(CScratchDir::Read(target), "second, longer");
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"out.txt"});

    // A missing folder, and a folder where the file should go: false, the old state untouched.
    EXPECT_FALSE(WriteFileAtomically(dir.File("missing/out.txt"), "x"));
    std::filesystem::create_directory(dir.Path() / "folder");
    EXPECT_FALSE(WriteFileAtomically(dir.File("folder"), "x"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "folder"));
    EXPECT_EQ(FilesIn(dir.Path()).size(), 2u);
    EXPECT_EQ(LiveTempFileCount(), 0);
}

TEST(AtomicFile, TheRegistryNamesEveryLiveTemporaryFile)
{
    CScratchDir dir;
    const int32_t before = LiveTempFileCount();
    {
        CChunkFileWriteStream finished, discarded, abandoned;
        ASSERT_TRUE(finished.Open(dir.File("a.bwf")));
        ASSERT_TRUE(discarded.Open(dir.File("b.bwf")));
        ASSERT_TRUE(abandoned.Open(dir.File("c.bwf")));
        EXPECT_EQ(LiveTempFileCount(), before + 3);
        g_Visited.clear();
        ForEachLiveTempFile(&Visit);
        for (const CChunkFileWriteStream* stream : {&finished, &discarded, &abandoned})
        {
            EXPECT_NE(std::find(g_Visited.begin(), g_Visited.end(), stream->TemporaryPath()),
                      g_Visited.end());
            EXPECT_TRUE(std::filesystem::exists(stream->TemporaryPath()));
        }

        ASSERT_EQ(finished.Write("abc", 3), 3u);
        EXPECT_TRUE(finished.Finish());
        discarded.Discard();
        EXPECT_EQ(LiveTempFileCount(), before + 1);
        // `abandoned` goes out of scope unfinished: its temporary file goes with it.
    }
    EXPECT_EQ(LiveTempFileCount(), before);
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"a.bwf"});
}
