/*
 * Turns an idle compiler's scene or tree into backend calls, one frame at a time. RenderFrame
 * ticks the timer, places the camera and passes the compiler's data to DrawFrame, which loads
 * textures, applies the held keys, sets the view and draws either the tree or the meshes. For a
 * tree, the visibility position selects a leaf, whose PVS row selects the leaves to draw. The
 * frame counter is shared state: it is stamped into drawn polygons, so it must advance before any
 * leaf is drawn. Texture slots and the remembered tree are dropped together whenever the compiler
 * or device changes.
 */
#include "preview/PreviewRenderer.h"

#include "contracts/Stages.h"
#include "core/Polygon.h"
#include "driver/Compiler.h"
#include "files/MapFile.h"
#include "files/PointFile.h"
#include "vis/PVSCompression.h"

#include <algorithm>
#include <cmath>
#include <exception>

// Folder "maps\e1" and name "tex\Wall.png" give "maps/e1/tex/Wall.png". An empty folder gets no
// separator, as a leading '/' would turn a relative name into an absolute path.
std::string PreviewTexturePath(const std::string& sceneFolder, const std::string& name)
{
    std::string path = sceneFolder;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path.back() != '/')
        path += '/';
    std::string file = name;
    std::replace(file.begin(), file.end(), '\\', '/');
    return path + file;
}

Matrix4 PreviewProjection(int32_t width, int32_t height)
{
    // 800 x 600 gives 1.333. The test on height also keeps a collapsed viewport from dividing by
    // zero.
    const float aspect =
        width > 0 && height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    Matrix4 projection;
    projection.PerspectiveFov(PREVIEW_FOV, aspect, PREVIEW_NEAR, PREVIEW_FAR);
    return projection;
}

// Walks the row with j as the leaf number and `at` as the byte position. With 20 leaves and
// compressed bytes 05 00 02, the first byte counts leaves 0 and 2, then the zero run of 2 skips 16
// leaves; j reaches 24 and the result is 2.
int64_t CountVisibleLeaves(const CBSPTree& tree, int32_t leafIndex)
{
    const BSPLeaf* leaf = tree.GetLeaf(leafIndex);
    if (!leaf || !tree.PVSData || leaf->PVSOffset < 0)
        return -1;
    const uint8_t* data = tree.PVSData.get();
    const uint64_t size = tree.PVSDataSize;
    const int64_t leafCount = tree.GetLeafCount();
    // A negative offset has already been turned away, so the cast keeps the value and the bounds
    // checks can be unsigned.
    uint64_t at = static_cast<uint64_t>(leaf->PVSOffset);
    int64_t seen = 0;
    for (int64_t j = 0; j < leafCount;)
    {
        if (at >= size)
            return -1;
        const uint8_t b = data[at];
        // In an uncompressed row a zero byte is simply eight unseen leaves, with no run count
        // after it, so it takes this branch too.
        if (b != 0 || tree.PVSCompressed != 1)
        {
            // The last byte may have spare bits: with 20 leaves, only bits 0 to 3 of the third
            // byte are counted.
            for (int32_t bit = 0; bit < 8 && j + bit < leafCount; ++bit)
                seen += (b >> bit) & 1u;
            j += 8;
            at += 1;
        }
        else
        {
            // A zero byte needs a run count after it. A missing count, or a count of 0 that would
            // cover no leaves, makes the row unreadable.
            if (at + 1 >= size || data[at + 1] == 0)
                return -1;
            j += 8 * static_cast<int64_t>(data[at + 1]);
            at += 2;
        }
    }
    return seen;
}

PreviewWhere CPreviewRenderer::Where() const
{
    PreviewWhere where;
    where.Position = Camera.Position;
    const CBSPTree* tree = m_Compiler ? m_Compiler->GetTree() : nullptr;
    if (!tree)
        return where;
    where.Leaf = tree->FindLeaf(Camera.Position);
    // In solid space there is no row to read, so LeavesSeen keeps its -1.
    if (where.Leaf != BSP_SOLID)
        where.LeavesSeen = CountVisibleLeaves(*tree, where.Leaf);
    return where;
}

// A backend passed here gets no projection yet; that comes with SetViewport or SetBackend.
CPreviewRenderer::CPreviewRenderer(CRenderBackend* backend, CTimer timer)
    : m_Backend(backend), m_Timer(std::move(timer))
{
}

// The slots are forgotten without telling the old backend, so its textures must be released before
// this call. A view to be kept must be set afterwards, because the camera is reset here.
void CPreviewRenderer::SetBackend(CRenderBackend* backend, int32_t width, int32_t height)
{
    m_Backend = backend;
    m_TextureSlots.clear();
    m_TexturesLoaded = false;
    m_StampedTree = nullptr;
    Camera.Reset();
    VisibilityPosition = Camera.Position;
    m_CameraPlaced = false;
    SetViewport(width, height);
}

