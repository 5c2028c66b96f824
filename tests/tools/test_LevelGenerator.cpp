/*
 * Judges generated levels by their geometry instead of by stored output. Brushes must be closed
 * boxes facing outwards, and a coarse flood fill from the player start must stay inside a sealed
 * level and escape from one asked for a gap. The fill runs entirely in the CFlood constructor,
 * after which Leaked and Reached just read the result. It takes entity 0 as the player start.
 * Further tests count brushes, faces and distinct planes, and compare repeated generation byte by
 * byte.
 */
#include "core/Entity.h"
#include "core/Material.h"
#include "core/Texture.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

namespace
{

// Every brush is a closed box: six four-vertex faces, one per side, vertices on the side's plane,
// normals and winding pointing out of the box, vertex normals equal to the face normal.
void ExpectClosedBox(const CMesh& mesh)
{
    // ASSERT leaves this helper and not the calling test, so a loop over meshes goes on to the
    // next one.
    ASSERT_EQ(mesh.PolygonCount(), 6) << mesh.Name;
    CBounds box;
    for (const auto& p : mesh.Polygons)
        p->AddToBounds(box);
    EXPECT_EQ(box, mesh.Bounds) << mesh.Name;
    const Vector3 centre = box.Center();
    std::set<std::tuple<float, float, float>> normals;
    for (const auto& p : mesh.Polygons)
    {
        ASSERT_EQ(p->VertexCount, 4) << mesh.Name;
        const Vector3 n = p->Normal;
        // For a unit normal the absolute components add up to 1 only along an axis; (0.6, 0.8, 0)
        // would give 1.4.
        EXPECT_EQ(std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1.0f) << mesh.Name;
        normals.insert({n.x, n.y, n.z});
        const CPlane plane(n, p->Vertices[0].Position);
        EXPECT_EQ(p->Classify(plane), CLASSIFY_ON) << mesh.Name;
        EXPECT_LT(plane.SignedDistance(centre), 0.0f) << mesh.Name << ": normal points into the box";
        // The cross product of two edges from vertex 0 points to the side the winding faces. Its
        // length depends on the face's size, so just the sign against the normal is tested.
        const Vector3 winding = (p->Vertices[1].Position - p->Vertices[0].Position)
                                    .Cross(p->Vertices[2].Position - p->Vertices[0].Position);
        EXPECT_GT(winding.Dot(n), 0.0f) << mesh.Name;
        for (const Vertex& v : p->VertexSpan())
            EXPECT_EQ(v.Normal, n) << mesh.Name;
    }
    // Six faces with six different axis normals mean that no side is doubled and none is left
    // open.
    EXPECT_EQ(normals.size(), 6u) << mesh.Name;
}

void ExpectAllClosedBoxes(const SceneLists& scene)
{
    for (const auto& mesh : scene.Meshes)
    {
        ASSERT_NE(mesh, nullptr);
        ExpectClosedBox(*mesh);
    }
}

// Flood fill over a grid of 4-unit cells (a cell is solid when its centre lies in a brush box)
// from the player start.
class CFlood
{
public:
    explicit CFlood(const SceneLists& scene)
    {
        CBounds all;
        for (const auto& mesh : scene.Meshes)
            if (IsBrush(mesh.get()))
            {
                all.AddPoint(mesh->Bounds.Min);
                all.AddPoint(mesh->Bounds.Max);
            }
        // The grid keeps a layer of free cells around all brushes, so a fill that escapes can
        // reach the border. For brushes from 0 to 8 on an axis the origin is -4 and the count is
        // ceil(12 / 4) + 1 = 4, which covers -4 to 12 with one free cell at either end.
        m_Origin = all.Min - Vector3(CELL, CELL, CELL);
        m_N[0] = static_cast<int>(std::ceil((all.Max.x - m_Origin.x) / CELL)) + 1;
        m_N[1] = static_cast<int>(std::ceil((all.Max.y - m_Origin.y) / CELL)) + 1;
        m_N[2] = static_cast<int>(std::ceil((all.Max.z - m_Origin.z) / CELL)) + 1;
        // A cell is 0 while free, 1 when solid and REACHED once the fill has entered it.
        m_Cells.assign(static_cast<size_t>(m_N[0]) * m_N[1] * m_N[2], 0);
        for (const auto& mesh : scene.Meshes)
            if (IsBrush(mesh.get()))
                MarkSolid(mesh->Bounds);

        // The translation is read from row 3 of the entity's matrix; at() throws if the scene has
        // no entity.
        const Matrix4& start = scene.Entities.at(0)->Matrix;
        const std::array<int, 3> s = CellOf({start.m[3][0], start.m[3][1], start.m[3][2]});
        EXPECT_EQ(m_Cells[At(s)], 0) << "player start inside a brush";
        std::deque<std::array<int, 3>> open{s};
        // Cells are marked when they are queued, not when they are taken out, so no cell enters
        // the queue twice.
        m_Cells[At(s)] = REACHED;
        while (!open.empty())
        {
            const std::array<int, 3> c = open.front();
            open.pop_front();
            // Border cells are not expanded. That also keeps the indexing below in range: a cell
            // off the border has all six neighbours inside the grid.
            if (c[0] == 0 || c[1] == 0 || c[2] == 0 || c[0] == m_N[0] - 1 || c[1] == m_N[1] - 1 ||
                c[2] == m_N[2] - 1)
            {
                m_Leaked = true;
                continue;
            }
            for (int axis = 0; axis < 3; ++axis)
                for (int step : {-1, 1})
                {
                    std::array<int, 3> n = c;
                    n[axis] += step;
                    if (m_Cells[At(n)] == 0)
                    {
                        m_Cells[At(n)] = REACHED;
                        open.push_back(n);
                    }
                }
        }
    }

