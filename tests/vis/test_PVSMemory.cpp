// A level whose PVS rows cannot fit in the memory the run may count on fails the PVS stage at once,
// with what it needs and how to reduce it, and nothing else changes.
#include "vis/PVSCompression.h"
#include "vis/PVSMemory.h"

#include "bsp/BSPTree.h"
#include "driver/Compiler.h"
#include "driver/MemorySink.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <utility>

namespace
{

struct Compiled
{
    std::string PVSPane;
    uint32_t PVSBytes = 0;
    int32_t Leaves = 0;
    int32_t Portals = 0;
    int32_t TJRInserted = -1;
};

Compiled Compile(uint64_t limit, bool fullPVS = false)
{
    MultiRoomOptions level;
    level.RoomsX = 2;
    level.RoomsZ = 2;
    CCompiler compiler;
    compiler.SetSceneLoader(
        [&level](const std::string&, SceneLists& scene)
        {
            scene = GenerateMultiRoom(level);
            return true;
        });
    compiler.SetFileName("rooms.vln");
    compiler.SetMemoryLimit(limit);
    CompileSettings settings = compiler.GetSettings();
    settings.PVS.FullCompile = fullPVS;
    compiler.SetSettings(settings);
    CMemorySink sink;
    sink.Create(7);
    compiler.SetSink(&sink);
    EXPECT_TRUE(compiler.Run());
    Compiled result;
    result.PVSPane = sink.GetText(STAGE_PVS);
    EXPECT_NE(compiler.GetTree(), nullptr);
    if (const CBSPTree* tree = compiler.GetTree())
    {
        result.PVSBytes = tree->PVSDataSize;
        result.Leaves = tree->GetLeafCount();
        result.Portals = tree->GetPortalCount();
    }
    TJRStatistics tjr;
    compiler.GetStatistics(SECTION_TJR, &tjr);
    result.TJRInserted = tjr.PostProcessVertices;
    return result;
}

} // namespace

TEST(PVSMemory, TheEstimateGrowsWithLeavesAndPortalsAndTheFullFlow)
{
    EXPECT_EQ(EstimatePVSMemory(0, 10, false), 0u);
    EXPECT_EQ(EstimatePVSMemory(10, 0, false), 0u);
    // 65 leaves, 100 portals: a row per leaf, or two per direction with the full flow, the row as
    // long as the 64-bit words that hold a bit of a leaf; and the shortest the encoded rows can be.
    const uint64_t row = 16; // 65 leaves: two words
    const uint64_t encoded = (2u * static_cast<uint64_t>(PVSBytesPerRow(65)) + 254u) / 255u;
    EXPECT_EQ(EstimatePVSMemory(65, 100, false), 65u * row + 65u * encoded);
    EXPECT_EQ(EstimatePVSMemory(65, 100, true), 2u * 200u * row + 65u * encoded);
    EXPECT_EQ(EstimatePVSMemory(64, 100, false), 64u * 8u + 64u * 1u);
    // A huge level needs far more than any machine: 600,000 leaves and 1,800,000 portals.
    EXPECT_GT(EstimatePVSMemory(600000, 1800000, false), uint64_t{40} << 30);
    EXPECT_GT(EstimatePVSMemory(600000, 1800000, true), uint64_t{400} << 30);
}

TEST(PVSMemory, ARunThatCannotHoldTheRowsFailsThePVSStageAtOnce)
{
    const Compiled unlimited = Compile(0);
    ASSERT_GT(unlimited.PVSBytes, 0u);
    const Compiled refused = Compile(1024);
    EXPECT_EQ(refused.PVSBytes, 0u);
    EXPECT_NE(refused.PVSPane.find("Not enough memory for the PVS: " + std::to_string(unlimited.Leaves) +
                                   " leaves and " + std::to_string(unlimited.Portals) +
                                   " portals need at least "),
              std::string::npos)
        << refused.PVSPane;
    EXPECT_NE(refused.PVSPane.find("Exterior surface removal"), std::string::npos);
    EXPECT_NE(refused.PVSPane.find("Visibility determination failed."), std::string::npos);
    EXPECT_EQ(refused.PVSPane.find("Initial"), std::string::npos) << "no flow ran";
    // The stages around it are the same as without the limit.
    EXPECT_EQ(refused.Leaves, unlimited.Leaves);
    EXPECT_EQ(refused.TJRInserted, unlimited.TJRInserted);
    // A limit the rows fit in changes nothing.
    EXPECT_EQ(Compile(uint64_t{1} << 30).PVSBytes, unlimited.PVSBytes);
}

