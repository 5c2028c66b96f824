/*
 * Looks over loaded meshes for coordinates that 32-bit arithmetic cannot handle. One search stops
 * at the first bad position or stored bound and returns text naming it, so an empty string means
 * that none was found. The other gathers the vertex positions into one box and tells whether it
 * reaches the warning range; that box is then the input for the function that words the warning.
 * Nothing here changes a mesh.
 */
#include "files/SceneCheck.h"

#include "core/Mesh.h"

#include <cmath>
#include <cstdio>

namespace
{
bool Usable(float value)
{
    // The limit itself passes: 1e18 is accepted, the next larger float is not.
    return std::isfinite(value) && std::fabs(value) <= SCENE_COORDINATE_LIMIT;
}

bool Usable(const Vector3& v)
{
    return Usable(v.x) && Usable(v.y) && Usable(v.z);
}

std::string Format(const Vector3& v)
{
    char text[128];
    std::snprintf(text, sizeof text, "(%g, %g, %g)", static_cast<double>(v.x), static_cast<double>(v.y),
                  static_cast<double>(v.z));
    return text;
}

// Called with a vector that Usable refused, so finite components mean that one is past the limit;
// (inf, 2e18, 0) counts as not finite.
std::string Problem(const Vector3& v)
{
    const bool finite = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    return finite ? " lies beyond +-1e18" : " is not finite";
}
} // namespace

std::string FindUnusableCoordinate(const std::vector<std::unique_ptr<CMesh>>& meshes)
{
    for (size_t m = 0; m < meshes.size(); ++m)
    {
        const CMesh* mesh = meshes[m].get();
        if (mesh == nullptr)
            continue;
        const std::string name = "mesh " + std::to_string(m) + " '" + mesh->Name + "'";
        for (size_t p = 0; p < mesh->Polygons.size(); ++p)
        {
            const CPolygon& polygon = *mesh->Polygons[p];
            for (int32_t k = 0; k < polygon.VertexCount; ++k)
            {
                const Vector3& position = polygon.Vertices[k].Position;
                if (!Usable(position))
                    return name + ", polygon " + std::to_string(p) + ", vertex " + std::to_string(k) +
                           ": position " + Format(position) + Problem(position);
            }
        }
        // Then the stored bounds: an empty mesh's are the empty box, which is finite, so only a value that is
        // not a number is refused here.
        for (const Vector3* corner : {&mesh->Bounds.Min, &mesh->Bounds.Max})
            if (!std::isfinite(corner->x) || !std::isfinite(corner->y) || !std::isfinite(corner->z))
                return name + ": bounds " + Format(mesh->Bounds.Min) + " to " + Format(mesh->Bounds.Max) +
                       " are not finite";
    }
    return {};
}

bool ExceedsToleranceRange(const std::vector<std::unique_ptr<CMesh>>& meshes, CBounds& bounds)
{
    CBounds box;
    bool any = false;
    for (const auto& mesh : meshes)
        if (mesh)
            for (const auto& polygon : mesh->Polygons)
                for (int32_t k = 0; k < polygon->VertexCount; ++k)
                {
                    box.AddPoint(polygon->Vertices[k].Position);
                    any = true;
                }
    // Without a vertex the box was never extended, so its corners describe nothing.
    if (!any)
        return false;
    // The largest distance from zero on an axis, in either direction: x from -200000 to 100 gives
    // 200000.
    const float reach = std::fmax(std::fmax(std::fmax(std::fabs(box.Min.x), std::fabs(box.Max.x)),
                                            std::fmax(std::fabs(box.Min.y), std::fabs(box.Max.y))),
                                  std::fmax(std::fabs(box.Min.z), std::fabs(box.Max.z)));
    // Negated so that a reach that is not a number also returns false; exactly 131072 already
    // counts as reaching.
    if (!(reach >= SCENE_TOLERANCE_RANGE))
        return false;
    bounds = box;
    return true;
}

std::string DescribeToleranceRange(const CBounds& bounds)
{
    return "the level's bounds " + Format(bounds.Min) + " to " + Format(bounds.Max) +
           " reach beyond +-131072, where 32-bit coordinates are further apart than the 0.01 tolerance; "
           "faces and joins there may come out wrong";
}
