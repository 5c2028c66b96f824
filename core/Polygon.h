#pragma once

#include "core/PolygonBase.h"

#include <cstdint>

// The scene polygon: a convex face with its normal and surface attributes. Vertices run in order
// around the face; the face is drawn as a triangle fan from vertex 0.
class CPolygon : public CPolygonBase
{
public:
    Vector3 Normal;
    // Index into the textures list; -1 none.
    int16_t TextureIndex = -1;
    int16_t SecondIndex = -1;
    int16_t ThirdIndex = -1;
    uint32_t SurfaceFlags = 0;
    uint8_t StyleA = 0;
    uint8_t StyleB = 0;

    CPolygon() = default;
    ~CPolygon() override;

    // CPolygonBase::GenerateFromPlane; on success also sets Normal to the plane normal.
    bool GenerateFromPlane(const CPlane& plane, const CBounds& bounds) override;
    // Split (either part may be null), then, if it succeeded, copies Normal and every surface
    // attribute into each part given. Returns the status of Split.
    virtual int32_t SplitWithAttributes(const CPlane& plane, CPolygon* front, CPolygon* back);

    // Copies Normal and the surface attributes (not the vertices) from source.
    void CopyAttributes(const CPolygon& source)
    {
        Normal = source.Normal;
        TextureIndex = source.TextureIndex;
        SecondIndex = source.SecondIndex;
        ThirdIndex = source.ThirdIndex;
        SurfaceFlags = source.SurfaceFlags;
        StyleA = source.StyleA;
        StyleB = source.StyleB;
    }
    // Copies the attributes and replaces the vertices by a copy of source's. Returns false when the
    // vertices cannot be allocated (then only the attributes were copied).
    bool CopyFrom(const CPolygon& source)
    {
        CopyAttributes(source);
        return CopyVertices(source);
    }
    // True when both polygons have the same surface attributes (Normal not compared).
    bool SameAttributes(const CPolygon& o) const
    {
        return TextureIndex == o.TextureIndex && SecondIndex == o.SecondIndex && ThirdIndex == o.ThirdIndex &&
               SurfaceFlags == o.SurfaceFlags && StyleA == o.StyleA && StyleB == o.StyleB;
    }
};
