// The outside end of the line is found by stepping from the first portal's centre along its plane normal,
// towards the start leaf's side, in doubling steps until the point is in the start leaf: the outside leaf of
// a real level is vast, so the first step normally lands there.

#include "files/PointFile.h"

#include "bsp/BSPTree.h"
#include "bsp/ESRProcessor.h"
#include "core/Entity.h"
#include "core/Mesh.h"
#include "files/TextFileOutput.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace
{

Vector3 PortalCentre(const BSPPortal& portal)
{
    Vector3 sum;
    for (const Vertex& vertex : portal.VertexSpan())
        sum = sum + vertex.Position;
    return portal.VertexCount > 0 ? sum * (1.0f / static_cast<float>(portal.VertexCount)) : sum;
}

Vector3 PointInStartLeaf(const ESRFlood& flood, const BSPPortal& first)
{
    const Vector3 centre = PortalCentre(first);
    const BSPNode* owner = flood.Tree->GetNode(first.OwnerNode);
    const CPlane* plane = owner != nullptr ? flood.Tree->GetPlane(owner->PlaneIndex) : nullptr;
    if (plane == nullptr)
        return centre;
    // Leaf[0] lies in front of the owner's plane.
    const Vector3 direction = first.Leaf[0] == flood.StartLeaf ? plane->Normal : -plane->Normal;
    for (float step = 8.0f; step <= 65536.0f; step *= 2.0f)
    {
        const Vector3 candidate = centre + direction * step;
        if (flood.FindLeaf(candidate) == flood.StartLeaf)
            return candidate;
    }
    return centre;
}

} // namespace

bool IsPlayerStartName(const std::string& name)
{
    return name.rfind("info_player", 0) == 0;
}

std::optional<PlayerStart> FirstPlayerStart(const std::vector<std::unique_ptr<CEntity>>& entities)
{
    for (const auto& entity : entities)
        if (entity && IsPlayerStartName(entity->Name))
        {
            PlayerStart start;
            start.Position = Vector3(entity->Matrix.m[3][0], entity->Matrix.m[3][1], entity->Matrix.m[3][2]);
            // The entity text holds its keys as "key" "value" lines.
            const std::string_view text = entity->Text;
            constexpr std::string_view key = "\"angle\" \"";
            if (const size_t at = text.find(key); at != std::string_view::npos)
            {
                float angle = 0;
                const char* first = text.data() + at + key.size();
                const auto result = std::from_chars(first, text.data() + text.size(), angle);
                // -1 and -2 are the editors' "up" and "down": no direction about the up axis.
                if (result.ec == std::errc() && std::isfinite(angle) && angle != -1.0f && angle != -2.0f)
                    start.Angle = angle;
            }
            return start;
        }
    return std::nullopt;
}

namespace
{

Vector3 EntityPosition(const CEntity& entity)
{
    return Vector3(entity.Matrix.m[3][0], entity.Matrix.m[3][1], entity.Matrix.m[3][2]);
}

// Whether the point at `from` stands outside the level: when at least two of the six rays along the axes
// leave the level's box without meeting solid space. A room beside a hole still has one ray out.
bool OpenToOutside(const ESRFlood& flood, const CBounds& level, const Vector3& from)
{
    constexpr float step = 2.0f;
    const Vector3 size = level.Size();
    const int limit = static_cast<int>(std::min(std::max({size.x, size.y, size.z}) / step + 2.0f, 65536.0f));
    int open = 0;
    for (int axis = 0; axis < 6 && open < 2; ++axis)
    {
        Vector3 direction;
        const float sign = axis % 2 == 0 ? 1.0f : -1.0f;
        (axis / 2 == 0 ? direction.x : axis / 2 == 1 ? direction.y : direction.z) = sign;
        for (int i = 1; i <= limit; ++i)
        {
            const Vector3 p = from + direction * (step * static_cast<float>(i));
            if (!level.Intersects(CBounds(p, p)))
            {
                ++open;
                break;
            }
            if (flood.FindLeaf(p) == BSP_SOLID)
                break;
        }
    }
    return open >= 2;
}

LeakReport TraceLeak(const ESRFlood& flood, const CEntity& entity, size_t index, int32_t leaf,
                     const CBounds* level)
{
    LeakReport report;
    report.EntityIndex = index;
    report.EntityName = entity.Name;
    report.Position = EntityPosition(entity);
    report.EntityLeaf = leaf;
    report.Portals = flood.PathTo(leaf);
    if (!report.Portals.empty())
    {
        const BSPPortal* first = flood.Tree->GetPortal(report.Portals.front());
        if (first != nullptr)
            report.Points.push_back(PointInStartLeaf(flood, *first));
        for (const int32_t portal : report.Portals)
            if (const BSPPortal* p = flood.Tree->GetPortal(portal))
                report.Points.push_back(PortalCentre(*p));
    }
    report.Points.push_back(report.Position);
    if (level == nullptr || report.Portals.empty() || report.Points.size() != report.Portals.size() + 2)
        return report;
    // Leaf k of the path lies between Points[k] and Points[k + 1] (it is convex): the opening is the
    // portal out of the last leaf, counted from the start, that is open to the outside; the first when
    // none is.
    size_t opening = 0;
    for (size_t k = report.Portals.size(); k-- > 0;)
        if (OpenToOutside(flood, *level, (report.Points[k] + report.Points[k + 1]) * 0.5f))
        {
            opening = k;
            break;
        }
    if (const BSPPortal* p = flood.Tree->GetPortal(report.Portals[opening]))
    {
        LeakOpening hole;
        hole.Portal = report.Portals[opening];
        for (const Vertex& vertex : p->VertexSpan())
            hole.Bounds.AddPoint(vertex.Position);
        hole.Centre = PortalCentre(*p);
        hole.Size = hole.Bounds.Size();
        report.Opening = hole;
    }
    return report;
}

} // namespace

