/*
 * Sorts a brush into solid, detail, origin marker or no geometry from its entity's class name and
 * its faces' texture names and flag bits, and tells separately whether a single face gets no
 * polygon. Both decisions compare the last component of the texture name without regard to case.
 */
#include "files/MapContents.h"

#include <cctype>

namespace
{

// The last path component of a texture name.
std::string_view BaseName(std::string_view texture)
{
    const size_t slash = texture.find_last_of("/\\");
    return slash == std::string_view::npos ? texture : texture.substr(slash + 1);
}

// The casts matter because std::tolower is undefined for negative char values, which bytes above
// 127 can be.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

constexpr int32_t kClipContents = MAP_CONTENTS_PLAYERCLIP | MAP_CONTENTS_MONSTERCLIP;
constexpr int32_t kLiquidContents =
    MAP_CONTENTS_LAVA | MAP_CONTENTS_SLIME | MAP_CONTENTS_WATER | MAP_CONTENTS_MIST;
constexpr int32_t kDetailContents = MAP_CONTENTS_DETAIL | MAP_CONTENTS_TRANSLUCENT;
constexpr int32_t kTranslucentSurface = MAP_SURF_TRANS33 | MAP_SURF_TRANS66;

} // namespace

MapBrushRole ClassifyMapBrush(std::string_view classname, const MapBrush& brush)
{
    // Tested before the faces, so even an origin-textured brush of a trigger entity gives
    // MAP_BRUSH_NONE.
    if (StartsWithNoCase(classname, "trigger"))
        return MAP_BRUSH_NONE;
    bool origin = false;
    bool detail = false;
    for (const MapFace& face : brush.Faces)
    {
        const std::string_view name = BaseName(face.Texture);
        // Returns at once, so one clip or hint face overrides origin or detail marks seen on
        // earlier faces.
        if (EqualsNoCase(name, "clip") || (face.Contents & kClipContents) != 0 ||
            EqualsNoCase(name, "hint") || (face.Surface & MAP_SURF_HINT) != 0)
            return MAP_BRUSH_NONE;
        origin = origin || EqualsNoCase(name, "origin") || (face.Contents & MAP_CONTENTS_ORIGIN) != 0;
        detail = detail || name.starts_with('*') ||
                 (face.Contents & (kLiquidContents | kDetailContents)) != 0 ||
                 (face.Surface & kTranslucentSurface) != 0;
    }
    // Origin outranks detail when faces carry both; a brush without faces ends up solid.
    if (origin)
        return MAP_BRUSH_ORIGIN;
    return detail ? MAP_BRUSH_DETAIL : MAP_BRUSH_SOLID;
}

bool IsSkippedMapFace(const MapFace& face)
{
    return EqualsNoCase(BaseName(face.Texture), "skip") ||
           (face.Surface & (MAP_SURF_SKIP | MAP_SURF_NODRAW)) != 0;
}
