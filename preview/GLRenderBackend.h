#pragma once

// The preview's render backend on OpenGL (2.1 or later, through Qt's function resolver). It reproduces the
// fixed-function device the preview logic describes:
// - the row-vector view and projection matrices are used as they are (uploaded as column-major, which
//   transposes them for column vectors), and the projection's depth range 0..w is moved to OpenGL's
//   -w..w in the vertex shader (z' = 2z - w): the same clip volume and the same window depth;
// - culling "counter-clockwise" means as seen on screen, which OpenGL's window winding also is, so
//   glFrontFace(GL_CW) with back faces culled drops exactly the triangles the original device drops
//   (GL_CCW for the clockwise culling of a mirrored, right-handed view);
// - lighting runs per vertex in the shader (PreviewLighting.h) and is interpolated (Gouraud); a texture
//   modulates the lit colour;
// - depth test less-or-equal, switched off together with depth writes where asked;
// - portals are filled translucent without depth writes and outlined opaque, so the level stays visible
//   through them (an opaque fill turned the whole view green from inside a corridor).
// Every fan and line of a frame is collected into one vertex and index stream in call order and drawn at
// EndFrame in runs of equal state, which gives the same picture as one draw per polygon.
//
// Construct, use and destroy only with the widget's OpenGL context current.

#include "preview/RenderBackend.h"

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>

#include <memory>
#include <string>
#include <vector>

class CGLRenderBackend : public CRenderBackend, protected QOpenGLFunctions
{
public:
    CGLRenderBackend();
    ~CGLRenderBackend() override;
    CGLRenderBackend(const CGLRenderBackend&) = delete;
    CGLRenderBackend& operator=(const CGLRenderBackend&) = delete;

    // False when the shaders could not be built; the window then draws nothing.
    bool IsValid() const { return m_Valid; }
    // The shader log of a failed build.
    const std::string& GetError() const { return m_Error; }

    void SetProjection(const Matrix4& projection) override { m_Projection = projection; }
    void BeginFrame(const Matrix4& view) override;
    void EndFrame() override;
    void ReleaseTextures() override;
    bool LoadTexture(int32_t slot, const std::string& path) override;
    void SetTexture(int32_t slot) override { m_State.Texture = slot; }
    void SetMaterial(int32_t material) override { m_State.Material = material; }
    void SetCullMode(int32_t mode) override { m_State.Cull = mode; }
    void SetDepthTest(bool enabled) override { m_State.Depth = enabled; }
    void DrawFan(const PreviewFan& fan) override;
    void DrawLine(const Vertex& from, const Vertex& to) override;

private:
    struct State
    {
        int32_t Texture = -1;
        int32_t Material = MATERIAL_WHITE;
        int32_t Cull = CULL_CCW;
        bool Depth = true;
        bool operator==(const State&) const = default;
    };
    struct Run
    {
        State RunState;
        bool Lines = false;
        uint32_t First = 0; // first index
        uint32_t Count = 0; // indices
    };
    // The run the next primitive belongs to: the last one when its state and kind match, else a new one.
    Run& RunFor(bool lines);
    void ApplyState(const State& state, bool outline = false);
    // Opacity of the portal fill.
    static constexpr float PORTAL_FILL_ALPHA = 0.4f;

    bool m_Valid = false;
    std::string m_Error;
    QOpenGLShaderProgram m_Program;
    QOpenGLBuffer m_VertexBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer m_IndexBuffer{QOpenGLBuffer::IndexBuffer};
    std::vector<std::unique_ptr<QOpenGLTexture>> m_Textures;
    Matrix4 m_Projection;
    Matrix4 m_View;
    State m_State;
    std::vector<Vertex> m_Vertices;
    std::vector<uint32_t> m_Indices;
    std::vector<uint32_t> m_Outline; // line indices of the portals' edges, drawn after every run
    std::vector<Run> m_Runs;
    int m_Locations[10] = {};
};
