#pragma once

#include <string>

// A material entry, a plain record carried from input to output: four RGBA colours and a power.
// A new material is all zeros with no name.
struct CMaterial
{
    // Empty when none.
    std::string Name;
    float Diffuse[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float Ambient[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float Specular[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float Emissive[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float Power = 0.0f;
};
