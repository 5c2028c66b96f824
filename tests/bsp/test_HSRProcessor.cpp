#include "bsp/HSRProcessor.h"

#include "bsp/BSPTree.h"
#include "contracts/Stages.h"
#include "core/Mesh.h"
#include "driver/MemorySink.h"
#include "tests/support/FakeRunContext.h"
#include "tests/support/SceneBuilders.h"
#include "tests/support/VertexBuilders.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
bool StrictlyInside(const Vector3& p, const Vector3& min, const Vector3& max)
{
    return p.x > min.x && p.x < max.x && p.y > min.y && p.y < max.y && p.z > min.z && p.z < max.z;
}

float TotalArea(const CMesh& mesh)
{
    float area = 0.0f;
    for (const auto& p : mesh.Polygons)
        area += Area(*p);
    return area;
}

// Area of the result's faces that lie on the plane axis = value, face the given way and carry the
// texture index that tags their mesh.
float AreaOnPlane(const CMesh& mesh, int axis, float value, float facing, int16_t tag)
{
    float area = 0.0f;
    for (const auto& p : mesh.Polygons)
    {
        const Vector3 c = Centroid(*p);
        const float coordinate = axis == 0 ? c.x : (axis == 1 ? c.y : c.z);
        const float normal = axis == 0 ? p->Normal.x : (axis == 1 ? p->Normal.y : p->Normal.z);
        if (p->TextureIndex == tag && std::fabs(coordinate - value) < 1e-4f && normal * facing > 0.5f)
            area += Area(*p);
    }
    return area;
}

struct HSRRun
{
    std::vector<std::unique_ptr<CMesh>> Meshes;
    CMemorySink Sink;
    HSRStatistics Statistics;
    CHSRProcessor Processor;
    int32_t Status = 0;

    explicit HSRRun(std::vector<std::unique_ptr<CMesh>> meshes, CRunContext* context = nullptr)
        : Meshes(std::move(meshes))
    {
        Processor.Context = context;
        Processor.Sink = &Sink;
        Processor.Statistics = &Statistics;
        for (auto& mesh : Meshes)
            EXPECT_TRUE(Processor.AddMesh(mesh.get()));
        Status = Processor.Process();
    }
    const CMesh& Result() const { return *Processor.GetResult(); }
};

// A compiled non-split tree of the mesh's polygons, as HSR builds them.
std::unique_ptr<CBSPTree> SolidTree(const CMesh& mesh)
{
    auto tree = std::make_unique<CBSPTree>();
    tree->Options.TreeType = TREE_NON_SPLIT;
    const std::vector<const CPolygon*> polygons = PolygonPointers(mesh);
    EXPECT_EQ(tree->AddPolygons(polygons.data(), static_cast<int32_t>(polygons.size())), RESULT_OK);
    EXPECT_EQ(tree->Compile(), RESULT_OK);
    return tree;
}

std::vector<std::unique_ptr<CMesh>> Boxes(std::initializer_list<std::pair<Vector3, Vector3>> boxes)
{
    std::vector<std::unique_ptr<CMesh>> meshes;
    int16_t tag = 0;
    for (const auto& [min, max] : boxes)
        meshes.push_back(MakeBox(min, max, tag++));
    return meshes;
}
} // namespace

TEST(CHSRProcessor, SeparateBoxesKeepEveryFace)
{
    // 1.0 apart, and 0.15 apart: close enough for the box test (0.2), but the solids do not touch.
    for (const float gap : {1.0f, 0.15f})
    {
        SCOPED_TRACE(gap);
        HSRRun run(Boxes({{{0, 0, 0}, {1, 1, 1}}, {{1 + gap, 0, 0}, {2 + gap, 1, 1}}}));
        ASSERT_EQ(run.Status, RESULT_OK);
        ASSERT_EQ(run.Result().PolygonCount(), 12);
        // Mesh 0's faces first, each unchanged.
        for (int32_t k = 0; k < 12; ++k)
        {
            const CPolygon& in =
                *run.Meshes[static_cast<size_t>(k / 6)]->Polygons[static_cast<size_t>(k % 6)];
            const CPolygon& out = *run.Result().Polygons[static_cast<size_t>(k)];
            ASSERT_EQ(out.VertexCount, in.VertexCount);
            for (int32_t v = 0; v < in.VertexCount; ++v)
                EXPECT_EQ(out.Vertices[v].Position, in.Vertices[v].Position);
            EXPECT_EQ(out.TextureIndex, in.TextureIndex);
        }
        EXPECT_EQ(run.Statistics.SceneBrushes, 2);
        EXPECT_EQ(run.Statistics.PreProcessPolygons, 12);
        EXPECT_EQ(run.Statistics.PostProcessPolygons, 12);
        EXPECT_EQ(run.Statistics.PolygonsRemoved, 0);
    }
}

