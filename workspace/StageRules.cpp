/*
 * Keeps the stage switches consistent by deciding first and changing afterwards. DecideStageSwitch
 * works on a plain array of switch states and only reports what should happen, so it serves check
 * boxes and settings alike. ApplyStageSwitch takes such an array from the settings, asks for the
 * decision and writes it back through the same accessors. The dependencies themselves live in two
 * small lookups, one for each direction.
 */
#include "workspace/StageRules.h"

#include <cstddef>

namespace
{
bool IsSection(int32_t section)
{
    return section >= SECTION_HSR && section <= SECTION_TJR;
}

// The section's Enabled switch in settings (const or not); null outside the sections.
template <class Settings>
auto EnabledSwitch(Settings& settings, int32_t section) -> decltype(&settings.HSR.Enabled)
{
    // Reader and writer share this one mapping; the template keeps a const settings object giving
    // a const pointer.
    switch (section)
    {
    case SECTION_HSR:
        return &settings.HSR.Enabled;
    case SECTION_ESR:
        return &settings.ESR.Enabled;
    case SECTION_BSP:
        return &settings.BSP.Enabled;
    case SECTION_PRT:
        return &settings.PRT.Enabled;
    case SECTION_PVS:
        return &settings.PVS.Enabled;
    case SECTION_TJR:
        return &settings.TJR.Enabled;
    default:
        return nullptr;
    }
}
} // namespace

int32_t GetRequiredSection(int32_t section)
{
    switch (section)
    {
    case SECTION_PRT:
        return SECTION_BSP;
    case SECTION_PVS:
        return SECTION_PRT;
    default:
        return -1;
    }
}

// The reverse of GetRequiredSection; a new dependency has to be entered in both.
int32_t GetDependentSection(int32_t section)
{
    switch (section)
    {
    case SECTION_BSP:
        return SECTION_PRT;
    case SECTION_PRT:
        return SECTION_PVS;
    default:
        return -1;
    }
}

const char* GetEnableRefusedText(int32_t section)
{
    switch (section)
    {
    case SECTION_PRT:
        return PORTAL_ENABLE_REFUSED_TEXT;
    case SECTION_PVS:
        return PVS_ENABLE_REFUSED_TEXT;
    default:
        return nullptr;
    }
}

StageSwitch DecideStageSwitch(int32_t section, bool enable, const StageChecks& checks)
{
    StageSwitch decision;
    if (!IsSection(section))
    {
        decision.Accepted = false;
        return decision;
    }
    // Enabling looks one step back only: PVS is accepted when portals are on, even if BSP is off,
    // a combination a file may hold.
    if (enable)
    {
        const int32_t required = GetRequiredSection(section);
        // The -1 of a section without a requirement is ruled out first, as the cast would turn it
        // into a huge index.
        if (required >= 0 && !checks[static_cast<std::size_t>(required)])
        {
            decision.Accepted = false;
            decision.RefusedText = GetEnableRefusedText(section);
        }
        return decision;
    }
    // Each page switches off its dependent only when that one is on; the dependent's page then
    // does the same for its own.
    for (int32_t next = GetDependentSection(section); next >= 0 && checks[static_cast<std::size_t>(next)];
         next = GetDependentSection(next))
        decision.AlsoDisabled.push_back(next);
    // The walk ends at the first dependent that is off: disabling BSP with portals off and PVS on
    // leaves PVS on.
    return decision;
}

bool IsStageEnabled(const CompileSettings& settings, int32_t section)
{
    const bool* enabled = EnabledSwitch(settings, section);
    return enabled && *enabled;
}

void SetStageEnabled(CompileSettings& settings, int32_t section, bool enabled)
{
    if (bool* target = EnabledSwitch(settings, section))
        *target = enabled;
}

StageChecks GetStageChecks(const CompileSettings& settings)
{
    StageChecks checks{};
    for (int32_t section = SECTION_HSR; section <= SECTION_TJR; ++section)
        checks[static_cast<std::size_t>(section)] = IsStageEnabled(settings, section);
    return checks;
}

StageSwitch ApplyStageSwitch(CompileSettings& settings, int32_t section, bool enable)
{
    // The switches are copied before anything changes, so the decision rests on the state before
    // the click.
    StageSwitch decision = DecideStageSwitch(section, enable, GetStageChecks(settings));
    if (!decision.Accepted)
        return decision;
    SetStageEnabled(settings, section, enable);
    for (const int32_t other : decision.AlsoDisabled)
        SetStageEnabled(settings, other, false);
    return decision;
}
