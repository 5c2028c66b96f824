#pragma once

#include <cstdint>

// Counters of the last run, one block per section. All zero at construction; each stage zeroes
// its own block when it starts and its processor fills it through a pointer to the block.
// The field order is the order the property list shows them in.

struct GeneralStatistics
{
    int32_t SceneBrushes = 0;
    int32_t SceneBrushPolygons = 0;
    int32_t DetailMeshes = 0;
};

struct HSRStatistics
{
    int32_t SceneBrushes = 0;
    int32_t PreProcessPolygons = 0;
    int32_t PostProcessPolygons = 0;
    int32_t PolygonsRemoved = 0;
};

struct ESRStatistics
{
    int32_t PreProcessPolygons = 0;
    int32_t PostProcessPolygons = 0;
    int32_t PolygonsRemoved = 0;
};

struct BSPStatistics
{
    int32_t PreProcessPolygons = 0;
    int32_t PostProcessPolygons = 0;
    int32_t NodeCount = 0;
    int32_t PlaneCount = 0;
    int32_t LeafCount = 0;
};

struct PRTStatistics
{
    int32_t NodeCount = 0;
    int32_t PortalCount = 0;
};

struct PVSStatistics
{
    int32_t LeafCount = 0;
    int32_t PortalCount = 0;
    int32_t PVSBufferSize = 0;
    int32_t CompressedPVSSize = 0;
};

struct TJRStatistics
{
    int32_t ScenePolygons = 0;
    int32_t PreProcessVertices = 0;
    int32_t PostProcessVertices = 0;
    int32_t TJunctionsRepaired = 0;
};

// All blocks of a compiler, in section order (general first).
struct CompileStatistics
{
    GeneralStatistics General;
    HSRStatistics HSR;
    ESRStatistics ESR;
    BSPStatistics BSP;
    PRTStatistics PRT;
    PVSStatistics PVS;
    TJRStatistics TJR;
};
