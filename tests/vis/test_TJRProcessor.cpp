#include "vis/TJRProcessor.h"

#include "contracts/Stages.h"
#include "core/Polygon.h"
#include "driver/MemorySink.h"
#include "tests/support/FakeRunContext.h"
#include "tests/support/VertexBuilders.h"
#include "tools/LevelGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
std::unique_ptr<CPolygon> MakePolygon(const std::vector<Vertex>& vertices)
{
    auto p = std::make_unique<CPolygon>();
    p->Normal = {0, 0, 1};
    if (!vertices.empty())
    {
        p->AddVertices(static_cast<int32_t>(vertices.size()));
        std::copy(vertices.begin(), vertices.end(), p->Vertices.get());
    }
    return p;
}

// An axis-aligned square in the z = 0 plane, counter-clockwise from (x0, y0), with tu = x and tv = y.
std::unique_ptr<CPolygon> MakeSquare(float x0, float y0, float size)
{
    const float x1 = x0 + size, y1 = y0 + size;
    return MakePolygon({MakeVertex(x0, y0, 0, x0, y0), MakeVertex(x1, y0, 0, x1, y0),
                        MakeVertex(x1, y1, 0, x1, y1), MakeVertex(x0, y1, 0, x0, y1)});
}

// Points of B as a polygon (RepairPolygon only reads B's vertex positions).
std::unique_ptr<CPolygon> MakePoints(const std::vector<Vector3>& points)
{
    std::vector<Vertex> vertices;
    for (const Vector3& p : points)
        vertices.push_back(MakeVertex(p.x, p.y, p.z));
    return MakePolygon(vertices);
}

bool SameVertices(const CPolygonBase& a, const CPolygonBase& b)
{
    return a.VertexCount == b.VertexCount &&
           (a.VertexCount == 0 || std::memcmp(a.Vertices.get(), b.Vertices.get(),
                                              sizeof(Vertex) * static_cast<size_t>(a.VertexCount)) == 0);
}
} // namespace

TEST(CTJRProcessor, InsertsANeighbourCornerWithInterpolatedAttributes)
{
    // The large square's bottom edge runs from (0,0) to (4,0); its corner normals differ so the
    // interpolated normal must be renormalised.
    auto large = MakePolygon({MakeVertex(0, 0, 0, 0, 10, {1, 0, 0}), MakeVertex(4, 0, 0, 8, 20, {0, 1, 0}),
                              MakeVertex(4, 4, 0), MakeVertex(0, 4, 0)});
    auto small = MakeSquare(1, -1, 1); // its corner (1,0) lies on the large square's bottom edge

    ASSERT_TRUE(CTJRProcessor::RepairPolygon(large.get(), small.get()));
    ASSERT_EQ(large->VertexCount, 6);
    const Vertex& v = large->Vertices[1];
    EXPECT_EQ(v.Position, Vector3(1, 0, 0));
    EXPECT_FLOAT_EQ(v.tu, 2.0f);
    EXPECT_FLOAT_EQ(v.tv, 12.5f);
    // (2,0) came first in the small square's order and went in first; (1,0) was then interpolated
    // between the start and that new vertex, halfway along the shortened edge.
    const Vector3 halfway = (Vector3(1, 0, 0) + (Vector3(0, 1, 0) - Vector3(1, 0, 0)) * 0.5f).Normalized();
    const Vector3 expected = (Vector3(1, 0, 0) + (halfway - Vector3(1, 0, 0)) * 0.5f).Normalized();
    EXPECT_EQ(v.Normal, expected);
    EXPECT_NEAR(v.Normal.Length(), 1.0f, 1e-6f);
    EXPECT_EQ(large->Vertices[2].Position, Vector3(2, 0, 0));
    EXPECT_EQ(large->Vertices[2].Normal, halfway);
    EXPECT_EQ(large->Vertices[3].Position, Vector3(4, 0, 0));
}