TEST(CHSRProcessor, InterpenetratingBoxesLoseWhatLiesInsideEachOther)
{
    const Vector3 aMin{0, 0, 0}, aMax{2, 2, 2}, bMin{1, 1, 1}, bMax{3, 3, 3};
    HSRRun run(Boxes({{aMin, aMax}, {bMin, bMax}}));
    ASSERT_EQ(run.Status, RESULT_OK);
    const CMesh& result = run.Result();

    // Each box has three faces with a 1x1 quarter inside the other: 48 - 6 remains.
    EXPECT_NEAR(TotalArea(result), 42.0f, 1e-3f);
    for (const auto& p : result.Polygons)
    {
        const Vector3 c = Centroid(*p);
        EXPECT_FALSE(
            StrictlyInside(c, p->TextureIndex == 0 ? bMin : aMin, p->TextureIndex == 0 ? bMax : aMax))
            << c.x << " " << c.y << " " << c.z;
    }
    // The faces away from the other box cross its planes' lines but come back in one piece.
    int32_t whole = 0;
    for (const auto& p : result.Polygons)
        if (p->VertexCount == 4 && std::fabs(Area(*p) - 4.0f) < 1e-4f)
            ++whole;
    EXPECT_EQ(whole, 6);
    EXPECT_EQ(run.Statistics.PostProcessPolygons, result.PolygonCount());
    EXPECT_EQ(run.Statistics.PolygonsRemoved, 12 - result.PolygonCount());
    EXPECT_LT(run.Statistics.PolygonsRemoved, 0); // the cut faces came back in several pieces
}

TEST(CHSRProcessor, FaceToFaceBrushesLoseBothTouchingFacesWhereTheyOverlap)
{
    // B sits against A's +x face, shifted up by half its height.
    HSRRun run(Boxes({{{0, 0, 0}, {2, 1, 1}}, {{2, 0.5f, 0}, {3, 1.5f, 1}}}));
    ASSERT_EQ(run.Status, RESULT_OK);
    EXPECT_NEAR(AreaOnPlane(run.Result(), 0, 2.0f, +1.0f, 0), 0.5f, 1e-4f); // A's +x face, lower half left
    EXPECT_NEAR(AreaOnPlane(run.Result(), 0, 2.0f, -1.0f, 1), 0.5f, 1e-4f); // B's -x face, upper half left
    for (const auto& p : run.Result().Polygons)
    {
        const Vector3 c = Centroid(*p);
        if (std::fabs(c.x - 2.0f) < 1e-4f)
        {
            EXPECT_TRUE(c.y < 0.5f || c.y > 1.0f) << c.y;
        }
    }
}

TEST(CHSRProcessor, OfTwoSameFacingCoplanarFacesTheEarlierMeshsGoes)
{
    // Both boxes stand on y = 0 and overlap over x 1..2; their bottom faces (facing -y) coincide there.
    const std::pair<Vector3, Vector3> left{{0, 0, 0}, {2, 1, 1}}, right{{1, 0, 0}, {3, 1, 1}};
    struct Case
    {
        const char* Name;
        bool LeftFirst;
    };
    for (const Case c : {Case{"left first", true}, Case{"right first", false}})
    {
        SCOPED_TRACE(c.Name);
        HSRRun run(c.LeftFirst ? Boxes({left, right}) : Boxes({right, left}));
        ASSERT_EQ(run.Status, RESULT_OK);
        // Tag 0 is the earlier mesh: it keeps only the part of its bottom face outside the overlap.
        EXPECT_NEAR(AreaOnPlane(run.Result(), 1, 0.0f, -1.0f, 0), 1.0f, 1e-4f);
        EXPECT_NEAR(AreaOnPlane(run.Result(), 1, 0.0f, -1.0f, 1), 2.0f, 1e-4f);
        EXPECT_NEAR(AreaOnPlane(run.Result(), 1, 1.0f, +1.0f, 0), 1.0f, 1e-4f);
        EXPECT_NEAR(AreaOnPlane(run.Result(), 1, 1.0f, +1.0f, 1), 2.0f, 1e-4f);
    }
}

