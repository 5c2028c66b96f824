/*
 * Collects a frame's fans and lines into one vertex and one index list and draws them with a small
 * shader pair when the frame ends. BeginFrame clears the lists and the current state; the setters
 * then change that state, and each primitive files its indices under a run holding a copy of it.
 * EndFrame uploads both lists once, replays the runs in call order through ApplyState and draws
 * the portal edges last. Textures and the projection outlive the frame.
 */
#include "preview/GLRenderBackend.h"

#include "preview/PreviewLighting.h"

#include <QImage>

#include <cstddef>

namespace
{

// There is no model matrix and the normal is used as given, so both must already be in world
// space. The depth line maps clip z = 0 to -w and z = w to w. A light behind the surface still
// adds its ambient part, since only the dot product is cut at 0.
const char* const VERTEX_SHADER = R"(
#version 120
attribute vec3 position;
attribute vec3 normal;
attribute vec2 texCoord;
uniform mat4 viewProjection;
uniform vec3 emissiveAndAmbient;   // material emissive + material ambient * global ambient
uniform vec4 materialDiffuse;
uniform vec3 materialAmbient;
uniform vec3 lightDirection[2];    // normalised, the way the light travels
uniform vec3 lightDiffuse[2];
uniform vec3 lightAmbient[2];
varying vec4 colour;
varying vec2 uv;
void main()
{
    vec4 clip = viewProjection * vec4(position, 1.0);
    gl_Position = vec4(clip.xy, 2.0 * clip.z - clip.w, clip.w);
    vec3 c = emissiveAndAmbient;
    for (int i = 0; i < 2; ++i)
        c += materialAmbient * lightAmbient[i] +
             materialDiffuse.rgb * lightDiffuse[i] * max(0.0, dot(normal, -lightDirection[i]));
    colour = vec4(clamp(c, 0.0, 1.0), clamp(materialDiffuse.a, 0.0, 1.0));
    uv = texCoord;
}
)";

// A texture multiplies the lit colour but replaces its alpha, so the material's diffuse alpha, the
// portal fill's included, counts only in untextured runs.
const char* const FRAGMENT_SHADER = R"(
#version 120
uniform sampler2D texture0;
uniform float textured;
varying vec4 colour;
varying vec2 uv;
void main()
{
    vec4 c = colour;
    if (textured > 0.5)
    {
        vec4 t = texture2D(texture0, uv);
        c = vec4(c.rgb * t.rgb, t.a);
    }
    gl_FragColor = c;
}
)";

// Indexes m_Locations; the order must match UNIFORMS, whose names the constructor looks up by
// position.
enum Location
{
    LOC_VIEW_PROJECTION,
    LOC_EMISSIVE_AMBIENT,
    LOC_DIFFUSE,
    LOC_AMBIENT,
    LOC_LIGHT_DIRECTION,
    LOC_LIGHT_DIFFUSE,
    LOC_LIGHT_AMBIENT,
    LOC_TEXTURED,
    LOC_SAMPLER,
};

const char* const UNIFORMS[] = {"viewProjection",  "emissiveAndAmbient", "materialDiffuse",
                                "materialAmbient", "lightDirection",     "lightDiffuse",
                                "lightAmbient",    "textured",           "texture0"};

enum Attribute
{
    ATTRIBUTE_POSITION = 0,
    ATTRIBUTE_NORMAL = 1,
    ATTRIBUTE_TEXCOORD = 2,
};

} // namespace

