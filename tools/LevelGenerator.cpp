// Levels are assembled from axis-aligned box brushes only, because boxes make sealing easy to
// reason about: a room is six slabs that overlap at the edges, a doorway replaces one slab by three
// (two jambs and a lintel) and a corridor is four slabs that reach through both walls. Overlaps are
// deliberate: they are what hidden surface removal exists for.
#include "tools/LevelGenerator.h"

#include "core/Entity.h"
#include "core/Material.h"
#include "core/Matrix4.h"
#include "core/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

uint64_t CLevelRandom::Next()
{
    m_State += 0x9E3779B97F4A7C15ull;
    uint64_t z = m_State;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int32_t CLevelRandom::Range(int32_t lo, int32_t hi)
{
    if (hi <= lo)
        return lo;
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
    return static_cast<int32_t>(lo + static_cast<int64_t>(Next() % span));
}

namespace
{

float& Axis(Vector3& v, int a)
{
    return a == 0 ? v.x : (a == 1 ? v.y : v.z);
}
float Axis(const Vector3& v, int a)
{
    return a == 0 ? v.x : (a == 1 ? v.y : v.z);
}

// Per face: the axis it is perpendicular to, the side, and two tangent axes u, v with u x v equal
// to the outward normal, so that (v1 - v0) x (v2 - v0) points outwards.
struct FaceLayout
{
    int NormalAxis;
    float Sign;
    int U;
    int V;
};
constexpr FaceLayout BOX_FACES[6] = {{0, -1.0f, 2, 1}, {0, 1.0f, 1, 2},  {1, -1.0f, 0, 2},
                                     {1, 1.0f, 2, 0},  {2, -1.0f, 1, 0}, {2, 1.0f, 0, 1}};

// Doorway in one wall of a room: centre along the wall and width; height from the floor.
struct Door
{
    bool Present = false;
    float Centre = 0.0f;
    float Width = 0.0f;
    float Height = 0.0f;
};

// Room sides in the order -x, +x, -z, +z.
enum RoomSide
{
    SIDE_NEG_X = 0,
    SIDE_POS_X = 1,
    SIDE_NEG_Z = 2,
    SIDE_POS_Z = 3,
};

class LevelBuilder
{
public:
    SceneLists Scene;
    BrushStyle Style{0, 1.0f / 64.0f, 0};

    void Brush(const Vector3& min, const Vector3& max)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "Brush%04d", m_BrushCounter++);
        Scene.Meshes.push_back(MakeBoxBrush(min, max, Style, name));
    }

    void Detail(const Vector3& min, const Vector3& max)
    {
        BrushStyle detail = Style;
        detail.MeshStyle = MESH_STYLE_DETAIL;
        Scene.Meshes.push_back(MakeBoxBrush(min, max, detail, "Detail"));
    }

    // The six slabs of a room around interior r with walls of thickness t; a wall with a door is
    // split into two jambs and a lintel. Floor and ceiling span the whole outer box.
    void RoomShell(const RoomBox& r, float t, const Door (&doors)[4])
    {
        const Vector3 outMin = r.Min - Vector3(t, t, t);
        const Vector3 outMax = r.Max + Vector3(t, t, t);
        Brush(outMin, {outMax.x, r.Min.y, outMax.z});
        Brush({outMin.x, r.Max.y, outMin.z}, outMax);
        for (int side = 0; side < 4; ++side)
        {
            // Walls across x run along z and the other way round.
            const int along = side < 2 ? 2 : 0;
            const int across = side < 2 ? 0 : 2;
            Vector3 wallMin = outMin;
            Vector3 wallMax = outMax;
            if (side % 2 == 0)
                Axis(wallMax, across) = Axis(r.Min, across);
            else
                Axis(wallMin, across) = Axis(r.Max, across);
            const Door& door = doors[side];
            if (!door.Present)
            {
                Brush(wallMin, wallMax);
                continue;
            }
            const float lo = door.Centre - door.Width / 2.0f;
            const float hi = door.Centre + door.Width / 2.0f;
            Vector3 jambMax = wallMax;
            Axis(jambMax, along) = lo;
            Brush(wallMin, jambMax);
            Vector3 jambMin = wallMin;
            Axis(jambMin, along) = hi;
            Brush(jambMin, wallMax);
            Vector3 lintelMin = wallMin;
            Vector3 lintelMax = wallMax;
            Axis(lintelMin, along) = lo;
            Axis(lintelMax, along) = hi;
            lintelMin.y = r.Min.y + door.Height;
            Brush(lintelMin, lintelMax);
        }
    }

    // A corridor along axis `along` (0 = x, 2 = z) from the inner face of one room's wall (from) to
    // the inner face of the next room's wall (to), with its door centred at `centre` on the other
    // horizontal axis; floor level y0.
    void Corridor(int along, float from, float to, float centre, const Door& door, float y0, float t)
    {
        const int across = along == 0 ? 2 : 0;
        const float lo = centre - door.Width / 2.0f;
        const float hi = centre + door.Width / 2.0f;
        auto box = [&](float aLo, float aHi, float yLo, float yHi)
        {
            Vector3 min;
            Vector3 max;
            Axis(min, along) = from;
            Axis(max, along) = to;
            Axis(min, across) = aLo;
            Axis(max, across) = aHi;
            min.y = yLo;
            max.y = yHi;
            Brush(min, max);
        };
        box(lo - t, hi + t, y0 - t, y0);
        box(lo - t, hi + t, y0 + door.Height, y0 + door.Height + t);
        box(lo - t, lo, y0 - t, y0 + door.Height + t);
        box(hi, hi + t, y0 - t, y0 + door.Height + t);
    }

    // One texture, one material and a player start at `start`.
    void StandardEntries(const Vector3& start)
    {
        auto texture = std::make_unique<CTexture>();
        texture->Source = 0;
        texture->Name = "wall";
        Scene.Textures.push_back(std::move(texture));

        auto material = std::make_unique<CMaterial>();
        material->Name = "Default";
        for (int c = 0; c < 4; ++c)
        {
            material->Diffuse[c] = 1.0f;
            material->Ambient[c] = 0.5f;
        }
        Scene.Materials.push_back(std::move(material));

        auto entity = std::make_unique<CEntity>();
        entity->SetName("info_player_start");
        entity->Code = 1;
        entity->Matrix.m[3][0] = start.x;
        entity->Matrix.m[3][1] = start.y;
        entity->Matrix.m[3][2] = start.z;
        Scene.Entities.push_back(std::move(entity));
    }

private:
    int32_t m_BrushCounter = 0;
};