TEST(CHSRProcessor, ABrushInsideAnotherLosesEveryFace)
{
    // The inner box touches no face of the outer one: contact shows only from the inner box's faces.
    const std::pair<Vector3, Vector3> outer{{0, 0, 0}, {4, 4, 4}}, inner{{1, 1, 1}, {2, 2, 2}};
    for (const bool innerFirst : {true, false})
    {
        SCOPED_TRACE(innerFirst ? "inner first" : "outer first");
        HSRRun run(innerFirst ? Boxes({inner, outer}) : Boxes({outer, inner}));
        ASSERT_EQ(run.Status, RESULT_OK);
        const CMesh& result = run.Result();
        ASSERT_EQ(result.PolygonCount(), 6);
        for (const auto& p : result.Polygons)
            EXPECT_NEAR(Area(*p), 16.0f, 1e-4f);
    }
}

TEST(CHSRProcessor, BrushWithoutPolygonsFails)
{
    std::vector<std::unique_ptr<CMesh>> meshes = Boxes({{{0, 0, 0}, {1, 1, 1}}});
    meshes.push_back(std::make_unique<CMesh>());
    HSRRun run(std::move(meshes));
    EXPECT_EQ(run.Status, ERROR_INVALID_ARGS);
    EXPECT_EQ(run.Processor.GetResult(), nullptr);
    EXPECT_EQ(run.Sink.GetText(STAGE_HSR), "* Building mesh solid area information \t- Failure!");
    EXPECT_EQ(run.Meshes[0]->PolygonCount(), 6);
}

TEST(CHSRProcessor, ReportsBothTasks)
{
    HSRRun run(Boxes({{{0, 0, 0}, {2, 2, 2}}, {{1, 1, 1}, {3, 3, 3}}}));
    EXPECT_EQ(run.Sink.GetText(STAGE_HSR), "* Building mesh solid area information \t- Success"
                                           "* Clipping meshes for surface removal \t- Success");
}

// A polygon outside a box that crosses one of the box's planes is split on the way down and both parts
// come to rest in empty leaves; the restore puts the original back and drops the parts.
TEST(CBSPTreeClip, SplitThatEndsOutsideIsRestored)
{
    auto solid = SolidTree(*MakeBox({0, 0, 0}, {2, 2, 2}));
    ASSERT_FALSE(solid->Nodes.empty());
    const CPlane root = *solid->Planes[static_cast<size_t>(solid->Nodes[0]->PlaneIndex)];
    ASSERT_TRUE(BSPChildIsLeaf(solid->Nodes[0]->Front));

    // A probe beside the box, spanning the root plane: a square centred on that plane, lying in a plane
    // that contains the root plane's normal, 6 units out along another axis.
    const Vector3 n = root.Normal;
    const Vector3 along = std::fabs(n.x) > 0.5f ? Vector3(0, 1, 0) : Vector3(1, 0, 0);
    const Vector3 side = n.Cross(along);
    const Vector3 centre = n * (-root.D) + along * 6.0f + Vector3(1, 1, 1) - n * n.Dot(Vector3(1, 1, 1));
    CMesh probe;
    probe.Polygons.push_back(
        MakePolygon({centre - n - side, centre + n - side, centre + n + side, centre - n + side}, along));
    auto target = SolidTree(probe);
    ASSERT_EQ(target->Polygons.size(), 1u);

    ASSERT_EQ(solid->ClipTree(target.get(), false, 0, nullptr), RESULT_OK);
    CBSPPolygon& original = *target->Polygons[0];
    ASSERT_TRUE(original.Removed);
    ASSERT_EQ(target->Polygons.size(), 3u);
    EXPECT_EQ(original.FrontFragment, 1);
    EXPECT_EQ(original.BackFragment, 2);
    EXPECT_FALSE(target->Polygons[1]->Removed);
    EXPECT_FALSE(target->Polygons[2]->Removed);

    target->RestoreSplitPolygons();
    EXPECT_FALSE(original.Removed);
    EXPECT_TRUE(target->Polygons[1]->Removed);
    EXPECT_TRUE(target->Polygons[2]->Removed);
}

