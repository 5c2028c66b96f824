#include "vis/PVSSeparators.h"

#include <algorithm>
#include <cstdint>

#include "vis/PVSFlowRows.h"
#include "vis/PackedPoints.h"

void AppendEdgeSeparatorsOneByOne(const CPVSWinding& a, const CPVSWinding& b, size_t i, bool reverse,
                                  std::vector<CPlane>& planes)
{
    const size_t na = a.Points.size();
    const size_t nb = b.Points.size();
    const size_t k = (i + 1) % na;
    const Vector3 edge = a.Points[k] - a.Points[i];
    for (size_t j = 0; j < nb; ++j)
    {
        Vector3 normal = edge.Cross(b.Points[j] - a.Points[i]);
        if (normal.LengthSquared() < 0.1f)
            continue;
        normal.Normalize();
        CPlane plane(normal, -b.Points[j].Dot(normal));

        // The first point of a off the plane decides its orientation: a goes behind.
        int32_t aSide = CLASSIFY_ON;
        for (size_t m = 0; m < na && aSide == CLASSIFY_ON; ++m)
            if (m != i && m != k)
                aSide = plane.ClassifyPoint(a.Points[m]);
        if (aSide == CLASSIFY_ON)
            continue;
        if (aSide == CLASSIFY_FRONT)
            plane = Reversed(plane);

        // b must lie in front, with at least one point off the plane.
        bool rejected = false;
        int32_t inFront = 0;
        for (size_t m = 0; m < nb; ++m)
        {
            if (m == j)
                continue;
            const int32_t side = plane.ClassifyPoint(b.Points[m]);
            if (side == CLASSIFY_BACK)
            {
                rejected = true;
                break;
            }
            if (side == CLASSIFY_FRONT)
                ++inFront;
        }
        if (rejected || inFront == 0)
            continue;
        planes.push_back(reverse ? Reversed(plane) : plane);
    }
}

#if defined(__SSE2__)

// Each lane computes what the one-by-one version computes for its point, operation for operation in
// the same order (no operation is fused or reordered), so every plane and every classification is
// the same; only the early exits differ, and they do not change which planes are kept.
namespace
{

// A group of four candidates (points first .. first + count - 1 of b for one edge of a) with their
// planes normalised, before the tests that pick the separators.
struct CandidateGroup
{
    __m128 Nx, Ny, Nz, D, Usable;
    __m128 Bx, By, Bz;
    uint32_t Edge, First, Count;
};

// n.p + d, as CPlane::SignedDistance adds it up.
inline __m128 Distance(__m128 nx, __m128 ny, __m128 nz, __m128 d, const Vector3& p)
{
    const __m128 dot =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, _mm_set1_ps(p.x)), _mm_mul_ps(ny, _mm_set1_ps(p.y))),
                   _mm_mul_ps(nz, _mm_set1_ps(p.z)));
    return _mm_add_ps(dot, d);
}

