#include "driver/LeakTracer.h"

#include "bsp/ESRProcessor.h"
#include "core/Entity.h"
#include "core/Mesh.h"
#include "files/TextFileOutput.h"

#include <filesystem>

void CLeakTracer::OnExteriorFlood(const CCompiler& compiler, const ESRFlood& flood)
{
    // A flood from a custom start inside the level reaching the player is no leak.
    if (compiler.GetRunSettings().ESR.DeterminePos != ESR_POS_AUTO)
        return;
    m_Flooded = true;
    m_HasPlayerStart = false;
    for (const auto& entity : compiler.GetScene().Entities)
        m_HasPlayerStart = m_HasPlayerStart || (entity && IsPlayerStartName(entity->Name));
    m_Leak = FindLeak(flood, compiler.GetScene().Entities);
}

bool CLeakTracer::UpdatePointFile(const std::string& path) const
{
    if (!m_Flooded)
        return true;
    if (m_Leak)
        return WritePointFile(path, m_Leak->Points);
    std::error_code error;
    std::filesystem::remove(path, error);
    return !error;
}

std::string CLeakTracer::Describe(const LeakReport& leak)
{
    return "'" + leak.EntityName + "' at (" + FormatFloat(leak.Position.x) + " " +
           FormatFloat(leak.Position.y) + " " + FormatFloat(leak.Position.z) + ")";
}
