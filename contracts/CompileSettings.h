#pragma once

#include <cstdint>

// The options of the six stages. Field names are the workspace keys; booleans are one byte
// (0 or 1), integers signed 32-bit, reals 32-bit floats. Defaults are the values a new
// workspace starts with. Sections are always copied whole (CCompiler::SetOptions/GetOptions).

// Section numbers of the options (and, with -1 for the general block, of the statistics).
// They differ from the stage codes: section = stage code - 1.
enum OptionSection : int32_t
{
    SECTION_GENERAL = -1, // statistics only
    SECTION_HSR = 0,
    SECTION_ESR = 1,
    SECTION_BSP = 2,
    SECTION_PRT = 3,
    SECTION_PVS = 4,
    SECTION_TJR = 5,
};

inline constexpr int32_t OPTION_SECTION_COUNT = 6;

struct OptionsHSR
{
    bool Enabled = true;
};

// How ESR finds the start of its flood fill (OptionsESR::DeterminePos).
enum ESRStartPosition : int32_t
{
    ESR_POS_CUSTOM = 0,      // the point CustomX, CustomY, CustomZ
    ESR_POS_SPAWN_POINT = 1, // the chosen player spawn entity
    ESR_POS_AUTO = 2,        // determined from the scene
};

struct OptionsESR
{
    bool Enabled = false;
    int32_t DeterminePos = ESR_POS_AUTO;
    bool RemoveWet = true; // 1: remove 'wet' (exterior) surfaces only, 0: 'dry' ones only
    float CustomX = 0.0f;
    float CustomY = 0.0f;
    float CustomZ = 0.0f;
    int32_t SpawnPoint = -1; // -1: none chosen
};

// Tree types (OptionsBSP::TreeType), the index in the options page's list.
enum BSPTreeType : int32_t
{
    TREE_NON_SPLIT = 0,     // "Non-Split Resulting"
    TREE_SURFACE_SPLIT = 1, // "Standard Surface Split"
};

struct OptionsBSP
{
    bool Enabled = true;
    int32_t TreeType = TREE_SURFACE_SPLIT;
    float SplitHeuristic = 3.0f; // split vs balance importance of the splitter choice
    int32_t SplitterSample = 60; // max number of splitters sampled per node
    bool RemoveBackLeaves = true;
    bool AddBoundingPolys = false; // add bounding polygons around the scene before compiling
};

struct OptionsPRT
{
    bool Enabled = true;
};

struct OptionsPVS
{
    bool Enabled = true;
    bool FullCompile = false;
    uint8_t ClipTestCount = 2; // portal clip tests; the page offers 1 to 4, a file may hold any byte
    // The full flow also clips each target by the windings of the whole portal stack and never enters
    // a leaf already on it: its rows may be smaller than the exact ones (never missing a leaf a
    // straight line of sight reaches).
    bool StackPruning = false;
};

struct OptionsTJR
{
    bool Enabled = true;
};

// Every option of a workspace, one record per section in section order.
struct CompileSettings
{
    OptionsHSR HSR;
    OptionsESR ESR;
    OptionsBSP BSP;
    OptionsPRT PRT;
    OptionsPVS PVS;
    OptionsTJR TJR;
};

// Maps a section number to its record type, for typed access to CCompiler::SetOptions/GetOptions.
template <int32_t Section> struct OptionsRecord;
template <> struct OptionsRecord<SECTION_HSR>
{
    using Type = OptionsHSR;
};
template <> struct OptionsRecord<SECTION_ESR>
{
    using Type = OptionsESR;
};
template <> struct OptionsRecord<SECTION_BSP>
{
    using Type = OptionsBSP;
};
template <> struct OptionsRecord<SECTION_PRT>
{
    using Type = OptionsPRT;
};
template <> struct OptionsRecord<SECTION_PVS>
{
    using Type = OptionsPVS;
};
template <> struct OptionsRecord<SECTION_TJR>
{
    using Type = OptionsTJR;
};
