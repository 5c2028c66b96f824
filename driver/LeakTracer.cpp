/*
 * Turns the exterior flood of a run into a stored leak result and answers questions about it
 * afterwards. OnExteriorFlood does the searching; UpdatePointFile only reads what it stored, so it
 * belongs after the run. The sources, when set, choose the entities to test and also supply the
 * brushes and text lines looked up later. They are borrowed, so they must still be alive for those
 * lookups.
 */
#include "driver/LeakTracer.h"

#include "bsp/ESRProcessor.h"
#include "core/Entity.h"
#include "core/Mesh.h"
#include "files/TextFileOutput.h"

#include <algorithm>
#include <filesystem>
#include <utility>

void CLeakTracer::OnExteriorFlood(const CCompiler& compiler, const ESRFlood& flood)
{
    // A flood from a custom start inside the level reaching the player is no leak.
    if (compiler.GetRunSettings().ESR.DeterminePos != ESR_POS_AUTO)
        return;
    // Set only past the return above, so after a custom start UpdatePointFile leaves the disk
    // alone.
    m_Flooded = true;
    const auto& entities = compiler.GetScene().Entities;
    // A brush level's point entities are tested; without sources (or when they do not match) only its
    // player starts.
    std::vector<uint8_t> tested;
    // Flags pair with scene entities by index, hence the equal counts; an empty `tested` selects
    // player starts below.
    if (m_Sources != nullptr && m_Sources->Entities.size() == entities.size())
        for (const MapSourceEntity& source : m_Sources->Entities)
            tested.push_back(source.Point ? 1 : 0);
    m_HasPlayerStart = false;
    m_HasTestedEntity = false;
    for (size_t i = 0; i < entities.size(); ++i)
    {
        const bool start = entities[i] && IsPlayerStartName(entities[i]->Name);
        m_HasPlayerStart = m_HasPlayerStart || start;
        m_HasTestedEntity = m_HasTestedEntity || (tested.empty() ? start : tested[i] != 0);
    }
    CBounds level;
    for (const auto& mesh : compiler.GetScene().Meshes)
        if (mesh && mesh->IsBrush())
            for (const auto& polygon : mesh->Polygons)
                for (const Vertex& vertex : polygon->VertexSpan())
                    level.AddPoint(vertex.Position);
    // Kept apart from m_Leak, which may name any tested entity, because ApplyExteriorResult goes
    // by player starts alone.
    m_PlayerStartReached = FindLeak(flood, entities).has_value();
    LeakSearch search = FindLeaks(flood, entities, tested, level);
    m_Leak = std::move(search.Leak);
    m_Outside = std::move(search.Outside);
}

bool CLeakTracer::UpdatePointFile(const std::string& path) const
{
    if (!m_Flooded)
        return true;
    if (m_Leak)
        return WritePointFile(path, LeakLine(m_Leak->Points));
    // Removing a file that does not exist sets no error, so a sealed level without an old point
    // file returns true.
    std::error_code error;
    std::filesystem::remove(path, error);
    return !error;
}

std::vector<MapSourceBrush> CLeakTracer::BrushesAround(const LeakOpening& opening, size_t limit) const
{
    std::vector<std::pair<float, MapSourceBrush>> near;
    if (m_Sources == nullptr)
        return {};
    const Vector3 slack(1.0f, 1.0f, 1.0f);
    for (const MapSourceBrush& brush : m_Sources->Brushes)
        if (brush.Bounds.IntersectsExpanded(opening.Bounds, slack))
        {
            const Vector3 d = brush.Bounds.Center() - opening.Centre;
            // Squared distance orders the same as distance: an offset of (3, 4, 0) gives 25.
            near.push_back({d.x * d.x + d.y * d.y + d.z * d.z, brush});
        }
    // Stable, so equally distant brushes keep their source order and the cut at `limit` is
    // repeatable.
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<MapSourceBrush> brushes;
    for (size_t i = 0; i < near.size() && i < limit; ++i)
        brushes.push_back(near[i].second);
    return brushes;
}

int32_t CLeakTracer::EntityLine(size_t index) const
{
    return m_Sources != nullptr && index < m_Sources->Entities.size() ? m_Sources->Entities[index].Line : 0;
}

std::string CLeakTracer::Describe(const LeakReport& leak)
{
    return "'" + leak.EntityName + "' at (" + FormatFloat(leak.Position.x) + " " +
           FormatFloat(leak.Position.y) + " " + FormatFloat(leak.Position.z) + ")";
}
