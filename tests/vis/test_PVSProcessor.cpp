#include "vis/PVSProcessor.h"

#include "bsp/PortalProcessor.h"
#include "contracts/Stages.h"
#include "core/ParallelFor.h"
#include "driver/MemorySink.h"
#include "tests/support/SignalSink.h"
#include "tests/support/VisBuilders.h"
#include "tools/LevelGenerator.h"
#include "vis/PVSChecker.h"
#include "vis/PVSCompression.h"
#include "vis/PVSMemory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using Bytes = std::vector<uint8_t>;

OptionsPVS Pvs(bool full, uint8_t clipTests = 2)
{
    OptionsPVS options;
    options.FullCompile = full;
    options.ClipTestCount = clipTests;
    return options;
}

// leafCount leaves under a chain of nodes x = i, and one hand-made portal between leaves 0 and 1
// on node 0's plane.
std::unique_ptr<CBSPTree> OnePortalTree(int32_t leafCount)
{
    std::vector<NodeSpec> nodes;
    for (int32_t i = 0; i < leafCount - 1; ++i)
    {
        const int32_t back = i + 1 < leafCount - 1 ? i + 1 : BSPLeafToChild(leafCount - 1);
        nodes.push_back({CPlane(Vector3(1, 0, 0), -static_cast<float>(i)), BSPLeafToChild(i), back});
    }
    auto tree = MakeTree(nodes, leafCount, CBounds(Vector3(-1, -1, -1), Vector3(1, 1, 1)));
    auto portal = std::make_unique<BSPPortal>();
    portal->AddVertices(4);
    const Vector3 corners[] = {{0, -1, -1}, {0, 1, -1}, {0, 1, 1}, {0, -1, 1}};
    for (int i = 0; i < 4; ++i)
        portal->Vertices[i].Position = corners[i];
    portal->OwnerNode = 0;
    portal->Leaf[0] = 0;
    portal->Leaf[1] = 1;
    tree->AddPortal(std::move(portal));
    tree->Leaves[0]->AddPortal(0);
    tree->Leaves[1]->AddPortal(0);
    return tree;
}

Bytes StoredPVS(const CBSPTree& tree)
{
    return Bytes(tree.PVSData.get(), tree.PVSData.get() + tree.PVSDataSize);
}

