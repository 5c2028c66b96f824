#pragma once

// Import of brush level text files (".map") into the scene lists, beside the chunked scene import. Every
// solid brush of worldspawn and of the editors' "func_group" entities becomes a brush mesh (one convex
// polygon per bounding face, outward normals, vertices in the order the tree build's own faces use:
// (v1 - v0) x (v2 - v1) along the normal). The other brushes of an entity (all of them for any other
// entity; liquids and detail in the world) become one detail mesh per entity named after its class. Clip,
// trigger, hint and origin brushes and skip faces make no geometry (files/MapContents.h). Every entity but
// the editor groups becomes an entity entry (Name its class name, Text its key/value pairs, Matrix translated
// to its "origin"), so the keys of brush entities and of worldspawn reach the output too. Coordinates are
// kept as the file gives them, so portal and point files written for the level line up with it in the editor.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/SceneLists.h"
#include "core/Bounds.h"
#include "files/ImageHeader.h"
#include "files/MapParser.h"

class COutputSink;

// Warnings a load keeps: the rest are counted in one last warning.
inline constexpr size_t MAP_SHOWN_WARNINGS = 20;

// Texture size assumed when no image file gives one.
inline constexpr int32_t MAP_NOMINAL_TEXTURE_SIZE = 64;

struct MapImportStatistics
{
    int32_t Entities = 0;      // entity blocks read
    int32_t WorldBrushes = 0;  // brush meshes made
    int32_t DetailBrushes = 0; // brushes that went into detail meshes
    int32_t DetailMeshes = 0;
    int32_t Faces = 0;           // faces of the brushes that were made
    int32_t Polygons = 0;        // polygons made
    int32_t DroppedFaces = 0;    // faces that bound nothing or repeat a plane
    int32_t SkippedBrushes = 0;  // brushes left out with a warning
    int32_t NonSolidBrushes = 0; // clip, trigger, hint and origin brushes: no geometry (files/MapContents.h)
    int32_t SkippedFaces = 0;    // skip and no-draw faces: no polygon
};

// Where the level's parts stand in its text, for messages that point into it.
struct MapSourceEntity
{
    int32_t Line = 0;   // of the entity's opening brace
    bool Point = false; // an entity without brushes, placed by its origin
};

struct MapSourceBrush
{
    int32_t Line = 0; // of the brush's opening brace
    CBounds Bounds;
};

struct MapSources
{
    std::vector<MapSourceEntity> Entities; // one per entry of the scene's entity list, in its order
    std::vector<MapSourceBrush> Brushes;   // the world's solid brushes that made geometry
};

class CMapFile
{
public:
    // The texture size for a texture name; empty for "not found" (the nominal size is used).
    using TextureSizeLookup = std::function<std::optional<ImageSize>(const std::string& textureName)>;

    // Parses `text` and builds Scene (emptied first). True unless an error made the text unusable, in which
    // case Scene is empty; Diagnostics holds the warnings and errors in any case.
    bool LoadFromMemory(std::string_view text, const TextureSizeLookup& lookup = {});
    // Reads the file and loads it, taking texture sizes from image files beside it (FindTextureSize).
    // False when the path is not a regular file or cannot be read (one error diagnostic, line 0, saying
    // why) or LoadFromMemory fails.
    bool Load(const std::filesystem::path& path);

    // Threads the brushes are built on (<= 0: one per hardware thread); the scene is the same for any.
    int32_t Threads = 1;

    SceneLists Scene;
    std::vector<MapDiagnostic> Diagnostics;
    MapImportStatistics Statistics;
    MapSources Sources;
};

// The size of the image for `textureName` in `directory` or its "textures" folder: the name with ".png" or
// ".tga" appended, as written and then lower-cased. Names that are absolute or step out with ".." are not
// looked up.
std::optional<ImageSize> FindTextureSize(const std::filesystem::path& directory,
                                         const std::string& textureName);

// True for a path whose extension is ".map" in any letter case.
bool IsMapFilePath(const std::string& path);

// Loads the level at `path` into `scene` (empty on entry) for a compile run. With a sink, every diagnostic is
// written to the general pane, prefixed by the file's name part: warnings plain, errors red; with
// `diagnostics`, they are also handed back as they are, and with `sources` where its parts stand. False on
// an error. The brushes are built on up to `threads` threads.
bool LoadMapScene(const std::string& path, SceneLists& scene, COutputSink* sink,
                  std::vector<MapDiagnostic>* diagnostics = nullptr, MapSources* sources = nullptr,
                  int32_t threads = 1);
