#pragma once

// What the preview's drawing logic asks of a graphics device. The logic (CPreviewRenderer) decides what is
// drawn, in which order, with which material, texture and states, and counts it; a backend only carries
// the calls out. The OpenGL backend renders them; tests record them.
//
// The states follow the fixed-function device the preview was designed for: a left-handed world seen
// through row-vector matrices, counter-clockwise triangles culled, two directional lights and three
// materials lit per vertex (see PreviewLighting.h), depth test on.

#include "core/Matrix4.h"
#include "core/Vertex.h"

#include <cstdint>
#include <string>

enum PreviewMaterial : int32_t
{
    MATERIAL_WHITE = 0,   // the default material of the level's polygons
    MATERIAL_PORTAL = 1,  // green portals
    MATERIAL_ILLEGAL = 2, // emissive red illegal fragments and the lines to them
    MATERIAL_LEAK = 3,    // the emissive yellow line of a leak
};

enum PreviewCullMode : int32_t
{
    CULL_NONE = 0,
    CULL_CCW = 1, // triangles that appear counter-clockwise on screen are not drawn
    CULL_CW = 2,  // triangles that appear clockwise on screen are not drawn (a mirrored, right-handed view)
};

// Where the vertices of a fan come from (for recording and diagnostics; the vertices given are what is
// drawn).
enum PreviewFanKind : int32_t
{
    FAN_MESH = 0,         // a scene mesh polygon (no tree); Index is unused (-1)
    FAN_TREE_POLYGON = 1, // Index into CBSPTree::Polygons
    FAN_PORTAL = 2,       // Index into CBSPTree::Portals
    FAN_ILLEGAL = 3,      // Index into CBSPTree::IllegalFragments
};

struct PreviewFan
{
    const Vertex* Vertices = nullptr;
    int32_t VertexCount = 0; // drawn as VertexCount - 2 triangles (0, i, i + 1); fewer than 3 draws nothing
    int32_t Kind = FAN_MESH;
    int32_t Index = -1;
};

class CRenderBackend
{
public:
    virtual ~CRenderBackend() = default;

    // The projection transform (row vectors, depth 0 at the near plane and 1 at the far plane).
    virtual void SetProjection(const Matrix4& projection) = 0;
    // Starts a frame: clears colour to opaque black and depth to 1, sets the view transform.
    virtual void BeginFrame(const Matrix4& view) = 0;
    // Ends the frame; everything asked for is drawn by now.
    virtual void EndFrame() = 0;

    // Forgets every texture; the slots are gone.
    virtual void ReleaseTextures() = 0;
    // Loads the image file at path into texture slot `slot` (slots start empty and are numbered from 0).
    // Returns false, leaving the slot empty, when the file cannot be read.
    virtual bool LoadTexture(int32_t slot, const std::string& path) = 0;
    // The texture of the following fans: a loaded slot, or -1 for none.
    virtual void SetTexture(int32_t slot) = 0;

    virtual void SetMaterial(int32_t material) = 0;
    virtual void SetCullMode(int32_t mode) = 0;
    // Depth test and depth writes on or off.
    virtual void SetDepthTest(bool enabled) = 0;

    virtual void DrawFan(const PreviewFan& fan) = 0;
    // One line segment, lit like a fan with the current material.
    virtual void DrawLine(const Vertex& from, const Vertex& to) = 0;
};
