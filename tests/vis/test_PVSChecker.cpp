/*
 * Exercises CheckCompiledTree on compiled levels: an untouched tree must give no violations, and a
 * tree damaged on purpose must give one with the expected text. The fixture compiles a row of
 * three rooms with the full PVS and hands the tests the tree and the check options. EditRows
 * decodes the stored rows, lets a callback change them and stores them encoded again, so a test
 * can falsify visibility while the data still decodes. The structural cases compile a level of
 * their own instead of using the fixture's tree.
 */
#include "vis/PVSChecker.h"

#include "core/Status.h"
#include "tests/support/VisBuilders.h"
#include "tools/LevelGenerator.h"
#include "vis/PVSCompression.h"
#include "vis/PVSProcessor.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

SceneLists Rooms()
{
    MultiRoomOptions options;
    options.RoomsX = 3;
    options.RoomsZ = 1;
    options.PillarsPerRoom = 1;
    return GenerateMultiRoom(options);
}

bool Mentions(const PVSCheckReport& report, const std::string& text)
{
    for (const std::string& v : report.Violations)
        if (v.find(text) != std::string::npos)
            return true;
    return false;
}

// Rewrites every row of the tree's PVS through edit(leaf, row) and stores them again.
void EditRows(CBSPTree& tree, const std::function<void(int32_t, std::vector<uint8_t>&)>& edit)
{
    const int32_t leaves = tree.GetLeafCount();
    const int32_t bytes = PVSBytesPerRow(leaves);
    // Encoding at worst doubles a row, since a lone zero byte turns into two bytes, the zero and
    // its count, so twice the plain size is enough.
    std::vector<uint8_t> out(2 * static_cast<size_t>(leaves) * static_cast<size_t>(bytes));
    int32_t length = 0;
    // Decoding comes before the loop because the loop overwrites the leaves' offsets into the old
    // data.
    std::vector<std::vector<uint8_t>> rows = DecodeAllRows(tree);
    for (int32_t l = 0; l < leaves; ++l)
    {
        // The zero fill keeps the bytes past the copied part clear when the decoded row is shorter
        // than the stored width.
        std::vector<uint8_t> row(static_cast<size_t>(bytes), 0);
        std::copy(rows[static_cast<size_t>(l)].begin(), rows[static_cast<size_t>(l)].end(), row.begin());
        edit(l, row);
        // The offset is taken before length grows by what EncodeRow wrote, so each row starts
        // exactly where the one before it ended.
        tree.Leaves[static_cast<size_t>(l)]->PVSOffset = length;
        length += EncodeRow(out.data(), row.data(), length, bytes);
    }
    tree.SetPVSData(out.data(), static_cast<uint32_t>(length), true);
}

class PVSCheckerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        OptionsPVS pvs;
        pvs.FullCompile = true;
        m_Compiler = CompileScene(Rooms, pvs, 4);
        m_Tree = m_Compiler->GetTree();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can
        // dereference m_Tree without checking it again.
        ASSERT_TRUE(m_Tree && m_Tree->PVSData);
        m_Options.Rays = 4000;
    }
    std::unique_ptr<CCompiler> m_Compiler;
    CBSPTree* m_Tree = nullptr;
    PVSCheckOptions m_Options;
};

} // namespace

TEST_F(PVSCheckerTest, CompiledLevelPassesAndSaysWhatWasTested)
{
    const PVSCheckReport report = CheckCompiledTree(*m_Tree, m_Options);
    EXPECT_TRUE(report.Ok()) << (report.Violations.empty() ? "" : report.Violations[0]);
    EXPECT_EQ(report.SegmentsSampled, m_Options.Rays);
    EXPECT_GT(report.SegmentsChecked, 100);
    ASSERT_EQ(report.Tested.size(), 4u);
    // The figure in this text is m_Options.Rays from SetUp; the two have to change together.
    EXPECT_NE(report.Tested[3].find("4000 sampled"), std::string::npos);
    // Same seed, same segments.
    EXPECT_EQ(CheckCompiledTree(*m_Tree, m_Options).SegmentsChecked, report.SegmentsChecked);
}

