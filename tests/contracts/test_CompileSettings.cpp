/*
 * Checks that CCompiler stores its option records unchanged and hands out settings and statistics
 * by section number. Records pass through untyped pointers without a size, so the section number
 * alone decides how many bytes move and the caller's buffer must be large enough. The tests write
 * through SetOptions, read back through GetOptions or GetSettings, and mostly compare raw bytes.
 * Snapshot gathers the option sections into one value, so a test can show that a call changed
 * nothing.
 */
#include "contracts/CompileSettings.h"
#include "driver/Compiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// A byte image of a record filled with a pattern, so a copy that misses or adds a byte shows.
template <class Record> std::vector<unsigned char> Bytes(const Record& record)
{
    std::vector<unsigned char> bytes(sizeof record);
    // The whole object is copied, so any padding between fields takes part in the comparison as
    // well.
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// Every section as GetOptions copies it out, byte for byte.
std::vector<std::vector<unsigned char>> Snapshot(const CCompiler& compiler)
{
    // Indexed by section number from SECTION_HSR, 0, to SECTION_TJR, 5, so the order must follow
    // those constants. A swapped entry would give GetOptions a buffer of the wrong size, and it
    // could write past the end.
    const size_t sizes[] = {sizeof(OptionsHSR), sizeof(OptionsESR), sizeof(OptionsBSP),
                            sizeof(OptionsPRT), sizeof(OptionsPVS), sizeof(OptionsTJR)};
    std::vector<std::vector<unsigned char>> sections;
    for (int32_t section = SECTION_HSR; section <= SECTION_TJR; ++section)
    {
        std::vector<unsigned char> bytes(sizes[section]);
        compiler.GetOptions(section, bytes.data());
        sections.push_back(bytes);
    }
    return sections;
}

bool EnabledOf(const CCompiler& compiler, int32_t section)
{
    // Every section record begins with its Enabled byte.
    unsigned char record[64] = {};
    // GetOptions is not told the buffer size, so 64 bytes must cover the largest section record.
    compiler.GetOptions(section, record);
    return record[0] != 0;
}
} // namespace

TEST(CompileSettings, FreshCompilerHasTheDocumentedDefaults)
{
    CCompiler compiler;
    for (int32_t section = SECTION_HSR; section <= SECTION_TJR; ++section)
    {
        SCOPED_TRACE(section);
        EXPECT_EQ(EnabledOf(compiler, section), section != SECTION_ESR); // ESR alone is off
    }
    const CompileSettings& s = compiler.GetSettings();
    EXPECT_EQ(s.ESR.DeterminePos, ESR_POS_AUTO);
    EXPECT_TRUE(s.ESR.RemoveWet);
    EXPECT_EQ(s.ESR.CustomX, 0.0f);
    EXPECT_EQ(s.ESR.CustomY, 0.0f);
    EXPECT_EQ(s.ESR.CustomZ, 0.0f);
    EXPECT_EQ(s.ESR.SpawnPoint, -1);
    EXPECT_EQ(s.BSP.TreeType, TREE_SURFACE_SPLIT);
    EXPECT_EQ(s.BSP.SplitHeuristic, 3.0f);
    EXPECT_EQ(s.BSP.SplitterSample, 60);
    EXPECT_TRUE(s.BSP.RemoveBackLeaves);
    EXPECT_FALSE(s.BSP.AddBoundingPolys);
    EXPECT_FALSE(s.PVS.FullCompile);
    EXPECT_EQ(s.PVS.ClipTestCount, 2);
}

TEST(CompileSettings, SectionsRoundTripByteForByte)
{
    CCompiler compiler;
    OptionsESR esr;
    esr.Enabled = true;
    esr.DeterminePos = ESR_POS_CUSTOM;
    esr.RemoveWet = false;
    esr.CustomX = -12.5f;
    esr.CustomY = 1.0e-7f;
    esr.CustomZ = 3.4e38f;
    esr.SpawnPoint = 7;
    compiler.SetOptions(SECTION_ESR, &esr);
    OptionsESR esrBack;
    compiler.GetOptions(SECTION_ESR, &esrBack);
    // 3.4e38 lies just below the largest float and 1.0e-7 has no exact binary form, so a detour
    // through text or a narrower type could show in the bytes.
    EXPECT_EQ(Bytes(esrBack), Bytes(esr));

    OptionsBSP bsp;
    bsp.Enabled = false;
    bsp.TreeType = TREE_NON_SPLIT;
    bsp.SplitHeuristic = 0.25f;
    bsp.SplitterSample = 1000;
    bsp.RemoveBackLeaves = false;
    bsp.AddBoundingPolys = true;
    compiler.SetOptions(SECTION_BSP, &bsp);
    OptionsBSP bspBack;
    compiler.GetOptions(SECTION_BSP, &bspBack);
    EXPECT_EQ(Bytes(bspBack), Bytes(bsp));

    OptionsPVS pvs;
    pvs.FullCompile = true;
    pvs.ClipTestCount = static_cast<uint8_t>(0x1234); // a file may hold any number: low 8 bits stay
    compiler.SetOptions(SECTION_PVS, &pvs);
    EXPECT_EQ(compiler.GetSettings().PVS.ClipTestCount, 0x34);
    EXPECT_TRUE(compiler.GetSettings().PVS.FullCompile);

    // Setting one section leaves the others alone.
    EXPECT_TRUE(EnabledOf(compiler, SECTION_HSR));
    EXPECT_TRUE(EnabledOf(compiler, SECTION_PRT));
}

TEST(CompileSettings, SectionNumbersOutsideTheTableDoNothing)
{
    CCompiler compiler;
    const auto before = Snapshot(compiler);
    // 6 is the first number past SECTION_TJR. -1 names the general block for GetStatistics but is
    // no option section.
    for (int32_t section : {-1, 6, 100, -100})
    {
        SCOPED_TRACE(section);
        unsigned char record[64];
        std::memset(record, 0xAB, sizeof record);
        compiler.SetOptions(section, record);
        // The same buffer serves both calls: a read that went through would replace the 0xAB
        // pattern, and a write that landed in a section shows in the final snapshot.
        compiler.GetOptions(section, record);
        for (unsigned char byte : record)
            ASSERT_EQ(byte, 0xAB);
    }
    compiler.SetOptions(SECTION_BSP, nullptr);
    compiler.GetOptions(SECTION_BSP, nullptr);
    EXPECT_EQ(Snapshot(compiler), before);
}

TEST(CompileSettings, StatisticsBlocksByNumber)
{
    CCompiler compiler;
    // -1 is the general block; 0 to 5 the stage blocks; other numbers copy nothing.
    GeneralStatistics general{1, 2, 3};
    // The block starts with non-zero values, so the zeros expected below prove that the copy took
    // place.
    compiler.GetStatistics(SECTION_GENERAL, &general);
    EXPECT_EQ(Bytes(general), Bytes(GeneralStatistics{}));
    BSPStatistics bsp{9, 9, 9, 9, 9};
    compiler.GetStatistics(SECTION_BSP, &bsp);
    EXPECT_EQ(Bytes(bsp), Bytes(BSPStatistics{}));
    TJRStatistics untouched{5, 5, 5, 5};
    compiler.GetStatistics(6, &untouched);
    compiler.GetStatistics(-2, &untouched);
    EXPECT_EQ(untouched.ScenePolygons, 5);
    EXPECT_EQ(untouched.TJunctionsRepaired, 5);
    compiler.GetStatistics(SECTION_TJR, nullptr);
}