// The PVS bytes and every leaf offset, to compare two compiles exactly.
Bytes Fingerprint(const CBSPTree& tree)
{
    Bytes out = StoredPVS(tree);
    for (const auto& leaf : tree.Leaves)
    {
        uint8_t b[4];
        std::memcpy(b, &leaf->PVSOffset, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

SceneLists MultiRoomLevel()
{
    MultiRoomOptions options;
    options.RoomsX = 3;
    options.RoomsZ = 1;
    options.PillarsPerRoom = 2;
    options.Jitter = true;
    options.Seed = 5;
    return GenerateMultiRoom(options);
}

// Six rooms whose walks park on every thread count above one.
SceneLists SixRooms()
{
    MultiRoomOptions options;
    options.RoomsX = 3;
    options.RoomsZ = 2;
    options.PillarsPerRoom = 1;
    options.Jitter = true;
    options.Seed = 11;
    return GenerateMultiRoom(options);
}

SceneLists TwoRooms()
{
    MultiRoomOptions options;
    options.RoomsX = 2;
    options.RoomsZ = 1;
    return GenerateMultiRoom(options);
}

int64_t VisibleTotal(const std::vector<Bytes>& rows, int32_t leafCount)
{
    int64_t total = 0;
    for (const Bytes& row : rows)
        for (int32_t j = 0; j < leafCount; ++j)
            total += PVSRowTest(row.data(), j) ? 1 : 0;
    return total;
}

} // namespace

TEST(CPVSProcessor, MissingTreeOrPortalsStoresNothing)
{
    CMemorySink sink;
    PVSStatistics stats;
    CPVSProcessor processor;
    processor.Sink = &sink;
    processor.Statistics = &stats;
    EXPECT_EQ(processor.Process(nullptr), ERROR_INVALID_ARGS);

    auto tree = MakeFourLeafTree(); // no portal stage run
    EXPECT_EQ(processor.Process(tree.get()), static_cast<int32_t>(0x82161B59u));
    EXPECT_FALSE(tree->PVSData);
    EXPECT_EQ(tree->Leaves[0]->PVSOffset, -1);
    EXPECT_EQ(stats.LeafCount, 0);
    EXPECT_EQ(sink.GetText(STAGE_PVS), "");
}

TEST(CPVSProcessor, PortalsNamingMissingLeavesAreRejected)
{
    auto tree = OnePortalTree(3);
    tree->Portals[0]->Leaf[1] = 3;
    CPVSProcessor processor;
    EXPECT_EQ(processor.Process(tree.get()), ERROR_INVALID_INDEX);
    EXPECT_FALSE(tree->PVSData);
}

TEST(CPVSProcessor, RowLengthFollowsTheLeafCount)
{
    struct Case
    {
        int32_t Leaves;
        int32_t BytesPerRow;
        Bytes FirstRow; // leaf 0 sees itself and leaf 1
    };
    const Case cases[] = {{8, 4, {0x03, 0x00, 0x03}}, {9, 8, {0x03, 0x00, 0x07}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Leaves);
        auto tree = OnePortalTree(c.Leaves);
        PVSStatistics stats;
        CPVSProcessor processor;
        processor.Statistics = &stats;
        ASSERT_EQ(processor.Process(tree.get()), RESULT_OK);
        EXPECT_EQ(processor.BytesPerRow, c.BytesPerRow);
        EXPECT_EQ(stats.LeafCount, c.Leaves);
        EXPECT_EQ(stats.PortalCount, 1);
        EXPECT_EQ(stats.PVSBufferSize, c.Leaves * c.BytesPerRow);
        EXPECT_EQ(stats.CompressedPVSSize, static_cast<int32_t>(tree->PVSDataSize));
        const Bytes stored = StoredPVS(*tree);
        EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 3), c.FirstRow);
        // Offsets chain from 0, each row three bytes (one set byte, one zero run).
        for (int32_t l = 0; l < c.Leaves; ++l)
            EXPECT_EQ(tree->Leaves[static_cast<size_t>(l)]->PVSOffset, 3 * l);
    }
}

TEST(CPVSProcessor, DirectionsOfOnePortalDoNotSeeEachOther)
{
    auto tree = OnePortalTree(2);
    CPVSProcessor processor;
    processor.Tree = tree.get();
    ASSERT_EQ(processor.BuildPortals(), RESULT_OK);
    ASSERT_EQ(processor.InitialFlow(), RESULT_OK);
    ASSERT_EQ(processor.PVSPortals.size(), 2u);
    for (int32_t e = 0; e < 2; ++e)
    {
        SCOPED_TRACE(e);
        const PVSPortal& entry = *processor.PVSPortals[static_cast<size_t>(e)];
        EXPECT_EQ(entry.DestinationLeaf, e);
        EXPECT_EQ(entry.MightSeeCount, 1);
        EXPECT_EQ(entry.MightSeeBytes()[0], 1u << e);
    }
    EXPECT_EQ(processor.OutgoingPortal(0, 0), 1);
    EXPECT_EQ(processor.OutgoingPortal(0, 1), 0);
    // Without the full compile the final rows are the might-see rows.
    ASSERT_EQ(processor.FullFlow(), RESULT_OK);
    EXPECT_EQ(processor.PVSPortals[0]->FinalRow, processor.PVSPortals[0]->MightSee.get());
}