// The full flow's estimate counts its scratch besides the rows: a limit the rows alone fit in is
// refused, one that also holds the scratch compiles the same rows as no limit.
TEST(PVSMemory, TheFullFlowsEstimateCountsItsScratch)
{
    const Compiled unlimited = Compile(0, true);
    ASSERT_GT(unlimited.PVSBytes, 0u);
    const uint64_t rows = EstimatePVSMemory(unlimited.Leaves, unlimited.Portals, true);
    const uint64_t scratch = EstimateFlowScratch(unlimited.Leaves, 1);
    EXPECT_GE(scratch, FLOW_HELD_BYTES);
    EXPECT_GT(EstimateFlowScratch(unlimited.Leaves, 8), scratch);
    const Compiled refused = Compile(rows + 1, true);
    EXPECT_EQ(refused.PVSBytes, 0u);
    EXPECT_NE(refused.PVSPane.find("Not enough memory for the PVS"), std::string::npos) << refused.PVSPane;
    EXPECT_EQ(Compile(rows + EstimateFlowScratch(unlimited.Leaves, 64), true).PVSBytes, unlimited.PVSBytes);
}

namespace
{
// Bytes of "N MB", "N kB" or "N bytes" read from text at pos (moved past it); nothing when none is there.
std::optional<uint64_t> ReadFigure(const std::string& text, size_t& pos)
{
    size_t end = pos;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    if (end == pos)
        return std::nullopt;
    const uint64_t value = std::stoull(text.substr(pos, end - pos));
    for (const auto& [unit, shift] : {std::pair{" MB", 20}, std::pair{" kB", 10}, std::pair{" bytes", 0}})
        if (text.compare(end, std::char_traits<char>::length(unit), unit) == 0)
        {
            pos = end + std::char_traits<char>::length(unit);
            return value << shift;
        }
    return std::nullopt;
}

// The two figures of "need at least NEED, HAVE are available", or nothing when the text lacks them.
std::optional<std::pair<uint64_t, uint64_t>> RefusalFigures(const std::string& pane)
{
    const std::string lead = "need at least ";
    size_t pos = pane.find(lead);
    if (pos == std::string::npos)
        return std::nullopt;
    pos += lead.size();
    const std::optional<uint64_t> need = ReadFigure(pane, pos);
    if (!need || pane.compare(pos, 2, ", ") != 0)
        return std::nullopt;
    pos += 2;
    const std::optional<uint64_t> have = ReadFigure(pane, pos);
    if (!have || pane.compare(pos, 14, " are available") != 0)
        return std::nullopt;
    return std::pair{*need, *have};
}
} // namespace

// The refusal's two figures read true whatever the limit: the need rounded down, the memory rounded up,
// and the one larger than the other (once "need at least 2 MB, 2 MB are available").
TEST(PVSMemory, TheRefusalsFiguresReadTrue)
{
    const Compiled unlimited = Compile(0);
    const uint64_t needed = EstimatePVSMemory(unlimited.Leaves, unlimited.Portals, false);
    ASSERT_GT(needed, 2048u);
    for (const uint64_t limit : {needed - 1, uint64_t{2048}, uint64_t{1024}, uint64_t{1}})
    {
        SCOPED_TRACE(limit);
        const std::string pane = Compile(limit).PVSPane;
        const std::optional<std::pair<uint64_t, uint64_t>> figures = RefusalFigures(pane);
        ASSERT_TRUE(figures.has_value()) << pane;
        const auto [need, have] = *figures;
        EXPECT_LE(need, needed);
        EXPECT_GE(have, limit);
        EXPECT_GT(need, have) << pane;
    }
}
