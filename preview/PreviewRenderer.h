#pragma once

// The preview's frame logic, free of any graphics interface: camera movement, which leaves the PVS lets
// through, what is drawn in which order with which material, and the visible polygon count. It drives a
// CRenderBackend (OpenGL in the window, a recorder in the tests).
//
// A frame draws the compiled tree when there is one (its polygons leaf by leaf, each polygon once however
// many leaves list it, then the portals and illegal fragments), else every scene mesh. The PVS row of the
// leaf holding the visibility position is read straight from the tree's stored bytes while drawing; a row
// that cannot be read (an offset the PVS stage never set, bytes that run out) draws every leaf instead.
// The scene and the tree belong to the compile worker while a run is active, so a frame reads them only
// while the compiler is idle.

#include "bsp/BSPTree.h"
#include "contracts/SceneLists.h"
#include "core/Matrix4.h"
#include "preview/PreviewCamera.h"
#include "preview/RenderBackend.h"
#include "preview/Timer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CCompiler;
class CPolygon;

// The five switches of the render options.
struct PreviewRenderOptions
{
    bool ShowGeometry = true;
    bool ShowPortals = false;
    bool ShowIllegalGeo = true;
    bool RenderUsingPVS = true;
    bool LockVisibilityInfo = false;
};

inline constexpr float PREVIEW_FOV = 1.0471976f; // radians (60 degrees), vertical
inline constexpr float PREVIEW_NEAR = 1.01f;
inline constexpr float PREVIEW_FAR = 10000.0f;

// The image file of a texture entry: the scene's folder followed directly by the entry's name, with '\'
// read as '/' in both (scenes made on Windows still resolve) and the case kept. A folder without a final
// separator gets one.
std::string PreviewTexturePath(const std::string& sceneFolder, const std::string& name);

// The left-handed perspective projection of a width x height viewport: vertical field of view 60 degrees,
// near 1.01, far 10000, depth 0 at near and 1 at far. A viewport without area counts as square.
Matrix4 PreviewProjection(int32_t width, int32_t height);

// True in the frames whose millisecond clock falls 1 to 9 ms into a 100 ms window: the information
// lines are refreshed only then.
inline bool PreviewInfoDue(int64_t milliseconds)
{
    const int64_t m = milliseconds % 100;
    return m >= 1 && m <= 9;
}

// Where the camera is: its position, the leaf holding it (BSP_SOLID in solid space, -1 without a tree)
// and how many leaves that leaf's PVS row lets through (-1 without a readable row).
struct PreviewWhere
{
    Vector3 Position;
    int32_t Leaf = -1;
    int64_t LeavesSeen = -1;
};

// The leaves the stored PVS row of `leaf` lets through, read from the tree's bytes; -1 when the tree has
// no PVS or the row cannot be read to its end.
int64_t CountVisibleLeaves(const CBSPTree& tree, int32_t leaf);

// What a second window showing the same level takes over from the first: where the camera is and how it
// turns, the point that chooses the PVS row, the switches, and whether the camera was placed at the start.
struct PreviewViewState
{
    CPreviewCamera Camera;
    Vector3 VisibilityPosition;
    PreviewRenderOptions Options;
    bool CameraPlaced = false;
};

class CPreviewRenderer
{
public:
    // The backend (the device; not owned, may be null until the device exists) must outlive the renderer.
    // The timer times the frames (tests give it their own clock).
    explicit CPreviewRenderer(CRenderBackend* backend, CTimer timer = CTimer());
    // The device was created (or is gone, with null): camera back at the start, projection for the
    // viewport, textures to be loaded again.
    void SetBackend(CRenderBackend* backend, int32_t width, int32_t height);

    // The compiler whose scene and tree are drawn (not owned; null for none) and the folder of its scene
    // file, where file textures are looked up. The textures are released.
    void SetCompiler(CCompiler* compiler, const std::string& sceneFolder);
    CCompiler* GetCompiler() const { return m_Compiler; }
    const std::string& GetSceneFolder() const { return m_SceneFolder; }

    // The viewport changed size: the projection follows its aspect.
    void SetViewport(int32_t width, int32_t height);

