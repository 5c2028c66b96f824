#pragma once

// The fly-through camera of the preview: orthonormal axes, a position and the accumulated pitch. A scene
// file's world is left-handed (x right, y up, z ahead); a brush level's is right-handed with z up (facing +x,
// +y is on the left), and the camera then keeps right = look x up so the level is not seen mirrored. Keyboard
// moves along look and right; mouse drags turn it (yaw about the world's up axis, y unless the level says
// otherwise, pitch about its own right axis, stopping at +/-89 degrees so it never flips over the pole).

#include "core/Matrix4.h"
#include "core/Vector3.h"

// The movement keys held down (W, S, A, D and Shift).
struct PreviewKeys
{
    bool Forward = false; // W
    bool Back = false;    // S
    bool Left = false;    // A
    bool Right = false;   // D
    bool Shift = false;   // slow movement
};

inline constexpr float CAMERA_SPEED = 250.0f;      // units per second
inline constexpr float CAMERA_SLOW_SPEED = 20.0f;  // units per second while Shift is held
inline constexpr float CAMERA_PITCH_LIMIT = 89.0f; // degrees
inline constexpr float CAMERA_DEGREES_PER_PIXEL = 0.33333334f;
inline constexpr float CAMERA_RADIANS_PER_DEGREE = 0.017453292f;

class CPreviewCamera
{
public:
    // At the origin looking along +z with y up and x right, pitch 0.
    void Reset() { *this = CPreviewCamera(); }

    // Moves by the held keys for `elapsed` seconds. Returns true when the position changed by 0.0001 or
    // more on any axis.
    bool Move(const PreviewKeys& keys, float elapsed);
    // Turns by a mouse drag of dx, dy pixels: dragging down looks down, dragging right turns right. The
    // pitch stays within +/-CAMERA_PITCH_LIMIT; the axes are re-orthonormalised afterwards.
    void Turn(int dx, int dy);
    // Looks along `look` with `worldUp` (a unit axis, not along look) as the world's up: the axes, the
    // pitch and the axis that later turns yaw about, in the camera's handedness.
    void Aim(const Vector3& look, const Vector3& worldUp);
    // The view transform (row vectors): rows (r.x, u.x, l.x, 0), (r.y, u.y, l.y, 0), (r.z, u.z, l.z, 0),
    // (-p.r, -p.u, -p.l, 1).
    Matrix4 ViewMatrix() const;

    Vector3 Look{0.0f, 0.0f, 1.0f};
    Vector3 Up{0.0f, 1.0f, 0.0f};
    Vector3 Right{1.0f, 0.0f, 0.0f};
    Vector3 Position;
    float Pitch = 0.0f; // degrees, positive looking down
    Vector3 WorldUp{0.0f, 1.0f, 0.0f};
    // The world is right-handed (a brush level): right = look x up, and turns keep their on-screen sense.
    // Mirrors the view, so triangles facing the camera appear clockwise on screen.
    bool RightHanded = false;
};
