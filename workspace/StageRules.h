#pragma once

#include "contracts/CompileSettings.h"

#include <array>
#include <cstdint>
#include <vector>

// The dependency rules between the Enabled switches of BSP compilation, portal compilation and PVS
// compilation, which the option pages keep whenever the user turns a stage's check box on or off:
// portals need the tree, visibility needs the portals. Neither the workspace reader nor the run
// applies them (a file may hold any combination, and the run does whatever is enabled).
//
// 1. Portal compilation can be enabled only while BSP compilation is; PVS compilation only while
//    portal compilation is. Otherwise the change is refused with the section's message (an
//    information message box with an OK button).
// 2. Disabling BSP compilation also disables portal compilation if it is enabled, and disabling
//    portal compilation also disables PVS compilation if it is; the two chain.

inline constexpr const char* PORTAL_ENABLE_REFUSED_TEXT =
    "Cannot enable portal compilation at this time.\n\nYou cannot compile a portal set without first "
    "enabling 'BSP Compile'";
inline constexpr const char* PVS_ENABLE_REFUSED_TEXT =
    "Cannot enable PVS compilation at this time.\n\nYou cannot compile a visibility set without first "
    "enabling 'Portal Compile'";

// Which sections' stages are switched on: the check boxes of the option host's rows, indexed by
// section (SECTION_HSR ... SECTION_TJR).
using StageChecks = std::array<bool, OPTION_SECTION_COUNT>;

// The section that must be on before section may be switched on (BSP for portals, portals for
// PVS); -1 for the others and for numbers outside the sections.
int32_t GetRequiredSection(int32_t section);
// The section switched off together with section (portals with BSP, PVS with portals); -1 for the
// others.
int32_t GetDependentSection(int32_t section);
// The message shown when switching section on is refused (the two texts above); null for the
// sections that are never refused.
const char* GetEnableRefusedText(int32_t section);

// What turning section's check box to enable does under the rules, given the boxes now.
struct StageSwitch
{
    bool Accepted = true;
    const char* RefusedText = nullptr; // when refused: the message to show
    // When accepted and disabling: the sections switched off along with it, in chain order (only
    // those that are on; e.g. disabling BSP with portals and PVS on gives portals, then PVS).
    std::vector<int32_t> AlsoDisabled;
};
// A section outside 0 to 5 is refused without a message.
StageSwitch DecideStageSwitch(int32_t section, bool enable, const StageChecks& checks);

// The Enabled switch of a section in settings; false for a number outside the sections.
bool IsStageEnabled(const CompileSettings& settings, int32_t section);
// Sets the Enabled switch of a section; a number outside the sections changes nothing.
void SetStageEnabled(CompileSettings& settings, int32_t section, bool enabled);
// The Enabled switches of all sections.
StageChecks GetStageChecks(const CompileSettings& settings);
// Decides with the switches of settings and, when accepted, applies the change and the switches it
// chains to (headless use of the rules; the pages apply them through their check boxes).
StageSwitch ApplyStageSwitch(CompileSettings& settings, int32_t section, bool enable);
