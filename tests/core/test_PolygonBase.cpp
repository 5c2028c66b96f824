/*
 * Checks the vertex array of CPolygonBase and the splitting of a polygon by a plane.
 * ClassifyVertices gives each vertex a side; SplitSpanning takes those sides and writes the two
 * parts, which must match the ones from Split byte for byte. Vertices on the plane go to both
 * parts, an edge from one side to the other gets a new vertex shared by both, and the input
 * polygon keeps its vertices. A null output means that part is not wanted. GenerateFromPlane works
 * without input vertices and builds a square from a plane and a box.
 */
#include "core/Polygon.h"
#include "core/PolygonBase.h"
#include "tests/support/VertexBuilders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

// Builds a polygon from whole vertex records. AddVertices refuses a count of 0 with -1, so an
// empty list leaves the new polygon without storage; otherwise its zero vertices are overwritten
// one by one.
std::unique_ptr<CPolygonBase> MakeBase(const std::vector<Vertex>& vertices)
{
    auto p = std::make_unique<CPolygonBase>();
    if (!vertices.empty())
        p->AddVertices(static_cast<int32_t>(vertices.size()));
    for (size_t i = 0; i < vertices.size(); ++i)
        p->Vertices[i] = vertices[i];
    return p;
}

bool IsZero(const Vertex& v)
{
    return v.Position == Vector3() && v.Normal == Vector3() && v.tu == 0.0f && v.tv == 0.0f;
}

// The square (-1,-1) (1,-1) (1,1) (-1,1) in z = 0 with tu = x + 1 and tv = y + 1.
std::unique_ptr<CPolygonBase> UnitSquare()
{
    // The corners run counter-clockwise seen from +z, and the side length is 2, not 1.
    return MakeBase({MakeVertex(-1, -1, 0, 0, 0), MakeVertex(1, -1, 0, 2, 0), MakeVertex(1, 1, 0, 2, 2),
                     MakeVertex(-1, 1, 0, 0, 2)});
}

TEST(CPolygonBase, AddVerticesAppendsZeroVerticesAndKeepsTheOldOnes)
{
    CPolygonBase p;
    // A count below 1 is refused with -1 and allocates nothing. Otherwise the result is the index
    // of the first new vertex, which is the old count: 0 for the first real call, then 2 once two
    // vertices exist.
    EXPECT_EQ(p.AddVertices(0), -1);
    EXPECT_EQ(p.Vertices, nullptr);
    EXPECT_EQ(p.AddVertices(2), 0);
    p.Vertices[0] = MakeVertex(1, 2, 3, 4, 5);
    p.Vertices[1] = MakeVertex(6, 7, 8, 9, 10);
    EXPECT_EQ(p.AddVertices(3), 2);
    ASSERT_EQ(p.VertexCount, 5);
    EXPECT_EQ(p.Vertices[0].Position, Vector3(1, 2, 3));
    EXPECT_EQ(p.Vertices[1].tv, 10.0f);
    for (int i = 2; i < 5; ++i)
        EXPECT_TRUE(IsZero(p.Vertices[i])) << i;
    EXPECT_EQ(p.AddVertices(-1), -1);
    EXPECT_EQ(p.VertexCount, 5);
    p.FreeVertices();
    EXPECT_EQ(p.VertexCount, 0);
    EXPECT_EQ(p.Vertices, nullptr);
}