// The backend may release textures here, so its OpenGL context must be current. The camera and
// m_CameraPlaced are untouched: a new compile of the level does not move the user.
void CPreviewRenderer::SetCompiler(CCompiler* compiler, const std::string& sceneFolder)
{
    m_Compiler = compiler;
    m_SceneFolder = sceneFolder;
    m_StampedTree = nullptr;
    ReleaseTextures();
}

void CPreviewRenderer::SetViewport(int32_t width, int32_t height)
{
    if (m_Backend)
        m_Backend->SetProjection(PreviewProjection(width, height));
}

bool CPreviewRenderer::RenderFrame()
{
    // Ticks before the early return, so time spent without a drawable frame does not add up into
    // one large camera step.
    m_Timer.Tick(0.0f);
    if (!m_Backend || !m_Compiler || m_Compiler->GetStatus() != STATUS_IDLE)
        return false;
    PlaceCamera();
    DrawFrame(m_Compiler->GetTree(), m_Compiler->GetScene());
    if (OnInfo && PreviewInfoDue(m_Timer.Milliseconds()))
        OnInfo(m_Timer.GetFrameRate(), m_VisiblePolygons);
    return true;
}

void CPreviewRenderer::PlaceCamera()
{
    // The idle test is repeated because GoToLeak calls this outside a frame, and the scene's
    // entities are read below.
    if (m_CameraPlaced || !m_Compiler || m_Compiler->GetStatus() != STATUS_IDLE)
        return;
    // The camera starts where the player does: the origin is often outside the level or in solid
    // space, where the first view would be empty. Where the user has flown to stays as it is.
    const std::optional<PlayerStart> start = FirstPlayerStart(m_Compiler->GetScene().Entities);
    // A brush level is right-handed and z up: looking along +z would show the ceiling, turning
    // about y would roll the view, and a left-handed camera would show it mirrored. Face the way
    // the player does, level, and turn about z.
    // Without a start the camera is aimed once, and then turns as the user drags it.
    const bool rightHanded = IsMapFilePath(m_Compiler->GetFileName());
    // Without a start m_CameraPlaced stays false and this runs again every frame. The first pass
    // finds RightHanded false and aims; the next finds it true and leaves the user's turns alone.
    const bool aim = rightHanded && (start || !Camera.RightHanded);
    Camera.RightHanded = rightHanded;
    if (aim)
    {
        // An angle of 90 degrees looks along (0, 1, 0); with no start, angle 0 looks along +x.
        const float yaw = (start ? start->Angle : 0.0f) * CAMERA_RADIANS_PER_DEGREE;
        Camera.Aim(Vector3(std::cos(yaw), std::sin(yaw), 0.0f), Vector3(0.0f, 0.0f, 1.0f));
    }
    if (start)
    {
        Camera.Position = start->Position;
        VisibilityPosition = start->Position;
        m_CameraPlaced = true;
    }
}

bool CPreviewRenderer::GoToLeak()
{
    if (m_LeakLine.empty())
        return false;
    // The level's handedness first: a camera placed later would leave the leak for the player start.
    PlaceCamera();
    // PlaceCamera leaves this false when the scene has no player start; setting it here keeps a
    // later frame from moving the camera off the leak.
    m_CameraPlaced = true;
    Camera.Position = m_LeakLine.front();
    // Along the first piece that has a length; one straight up or down keeps the camera's axes (Aim needs
    // a look off the up axis).
    for (size_t i = 1; i < m_LeakLine.size(); ++i)
    {
        // Measured from the first point, so points that nearly coincide with it are passed over
        // until one gives a usable direction.
        const Vector3 piece = m_LeakLine[i] - m_LeakLine.front();
        const float length = piece.Length();
        if (length < 0.001f)
            continue;
        const Vector3 look = piece / length;
        // 0.999 is the cosine of about 2.6 degrees: a steeper look would leave almost nothing to
        // derive the right axis from.
        if (std::fabs(look.Dot(Camera.WorldUp)) < 0.999f)
            Camera.Aim(look, Camera.WorldUp);
        break;
    }
    if (!Options.LockVisibilityInfo)
        VisibilityPosition = Camera.Position;
    return true;
}

PreviewViewState CPreviewRenderer::GetViewState() const
{
    return {Camera, VisibilityPosition, Options, m_CameraPlaced};
}

