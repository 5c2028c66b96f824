/*
 * Two callbacks on the compiler share this object's fields: the flood observer stores the leak,
 * the result filter reads it later in the same ESR stage, and UpdatePointFile turns it into a file
 * after the run.
 */
#include "driver/LeakTracer.h"

#include "bsp/ESRProcessor.h"
#include "core/Entity.h"
#include "core/Mesh.h"
#include "driver/Compiler.h"
#include "files/TextFileOutput.h"

#include <filesystem>

CLeakTracer::CLeakTracer(CCompiler& compiler, bool keepLeakingLevel) : m_Compiler(compiler)
{
    if (keepLeakingLevel)
        m_Compiler.SetESRResultFilter([this]() { return !m_Leak.has_value(); });
    m_Compiler.SetESRFloodObserver(
        [this](const ESRFlood& flood)
        {
            // A flood from a custom start inside the level reaching the player is no leak.
            if (m_Compiler.GetRunSettings().ESR.DeterminePos != ESR_POS_AUTO)
                return;
            m_Flooded = true;
            // Cleared for each flood, since the loop below can only turn it true.
            m_HasPlayerStart = false;
            for (const auto& entity : m_Compiler.GetScene().Entities)
                m_HasPlayerStart = m_HasPlayerStart || (entity && IsPlayerStartName(entity->Name));
            m_Leak = FindLeak(flood, m_Compiler.GetScene().Entities);
        });
}

CLeakTracer::~CLeakTracer()
{
    // Both callbacks capture this, so neither may stay installed once the object is gone.
    m_Compiler.SetESRFloodObserver(nullptr);
    m_Compiler.SetESRResultFilter(nullptr);
}

bool CLeakTracer::UpdatePointFile(const std::string& path) const
{
    if (!m_Flooded)
        return true;
    if (m_Leak)
        return WritePointFile(path, m_Leak->Points);
    std::error_code error;
    // A file that does not exist sets no error, so a sealed level with nothing to remove returns
    // true.
    std::filesystem::remove(path, error);
    return !error;
}

std::string CLeakTracer::Describe(const LeakReport& leak)
{
    return "'" + leak.EntityName + "' at (" + FormatFloat(leak.Position.x) + " " +
           FormatFloat(leak.Position.y) + " " + FormatFloat(leak.Position.z) + ")";
}