// The candidate planes through edge i of a and points first .. first + count - 1 of b (count 1 to
// 4; the last point fills the lanes past count), as Vector3::Cross, Normalize and CPlane give them.
void Normalise(const CPVSWinding& a, const CPVSWinding& b, size_t i, size_t first, size_t count,
               CandidateGroup& g)
{
    const size_t k = (i + 1) % a.Points.size();
    const Vector3 origin = a.Points[i];
    const Vector3 edge = a.Points[k] - origin;
    const __m128 ex = _mm_set1_ps(edge.x), ey = _mm_set1_ps(edge.y), ez = _mm_set1_ps(edge.z);
    __m128 bx, by, bz;
    if (count == 4)
        TransposePoints4(&b.Points[first].x, bx, by, bz);
    else
    {
        // Built in registers: four scalar stores read back as one vector would stall.
        const Vector3& p0 = b.Points[first];
        const Vector3& p1 = b.Points[first + std::min<size_t>(1, count - 1)];
        const Vector3& p2 = b.Points[first + std::min<size_t>(2, count - 1)];
        bx = _mm_set_ps(p2.x, p2.x, p1.x, p0.x);
        by = _mm_set_ps(p2.y, p2.y, p1.y, p0.y);
        bz = _mm_set_ps(p2.z, p2.z, p1.z, p0.z);
    }
    const __m128 vx = _mm_sub_ps(bx, _mm_set1_ps(origin.x));
    const __m128 vy = _mm_sub_ps(by, _mm_set1_ps(origin.y));
    const __m128 vz = _mm_sub_ps(bz, _mm_set1_ps(origin.z));
    // edge x (point - origin), as Vector3::Cross.
    __m128 nx = _mm_sub_ps(_mm_mul_ps(ey, vz), _mm_mul_ps(ez, vy));
    __m128 ny = _mm_sub_ps(_mm_mul_ps(ez, vx), _mm_mul_ps(ex, vz));
    __m128 nz = _mm_sub_ps(_mm_mul_ps(ex, vy), _mm_mul_ps(ey, vx));
    const __m128 squared = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, nx), _mm_mul_ps(ny, ny)), _mm_mul_ps(nz, nz));
    const __m128 lanes = _mm_castsi128_ps(
        _mm_cmplt_epi32(_mm_set_epi32(3, 2, 1, 0), _mm_set1_epi32(static_cast<int32_t>(count))));
    // Vector3::Normalize: times the reciprocal of the length, unless the length is tiny.
    const __m128 length = _mm_sqrt_ps(squared);
    const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), length);
    const __m128 keep = _mm_cmplt_ps(length, _mm_set1_ps(EPSILON_LENGTH));
    nx = _mm_or_ps(_mm_and_ps(keep, nx), _mm_andnot_ps(keep, _mm_mul_ps(nx, inverse)));
    ny = _mm_or_ps(_mm_and_ps(keep, ny), _mm_andnot_ps(keep, _mm_mul_ps(ny, inverse)));
    nz = _mm_or_ps(_mm_and_ps(keep, nz), _mm_andnot_ps(keep, _mm_mul_ps(nz, inverse)));
    g.Nx = nx;
    g.Ny = ny;
    g.Nz = nz;
    // d = -(point . normal).
    g.D = _mm_xor_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(bx, nx), _mm_mul_ps(by, ny)), _mm_mul_ps(bz, nz)),
                     _mm_set1_ps(-0.0f));
    g.Usable = _mm_and_ps(_mm_cmpnlt_ps(squared, _mm_set1_ps(0.1f)), lanes);
    g.Edge = static_cast<uint32_t>(i);
    g.First = static_cast<uint32_t>(first);
    g.Count = static_cast<uint32_t>(count);
}

