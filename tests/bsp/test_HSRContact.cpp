// Hidden surface removal where brushes touch, at orientations other than the axes. A touching face is
// decided by whether the two coplanar faces point the same way; that decision must not depend on how the
// contact plane is turned, or a wall between two diagonal brushes keeps one of its two inner faces and
// opens the solid to the flood fill.

#include "bsp/HSRProcessor.h"

#include "core/Mesh.h"
#include "core/Status.h"
#include "driver/Compiler.h"
#include "driver/LeakTracer.h"
#include "driver/MemorySink.h"
#include "files/MapFile.h"
#include "tests/support/MapBuilder.h"
#include "tests/support/SceneBuilders.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Axis3 = std::array<double, 3>;

Axis3 Normalised(const Axis3& a)
{
    const double length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return {a[0] / length, a[1] / length, a[2] / length};
}

Axis3 Cross(const Axis3& a, const Axis3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A right-handed frame whose first axis is `u`: local x, y, z map to U, V, W.
struct Frame
{
    Axis3 U, V, W;
    Vector3 Origin;

    Vector3 Direction(const Vector3& local) const
    {
        return Vector3(static_cast<float>(U[0] * local.x + V[0] * local.y + W[0] * local.z),
                       static_cast<float>(U[1] * local.x + V[1] * local.y + W[1] * local.z),
                       static_cast<float>(U[2] * local.x + V[2] * local.y + W[2] * local.z));
    }
    Vector3 Point(const Vector3& local) const
    {
        const Vector3 d(static_cast<float>(U[0] * local.x + V[0] * local.y + W[0] * local.z + Origin.x),
                        static_cast<float>(U[1] * local.x + V[1] * local.y + W[1] * local.z + Origin.y),
                        static_cast<float>(U[2] * local.x + V[2] * local.y + W[2] * local.z + Origin.z));
        return d;
    }
};

Frame MakeFrame(const Axis3& u, const Axis3& helper, const Vector3& origin)
{
    Frame f;
    f.U = Normalised(u);
    f.W = Normalised(Cross(f.U, helper));
    f.V = Cross(f.W, f.U);
    f.Origin = origin;
    return f;
}

// The box min..max of the local frame, placed in the world: positions rounded to floats once.
std::unique_ptr<CMesh> FramedBox(const Frame& frame, const Vector3& min, const Vector3& max, int16_t tag)
{
    std::unique_ptr<CMesh> mesh = MakeBox(min, max, tag);
    for (const auto& polygon : mesh->Polygons)
    {
        polygon->Normal = frame.Direction(polygon->Normal);
        for (Vertex& v : polygon->VertexSpan())
        {
            v.Position = frame.Point(v.Position);
            v.Normal = polygon->Normal;
        }
    }
    mesh->ComputeBounds();
    return mesh;
}

double Area(const CPolygon& p)
{
    double x = 0.0, y = 0.0, z = 0.0;
    const Vector3& o = p.Vertices[0].Position;
    for (int32_t i = 1; i + 1 < p.VertexCount; ++i)
    {
        const Vector3 a = p.Vertices[i].Position - o;
        const Vector3 b = p.Vertices[i + 1].Position - o;
        x += static_cast<double>(a.y) * b.z - static_cast<double>(a.z) * b.y;
        y += static_cast<double>(a.z) * b.x - static_cast<double>(a.x) * b.z;
        z += static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x;
    }
    return 0.5 * std::sqrt(x * x + y * y + z * z);
}

Axis3 Centroid(const CPolygon& p)
{
    Axis3 c = {0.0, 0.0, 0.0};
    for (const Vertex& v : p.VertexSpan())
    {
        c[0] += v.Position.x;
        c[1] += v.Position.y;
        c[2] += v.Position.z;
    }
    for (double& x : c)
        x /= p.VertexCount;
    return c;
}

double Dot(const Axis3& a, const Vector3& b)
{
    return a[0] * b.x + a[1] * b.y + a[2] * b.z;
}

// Area of the result's faces of mesh `tag` that lie on the plane through `point` with normal `normal` and
// face along `facing` (+1) or against it (-1).
double AreaOnPlane(const CMesh& mesh, const Axis3& normal, const Vector3& point, double facing, int16_t tag)
{
    const double dist = Dot(normal, point);
    double area = 0.0;
    for (const auto& p : mesh.Polygons)
    {
        const Axis3 c = Centroid(*p);
        const double offset = normal[0] * c[0] + normal[1] * c[1] + normal[2] * c[2] - dist;
        if (p->TextureIndex == tag && std::fabs(offset) < 1e-3 && Dot(normal, p->Normal) * facing > 0.5)
            area += Area(*p);
    }
    return area;
}

std::unique_ptr<CMesh> RunHSR(const std::vector<CMesh*>& meshes)
{
    CHSRProcessor processor;
    for (CMesh* mesh : meshes)
        EXPECT_TRUE(processor.AddMesh(mesh));
    EXPECT_EQ(processor.Process(), RESULT_OK);
    return processor.TakeResult();
}

struct Orientation
{
    const char* Name;
    Axis3 Contact; // the outward normal of the first box's touching face
    Axis3 Helper;  // any direction off the contact normal, to complete the frame
};

// Turned so that the normal's components sum to 0 (a sum-of-differences facing test takes the opposite
// normal for the same one), and turned so that they do not.
const Orientation ORIENTATIONS[] = {
    {"axis", {1, 0, 0}, {0, 0, 1}},
    {"45 degrees about z, components cancel", {1, -1, 0}, {0, 0, 1}},
    {"45 degrees about z, components add", {1, 1, 0}, {0, 0, 1}},
    {"30 degrees about z", {0.8660254037844386, 0.5, 0}, {0, 0, 1}},
    {"tilted out of every axis plane, components cancel", {1, 1, -2}, {1, -1, 0}},
};

} // namespace

