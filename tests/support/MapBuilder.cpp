/*
 * Writes map text for tests from axis-aligned boxes: each box becomes a brush of six planes, rooms
 * are brushes strung together, and MapEntityText wraps them in an entity with its keys.
 * SetMapTextLoader then makes a compiler parse such text from memory instead of opening the
 * level's path.
 */
#include "tests/support/MapBuilder.h"

#include "driver/Compiler.h"
#include "files/MapFile.h"

#include <sstream>

namespace
{

std::string Number(double value)
{
    // Default stream precision keeps six significant digits: 1234.5678 is written as 1234.57 and
    // 1000000 as 1e+06.
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string Point(const MapBuilderPoint& p)
{
    return "( " + Number(p[0]) + " " + Number(p[1]) + " " + Number(p[2]) + " )";
}

} // namespace

std::string MapBoxBrush(const MapBuilderPoint& lo, const MapBuilderPoint& hi, const std::string& texture,
                        bool valve)
{
    std::string text = "{\n";
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2)
        {
            // (p0 - p1) x (p2 - p1) must point out: with i, j the next axes in cyclic order, e_i x e_j =
            // e_axis.
            const int i = (axis + 1) % 3;
            const int j = (axis + 2) % 3;
            MapBuilderPoint p1 = {0.0, 0.0, 0.0};
            p1[axis] = sign > 0 ? hi[axis] : lo[axis];
            MapBuilderPoint p0 = p1;
            MapBuilderPoint p2 = p1;
            // For the top face (axis 2, sign 1) p0 steps along x and p2 along y, and x cross y
            // gives +z; for the bottom the steps swap, which turns the normal to -z.
            p0[sign > 0 ? i : j] += 1.0;
            p2[sign > 0 ? j : i] += 1.0;
            text += Point(p0) + " " + Point(p1) + " " + Point(p2) + " " + texture;
            if (valve)
            {
                // The standard projection's axes: floors and ceilings (x, -y), x walls (y, -z), y walls (x,
                // -z).
                const char* axes = axis == 2   ? "[ 1 0 0 0 ] [ 0 -1 0 0 ]"
                                   : axis == 0 ? "[ 0 1 0 0 ] [ 0 0 -1 0 ]"
                                               : "[ 1 0 0 0 ] [ 0 0 -1 0 ]";
                text += std::string(" ") + axes + " 0 1 1\n";
            }
            else
                text += " 0 0 0 1 1\n";
        }
    return text + "}\n";
}

std::string MapRoomBrushes(const MapBuilderPoint& lo, const MapBuilderPoint& hi, double thickness,
                           const std::string& texture)
{
    std::string text;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
        {
            // Each slab starts as the whole outer box and is cut down to one side. With lo 0, hi
            // 128 and thickness 16, the low x slab spans -16 to 0 in x but -16 to 144 in y and z,
            // so slabs overlap at the edges and leave no seam.
            MapBuilderPoint a = {lo[0] - thickness, lo[1] - thickness, lo[2] - thickness};
            MapBuilderPoint b = {hi[0] + thickness, hi[1] + thickness, hi[2] + thickness};
            if (side == 0)
                b[axis] = lo[axis];
            else
                a[axis] = hi[axis];
            text += MapBoxBrush(a, b, texture);
        }
    return text;
}

std::string MapEntityText(const std::vector<std::pair<std::string, std::string>>& pairs,
                          const std::string& brushes)
{
    std::string text = "{\n";
    for (const auto& [key, value] : pairs)
        text += "\"" + key + "\" \"" + value + "\"\n";
    return text + brushes + "}\n";
}

std::string MapLeakRoomWalls(bool gap)
{
    std::string world;
    world += MapBoxBrush({-16, -16, -16}, {0, 272, 144});
    // The gap splits the high x wall in two, leaving y 96 to 160 open over the room's full height.
    world +=
        gap ? MapBoxBrush({256, -16, -16}, {272, 96, 144}) + MapBoxBrush({256, 160, -16}, {272, 272, 144})
            : MapBoxBrush({256, -16, -16}, {272, 272, 144});
    world += MapBoxBrush({0, -16, -16}, {256, 0, 144});
    world += MapBoxBrush({0, 256, -16}, {256, 272, 144});
    world += MapBoxBrush({0, 0, -16}, {256, 256, 0});
    world += MapBoxBrush({0, 0, 128}, {256, 256, 144});
    return world;
}

std::string MapLeakingLevel()
{
    return MapEntityText({{"classname", "worldspawn"}},
                         MapLeakRoomWalls(true) + MapRoomBrushes({1024, 0, 0}, {1152, 128, 128}, 16)) +
           MapEntityText({{"classname", "info_player_start"}, {"origin", "128 128 64"}});
}

void SetMapTextLoader(CCompiler& compiler, std::string level)
{
    // The loader owns the text, so it can run again after the caller's string is gone; the scene
    // is replaced only once parsing succeeds.
    compiler.SetSceneLoader(
        [level = std::move(level)](const std::string&, SceneLists& scene)
        {
            CMapFile file;
            if (!file.LoadFromMemory(level))
                return false;
            scene = std::move(file.Scene);
            return true;
        });
}
