// The visibility-cost report. The full flow counts, per direction of a portal, the leaves its walk
// entered and the windings it clipped (CPVSProcessor::EntryWork): the walk of one direction is what
// a leaf pays to see through that portal, so a leaf's work is that of the directions leaving it.

#include "cli/VisReport.h"

#include "bsp/BSPTree.h"
#include "core/Bounds.h"
#include "core/Index.h"
#include "driver/Compiler.h"
#include "vis/PVSCompression.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <vector>

namespace
{

// The order x, y, z is what Place prints back from a report.
Json Point(const Vector3& p)
{
    return Json::array({JsonFloat(p.x), JsonFloat(p.y), JsonFloat(p.z)});
}

// Means nothing for an empty box, so callers test IsEmpty first and write null instead.
Vector3 Centre(const CBounds& box)
{
    return {(box.Min.x + box.Max.x) * 0.5f, (box.Min.y + box.Max.y) * 0.5f, (box.Min.z + box.Max.z) * 0.5f};
}

// The leaves the stored row of leaf sees; -1 when the row cannot be read.
int32_t RowCount(const CBSPTree& tree, const BSPLeaf& leaf)
{
    int32_t count = 0;
    // Each set bit in a row byte is one visible leaf, so a byte 00001011 adds 3. When the read
    // fails, whatever was counted up to then is dropped in favour of -1.
    const bool read =
        ForEachPVSRowByte(tree.PVSData.get(), tree.PVSDataSize, tree.PVSCompressed != 0, leaf.PVSOffset,
                          tree.GetLeafCount(), [&](int32_t, uint8_t bits) { count += std::popcount(bits); });
    return read ? count : -1;
}

// The indices of items sorted by key, largest first, ties by index; at most top.
template <class Key> std::vector<size_t> Largest(size_t count, int top, Key&& key)
{
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    const size_t kept = std::min(count, static_cast<size_t>(top));
    // Only the kept front part is sorted, which is enough for a short list out of many entries.
    // The index tie-break makes the order the same on every run: keys 5, 9, 5, 2 with top 3 give
    // indices 1, 0, 2.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&](size_t a, size_t b) { return key(a) != key(b) ? key(a) > key(b) : a < b; });
    order.resize(kept);
    return order;
}

double Share(int64_t part, int64_t whole)
{
    // A report without any work yields 0 here rather than a division by zero.
    return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

std::string Place(const Json& point)
{
    // Leaves and portals without a box carry null instead of a point.
    if (!point.is_array())
        return "(unknown)";
    // To a tenth of a unit: the last bits of a float centre are noise to a reader.
    std::string text = "(";
    for (size_t i = 0; i < point.size(); ++i)
    {
        char figure[32];
        const double value = point[i].is_number() ? point[i].get<double>() : 0.0;
        // Adding 0.0 turns a negative zero into a plain one: -0.04 rounds to -0.0, which would
        // otherwise print as "-0". A value of 12.34 prints as 12.3.
        std::snprintf(figure, sizeof figure, "%s%g", i ? " " : "", std::round(value * 10.0) / 10.0 + 0.0);
        text += figure;
    }
    return text + ")";
}

} // namespace

Json VisReportJson(const CCompiler& compiler, const std::string& level)
{
    // The compiler must still hold its tree, and the work list needs two entries per portal, since
    // both are read without a check for absence here.
    const CBSPTree& tree = *compiler.GetTree();
    const std::vector<PVSEntryWork>& work = compiler.GetPVSWork();
    const int32_t leafCount = tree.GetLeafCount();
    const int32_t portalCount = tree.GetPortalCount();

    struct LeafCost
    {
        CBounds Box;
        int32_t Sees = 0;
        PVSEntryWork Work;
    };
    std::vector<LeafCost> leaves(Index(leafCount));
    std::vector<PVSEntryWork> portals(Index(portalCount));
    PVSEntryWork total;
    for (int32_t k = 0; k < portalCount; ++k)
    {
        const BSPPortal& portal = *tree.Portals[Index(k)];
        // Entry 2k + side looks into Leaf[side]: its walk is paid by the leaf on the other side.
        for (int side = 0; side < 2; ++side)
        {
            const PVSEntryWork& entry = At(work, 2 * k + side);
            // With portal 3 between Leaf[0] = 4 and Leaf[1] = 9, entry 6 looks into leaf 4 and is
            // charged to leaf 9, while entry 7 looks into leaf 9 and is charged to leaf 4. Portal
            // 3 gets both. Each entry is thus counted once among the leaves, once among the
            // portals and once in the total, so the three sums agree.
            LeafCost& from = At(leaves, portal.Leaf[1 - side]);
            from.Work.Steps += entry.Steps;
            from.Work.Clips += entry.Clips;
            At(portals, k).Steps += entry.Steps;
            At(portals, k).Clips += entry.Clips;
            total.Steps += entry.Steps;
            total.Clips += entry.Clips;
        }
        // A portal lies on the border of both its leaves, so its vertices widen both boxes. This
        // gives a place even to a leaf whose own bounds are empty.
        for (const Vertex& v : portal.VertexSpan())
            for (const int32_t leaf : portal.Leaf)
                At(leaves, leaf).Box.AddPoint(v.Position);
    }
    int64_t visible = 0;
    for (int32_t l = 0; l < leafCount; ++l)
    {
        const BSPLeaf& leaf = *tree.Leaves[Index(l)];
        LeafCost& cost = At(leaves, l);
        // The corners of an empty box are not real points and must not stretch the box gathered
        // from the portals.
        if (!leaf.Bounds.IsEmpty())
        {
            cost.Box.AddPoint(leaf.Bounds.Min);
            cost.Box.AddPoint(leaf.Bounds.Max);
        }
        cost.Sees = RowCount(tree, leaf);
        // An unreadable row counts as 0 in the sum, so its -1 does not lower the total; the leaf's
        // own entry still shows the -1.
        visible += std::max(0, cost.Sees);
    }

    Json leafList = Json::array();
    for (int32_t l = 0; l < leafCount; ++l)
    {
        const LeafCost& cost = At(leaves, l);
        // False for a leaf with empty bounds and no portal vertices; its min, max and centre are
        // then null, but the entry is still written so that list position and leaf index stay
        // equal.
        const bool placed = !cost.Box.IsEmpty();
        leafList.push_back({{"index", l},
                            {"min", placed ? Point(cost.Box.Min) : Json()},
                            {"max", placed ? Point(cost.Box.Max) : Json()},
                            {"centre", placed ? Point(Centre(cost.Box)) : Json()},
                            {"sees", cost.Sees},
                            {"steps", cost.Work.Steps},
                            {"clips", cost.Work.Clips}});
    }
    Json portalList = Json::array();
    for (int32_t k = 0; k < portalCount; ++k)
    {
        const BSPPortal& portal = *tree.Portals[Index(k)];
        CBounds box;
        for (const Vertex& v : portal.VertexSpan())
            box.AddPoint(v.Position);
        const bool placed = !box.IsEmpty();
        // Entries are appended in index order here too, which pick relies on. The size is the
        // extent along each axis, so a portal lying flat across an axis has 0 there.
        portalList.push_back({{"index", k},
                              {"centre", placed ? Point(Centre(box)) : Json()},
                              {"size", placed ? Point(box.Max - box.Min) : Json()},
                              {"leaves", {portal.Leaf[0], portal.Leaf[1]}},
                              {"steps", At(portals, k).Steps},
                              {"clips", At(portals, k).Clips}});
    }

    // Copies whole entries by position, so a sorted list repeats the members of the full list. The
    // order passed in must come from a vector parallel to that list.
    auto pick = [](const Json& list, const std::vector<size_t>& order)
    {
        Json picked = Json::array();
        for (const size_t i : order)
            picked.push_back(list[i]);
        return picked;
    };
    // Leaves and portals are ranked by steps alone; clips are reported but do not affect the
    // order.
    const Json costliestLeaves = pick(
        leafList, Largest(leaves.size(), VIS_REPORT_TOP, [&](size_t i) { return leaves[i].Work.Steps; }));
    // Unreadable rows, with -1, sort behind every readable one and appear only when there are
    // fewer readable rows than the list holds.
    const Json largestRows =
        pick(leafList, Largest(leaves.size(), VIS_REPORT_TOP, [&](size_t i) { return leaves[i].Sees; }));
    const Json costliestPortals =
        pick(portalList, Largest(portals.size(), VIS_REPORT_TOP, [&](size_t i) { return portals[i].Steps; }));

    // The average divides the visible sum by all leaves, including those with unreadable rows:
    // rows of 3, 2 and 2 give 7 / 3, about 2.33. A tree without leaves gives 0.
    return {
        {"format", VIS_REPORT_FORMAT},
        {"version", 1},
        {"level", level},
        {"total",
         {{"leaves", leafCount},
          {"portals", portalCount},
          {"steps", total.Steps},
          {"clips", total.Clips},
          {"visible", visible},
          {"average_visible", JsonFigure(leafCount > 0 ? static_cast<double>(visible) / leafCount : 0.0)}}},
        {"costliest_portals", costliestPortals},
        {"costliest_leaves", costliestLeaves},
        {"largest_rows", largestRows},
        {"leaves", leafList},
        {"portals", portalList}};
}

bool IsVisReport(const Json& value)
{
    // The object test comes first because value() throws on any other kind of JSON. The version
    // and the lists are not examined.
    return value.is_object() && value.value("format", "") == VIS_REPORT_FORMAT && value.contains("total") &&
           value["total"].is_object();
}

Json VisReportSummaryJson(const std::string& path, const Json& report, int top)
{
    // A list that is absent or not an array becomes an empty one, so a reduced report can still be
    // summarised. A top of 0 or less also gives empty lists, and one beyond the list's length
    // gives the whole list.
    auto first = [&](const char* name)
    {
        Json list = Json::array();
        if (report.contains(name) && report[name].is_array())
            for (size_t i = 0; i < report[name].size() && static_cast<int>(i) < top; ++i)
                list.push_back(report[name][i]);
        return list;
    };
    // The total is taken without a test, so the report must have passed IsVisReport before.
    return {{"file", path},
            {"kind", "visibility report"},
            {"level", report.value("level", "")},
            {"total", report["total"]},
            {"costliest_portals", first("costliest_portals")},
            {"costliest_leaves", first("costliest_leaves")},
            {"largest_rows", first("largest_rows")}};
}

void PrintVisReportSummary(std::FILE* out, const std::string& path, const Json& report, int top)
{
    // The text is printed from the summary object, so both forms show the same entries in the same
    // order.
    const Json summary = VisReportSummaryJson(path, report, top);
    const Json& total = summary["total"];
    const int64_t steps = total.value("steps", int64_t{0});
    std::fprintf(out, "%s: visibility report of %s\n", path.c_str(),
                 summary["level"].get<std::string>().c_str());
    std::fprintf(out, "  Leaves:      %lld, %lld portals\n", static_cast<long long>(total.value("leaves", 0)),
                 static_cast<long long>(total.value("portals", 0)));
    std::fprintf(out, "  Work:        %lld leaves entered, %lld clips\n", static_cast<long long>(steps),
                 static_cast<long long>(total.value("clips", int64_t{0})));
    // Printed as its JSON text, so the figure reads just as it does in the report.
    std::fprintf(out, "  Visible:     %s leaves per leaf on average\n",
                 total["average_visible"].dump().c_str());
    // Portals and leaves are measured against the same whole, the total steps: 250 of 1000 prints
    // as 25.0. As each direction is charged to one portal and one leaf, the two lists describe the
    // same work twice and their shares must not be added together.
    auto share = [&](const Json& item) { return 100.0 * Share(item.value("steps", int64_t{0}), steps); };
    std::fputs("  Costliest portals (share of the work, centre, leaves):\n", out);
    // Both leaf numbers are read by position, so each portal entry needs its pair of leaves.
    for (const Json& portal : summary["costliest_portals"])
        std::fprintf(out, "    %5.1f %%  portal %lld at %s, %s wide, between leaves %lld and %lld\n",
                     share(portal), static_cast<long long>(portal.value("index", 0)),
                     Place(portal["centre"]).c_str(), Place(portal["size"]).c_str(),
                     static_cast<long long>(portal["leaves"][0].get<int64_t>()),
                     static_cast<long long>(portal["leaves"][1].get<int64_t>()));
    std::fputs("  Costliest leaves (share of the work, centre, leaves seen):\n", out);
    for (const Json& leaf : summary["costliest_leaves"])
        std::fprintf(out, "    %5.1f %%  leaf %lld at %s sees %lld\n", share(leaf),
                     static_cast<long long>(leaf.value("index", 0)), Place(leaf["centre"]).c_str(),
                     static_cast<long long>(leaf.value("sees", 0)));
    // These are ranked by leaves seen, not by work, so the count takes the place of a share.
    std::fputs("  Largest rows (leaves seen, centre):\n", out);
    for (const Json& leaf : summary["largest_rows"])
        std::fprintf(out, "    %6lld  leaf %lld at %s\n", static_cast<long long>(leaf.value("sees", 0)),
                     static_cast<long long>(leaf.value("index", 0)), Place(leaf["centre"]).c_str());
}