// Pillars per room given by a function of the room index; the sized level spreads them unevenly.
template <class PillarCount> SceneLists BuildMultiRoom(const MultiRoomOptions& o, PillarCount pillarsOf)
{
    LevelBuilder b;
    CLevelRandom random(o.Seed);
    const int32_t nx = std::max(o.RoomsX, 1);
    const int32_t nz = std::max(o.RoomsZ, 1);
    const float t = o.WallThickness;

    // Door offsets are chosen per shared wall up front, so they do not depend on room order.
    auto doorOffset = [&](float wallLength)
    {
        if (!o.Jitter)
            return 0.0f;
        const float room = (wallLength - o.DoorWidth) / 2.0f - t;
        const int32_t steps = room > 0.0f ? static_cast<int32_t>(room / 8.0f) : 0;
        return static_cast<float>(random.Range(-steps, steps)) * 8.0f;
    };
    std::vector<float> offsetX(static_cast<size_t>(nx * nz), 0.0f);
    std::vector<float> offsetZ(static_cast<size_t>(nx * nz), 0.0f);
    for (int32_t r = 0; r < nx * nz; ++r)
    {
        offsetX[static_cast<size_t>(r)] = doorOffset(o.RoomDepth);
        offsetZ[static_cast<size_t>(r)] = doorOffset(o.RoomWidth);
    }

    for (int32_t k = 0; k < nz; ++k)
    {
        for (int32_t i = 0; i < nx; ++i)
        {
            const int32_t index = k * nx + i;
            const RoomBox r = MultiRoomInterior(o, i, k);
            const float midX = (r.Min.x + r.Max.x) / 2.0f;
            const float midZ = (r.Min.z + r.Max.z) / 2.0f;
            Door doors[4];
            // Door towards +x neighbour is owned by this room; towards -x by the neighbour.
            auto door = [&](float centre) { return Door{true, centre, o.DoorWidth, o.DoorHeight}; };
            if (i + 1 < nx)
                doors[SIDE_POS_X] = door(midZ + offsetX[static_cast<size_t>(index)]);
            if (i > 0)
                doors[SIDE_NEG_X] = door(midZ + offsetX[static_cast<size_t>(index - 1)]);
            if (k + 1 < nz)
                doors[SIDE_POS_Z] = door(midX + offsetZ[static_cast<size_t>(index)]);
            if (k > 0)
                doors[SIDE_NEG_Z] = door(midX + offsetZ[static_cast<size_t>(index - nx)]);
            if (o.LeakGap && index == nx * nz - 1 && i + 1 == nx)
                doors[SIDE_POS_X] = door(midZ);
            b.RoomShell(r, t, doors);

            if (i + 1 < nx)
            {
                const RoomBox next = MultiRoomInterior(o, i + 1, k);
                b.Corridor(0, r.Max.x, next.Min.x, doors[SIDE_POS_X].Centre, doors[SIDE_POS_X], r.Min.y, t);
            }
            if (k + 1 < nz)
            {
                const RoomBox next = MultiRoomInterior(o, i, k + 1);
                b.Corridor(2, r.Max.z, next.Min.z, doors[SIDE_POS_Z].Centre, doors[SIDE_POS_Z], r.Min.y, t);
            }

            // Pillars on a q x q grid of cells, centred in their cells; they reach into floor and
            // ceiling so that each overlaps two brushes.
            const int32_t pillars = std::max(pillarsOf(index), 0);
            const int32_t q = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(pillars))));
            const float cellX = (r.Max.x - r.Min.x) / static_cast<float>(std::max(q, 1));
            const float cellZ = (r.Max.z - r.Min.z) / static_cast<float>(std::max(q, 1));
            for (int32_t p = 0; p < pillars; ++p)
            {
                const float cx = r.Min.x + cellX * (static_cast<float>(p % q) + 0.5f);
                const float cz = r.Min.z + cellZ * (static_cast<float>(p / q) + 0.5f);
                float factor = 0.2f;
                if (o.Jitter)
                    factor = 0.15f + 0.05f * static_cast<float>(random.Range(0, 2));
                const float hx = cellX * factor;
                const float hz = cellZ * factor;
                b.Brush({cx - hx, r.Min.y - t / 2.0f, cz - hz}, {cx + hx, r.Max.y + t / 2.0f, cz + hz});
            }

            if (index == 0)
            {
                const float cx = q > 0 ? cellX : r.Max.x - r.Min.x;
                const float cz = q > 0 ? cellZ : r.Max.z - r.Min.z;
                if (o.DetailMesh)
                {
                    const float height = std::min(cx * 0.2f, (r.Max.y - r.Min.y) / 2.0f);
                    b.Detail({r.Max.x - cx * 0.25f, r.Min.y, r.Max.z - cz * 0.25f},
                             {r.Max.x - cx * 0.05f, r.Min.y + height, r.Max.z - cz * 0.05f});
                }
                const float eye = std::min(32.0f, (r.Max.y - r.Min.y) / 4.0f);
                b.StandardEntries({r.Min.x + cx * 0.15f, r.Min.y + eye, r.Min.z + cz * 0.15f});
            }
        }
    }
    return std::move(b.Scene);
}

} // namespace

