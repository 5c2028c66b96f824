#pragma once

// What hidden surface removal needs to clip one mesh against another without looking at every polygon of
// the other: where the solid space of a mesh's tree can claim anything, and the polygons of a tree filed
// by place, so that only those near that space are looked at.
//
// The pair phase clips a mesh's polygons against the solid tree of each mesh it meets. A mesh that meets
// many others (a floor under rows of walls) gathers a fragment for every one of them, so walking all its
// polygons for every pair costs the square of the meshes. A polygon that lies away from the other tree's
// solid space comes out of a clip unchanged (its splits are all undone), so leaving it out of the clip
// changes nothing but the time.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class CBSPTree;
class CPolygonBase;

// An axis-aligned box in double precision; Min above Max on an axis means empty.
struct ReachBox
{
    double Min[3] = {0.0, 0.0, 0.0};
    double Max[3] = {-1.0, -1.0, -1.0};

    bool Intersects(const ReachBox& o) const
    {
        for (int a = 0; a < 3; ++a)
            if (Min[a] > o.Max[a] || Max[a] < o.Min[a])
                return false;
        return true;
    }
};

// Where a tree's solid space can claim a polygon. Every point that a clip against the tree can send into a
// solid leaf (within the plane tolerance on every plane of its way there, with room for the rounding of
// the splits) lies in Box.
struct SolidReach
{
    // False when no box is known (solid space without bounds, such as behind a lone quad, or a tree too
    // large to work out): then every polygon must be looked at.
    bool Bounded = false;
    // The solid space is one cell of axis-aligned planes: then a polygon that does not meet Box is also
    // never found touching the solid by CBSPTree::PolygonTouchesSolid, which follows a polygon without
    // splitting it (for slanted planes that test also accepts some polygons that lie off the solid).
    bool TouchExact = false;
    ReachBox Box;
};

// Works out the reach of a compiled tree's solid space.
SolidReach ComputeSolidReach(const CBSPTree& tree);

// The polygons of one tree filed by place in grids of cubes, one grid per power of two of the cube's edge.
// A polygon is filed the first time a query sees it (a tree only ever appends polygons, and neither moves
// nor drops one), under the box of its vertices widened for the rounding of later splits, in the finest
// grid where that box spans at most two cubes on every axis; a polygon without a usable box is looked at
// by every query. A polygon that a query finds Removed must stay so (as in hidden surface removal, where a
// clip puts back only what it split itself, before the next query).
class CPolygonGrid
{
public:
    // `cell`: edge of the finest grid's cubes (> 0).
    explicit CPolygonGrid(double cell);

    // The indices, ascending, of the polygons of `tree` whose widened box meets `box`, without the Removed
    // ones unless `withRemoved`. Throws std::bad_alloc when memory runs out.
    void Query(const CBSPTree& tree, const ReachBox& box, bool withRemoved, std::vector<int32_t>& out);

private:
    static constexpr int32_t kLevels = 48;
    struct Key
    {
        int64_t X, Y, Z;
        int32_t Level;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash
    {
        size_t operator()(const Key& k) const;
    };
    // The polygons of a cube; those found removed move on to Removed.
    struct Entries
    {
        std::vector<int32_t> Live;
        std::vector<int32_t> Removed;
    };
    void File(const CBSPTree& tree);
    bool CellRange(const ReachBox& box, int32_t level, int64_t lo[3], int64_t hi[3]) const;
    template <class Take> void TakeFrom(Entries& entries, const CBSPTree& tree, bool withRemoved, Take& take);

    double m_Cell;
    std::unordered_map<Key, Entries, KeyHash> m_Cells;
    Entries m_Loose;     // looked at by every query
    uint64_t m_Used = 0; // bit per level that holds a polygon
    int64_t m_LevelCount[kLevels] = {};
    std::vector<ReachBox> m_Boxes; // widened box of each filed polygon
    std::vector<uint32_t> m_Stamp; // last query that took each polygon
    uint32_t m_Query = 0;
};