CGLRenderBackend::CGLRenderBackend()
{
    initializeOpenGLFunctions();
    m_Program.addShaderFromSourceCode(QOpenGLShader::Vertex, VERTEX_SHADER);
    m_Program.addShaderFromSourceCode(QOpenGLShader::Fragment, FRAGMENT_SHADER);
    // Attribute numbers are bound before linking, because a binding made later has no effect until
    // the next link.
    m_Program.bindAttributeLocation("position", ATTRIBUTE_POSITION);
    m_Program.bindAttributeLocation("normal", ATTRIBUTE_NORMAL);
    m_Program.bindAttributeLocation("texCoord", ATTRIBUTE_TEXCOORD);
    if (!m_Program.link())
    {
        m_Error = m_Program.log().toStdString();
        return;
    }
    for (size_t i = 0; i < std::size(UNIFORMS); ++i)
        m_Locations[i] = m_Program.uniformLocation(UNIFORMS[i]);
    m_VertexBuffer.setUsagePattern(QOpenGLBuffer::StreamDraw);
    m_IndexBuffer.setUsagePattern(QOpenGLBuffer::StreamDraw);
    m_Valid = m_VertexBuffer.create() && m_IndexBuffer.create();
    if (!m_Valid)
        m_Error = "cannot create the vertex buffers";

    // The lights never change.
    m_Program.bind();
    QVector3D directions[2];
    QVector3D diffuse[2];
    QVector3D ambient[2];
    for (int i = 0; i < 2; ++i)
    {
        const PreviewLight& light = PREVIEW_LIGHTS[i];
        const Vector3 d = light.Direction.Normalized();
        directions[i] = QVector3D(d.x, d.y, d.z);
        diffuse[i] = QVector3D(light.Diffuse.r, light.Diffuse.g, light.Diffuse.b);
        ambient[i] = QVector3D(light.Ambient.r, light.Ambient.g, light.Ambient.b);
    }
    m_Program.setUniformValueArray(m_Locations[LOC_LIGHT_DIRECTION], directions, 2);
    m_Program.setUniformValueArray(m_Locations[LOC_LIGHT_DIFFUSE], diffuse, 2);
    m_Program.setUniformValueArray(m_Locations[LOC_LIGHT_AMBIENT], ambient, 2);
    m_Program.setUniformValue(m_Locations[LOC_SAMPLER], 0);
    m_Program.release();
}

CGLRenderBackend::~CGLRenderBackend()
{
    ReleaseTextures();
}