std::unique_ptr<CMesh> MakeBoxBrush(const Vector3& min, const Vector3& max, const BrushStyle& style,
                                    const std::string& name)
{
    auto mesh = std::make_unique<CMesh>();
    mesh->Name = name;
    mesh->Style = style.MeshStyle;
    if (mesh->AddPolygons(6) < 0)
        return nullptr;
    for (int f = 0; f < 6; ++f)
    {
        const FaceLayout& face = BOX_FACES[f];
        CPolygon& polygon = *mesh->Polygons[static_cast<size_t>(f)];
        if (polygon.AddVertices(4) < 0)
            return nullptr;
        Vector3 normal;
        Axis(normal, face.NormalAxis) = face.Sign;
        polygon.Normal = normal;
        polygon.TextureIndex = style.TextureIndex;
        // Corners (u-, v-), (u+, v-), (u+, v+), (u-, v+).
        static constexpr int CORNER_U[4] = {0, 1, 1, 0};
        static constexpr int CORNER_V[4] = {0, 0, 1, 1};
        for (int c = 0; c < 4; ++c)
        {
            Vertex& vertex = polygon.Vertices[c];
            Axis(vertex.Position, face.NormalAxis) = Axis(face.Sign > 0.0f ? max : min, face.NormalAxis);
            Axis(vertex.Position, face.U) = Axis(CORNER_U[c] ? max : min, face.U);
            Axis(vertex.Position, face.V) = Axis(CORNER_V[c] ? max : min, face.V);
            vertex.Normal = normal;
            vertex.tu = Axis(vertex.Position, face.U) * style.TexelScale;
            vertex.tv = Axis(vertex.Position, face.V) * style.TexelScale;
        }
    }
    mesh->ComputeBounds();
    return mesh;
}