TEST(CBSPTreeClip, RejectsMissingInput)
{
    auto solid = SolidTree(*MakeBox({0, 0, 0}, {1, 1, 1}));
    CBSPTree empty;
    EXPECT_EQ(solid->ClipTree(nullptr, false, 0, nullptr), ERROR_INVALID_ARGS);
    EXPECT_EQ(solid->ClipTree(&empty, false, 0, nullptr), ERROR_BUILD_FAILED);
    EXPECT_EQ(empty.ClipTree(solid.get(), false, 0, nullptr), ERROR_BUILD_FAILED);
}

// The result of the plain double loop over every pair, written out here: every pair whose boxes meet and
// whose polygons touch the other's solid is clipped both ways, each clip over every polygon of the target.
// Returns the number of pairs clipped.
int32_t PlainPairLoop(const std::vector<std::unique_ptr<CMesh>>& meshes, CMesh& reference)
{
    std::vector<std::unique_ptr<CBSPTree>> trees;
    for (const auto& mesh : meshes)
        trees.push_back(SolidTree(*mesh));
    const Vector3 tolerance(0.1f, 0.1f, 0.1f);
    int32_t clipped = 0;
    for (size_t i = 0; i < trees.size(); ++i)
    {
        for (size_t j = i + 1; j < trees.size(); ++j)
        {
            if (!trees[i]->Bounds.IntersectsExpanded(trees[j]->Bounds, tolerance) ||
                (!trees[i]->AnyPolygonTouchesSolid(*trees[j]) &&
                 !trees[j]->AnyPolygonTouchesSolid(*trees[i])))
                continue;
            ++clipped;
            trees[i]->ClipTree(trees[j].get(), false, 0, nullptr);
            trees[j]->ClipTree(trees[i].get(), true, 0, nullptr);
            trees[i]->RestoreSplitPolygons();
            trees[j]->RestoreSplitPolygons();
        }
        EXPECT_TRUE(reference.AppendFromTree(trees[i].get(), false));
        trees[i].reset();
    }
    return clipped;
}

// A convex brush from its corners: the faces given as corner indices, each turned to face away from the
// middle of the corners.
std::unique_ptr<CMesh> ConvexBrush(const std::vector<Vector3>& corners,
                                   const std::vector<std::vector<int>>& faces, int16_t tag)
{
    Vector3 middle;
    for (const Vector3& c : corners)
        middle = middle + c;
    middle = middle / static_cast<float>(corners.size());
    auto mesh = std::make_unique<CMesh>();
    for (std::vector<int> face : faces)
    {
        const Vector3 n = (corners[face[1]] - corners[face[0]]).Cross(corners[face[2]] - corners[face[0]]);
        if (n.Dot(corners[face[0]] - middle) < 0.0f)
            std::reverse(face.begin(), face.end());
        auto polygon = std::make_unique<CPolygon>();
        polygon->AddVertices(static_cast<int32_t>(face.size()));
        for (size_t k = 0; k < face.size(); ++k)
            polygon->Vertices[k].Position = corners[face[k]];
        const Vector3& v0 = polygon->Vertices[0].Position;
        polygon->Normal =
            (polygon->Vertices[1].Position - v0).Cross(polygon->Vertices[2].Position - v0).Normalized();
        for (Vertex& v : polygon->VertexSpan())
            v.Normal = polygon->Normal;
        polygon->TextureIndex = tag;
        mesh->Polygons.push_back(std::move(polygon));
    }
    mesh->ComputeBounds();
    return mesh;
}