TEST(CPolygonBase, InsertVertexShiftsTheTail)
{
    struct Case
    {
        int32_t At;
        std::vector<float> ExpectedX; // 0 marks the inserted zero vertex
        int32_t Result;
    };
    // Valid positions run from 0 to the old count. Inserting at 1 turns the x values 1, 2, 3 into
    // 1, 0, 2, 3; positions 4 and -1 return -1 and change nothing.
    const Case cases[] = {
        {0, {0, 1, 2, 3}, 0}, {1, {1, 0, 2, 3}, 1}, {3, {1, 2, 3, 0}, 3}, // at the old count: an append
        {4, {1, 2, 3}, -1},   {-1, {1, 2, 3}, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.At);
        auto pOwner = MakeBase({MakeVertex(1, 1, 1, 1), MakeVertex(2, 2, 2, 2), MakeVertex(3, 3, 3, 3)});
        CPolygonBase& p = *pOwner;
        EXPECT_EQ(p.InsertVertex(c.At), c.Result);
        ASSERT_EQ(p.VertexCount, static_cast<int32_t>(c.ExpectedX.size()));
        for (int32_t i = 0; i < p.VertexCount; ++i)
        {
            EXPECT_EQ(p.Vertices[i].Position.x, c.ExpectedX[i]) << i;
            if (c.ExpectedX[i] == 0.0f)
                EXPECT_TRUE(IsZero(p.Vertices[i]));
            else
                EXPECT_EQ(p.Vertices[i].tu, c.ExpectedX[i]); // whole vertex moved, not just the position
        }
    }
}

TEST(CPolygonBase, CopyVerticesReplacesWithAnExactCopy)
{
    auto sourceOwner = UnitSquare();
    const CPolygonBase& source = *sourceOwner;
    auto targetOwner = MakeBase({MakeVertex(9, 9, 9)});
    CPolygonBase& target = *targetOwner;
    ASSERT_TRUE(target.CopyVertices(source));
    ASSERT_EQ(target.VertexCount, 4);
    // The target has storage of its own, so changing or freeing one polygon leaves the other
    // intact.
    EXPECT_NE(target.Vertices.get(), source.Vertices.get());
    EXPECT_EQ(Positions(target), Positions(source));
    EXPECT_EQ(target.Vertices[2].tu, 2.0f);
}