// Orients the group's planes by a and keeps those b lies in front of, in lane order.
void Select(const CPVSWinding& a, const CPVSWinding& b, const CandidateGroup& g, bool reverse,
            std::vector<CPlane>& planes)
{
    if (_mm_movemask_ps(g.Usable) == 0)
        return;
    const size_t na = a.Points.size();
    const size_t nb = b.Points.size();
    const size_t i = g.Edge;
    const size_t k = (i + 1) % na;
    const __m128 front = _mm_set1_ps(EPSILON_PLANE);
    const __m128 back = _mm_set1_ps(-EPSILON_PLANE);
    __m128 nx = g.Nx, ny = g.Ny, nz = g.Nz, d = g.D, usable = g.Usable;

    // The first point of a off the plane decides each lane's orientation: a goes behind.
    __m128 undecided = usable;
    __m128 flip = _mm_setzero_ps();
    for (size_t m = 0; m < na && _mm_movemask_ps(undecided) != 0; ++m)
    {
        if (m == i || m == k)
            continue;
        const __m128 s = Distance(nx, ny, nz, d, a.Points[m]);
        const __m128 isFront = _mm_cmpgt_ps(s, front);
        const __m128 decided = _mm_and_ps(_mm_or_ps(_mm_cmplt_ps(s, back), isFront), undecided);
        flip = _mm_or_ps(flip, _mm_and_ps(decided, isFront));
        undecided = _mm_andnot_ps(decided, undecided);
    }
    usable = _mm_andnot_ps(undecided, usable);
    const __m128 flipSign = _mm_and_ps(flip, _mm_set1_ps(-0.0f));
    nx = _mm_xor_ps(nx, flipSign);
    ny = _mm_xor_ps(ny, flipSign);
    nz = _mm_xor_ps(nz, flipSign);
    d = _mm_xor_ps(d, flipSign);

    // b must lie in front, with at least one point off the plane; a lane's own point is left out.
    __m128 rejected = _mm_andnot_ps(usable, _mm_castsi128_ps(_mm_set1_epi32(-1)));
    __m128 inFront = _mm_setzero_ps();
    const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
    for (size_t m = 0; m < nb && _mm_movemask_ps(rejected) != 0xF; ++m)
    {
        const __m128 s = Distance(nx, ny, nz, d, b.Points[m]);
        const __m128 own = _mm_castsi128_ps(
            _mm_cmpeq_epi32(lane, _mm_set1_epi32(static_cast<int32_t>(m) - static_cast<int32_t>(g.First))));
        rejected = _mm_or_ps(rejected, _mm_andnot_ps(own, _mm_cmplt_ps(s, back)));
        inFront = _mm_or_ps(inFront, _mm_andnot_ps(own, _mm_cmpgt_ps(s, front)));
    }
    const int accepted = _mm_movemask_ps(_mm_andnot_ps(rejected, inFront));
    if (accepted == 0)
        return;
    alignas(16) float fx[4], fy[4], fz[4], fd[4];
    _mm_store_ps(fx, nx);
    _mm_store_ps(fy, ny);
    _mm_store_ps(fz, nz);
    _mm_store_ps(fd, d);
    for (size_t c = 0; c < g.Count; ++c)
    {
        if (!(accepted & (1 << c)))
            continue;
        const CPlane plane(Vector3(fx[c], fy[c], fz[c]), fd[c]);
        planes.push_back(reverse ? Reversed(plane) : plane);
    }
}

} // namespace

// Each lane computes what the one-by-one search computes for its point, operation for operation in
// the same order (none fused or reordered), so every plane and every classification is the same;
// only the early exits differ, and they do not change which planes are kept. The candidates of
// several edges are normalised before any is tested: each normalisation is a long chain (a square
// root, then a division), and without the tests' branches between them the chains overlap.
void AppendSeparators(const CPVSWinding& a, const CPVSWinding& b, size_t begin, size_t end, bool reverse,
                      std::vector<CPlane>& planes)
{
    static_assert(sizeof(Vector3) == 3 * sizeof(float), "points are packed floats");
    const size_t nb = b.Points.size();
    if (nb == 0)
        return;
    constexpr size_t BATCH = 16;
    CandidateGroup groups[BATCH];
    size_t count = 0;
    auto flush = [&]()
    {
        for (size_t g = 0; g < count; ++g)
            Select(a, b, groups[g], reverse, planes);
        count = 0;
    };
    for (size_t i = begin; i < end; ++i)
        for (size_t first = 0; first < nb; first += 4)
        {
            Normalise(a, b, i, first, std::min<size_t>(4, nb - first), groups[count]);
            if (++count == BATCH)
                flush();
        }
    flush();
}

void AppendEdgeSeparators(const CPVSWinding& a, const CPVSWinding& b, size_t i, bool reverse,
                          std::vector<CPlane>& planes)
{
    AppendSeparators(a, b, i, i + 1, reverse, planes);
}

#else

void AppendSeparators(const CPVSWinding& a, const CPVSWinding& b, size_t begin, size_t end, bool reverse,
                      std::vector<CPlane>& planes)
{
    for (size_t i = begin; i < end; ++i)
        AppendEdgeSeparatorsOneByOne(a, b, i, reverse, planes);
}

void AppendEdgeSeparators(const CPVSWinding& a, const CPVSWinding& b, size_t i, bool reverse,
                          std::vector<CPlane>& planes)
{
    AppendEdgeSeparatorsOneByOne(a, b, i, reverse, planes);
}

#endif
