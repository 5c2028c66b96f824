/*
 * Turns the compile statistics into captioned rows for one tab. GetPropertyRows picks the counters
 * of the tab's block as numbers, and GetPropertyListRows builds on it, turning them into text and
 * adding the rows that have no counter. The tab number ties both to GetPaneCaption, so the caption
 * order and the case numbers must stay in step.
 */
#include "workspace/PropertyRows.h"

#include "workspace/PathName.h"

const char* GetPaneCaption(int tab)
{
    static const char* const CAPTIONS[PROPERTY_TAB_COUNT] = {
        "General",     "Hidden Surface Removal", "Exterior Surface Removal", "BSP Compile", "Portal Compile",
        "PVS Compile", "T-Junction Repair",
    };
    // Checked before indexing, since a number outside the table would read past its ends.
    if (tab < 0 || tab >= PROPERTY_TAB_COUNT)
        return nullptr;
    return CAPTIONS[tab];
}

// The values are copies and the captions are string literals, so the rows stay valid after the
// statistics are gone.
std::vector<PropertyRow> GetPropertyRows(int tab, const CompileStatistics& s)
{
    switch (tab)
    {
    case 0:
        return {{"Scene Brushes", s.General.SceneBrushes},
                {"Scene Brush Polygons", s.General.SceneBrushPolygons},
                {"Detail Meshes", s.General.DetailMeshes}};
    case 1:
        return {{"Scene Brushes", s.HSR.SceneBrushes},
                {"Pre-Process Polygons", s.HSR.PreProcessPolygons},
                {"Post-Process Polygons", s.HSR.PostProcessPolygons},
                {"Polygons Removed", s.HSR.PolygonsRemoved}};
    case 2:
        return {{"Pre-Process Polygons", s.ESR.PreProcessPolygons},
                {"Post-Process Polygons", s.ESR.PostProcessPolygons},
                {"Polygons Removed", s.ESR.PolygonsRemoved}};
    case 3:
        return {{"Pre-Process Polygons", s.BSP.PreProcessPolygons},
                {"Post-Process Polygons", s.BSP.PostProcessPolygons},
                {"Node Count", s.BSP.NodeCount},
                {"Plane Count", s.BSP.PlaneCount},
                {"Leaf Count", s.BSP.LeafCount}};
    case 4:
        return {{"Node Count", s.PRT.NodeCount}, {"Portal Count", s.PRT.PortalCount}};
    case 5:
        return {{"Leaf Count", s.PVS.LeafCount},
                {"Portal Count", s.PVS.PortalCount},
                {"PVS Buffer Size", s.PVS.PVSBufferSize},
                {"Compressed PVS Size", s.PVS.CompressedPVSSize}};
    case 6:
        return {{"Scene Polygons", s.TJR.ScenePolygons},
                {"Pre-Process Vertices", s.TJR.PreProcessVertices},
                {"Post-Process Vertices", s.TJR.PostProcessVertices},
                {"T-Junctions Repaired", s.TJR.TJunctionsRepaired}};
    default:
        return {};
    }
}

std::vector<PropertyListRow> GetPropertyListRows(int tab, const CompileStatistics& statistics,
                                                 const std::string& scenePath)
{
    // The null caption serves as the range check. Without it a bad tab would still get a
    // "Filename" row.
    if (!GetPaneCaption(tab))
        return {};
    std::vector<PropertyListRow> rows;
    // Only the last path part is shown: "/levels/a.vln" gives "a.vln".
    rows.push_back(
        {"Filename", scenePath.empty() ? PROPERTY_VALUE_NO_SCENE : CPathName(scenePath).GetFileName()});
    for (const PropertyRow& row : GetPropertyRows(tab, statistics))
        rows.push_back({row.Caption, std::to_string(row.Value)}); // what "%i" prints
    // Added here because its value is text, which the int32_t of a PropertyRow cannot hold.
    if (tab == 0)
        rows.push_back({"Spawn Point Entities", PROPERTY_VALUE_NOT_AVAILABLE});
    return rows;
}
