#pragma once

// The lights and materials of the preview, and the per-vertex lighting it is drawn with: the fixed-function
// model of a device with lighting on, specular highlights off (the device default, so the specular colours
// and the power below never show) and vertex colours taken from the material:
//
//   colour = emissive + ambient_m * global ambient + sum over lights of
//            (ambient_m * ambient_l + diffuse_m * diffuse_l * max(0, n . -direction_l))
//
// each channel clamped to [0, 1], alpha the material's diffuse alpha. The normal is used as given (not
// renormalised) and the light directions are normalised. The OpenGL backend's vertex shader computes the
// same sum; LightVertex is its reference on the CPU.

#include "core/Vector3.h"

#include <cstdint>

struct PreviewColour
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

struct PreviewMaterialColours
{
    PreviewColour Diffuse;
    PreviewColour Ambient;
    PreviewColour Specular;
    PreviewColour Emissive;
    float Power = 0.0f;
};

struct PreviewLight
{
    PreviewColour Diffuse;
    PreviewColour Specular;
    PreviewColour Ambient;
    Vector3 Direction; // the way the light travels
};

// Indexed by PreviewMaterial: white, portal, illegal geometry.
inline constexpr PreviewMaterialColours PREVIEW_MATERIALS[4] = {
    {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, 10.0f},
    {{0, 1, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, 10.0f},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 0, 0, 1}, 10.0f},
    {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 0, 1}, 10.0f},
};

inline constexpr PreviewLight PREVIEW_LIGHTS[2] = {
    {{1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0.286875f, -0.860624f, 0.420749f}},
    {{0.7f, 0.7f, 0.7f, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {-0.286875f, 0.860624f, -0.420749f}},
};

// Global ambient light as A8R8G8B8.
inline constexpr uint32_t PREVIEW_AMBIENT = 0xFF555555u;

// The global ambient light as a colour (each channel byte / 255).
PreviewColour PreviewAmbientColour();

// The lit colour of a vertex with the given normal in material `material` (a PreviewMaterial).
PreviewColour LightVertex(const Vector3& normal, int32_t material);