TEST(CPVSProcessor, FullFlowOrderTakesSmallestMightSeeFirstAfterEntryZero)
{
    auto tree = MakeFourLeafTree();
    CPortalProcessor portals;
    ASSERT_EQ(portals.Process(tree.get()), RESULT_OK);
    CPVSProcessor processor;
    processor.Tree = tree.get();
    ASSERT_EQ(processor.BuildPortals(), RESULT_OK);
    ASSERT_EQ(processor.InitialFlow(), RESULT_OK);
    const std::vector<int32_t> order = processor.FullFlowOrder();
    ASSERT_EQ(order.size(), processor.PVSPortals.size());
    EXPECT_EQ(order[0], 0);
    for (size_t i = 2; i < order.size(); ++i)
    {
        const PVSPortal& a = *processor.PVSPortals[static_cast<size_t>(order[i - 1])];
        const PVSPortal& b = *processor.PVSPortals[static_cast<size_t>(order[i])];
        EXPECT_TRUE(a.MightSeeCount < b.MightSeeCount ||
                    (a.MightSeeCount == b.MightSeeCount && order[i - 1] < order[i]));
    }
    processor.Options.FullCompile = true;
    ASSERT_EQ(processor.FullFlow(), RESULT_OK);
    for (const auto& entry : processor.PVSPortals)
    {
        EXPECT_EQ(entry->State, PVS_PORTAL_DONE);
        // A direction always sees the leaf it looks into.
        EXPECT_TRUE(PVSRowTest(entry->FinalBytes(), entry->DestinationLeaf));
    }
}

TEST(CPVSProcessor, PaneTextsOfFastAndFullCompile)
{
    const std::string head = "\r\nPVS Processor v1.0.0\r\n\r\n* Beginning visibility determination process."
                             "\r\n* Calculating initial PVS portal flow \t- Success";
    const std::string tail = "\r\n* ZRLE compressing PVS data for export \t- Success"
                             "\r\n* Visibility determination completed successfully.";
    {
        CMemorySink sink;
        CompileScene(TwoRooms, Pvs(false), 1, &sink);
        EXPECT_EQ(sink.GetText(STAGE_PVS), head + tail);
    }
    {
        CMemorySink sink;
        CompileScene(TwoRooms, Pvs(true), 3, &sink);
        EXPECT_EQ(sink.GetText(STAGE_PVS), head + "\r\n* Full PVS compile progress \t\t- Success" + tail);
    }
    {
        // No portals (the portal stage is off): the stage frame only.
        CMemorySink sink;
        auto compiler = CompileScene(TwoRooms, Pvs(true), 1, &sink, false);
        EXPECT_EQ(sink.GetText(STAGE_PVS),
                  "\r\nPVS Processor v1.0.0\r\n\r\n* Beginning visibility determination process."
                  "\r\n* Visibility determination completed successfully.");
        EXPECT_FALSE(compiler->GetTree()->PVSData);
    }
}

TEST(CPVSProcessor, CancelDuringInitialFlowLeavesStatisticsZero)
{
    for (int32_t threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        CSignalSink sink;
        CCompiler* running = nullptr;
        sink.On(STAGE_PVS, "Calculating initial PVS portal flow", [&] { running->Stop(); });
        auto compiler = std::make_unique<CCompiler>();
        running = compiler.get();
        compiler->SetSceneLoader(
            [](const std::string&, SceneLists& scene)
            {
                scene = MultiRoomLevel();
                return true;
            });
        const OptionsPVS pvs = Pvs(true);
        compiler->SetOptions(SECTION_PVS, &pvs);
        compiler->SetThreadCount(threads);
        compiler->SetSink(&sink);
        compiler->SetFileName("level.vln");
        compiler->Run();
        PVSStatistics stats;
        compiler->GetStatistics(SECTION_PVS, &stats);
        EXPECT_EQ(stats.LeafCount, 0);
        EXPECT_EQ(stats.CompressedPVSSize, 0);
        const std::string text = sink.GetText(STAGE_PVS);
        EXPECT_EQ(text.find("Success"), std::string::npos) << text;
        EXPECT_EQ(text.find("Full PVS"), std::string::npos) << text;
        EXPECT_NE(text.find("\r\n* Visibility determination cancelled."), std::string::npos) << text;
    }
}

