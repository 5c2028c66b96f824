/*
 * Turns key states and mouse drags into a position and three axes, from which ViewMatrix builds
 * the view transform. Move shifts the position along the current axes; Turn and Aim change the
 * axes and must keep Pitch in step with them, since Turn limits the pitch by that number and not
 * by looking at Look.
 */
#include "preview/PreviewCamera.h"

#include <algorithm>
#include <cmath>

bool CPreviewCamera::Move(const PreviewKeys& keys, float elapsed)
{
    const float speed = keys.Shift ? CAMERA_SLOW_SPEED : CAMERA_SPEED;
    Vector3 position = Position;
    if (keys.Forward)
        position += Look * speed * elapsed;
    if (keys.Back)
        position -= Look * speed * elapsed;
    if (keys.Left)
        position -= Right * speed * elapsed;
    if (keys.Right)
        position += Right * speed * elapsed;
    // The position is stored even when the step is too small to report. Opposite keys cancel out,
    // while forward and right together add up to about 354 units per second.
    const bool moved = !position.ApproxEqual(Position, 0.0001f);
    Position = position;
    return moved;
}

void CPreviewCamera::Turn(int dx, int dy)
{
    float pitchChange = static_cast<float>(dy) * CAMERA_DEGREES_PER_PIXEL;
    const float yawChange = static_cast<float>(dx) * CAMERA_DEGREES_PER_PIXEL;

    if (pitchChange != 0.0f)
    {
        Pitch += pitchChange;
        if (Pitch > CAMERA_PITCH_LIMIT)
        {
            // Only the part of the turn up to the limit is applied: at pitch 80 a drag of 60
            // pixels asks for 20 degrees and reaches 100, so the excess 11 is taken off, the axes
            // turn by 9 and Pitch becomes 89.
            pitchChange -= Pitch - CAMERA_PITCH_LIMIT;
            Pitch = CAMERA_PITCH_LIMIT;
        }
        else if (Pitch < -CAMERA_PITCH_LIMIT)
        {
            pitchChange -= Pitch + CAMERA_PITCH_LIMIT;
            Pitch = -CAMERA_PITCH_LIMIT;
        }
        Matrix4 rotation;
        if (rotation.RotationAxis(Right, pitchChange * CAMERA_RADIANS_PER_DEGREE, true))
        {
            Look = Look.TransformDirection(rotation);
            Up = Up.TransformDirection(rotation);
        }
    }
    if (yawChange != 0.0f)
    {
        Matrix4 rotation;
        rotation.RotationAxis(WorldUp, yawChange * CAMERA_RADIANS_PER_DEGREE, true);
        Look = Look.TransformDirection(rotation);
        Up = Up.TransformDirection(rotation);
        Right = Right.TransformDirection(rotation);
    }

    // Removes the rounding drift of repeated rotations. Look keeps its direction and the other two
    // axes are rebuilt from it.
    Look.Normalize();
    Right = Up.Cross(Look);
    Right.Normalize();
    Up = Look.Cross(Right);
    Up.Normalize();
}

void CPreviewCamera::Aim(const Vector3& look, const Vector3& worldUp)
{
    WorldUp = worldUp;
    Look = look.Normalized();
    Right = WorldUp.Cross(Look).Normalized();
    Up = Look.Cross(Right).Normalized();
    // The dot product is the sine of the angle above the horizon, negated because looking down is
    // positive: 0.5 gives -30 degrees. The clamp keeps a rounded 1.0000001 from making asin return
    // NaN.
    Pitch = -std::asin(std::clamp(Look.Dot(WorldUp), -1.0f, 1.0f)) / CAMERA_RADIANS_PER_DEGREE;
}

Matrix4 CPreviewCamera::ViewMatrix() const
{
    Matrix4 view;
    view.ViewFromAxes(Position, Look, Up, Right);
    return view;
}