void CGLRenderBackend::BeginFrame(const Matrix4& view)
{
    m_View = view;
    // Back to the defaults: no texture, white material, counter-clockwise culling, depth test on.
    // Settings made before BeginFrame are therefore lost, except the projection.
    m_State = State();
    m_Vertices.clear();
    m_Indices.clear();
    m_Outline.clear();
    m_Runs.clear();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepthf(1.0f);
    // glClear obeys the depth mask, so depth writes must be on or the old depth values would stay.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

CGLRenderBackend::Run& CGLRenderBackend::RunFor(bool lines)
{
    // Only the last run is compared, so call order is kept: states A, B, A give three runs. A new
    // run starts at the present end of m_Indices, which is why callers ask for it before they add
    // indices.
    if (m_Runs.empty() || !(m_Runs.back().RunState == m_State) || m_Runs.back().Lines != lines)
        m_Runs.push_back({m_State, lines, static_cast<uint32_t>(m_Indices.size()), 0});
    return m_Runs.back();
}

void CGLRenderBackend::DrawFan(const PreviewFan& fan)
{
    if (!fan.Vertices || fan.VertexCount < 3)
        return;
    Run& run = RunFor(false);
    const uint32_t base = static_cast<uint32_t>(m_Vertices.size());
    m_Vertices.insert(m_Vertices.end(), fan.Vertices, fan.Vertices + fan.VertexCount);
    // A fan of n vertices gives n - 2 triangles sharing the first vertex: 5 vertices at base 10
    // give (10,11,12), (10,12,13), (10,13,14), so Count grows by 9.
    for (int32_t i = 1; i + 1 < fan.VertexCount; ++i)
    {
        m_Indices.push_back(base);
        m_Indices.push_back(base + static_cast<uint32_t>(i));
        m_Indices.push_back(base + static_cast<uint32_t>(i + 1));
    }
    run.Count += static_cast<uint32_t>(3 * (fan.VertexCount - 2));
    // The edges form a closed loop: the modulo joins the last vertex to the first, so 4 vertices
    // give 0-1, 1-2, 2-3, 3-0. They wait in m_Outline because a run's indices must stay contiguous
    // in m_Indices.
    if (m_State.Material == MATERIAL_PORTAL)
        for (int32_t i = 0; i < fan.VertexCount; ++i)
        {
            m_Outline.push_back(base + static_cast<uint32_t>(i));
            m_Outline.push_back(base + static_cast<uint32_t>((i + 1) % fan.VertexCount));
        }
}

void CGLRenderBackend::DrawLine(const Vertex& from, const Vertex& to)
{
    Run& run = RunFor(true);
    const uint32_t base = static_cast<uint32_t>(m_Vertices.size());
    m_Vertices.push_back(from);
    m_Vertices.push_back(to);
    m_Indices.push_back(base);
    m_Indices.push_back(base + 1);
    run.Count += 2;
}

void CGLRenderBackend::ApplyState(const State& state, bool outline)
{
    const PreviewMaterialColours& m = PREVIEW_MATERIALS[state.Material];
    const PreviewColour global = PreviewAmbientColour();
    m_Program.setUniformValue(m_Locations[LOC_EMISSIVE_AMBIENT],
                              QVector3D(m.Emissive.r + m.Ambient.r * global.r,
                                        m.Emissive.g + m.Ambient.g * global.g,
                                        m.Emissive.b + m.Ambient.b * global.b));
    // Portals are filled translucent (their outline is drawn opaque afterwards), so the level stays
    // visible through them; they write no depth, so nothing behind them is hidden.
    const bool translucent = state.Material == MATERIAL_PORTAL && !outline;
    m_Program.setUniformValue(
        m_Locations[LOC_DIFFUSE],
        QVector4D(m.Diffuse.r, m.Diffuse.g, m.Diffuse.b, translucent ? PORTAL_FILL_ALPHA : m.Diffuse.a));
    // Blending mixes with what earlier runs have drawn, so a portal shows only the level drawn
    // before it: alpha 0.4 keeps 60% of that colour.
    if (translucent)
    {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
    }
    else
    {
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
    }
    m_Program.setUniformValue(m_Locations[LOC_AMBIENT], QVector3D(m.Ambient.r, m.Ambient.g, m.Ambient.b));

    // A slot of -1, one past the end or one never loaded leaves texture null, and the run is drawn
    // in plain lit colours.
    QOpenGLTexture* texture = nullptr;
    if (state.Texture >= 0 && static_cast<size_t>(state.Texture) < m_Textures.size())
        texture = m_Textures[static_cast<size_t>(state.Texture)].get();
    if (texture)
        texture->bind(0);
    else
        glBindTexture(GL_TEXTURE_2D, 0);
    m_Program.setUniformValue(m_Locations[LOC_TEXTURED], texture ? 1.0f : 0.0f);

    if (state.Cull == CULL_NONE)
        glDisable(GL_CULL_FACE);
    else
    {
        glEnable(GL_CULL_FACE);
        // Back faces are the ones dropped, so the winding to cull is the opposite of the one named
        // front.
        glFrontFace(state.Cull == CULL_CW ? GL_CCW : GL_CW);
    }
    if (state.Depth)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
}

void CGLRenderBackend::EndFrame()
{
    if (!m_Valid || m_Runs.empty())
        return;
    Matrix4 viewProjection = m_View;
    viewProjection.Multiply(m_Projection);

    glCullFace(GL_BACK);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);

    m_Program.bind();
    glUniformMatrix4fv(m_Locations[LOC_VIEW_PROJECTION], 1, GL_FALSE, &viewProjection.m[0][0]);

    m_VertexBuffer.bind();
    m_VertexBuffer.allocate(m_Vertices.data(), static_cast<int>(m_Vertices.size() * sizeof(Vertex)));
    // Taken before the outline is appended: the First values of the runs stay valid and the edges
    // share the one index buffer.
    const uint32_t outlineFirst = static_cast<uint32_t>(m_Indices.size());
    m_Indices.insert(m_Indices.end(), m_Outline.begin(), m_Outline.end());
    m_IndexBuffer.bind();
    m_IndexBuffer.allocate(m_Indices.data(), static_cast<int>(m_Indices.size() * sizeof(uint32_t)));
    m_Program.enableAttributeArray(ATTRIBUTE_POSITION);
    m_Program.enableAttributeArray(ATTRIBUTE_NORMAL);
    m_Program.enableAttributeArray(ATTRIBUTE_TEXCOORD);
    m_Program.setAttributeBuffer(ATTRIBUTE_POSITION, GL_FLOAT, offsetof(Vertex, Position), 3, sizeof(Vertex));
    m_Program.setAttributeBuffer(ATTRIBUTE_NORMAL, GL_FLOAT, offsetof(Vertex, Normal), 3, sizeof(Vertex));
    m_Program.setAttributeBuffer(ATTRIBUTE_TEXCOORD, GL_FLOAT, offsetof(Vertex, tu), 2, sizeof(Vertex));

    glActiveTexture(GL_TEXTURE0);
    for (const Run& run : m_Runs)
    {
        ApplyState(run.RunState);
        // The pointer is a byte offset into the bound index buffer: a run whose First is 9 starts
        // at byte 36.
        glDrawElements(run.Lines ? GL_LINES : GL_TRIANGLES, static_cast<GLsizei>(run.Count), GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(static_cast<uintptr_t>(run.First) * sizeof(uint32_t)));
    }
    if (!m_Outline.empty())
    {
        // The default state supplies no texture and a depth test, so edges behind geometry that
        // wrote depth stay hidden.
        State outline;
        outline.Material = MATERIAL_PORTAL;
        outline.Cull = CULL_NONE;
        ApplyState(outline, true);
        glDrawElements(
            GL_LINES, static_cast<GLsizei>(m_Outline.size()), GL_UNSIGNED_INT,
            reinterpret_cast<const void*>(static_cast<uintptr_t>(outlineFirst) * sizeof(uint32_t)));
    }
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);

    m_Program.disableAttributeArray(ATTRIBUTE_POSITION);
    m_Program.disableAttributeArray(ATTRIBUTE_NORMAL);
    m_Program.disableAttributeArray(ATTRIBUTE_TEXCOORD);
    m_VertexBuffer.release();
    m_IndexBuffer.release();
    m_Program.release();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
}