TEST(CPVSProcessor, OutputIsTheSameForEveryThreadCount)
{
    for (bool full : {false, true})
    {
        SCOPED_TRACE(full);
        auto one = CompileScene(MultiRoomLevel, Pvs(full, 4), 1);
        const Bytes expected = Fingerprint(*one->GetTree());
        ASSERT_FALSE(expected.empty());
        for (int32_t threads : {2, 3, 8})
        {
            SCOPED_TRACE(threads);
            auto many = CompileScene(MultiRoomLevel, Pvs(full, 4), threads);
            EXPECT_EQ(Fingerprint(*many->GetTree()), expected);
        }
    }
}

// The initial flow's definition, one direction at a time: from its destination, through every portal
// direction t with some point in front of the direction's plane while some point of the direction's
// own winding lies behind t's plane. The processor floods many directions at once and settles most
// tests through planes sorted by offset; its rows and counts must be exactly these, with and without
// the plane index, on one thread and several. The grid of jittered rooms gives many parallel planes.
TEST(CPVSProcessor, InitialFlowRowsAreTheFloodOfEveryDirection)
{
    auto grid = []
    {
        MultiRoomOptions options;
        options.RoomsX = 5;
        options.RoomsZ = 4;
        options.PillarsPerRoom = 1;
        options.Jitter = true;
        options.Seed = 3;
        return GenerateMultiRoom(options);
    };
    for (const auto& make : {std::function<SceneLists()>(MultiRoomLevel), std::function<SceneLists()>(grid)})
    {
        auto compiler = CompileScene(make, Pvs(false), 1);
        CBSPTree* tree = compiler->GetTree();
        ASSERT_NE(tree, nullptr);
        CPVSProcessor reference;
        reference.Tree = tree;
        ASSERT_EQ(reference.BuildPortals(), RESULT_OK);
        const auto& portals = reference.PVSPortals;
        auto reaches = [](const CPVSWinding& w, const CPlane& plane, int32_t side)
        {
            for (const Vector3& p : w.Points)
                if (plane.ClassifyPoint(p) == side)
                    return true;
            return false;
        };
        const int32_t leafCount = tree->GetLeafCount();
        const size_t rowBytes = 8 * static_cast<size_t>(reference.RowWords());
        std::vector<Bytes> expected;
        for (size_t si = 0; si < portals.size(); ++si)
        {
            const PVSPortal& s = *portals[si];
            Bytes row(rowBytes, 0);
            std::vector<int32_t> stack{s.DestinationLeaf};
            PVSRowSet(row.data(), s.DestinationLeaf);
            int32_t count = 0;
            while (!stack.empty())
            {
                const int32_t b = stack.back();
                stack.pop_back();
                ++count;
                for (int32_t c : tree->Leaves[static_cast<size_t>(b)]->PortalIndices)
                {
                    const PVSPortal& t = *portals[static_cast<size_t>(reference.OutgoingPortal(c, b))];
                    if (&t == &s || PVSRowTest(row.data(), t.DestinationLeaf) ||
                        !reaches(*t.Winding, s.Plane, CLASSIFY_FRONT) ||
                        !reaches(*s.Winding, t.Plane, CLASSIFY_BACK))
                        continue;
                    PVSRowSet(row.data(), t.DestinationLeaf);
                    stack.push_back(t.DestinationLeaf);
                }
            }
            row.push_back(static_cast<uint8_t>(count));
            row.push_back(static_cast<uint8_t>(count >> 8));
            expected.push_back(std::move(row));
        }
        // Some direction must see more than its own leaf, or the comparison shows little.
        ASSERT_GT(VisibleTotal(expected, leafCount), static_cast<int64_t>(expected.size()));

        for (const bool index : {true, false})
            for (const int32_t threads : {1, 3})
            {
                SCOPED_TRACE(testing::Message() << "index " << index << ", " << threads << " threads");
                CPVSProcessor processor;
                processor.Tree = tree;
                processor.ThreadCount = threads;
                processor.PlaneIndex = index;
                ASSERT_EQ(processor.BuildPortals(), RESULT_OK);
                ASSERT_EQ(processor.InitialFlow(), RESULT_OK);
                ASSERT_EQ(processor.PVSPortals.size(), expected.size());
                for (size_t i = 0; i < expected.size(); ++i)
                {
                    const PVSPortal& entry = *processor.PVSPortals[i];
                    Bytes row(entry.MightSeeBytes(), entry.MightSeeBytes() + rowBytes);
                    row.push_back(static_cast<uint8_t>(entry.MightSeeCount));
                    row.push_back(static_cast<uint8_t>(entry.MightSeeCount >> 8));
                    ASSERT_EQ(row, expected[i]) << "direction " << i;
                }
            }
    }
}

