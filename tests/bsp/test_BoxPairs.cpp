#include "bsp/BoxPairs.h"

#include "tests/support/RunGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
bool OverlapWithin(const CBounds& a, const CBounds& b, float margin)
{
    const double m = margin;
    return a.Min.x - m <= b.Max.x + m && b.Min.x - m <= a.Max.x + m && a.Min.y - m <= b.Max.y + m &&
           b.Min.y - m <= a.Max.y + m && a.Min.z - m <= b.Max.z + m && b.Min.z - m <= a.Max.z + m;
}

// A row of boxes, each overlapping the next two.
std::vector<CBounds> RowOfBoxes(int count)
{
    std::vector<CBounds> boxes;
    for (int i = 0; i < count; ++i)
        boxes.emplace_back(Vector3(static_cast<float>(i), 0, 0), Vector3(static_cast<float>(i) + 2.0f, 1, 1));
    return boxes;
}
} // namespace

// Every pair the plain loop would accept is a candidate, in the loop's order; candidates that do not
// overlap are allowed but none is reported twice or against itself.
TEST(CBoxPairs, FindsEveryOverlappingPairInLoopOrder)
{
    struct Case
    {
        const char* Name;
        float Spread; // along x; y and z stay within 10
        float Margin;
    };
    const Case cases[] = {
        {"dense", 10.0f, 0.0f}, {"long row", 1000.0f, 0.0f}, {"with margin", 300.0f, 0.25f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::mt19937 random(11);
        std::uniform_real_distribution<float> x(0.0f, c.Spread), yz(0.0f, 10.0f), size(0.0f, 3.0f);
        std::vector<CBounds> boxes;
        for (int i = 0; i < 400; ++i)
        {
            const Vector3 min(x(random), yz(random), yz(random));
            boxes.emplace_back(min, min + Vector3(size(random), size(random), size(random)));
        }
        boxes.emplace_back();                                              // an empty box pairs with nothing
        boxes.emplace_back(Vector3(5, 5, 5), Vector3(5, 5, 5));            // a point
        boxes.emplace_back(boxes[0].Max, boxes[0].Max + Vector3(1, 1, 1)); // touches box 0 at a corner

        CBoxPairs pairs;
        ASSERT_TRUE(pairs.Build(boxes, c.Margin));
        const int32_t n = static_cast<int32_t>(boxes.size());
        for (int32_t i = 0; i < n; ++i)
        {
            std::vector<int32_t> expected;
            for (int32_t j = i + 1; j < n; ++j)
                if (OverlapWithin(boxes[static_cast<size_t>(i)], boxes[static_cast<size_t>(j)], c.Margin))
                    expected.push_back(j);
            const auto candidates = pairs.Candidates(i);
            EXPECT_EQ(std::vector<int32_t>(candidates.begin(), candidates.end()), expected) << i;
        }
        EXPECT_TRUE(pairs.Candidates(-1).empty());
        EXPECT_TRUE(pairs.Candidates(n).empty());
    }
}

TEST(CBoxPairs, FewerThanTwoBoxesHaveNoPairs)
{
    CBoxPairs pairs;
    ASSERT_TRUE(pairs.Build({}, 0.0f));
    EXPECT_EQ(pairs.PairCount(), 0);
    const std::vector<CBounds> one = {CBounds({0, 0, 0}, {1, 1, 1})};
    ASSERT_TRUE(pairs.Build(one, 1.0f));
    EXPECT_TRUE(pairs.Candidates(0).empty());
}

// The calls on each box, in order, are those of the plain loop whatever the thread count, and no two
// calls on one box ever run at once.
TEST(CBoxPairs, VisitInOrderKeepsEachBoxsSequenceOfCalls)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> x(0.0f, 60.0f), yz(0.0f, 6.0f), size(0.0f, 4.0f);
    std::vector<CBounds> boxes;
    for (int i = 0; i < 300; ++i)
    {
        const Vector3 min(x(random), yz(random), yz(random));
        boxes.emplace_back(min, min + Vector3(size(random), size(random), size(random)));
    }
    CBoxPairs pairs;
    ASSERT_TRUE(pairs.Build(boxes, 0.0f));
    ASSERT_GT(pairs.PairCount(), 500);
    const size_t n = boxes.size();

    // A call is logged on each box it touches as the partner (-1 for the finish).
    std::vector<std::vector<int32_t>> expected(n);
    for (int32_t i = 0; i < static_cast<int32_t>(n); ++i)
    {
        for (const int32_t j : pairs.Candidates(i))
        {
            expected[static_cast<size_t>(i)].push_back(j);
            expected[static_cast<size_t>(j)].push_back(i);
        }
        expected[static_cast<size_t>(i)].push_back(-1);
    }

    for (const int32_t threads : {1, 2, 8})
    {
        SCOPED_TRACE(threads);
        std::vector<std::vector<int32_t>> logs(n);
        std::unique_ptr<std::atomic<int>[]> busy(new std::atomic<int>[n]);
        for (size_t i = 0; i < n; ++i)
            busy[i] = 0;
        std::atomic<int> overlaps{0};
        auto enter = [&](int32_t box) { overlaps += busy[static_cast<size_t>(box)].fetch_add(1) != 0; };
        auto leave = [&](int32_t box) { busy[static_cast<size_t>(box)].fetch_sub(1); };
        const bool done = pairs.VisitInOrder(
            threads,
            [&](int32_t i, int32_t j)
            {
                enter(i);
                enter(j);
                logs[static_cast<size_t>(i)].push_back(j);
                logs[static_cast<size_t>(j)].push_back(i);
                std::this_thread::yield();
                leave(j);
                leave(i);
                return true;
            },
            [&](int32_t i)
            {
                enter(i);
                logs[static_cast<size_t>(i)].push_back(-1);
                leave(i);
                return true;
            });
        EXPECT_TRUE(done);
        EXPECT_EQ(overlaps.load(), 0);
        EXPECT_EQ(logs, expected);
    }
}

