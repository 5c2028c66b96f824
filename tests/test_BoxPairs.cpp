#include "bsp/BoxPairs.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
bool OverlapWithin(const CBounds& a, const CBounds& b, float margin)
{
    const double m = margin;
    return a.Min.x - m <= b.Max.x + m && b.Min.x - m <= a.Max.x + m && a.Min.y - m <= b.Max.y + m &&
           b.Min.y - m <= a.Max.y + m && a.Min.z - m <= b.Max.z + m && b.Min.z - m <= a.Max.z + m;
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
