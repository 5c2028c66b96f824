/*
 * Checks the rows that each property tab shows for a set of compile statistics. Three tabs are
 * compared in full against known numbers, then each tab is checked for its row count and against
 * the counters that GetPropertyRows gives for the same tab. Tabs are chosen by index from 0 to
 * PROPERTY_TAB_COUNT - 1.
 */
#include "workspace/PropertyRows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Rows = std::vector<PropertyListRow>;

TEST(PropertyRows, EachTabListsFilenameThenItsCountersAsTheListShowsThem)
{
    // The values are set by position. Neighbours such as 20 planes and 21 leaves differ so that
    // swapped rows show up, and -5 proves that a count is printed with its sign.
    CompileStatistics statistics;
    statistics.General = {12, 72, 3};
    statistics.BSP = {72, 90, 41, 20, 21};
    statistics.PRT = {41, -5};

    EXPECT_EQ(GetPropertyListRows(0, statistics, "/levels/e1m1/Keep.vln"),
              (Rows{{"Filename", "Keep.vln"},
                    {"Scene Brushes", "12"},
                    {"Scene Brush Polygons", "72"},
                    {"Detail Meshes", "3"},
                    {"Spawn Point Entities", "<n/a>"}}));
    EXPECT_EQ(GetPropertyListRows(3, statistics, ""), (Rows{{"Filename", "<none>"},
                                                            {"Pre-Process Polygons", "72"},
                                                            {"Post-Process Polygons", "90"},
                                                            {"Node Count", "41"},
                                                            {"Plane Count", "20"},
                                                            {"Leaf Count", "21"}}));
    EXPECT_EQ(GetPropertyListRows(4, statistics, "C:\\maps\\Kärnten.vln"),
              (Rows{{"Filename", "Kärnten.vln"}, {"Node Count", "41"}, {"Portal Count", "-5"}}));

    // Row counts per tab: the value column narrows from six rows on (only the BSP tab).
    const size_t counts[PROPERTY_TAB_COUNT] = {5, 5, 4, 6, 3, 5, 5};
    for (int tab = 0; tab < PROPERTY_TAB_COUNT; ++tab)
    {
        SCOPED_TRACE(tab);
        const Rows rows = GetPropertyListRows(tab, statistics, "a.vln");
        EXPECT_EQ(rows.size(), counts[tab]);
        // The command line's statistics are the same rows without Filename and "<n/a>".
        const std::vector<PropertyRow> counters = GetPropertyRows(tab, statistics);
        // Filename takes row 0, so counter i stands in row i + 1. The size is a lower bound
        // because "<n/a>" rows may follow the counters, and it keeps the index below in range.
        ASSERT_GE(rows.size(), counters.size() + 1);
        for (size_t i = 0; i < counters.size(); ++i)
            EXPECT_EQ(rows[i + 1].Name, counters[i].Caption);
    }
    // The indexes just outside either end give an empty list, without even a Filename row.
    EXPECT_TRUE(GetPropertyListRows(-1, statistics, "a.vln").empty());
    EXPECT_TRUE(GetPropertyListRows(PROPERTY_TAB_COUNT, statistics, "a.vln").empty());
}

} // namespace