// Without the full flow the stage keeps a row per leaf instead of one per direction: the stored PVS must
// be the one the directions' rows give, for every thread count.
TEST(CPVSProcessor, RowsGatheredByLeafGiveTheSamePVS)
{
    auto compiler = CompileScene(MultiRoomLevel, Pvs(false), 2);
    CBSPTree* tree = compiler->GetTree();
    ASSERT_NE(tree, nullptr);
    const Bytes stage = Fingerprint(*tree);
    ASSERT_FALSE(stage.empty());
    for (const bool leafRows : {false, true})
        for (const int32_t threads : {1, 3})
        {
            SCOPED_TRACE(testing::Message() << "leaf rows " << leafRows << ", " << threads << " threads");
            CPVSProcessor processor;
            processor.Tree = tree;
            processor.ThreadCount = threads;
            processor.LeafRows = leafRows;
            ASSERT_EQ(processor.BuildPortals(), RESULT_OK);
            ASSERT_EQ(processor.InitialFlow(), RESULT_OK);
            EXPECT_EQ(processor.PVSPortals[0]->MightSee == nullptr, leafRows);
            ASSERT_EQ(processor.FullFlow(), RESULT_OK);
            tree->PVSData.reset();
            ASSERT_EQ(processor.CompressPVS(tree), RESULT_OK);
            EXPECT_EQ(Fingerprint(*tree), stage);
        }
}

// Runs the passes of processor (its options set) one by one on tree with threads; returns the
// compiled fingerprint, and the full flow's counters in *counters when given.
Bytes RunPasses(CPVSProcessor& processor, CBSPTree* tree, int32_t threads, PVSFlowCounters* counters)
{
    processor.Tree = tree;
    processor.ThreadCount = threads;
    EXPECT_EQ(processor.BuildPortals(), RESULT_OK);
    EXPECT_EQ(processor.InitialFlow(), RESULT_OK);
    EXPECT_EQ(processor.FullFlow(), RESULT_OK);
    EXPECT_EQ(processor.CompressPVS(tree), RESULT_OK);
    if (counters)
        *counters = processor.FlowCounters;
    return Fingerprint(*tree);
}

// Levels whose rows the ray checker samples well: pillars, corridors, and walls that hide each other.
struct NamedLevel
{
    const char* Name;
    std::function<SceneLists()> Make;
};

std::vector<NamedLevel> RayCheckedLevels()
{
    return {
        {"rooms with pillars", MultiRoomLevel},
        {"corridor grid",
         []
         {
             MultiRoomOptions options;
             options.RoomsX = 2;
             options.RoomsZ = 2;
             options.RoomWidth = 128.0f;
             options.RoomDepth = 192.0f;
             options.CorridorLength = 96.0f;
             options.PillarsPerRoom = 1;
             options.Jitter = true;
             options.Seed = 11;
             return GenerateMultiRoom(options);
         }},
        {"serpentine", [] { return GenerateParallelWalls(12); }},
    };
}