// Slanted brushes crowded together: boxes turned about the vertical and triangular prisms, some with a
// corner of a few degrees, whose solid reaches further past their corners than their box does.
std::vector<std::unique_ptr<CMesh>> SlantedBrushes(uint64_t seed, int32_t count)
{
    CLevelRandom random(seed);
    std::vector<std::unique_ptr<CMesh>> meshes;
    auto coordinate = [&](int32_t range) { return static_cast<float>(random.Range(0, range * 4)) / 4.0f; };
    for (int16_t i = 0; i < count; ++i)
    {
        const Vector3 at(coordinate(96), coordinate(32), coordinate(96));
        const float y0 = at.y;
        const float y1 = at.y + 4.0f + coordinate(28);
        if (i % 2 == 0)
        {
            const float angle = static_cast<float>(random.Range(1, 89)) * 3.14159265f / 180.0f;
            const float hx = 2.0f + coordinate(20);
            const float hz = 2.0f + coordinate(20);
            const float c = std::cos(angle);
            const float s = std::sin(angle);
            std::vector<Vector3> corners;
            for (const float y : {y0, y1})
                for (const auto& [dx, dz] : {std::pair{-hx, -hz}, {hx, -hz}, {hx, hz}, {-hx, hz}})
                    corners.emplace_back(at.x + c * dx - s * dz, y, at.z + s * dx + c * dz);
            meshes.push_back(ConvexBrush(
                corners, {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}},
                i));
        }
        else
        {
            // A sliver: two long sides meeting at a corner of 2 to 20 degrees.
            const float length = 16.0f + coordinate(48);
            const float spread = static_cast<float>(random.Range(2, 20)) * 3.14159265f / 180.0f;
            const float turn = static_cast<float>(random.Range(0, 359)) * 3.14159265f / 180.0f;
            const Vector3 a(at.x, 0.0f, at.z);
            const Vector3 b = a + Vector3(std::cos(turn), 0.0f, std::sin(turn)) * length;
            const Vector3 c = a + Vector3(std::cos(turn + spread), 0.0f, std::sin(turn + spread)) * length;
            std::vector<Vector3> corners;
            for (const float y : {y0, y1})
                for (const Vector3& p : {a, b, c})
                    corners.emplace_back(p.x, y, p.z);
            meshes.push_back(
                ConvexBrush(corners, {{0, 1, 2}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}}, i));
        }
    }
    return meshes;
}

std::vector<std::unique_ptr<CMesh>> BrushesOf(SceneLists level)
{
    std::vector<std::unique_ptr<CMesh>> meshes;
    for (auto& mesh : level.Meshes)
        if (IsBrush(mesh.get()))
            meshes.push_back(std::move(mesh));
    return meshes;
}

// The processor leaves out of each clip the polygons away from the other mesh's solid and may run the pairs
// on several threads: its result must be that of the plain loop, polygon for polygon and vertex for vertex,
// on boxes, on rows of walls over one floor (a mesh that meets every other) and on slanted brushes with
// sharp corners.
TEST(CHSRProcessor, MatchesThePlainPairLoop)
{
    struct Case
    {
        const char* Name;
        std::function<std::vector<std::unique_ptr<CMesh>>()> Make;
        int32_t MinimumClipped;
    };
    const Case cases[] = {
        {"sized level", [] { return BrushesOf(GenerateSizedLevel(1000, 3)); }, 100},
        {"rows of walls", [] { return BrushesOf(GenerateWallRows(300)); }, 299},
        {"boxes in a row on one long slab", [] { return BrushesOf(GenerateTJunctionRow(400)); }, 399},
        {"slanted brushes", [] { return SlantedBrushes(7, 160); }, 200},
        {"slanted brushes, another seed", [] { return SlantedBrushes(31, 160); }, 200},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        CMesh reference;
        const int32_t clipped = PlainPairLoop(c.Make(), reference);
        EXPECT_GT(clipped, c.MinimumClipped);
        for (const int32_t threads : {1, 4})
        {
            SCOPED_TRACE(threads);
            CFakeRunContext context(threads);
            HSRRun run(c.Make(), &context);
            ASSERT_EQ(run.Status, RESULT_OK);
            const CMesh& result = run.Result();
            ASSERT_EQ(result.PolygonCount(), reference.PolygonCount());
            for (int32_t k = 0; k < result.PolygonCount(); ++k)
            {
                const CPolygon& a = *result.Polygons[static_cast<size_t>(k)];
                const CPolygon& b = *reference.Polygons[static_cast<size_t>(k)];
                ASSERT_EQ(a.VertexCount, b.VertexCount) << k;
                for (int32_t v = 0; v < a.VertexCount; ++v)
                    ASSERT_EQ(a.Vertices[v].Position, b.Vertices[v].Position) << k;
            }
            EXPECT_EQ(result.Bounds, reference.Bounds);
        }
    }
}

