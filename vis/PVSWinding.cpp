// Positions-only twin of CPolygonBase::Split for the PVS passes. Crossing points use
// CPlane::IntersectSegment from the current vertex towards the next one, exactly as the polygon split
// walks, so both give identical coordinates.

#include "vis/PVSWinding.h"

int32_t CPVSWinding::Classify(const CPlane& plane) const
{
    return plane.ClassifyPoints(Points.empty() ? nullptr : Points.data(), static_cast<int32_t>(Points.size()),
                                static_cast<int32_t>(sizeof(Vector3)));
}

void CPVSWinding::Split(const CPlane& plane, CPVSWinding* front, CPVSWinding* back) const
{
    if (!front && !back)
        return;
    const size_t count = Points.size();
    // Side of each point: CLASSIFY_ON, CLASSIFY_BACK or CLASSIFY_FRONT. Windings are small.
    thread_local std::vector<int32_t> sides;
    sides.resize(count);
    int32_t numFront = 0;
    int32_t numBack = 0;
    for (size_t i = 0; i < count; ++i)
    {
        sides[i] = plane.ClassifyPoint(Points[i]);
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
    // Collect into the parts' own arrays, reusing their capacity.
    std::vector<Vector3> discard;
    std::vector<Vector3>& frontPoints = front ? front->Points : discard;
    std::vector<Vector3>& backPoints = back ? back->Points : discard;
    frontPoints.clear();
    backPoints.clear();
    for (size_t i = 0; i < count; ++i)
    {
        const size_t j = (i + 1) % count;
        if (sides[i] == CLASSIFY_ON)
        {
            frontPoints.push_back(Points[i]);
            backPoints.push_back(Points[i]);
            continue;
        }
        if (sides[i] == CLASSIFY_FRONT)
            frontPoints.push_back(Points[i]);
        else
            backPoints.push_back(Points[i]);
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
        frontPoints.push_back(crossing);
        backPoints.push_back(crossing);
    }
    if (front)
        front->Owner = nullptr;
    if (back)
        back->Owner = nullptr;
}
