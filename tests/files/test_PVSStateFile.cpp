// The full PVS's state file: what is written is read back exactly, and a file that is not for the run
// asking (another level, other options, a damaged or cut file) is refused whole, saying why.
#include "files/PVSStateFile.h"

#include "files/AtomicFile.h"
#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{

constexpr PVSStateKey KEY{0x1111, 0x2222, 70, 3};

// Entries 0, 5 and 69 (the last word of the bitmap) finished, with rows that differ in every word.
struct Fixture
{
    std::vector<int32_t> Entries{0, 5, 69};
    std::vector<uint64_t> Rows{1, 2, 3, 0xFFFFFFFFFFFFFFFFull, 0, 7, 9, 8, 0x8000000000000000ull};

    PVSStateRows Finished() const
    {
        PVSStateRows rows;
        for (size_t i = 0; i < Entries.size(); ++i)
            rows.emplace_back(Entries[i], Rows.data() + i * KEY.Words);
        return rows;
    }
};

TEST(PVSStateFile, WhatIsWrittenIsReadBack)
{
    CScratchDir dir;
    const std::string path = dir.File("level.pvs-state");
    const Fixture fixture;
    std::string why;
    ASSERT_TRUE(WritePVSStateFile(path, KEY, fixture.Finished(), why)) << why;

    std::vector<int32_t> entries;
    std::vector<uint64_t> rows;
    ASSERT_EQ(ReadPVSStateFile(path, KEY, entries, rows, why), PVS_STATE_READ) << why;
    EXPECT_EQ(entries, fixture.Entries);
    EXPECT_EQ(rows, fixture.Rows);

    // No entry finished is a valid state too; only the state file itself is left in the folder.
    ASSERT_TRUE(WritePVSStateFile(path, KEY, {}, why)) << why;
    ASSERT_EQ(ReadPVSStateFile(path, KEY, entries, rows, why), PVS_STATE_READ) << why;
    EXPECT_TRUE(entries.empty());
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// A stop signal keeps every other file from being committed; the state file is what a stop is for.
TEST(PVSStateFile, IsWrittenAlsoAfterAStopSignal)
{
    CScratchDir dir;
    const std::string path = dir.File("level.pvs-state");
    StopCommits();
    std::string why;
    const bool written = WritePVSStateFile(path, KEY, Fixture().Finished(), why);
    AllowCommits();
    EXPECT_TRUE(written) << why;
    std::vector<int32_t> entries;
    std::vector<uint64_t> rows;
    EXPECT_EQ(ReadPVSStateFile(path, KEY, entries, rows, why), PVS_STATE_READ) << why;
}

TEST(PVSStateFile, AFileNotForThisRunIsRefusedWithTheReason)
{
    struct Case
    {
        const char* Name;
        PVSStateKey Asked;
        std::function<void(std::string& bytes)> Change; // of the file written with KEY
        PVSStateReadResult Expected;
        const char* Why;
    };
    const auto none = [](std::string&) {};
    const Case cases[] = {
        {"another level", {0x1112, 0x2222, 70, 3}, none, PVS_STATE_OTHER_LEVEL, "another level"},
        {"another portal count", {0x1111, 0x2222, 71, 3}, none, PVS_STATE_OTHER_LEVEL, "another level"},
        {"another leaf count", {0x1111, 0x2222, 70, 4}, none, PVS_STATE_OTHER_LEVEL, "another level"},
        {"other options", {0x1111, 0x2223, 70, 3}, none, PVS_STATE_OTHER_OPTIONS, "other PVS options"},
        {"a changed row bit", KEY, [](std::string& b) { b[b.size() - 20] ^= 4; }, PVS_STATE_DAMAGED,
         "checksum"},
        {"a changed key", KEY, [](std::string& b) { b[16] ^= 1; }, PVS_STATE_DAMAGED, "checksum"},
        {"cut by a word", KEY, [](std::string& b) { b.resize(b.size() - 8); }, PVS_STATE_DAMAGED,
         "truncated"},
        {"cut mid-word", KEY, [](std::string& b) { b.resize(b.size() - 3); }, PVS_STATE_DAMAGED, "truncated"},
        {"cut to its header", KEY, [](std::string& b) { b.resize(8 * 8); }, PVS_STATE_DAMAGED, "truncated"},
        {"a huge entry count", KEY, [](std::string& b) { b[4 * 8 + 7] = 0x7F; }, PVS_STATE_DAMAGED,
         "truncated"},
        {"empty", KEY, [](std::string& b) { b.clear(); }, PVS_STATE_DAMAGED, "truncated"},
        {"another file", KEY, [](std::string& b) { b.replace(0, 8, "PK\3\4abcd"); }, PVS_STATE_DAMAGED,
         "not a PVS state file"},
        {"another version", KEY, [](std::string& b) { b[8] = 9; }, PVS_STATE_DAMAGED, "another version"},
    };
    const Fixture fixture;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CScratchDir dir;
        const std::string path = dir.File("level.pvs-state");
        std::string why;
        ASSERT_TRUE(WritePVSStateFile(path, KEY, fixture.Finished(), why)) << why;
        std::string bytes = CScratchDir::Read(path);
        c.Change(bytes);
        dir.Write("level.pvs-state", bytes);

        std::vector<int32_t> entries{42};
        std::vector<uint64_t> rows{42};
        EXPECT_EQ(ReadPVSStateFile(path, c.Asked, entries, rows, why), c.Expected);
        EXPECT_NE(why.find(c.Why), std::string::npos) << why;
        EXPECT_TRUE(entries.empty());
        EXPECT_TRUE(rows.empty());
    }

    std::vector<int32_t> entries;
    std::vector<uint64_t> rows;
    std::string why;
    EXPECT_EQ(ReadPVSStateFile(CScratchDir().File("none.pvs-state"), KEY, entries, rows, why),
              PVS_STATE_MISSING);
}

} // namespace