// Soups of overlapping, touching and nested boxes on a coarse grid: whatever the order, no face that
// survives lies inside another box.
TEST(CHSRProcessor, NoSurvivingFaceLiesInsideAnotherBox)
{
    for (const uint64_t seed : {1u, 4u, 9u, 23u})
    {
        SCOPED_TRACE(seed);
        CLevelRandom random(seed);
        std::vector<std::pair<Vector3, Vector3>> boxes;
        std::vector<std::unique_ptr<CMesh>> meshes;
        for (int16_t i = 0; i < 40; ++i)
        {
            auto cell = [&] { return 8.0f * static_cast<float>(random.Range(0, 12)); };
            auto size = [&] { return 8.0f * static_cast<float>(random.Range(1, 6)); };
            const Vector3 min(cell(), cell(), cell());
            const Vector3 max = min + Vector3(size(), size(), size());
            boxes.emplace_back(min, max);
            meshes.push_back(MakeBox(min, max, i));
        }
        HSRRun run(std::move(meshes));
        ASSERT_EQ(run.Status, RESULT_OK);
        for (const auto& p : run.Result().Polygons)
        {
            const Vector3 c = Centroid(*p);
            for (const auto& [min, max] : boxes)
            {
                const Vector3 inset(0.01f, 0.01f, 0.01f);
                EXPECT_FALSE(StrictlyInside(c, min + inset, max - inset))
                    << "face of brush " << p->TextureIndex << " at " << c.x << " " << c.y << " " << c.z;
            }
        }
    }
}

// Copies of one quad make the counting of the pairs the whole work of the clipping task until it has
// chosen how to visit them: a Stop while the run is held at the first unit of work of that task ends the
// stage as cancelled, never as a failure, and no pair is clipped after it.
TEST(CHSRProcessor, AStopWhileThePairsAreCountedCancelsTheStage)
{
    CMemorySink panes;
    CRunGate gate(&panes);
    CFakeRunContext context(1, &gate);
    context.SetGate(&gate);
    std::vector<std::unique_ptr<CMesh>> meshes = BrushesOf(GenerateIdenticalQuads(3000));
    CHSRProcessor processor;
    processor.Context = &context;
    processor.Sink = &gate;
    for (auto& mesh : meshes)
        ASSERT_TRUE(processor.AddMesh(mesh.get()));

    gate.HoldAt(CRunGate::Point::Write(STAGE_HSR, "Clipping meshes for surface removal"));
    int32_t status = 0;
    std::thread worker([&] { status = processor.Process(); });
    const bool atTask = gate.WaitUntilHeld();
    context.Pause();
    gate.HoldAt(CRunGate::Point::Reached("paused"));
    gate.Open();
    const bool inCount = atTask && gate.WaitUntilHeld();
    const int64_t passed = context.GetPassed();
    context.Stop();
    gate.Open();
    worker.join();
    ASSERT_TRUE(inCount);
    EXPECT_EQ(status, RESULT_CANCELLED);
    EXPECT_EQ(context.GetPassed(), passed);
    EXPECT_EQ(panes.GetText(STAGE_HSR).find("Failure!"), std::string::npos) << panes.GetText(STAGE_HSR);
}