    // One frame, when there is a device and a compiler and it is idle: tick the timer, load missing
    // textures, move the camera, draw, and report the information lines when due. Returns false, drawing
    // nothing (the last picture stays), without a device or compiler or while the compiler runs.
    bool RenderFrame();
    // Times a frame that draws nothing (an idle call while the compiler runs): the next frame's movement
    // starts from now.
    void TickTimer() { m_Timer.Tick(0.0f); }
    // The drawing part of a frame for a given tree (may be null) and scene, whoever holds them: load
    // missing textures from scene, move the camera, draw. Nothing without a device.
    void DrawFrame(CBSPTree* tree, const SceneLists& scene);

    // Loads a texture slot for every texture entry of scene (file references only; a file that cannot be
    // read leaves its slot empty). Releases the old ones first.
    void LoadTextures(const SceneLists& scene);
    // Releases every texture; the next frame loads them again (a compile is about to replace the scene).
    void ReleaseTextures();
    bool TexturesLoaded() const { return m_TexturesLoaded; }

    // The leak line of the last compile (the points of its point file, from the leaking entity outward;
    // empty for none), drawn over the level in every frame.
    void SetLeakLine(std::vector<Vector3> line) { m_LeakLine = std::move(line); }
    const std::vector<Vector3>& GetLeakLine() const { return m_LeakLine; }
    // Puts the camera at the leak line's start, looking along the line (level, about the world's up, when
    // the first piece runs straight up or down). False, moving nothing, without a line.
    bool GoToLeak();

    // The view another window takes over; setting it keeps the device, the textures and the compiler.
    PreviewViewState GetViewState() const;
    void SetViewState(const PreviewViewState& state);

    int32_t GetVisiblePolygons() const { return m_VisiblePolygons; }
    // Where the camera is in the compiler's tree; read it only while the compiler is idle (in OnInfo).
    PreviewWhere Where() const;
    uint32_t GetFrameCounter() const { return m_FrameCounter; }
    const CTimer& GetTimer() const { return m_Timer; }

    PreviewRenderOptions Options;
    CPreviewCamera Camera;
    // The point whose leaf chooses the PVS row; follows the camera unless visibility is locked.
    Vector3 VisibilityPosition;
    // The movement keys held down, read by every frame.
    PreviewKeys Keys;
    // Called in frames when the information lines are due, with the frame rate and the visible polygons.
    std::function<void(int32_t frameRate, int32_t visiblePolygons)> OnInfo;
    // Called in frames that moved the camera (the window then takes the keyboard focus).
    std::function<void()> OnCameraMoved;

private:
    // Once per camera reset, with an idle compiler: the handedness of the level and the first player start.
    void PlaceCamera();
    void UpdateCamera();
    void DrawLeakLine();
    void DrawTree(CBSPTree& tree);
    void DrawAllLeaves(CBSPTree& tree);
    // Draws the leaves whose bits are set in the row of leaf `leaf`, decoded from the stored bytes as it
    // goes. False when the row cannot be read to its end (the leaves drawn so far stay drawn).
    bool DrawVisibleLeaves(CBSPTree& tree, int32_t leaf);
    void DrawLeaf(CBSPTree& tree, const BSPLeaf& leaf);
    // One textured polygon as a fan; counts it.
    void DrawPolygon(const CPolygon& polygon, int32_t kind, int32_t index);
    void DrawPortalsAndIllegalGeometry(CBSPTree& tree);

    CRenderBackend* m_Backend;
    CTimer m_Timer;
    CCompiler* m_Compiler = nullptr;
    std::string m_SceneFolder;
    std::vector<bool> m_TextureSlots; // one per texture entry: loaded or not
    bool m_TexturesLoaded = false;
    bool m_CameraPlaced = false; // at the scene's first player start, once since the camera was reset
    // The tree whose DrawStamps this renderer's frame counter owns; a new tree's stamps are cleared first.
    const CBSPTree* m_StampedTree = nullptr;
    int32_t m_VisiblePolygons = 0;
    uint32_t m_FrameCounter = 0;
    std::vector<Vector3> m_LeakLine;
};