TEST(CTJRProcessor, ToleranceAlongAndBesideTheEdge)
{
    // Edge from (0,0,0) to (10,0,0) (the first edge of the square); the point is tested against it.
    struct Case
    {
        const char* Name;
        Vector3 Point;
        bool Inserted;
    };
    const Case cases[] = {
        {"0.02 from the start", {0.02f, 0, 0}, true},
        {"0.005 from the start", {0.005f, 0, 0}, false},
        {"0.02 from the end", {9.98f, 0, 0}, true},
        {"0.005 from the end", {9.995f, 0, 0}, false},
        {"0.005 beside the edge", {5, 0.005f, 0}, true},
        {"0.005 beside, outside the polygon", {5, -0.005f, 0}, true},
        {"0.02 beside the edge", {5, 0.02f, 0}, false},
        {"beyond the end on the line", {10.5f, 0, 0}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        auto a = MakeSquare(0, 0, 10);
        auto b = MakePoints({c.Point});
        ASSERT_TRUE(CTJRProcessor::RepairPolygon(a.get(), b.get()));
        if (c.Inserted)
        {
            ASSERT_EQ(a->VertexCount, 5);
            // Inserted where it is, not projected onto the edge.
            EXPECT_EQ(a->Vertices[1].Position, c.Point);
        }
        else
        {
            EXPECT_EQ(a->VertexCount, 4);
        }
    }
}

TEST(CTJRProcessor, SeveralVerticesOnOneEdgeEndUpSortedAlongIt)
{
    const std::vector<Vector3> onEdge = {{2, 0, 0}, {5, 0, 0}, {7, 0, 0}, {9, 0, 0}};
    std::vector<int> order = {0, 1, 2, 3};
    do
    {
        std::vector<Vector3> points;
        for (int k : order)
            points.push_back(onEdge[static_cast<size_t>(k)]);
        SCOPED_TRACE(testing::Message() << "order " << order[0] << order[1] << order[2] << order[3]);
        auto a = MakeSquare(0, 0, 10);
        auto b = MakePoints(points);
        ASSERT_TRUE(CTJRProcessor::RepairPolygon(a.get(), b.get()));
        const std::vector<Vector3> expected = {{0, 0, 0}, {2, 0, 0},  {5, 0, 0},   {7, 0, 0},
                                               {9, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
        EXPECT_EQ(Positions(*a), expected);
        // tu follows x along the bottom edge whatever the insertion order.
        for (int k = 1; k <= 4; ++k)
            EXPECT_NEAR(a->Vertices[k].tu, a->Vertices[k].Position.x, 1e-5f);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(CTJRProcessor, InsertionOnTheClosingEdgeBecomesVertexZero)
{
    auto a = MakeSquare(0, 0, 10); // closing edge runs from (0,10) down to (0,0)
    auto b = MakePoints({{0, 4, 0}});
    ASSERT_TRUE(CTJRProcessor::RepairPolygon(a.get(), b.get()));
    const std::vector<Vector3> expected = {{0, 4, 0}, {0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    EXPECT_EQ(Positions(*a), expected);
    EXPECT_NEAR(a->Vertices[0].tv, 4.0f, 1e-5f);
}

TEST(CTJRProcessor, EveryVertexOnTheClosingEdgeIsInsertedInOrder)
{
    // (0,7) goes in first and shortens the edge to (0,10)-(0,7); (0,2) lies beyond it, between the new
    // vertex 0 and the old first vertex, and must still be found.
    auto a = MakeSquare(0, 0, 10);
    auto b = MakePoints({{0, 7, 0}, {0, 2, 0}, {0, 8, 0}});
    ASSERT_TRUE(CTJRProcessor::RepairPolygon(a.get(), b.get()));
    const std::vector<Vector3> expected = {{0, 8, 0},  {0, 7, 0},   {0, 2, 0}, {0, 0, 0},
                                           {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    EXPECT_EQ(Positions(*a), expected);
}

TEST(CTJRProcessor, LeavesMatchingAndEmptyPolygonsAlone)
{
    auto left = MakeSquare(0, 0, 1);
    auto right = MakeSquare(1, 0, 1); // shares a full edge, corners matching
    ASSERT_TRUE(CTJRProcessor::RepairPolygon(left.get(), right.get()));
    ASSERT_TRUE(CTJRProcessor::RepairPolygon(right.get(), left.get()));
    EXPECT_EQ(left->VertexCount, 4);
    EXPECT_EQ(right->VertexCount, 4);

    auto empty = MakePolygon({});
    EXPECT_TRUE(CTJRProcessor::RepairPolygon(empty.get(), left.get()));
    EXPECT_TRUE(CTJRProcessor::RepairPolygon(left.get(), empty.get()));
    EXPECT_EQ(empty->VertexCount, 0);
    EXPECT_EQ(left->VertexCount, 4);
    EXPECT_FALSE(CTJRProcessor::RepairPolygon(nullptr, left.get()));
    EXPECT_FALSE(CTJRProcessor::RepairPolygon(left.get(), nullptr));
}

TEST(CTJRProcessor, RepairFillsStatisticsAndReports)
{
    // A 2x1 slab next to two 1x1 squares: the slab's top edge gets the squares' shared corner (1,1),
    // and the squares' bottom edges get nothing.
    auto slab =
        MakePolygon({MakeVertex(0, 0, 0), MakeVertex(2, 0, 0), MakeVertex(2, 1, 0), MakeVertex(0, 1, 0)});
    auto left = MakeSquare(0, 1, 1);
    auto right = MakeSquare(1, 1, 1);
    auto far = MakeSquare(50, 50, 1);
    std::vector<CPolygonBase*> polygons = {slab.get(), nullptr, left.get(), right.get(), far.get()};

    CMemorySink sink;
    sink.Write(STAGE_TJR, OUT_BOLD | OUT_BLUE, false, "\r\nBanner\r\n");
    TJRStatistics stats;
    CTJRProcessor tjr;
    tjr.Sink = &sink;
    tjr.Statistics = &stats;
    ASSERT_EQ(tjr.Repair(polygons.data(), static_cast<int32_t>(polygons.size())), RESULT_OK);

    EXPECT_EQ(slab->VertexCount, 5);
    EXPECT_EQ(slab->Vertices[3].Position, Vector3(1, 1, 0));
    EXPECT_EQ(left->VertexCount, 4);
    EXPECT_EQ(right->VertexCount, 4);
    EXPECT_EQ(stats.ScenePolygons, 5);
    EXPECT_EQ(stats.PreProcessVertices, 16);
    EXPECT_EQ(stats.PostProcessVertices, 17);
    EXPECT_EQ(stats.TJunctionsRepaired, stats.PostProcessVertices - stats.PreProcessVertices);
    for (CPolygonBase* p : polygons)
        EXPECT_EQ(p, nullptr);
    EXPECT_EQ(sink.GetText(STAGE_TJR), "\r\nBanner\r\n\r\n* Pre-compiling adjacency information \t- Success"
                                       "\r\n* Repairing all encountered T-Junctions \t- Success");
}

TEST(CTJRProcessor, RepairTestsBoxesThatOnlyTouchOnceWidened)
{
    // The triangle's top vertex lies 0.005 below the square's bottom edge: the boxes are 0.005 apart
    // and only meet once each is widened by 0.1.
    auto square = MakeSquare(0, 0, 10);
    auto below = MakePolygon({MakeVertex(5, -0.005f, 0), MakeVertex(4, -3, 0), MakeVertex(6, -3, 0)});
    std::vector<CPolygonBase*> polygons = {square.get(), below.get()};
    CTJRProcessor tjr;
    ASSERT_EQ(tjr.Repair(polygons.data(), 2), RESULT_OK);
    ASSERT_EQ(square->VertexCount, 5);
    EXPECT_EQ(square->Vertices[1].Position, Vector3(5, -0.005f, 0));
    EXPECT_EQ(below->VertexCount, 3);
}

TEST(CTJRProcessor, RepairRejectsMissingInputWithoutOutput)
{
    CMemorySink sink;
    CTJRProcessor tjr;
    tjr.Sink = &sink;
    CPolygonBase* one = nullptr;
    EXPECT_EQ(tjr.Repair(nullptr, 3), ERROR_INVALID_ARGS);
    EXPECT_EQ(tjr.Repair(&one, 0), ERROR_INVALID_ARGS);
    EXPECT_EQ(sink.GetText(STAGE_TJR), "");
}

namespace
{
// The broad phase must hand out exactly the pairs of the plain double loop, in its order: compare with
// that loop on a field of randomly placed and sized squares, many of them touching.
void ExpectRepairMatchesThePlainPairLoop(int32_t threads)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> cell(0, 15), size(1, 3);
    std::vector<std::unique_ptr<CPolygon>> mine, reference;
    for (int k = 0; k < 300; ++k)
    {
        const float x = static_cast<float>(cell(random)), y = static_cast<float>(cell(random));
        const float s = static_cast<float>(size(random)) * 0.5f;
        const float z = static_cast<float>(k % 3) * 0.005f; // some just off each other's plane
        auto square =
            MakePolygon({MakeVertex(x, y, z, x, y), MakeVertex(x + s, y, z, x + s, y),
                         MakeVertex(x + s, y + s, z, x + s, y + s), MakeVertex(x, y + s, z, x, y + s)});
        auto copy = MakePolygon(std::vector<Vertex>(square->Vertices.get(), square->Vertices.get() + 4));
        mine.push_back(std::move(square));
        reference.push_back(std::move(copy));
    }

    std::vector<CPolygonBase*> pointers;
    for (auto& p : mine)
        pointers.push_back(p.get());
    TJRStatistics stats;
    CFakeRunContext context(threads);
    CTJRProcessor tjr;
    tjr.Statistics = &stats;
    tjr.Context = &context;
    ASSERT_EQ(tjr.Repair(pointers.data(), static_cast<int32_t>(pointers.size())), RESULT_OK);

    const size_t n = reference.size();
    std::vector<CBounds> boxes(n);
    for (size_t i = 0; i < n; ++i)
    {
        reference[i]->AddToBounds(boxes[i]);
        boxes[i].Min -= Vector3(0.1f, 0.1f, 0.1f);
        boxes[i].Max += Vector3(0.1f, 0.1f, 0.1f);
    }
    std::vector<bool> done(n, false);
    for (size_t i = 0; i < n; ++i)
    {
        for (size_t j = 0; j < n; ++j)
            if (j != i && !done[j] && boxes[i].Intersects(boxes[j]))
            {
                ASSERT_TRUE(CTJRProcessor::RepairPolygon(reference[i].get(), reference[j].get()));
                ASSERT_TRUE(CTJRProcessor::RepairPolygon(reference[j].get(), reference[i].get()));
            }
        done[i] = true;
    }

    int32_t inserted = 0;
    for (size_t i = 0; i < n; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(SameVertices(*mine[i], *reference[i]));
        inserted += reference[i]->VertexCount - 4;
    }
    EXPECT_GT(inserted, 50);
    EXPECT_EQ(stats.TJunctionsRepaired, inserted);
}

} // namespace

// With several threads the pairs are first screened on the untouched polygons, and the repair skips
// those found quiet while both polygons are unchanged.
TEST(CTJRProcessor, RepairMatchesThePlainPairLoop)
{
    for (const int32_t threads : {1, 6})
    {
        SCOPED_TRACE(threads);
        ExpectRepairMatchesThePlainPairLoop(threads);
    }
}

// Where the float spacing exceeds the 0.01 tolerance the along-edge test cannot tell a vertex from its
// neighbours, and an inserted vertex used to be put back into its own new edges without end. A generated
// level's faces, scaled far beyond that range, must be repaired in finite time, each position held once.
TEST(CTJRProcessor, RepairEndsWhereTheFloatSpacingExceedsTheTolerance)
{
    for (const float scale : {1.0e5f, 1.0e10f, 1.0e20f})
    {
        SCOPED_TRACE(scale);
        MultiRoomOptions options;
        options.RoomsX = 2;
        options.RoomsZ = 2;
        SceneLists scene = GenerateMultiRoom(options);
        std::vector<CPolygonBase*> polygons;
        int32_t vertices = 0;
        for (auto& mesh : scene.Meshes)
            for (auto& p : mesh->Polygons)
            {
                for (int32_t k = 0; k < p->VertexCount; ++k)
                    p->Vertices[k].Position = p->Vertices[k].Position * scale;
                polygons.push_back(p.get());
                vertices += p->VertexCount;
            }
        const std::vector<CPolygonBase*> all = polygons;
        CTJRProcessor tjr;
        ASSERT_EQ(tjr.Repair(polygons.data(), static_cast<int32_t>(polygons.size())), RESULT_OK);
        for (const CPolygonBase* p : all)
        {
            // Only positions of the level are ever inserted, each at most once per polygon.
            ASSERT_LE(p->VertexCount, vertices);
            for (int32_t a = 0; a < p->VertexCount; ++a)
                for (int32_t b = a + 1; b < p->VertexCount; ++b)
                    ASSERT_FALSE(p->Vertices[a].Position == p->Vertices[b].Position) << a << " " << b;
        }
    }
}
