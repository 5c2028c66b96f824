#pragma once

// Syntax reader of the brush level text format (".map"): a list of entities, each a block of quoted key/value
// pairs and brushes; a brush is a block of faces, one per line, each a plane given by three points and a
// texture with either the standard alignment (offsets, rotation, scales) or explicit Valve 220 axes. The
// reader only checks the syntax; turning brushes into polygons is MapBrushBuilder's job, the scene is
// CMapFile's.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum MapSeverity : uint8_t
{
    MAP_WARNING = 0, // the construct was skipped, the rest of the file is used
    MAP_ERROR = 1    // the file cannot be used
};

struct MapDiagnostic
{
    MapSeverity Severity = MAP_WARNING;
    int32_t Line = 0; // 1-based line of the construct at fault
    std::string Message;

    // "line N: message".
    std::string Text() const;
};

struct MapFace
{
    double Points[3][3] = {};
    std::string Texture;
    bool Valve = false;     // the face gives its texture axes explicitly (Valve 220 notation)
    double Axis[2][4] = {}; // Valve: the s and t axes, each followed by its offset in texels
    double Offset[2] = {};  // standard: s and t offsets in texels
    double Rotation = 0.0;  // degrees; for Valve faces carried but not applied (the axes already include it)
    double Scale[2] = {1.0, 1.0};
    bool HasFlags = false; // the face gave content or surface flags (Quake 2 notation)
    int32_t Contents = 0;  // content flags, e.g. MAP_CONTENTS_WATER
    int32_t Surface = 0;   // surface flags, e.g. MAP_SURF_NODRAW
    int32_t Value = 0;
    int32_t Line = 0;
};

struct MapBrush
{
    std::vector<MapFace> Faces;
    int32_t Line = 0; // line of the opening brace
};

struct MapKeyValue
{
    std::string Key;
    std::string Value;
};

struct MapEntity
{
    std::vector<MapKeyValue> Pairs; // in file order; a repeated key keeps every occurrence
    std::vector<MapBrush> Brushes;  // only brushes that parsed cleanly
    int32_t Line = 0;               // line of the opening brace

    // Value of the first pair with `key`, or null.
    const std::string* Find(std::string_view key) const;
};

struct MapDocument
{
    std::vector<MapEntity> Entities;
    std::vector<MapDiagnostic> Diagnostics; // in line order of discovery
    bool Failed = false;                    // an error was found: Entities must not be used
};

// Parses `text` (any bytes; no terminator needed). Never throws except std::bad_alloc, never reads outside
// the buffer. A brush with a malformed face, a patch or brushDef block, or a missing closing brace that can
// be recovered from (a new brush starts) is skipped with a warning; text outside any entity, an unterminated
// string or an entity still open at the end of the text is an error, and Failed is set.
MapDocument ParseMapText(std::string_view text);