    // True when the fill reached the border of the grid, outside every brush.
    bool Leaked() const { return m_Leaked; }
    // The point must lie inside the grid, as neither CellOf nor At checks the range.
    bool Reached(const Vector3& p) const { return m_Cells[At(CellOf(p))] == REACHED; }

private:
    // A wall at least this thick contains a cell centre at every position and stops the fill. A
    // thinner one may fall between two centres and let it through, and a gap that holds no centre
    // stays closed.
    static constexpr float CELL = 4.0f;
    static constexpr uint8_t REACHED = 2;

    // The cast truncates towards zero, which equals rounding down only for points at or above the
    // origin.
    std::array<int, 3> CellOf(const Vector3& p) const
    {
        return {static_cast<int>((p.x - m_Origin.x) / CELL), static_cast<int>((p.y - m_Origin.y) / CELL),
                static_cast<int>((p.z - m_Origin.z) / CELL)};
    }
    // x runs fastest, then y, then z: in a grid of 4 x 5 x 6 cells, cell (1, 2, 3) has index (3 *
    // 5 + 2) * 4 + 1 = 69.
    size_t At(const std::array<int, 3>& c) const
    {
        return (static_cast<size_t>(c[2]) * m_N[1] + c[1]) * m_N[0] + c[0];
    }
    void MarkSolid(const CBounds& b)
    {
        // Cells whose centres origin + (k + 0.5) * CELL lie within [min, max].
        auto first = [](float lo, float o) { return static_cast<int>(std::ceil((lo - o) / CELL - 0.5f)); };
        // With origin -4, a box from 0 to 8 gives first = ceil(1 - 0.5) = 1 and last = floor(3 -
        // 0.5) = 2, the cells centred on 2 and 6. A box that holds no centre gives first > last,
        // and the loops mark nothing.
        auto last = [](float hi, float o) { return static_cast<int>(std::floor((hi - o) / CELL - 0.5f)); };
        const float mins[3] = {b.Min.x, b.Min.y, b.Min.z};
        const float maxs[3] = {b.Max.x, b.Max.y, b.Max.z};
        const float origin[3] = {m_Origin.x, m_Origin.y, m_Origin.z};
        int lo[3];
        int hi[3];
        for (int a = 0; a < 3; ++a)
        {
            lo[a] = std::max(first(mins[a], origin[a]), 0);
            hi[a] = std::min(last(maxs[a], origin[a]), m_N[a] - 1);
        }
        for (int z = lo[2]; z <= hi[2]; ++z)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int x = lo[0]; x <= hi[0]; ++x)
                    m_Cells[At({x, y, z})] = 1;
    }

    Vector3 m_Origin;
    int m_N[3] = {0, 0, 0};
    std::vector<uint8_t> m_Cells;
    bool m_Leaked = false;
};

bool Leaks(const SceneLists& scene)
{
    // Builds and fills a whole grid for one answer; tests that also ask for Reached keep the
    // CFlood object instead.
    return CFlood(scene).Leaked();
}

int32_t CountDetail(const SceneLists& scene)
{
    int32_t n = 0;
    for (const auto& mesh : scene.Meshes)
        if (mesh && mesh->IsDetail())
            ++n;
    return n;
}

