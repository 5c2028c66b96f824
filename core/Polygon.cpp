/*
 * Extends the base polygon operations with the face normal and surface attributes, which are set
 * only after the base call succeeds.
 */
#include "core/Polygon.h"

CPolygon::~CPolygon() = default;

bool CPolygon::GenerateFromPlane(const CPlane& plane, const CBounds& bounds)
{
    if (!CPolygonBase::GenerateFromPlane(plane, bounds))
        return false;
    Normal = plane.Normal;
    return true;
}

int32_t CPolygon::SplitWithAttributes(const CPlane& plane, CPolygon* front, CPolygon* back)
{
    const int32_t status = Split(plane, front, back);
    if (status < 0)
        return status;
    // Split fills in vertices only.
    if (front)
        front->CopyAttributes(*this);
    if (back)
        back->CopyAttributes(*this);
    return status;
}
