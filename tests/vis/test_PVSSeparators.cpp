#include "vis/PVSSeparators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace
{

// A convex loop of `count` points on a circle of radius r around centre, in the plane spanned by u
// and v, each point moved off that plane by up to `wobble`.
CPVSWinding Loop(std::mt19937& random, Vector3 centre, Vector3 u, Vector3 v, float r, int count, float wobble)
{
    std::uniform_real_distribution<float> off(-wobble, wobble);
    const Vector3 normal = u.Cross(v);
    CPVSWinding w;
    for (int p = 0; p < count; ++p)
    {
        const float angle = 6.2831853f * static_cast<float>(p) / static_cast<float>(count);
        w.Points.push_back(centre + u * (r * std::cos(angle)) + v * (r * std::sin(angle)) +
                           normal * off(random));
    }
    return w;
}

Vector3 UnitVector(std::mt19937& random)
{
    std::normal_distribution<float> g;
    Vector3 v(g(random), g(random), g(random));
    v.Normalize();
    return v;
}

// Bit for bit, signs of zeros included.
bool SamePlanes(const std::vector<CPlane>& x, const std::vector<CPlane>& y)
{
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(CPlane)) == 0);
}

// Edge by edge, and all edges at once (their candidates are normalised in batches that span edges).
void ExpectSameAsOneByOne(const CPVSWinding& a, const CPVSWinding& b, const char* what)
{
    for (bool reverse : {false, true})
    {
        std::vector<CPlane> allPlain;
        for (size_t i = 0; i < a.Points.size(); ++i)
        {
            std::vector<CPlane> fast, plain;
            AppendEdgeSeparators(a, b, i, reverse, fast);
            AppendEdgeSeparatorsOneByOne(a, b, i, reverse, plain);
            ASSERT_TRUE(SamePlanes(fast, plain)) << what << ", edge " << i << ", reverse " << reverse << ": "
                                                 << fast.size() << " planes vs " << plain.size();
            allPlain.insert(allPlain.end(), plain.begin(), plain.end());
        }
        std::vector<CPlane> all;
        AppendSeparators(a, b, 0, a.Points.size(), reverse, all);
        ASSERT_TRUE(SamePlanes(all, allPlain)) << what << ", all edges, reverse " << reverse;
    }
}

} // namespace

// The flow clips by these planes in this order, so the four-at-a-time search must give exactly the
// planes of the plain one: windings of every size (the last group of four is partly empty), facing
// portals, nearly coplanar ones with points within the tolerance, shared edges and far coordinates.
TEST(PVSSeparators, FourAtATimeGivesThePlainSearchsPlanesBitForBit)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int kept = 0;
    for (int round = 0; round < 3000; ++round)
    {
        const float scale = round % 3 == 0 ? 4000.0f : 64.0f;
        const Vector3 n = UnitVector(random);
        const Vector3 u = UnitVector(random).Cross(n).Normalized();
        const Vector3 v = n.Cross(u);
        const Vector3 centre(unit(random) * scale, unit(random) * scale, unit(random) * scale);
        const int na = 3 + round % 7;
        const int nb = 3 + (round / 7) % 10;
        const float wobble = round % 5 == 0 ? 0.02f : 0.0f;
        const CPVSWinding a = Loop(random, centre, u, v, 8.0f + 20.0f * std::fabs(unit(random)), na, wobble);
        // b: across a gap in front of a, turned a little, or (every fourth round) in a's own plane.
        const float gap = round % 4 == 0 ? 0.0f : 1.0f + 30.0f * std::fabs(unit(random));
        const Vector3 tilt = (u * unit(random) + v * unit(random)) * 0.3f;
        const Vector3 bn = (n + tilt).Normalized();
        const Vector3 bu = UnitVector(random).Cross(bn).Normalized();
        const CPVSWinding b = Loop(random, centre + n * gap + u * (unit(random) * 10.0f), bu, bn.Cross(bu),
                                   4.0f + 20.0f * std::fabs(unit(random)), nb, wobble);
        ExpectSameAsOneByOne(a, b, "random pair");
        ExpectSameAsOneByOne(b, a, "random pair, swapped");
        std::vector<CPlane> planes;
        for (size_t i = 0; i < a.Points.size(); ++i)
            AppendEdgeSeparatorsOneByOne(a, b, i, false, planes);
        kept += planes.empty() ? 0 : 1;
    }
    EXPECT_GT(kept, 1000) << "the pairs must have separators for the comparison to mean something";

    // Degenerate windings: a single point or an edge (no point of a decides), b empty or one point,
    // a point of b on a's edge, and both windings the same.
    CPVSWinding square;
    square.Points = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    CPVSWinding lifted;
    lifted.Points = {{0, 0, 5}, {10, 0, 5}, {10, 10, 5}, {0, 10, 5}, {5, 12, 5}};
    CPVSWinding point, segment, onEdge, none;
    point.Points = {{3, 3, 4}};
    segment.Points = {{0, 0, 0}, {10, 0, 0}};
    onEdge.Points = {{5, 0, 0}, {5, 5, 6}, {0, 5, 6}};
    for (const CPVSWinding* x : {&square, &lifted, &point, &segment, &onEdge, &none})
        for (const CPVSWinding* y : {&square, &lifted, &point, &segment, &onEdge, &none})
            if (!x->Points.empty())
                ExpectSameAsOneByOne(*x, *y, "small case");
}