// A straight segment through empty space from leaf A to leaf B must find B in A's row, with every
// clip test setting; and clipping can only remove leaves from the fast compile's rows.
TEST(CPVSProcessor, ConservativeOnGeneratedLevels)
{
    PVSCheckOptions check;
    check.Rays = 6000;
    for (const NamedLevel& level : RayCheckedLevels())
    {
        SCOPED_TRACE(level.Name);
        auto fast = CompileScene(level.Make, Pvs(false), 4);
        const CBSPTree& fastTree = *fast->GetTree();
        const PVSCheckReport fastReport = CheckCompiledTree(fastTree, check);
        EXPECT_TRUE(fastReport.Ok()) << (fastReport.Violations.empty() ? "" : fastReport.Violations[0]);
        EXPECT_GT(fastReport.SegmentsChecked, check.Rays / 50);
        const auto fastRows = DecodeAllRows(fastTree);
        const int32_t leafCount = fastTree.GetLeafCount();

        for (uint8_t clipTests = 0; clipTests <= 4; ++clipTests)
        {
            SCOPED_TRACE(static_cast<int>(clipTests));
            auto full = CompileScene(level.Make, Pvs(true, clipTests), 4);
            const CBSPTree& tree = *full->GetTree();
            ASSERT_EQ(tree.GetLeafCount(), leafCount);
            const PVSCheckReport report = CheckCompiledTree(tree, check);
            EXPECT_EQ(report.Misses, 0);
            EXPECT_TRUE(report.Ok()) << (report.Violations.empty() ? "" : report.Violations[0]);
            const auto rows = DecodeAllRows(tree);
            for (int32_t l = 0; l < leafCount; ++l)
                for (size_t b = 0; b < rows[static_cast<size_t>(l)].size(); ++b)
                    ASSERT_EQ(rows[static_cast<size_t>(l)][b] & ~fastRows[static_cast<size_t>(l)][b], 0)
                        << "leaf " << l << " sees more with the full compile";
            EXPECT_LE(VisibleTotal(rows, leafCount), VisibleTotal(fastRows, leafCount));
            // Pillars and offset doors hide parts of the rooms from each other: clipping must notice.
            if (clipTests >= 1 && std::string(level.Name) == "rooms with pillars")
            {
                EXPECT_LT(VisibleTotal(rows, leafCount), VisibleTotal(fastRows, leafCount));
            }
        }
    }
}

TEST(CPVSProcessor, LongSerpentineFlowsNeedNoDeepStack)
{
    // One chain of cells: flows run as deep as the chain is long.
    auto compiler = CompileScene([] { return GenerateParallelWalls(600); }, Pvs(true, 4), 4);
    const CBSPTree& tree = *compiler->GetTree();
    ASSERT_GT(tree.GetLeafCount(), 1000);
    PVSCheckOptions check;
    check.Rays = 2000;
    const PVSCheckReport report = CheckCompiledTree(tree, check);
    EXPECT_TRUE(report.Ok()) << (report.Violations.empty() ? "" : report.Violations[0]);
}

TEST(CPVSProcessor, ClipTestCountsAboveFourRunAllFour)
{
    auto four = CompileScene(MultiRoomLevel, Pvs(true, 4), 4);
    auto more = CompileScene(MultiRoomLevel, Pvs(true, 200), 4);
    EXPECT_EQ(Fingerprint(*more->GetTree()), Fingerprint(*four->GetTree()));
    // Each further test can only clip more away.
    std::vector<int64_t> totals;
    for (uint8_t clipTests = 0; clipTests <= 4; ++clipTests)
    {
        auto compiler = CompileScene(MultiRoomLevel, Pvs(true, clipTests), 4);
        totals.push_back(
            VisibleTotal(DecodeAllRows(*compiler->GetTree()), compiler->GetTree()->GetLeafCount()));
    }
    for (size_t i = 1; i < totals.size(); ++i)
        EXPECT_LE(totals[i], totals[i - 1]) << i;
    EXPECT_LT(totals.back(), totals.front());
}