// CameraPlaced comes along with the camera, so a view already placed elsewhere is not sent back to
// the player start.
void CPreviewRenderer::SetViewState(const PreviewViewState& state)
{
    Camera = state.Camera;
    VisibilityPosition = state.VisibilityPosition;
    Options = state.Options;
    m_CameraPlaced = state.CameraPlaced;
}

void CPreviewRenderer::DrawFrame(CBSPTree* tree, const SceneLists& scene)
{
    if (!m_Backend)
        return;
    if (!m_TexturesLoaded)
        LoadTextures(scene);
    // Must come before BeginFrame, which takes the view matrix of the moved camera. The step uses
    // the timer's last tick; DrawFrame does not tick by itself.
    UpdateCamera();

    // Cleared stamps are 0 and the first frame counts as 1, so a freshly cleared polygon does not
    // look drawn.
    ++m_FrameCounter;
    m_Backend->BeginFrame(Camera.ViewMatrix());
    // A right-handed world is seen mirrored: its front faces appear clockwise.
    if (Camera.RightHanded)
        m_Backend->SetCullMode(CULL_CW);
    m_VisiblePolygons = 0;
    if (tree)
    {
        DrawTree(*tree);
    }
    else if (Options.ShowGeometry)
    {
        for (const auto& mesh : scene.Meshes)
        {
            if (!mesh)
                continue;
            for (const auto& polygon : mesh->Polygons)
                if (polygon && polygon->VertexCount > 0)
                    DrawPolygon(*polygon, FAN_MESH, -1);
        }
    }
    m_Backend->EndFrame();
}

void CPreviewRenderer::LoadTextures(const SceneLists& scene)
{
    if (!m_Backend)
        return;
    ReleaseTextures();
    // A frame runs inside the window system's paint handling, where nothing may be thrown: a texture
    // that cannot be had (out of memory) leaves the frame untextured, and the next frame tries again.
    try
    {
        // One slot per entry, skipped ones included, so a polygon's TextureIndex serves both as
        // slot index and as the backend's texture number.
        m_TextureSlots.assign(scene.Textures.size(), false);
        for (size_t i = 0; i < scene.Textures.size(); ++i)
        {
            const CTexture* texture = scene.Textures[i].get();
            if (texture && texture->Source == 1 && !texture->Name.empty())
                m_TextureSlots[i] = m_Backend->LoadTexture(static_cast<int32_t>(i),
                                                           PreviewTexturePath(m_SceneFolder, texture->Name));
        }
        m_TexturesLoaded = true;
    }
    catch (const std::exception&)
    {
        ReleaseTextures();
    }
}

void CPreviewRenderer::ReleaseTextures()
{
    if (m_Backend)
        m_Backend->ReleaseTextures();
    m_TextureSlots.clear();
    m_TexturesLoaded = false;
    // A later tree may be allocated at the old one's address; forgetting the pointer makes
    // DrawTree clear its stamps anyway.
    m_StampedTree = nullptr;
}

void CPreviewRenderer::UpdateCamera()
{
    if (Camera.Move(Keys, m_Timer.GetTimeElapsed()) && OnCameraMoved)
        OnCameraMoved();
    if (!Options.LockVisibilityInfo)
        VisibilityPosition = Camera.Position;
}

void CPreviewRenderer::DrawTree(CBSPTree& tree)
{
    // Stamps another renderer (or an earlier life of this one) left could match this frame's counter.
    if (&tree != m_StampedTree)
    {
        for (const auto& polygon : tree.Polygons)
            if (polygon)
                polygon->DrawStamp = 0;
        m_StampedTree = &tree;
    }
    const bool hasPVS = tree.PVSData != nullptr;
    const int32_t leaf = tree.FindLeaf(hasPVS ? VisibilityPosition : Camera.Position);
    if (Options.ShowGeometry)
    {
        // If DrawVisibleLeaves fails partway, DrawAllLeaves adds the rest; the stamps keep
        // polygons already drawn from being drawn or counted twice.
        if (leaf == BSP_SOLID || !hasPVS || !Options.RenderUsingPVS || !DrawVisibleLeaves(tree, leaf))
            DrawAllLeaves(tree);
    }
    DrawPortalsAndIllegalGeometry(tree);
}

void CPreviewRenderer::DrawAllLeaves(CBSPTree& tree)
{
    for (const auto& leaf : tree.Leaves)
        if (leaf)
            DrawLeaf(tree, *leaf);
}

