#pragma once

#include "contracts/CompileStatistics.h"
#include "contracts/OutputSink.h"

#include <cstdint>
#include <string>
#include <vector>

// The statistics as the property list shows them: one tab per log pane, with the pane's caption
// and the counter rows of its statistics block. Shared by the desktop property list and the
// command line's statistics output, so both use the same captions.

// One tab per log pane.
inline constexpr int PROPERTY_TAB_COUNT = PANE_COUNT;

// The values of the rows that carry no counter.
inline constexpr const char* PROPERTY_VALUE_NO_SCENE = "<none>";     // "Filename" without a scene
inline constexpr const char* PROPERTY_VALUE_NOT_AVAILABLE = "<n/a>"; // "Spawn Point Entities"

struct PropertyRow
{
    const char* Caption; // e.g. "Scene Brushes"
    int32_t Value;
};

// The caption of pane tab 0 to 6 ("General", "Hidden Surface Removal", ...); null for any other.
const char* GetPaneCaption(int tab);

// The counter rows of a tab in block order. The "Filename" row and the general tab's
// "Spawn Point Entities" row ("<n/a>") carry no counter and are not included (the command line's
// statistics output is these rows). Empty for a tab outside 0 to 6.
std::vector<PropertyRow> GetPropertyRows(int tab, const CompileStatistics& statistics);

// A row exactly as the property list shows it: the "Property Name" and "Value" columns.
struct PropertyListRow
{
    std::string Name;
    std::string Value;
    bool operator==(const PropertyListRow&) const = default;
};

// Every row of a tab as the list shows them, in order: "Filename" with the file-name part of
// scenePath ("<none>" when it is empty), the counter rows formatted with "%i", and on the general
// tab last "Spawn Point Entities" with "<n/a>". Empty for a tab outside 0 to 6. Take statistics
// from CCompiler::CopyStatistics, which may be called during a run.
std::vector<PropertyListRow> GetPropertyListRows(int tab, const CompileStatistics& statistics,
                                                 const std::string& scenePath);