// With several workers an entry of the full flow may reach a neighbour that comes earlier in the order
// while that neighbour is still being walked; it must then get the neighbour's final row all the same
// (the walk is parked until the row is final and then resumed, by whichever worker is free). On these
// levels many entries have such a neighbour just before them in the order (within what the workers
// have in hand at once), so walks park; the larger one has thousands of entries and deep walks, so
// that many walks are parked at once and are resumed out of their order. Its rows must still be those
// of one thread. How many walks park depends on the machine's timing, so it is only recorded here; that
// a walk parks and is resumed is held exactly by the scheduler's own test (test_PVSFlowScheduler).
TEST(CPVSProcessor, FullFlowIsTheSameForEveryThreadCountOnLevelsWhereWalksCanPark)
{
    const std::pair<const char*, SceneLists (*)()> levels[] = {
        {"three rooms", MultiRoomLevel},
        {"six rooms", SixRooms},
    };
    for (const auto& entry : levels)
    {
        const auto& name = entry.first; // a lambda below uses it: no structured binding
        SCOPED_TRACE(name);
        auto compiler = CompileScene(entry.second, Pvs(false), 1);
        CBSPTree* tree = compiler->GetTree();
        ASSERT_NE(tree, nullptr);
        auto run = [&](int32_t threads, int64_t* closeNeighbours)
        {
            CPVSProcessor processor;
            processor.Options = Pvs(true, 2);
            processor.Tree = tree;
            processor.ThreadCount = threads;
            EXPECT_EQ(processor.BuildPortals(), RESULT_OK);
            EXPECT_EQ(processor.InitialFlow(), RESULT_OK);
            if (closeNeighbours)
            {
                // Entries whose leaf leads through a direction at most 8 positions earlier in the order.
                const std::vector<int32_t> order = processor.FullFlowOrder();
                std::vector<int32_t> position(order.size());
                for (size_t p = 0; p < order.size(); ++p)
                    position[static_cast<size_t>(order[p])] = static_cast<int32_t>(p);
                *closeNeighbours = 0;
                for (size_t p = 1; p < order.size(); ++p)
                {
                    const int32_t leaf = processor.PVSPortals[static_cast<size_t>(order[p])]->DestinationLeaf;
                    for (int32_t c : tree->Leaves[static_cast<size_t>(leaf)]->PortalIndices)
                    {
                        const int32_t t = position[static_cast<size_t>(processor.OutgoingPortal(c, leaf))];
                        if (t < static_cast<int32_t>(p) && t + 8 >= static_cast<int32_t>(p))
                        {
                            ++*closeNeighbours;
                            break;
                        }
                    }
                }
            }
            EXPECT_EQ(processor.FullFlow(), RESULT_OK);
            EXPECT_EQ(processor.CompressPVS(tree), RESULT_OK);
            RecordProperty(std::string(name) + " parked_" + std::to_string(threads),
                           std::to_string(processor.FlowCounters.Waits));
            return Fingerprint(*tree);
        };
        int64_t closeNeighbours = 0;
        const Bytes expected = run(1, &closeNeighbours);
        ASSERT_FALSE(expected.empty());
        EXPECT_GT(closeNeighbours, 50);
        const int32_t all = std::max(4, ResolveThreadCount(0));
        for (int32_t threads : {2, all})
        {
            SCOPED_TRACE(threads);
            EXPECT_EQ(run(threads, nullptr), expected);
        }
    }
}

// The walks of an entry share the separators of levels entered with unclipped windings, and skip
// such a level when an earlier walk from it had a row holding every leaf of its own: the rows stay
// those of finding and walking everything again, for each clip test count and on several threads,
// and the flow takes fewer steps.
TEST(CPVSProcessor, SharingUnclippedStatesLeavesTheRowsUnchanged)
{
    for (const NamedLevel& level : RayCheckedLevels())
    {
        SCOPED_TRACE(level.Name);
        auto compiler = CompileScene(level.Make, Pvs(false), 1);
        CBSPTree* tree = compiler->GetTree();
        ASSERT_NE(tree, nullptr);
        for (uint8_t clipTests : {0, 2})
        {
            SCOPED_TRACE(static_cast<int>(clipTests));
            auto run = [&](bool share, int32_t threads, PVSFlowCounters* counters)
            {
                CPVSProcessor processor;
                processor.Options = Pvs(true, clipTests);
                processor.ShareUnclippedStates = share;
                return RunPasses(processor, tree, threads, counters);
            };
            PVSFlowCounters all, shared;
            const Bytes expected = run(false, 1, &all);
            EXPECT_EQ(run(true, 1, &shared), expected);
            EXPECT_LT(shared.Steps, all.Steps);
            EXPECT_EQ(run(true, 4, nullptr), expected);
        }
    }
}