// A call that returns false ends the visit: the box it touched sees nothing after it, and the call
// reports the stop.
TEST(CBoxPairs, VisitInOrderStopsWhenACallReturnsFalse)
{
    const std::vector<CBounds> boxes = RowOfBoxes(200);
    CBoxPairs pairs;
    ASSERT_TRUE(pairs.Build(boxes, 0.0f));
    for (const int32_t threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        std::vector<int32_t> after(boxes.size(), 0); // calls on a box after the stop on it
        std::vector<bool> stoppedOn(boxes.size(), false);
        std::atomic<int> finished{0};
        const bool done = pairs.VisitInOrder(
            threads,
            [&](int32_t i, int32_t j)
            {
                for (const int32_t box : {i, j})
                    after[static_cast<size_t>(box)] += stoppedOn[static_cast<size_t>(box)];
                if (i == 100 && j == 101)
                {
                    stoppedOn[100] = stoppedOn[101] = true;
                    return false;
                }
                return true;
            },
            [&](int32_t i)
            {
                after[static_cast<size_t>(i)] += stoppedOn[static_cast<size_t>(i)];
                ++finished;
                return true;
            });
        EXPECT_FALSE(done);
        EXPECT_EQ(after[100], 0);
        EXPECT_EQ(after[101], 0);
        EXPECT_LT(finished.load(), 200);
    }
}

// A call that throws ends the visit as a false return does: nothing more runs on the boxes it touched, and
// its exception comes out of the visit after every thread has left its calls.
TEST(CBoxPairs, VisitInOrderThrowsWhatACallThrew)
{
    const std::vector<CBounds> boxes = RowOfBoxes(200);
    CBoxPairs pairs;
    ASSERT_TRUE(pairs.Build(boxes, 0.0f));
    for (const int32_t threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        std::atomic<int> inCall{0};
        std::atomic<int> afterOnThrown{0}; // calls on box 100 or 101 after the throw
        std::atomic<bool> thrown{false};
        auto enter = [&](int32_t i, int32_t j)
        {
            ++inCall;
            if (thrown && (i == 100 || i == 101 || j == 100 || j == 101))
                ++afterOnThrown;
        };
        EXPECT_THROW(pairs.VisitInOrder(
                         threads,
                         [&](int32_t i, int32_t j)
                         {
                             enter(i, j);
                             if (i == 100 && j == 101)
                             {
                                 thrown = true;
                                 --inCall;
                                 throw std::runtime_error("pair");
                             }
                             --inCall;
                             return true;
                         },
                         [&](int32_t i)
                         {
                             enter(i, -1);
                             --inCall;
                             return true;
                         }),
                     std::runtime_error);
        EXPECT_EQ(inCall.load(), 0);
        EXPECT_EQ(afterOnThrown.load(), 0);
    }
}