bool CPreviewRenderer::DrawVisibleLeaves(CBSPTree& tree, int32_t leafIndex)
{
    const BSPLeaf* leaf = tree.GetLeaf(leafIndex);
    if (!leaf || leaf->PVSOffset < 0)
        return false;
    return ForEachPVSRowByte(
        tree.PVSData.get(), tree.PVSDataSize, tree.PVSCompressed == 1, leaf->PVSOffset, tree.GetLeafCount(),
        [&](int32_t first, uint8_t bits)
        {
            // Bit 0 stands for leaf `first`: with first 8 and bits 0x05, leaves 8 and 10 are
            // drawn.
            for (int32_t bit = 0; bit < 8; ++bit)
                if ((bits & (1u << bit)) != 0)
                    if (const BSPLeaf* visible = tree.Leaves[static_cast<size_t>(first + bit)].get())
                        DrawLeaf(tree, *visible);
        });
}

void CPreviewRenderer::DrawLeaf(CBSPTree& tree, const BSPLeaf& leaf)
{
    for (const int32_t index : leaf.PolygonIndices)
    {
        CBSPPolygon* polygon = tree.GetPolygon(index);
        if (!polygon || polygon->DrawStamp == m_FrameCounter)
            continue;
        DrawPolygon(*polygon, FAN_TREE_POLYGON, index);
        polygon->DrawStamp = m_FrameCounter;
    }
}

void CPreviewRenderer::DrawPolygon(const CPolygon& polygon, int32_t kind, int32_t index)
{
    const int32_t texture = polygon.TextureIndex;
    const bool validSlot = texture >= 0 && static_cast<size_t>(texture) < m_TextureSlots.size();
    if (validSlot)
        m_Backend->SetTexture(m_TextureSlots[static_cast<size_t>(texture)] ? texture : -1);
    m_Backend->DrawFan({polygon.Vertices.get(), polygon.VertexCount, kind, index});
    // Portals, fragments and lines set no texture of their own, so each polygon must leave none
    // bound.
    m_Backend->SetTexture(-1);
    ++m_VisiblePolygons;
}

void CPreviewRenderer::DrawPortalsAndIllegalGeometry(CBSPTree& tree)
{
    // Portals and fragments are shown from both sides. Culling and material are put back at the
    // end of this method.
    m_Backend->SetCullMode(CULL_NONE);
    if (Options.ShowPortals)
    {
        m_Backend->SetMaterial(MATERIAL_PORTAL);
        for (size_t i = 0; i < tree.Portals.size(); ++i)
        {
            const BSPPortal* portal = tree.Portals[i].get();
            if (portal)
                m_Backend->DrawFan(
                    {portal->Vertices.get(), portal->VertexCount, FAN_PORTAL, static_cast<int32_t>(i)});
        }
    }
    if (Options.ShowIllegalGeo)
    {
        m_Backend->SetMaterial(MATERIAL_ILLEGAL);
        for (size_t i = 0; i < tree.IllegalFragments.size(); ++i)
        {
            const CBSPPolygon* fragment = tree.IllegalFragments[i].get();
            // Besides having nothing to draw, an empty fragment has no first vertex for the line
            // below to end at.
            if (!fragment || fragment->VertexCount == 0)
                continue;
            m_Backend->DrawFan(
                {fragment->Vertices.get(), fragment->VertexCount, FAN_ILLEGAL, static_cast<int32_t>(i)});
            Vertex from;
            // Starts beside the eye: a line from the eye itself would project to a single point.
            from.Position = Camera.Position + Vector3(5.0f, 5.0f, 0.0f);
            from.Normal = -Camera.Look;
            Vertex to;
            to.Position = fragment->Vertices[0].Position;
            to.Normal = -Camera.Look;
            m_Backend->SetDepthTest(false);
            m_Backend->DrawLine(from, to);
            // The next fragment's fan must be depth tested again.
            m_Backend->SetDepthTest(true);
        }
    }
    DrawLeakLine();
    m_Backend->SetCullMode(Camera.RightHanded ? CULL_CW : CULL_CCW);
    m_Backend->SetMaterial(MATERIAL_WHITE);
}

void CPreviewRenderer::DrawLeakLine()
{
    if (m_LeakLine.size() < 2)
        return;
    // Over everything, as the lines to illegal fragments: the way in shows through the walls around it.
    m_Backend->SetMaterial(MATERIAL_LEAK);
    m_Backend->SetDepthTest(false);
    Vertex from;
    from.Normal = -Camera.Look;
    Vertex to = from;
    // Joins neighbouring points, so n points give n - 1 lines. The leak material stays set for the
    // caller to replace.
    for (size_t i = 1; i < m_LeakLine.size(); ++i)
    {
        from.Position = m_LeakLine[i - 1];
        to.Position = m_LeakLine[i];
        m_Backend->DrawLine(from, to);
    }
    m_Backend->SetDepthTest(true);
}