TEST_F(PVSCheckerTest, FindsAMissingVisibleLeaf)
{
    // Drop from every row everything but the leaf itself: rays between leaves now miss.
    EditRows(*m_Tree,
             [](int32_t l, std::vector<uint8_t>& row)
             {
                 // The leaf's own bit is set again after the clearing, so the violations come from
                 // other leaves that are missing, not from a leaf that fails to see itself.
                 std::fill(row.begin(), row.end(), 0);
                 PVSRowSet(row.data(), l);
             });
    // The cap is set far above what this level yields, so that the list is complete and its size
    // can be compared with ViolationCount below.
    m_Options.MaxViolations = 1000000;
    const PVSCheckReport report = CheckCompiledTree(*m_Tree, m_Options);
    EXPECT_FALSE(report.Ok());
    EXPECT_GT(report.Misses, 0);
    EXPECT_TRUE(Mentions(report, "crosses empty space only"));
    EXPECT_TRUE(Mentions(report, "its neighbour through portal"));
    EXPECT_EQ(report.ViolationCount, static_cast<int64_t>(report.Violations.size()));
    // Only so many are listed; all are counted.
    m_Options.MaxViolations = 5;
    const PVSCheckReport capped = CheckCompiledTree(*m_Tree, m_Options);
    EXPECT_EQ(capped.Violations.size(), 5u);
    EXPECT_EQ(capped.ViolationCount, report.ViolationCount);
}

TEST_F(PVSCheckerTest, FindsStructuralFaults)
{
    struct Case
    {
        const char* Name;
        std::function<void(CBSPTree&)> Break;
        const char* Expected;
    };
    const Case cases[] = {
        {"row without its own leaf",
         [](CBSPTree& tree)
         {
             EditRows(tree,
                      [](int32_t l, std::vector<uint8_t>& row)
                      {
                          // Leaf 2 is bit 2 of byte 0, so the mask clears 0x04: a byte 0x07
                          // becomes 0x03 and the other leaves stay visible.
                          if (l == 2)
                              row[0] = static_cast<uint8_t>(row[0] & ~(1u << 2));
                      });
         },
         "Leaf 2 does not see itself."},
        {"offset off the chain", [](CBSPTree& tree) { tree.Leaves[1]->PVSOffset += 1; },
         "not where the previous row ends"},
        {"row outside the data", [](CBSPTree& tree) { tree.Leaves[3]->PVSOffset = 1 << 30; },
         "does not decode"},
        {"portal joining a leaf to itself",
         [](CBSPTree& tree) { tree.Portals[0]->Leaf[1] = tree.Portals[0]->Leaf[0]; }, "to itself"},
        {"portal not listed by its leaf",
         [](CBSPTree& tree)
         {
             auto& list = tree.Leaves[static_cast<size_t>(tree.Portals[0]->Leaf[1])]->PortalIndices;
             // The 0 is the index of portal 0. It has to be in this list, because erase needs an
             // iterator to an existing element.
             list.erase(std::find(list.begin(), list.end(), 0));
         },
         "listed 0 times"},
        {"portal off its plane",
         [](CBSPTree& tree)
         {
             const BSPNode& owner = *tree.Nodes[static_cast<size_t>(tree.Portals[0]->OwnerNode)];
             // Only one vertex moves, along the normal of the owner node's plane, so the portal's
             // other vertices stay where they were.
             tree.Portals[0]->Vertices[0].Position +=
                 tree.Planes[static_cast<size_t>(owner.PlaneIndex)]->Normal * 5.0f;
         },
         "off the plane"},
        {"leaf under no node", [](CBSPTree& tree) { tree.AddLeaf(); }, "is the child of 0 nodes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        OptionsPVS pvs;
        // A fresh level per case keeps one case's damage out of the next one's report.
        auto compiler = CompileScene(Rooms, pvs, 2);
        CBSPTree& tree = *compiler->GetTree();
        c.Break(tree);
        const PVSCheckReport report = CheckCompiledTree(tree, m_Options);
        // Only the expected text is looked for, as one break may cause further violations. It must
        // be among those listed, so the cap in m_Options matters here too.
        EXPECT_TRUE(Mentions(report, c.Expected))
            << (report.Violations.empty() ? "none" : report.Violations[0]);
    }
}