TEST(ClassifyVertices, GivesEachVertexItsSideAndThePolygonItsClass)
{
    const CPlane plane({1, 0, 0}, 0.0f);
    struct Case
    {
        const char* Name;
        std::vector<float> Xs; // vertex x; y and z follow the index so the points differ
        int32_t Class;
        std::vector<int32_t> Sides;
    };
    const std::vector<Case> cases = {
        {"empty", {}, CLASSIFY_ON, {}},
        {"all in front", {1, 2, 3}, CLASSIFY_FRONT, {CLASSIFY_FRONT, CLASSIFY_FRONT, CLASSIFY_FRONT}},
        {"touching from behind", {0, -1, -2}, CLASSIFY_BACK, {CLASSIFY_ON, CLASSIFY_BACK, CLASSIFY_BACK}},
        {"within the tolerance", {0.01f, -0.01f, 0}, CLASSIFY_ON, {CLASSIFY_ON, CLASSIFY_ON, CLASSIFY_ON}},
        {"spanning through a vertex",
         {-1, 0, 1},
         CLASSIFY_SPANNING,
         {CLASSIFY_BACK, CLASSIFY_ON, CLASSIFY_FRONT}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::vector<Vertex> vertices;
        for (size_t i = 0; i < c.Xs.size(); ++i)
            vertices.push_back(MakeVertex(c.Xs[i], static_cast<float>(i), static_cast<float>(i * i)));
        std::vector<int32_t> sides(vertices.size(), -1);
        EXPECT_EQ(
            ClassifyVertices(plane, vertices.data(), static_cast<int32_t>(vertices.size()), sides.data()),
            c.Class);
        EXPECT_EQ(sides, c.Sides);
    }
}

// The portal clip splits into buffers of its own: the parts must be Split's, within 2 * count each.
TEST(SplitSpanning, WritesSplitsPartsIntoTheCallersBuffers)
{
    // The plane is x - y = 0.5 and leaves only corner (1, -1) in front. That gives 1 + 2 = 3
    // vertices in front and 3 + 2 = 5 behind, so a part can hold more vertices than its input.
    const CPlane plane(Vector3(1, -1, 0), Vector3(0.5f, 0, 0));
    auto squareOwner = UnitSquare();
    const CPolygonBase& square = *squareOwner;
    const int32_t count = square.VertexCount;
    std::vector<int32_t> sides(static_cast<size_t>(count));
    // SplitSpanning reads these sides, so they must be filled first and for the same plane; the
    // assertion stops the test if the polygon does not span it.
    ASSERT_EQ(ClassifyVertices(plane, square.Vertices.get(), count, sides.data()), CLASSIFY_SPANNING);
    const Vertex marker = MakeVertex(99, 99, 99);
    // Two halves of 2 * 4 = 8 vertices and a marker at index 16, which shows whether the back part
    // wrote past its half.
    std::vector<Vertex> buffer(static_cast<size_t>(4 * count + 1), marker);
    const SplitCounts counts = SplitSpanning(plane, square.Vertices.get(), sides.data(), count, buffer.data(),
                                             buffer.data() + 2 * count);

    CPolygonBase front;
    CPolygonBase back;
    ASSERT_EQ(squareOwner->Split(plane, &front, &back), 0);
    ASSERT_EQ(counts.Front, front.VertexCount);
    ASSERT_EQ(counts.Back, back.VertexCount);
    for (int32_t i = 0; i < counts.Front; ++i)
        EXPECT_EQ(std::memcmp(&buffer[static_cast<size_t>(i)], &front.Vertices[i], sizeof(Vertex)), 0) << i;
    for (int32_t i = 0; i < counts.Back; ++i)
        EXPECT_EQ(std::memcmp(&buffer[static_cast<size_t>(2 * count + i)], &back.Vertices[i], sizeof(Vertex)),
                  0)
            << i;
    EXPECT_EQ(buffer.back().Position, marker.Position);
}

TEST(CPolygonBaseSplit, TriangleTouchingThePlaneGoesWholeToItsSide)
{
    const CPlane plane({1, 0, 0}, 0.0f);
    struct Case
    {
        const char* Name;
        std::vector<Vertex> Vertices;
        bool ToFront;
    };
    const std::vector<Case> cases = {
        {"one on, two in front", {MakeVertex(0, 0, 0), MakeVertex(1, 0, 0), MakeVertex(1, 1, 0)}, true},
        {"one on, two behind", {MakeVertex(0, 0, 0), MakeVertex(-1, 1, 0), MakeVertex(-1, 0, 0)}, false},
        {"within the tolerance counts as on",
         {MakeVertex(0.01f, 0, 0), MakeVertex(-1, 1, 0), MakeVertex(-1, 0, 0)},
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        auto pOwner = MakeBase(c.Vertices);
        CPolygonBase& p = *pOwner;
        CPolygonBase front;
        CPolygonBase back;
        ASSERT_EQ(p.Split(plane, &front, &back), 0);
        CPolygonBase& whole = c.ToFront ? front : back;
        CPolygonBase& empty = c.ToFront ? back : front;
        // The whole part keeps the input's vertex order and starting vertex; the other gets no
        // vertices and no storage.
        EXPECT_EQ(Positions(whole), Positions(p));
        EXPECT_EQ(empty.VertexCount, 0);
        EXPECT_EQ(empty.Vertices, nullptr);
    }
}

TEST(CPolygonBaseSplit, PolygonInThePlaneIsCopiedToBothSides)
{
    auto pOwner = UnitSquare();
    const CPolygonBase& p = *pOwner;
    CPolygonBase front;
    CPolygonBase back;
    // The square lies 0.005 in front of this plane, inside the tolerance of 0.01, so all its
    // vertices count as on and neither side is preferred.
    ASSERT_EQ(pOwner->Split(CPlane({0, 0, 1}, 0.005f), &front, &back), 0);
    EXPECT_EQ(Positions(front), Positions(p));
    EXPECT_EQ(Positions(back), Positions(p));
    EXPECT_EQ(p.VertexCount, 4);
}

TEST(CPolygonBaseSplit, DiagonalSplitSharesTheTwoVerticesOnThePlane)
{
    auto squareOwner = UnitSquare();
    CPolygonBase& square = *squareOwner;
    // The plane x = y passes through (-1,-1) and (1,1); (1,-1) lies in front.
    const CPlane plane(Vector3(1, -1, 0), Vector3(0, 0, 0));
    CPolygonBase front;
    CPolygonBase back;
    // The two corners on the plane go to both parts and no edge is cut, so 4 vertices become 3 +
    // 3.
    ASSERT_EQ(square.Split(plane, &front, &back), 0);
    EXPECT_EQ(Positions(front), (std::vector<Vector3>{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}}));
    EXPECT_EQ(Positions(back), (std::vector<Vector3>{{-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}));
}

TEST(CPolygonBaseSplit, EdgeSplitKeepsTheCyclicOrderAndInterpolatesAttributes)
{
    auto squareOwner = UnitSquare();
    CPolygonBase& square = *squareOwner;
    // Distinct vertex normals along the edges that are cut.
    square.Vertices[0].Normal = {1, 0, 0};
    square.Vertices[1].Normal = {0, 1, 0};
    square.Vertices[2].Normal = {0, 0, 1};
    square.Vertices[3].Normal = {0, 0, 1};
    // x = -0.5: cuts edge 0-1 at t = 0.25 and edge 2-3 at t = 0.75.
    const CPlane plane({1, 0, 0}, 0.5f);
    CPolygonBase front;
    CPolygonBase back;
    // The signed distances are -0.5 at the left corners and 1.5 at the right ones. Edge 0-1 gives
    // t = 0.5 / 2 = 0.25; edge 2-3 runs from front to back and gives 1.5 / 2 = 0.75.
    ASSERT_EQ(square.Split(plane, &front, &back), 0);

    // Both parts follow the input's order, with each crossing placed between the ends of its edge.
    // Back starts with vertex 0, front with the first crossing, since vertex 0 lies behind.
    EXPECT_EQ(Positions(front), (std::vector<Vector3>{{-0.5f, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-0.5f, 1, 0}}));
    EXPECT_EQ(Positions(back),
              (std::vector<Vector3>{{-1, -1, 0}, {-0.5f, -1, 0}, {-0.5f, 1, 0}, {-1, 1, 0}}));

    const Vertex& c01 = front.Vertices[0];
    EXPECT_FLOAT_EQ(c01.tu, 0.5f);
    EXPECT_FLOAT_EQ(c01.tv, 0.0f);
    // (1,0,0) + ((0,1,0) - (1,0,0)) * 0.25 = (0.75, 0.25, 0), then normalised.
    const float len = std::sqrt(0.75f * 0.75f + 0.25f * 0.25f);
    EXPECT_FLOAT_EQ(c01.Normal.x, 0.75f / len);
    EXPECT_FLOAT_EQ(c01.Normal.y, 0.25f / len);
    // Interpolating between two different unit normals shortens the result: (0.75, 0.25, 0) has a
    // length of about 0.79, hence the renormalising.
    EXPECT_FLOAT_EQ(c01.Normal.Length(), 1.0f);

    const Vertex& c23 = front.Vertices[3];
    // tu falls from 2 to 0 along this edge: 2 - 2 * 0.75 = 0.5, while tv stays 2.
    EXPECT_FLOAT_EQ(c23.tu, 0.5f);
    EXPECT_FLOAT_EQ(c23.tv, 2.0f);
    EXPECT_EQ(c23.Normal, Vector3(0, 0, 1));

    // The shared crossing vertices are identical records in both parts.
    for (int k : {1, 2})
    {
        const Vertex& b = back.Vertices[k];
        // In back the crossings are vertices 1 and 2; in front the first is vertex 0 and the
        // second vertex 3. A difference between the copies would open a seam where the parts meet.
        const Vertex& f = front.Vertices[k == 1 ? 0 : 3];
        EXPECT_EQ(b.Position, f.Position);
        EXPECT_EQ(b.Normal, f.Normal);
        EXPECT_EQ(b.tu, f.tu);
        EXPECT_EQ(b.tv, f.tv);
    }
}

TEST(CPolygonBaseSplit, VertexNearThePlaneIsSharedInsteadOfCut)
{
    // Vertex 1 lies 0.004 in front of x = 0: it is on the plane and no crossing is made next to it.
    auto pOwner = MakeBase({MakeVertex(-1, -1, 0), MakeVertex(0.004f, -1, 0), MakeVertex(1, 0, 0),
                            MakeVertex(0.004f, 1, 0), MakeVertex(-1, 1, 0)});
    CPolygonBase& p = *pOwner;
    CPolygonBase front;
    CPolygonBase back;
    // Edge 0-1 changes sign at x = 0, yet vertex 1 counts as on, so a cut just 0.004 away from it
    // is avoided. Vertices 1 and 3 go to both parts: 3 + 4 = 5 + 2.
    ASSERT_EQ(p.Split(CPlane({1, 0, 0}, 0.0f), &front, &back), 0);
    EXPECT_EQ(Positions(front), (std::vector<Vector3>{{0.004f, -1, 0}, {1, 0, 0}, {0.004f, 1, 0}}));
    EXPECT_EQ(Positions(back),
              (std::vector<Vector3>{{-1, -1, 0}, {0.004f, -1, 0}, {0.004f, 1, 0}, {-1, 1, 0}}));
}

TEST(CPolygonBaseSplit, MissingPartsAreNotProduced)
{
    const CPlane plane({1, 0, 0}, 0.5f);
    {
        auto squareOwner = UnitSquare();
        CPolygonBase& square = *squareOwner;
        CPolygonBase back;
        ASSERT_EQ(square.Split(plane, nullptr, &back), 0);
        EXPECT_EQ(back.VertexCount, 4);
    }
    {
        auto squareOwner = UnitSquare();
        CPolygonBase& square = *squareOwner;
        CPolygonBase front;
        ASSERT_EQ(square.Split(plane, &front, nullptr), 0);
        EXPECT_EQ(front.VertexCount, 4);
    }
    auto squareOwner = UnitSquare();
    CPolygonBase& square = *squareOwner;
    EXPECT_EQ(square.Split(plane, nullptr, nullptr), 0);
    EXPECT_EQ(square.VertexCount, 4);
}

// Twice the signed area of a polygon in the z = 0 plane.
float Area2(const CPolygonBase& p)
{
    // Each edge adds the cross product of its two end points, and the modulo closes the last edge.
    // The sum is positive for a counter-clockwise polygon seen from +z: the square above adds 2
    // per edge, 8 in all. An empty polygon gives 0.
    float sum = 0.0f;
    for (int32_t i = 0; i < p.VertexCount; ++i)
    {
        const Vector3& a = p.Vertices[i].Position;
        const Vector3& b = p.Vertices[(i + 1) % p.VertexCount].Position;
        sum += a.x * b.y - b.x * a.y;
    }
    return sum;
}

TEST(CPolygonBaseSplit, ManySidedPolygonSplitsIntoTwoConvexPartsCoveringIt)
{
    std::vector<Vertex> ring;
    const int n = 40;
    for (int i = 0; i < n; ++i)
    {
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
        ring.push_back(MakeVertex(10.0f * std::cos(a), 10.0f * std::sin(a), 0.0f));
    }
    auto polygon = MakeBase(ring);
    // The normal has unit length, so the plane lies 3 from the centre of a ring of radius 10 and
    // cuts two of its edges.
    const CPlane plane(Vector3(1, 0.25f, 0).Normalized(), -3.0f);
    CPolygonBase front;
    CPolygonBase back;
    ASSERT_EQ(polygon->Split(plane, &front, &back), 0);
    // Every input vertex goes to one side and both crossings to both.
    EXPECT_EQ(front.VertexCount + back.VertexCount, n + 4);
    EXPECT_EQ(front.Classify(plane), CLASSIFY_FRONT);
    EXPECT_EQ(back.Classify(plane), CLASSIFY_BACK);
    // Both parts keep the input's orientation and together cover it.
    EXPECT_GT(Area2(front), 0.0f);
    EXPECT_GT(Area2(back), 0.0f);
    EXPECT_NEAR(Area2(front) + Area2(back), Area2(*polygon), 1e-3f);
}

TEST(CPolygonBase, GenerateFromPlaneSpansTheBoxOnThePlane)
{
    const CBounds box({-10, -10, -10}, {10, 10, 10});
    // Half the diagonal of the box: sqrt(3 * 20 * 20) / 2 = sqrt(300), about 17.3. No point of the
    // box is farther from its centre, so a square with that half side covers the box's
    // cross-section at any tilt.
    const float r = std::sqrt(300.0f);
    {
        // Axis-aligned plane z = 5: the square's corners follow from the axis choice (y) exactly.
        CPolygonBase p;
        ASSERT_TRUE(p.GenerateFromPlane(CPlane({0, 0, 1}, -5.0f), box));
        ASSERT_EQ(p.VertexCount, 4);
        // Seen from the front, +z, these corners run clockwise.
        const std::vector<Vector3> expected = {{r, r, 5}, {r, -r, 5}, {-r, -r, 5}, {-r, r, 5}};
        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_TRUE(p.Vertices[i].Position.ApproxEqual(expected[i], 1e-4f));
            EXPECT_EQ(p.Vertices[i].Normal, Vector3(0, 0, 1));
            EXPECT_EQ(p.Vertices[i].tu, 0.0f);
            EXPECT_EQ(p.Vertices[i].tv, 0.0f);
        }
    }
    struct Case
    {
        const char* Name;
        Vector3 Normal;
        float D;
    };
    const Case cases[] = {
        {"x plane", {1, 0, 0}, 3.0f},
        {"y plane", {0, -1, 0}, 0.0f},
        {"tilted", Vector3(1, 2, 3).Normalized(), -4.0f},
        {"equal x and y", Vector3(1, 1, 0).Normalized(), 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const CPlane plane(c.Normal, c.D);
        CPolygon p;
        ASSERT_TRUE(p.GenerateFromPlane(plane, box));
        EXPECT_EQ(p.Normal, plane.Normal);
        ASSERT_EQ(p.VertexCount, 4);
        EXPECT_EQ(p.Classify(plane), CLASSIFY_ON);
        Vector3 sum;
        for (const Vertex& v : p.VertexSpan())
            sum += v.Position;
        const Vector3 centre = sum / 4.0f;
        // The box centre moved along the normal onto the plane. For the x plane the centre is 3 in
        // front, so it lands on (-3, 0, 0).
        const Vector3 projected = box.Center() - plane.Normal * plane.SignedDistance(box.Center());
        EXPECT_TRUE(centre.ApproxEqual(projected, 1e-4f));
        // Half side r: the edges are 2r long and the corners r * sqrt(2) from the centre.
        EXPECT_NEAR((p.Vertices[1].Position - p.Vertices[0].Position).Length(), 2.0f * r, 1e-3f);
        EXPECT_NEAR((p.Vertices[2].Position - p.Vertices[1].Position).Length(), 2.0f * r, 1e-3f);
        // Equal edges would also fit a skewed rhombus; the distance from centre to corner, about
        // 24.5, rules that out.
        EXPECT_NEAR((p.Vertices[0].Position - centre).Length(), r * std::sqrt(2.0f), 1e-3f);
    }
}

} // namespace
