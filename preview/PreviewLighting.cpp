/*
 * Computes the preview's vertex colours on the CPU from the constant light and material tables.
 */
#include "preview/PreviewLighting.h"

#include <algorithm>

PreviewColour PreviewAmbientColour()
{
    // Picks one byte of the packed colour: 0x55 is 85, and 85 / 255 gives 0.333.
    const auto channel = [](int shift)
    { return static_cast<float>((PREVIEW_AMBIENT >> shift) & 0xFFu) / 255.0f; };
    return {channel(16), channel(8), channel(0), channel(24)};
}

PreviewColour LightVertex(const Vector3& normal, int32_t material)
{
    // The material must be 0 to 2, as it is not checked.
    const PreviewMaterialColours& m = PREVIEW_MATERIALS[material];
    const PreviewColour ambient = PreviewAmbientColour();
    float r = m.Emissive.r + m.Ambient.r * ambient.r;
    float g = m.Emissive.g + m.Ambient.g * ambient.g;
    float b = m.Emissive.b + m.Ambient.b * ambient.b;
    for (const PreviewLight& light : PREVIEW_LIGHTS)
    {
        const Vector3 toLight = -light.Direction.Normalized();
        // The two lights point in opposite directions, so a normal facing one gets nothing from
        // the other.
        const float lambert = std::max(0.0f, normal.Dot(toLight));
        r += m.Ambient.r * light.Ambient.r + m.Diffuse.r * light.Diffuse.r * lambert;
        g += m.Ambient.g * light.Ambient.g + m.Diffuse.g * light.Diffuse.g * lambert;
        b += m.Ambient.b * light.Ambient.b + m.Diffuse.b * light.Diffuse.b * lambert;
    }
    const auto clamp = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    return {clamp(r), clamp(g), clamp(b), clamp(m.Diffuse.a)};
}
