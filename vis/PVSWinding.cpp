// Positions-only twin of CPolygonBase::Split for the PVS passes. Crossing points use
// CPlane::IntersectSegment from the current vertex towards the next one, exactly as the polygon split
// walks, so both give identical coordinates.

#include "vis/PVSWinding.h"

#include "vis/PackedPoints.h"

int32_t CPVSWinding::Classify(const CPlane& plane) const
{
    return plane.ClassifyPoints(Points.empty() ? nullptr : Points.data(), static_cast<int32_t>(Points.size()),
                                static_cast<int32_t>(sizeof(Vector3)));
}

int32_t CPVSWinding::ClassifySides(const CPlane& plane, std::vector<int32_t>& sides) const
{
    static_assert(CLASSIFY_ON == 0 && CLASSIFY_BACK == 1 && CLASSIFY_FRONT == 2 && CLASSIFY_SPANNING == 3,
                  "the sides of the points are or-ed into the winding's");
    static_assert(sizeof(Vector3) == 3 * sizeof(float), "points are packed floats");
    const size_t count = Points.size();
    sides.resize(count);
    // Without branches: a point's side is its back bit and front bit, the winding's the union of
    // them (no bit: on the plane; both: spanning), as CPlane::ClassifyPoint decides them.
    int32_t* side = sides.data();
    const Vector3* point = Points.data();
    int32_t all = CLASSIFY_ON;
    size_t i = 0;
#if defined(__SSE2__)
    // Four points at a time, each distance added up as CPlane::SignedDistance does.
    const __m128 nx = _mm_set1_ps(plane.Normal.x), ny = _mm_set1_ps(plane.Normal.y);
    const __m128 nz = _mm_set1_ps(plane.Normal.z), d = _mm_set1_ps(plane.D);
    const __m128 front = _mm_set1_ps(EPSILON_PLANE), back = _mm_set1_ps(-EPSILON_PLANE);
    const __m128i one = _mm_set1_epi32(CLASSIFY_BACK), two = _mm_set1_epi32(CLASSIFY_FRONT);
    __m128i union4 = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4)
    {
        __m128 x, y, z;
        TransposePoints4(&point[i].x, x, y, z);
        const __m128 s =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, x), _mm_mul_ps(ny, y)), _mm_mul_ps(nz, z)), d);
        const __m128i bits = _mm_or_si128(_mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(s, back)), one),
                                          _mm_and_si128(_mm_castps_si128(_mm_cmpgt_ps(s, front)), two));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(side + i), bits);
        union4 = _mm_or_si128(union4, bits);
    }
    // The union of the lanes in registers: read back from memory a lane at a time, the vector
    // store would not be forwarded and the loads would wait for it.
    union4 = _mm_or_si128(union4, _mm_shuffle_epi32(union4, _MM_SHUFFLE(1, 0, 3, 2)));
    union4 = _mm_or_si128(union4, _mm_shuffle_epi32(union4, _MM_SHUFFLE(2, 3, 0, 1)));
    all = _mm_cvtsi128_si32(union4);
#endif
    for (; i < count; ++i)
    {
        const float s = plane.SignedDistance(point[i]);
        const int32_t bits =
            static_cast<int32_t>(s < -EPSILON_PLANE) | (static_cast<int32_t>(s > EPSILON_PLANE) << 1);
        side[i] = bits;
        all |= bits;
    }
    return all;
}

void CPVSWinding::Split(const CPlane& plane, CPVSWinding* front, CPVSWinding* back) const
{
    if (!front && !back)
        return;
    std::vector<int32_t> sides;
    ClassifySides(plane, sides);
    SplitBySides(plane, sides, front, back);
}

void CPVSWinding::SplitBySides(const CPlane& plane, const std::vector<int32_t>& sides, CPVSWinding* front,
                               CPVSWinding* back) const
{
    if (!front && !back)
        return;
    const size_t count = Points.size();
    int32_t numFront = 0;
    int32_t numBack = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if (sides[i] == CLASSIFY_FRONT)
            ++numFront;
        else if (sides[i] == CLASSIFY_BACK)
            ++numBack;
    }

    if (numFront == 0 || numBack == 0)
    {
        if (numFront == 0 && back)
        {
            back->Points = Points;
            back->Owner = nullptr;
        }
        if (numBack == 0 && front)
        {
            front->Points = Points;
            front->Owner = nullptr;
        }
        return;
    }
    // Collect into the parts' own arrays, reusing their capacity; a part not asked for is not built.
    if (front)
        front->Points.clear();
    if (back)
        back->Points.clear();
    auto toFront = [&](const Vector3& p)
    {
        if (front)
            front->Points.push_back(p);
    };
    auto toBack = [&](const Vector3& p)
    {
        if (back)
            back->Points.push_back(p);
    };
    for (size_t i = 0; i < count; ++i)
    {
        const size_t j = (i + 1) % count;
        if (sides[i] == CLASSIFY_ON)
        {
            toFront(Points[i]);
            toBack(Points[i]);
            continue;
        }
        if (sides[i] == CLASSIFY_FRONT)
            toFront(Points[i]);
        else
            toBack(Points[i]);
        if (sides[j] == CLASSIFY_ON || sides[j] == sides[i])
            continue;
        Vector3 crossing;
        if (!plane.IntersectSegment(Points[i], Points[j], &crossing))
        {
            // Rounding on huge coordinates only: clamp onto the edge, as the polygon split does.
            const Vector3 direction = Points[j] - Points[i];
            float t = (plane.Normal.Dot(Points[i]) + plane.D) * (-1.0f / plane.Normal.Dot(direction));
            t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
            crossing = Points[i] + direction * t;
        }
        toFront(crossing);
        toBack(crossing);
    }
    if (front)
        front->Owner = nullptr;
    if (back)
        back->Owner = nullptr;
}
