#pragma once

// The polygon type of the PVS passes: a convex point loop with the link to the PVSPortal that owns
// it. Only vertex positions take part in visibility, so a winding keeps positions alone; its split
// computes them exactly as CPolygonBase::Split does (same classification, same crossing formula, same
// walk from vertex 0), so a clipped winding has bit for bit the positions a full polygon split gives.

#include "core/Plane.h"
#include "core/Vector3.h"

#include <cstdint>
#include <vector>

struct PVSPortal;

class CPVSWinding
{
public:
    CPVSWinding() = default;
    virtual ~CPVSWinding() = default;
    CPVSWinding(const CPVSWinding&) = default;
    CPVSWinding& operator=(const CPVSWinding&) = default;

    // CPlane::ClassifyPoints over the points (CLASSIFY_ON for an empty winding).
    int32_t Classify(const CPlane& plane) const;

    // The convex split of the points by plane. Either part may be null; each given part is replaced
    // by its points (points within EPSILON_PLANE of the plane go to both parts; a winding with no
    // point in front goes wholly to back, one with none behind wholly to front). Neither part may be
    // this winding. The parts own their
    // points and have no owner. Throws std::bad_alloc when memory runs out.
    void Split(const CPlane& plane, CPVSWinding* front, CPVSWinding* back) const;

    // Classify, also leaving each point's side (CPlane::ClassifyPoint) in sides, so that a split by
    // the same plane need not classify again.
    int32_t ClassifySides(const CPlane& plane, std::vector<int32_t>& sides) const;
    // Split with the sides ClassifySides gave for this plane.
    void SplitBySides(const CPlane& plane, const std::vector<int32_t>& sides, CPVSWinding* front,
                      CPVSWinding* back) const;

    // Replaces the points by a copy of other's points; the owner is cleared (a deep copy is a
    // temporary of the flow).
    void CopyFrom(const CPVSWinding& other)
    {
        Points = other.Points;
        Owner = nullptr;
    }

    std::vector<Vector3> Points;
    // The PVSPortal whose winding this is; set only for the shared portal windings, which the flow
    // never deletes. Null for temporaries of the flow. Not owning.
    PVSPortal* Owner = nullptr;
};
