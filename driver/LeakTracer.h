#pragma once

// Leak watch for a compile: handed to a run (CCompiler::Start, Run), it observes the exterior flood (when
// that starts outside the level, the automatic start position) and records the first player start the
// flood reached, with the traced line. Read the result once the run has ended.

#include <optional>
#include <string>

#include "driver/Compiler.h"
#include "files/PointFile.h"

class CLeakTracer : public CRunWatch
{
public:
    // With keepLeakingLevel, a leak also keeps the level whole: the flood's removal is not applied (a
    // flood from outside into the rooms would remove their walls).
    explicit CLeakTracer(bool keepLeakingLevel = false) : m_KeepLeakingLevel(keepLeakingLevel) {}

    void OnExteriorFlood(const CCompiler& compiler, const ESRFlood& flood) override;
    bool ApplyExteriorResult() override { return !(m_KeepLeakingLevel && m_Leak); }

    // Whether a flood from outside ran (only then can a leak be told from a sealed level).
    bool Flooded() const { return m_Flooded; }
    // Whether the flooded level has any player start (without one no leak can be found).
    bool HasPlayerStart() const { return m_HasPlayerStart; }
    // The leak found, if any.
    const std::optional<LeakReport>& Leak() const { return m_Leak; }

    // After a run whose flood ran: writes the leak's point file to `path`, or removes a point file left at
    // `path` by an earlier leaky compile when the level is sealed now. Does nothing when no flood ran. False
    // when the file could not be written or removed.
    bool UpdatePointFile(const std::string& path) const;

    // "'info_player_start' at (x y z)": the entity and its position, for messages.
    static std::string Describe(const LeakReport& leak);

private:
    bool m_KeepLeakingLevel;
    bool m_Flooded = false;
    bool m_HasPlayerStart = false;
    std::optional<LeakReport> m_Leak;
};