SceneLists GenerateBox(const Vector3& min, const Vector3& max)
{
    LevelBuilder b;
    b.Brush(min, max);
    return std::move(b.Scene);
}

SceneLists GenerateRoom(const RoomOptions& options)
{
    LevelBuilder b;
    const RoomBox& r = options.Interior;
    Door doors[4];
    if (options.LeakGap)
    {
        const float depth = r.Max.z - r.Min.z;
        const float height = r.Max.y - r.Min.y;
        doors[SIDE_POS_X] = Door{true, (r.Min.z + r.Max.z) / 2.0f, depth / 4.0f, height / 2.0f};
    }
    b.RoomShell(r, options.WallThickness, doors);
    const Vector3 centre = (r.Min + r.Max) / 2.0f;
    b.StandardEntries({centre.x, r.Min.y + std::min(32.0f, (r.Max.y - r.Min.y) / 4.0f), centre.z});
    return std::move(b.Scene);
}

RoomBox MultiRoomInterior(const MultiRoomOptions& o, int32_t i, int32_t k)
{
    const float pitchX = o.RoomWidth + 2.0f * o.WallThickness + o.CorridorLength;
    const float pitchZ = o.RoomDepth + 2.0f * o.WallThickness + o.CorridorLength;
    const Vector3 min(static_cast<float>(i) * pitchX, 0.0f, static_cast<float>(k) * pitchZ);
    return {min, min + Vector3(o.RoomWidth, o.RoomHeight, o.RoomDepth)};
}

SceneLists GenerateMultiRoom(const MultiRoomOptions& options)
{
    return BuildMultiRoom(options, [&](int32_t) { return options.PillarsPerRoom; });
}

RoomGrid ParseRoomGrid(const std::string& name)
{
    const std::string prefix = "rooms-";
    if (name.rfind(prefix, 0) != 0)
        return {};
    size_t at = prefix.size();
    auto number = [&](int64_t& value)
    {
        const size_t start = at;
        value = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - start < 7)
            value = value * 10 + (name[at++] - '0');
        return at > start;
    };
    int64_t rooms = 0, pillars = 0;
    if (!number(rooms) || rooms < 1)
        return {};
    if (at < name.size() && (name.compare(at, 2, "-p") != 0 || (at += 2, !number(pillars))))
        return {};
    if (at != name.size())
        return {};
    RoomGrid grid;
    grid.Side = std::max(1, static_cast<int32_t>(std::lround(std::sqrt(static_cast<double>(rooms)))));
    grid.Pillars = static_cast<int32_t>(pillars);
    return grid;
}

SceneLists GenerateRoomGrid(const RoomGrid& grid)
{
    MultiRoomOptions options;
    options.RoomsX = grid.Side;
    options.RoomsZ = grid.Side;
    options.PillarsPerRoom = grid.Pillars;
    options.Jitter = true;
    options.Seed = 1;
    return GenerateMultiRoom(options);
}

SceneLists GenerateSizedLevel(int32_t targetPolygons, uint32_t seed)
{
    const int32_t targetBrushes = std::max((targetPolygons + 3) / 6, 1);
    // The skeleton of an n x n grid: six slabs per room, and per joint two extra jamb/lintel slabs on
    // each side plus four corridor slabs. Take the largest grid whose skeleton is at most half the
    // brushes, and fill the rest with pillars.
    auto skeleton = [](int32_t n) { return 6 * n * n + 8 * 2 * n * (n - 1); };
    int32_t n = 1;
    while (skeleton(n + 1) <= targetBrushes / 2)
        ++n;
    const int32_t rooms = n * n;
    const int32_t pillars = std::max(targetBrushes - skeleton(n), 0);

    MultiRoomOptions o;
    o.RoomsX = n;
    o.RoomsZ = n;
    o.Jitter = true;
    o.Seed = seed;
    const int32_t perRoomMax = (pillars + rooms - 1) / rooms;
    const int32_t q = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(perRoomMax))));
    // Cells of at least 32 units keep the pillars apart.
    o.RoomWidth = std::max(256.0f, 32.0f * static_cast<float>(q));
    o.RoomDepth = o.RoomWidth;
    return BuildMultiRoom(o,
                          [&](int32_t room) { return pillars / rooms + (room < pillars % rooms ? 1 : 0); });
}

