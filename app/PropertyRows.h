#pragma once

#include "contracts/CompileStatistics.h"

#include <cstdint>
#include <string>
#include <vector>

// The statistics as the property list shows them: one tab per log pane, with the pane's caption
// and the counter rows of its statistics block. Shared by the desktop property list and the
// command line's statistics output, so both use the same captions.

inline constexpr int PROPERTY_TAB_COUNT = 7;

struct PropertyRow
{
    const char* Caption; // e.g. "Scene Brushes"
    int32_t Value;
};

// The caption of pane tab 0 to 6 ("General", "Hidden Surface Removal", ...); null for any other.
const char* GetPaneCaption(int tab);

// The counter rows of a tab in block order. The "Filename" row and the general tab's
// "Spawn Point Entities" row ("<n/a>") carry no counter and are not included. Empty for a tab
// outside 0 to 6.
std::vector<PropertyRow> GetPropertyRows(int tab, const CompileStatistics& statistics);