// Under a memory limit the full flow's scratch gets what the rows leave: a small allowance bounds
// the parked walks (the rows stay exact), none stops the flow as out of memory at any thread count.
TEST(CPVSProcessor, FullFlowKeepsItsScratchWithinTheMemoryLimit)
{
    auto compiler = CompileScene(SixRooms, Pvs(false), 1);
    CBSPTree* tree = compiler->GetTree();
    ASSERT_NE(tree, nullptr);
    const uint64_t rows = EstimatePVSMemory(tree->GetLeafCount(), tree->GetPortalCount(), true);
    auto run = [&](int32_t threads, uint64_t limit, int32_t expected)
    {
        CPVSProcessor processor;
        processor.Options = Pvs(true, 2);
        processor.Tree = tree;
        processor.ThreadCount = threads;
        processor.MemoryLimit = limit;
        EXPECT_EQ(processor.BuildPortals(), RESULT_OK);
        EXPECT_EQ(processor.InitialFlow(), RESULT_OK);
        EXPECT_EQ(processor.FullFlow(), expected);
        if (expected != RESULT_OK)
            return Bytes{};
        EXPECT_EQ(processor.CompressPVS(tree), RESULT_OK);
        return Fingerprint(*tree);
    };
    const Bytes exact = run(1, 0, RESULT_OK);
    ASSERT_FALSE(exact.empty());
    for (const int32_t threads : {1, std::max(4, ResolveThreadCount(0))})
    {
        SCOPED_TRACE(threads);
        EXPECT_EQ(run(threads, rows + (uint64_t{256} << 10), RESULT_OK), exact);
        run(threads, rows + 1, ERROR_OUT_OF_MEMORY);
    }
}

// Stack pruning drops only paths that no straight line of sight can take: its rows hold every leaf a
// sampled segment through empty space reaches, never a leaf the exact flow left out, and they are
// the same for every thread count.
TEST(CPVSProcessor, StackPruningKeepsEveryLeafInSightAndIsASubsetOfTheExactRows)
{
    PVSCheckOptions check;
    check.Rays = 6000;
    for (const NamedLevel& level : RayCheckedLevels())
    {
        SCOPED_TRACE(level.Name);
        auto compiler = CompileScene(level.Make, Pvs(false), 1);
        CBSPTree* tree = compiler->GetTree();
        ASSERT_NE(tree, nullptr);
        const int32_t leafCount = tree->GetLeafCount();
        for (uint8_t clipTests : {2, 4})
        {
            SCOPED_TRACE(static_cast<int>(clipTests));
            auto run = [&](bool pruning, int32_t threads, PVSFlowCounters* counters)
            {
                CPVSProcessor processor;
                processor.Options = Pvs(true, clipTests);
                processor.Options.StackPruning = pruning;
                return RunPasses(processor, tree, threads, counters);
            };
            PVSFlowCounters exactCounters, prunedCounters;
            run(false, 1, &exactCounters);
            const auto exactRows = DecodeAllRows(*tree);
            const Bytes pruned = run(true, 1, &prunedCounters);
            const auto rows = DecodeAllRows(*tree);
            const PVSCheckReport report = CheckCompiledTree(*tree, check);
            EXPECT_GT(report.SegmentsChecked, check.Rays / 50);
            EXPECT_EQ(report.Misses, 0);
            EXPECT_TRUE(report.Ok()) << (report.Violations.empty() ? "" : report.Violations[0]);
            for (int32_t l = 0; l < leafCount; ++l)
                for (size_t b = 0; b < rows[static_cast<size_t>(l)].size(); ++b)
                    ASSERT_EQ(rows[static_cast<size_t>(l)][b] & ~exactRows[static_cast<size_t>(l)][b], 0)
                        << "leaf " << l << " sees more with stack pruning";
            // The stack's tests ran (the rows alone may not tell: on small levels they rarely differ).
            EXPECT_NE(prunedCounters.Clips, exactCounters.Clips);
            EXPECT_EQ(run(true, 4, nullptr), pruned);
        }
    }
}