SceneLists GenerateParallelSlabs(int32_t count)
{
    LevelBuilder b;
    const int32_t n = std::max(count, 0);
    const RoomBox r{{0.0f, 0.0f, 0.0f}, {256.0f, 8.0f * static_cast<float>(n) + 4.0f, 256.0f}};
    b.RoomShell(r, 16.0f, {});
    for (int32_t s = 0; s < n; ++s)
    {
        const float y = 4.0f + 8.0f * static_cast<float>(s);
        b.Brush({16.0f, y, 16.0f}, {240.0f, y + 2.0f, 240.0f});
    }
    b.StandardEntries({128.0f, 2.0f, 128.0f});
    return std::move(b.Scene);
}

SceneLists GenerateParallelWalls(int32_t count)
{
    LevelBuilder b;
    const int32_t n = std::max(count, 0);
    const RoomBox r{{0.0f, 0.0f, 0.0f}, {32.0f * static_cast<float>(n + 1), 128.0f, 256.0f}};
    b.RoomShell(r, 16.0f, {});
    for (int32_t w = 0; w < n; ++w)
    {
        const float x = 32.0f * static_cast<float>(w + 1);
        const float zLo = w % 2 == 0 ? 0.0f : 64.0f;
        const float zHi = w % 2 == 0 ? 192.0f : 256.0f;
        b.Brush({x - 2.0f, 0.0f, zLo}, {x + 2.0f, 128.0f, zHi});
    }
    b.StandardEntries({16.0f, 32.0f, 128.0f});
    return std::move(b.Scene);
}

SceneLists GenerateIdenticalQuads(int32_t count)
{
    SceneLists scene;
    for (int32_t k = 0; k < count; ++k)
    {
        auto mesh = MakeBoxBrush({0.0f, -1.0f, 0.0f}, {256.0f, 0.0f, 256.0f});
        if (!mesh)
            break;
        // Keep only the +y face (faces -x, +x, -y, +y, -z, +z).
        std::unique_ptr<CPolygon> top = std::move(mesh->Polygons[3]);
        mesh->Polygons.clear();
        mesh->Polygons.push_back(std::move(top));
        mesh->ComputeBounds();
        scene.Meshes.push_back(std::move(mesh));
    }
    return scene;
}

SceneLists GenerateWallRows(int32_t count)
{
    LevelBuilder b;
    const int32_t n = std::max(count, 0);
    const int32_t perRow = 100;
    const int32_t rows = (n + perRow - 1) / perRow;
    b.Brush({-16.0f, -16.0f, -16.0f},
            {64.0f * perRow + 16.0f, 0.0f, 64.0f * static_cast<float>(rows) + 16.0f});
    for (int32_t w = 0; w < n; ++w)
    {
        const float x = 64.0f * static_cast<float>(w % perRow);
        const float z = 64.0f * static_cast<float>(w / perRow);
        b.Brush({x, 0.0f, z}, {x + 56.0f, 128.0f, z + 8.0f});
    }
    return std::move(b.Scene);
}

SceneLists GenerateTJunctionRow(int32_t count)
{
    SceneLists scene;
    const int32_t n = std::max(count, 0);
    const float length = static_cast<float>(n);
    scene.Meshes.push_back(MakeBoxBrush({0.0f, -1.0f, 0.0f}, {length, 0.0f, 1.0f}));
    for (int32_t k = 0; k < n; ++k)
    {
        const float x = static_cast<float>(k);
        scene.Meshes.push_back(MakeBoxBrush({x, 0.0f, 0.0f}, {x + 1.0f, 1.0f, 1.0f}));
    }
    return scene;
}

int32_t CountBrushes(const SceneLists& scene)
{
    int32_t count = 0;
    for (const auto& mesh : scene.Meshes)
        if (IsBrush(mesh.get()))
            ++count;
    return count;
}

int32_t CountBrushPolygons(const SceneLists& scene)
{
    int32_t count = 0;
    for (const auto& mesh : scene.Meshes)
        if (IsBrush(mesh.get()))
            count += mesh->PolygonCount();
    return count;
}
