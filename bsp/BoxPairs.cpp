#include "bsp/BoxPairs.h"

#include <algorithm>
#include <new>
#include <utility>

namespace
{
double Component(const Vector3& v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

// The axis on which the boxes are spread out most relative to their size, so the sweep meets few
// boxes that overlap on it but not on the others.
int SweepAxis(std::span<const CBounds> boxes)
{
    int best = 0;
    double bestRatio = -1.0;
    for (int axis = 0; axis < 3; ++axis)
    {
        double low = 0.0, high = 0.0, sizes = 0.0;
        bool first = true;
        for (const CBounds& b : boxes)
        {
            const double lo = Component(b.Min, axis), hi = Component(b.Max, axis);
            if (hi < lo)
                continue;
            low = first ? lo : std::min(low, lo);
            high = first ? hi : std::max(high, hi);
            first = false;
            sizes += hi - lo;
        }
        const double mean = sizes / static_cast<double>(boxes.size()) + 1e-6;
        const double ratio = (high - low) / mean;
        if (ratio > bestRatio)
        {
            bestRatio = ratio;
            best = axis;
        }
    }
    return best;
}
} // namespace

bool CBoxPairs::Build(std::span<const CBounds> boxes, float margin)
{
    m_Offsets.clear();
    m_Partners.clear();
    const int32_t n = static_cast<int32_t>(boxes.size());
    try
    {
        m_Offsets.assign(static_cast<size_t>(n) + 1, 0);
        if (n < 2)
            return true;

        // Widened in double so that the widening itself never loses a pair to rounding.
        const double m = static_cast<double>(margin);
        const int axis = SweepAxis(boxes);
        std::vector<int32_t> order(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            order[static_cast<size_t>(i)] = i;
        auto low = [&](int32_t i) { return Component(boxes[static_cast<size_t>(i)].Min, axis) - m; };
        auto high = [&](int32_t i) { return Component(boxes[static_cast<size_t>(i)].Max, axis) + m; };
        std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return low(a) < low(b); });

        auto overlapsOn = [&](const CBounds& a, const CBounds& b, int k)
        {
            return Component(a.Min, k) - m <= Component(b.Max, k) + m &&
                   Component(b.Min, k) - m <= Component(a.Max, k) + m;
        };

        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (size_t p = 0; p < order.size(); ++p)
        {
            const int32_t a = order[p];
            const double reach = high(a);
            const CBounds& boxA = boxes[static_cast<size_t>(a)];
            for (size_t q = p + 1; q < order.size() && low(order[q]) <= reach; ++q)
            {
                const int32_t b = order[q];
                const CBounds& boxB = boxes[static_cast<size_t>(b)];
                if (!overlapsOn(boxA, boxB, 0) || !overlapsOn(boxA, boxB, 1) || !overlapsOn(boxA, boxB, 2))
                    continue;
                pairs.emplace_back(std::min(a, b), std::max(a, b));
            }
        }
        std::sort(pairs.begin(), pairs.end());

        m_Partners.resize(pairs.size());
        for (size_t k = 0; k < pairs.size(); ++k)
        {
            ++m_Offsets[static_cast<size_t>(pairs[k].first) + 1];
            m_Partners[k] = pairs[k].second;
        }
        for (int32_t i = 0; i < n; ++i)
            m_Offsets[static_cast<size_t>(i) + 1] += m_Offsets[static_cast<size_t>(i)];
        return true;
    }
    catch (const std::bad_alloc&)
    {
        m_Offsets.clear();
        m_Partners.clear();
        return false;
    }
}

std::span<const int32_t> CBoxPairs::Candidates(int32_t i) const
{
    if (i < 0 || static_cast<size_t>(i) + 1 >= m_Offsets.size())
        return {};
    const int64_t begin = m_Offsets[static_cast<size_t>(i)];
    const int64_t end = m_Offsets[static_cast<size_t>(i) + 1];
    return {m_Partners.data() + begin, static_cast<size_t>(end - begin)};
}