TEST(HSRContact, FaceToFaceBrushesLoseBothTouchingFacesAtAnyOrientation)
{
    // B sits against A's local +x face, shifted along local y by half its width: each touching face keeps
    // the half that the other box does not cover (32 x 16 = 512).
    for (const Orientation& o : ORIENTATIONS)
    {
        SCOPED_TRACE(o.Name);
        const Frame frame = MakeFrame(o.Contact, o.Helper, Vector3(-136.0f, 744.0f, 40.0f));
        std::unique_ptr<CMesh> a = FramedBox(frame, {0, 0, 0}, {64, 32, 32}, 0);
        std::unique_ptr<CMesh> b = FramedBox(frame, {64, 16, 0}, {96, 48, 32}, 1);
        const std::unique_ptr<CMesh> result = RunHSR({a.get(), b.get()});
        ASSERT_NE(result, nullptr);
        const Vector3 contact = frame.Point({64, 0, 0});
        EXPECT_NEAR(AreaOnPlane(*result, frame.U, contact, +1.0, 0), 512.0, 0.5);
        EXPECT_NEAR(AreaOnPlane(*result, frame.U, contact, -1.0, 1), 512.0, 0.5);
        EXPECT_EQ(AreaOnPlane(*result, frame.U, contact, -1.0, 0), 0.0);
        EXPECT_EQ(AreaOnPlane(*result, frame.U, contact, +1.0, 1), 0.0);
    }
}

TEST(HSRContact, OfTwoSameFacingCoplanarFacesTheEarlierMeshsGoesAtAnyOrientation)
{
    // Both boxes rest on the local plane x = 0 and overlap over half of A; their faces there point the same
    // way (-U) and coincide over 32 x 32.
    for (const Orientation& o : ORIENTATIONS)
    {
        SCOPED_TRACE(o.Name);
        const Frame frame = MakeFrame(o.Contact, o.Helper, Vector3(-136.0f, 744.0f, 40.0f));
        std::unique_ptr<CMesh> a = FramedBox(frame, {0, 0, 0}, {32, 64, 32}, 0);
        std::unique_ptr<CMesh> b = FramedBox(frame, {0, 32, 0}, {32, 96, 32}, 1);
        const std::unique_ptr<CMesh> result = RunHSR({a.get(), b.get()});
        ASSERT_NE(result, nullptr);
        const Vector3 base = frame.Point({0, 0, 0});
        EXPECT_NEAR(AreaOnPlane(*result, frame.U, base, -1.0, 0), 1024.0, 0.5);
        EXPECT_NEAR(AreaOnPlane(*result, frame.U, base, -1.0, 1), 2048.0, 0.5);
    }
}

