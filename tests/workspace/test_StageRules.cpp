/*
 * Checks the rules that tie the compile stages together: BSP comes before portals and portals
 * before PVS, while the other stages stand alone. DecideStageSwitch is tested first as a pure
 * decision on a set of checks, then ApplyStageSwitch as the step that carries such a decision into
 * CompileSettings. The last test walks the sections to confirm that the lookups behind the rules
 * agree with each other.
 */
#include "workspace/StageRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Checks of the six rows from a string like "111011" (HSR first).
StageChecks Checks(const std::string& bits)
{
    // The positions follow the section order HSR, ESR, BSP, PRT, PVS, TJR, so "101000" means that
    // HSR and BSP are on. The string needs one character for each check, because the loop indexes
    // it without looking at its length.
    StageChecks checks{};
    for (size_t i = 0; i < checks.size(); ++i)
        checks[i] = bits[i] == '1';
    return checks;
}

TEST(StageRules, SwitchingOnNeedsTheStageBeforeIt)
{
    struct Case
    {
        int32_t Section;
        const char* Checks;
        bool Accepted;
        const char* Text;
    };
    // A section outside the known range is refused with no text, even with all stages on. A caller
    // therefore cannot take a null RefusedText as a sign of acceptance.
    const Case cases[] = {
        {SECTION_PRT, "101000", true, nullptr},
        {SECTION_PRT, "100000", false, PORTAL_ENABLE_REFUSED_TEXT},
        {SECTION_PVS, "101100", true, nullptr},
        {SECTION_PVS, "101000", false, PVS_ENABLE_REFUSED_TEXT},
        // Only the direct prerequisite counts: PVS with portals on and BSP off is accepted.
        {SECTION_PVS, "100100", true, nullptr},
        {SECTION_BSP, "000000", true, nullptr},
        {SECTION_ESR, "000000", true, nullptr},
        {SECTION_HSR, "000000", true, nullptr},
        {SECTION_TJR, "000000", true, nullptr},
        {6, "111111", false, nullptr},
        {-1, "111111", false, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Section) + " with " + c.Checks);
        const StageSwitch decision = DecideStageSwitch(c.Section, true, Checks(c.Checks));
        EXPECT_EQ(decision.Accepted, c.Accepted);
        // The texts are compared as text: a literal may stand at another address in each unit.
        EXPECT_EQ(decision.RefusedText == nullptr, c.Text == nullptr);
        if (decision.RefusedText != nullptr && c.Text != nullptr)
        {
            EXPECT_STREQ(decision.RefusedText, c.Text);
        }
        EXPECT_TRUE(decision.AlsoDisabled.empty());
    }
    // The table above compares with these same constants, so only the literal copies here notice a
    // change in the wording.
    EXPECT_STREQ(PORTAL_ENABLE_REFUSED_TEXT, "Cannot enable portal compilation at this time.\n\nYou cannot "
                                             "compile a portal set without first enabling 'BSP Compile'");
    EXPECT_STREQ(PVS_ENABLE_REFUSED_TEXT,
                 "Cannot enable PVS compilation at this time.\n\nYou cannot compile a "
                 "visibility set without first enabling 'Portal Compile'");
}

TEST(StageRules, SwitchingOffTakesTheDependentStagesThatAreOn)
{
    struct Case
    {
        int32_t Section;
        const char* Checks;
        std::vector<int32_t> AlsoDisabled;
    };
    // AlsoDisabled lists the nearest dependent first, and the order counts in the comparison. The
    // stage being switched off is not in the list itself, nor is a dependent that is already off.
    const Case cases[] = {
        {SECTION_BSP, "101111", {SECTION_PRT, SECTION_PVS}},
        {SECTION_BSP, "101011", {}}, // portals off: the chain stops there
        {SECTION_BSP, "101101", {SECTION_PRT}},
        {SECTION_PRT, "101111", {SECTION_PVS}},
        {SECTION_PVS, "101111", {}},
        {SECTION_HSR, "111111", {}},
        {SECTION_TJR, "111111", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Section) + " with " + c.Checks);
        const StageSwitch decision = DecideStageSwitch(c.Section, false, Checks(c.Checks));
        EXPECT_TRUE(decision.Accepted);
        EXPECT_EQ(decision.RefusedText, nullptr);
        EXPECT_EQ(decision.AlsoDisabled, c.AlsoDisabled);
    }
}

TEST(StageRules, ApplyingToSettingsChangesOnlyWhatTheRulesAllow)
{
    // One settings object runs through the whole test, so each step starts from the state that the
    // step before it left.
    CompileSettings settings; // ESR is the only stage off
    EXPECT_EQ(GetStageChecks(settings), Checks("101111"));

    // Switching BSP off from "101111" also clears PRT and PVS, which leaves HSR and TJR.
    ApplyStageSwitch(settings, SECTION_BSP, false);
    EXPECT_EQ(GetStageChecks(settings), Checks("100001"));

    const StageSwitch refused = ApplyStageSwitch(settings, SECTION_PVS, true);
    EXPECT_FALSE(refused.Accepted);
    EXPECT_EQ(GetStageChecks(settings), Checks("100001")); // the refusal changes nothing

    // The order matters: BSP has to be on before PRT is accepted, and PRT before PVS further down.
    EXPECT_TRUE(ApplyStageSwitch(settings, SECTION_BSP, true).Accepted);
    EXPECT_TRUE(ApplyStageSwitch(settings, SECTION_PRT, true).Accepted);
    EXPECT_EQ(GetStageChecks(settings), Checks("101101")); // switching on chains nothing
    EXPECT_TRUE(ApplyStageSwitch(settings, SECTION_PVS, true).Accepted);
    EXPECT_TRUE(ApplyStageSwitch(settings, SECTION_ESR, true).Accepted);
    EXPECT_EQ(GetStageChecks(settings), Checks("111111"));
    EXPECT_TRUE(settings.PVS.Enabled);
    // An unknown section reads as off.
    EXPECT_FALSE(IsStageEnabled(settings, 7));
}

TEST(StageRules, RequiredAndDependentSectionsMirrorEachOther)
{
    // The loop relies on the section values being consecutive. A negative result means that there
    // is no such stage.
    for (int32_t section = SECTION_HSR; section <= SECTION_TJR; ++section)
    {
        SCOPED_TRACE(section);
        const int32_t dependent = GetDependentSection(section);
        if (dependent >= 0)
        {
            // Going forward and back has to end at the start: BSP leads to PRT, and PRT requires
            // BSP.
            EXPECT_EQ(GetRequiredSection(dependent), section);
        }
        // A stage has a refusal text exactly when it has a prerequisite, so adding one without the
        // other fails here.
        EXPECT_EQ(GetEnableRefusedText(section) != nullptr, GetRequiredSection(section) >= 0);
    }
}

} // namespace