TEST(LevelGenerator, BoxBrushFacesPointOutwards)
{
    BrushStyle style;
    style.TextureIndex = 2;
    // The six bounds all differ, so a swapped axis or sign shows up in the checks below.
    auto box = MakeBoxBrush({-1, -2, -3}, {4, 5, 6}, style, "Crate");
    ASSERT_NE(box, nullptr);
    ExpectClosedBox(*box);
    EXPECT_EQ(box->Name, "Crate");
    EXPECT_TRUE(box->IsBrush());
    EXPECT_EQ(box->Bounds.Min, Vector3(-1, -2, -3));
    EXPECT_EQ(box->Bounds.Max, Vector3(4, 5, 6));
    for (const auto& p : box->Polygons)
        EXPECT_EQ(p->TextureIndex, 2);
    // Texture coordinates follow world space, so they vary over each face.
    const CPolygon& face = *box->Polygons[0];
    // Vertices 0 and 2 are opposite corners of the face, so they differ in both directions that
    // lie in it.
    EXPECT_NE(face.Vertices[0].tu, face.Vertices[2].tu);
    EXPECT_NE(face.Vertices[0].tv, face.Vertices[2].tv);

    const SceneLists single = GenerateBox({0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(CountBrushes(single), 1);
    EXPECT_EQ(CountBrushPolygons(single), 6);
}

TEST(LevelGenerator, RoomIsSealedUnlessAskedForAGap)
{
    const SceneLists room = GenerateRoom();
    EXPECT_EQ(CountBrushes(room), 6);
    EXPECT_EQ(room.Textures.size(), 1u);
    EXPECT_EQ(room.Materials.size(), 1u);
    ASSERT_EQ(room.Entities.size(), 1u);
    ExpectAllClosedBoxes(room);
    EXPECT_FALSE(Leaks(room));

    // Each side of the interior box is covered by a face lying on it and facing into the room.
    const RoomBox interior = RoomOptions().Interior;
    const CBounds inside(interior.Min, interior.Max);
    const Vector3 centre = inside.Center();
    for (int axis = 0; axis < 3; ++axis)
        for (float sign : {-1.0f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << "axis " << axis << " side " << sign);
            // Only the component of the tested axis is set; the others must be zero for the exact
            // comparison with the face normals.
            Vector3 inward;
            (axis == 0 ? inward.x : axis == 1 ? inward.y : inward.z) = -sign;
            // Becomes the middle of the tested side: the room's centre moved onto the bound along
            // one axis.
            Vector3 onSide = centre;
            const float bound = sign > 0 ? (axis == 0   ? interior.Max.x
                                            : axis == 1 ? interior.Max.y
                                                        : interior.Max.z)
                                         : (axis == 0   ? interior.Min.x
                                            : axis == 1 ? interior.Min.y
                                                        : interior.Min.z);
            (axis == 0 ? onSide.x : axis == 1 ? onSide.y : onSide.z) = bound;
            bool covered = false;
            for (const auto& mesh : room.Meshes)
                for (const auto& p : mesh->Polygons)
                {
                    CBounds face;
                    p->AddToBounds(face);
                    // The point is passed as a box of zero size, so the face has to contain the
                    // middle of the side. The rest of the side is not probed here; the flood fill
                    // above covers the sealing.
                    covered = covered || (p->Normal == inward && face.Intersects(CBounds(onSide, onSide)) &&
                                          face.Intersects(inside));
                }
            EXPECT_TRUE(covered);
        }

    RoomOptions leaky;
    leaky.LeakGap = true;
    const SceneLists open = GenerateRoom(leaky);
    ExpectAllClosedBoxes(open);
    EXPECT_TRUE(Leaks(open));
}

TEST(LevelGenerator, MultiRoomCountsAndSealing)
{
    struct Case
    {
        int32_t X;
        int32_t Z;
        int32_t Pillars;
        bool Jitter;
    };
    const Case cases[] = {{1, 1, 0, false}, {3, 2, 2, false}, {2, 2, 5, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.X << "x" << c.Z << ", " << c.Pillars << " pillars");
        MultiRoomOptions o;
        o.RoomsX = c.X;
        o.RoomsZ = c.Z;
        o.PillarsPerRoom = c.Pillars;
        o.Jitter = c.Jitter;
        o.Seed = 7;
        const SceneLists level = GenerateMultiRoom(o);
        const int32_t rooms = c.X * c.Z;
        // Corridors join neighbours along x and along z. For 3 x 2 rooms that is 2 * 2 + 3 * 1 =
        // 7, and with two pillars per room the expected brush count is 36 + 56 + 12 = 104.
        const int32_t corridors = (c.X - 1) * c.Z + c.X * (c.Z - 1);
        // Six slabs per room, two extra per doorway (two per corridor), four per corridor.
        EXPECT_EQ(CountBrushes(level), 6 * rooms + 8 * corridors + c.Pillars * rooms);
        // The detail mesh comes on top of the brush count, whose formula has no term for it.
        EXPECT_EQ(CountDetail(level), 1);
        EXPECT_EQ(level.Textures.size(), 1u);
        EXPECT_EQ(level.Materials.size(), 1u);
        ASSERT_EQ(level.Entities.size(), 1u);
        // The player start is inside the first room.
        const RoomBox first = MultiRoomInterior(o, 0, 0);
        const Matrix4& start = level.Entities[0]->Matrix;
        EXPECT_TRUE(CBounds(first.Min, first.Max)
                        .Intersects(CBounds({start.m[3][0], start.m[3][1], start.m[3][2]},
                                            {start.m[3][0], start.m[3][1], start.m[3][2]})));
        ExpectAllClosedBoxes(level);
        EXPECT_FALSE(Leaks(level));

        // Only the gap changes, so the leak cannot come from another option.
        o.LeakGap = true;
        EXPECT_TRUE(Leaks(GenerateMultiRoom(o)));
    }
}

TEST(LevelGenerator, MultiRoomDoorwaysConnectEveryRoom)
{
    MultiRoomOptions o;
    o.RoomsX = 3;
    o.RoomsZ = 3;
    o.PillarsPerRoom = 4;
    o.Jitter = true;
    // One fill serves all nine rooms, and any room it reaches must be connected to the player
    // start through open cells.
    const CFlood flood(GenerateMultiRoom(o));
    EXPECT_FALSE(flood.Leaked());
    for (int32_t k = 0; k < o.RoomsZ; ++k)
        for (int32_t i = 0; i < o.RoomsX; ++i)
        {
            SCOPED_TRACE(testing::Message() << "room " << i << ", " << k);
            EXPECT_TRUE(flood.Reached(MultiRoomInterior(o, i, k).Min + Vector3(6, 6, 6)));
        }
}

TEST(LevelGenerator, SizedLevelHitsTheTargetAndStaysSealed)
{
    for (int32_t target : {1000, 4000, 16000})
    {
        SCOPED_TRACE(target);
        const SceneLists level = GenerateSizedLevel(target);
        // Brushes bring six polygons apiece, so a target that is no multiple of six cannot be met
        // exactly: around 1000 the possible counts are 996 and 1002.
        EXPECT_NEAR(CountBrushPolygons(level), target, 6);
        if (target == 1000)
        {
            ExpectAllClosedBoxes(level);
            EXPECT_FALSE(Leaks(level));
        }
    }
}

TEST(LevelGenerator, SameOptionsGiveTheSameSceneBitForBit)
{
    // Joins the raw vertex memory in mesh and polygon order, so a changed order or a single
    // differing bit counts as a difference. Names, materials and entities are not compared.
    auto flatten = [](const SceneLists& scene)
    {
        std::vector<uint8_t> bytes;
        for (const auto& mesh : scene.Meshes)
            for (const auto& p : mesh->Polygons)
            {
                const auto* raw = reinterpret_cast<const uint8_t*>(p->Vertices.get());
                bytes.insert(bytes.end(), raw, raw + sizeof(Vertex) * static_cast<size_t>(p->VertexCount));
            }
        return bytes;
    };
    const auto a = flatten(GenerateSizedLevel(4000, 3));
    EXPECT_EQ(a, flatten(GenerateSizedLevel(4000, 3)));
    // Changing just the second argument must change the vertices, so a generator that ignored it
    // would fail here.
    EXPECT_NE(a, flatten(GenerateSizedLevel(4000, 4)));
}

TEST(LevelGenerator, DegenerateLevels)
{
    const SceneLists slabs = GenerateParallelSlabs(300);
    EXPECT_EQ(CountBrushes(slabs), 6 + 300);
    // The first six meshes are the enclosing brushes, so the slabs start at index 6. A set of 300
    // tops means that no two slabs share a top plane.
    std::set<float> slabTops;
    for (size_t i = 6; i < slabs.Meshes.size(); ++i)
        slabTops.insert(slabs.Meshes[i]->Bounds.Max.y);
    EXPECT_EQ(slabTops.size(), 300u);
    ExpectAllClosedBoxes(slabs);
    EXPECT_FALSE(Leaks(slabs));

    const SceneLists walls = GenerateParallelWalls(40);
    EXPECT_EQ(CountBrushes(walls), 6 + 40);
    ExpectAllClosedBoxes(walls);
    // Forty walls make 41 cells in a row. The point probed below has x = 32 * 41 - 6 = 1306, in
    // the last of them.
    const CFlood chain(walls);
    EXPECT_FALSE(chain.Leaked());
    // The gaps at alternate ends join every cell: the far end is reachable from the start.
    EXPECT_TRUE(chain.Reached({32.0f * 41 - 6, 64, 128}));
    std::set<float> wallPlanes;
    for (size_t i = 6; i < walls.Meshes.size(); ++i)
        wallPlanes.insert(walls.Meshes[i]->Bounds.Min.x);
    EXPECT_EQ(wallPlanes.size(), 40u);
}

} // namespace