void CGLRenderBackend::ReleaseTextures()
{
    // Runs refer to textures by slot number, not by pointer, so after this they draw untextured
    // until LoadTexture fills the slot again.
    m_Textures.clear();
}

bool CGLRenderBackend::LoadTexture(int32_t slot, const std::string& path)
{
    if (slot < 0)
        return false;
    // A file that cannot be read returns before the slot is touched, so an earlier texture there
    // stays in use.
    const QImage image(QString::fromStdString(path));
    if (image.isNull())
        return false;
    // Row 0 of the image is texture coordinate v = 0, as the scene's coordinates expect: no flip.
    auto texture = std::make_unique<QOpenGLTexture>(image.convertToFormat(QImage::Format_RGBA8888),
                                                    QOpenGLTexture::GenerateMipMaps);
    texture->setMinificationFilter(QOpenGLTexture::LinearMipMapLinear);
    texture->setMagnificationFilter(QOpenGLTexture::Linear);
    texture->setWrapMode(QOpenGLTexture::Repeat);
    // Growing fills the gaps with null: slot 5 in an empty list makes six entries, the first five
    // of which draw untextured.
    if (static_cast<size_t>(slot) >= m_Textures.size())
        m_Textures.resize(static_cast<size_t>(slot) + 1);
    m_Textures[static_cast<size_t>(slot)] = std::move(texture);
    return true;
}
