// The outside end of the line is found by stepping from the first portal's centre along its plane normal,
// towards the start leaf's side, in doubling steps until the point is in the start leaf: the outside leaf of
// a real level is vast, so the first step normally lands there.

#include "files/PointFile.h"

#include "bsp/BSPTree.h"
#include "bsp/ESRProcessor.h"
#include "core/Entity.h"
#include "core/Mesh.h"
#include "files/TextFileOutput.h"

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

std::optional<LeakReport> FindLeak(const ESRFlood& flood,
                                   const std::vector<std::unique_ptr<CEntity>>& entities)
{
    if (flood.Tree == nullptr)
        return std::nullopt;
    for (const auto& entity : entities)
    {
        if (!entity || !IsPlayerStartName(entity->Name))
            continue;
        const Vector3 position(entity->Matrix.m[3][0], entity->Matrix.m[3][1], entity->Matrix.m[3][2]);
        const int32_t leaf = flood.FindLeaf(position);
        if (leaf == BSP_SOLID || !flood.IsWet(leaf))
            continue;
        LeakReport report;
        report.EntityName = entity->Name;
        report.Position = position;
        report.EntityLeaf = leaf;
        report.Portals = flood.PathTo(leaf);
        if (!report.Portals.empty())
        {
            const BSPPortal* first = flood.Tree->GetPortal(report.Portals.front());
            if (first != nullptr)
                report.Points.push_back(PointInStartLeaf(flood, *first));
            for (const int32_t index : report.Portals)
                if (const BSPPortal* portal = flood.Tree->GetPortal(index))
                    report.Points.push_back(PortalCentre(*portal));
        }
        report.Points.push_back(position);
        return report;
    }
    return std::nullopt;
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