std::optional<LeakReport> FindLeak(const ESRFlood& flood,
                                   const std::vector<std::unique_ptr<CEntity>>& entities)
{
    if (flood.Tree == nullptr)
        return std::nullopt;
    for (size_t i = 0; i < entities.size(); ++i)
    {
        const CEntity* entity = entities[i].get();
        if (entity == nullptr || !IsPlayerStartName(entity->Name))
            continue;
        const int32_t leaf = flood.FindLeaf(EntityPosition(*entity));
        if (leaf != BSP_SOLID && flood.IsWet(leaf))
            return TraceLeak(flood, *entity, i, leaf, nullptr);
    }
    return std::nullopt;
}

LeakSearch FindLeaks(const ESRFlood& flood, const std::vector<std::unique_ptr<CEntity>>& entities,
                     const std::vector<uint8_t>& tested, const CBounds& level)
{
    LeakSearch search;
    if (flood.Tree == nullptr)
        return search;
    std::optional<LeakReport> other; // the first leak at an entity that is not a player start
    for (size_t i = 0; i < entities.size(); ++i)
    {
        const CEntity* entity = entities[i].get();
        if (entity == nullptr)
            continue;
        const bool start = IsPlayerStartName(entity->Name);
        if (tested.empty() ? !start : (i >= tested.size() || tested[i] == 0))
            continue;
        const Vector3 position = EntityPosition(*entity);
        if (!level.IsEmpty() && !level.Intersects(CBounds(position, position)))
        {
            search.Outside.push_back({i, entity->Name, position});
            continue;
        }
        if (search.Leak || (other && !start))
            continue; // the leak to report is already found
        const int32_t leaf = flood.FindLeaf(position);
        if (leaf == BSP_SOLID || !flood.IsWet(leaf))
            continue;
        (start ? search.Leak : other) =
            TraceLeak(flood, *entity, i, leaf, level.IsEmpty() ? nullptr : &level);
    }
    if (!search.Leak)
        search.Leak = std::move(other);
    return search;
}

std::vector<Vector3> LeakLine(const std::vector<Vector3>& points)
{
    std::vector<Vector3> line;
    for (size_t i = points.size(); i-- > 0;)
    {
        if (i + 1 < points.size())
        {
            // The piece from the point before (nearer the entity) to this one, in even steps.
            const Vector3 from = points[i + 1];
            const Vector3 piece = points[i] - from;
            const float length = std::sqrt(piece.x * piece.x + piece.y * piece.y + piece.z * piece.z);
            const int steps = static_cast<int>(std::min(std::ceil(length / POINT_FILE_STEP), 1.0e6f));
            for (int k = 1; k < steps; ++k)
                line.push_back(from + piece * (static_cast<float>(k) / static_cast<float>(steps)));
        }
        line.push_back(points[i]);
    }
    return line;
}

std::string FormatPointFile(const std::vector<Vector3>& points)
{
    std::string text;
    for (const Vector3& point : points)
        text += FormatFloat(point.x) + " " + FormatFloat(point.y) + " " + FormatFloat(point.z) + "\n";
    return text;
}

bool WritePointFile(const std::string& path, const std::vector<Vector3>& points)
{
    return WriteTextFile(path, FormatPointFile(points));
}
