/*
 * Keeps a free-flying camera: a position, three perpendicular axes and a pitch in degrees. Aim
 * sets axes and pitch from a direction, Move and Turn change the camera from input, and ViewMatrix
 * builds the matrix. RightHanded decides the order of the cross products, so it must be set before
 * Aim.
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
    const bool moved = !position.ApproxEqual(Position, 0.0001f);
    Position = position;
    return moved;
}

void CPreviewCamera::Turn(int dx, int dy)
{
    float pitchChange = static_cast<float>(dy) * CAMERA_DEGREES_PER_PIXEL;
    const float yawChange = static_cast<float>(dx) * CAMERA_DEGREES_PER_PIXEL;
    // The rotation's sense is the world's: in a right-handed one a positive angle turns the other way.
    const float sense = RightHanded ? -1.0f : 1.0f;

    if (pitchChange != 0.0f)
    {
        Pitch += pitchChange;
        if (Pitch > CAMERA_PITCH_LIMIT)
        {
            // Takes the overshoot back out of the rotation too: 5 degrees short of the limit, a
            // change of 8 turns by 5, so Pitch and Look stay in step.
            pitchChange -= Pitch - CAMERA_PITCH_LIMIT;
            Pitch = CAMERA_PITCH_LIMIT;
        }
        else if (Pitch < -CAMERA_PITCH_LIMIT)
        {
            pitchChange -= Pitch + CAMERA_PITCH_LIMIT;
            Pitch = -CAMERA_PITCH_LIMIT;
        }
        Matrix4 rotation;
        if (rotation.RotationAxis(Right, sense * pitchChange * CAMERA_RADIANS_PER_DEGREE, true))
        {
            Look = Look.TransformDirection(rotation);
            Up = Up.TransformDirection(rotation);
        }
    }
    if (yawChange != 0.0f)
    {
        Matrix4 rotation;
        // Yaw turns about WorldUp rather than Up, so Pitch is unchanged and the horizon stays
        // level.
        rotation.RotationAxis(WorldUp, sense * yawChange * CAMERA_RADIANS_PER_DEGREE, true);
        Look = Look.TransformDirection(rotation);
        Up = Up.TransformDirection(rotation);
        Right = Right.TransformDirection(rotation);
    }

    // Repeated rotations gather rounding errors; Look keeps its direction and the other two axes
    // are rebuilt from it.
    Look.Normalize();
    Right = RightHanded ? Look.Cross(Up) : Up.Cross(Look);
    Right.Normalize();
    Up = RightHanded ? Right.Cross(Look) : Look.Cross(Right);
    Up.Normalize();
}

void CPreviewCamera::Aim(const Vector3& look, const Vector3& worldUp)
{
    WorldUp = worldUp;
    Look = look.Normalized();
    Right = (RightHanded ? Look.Cross(WorldUp) : WorldUp.Cross(Look)).Normalized();
    Up = (RightHanded ? Right.Cross(Look) : Look.Cross(Right)).Normalized();
    // Looking up gives a negative pitch: a dot product of 0.5 is -30 degrees. The clamp keeps
    // rounding from handing asin a value beyond 1, which would give NaN.
    Pitch = -std::asin(std::clamp(Look.Dot(WorldUp), -1.0f, 1.0f)) / CAMERA_RADIANS_PER_DEGREE;
}

Matrix4 CPreviewCamera::ViewMatrix() const
{
    Matrix4 view;
    view.ViewFromAxes(Position, Look, Up, Right);
    return view;
}