namespace
{

// Signed distance of a point from the plane of a brush face (outward normal).
double Distance(const CPolygon& face, const Axis3& point)
{
    const Vector3& v = face.Vertices[0].Position;
    return face.Normal.x * (point[0] - v.x) + face.Normal.y * (point[1] - v.y) +
           face.Normal.z * (point[2] - v.z);
}

// True when `point` lies in the closed solid of the convex brush and on none of its faces that point the
// way `normal` does: a face there is either buried or pressed against an opposite face, and hidden.
bool HiddenBy(const CMesh& brush, const Axis3& point, const Vector3& normal)
{
    bool onSameFacingFace = false;
    for (const auto& face : brush.Polygons)
    {
        const double d = Distance(*face, point);
        if (d > 0.01)
            return false;
        if (d >= -0.01 && face->Normal.Dot(normal) > 0.0f)
            onSameFacingFace = true;
    }
    return !onSameFacingFace;
}

} // namespace

TEST(HSRContact, ImportedDiagonalBrushesKeepNoFaceInsideTheOther)
{
    // Pairs of diagonal brushes from real levels: a wall split along a 45-degree plane, and two beams that
    // meet at a mitre.
    struct Case
    {
        const char* Name;
        const char* Brushes;
    };
    const Case cases[] = {
        {"split diagonal wall", "{\n"
                                "( -176 784 0 ) ( -176 784 32 ) ( -112 720 32 ) A 0 0 0 1 1\n"
                                "( -136 744 32 ) ( -136 744 0 ) ( -64 816 0 ) A 0 0 0 1 1\n"
                                "( -104 856 32 ) ( -104 856 0 ) ( -40 792 0 ) A 0 0 0 1 1\n"
                                "( -112 720 0 ) ( -112 720 32 ) ( -40 792 32 ) A 0 0 0 1 1\n"
                                "( -176 856 80 ) ( -104 856 80 ) ( -40 792 80 ) A 0 0 0 1 1\n"
                                "( -104 856 -32 ) ( -176 856 -32 ) ( -112 720 -32 ) A 0 0 0 1 1\n"
                                "}\n{\n"
                                "( -200 808 0 ) ( -200 808 32 ) ( -136 744 32 ) A 0 0 0 1 1\n"
                                "( -200 808 32 ) ( -200 808 0 ) ( -128 880 0 ) A 0 0 0 1 1\n"
                                "( -128 880 32 ) ( -128 880 0 ) ( -64 816 0 ) A 0 0 0 1 1\n"
                                "( -136 744 0 ) ( -136 744 32 ) ( -64 816 32 ) A 0 0 0 1 1\n"
                                "( -200 880 96 ) ( -128 880 96 ) ( -64 816 96 ) A 0 0 0 1 1\n"
                                "( -128 880 -32 ) ( -200 880 -32 ) ( -136 744 -32 ) A 0 0 0 1 1\n"
                                "}\n"},
        {"mitre", "{\n"
                  "( 128 1808 336 ) ( 128 1808 320 ) ( 128 1472 320 ) A 0 0 90 -1 -1\n"
                  "( 64 1472 384 ) ( 64 1808 384 ) ( 128 1808 336 ) A 0 0 90 -1 -1\n"
                  "( 64 1808 368 ) ( 64 1808 384 ) ( 64 1472 384 ) A 0 0 90 -1 -1\n"
                  "( 64 1808 368 ) ( 64 1472 368 ) ( 128 1472 320 ) A 0 0 90 -1 -1\n"
                  "( 64 1728 320 ) ( 128 1792 320 ) ( 64 1728 336 ) A 0 0 90 -1 -1\n"
                  "( 128 1472 320 ) ( 64 1536 320 ) ( 128 1472 336 ) A 0 0 90 -1 -1\n"
                  "}\n{\n"
                  "( -192 1792 320 ) ( 144 1792 320 ) ( 144 1792 336 ) A 0 0 0 1 1\n"
                  "( 144 1792 336 ) ( 144 1728 384 ) ( -192 1728 384 ) A 0 0 0 1 1\n"
                  "( -192 1728 384 ) ( 144 1728 384 ) ( 144 1728 368 ) A 0 0 0 1 1\n"
                  "( -192 1792 320 ) ( -192 1728 368 ) ( 144 1728 368 ) A 0 0 0 1 1\n"
                  "( -256 1792 16 ) ( -192 1728 0 ) ( -256 1792 0 ) A 0 0 0 1 1\n"
                  "( 64 1728 16 ) ( 128 1792 0 ) ( 64 1728 0 ) A 0 0 0 1 1\n"
                  "}\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CMapFile map;
        ASSERT_TRUE(map.LoadFromMemory(MapEntityText({{"classname", "worldspawn"}}, c.Brushes)));
        ASSERT_EQ(map.Scene.Meshes.size(), 2u);
        std::vector<CMesh*> meshes;
        for (int16_t k = 0; k < 2; ++k)
        {
            CMesh* mesh = map.Scene.Meshes[static_cast<size_t>(k)].get();
            ASSERT_NE(mesh, nullptr);
            for (const auto& p : mesh->Polygons)
                p->TextureIndex = k;
            meshes.push_back(mesh);
        }
        const std::unique_ptr<CMesh> result = RunHSR(meshes);
        ASSERT_NE(result, nullptr);
        int32_t touching = 0;
        for (const auto& p : result->Polygons)
        {
            const Axis3 centre = Centroid(*p);
            const CMesh& other = *meshes[p->TextureIndex == 0 ? 1 : 0];
            if (HiddenBy(other, centre, p->Normal))
            {
                ++touching;
                ADD_FAILURE() << "face of brush " << p->TextureIndex << " survives inside the other, centre ("
                              << centre[0] << " " << centre[1] << " " << centre[2] << ")";
            }
        }
        EXPECT_EQ(touching, 0);
    }
}

TEST(HSRContact, SealedRealLevelsKeepTheirInsideThroughTheExteriorFlood)
{
    // Sealed levels with many diagonal walls: one surviving inner face of a diagonal wall opens the solid,
    // the flood from outside reaches the player start and takes the interior away with the exterior.
    const std::filesystem::path maps = std::filesystem::path(KESTRIN_SOURCE_DIR) / ".." / "shared" / "maps";
    const char* const levels[] = {"id1/dm3.map", "id1/start.map", "id1/e1m1.map"};
    int32_t found = 0;
    for (const char* level : levels)
    {
        const std::filesystem::path path = maps / level;
        std::error_code error;
        if (!std::filesystem::exists(path, error))
            continue;
        ++found;
        SCOPED_TRACE(level);
        CCompiler compiler;
        OptionsESR esr;
        esr.Enabled = true;
        compiler.SetOptions(SECTION_ESR, &esr);
        OptionsBSP bsp;
        bsp.Enabled = false;
        compiler.SetOptions(SECTION_BSP, &bsp);
        CMemorySink sink;
        sink.Create(7);
        compiler.SetSink(&sink);
        compiler.SetFileName(path.string());
        CLeakTracer tracer;
        ASSERT_TRUE(compiler.Run(&tracer));
        EXPECT_TRUE(tracer.Flooded());
        EXPECT_FALSE(tracer.Leak().has_value()) << CLeakTracer::Describe(*tracer.Leak());
        // Most of a level's faces after HSR face its inside.
        const ESRStatistics& statistics = compiler.GetStatisticsBlocks().ESR;
        EXPECT_GT(statistics.PostProcessPolygons * 2, statistics.PreProcessPolygons);
    }
    if (found == 0)
        GTEST_SKIP() << "the real levels are not beside the source tree";
}
