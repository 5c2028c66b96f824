#pragma once

#include "contracts/CompileSettings.h"
#include "contracts/Stages.h"

#include <cstdint>

// One compile stage as the run and the tools look it up by its code.
struct StageEntry
{
    int32_t Stage;    // stage code, also its pane
    const char* Name; // short name, as tools accept it (kestrin-bench --stages)
    // The Enabled switch of the stage's option section.
    bool& (*Enabled)(CompileSettings& settings);
};

// Every stage, in pipeline order.
inline constexpr StageEntry STAGE_TABLE[] = {
    {STAGE_HSR, "hsr", [](CompileSettings& s) -> bool& { return s.HSR.Enabled; }},
    {STAGE_ESR, "esr", [](CompileSettings& s) -> bool& { return s.ESR.Enabled; }},
    {STAGE_BSP, "bsp", [](CompileSettings& s) -> bool& { return s.BSP.Enabled; }},
    {STAGE_PRT, "portals", [](CompileSettings& s) -> bool& { return s.PRT.Enabled; }},
    {STAGE_PVS, "pvs", [](CompileSettings& s) -> bool& { return s.PVS.Enabled; }},
    {STAGE_TJR, "tjr", [](CompileSettings& s) -> bool& { return s.TJR.Enabled; }},
};

// The entry of stage code `stage`, or null for a code outside the table.
constexpr const StageEntry* FindStage(int32_t stage)
{
    for (const StageEntry& entry : STAGE_TABLE)
        if (entry.Stage == stage)
            return &entry;
    return nullptr;
}