// A sweep over many boxes is split into runs, on several threads when asked: the candidates are still
// exactly the plain loop's, in its order.
TEST(CBoxPairs, SplitSweepFindsThePlainLoopsPairs)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> x(0.0f, 2000.0f), yz(0.0f, 20.0f), size(0.0f, 4.0f);
    std::vector<CBounds> boxes;
    for (int i = 0; i < 6000; ++i)
    {
        const Vector3 min(x(random), yz(random), yz(random));
        boxes.emplace_back(min, min + Vector3(size(random), size(random), size(random)));
    }
    const int32_t n = static_cast<int32_t>(boxes.size());
    for (const int32_t threads : {1, 4})
    {
        SCOPED_TRACE(threads);
        CBoxPairs pairs;
        ASSERT_TRUE(pairs.Build(boxes, 0.1f, threads));
        int64_t count = 0;
        for (int32_t i = 0; i < n; ++i)
        {
            std::vector<int32_t> expected;
            for (int32_t j = i + 1; j < n; ++j)
                if (OverlapWithin(boxes[static_cast<size_t>(i)], boxes[static_cast<size_t>(j)], 0.1f))
                    expected.push_back(j);
            const auto candidates = pairs.Candidates(i);
            ASSERT_EQ(std::vector<int32_t>(candidates.begin(), candidates.end()), expected) << i;
            count += static_cast<int64_t>(expected.size());
        }
        EXPECT_EQ(pairs.PairCount(), count);
        EXPECT_GT(count, 1000);
    }
}

// The sweep that stores nothing visits the same pairs and finishes in the same order as the stored pairs'
// plain loop, and counts them alike: random boxes, many overlapping, some empty, one spanning all.
TEST(CBoxPairs, TheSweepVisitsWhatTheStoredPairsVisitInTheSameOrder)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> at(0.0f, 100.0f), size(0.0f, 12.0f);
    std::vector<CBounds> boxes;
    for (int k = 0; k < 600; ++k)
    {
        const Vector3 min(at(random), at(random) * 0.1f, at(random));
        boxes.emplace_back(min, min + Vector3(size(random), size(random), size(random)));
    }
    boxes[17] = CBounds();
    boxes.emplace_back(Vector3(-1, -1, -1), Vector3(101, 11, 101));

    std::vector<std::pair<int32_t, int32_t>> stored, swept;
    auto record = [](std::vector<std::pair<int32_t, int32_t>>& calls)
    {
        return std::make_pair(
            [&calls](int32_t i, int32_t j)
            {
                calls.emplace_back(i, j);
                return true;
            },
            [&calls](int32_t i)
            {
                calls.emplace_back(i, -1);
                return true;
            });
    };
    CBoxPairs pairs;
    ASSERT_TRUE(pairs.Build(boxes, 0.25f, 1));
    const auto [storedVisit, storedFinish] = record(stored);
    ASSERT_TRUE(pairs.VisitInOrder(1, storedVisit, storedFinish));
    const auto [sweptVisit, sweptFinish] = record(swept);
    EXPECT_EQ(CBoxPairs::Sweep(boxes, 0.25f, sweptVisit, sweptFinish), pairs.PairCount());
    EXPECT_EQ(CBoxPairs::Sweep(boxes, 0.25f), pairs.PairCount());
    EXPECT_GT(pairs.PairCount(), 1000);
    EXPECT_EQ(swept, stored);
    // The bounded count is exact up to its limit and says "more" beyond it.
    for (const int64_t limit : {pairs.PairCount(), pairs.PairCount() + 1, int64_t{INT64_MAX}})
        EXPECT_EQ(CBoxPairs::Count(boxes, 0.25f, limit), pairs.PairCount()) << limit;
    for (const int64_t limit : {int64_t{0}, int64_t{10}, pairs.PairCount() - 1})
        EXPECT_GT(CBoxPairs::Count(boxes, 0.25f, limit), limit) << limit;
}

// Boxes piled on one another, the worst case: counting past the limit looks at about as many pairs as the
// limit, and a count that must go on is asked along the way whether to, and stops when told (the count held
// at its second question, then told to stop, answers it there and never finishes).
TEST(CBoxPairs, CountIsBoundedByItsLimitAndStopsWhenTold)
{
    const std::vector<CBounds> piled(20000, CBounds(Vector3(0, 0, 0), Vector3(256, 0, 256)));
    int32_t asked = 0;
    auto count = [&] { return ++asked, true; };
    EXPECT_GT(CBoxPairs::Count(piled, 0.25f, 1000000, count), 1000000);
    EXPECT_LE(asked, 2000000 / 65536 + 1);

    CRunGate gate;
    gate.HoldAt(CRunGate::Point::Reached("asked", 2));
    std::atomic<bool> stop{false};
    std::atomic<int32_t> questions{0};
    int64_t result = 0;
    std::thread worker(
        [&]
        {
            result = CBoxPairs::Count(piled, 0.25f, INT64_MAX,
                                      [&]
                                      {
                                          ++questions;
                                          gate.Reach("asked");
                                          return !stop.load();
                                      });
        });
    const bool held = gate.WaitUntilHeld();
    stop.store(true);
    gate.Open();
    worker.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(questions.load(), 2);
}
