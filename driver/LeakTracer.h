#pragma once

// Leak watch for a compile: handed to a run (CCompiler::Start, Run), it observes the exterior flood (when
// that starts outside the level, the automatic start position) and records the entity the flood reached,
// with the traced line and the opening it came in by, and the entities that stand outside the level. A
// brush level tests every point entity (its sources say which are); any other scene its player starts.
// Read the result once the run has ended.

#include <optional>
#include <string>
#include <vector>

#include "driver/Compiler.h"
#include "files/MapFile.h"
#include "files/PointFile.h"

class CLeakTracer : public CRunWatch
{
public:
    // With keepLeakingLevel, a leak also keeps the level whole: the flood's removal is not applied (a
    // flood from outside into the rooms would remove their walls).
    explicit CLeakTracer(bool keepLeakingLevel = false) : m_KeepLeakingLevel(keepLeakingLevel) {}

    void OnExteriorFlood(const CCompiler& compiler, const ESRFlood& flood) override;
    // The level is kept whole when the flood reached a player start, whatever else the leak test finds:
    // the fill does not depend on which entities are tested.
    bool ApplyExteriorResult() override { return !KeptWhole(); }
    // Whether the flood's removal was held back for a leak.
    bool KeptWhole() const { return m_KeepLeakingLevel && m_PlayerStartReached; }

    // Whether a flood from outside ran (only then can a leak be told from a sealed level).
    bool Flooded() const { return m_Flooded; }
    // Whether the flooded level has any player start.
    bool HasPlayerStart() const { return m_HasPlayerStart; }
    // Whether the flood had any entity to test (without one no leak can be found).
    bool HasTestedEntity() const { return m_HasTestedEntity; }
    // The leak found, if any.
    const std::optional<LeakReport>& Leak() const { return m_Leak; }
    // The tested entities that stand outside the level.
    const std::vector<OutsideEntity>& Outside() const { return m_Outside; }

    // Where a brush level's parts stand (set before the run's flood; must outlive it), or null.
    void SetSources(const MapSources* sources) { m_Sources = sources; }
    const MapSources* Sources() const { return m_Sources; }

    // After a run whose flood ran: writes the leak's point file to `path`, or removes a point file left at
    // `path` by an earlier leaky compile when the level is sealed now. Does nothing when no flood ran. False
    // when the file could not be written or removed.
    bool UpdatePointFile(const std::string& path) const;

    // The world brushes that touch the opening (within a unit), nearest first, at most `limit`; empty
    // without sources.
    std::vector<MapSourceBrush> BrushesAround(const LeakOpening& opening, size_t limit = 8) const;
    // The line of the scene's entity `index` in the level's text; 0 when unknown.
    int32_t EntityLine(size_t index) const;

    // "'info_player_start' at (x y z)": the entity and its position, for messages.
    static std::string Describe(const LeakReport& leak);

private:
    bool m_KeepLeakingLevel;
    bool m_Flooded = false;
    bool m_HasPlayerStart = false;
    bool m_HasTestedEntity = false;
    bool m_PlayerStartReached = false;
    std::optional<LeakReport> m_Leak;
    std::vector<OutsideEntity> m_Outside;
    const MapSources* m_Sources = nullptr;
};
