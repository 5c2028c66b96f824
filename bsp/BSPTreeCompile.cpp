// Building the tree. Every polygon's plane becomes a splitter exactly once: a chosen splitter and every
// same-facing polygon on its plane are marked used and go to the front side, so a region becomes a leaf as
// soon as all polygons left in it have split, and the space behind the last splitter of a branch is solid.
//
// What bites:
// - Snapping. Each polygon is projected onto its shared plane before the build and fragments are projected
//   back onto their own plane after every split, so that fragments of one face keep classifying as on it.
// - Ties. SelectSplitter keeps the earliest of equal scores, and the lists are pushed at the head, so list
//   order is part of the result. Scoring may run on several threads; the choice is reduced in list order,
//   which keeps the tree byte-identical for any thread count.
// - Subtrees apart. A subtree depends only on its list, so large back sides near the root are built on
//   threads of their own and appended in serial creation order (see SubBuild).
// - Depth. A level of parallel walls gives a chain as deep as it has polygons, so the node recursion runs on
//   an explicit stack of pending back sides instead of the call stack.
// - Plane search. Planes merge when d and every normal component differ by less than 0.00001; a hash grid on
//   the quantised values finds the lowest-indexed match by looking at the neighbouring cells only.

#include "bsp/BSPTree.h"

#include "contracts/OutputSink.h"
#include "contracts/ProgressTask.h"
#include "contracts/RunContext.h"
#include "contracts/Stages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <unordered_map>

namespace
{
constexpr uint32_t kNoSplitterScore = 10000000;
// Candidates times list polygons above which a node's scoring goes to the worker threads.
constexpr double kParallelScoringWork = 20000.0;

// Cell size of the plane hash: a power of two, so scaling is exact, and more than six times the merge
// tolerance, so two matching values always fall into the same or an adjacent cell.
constexpr double kPlaneCellScale = 16384.0;

// Hash grid over (normal x, y, z, d) that answers "lowest plane index within the merge tolerance".
class CPlaneGrid
{
public:
    int32_t FindFirstMatch(const CPlane& candidate, const std::vector<std::unique_ptr<CPlane>>& planes) const
    {
        const float values[4] = {candidate.Normal.x, candidate.Normal.y, candidate.Normal.z, candidate.D};
        int64_t cells[4][3];
        int counts[4];
        for (int axis = 0; axis < 4; ++axis)
        {
            double fraction;
            const int64_t c = Cell(values[axis], &fraction);
            int n = 0;
            cells[axis][n++] = c;
            // A match lies within 0.164 cells, so the neighbour is only worth a look near the cell's edge.
            if (fraction < 0.25)
                cells[axis][n++] = c - 1;
            if (fraction > 0.75)
                cells[axis][n++] = c + 1;
            counts[axis] = n;
        }
        int32_t best = -1;
        for (int a = 0; a < counts[0]; ++a)
            for (int b = 0; b < counts[1]; ++b)
                for (int c = 0; c < counts[2]; ++c)
                    for (int d = 0; d < counts[3]; ++d)
                    {
                        const auto it = m_Cells.find(Key(cells[0][a], cells[1][b], cells[2][c], cells[3][d]));
                        if (it == m_Cells.end())
                            continue;
                        for (const int32_t index : it->second)
                        {
                            if (best >= 0 && index >= best)
                                break; // indices in a cell rise
                            if (Matches(*planes[static_cast<size_t>(index)], candidate))
                            {
                                best = index;
                                break;
                            }
                        }
                    }
        return best;
    }

    void Insert(const CPlane& plane, int32_t index)
    {
        const float values[4] = {plane.Normal.x, plane.Normal.y, plane.Normal.z, plane.D};
        int64_t c[4];
        for (int axis = 0; axis < 4; ++axis)
            c[axis] = Cell(values[axis], nullptr);
        m_Cells[Key(c[0], c[1], c[2], c[3])].push_back(index);
    }

    // The merge rule itself: d and every normal component closer than the length tolerance.
    static bool Matches(const CPlane& a, const CPlane& b)
    {
        return std::fabs(a.D - b.D) < EPSILON_LENGTH && std::fabs(a.Normal.x - b.Normal.x) < EPSILON_LENGTH &&
               std::fabs(a.Normal.y - b.Normal.y) < EPSILON_LENGTH &&
               std::fabs(a.Normal.z - b.Normal.z) < EPSILON_LENGTH;
    }

private:
    // The cell of a value and the value's position inside it (0 to 1). Cells are centred on the multiples
    // of the cell size: normal components of 0 and 1 and whole distances, which most planes of a level
    // have, then need no neighbour cells. Values too large for a cell number, infinities and NaN share one
    // cell with no neighbours; the real rule sorts them out.
    static int64_t Cell(float value, double* fraction)
    {
        const double scaled = static_cast<double>(value) * kPlaneCellScale + 0.5;
        if (!(std::fabs(scaled) < 4.0e18))
        {
            if (fraction)
                *fraction = 0.5;
            return INT64_MAX;
        }
        const double cell = std::floor(scaled);
        if (fraction)
            *fraction = scaled - cell;
        return static_cast<int64_t>(cell);
    }

    // Distinct cells may share a key; every entry is checked against the real rule, so that only costs time.
    static uint64_t Key(int64_t a, int64_t b, int64_t c, int64_t d)
    {
        uint64_t h = 1469598103934665603ull;
        for (const int64_t v : {a, b, c, d})
        {
            h ^= static_cast<uint64_t>(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            h *= 1099511628211ull;
        }
        return h;
    }

    std::unordered_map<uint64_t, std::vector<int32_t>> m_Cells;
};

// Makes room for `extra` more entries, growing geometrically (reserving the exact size on every call would
// copy the whole array each time).
template <class T> void ReserveMore(std::vector<T>& array, size_t extra)
{
    const size_t needed = array.size() + extra;
    if (needed > array.capacity())
        array.reserve(std::max(needed, array.capacity() * 2));
}

// Moves every vertex of the polygon onto the plane: p - N (N.p + D).
void SnapToPlane(CPolygonBase& polygon, const CPlane& plane)
{
    for (Vertex& v : polygon.VertexSpan())
        v.Position = v.Position - plane.Normal * plane.SignedDistance(v.Position);
}

bool HasUnusedPolygon(const CBSPPolygonList& list)
{
    for (const CBSPPolygon* p = list.Head(); p; p = p->Next)
        if (!p->UsedAsSplitter)
            return true;
    return false;
}

// |front - back| + spanning * heuristic in single precision, truncated toward zero and read as unsigned.
// A value outside the 32-bit range converts to 0x80000000 (as the hardware conversion does), which can never
// be chosen; negative scores wrap to large unsigned values and can never be chosen either.
uint32_t SplitterScore(int32_t front, int32_t back, int32_t spanning, float heuristic)
{
    const int32_t imbalance = front > back ? front - back : back - front;
    const float score = static_cast<float>(imbalance) + static_cast<float>(spanning) * heuristic;
    if (!(score > -2147483648.0f && score < 2147483648.0f))
        return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(score));
}

// CPlane::ClassifyPoints over a vertex array with the same arithmetic (ClassifyPoint's signed distance and
// bounds), returning as soon as the polygon is known to span. Splitter scoring spends nearly all its time
// here.
int32_t ClassifyPositions(const CPlane& plane, const Vector3* positions, int32_t count)
{
    bool front = false;
    bool back = false;
    for (int32_t i = 0; i < count; ++i)
    {
        const float s = plane.SignedDistance(positions[i]);
        if (s < -EPSILON_PLANE)
            back = true;
        else if (s > EPSILON_PLANE)
            front = true;
        else
            continue;
        if (front && back)
            return CLASSIFY_SPANNING;
    }
    return front ? CLASSIFY_FRONT : (back ? CLASSIFY_BACK : CLASSIFY_ON);
}

// The vertex positions of a list, packed: every candidate of a node reads all of them, so one contiguous
// copy per node is much cheaper than chasing each polygon's vertex array sixty times. Each polygon also gets
// a bounding sphere, which settles most classifications with one dot product (see ScoreCandidate).
struct PackedList
{
    struct Sphere
    {
        double X, Y, Z;   // centre
        double Radius;    // at least the distance of every vertex from the centre
        double Magnitude; // bounds |x| + |y| + |z| of every vertex, for the rounding bound
    };
    // The extent of each polygon's vertices on each axis, in list order. Against a plane whose normal lies on
    // an axis, the smallest and largest signed distances are those of the extreme coordinates on that axis,
    // so the classification follows from them exactly (see ScoreAxialCandidate). A polygon without vertices
    // or with a coordinate that is not finite (or coordinates whose sum leaves the float range) has NaN
    // there instead, which no test passes, and takes the exact test; Unusable counts those.
    std::vector<float> Low[3];
    std::vector<float> High[3];
    size_t Unusable = 0;
    std::vector<Vector3> Positions;
    std::vector<int32_t> Ends; // end offset in Positions of each polygon, in list order
    std::vector<Sphere> Spheres;

    void Clear()
    {
        Positions.clear();
        Ends.clear();
        Spheres.clear();
        for (int axis = 0; axis < 3; ++axis)
        {
            Low[axis].clear();
            High[axis].clear();
        }
        Unusable = 0;
    }
    // Packs every polygon of the list, in list order; the arrays are sized once.
    void Pack(const CBSPPolygonList& list)
    {
        Clear();
        size_t polygons = 0;
        size_t vertices = 0;
        for (const CBSPPolygon* p = list.Head(); p; p = p->Next)
        {
            ++polygons;
            vertices += static_cast<size_t>(std::max(p->VertexCount, 0));
        }
        Positions.resize(vertices);
        Ends.resize(polygons);
        for (int axis = 0; axis < 3; ++axis)
        {
            Low[axis].resize(polygons);
            High[axis].resize(polygons);
        }
        size_t i = 0;
        Vector3* position = Positions.data();
        for (const CBSPPolygon* p = list.Head(); p; p = p->Next, ++i)
        {
            float low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
            float high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
            // An infinity or NaN among the coordinates makes the sum one too; so may a finite overflow,
            // which only sends the polygon to the exact test.
            float sum = 0.0f;
            for (const Vertex& v : p->VertexSpan())
            {
                const Vector3& c = v.Position;
                *position++ = c;
                sum += c.x + c.y + c.z;
                low[0] = std::min(low[0], c.x);
                high[0] = std::max(high[0], c.x);
                low[1] = std::min(low[1], c.y);
                high[1] = std::max(high[1], c.y);
                low[2] = std::min(low[2], c.z);
                high[2] = std::max(high[2], c.z);
            }
            const bool usable = p->VertexCount > 0 && std::isfinite(sum);
            for (int axis = 0; axis < 3; ++axis)
            {
                Low[axis][i] = usable ? low[axis] : NAN;
                High[axis][i] = usable ? high[axis] : NAN;
            }
            Unusable += usable ? 0 : 1;
            Ends[i] = static_cast<int32_t>(position - Positions.data());
        }
    }
    size_t Count() const { return Ends.size(); }

    // The spheres are only needed for a candidate off the axes: made when the first one is scored.
    void MakeSpheres()
    {
        if (Spheres.size() == Ends.size())
            return;
        Spheres.clear();
        int32_t start = 0;
        for (const int32_t end : Ends)
        {
            const Vector3* first = Positions.data() + start;
            const int32_t count = end - start;
            double x = 0, y = 0, z = 0;
            for (int32_t k = 0; k < count; ++k)
            {
                x += first[k].x;
                y += first[k].y;
                z += first[k].z;
            }
            const double n = count > 0 ? static_cast<double>(count) : 1.0;
            Sphere sphere{x / n, y / n, z / n, 0.0, 0.0};
            for (int32_t k = 0; k < count; ++k)
            {
                const double dx = first[k].x - sphere.X;
                const double dy = first[k].y - sphere.Y;
                const double dz = first[k].z - sphere.Z;
                sphere.Radius = std::max(sphere.Radius, std::sqrt(dx * dx + dy * dy + dz * dz));
                sphere.Magnitude = std::max(sphere.Magnitude, std::fabs(static_cast<double>(first[k].x)) +
                                                                  std::fabs(static_cast<double>(first[k].y)) +
                                                                  std::fabs(static_cast<double>(first[k].z)));
            }
            // No vertices classify as on the plane: never decide those by the sphere.
            sphere.Radius = count > 0 ? sphere.Radius * (1.0 + 1e-9) : HUGE_VAL;
            Spheres.push_back(sphere);
            start = end;
        }
    }
};

// The axis a candidate's test plane lies on, or -1: the normal's other two components are zero.
int AxisOfCandidate(const CBSPPolygon& candidate)
{
    const Vector3 normal = CPlane(candidate.Normal, candidate.Vertices[0].Position).Normal;
    if (normal.y == 0.0f && normal.z == 0.0f && normal.x != 0.0f)
        return 0;
    if (normal.x == 0.0f && normal.z == 0.0f && normal.y != 0.0f)
        return 1;
    if (normal.x == 0.0f && normal.y == 0.0f && normal.z != 0.0f)
        return 2;
    return -1;
}

// Scores one candidate against a packed list. A polygon whose bounding sphere lies, with a wide margin, on
// one side of the test plane beyond the 0.01 tolerance has every vertex there, so its classification is
// known without touching the vertices. The margin covers the float rounding of the exact test (a few units
// in the last place of |n.p| + |d|, taken 40 times over) and the sphere's own rounding; polygons within it,
// and any NaN or infinity, take the exact test, so the counts are those of classifying every vertex.
//
// Most planes of a level lie on an axis. The signed distance n.p + d then adds two zero products to a * x,
// which leaves it as it is, and rounding a * x + d is monotonic in x: the smallest and largest distances of
// a polygon's vertices are those of its smallest and largest x, so whether some vertex lies beyond the
// tolerance on either side - all the classification asks - is read from the two, exactly.
uint32_t ScoreAxialCandidate(const CPlane& test, int axis, const PackedList& list, float heuristic)
{
    const float a = axis == 0 ? test.Normal.x : (axis == 1 ? test.Normal.y : test.Normal.z);
    const float d = test.D;
    // With a negative component the smallest coordinate gives the largest distance.
    const float* nearCoordinates = a > 0.0f ? list.Low[axis].data() : list.High[axis].data();
    const float* farCoordinates = a > 0.0f ? list.High[axis].data() : list.Low[axis].data();
    int32_t front = 0;
    int32_t back = 0;
    int32_t spanning = 0;
    const size_t n = list.Count();
    size_t i = 0;
#if defined(__GNUC__)
    // Four at a time: each lane rounds exactly as the single test below does.
    using Floats = float __attribute__((vector_size(16)));
    using Masks = int32_t __attribute__((vector_size(16)));
    const Floats va = {a, a, a, a};
    const Floats vd = {d, d, d, d};
    const Floats below = {-EPSILON_PLANE, -EPSILON_PLANE, -EPSILON_PLANE, -EPSILON_PLANE};
    const Floats above = {EPSILON_PLANE, EPSILON_PLANE, EPSILON_PLANE, EPSILON_PLANE};
    Masks frontLanes = {0, 0, 0, 0};
    Masks backLanes = {0, 0, 0, 0};
    Masks spanningLanes = {0, 0, 0, 0};
    for (; i + 4 <= n; i += 4)
    {
        Floats nearest;
        Floats farthest;
        std::memcpy(&nearest, nearCoordinates + i, sizeof nearest);
        std::memcpy(&farthest, farCoordinates + i, sizeof farthest);
        const Masks behind = va * nearest + vd < below; // -1 where true
        const Masks ahead = va * farthest + vd > above;
        frontLanes += ahead & ~behind;
        backLanes += behind & ~ahead;
        spanningLanes += ahead & behind;
    }
    for (int lane = 0; lane < 4; ++lane)
    {
        front -= frontLanes[lane];
        back -= backLanes[lane];
        spanning -= spanningLanes[lane];
    }
#endif
    for (; i < n; ++i)
    {
        const bool behind = a * nearCoordinates[i] + d < -EPSILON_PLANE;
        const bool ahead = a * farCoordinates[i] + d > EPSILON_PLANE;
        front += ahead && !behind ? 1 : 0;
        back += behind && !ahead ? 1 : 0;
        spanning += ahead && behind ? 1 : 0;
    }
    // The polygons without a usable extent were counted on the plane above; they take the exact test.
    if (list.Unusable > 0)
        for (i = 0; i < n; ++i)
        {
            if (!std::isnan(list.Low[0][i]))
                continue;
            const int32_t start = i > 0 ? list.Ends[i - 1] : 0;
            const int32_t side = ClassifyPositions(test, list.Positions.data() + start, list.Ends[i] - start);
            front += side == CLASSIFY_FRONT ? 1 : 0;
            back += side == CLASSIFY_BACK ? 1 : 0;
            spanning += side == CLASSIFY_SPANNING ? 1 : 0;
        }
    return SplitterScore(front, back, spanning, heuristic);
}

uint32_t ScoreCandidate(const CBSPPolygon& candidate, const PackedList& list, float heuristic)
{
    const CPlane test(candidate.Normal, candidate.Vertices[0].Position);
    if (const int axis = AxisOfCandidate(candidate); axis >= 0)
        return ScoreAxialCandidate(test, axis, list, heuristic);
    const double nx = test.Normal.x;
    const double ny = test.Normal.y;
    const double nz = test.Normal.z;
    const double d = test.D;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz) * (1.0 + 1e-6);
    const double largest = std::max({std::fabs(nx), std::fabs(ny), std::fabs(nz)});
    const double fixedMargin = static_cast<double>(EPSILON_PLANE) + 1e-5 * std::fabs(d) + 1e-4;

    int32_t counts[4] = {0, 0, 0, 0};
    int32_t start = 0;
    const size_t n = list.Count();
    for (size_t i = 0; i < n; ++i)
    {
        const int32_t end = list.Ends[i];
        const PackedList::Sphere& sphere = list.Spheres[i];
        const double centre = nx * sphere.X + ny * sphere.Y + nz * sphere.Z + d;
        const double margin = sphere.Radius * length + 1e-5 * largest * sphere.Magnitude + fixedMargin;
        if (centre > margin)
            ++counts[CLASSIFY_FRONT];
        else if (centre < -margin)
            ++counts[CLASSIFY_BACK];
        else
            ++counts[ClassifyPositions(test, list.Positions.data() + start, end - start)];
        start = end;
    }
    return SplitterScore(counts[CLASSIFY_FRONT], counts[CLASSIFY_BACK], counts[CLASSIFY_SPANNING], heuristic);
}
} // namespace

struct CBSPTree::BuildState
{
    // The run's workers, lent to this build: the splitter scoring of this tree uses up to Threads of
    // them (none when null), and back subtrees are built on them as tasks of their own (SpawnPool).
    CWorkerPool* Pool = nullptr;
    int32_t Threads = 1;
    CWorkerPool* SpawnPool = nullptr;
    // Levels of nodes whose back subtree may still be built on a thread of its own (0: none).
    int32_t SpawnLevels = 0;
    // Scratch arrays reused by every SelectSplitter call.
    PackedList Items;
    std::vector<const CBSPPolygon*> Candidates;
    std::vector<uint32_t> Scores;
};

namespace
{
// Back sides smaller than this are not worth a thread.
constexpr int32_t kSpawnPolygons = 256;
} // namespace

// A back subtree built on a thread of its own, into a tree that shares nothing with the one it belongs to
// (the planes are copied; every other array starts empty). It is built exactly as the serial walk would
// build it: node 0 is its root, and its nodes, leaves, fragments and removed fragments come out in the
// serial order of the subtree. Finish appends them where the serial walk would create them - after
// everything made before the parent's back side is reached - renumbering the references by the sizes of
// the arrays at that point, so the tree is the same as with one thread.
struct CBSPTree::SubBuild
{
    // The task's body: builds the subtree on whichever thread takes it.
    struct Runner
    {
        SubBuild* Self;
        void operator()(int32_t) const
        {
            try
            {
                Self->Status = Self->Tree.BuildTree(Self->State);
            }
            catch (const std::bad_alloc&)
            {
                Self->Status = ERROR_OUT_OF_MEMORY;
            }
            catch (...)
            {
                // Kept for Finish to throw on the owner's thread: the pool would throw it from every Wait,
                // the destructor's included.
                Self->Error = std::current_exception();
                Self->Status = ERROR_OUT_OF_MEMORY;
            }
        }
    };

    CBSPTree Tree;
    BuildState State;
    int32_t Status = RESULT_OK;
    std::exception_ptr Error; // what the build threw, other than bad_alloc
    Runner Run{this};
    CWorkerPool::CJob Job{1, 1, Run};
    CWorkerPool* Pool = nullptr; // set once the task is posted

    ~SubBuild()
    {
        if (Pool)
            Pool->Wait(Job);
    }

    // Moves `back` into a new subtree build and hands it to the pool; null (with `back` untouched) when
    // there is no pool or no memory, and the caller builds the back side itself. The subtree pauses and
    // stops with the run like the rest of the build.
    static std::unique_ptr<SubBuild> Start(const CBSPTree& owner, CBSPPolygonList& back, int32_t levels,
                                           CWorkerPool* pool)
    {
        if (!pool)
            return nullptr;
        std::unique_ptr<SubBuild> sub;
        try
        {
            sub = std::make_unique<SubBuild>();
            sub->Tree.Options = owner.Options;
            sub->Tree.ThreadCount = 1;
            sub->Tree.Context = owner.Context;
            sub->Tree.Planes.reserve(owner.Planes.size());
            for (const std::unique_ptr<CPlane>& plane : owner.Planes)
                sub->Tree.Planes.push_back(std::make_unique<CPlane>(*plane));
            if (!sub->Tree.AddNode())
                return nullptr;
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
        sub->State.SpawnLevels = levels;
        sub->State.SpawnPool = pool;
        sub->Tree.BuildList = std::move(back);
        sub->Pool = pool;
        pool->Post(sub->Job);
        return sub;
    }

    // Waits for the build, appends the subtree to `owner` as the back child of node `parent` and returns the
    // subtree's status.
    int32_t Finish(CBSPTree& owner, int32_t parent)
    {
        Pool->Wait(Job);
        Pool = nullptr;
        if (Error)
            std::rethrow_exception(Error);
        const int32_t nodeOffset = owner.GetNodeCount();
        const int32_t leafOffset = owner.GetLeafCount();
        const int32_t polygonOffset = owner.GetPolygonCount();
        try
        {
            ReserveMore(owner.Nodes, Tree.Nodes.size());
            ReserveMore(owner.Leaves, Tree.Leaves.size());
            ReserveMore(owner.Polygons, Tree.Polygons.size());
            ReserveMore(owner.IllegalFragments, Tree.IllegalFragments.size());
            ReserveMore(owner.DiscardedPolygons, Tree.DiscardedPolygons.size());
        }
        catch (const std::bad_alloc&)
        {
            return ERROR_OUT_OF_MEMORY;
        }
        auto child = [&](int32_t c)
        { return c >= 0 ? c + nodeOffset : (c == BSP_SOLID ? c : c - leafOffset); };
        for (std::unique_ptr<BSPNode>& node : Tree.Nodes)
        {
            node->Front = child(node->Front);
            node->Back = child(node->Back);
            owner.Nodes.push_back(std::move(node));
        }
        // A surface-split tree names its own fragments by Polygons index; a non-split tree names the input
        // copies, whose indices do not move.
        const bool ownFragments = owner.Options.TreeType != TREE_NON_SPLIT;
        for (std::unique_ptr<BSPLeaf>& leaf : Tree.Leaves)
        {
            if (ownFragments)
                for (int32_t& index : leaf->PolygonIndices)
                    index += polygonOffset;
            owner.Leaves.push_back(std::move(leaf));
        }
        for (std::unique_ptr<CBSPPolygon>& p : Tree.Polygons)
        {
            if (ownFragments)
                p->SourceIndex += polygonOffset;
            owner.Polygons.push_back(std::move(p));
        }
        for (std::unique_ptr<CBSPPolygon>& p : Tree.IllegalFragments)
            owner.IllegalFragments.push_back(std::move(p));
        for (std::unique_ptr<CBSPPolygon>& p : Tree.DiscardedPolygons)
            owner.DiscardedPolygons.push_back(std::move(p));
        owner.PolygonCounter += Tree.PolygonCounter;
        owner.Nodes[static_cast<size_t>(parent)]->Back = nodeOffset;
        return Status;
    }
};

int32_t CBSPTree::AddPolygons(const CPolygon* const* polygons, int32_t count)
{
    if (!polygons || count <= 0)
        return ERROR_INVALID_ARGS;
    if (BuildList.Empty())
        Clear();
    const bool nonSplit = Options.TreeType == TREE_NON_SPLIT;
    for (int32_t i = 0; i < count; ++i)
    {
        const CPolygon* source = polygons[i];
        // A polygon without vertices has no plane and no point to test against; it is skipped like a null
        // entry.
        if (!source || source->VertexCount == 0)
            continue;
        std::unique_ptr<CBSPPolygon> copy = CBSPPolygon::MakeCopy(*source);
        std::unique_ptr<CBSPPolygon> kept = nonSplit ? CBSPPolygon::MakeCopy(*source) : nullptr;
        if (!copy || (nonSplit && !kept))
        {
            Clear();
            return ERROR_OUT_OF_MEMORY;
        }
        copy->SourceIndex = PolygonCounter++;
        BuildList.PushFront(std::move(copy));
        if (nonSplit && AddPolygon(std::move(kept)) < 0)
        {
            Clear();
            return ERROR_OUT_OF_MEMORY;
        }
    }
    return RESULT_OK;
}

int32_t CBSPTree::AddBoundingPolygons(bool /*addToPolygons*/)
{
    // Six faces around nothing would be a box turned inside out (the empty bounds are inverted).
    if (BuildList.Empty())
        return ERROR_INVALID_ARGS;
    // A surface-split tree stores its own fragments. A non-split tree's leaves name polygons by source index,
    // so its copies must be kept whatever the caller asked, or those indices would point past Polygons.
    const bool addToPolygons = Options.TreeType == TREE_NON_SPLIT;

    CBounds box;
    for (const CBSPPolygon* p = BuildList.Head(); p; p = p->Next)
        p->AddToBounds(box);
    box.Max = box.Max + Vector3(10.0f, 10.0f, 10.0f);
    box.Min = box.Min - Vector3(10.0f, 10.0f, 10.0f);
    const Vector3 h = (box.Max - box.Min) / 2.0f;
    const Vector3 c = (box.Min + box.Max) / 2.0f;

    struct Face
    {
        Vector3 Normal;
        int8_t Signs[4][3];
    };
    static constexpr Face kFaces[6] = {
        {{0, -1, 0}, {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}}},
        {{0, 1, 0}, {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}}},
        {{1, 0, 0}, {{-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}}},
        {{-1, 0, 0}, {{1, 1, 1}, {1, 1, -1}, {1, -1, -1}, {1, -1, 1}}},
        {{0, 0, 1}, {{1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}}},
        {{0, 0, -1}, {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}}},
    };

    for (const Face& face : kFaces)
    {
        std::unique_ptr<CBSPPolygon> p(new (std::nothrow) CBSPPolygon);
        if (!p || p->AddVertices(4) < 0)
            return ERROR_OUT_OF_MEMORY;
        p->SourceIndex = PolygonCounter++;
        for (int k = 0; k < 4; ++k)
        {
            Vertex& v = p->Vertices[k];
            const Vector3 offset(static_cast<float>(face.Signs[k][0]) * h.x,
                                 static_cast<float>(face.Signs[k][1]) * h.y,
                                 static_cast<float>(face.Signs[k][2]) * h.z);
            v.Position = c + offset;
            v.Normal = face.Normal;
            v.tu = 0.0f;
            v.tv = 0.0f;
        }
        p->Normal = face.Normal;
        std::unique_ptr<CBSPPolygon> kept = addToPolygons ? CBSPPolygon::MakeCopy(*p) : nullptr;
        if (addToPolygons && !kept)
        {
            Clear();
            return ERROR_OUT_OF_MEMORY;
        }
        BuildList.PushFront(std::move(p));
        if (addToPolygons && AddPolygon(std::move(kept)) < 0)
        {
            Clear();
            return ERROR_OUT_OF_MEMORY;
        }
    }
    return RESULT_OK;
}

int32_t CBSPTree::Compile()
{
    if (BuildList.Empty())
        return ERROR_INVALID_ARGS;

    // A build that stops part way (by a status or by an exception) leaves nodes without a plane or children
    // and subtrees never joined to their parent, which nothing may read or write: the structure goes, the
    // polygons stay where Compile's contract says. The empty tree is the one a level without brushes has.
    struct DropUnlessBuilt
    {
        CBSPTree& Tree;
        bool Built = false;
        ~DropUnlessBuilt()
        {
            if (Built)
                return;
            Tree.Nodes.clear();
            Tree.Leaves.clear();
            Tree.Planes.clear();
        }
    } structure{*this};
    // A failed task says so in the pane, as a stage does, whichever thread the failure came on.
    auto fail = [&](int32_t status)
    {
        if (Sink && IsFailure(status))
            Sink->ShowFailure(STAGE_BSP);
        return status;
    };
    const int32_t planeStatus = BuildPlaneArray();
    if (IsFailure(planeStatus))
        return fail(planeStatus);

    if (!AddNode())
        return fail(ERROR_OUT_OF_MEMORY);

    BeginProgressTask(Sink, STAGE_BSP, "Building binary space partition tree \t- ", PolygonCounter,
                      FIGURE_PLEASE_WAIT);
    if (Statistics)
    {
        Statistics->PreProcessPolygons = PolygonCounter;
        Statistics->PlaneCount = GetPlaneCount();
    }

    BuildState state;
    const CStageThreads stageThreads(Context, ThreadCount);
    const int32_t threads = stageThreads.Count();
    state.Pool = stageThreads.Pool();
    state.Threads = threads;
    state.SpawnPool = stageThreads.Pool();
    // Each level doubles the subtrees under way: enough of them to keep the threads busy.
    for (int32_t spread = 1; spread < threads && state.SpawnLevels < 4; spread *= 2)
        ++state.SpawnLevels;
    const int32_t treeStatus = BuildTree(state);
    if (IsFailure(treeStatus))
        return fail(treeStatus);

    if (Statistics)
    {
        Statistics->PostProcessPolygons = GetPolygonCount();
        Statistics->NodeCount = GetNodeCount();
        Statistics->LeafCount = GetLeafCount();
    }
    if (treeStatus != RESULT_OK || Cancelling())
        return RESULT_CANCELLED;
    structure.Built = true;

    Bounds.Reset();
    for (const std::unique_ptr<CBSPPolygon>& p : Polygons)
        p->AddToBounds(Bounds);

    if (Sink)
    {
        Sink->ShowSuccess(STAGE_BSP);
        if (!IllegalFragments.empty())
        {
            Sink->Write(STAGE_BSP, OUT_BLUE, false, "\r\n\r\nRemoved %i illegal polygon fragment(s).",
                        static_cast<int>(IllegalFragments.size()));
            Sink->Write(STAGE_BSP, OUT_BLUE | OUT_ITALIC, false,
                        "\r\nRemoved fragment(s) are traceable in the output window.\r\n");
        }
    }
    return RESULT_OK;
}

int32_t CBSPTree::BuildPlaneArray()
{
    BeginProgressTask(Sink, STAGE_BSP, "Building initial combined plane array \t- ", PolygonCounter);

    CPlaneGrid grid;
    for (CBSPPolygon* p = BuildList.Head(); p; p = p->Next)
    {
        Vector3 centroid;
        for (const Vertex& v : p->VertexSpan())
            centroid = centroid + v.Position;
        centroid = centroid / static_cast<float>(p->VertexCount);
        const CPlane candidate(p->Normal, centroid);

        int32_t index = grid.FindFirstMatch(candidate, Planes);
        if (index < 0)
        {
            if (!AddPlane())
                return ERROR_OUT_OF_MEMORY;
            index = GetPlaneCount() - 1;
            *Planes.back() = candidate;
            grid.Insert(candidate, index);
        }
        p->PlaneIndex = index;
        SnapToPlane(*p, *Planes[static_cast<size_t>(index)]);

        if (!Continue())
            return RESULT_CANCELLED;
        if (Sink)
            Sink->StepProgress(1);
    }
    if (Sink)
        Sink->ShowSuccess(STAGE_BSP);
    return RESULT_OK;
}

int32_t CBSPTree::BuildLeaf(int32_t leafIndex, CBSPPolygonList& list)
{
    // Filing the indices allocates too. A leaf that could not take them all is left without any (rather
    // than naming fragments that never reach Polygons); the caller discards the list, and the build fails
    // the same way on whichever thread it runs.
    BSPLeaf& leaf = *Leaves[static_cast<size_t>(leafIndex)];
    auto fileIndices = [&]
    {
        try
        {
            leaf.AddPolygons(list.Head());
            return true;
        }
        catch (const std::bad_alloc&)
        {
            leaf.PolygonIndices.clear();
            leaf.Bounds.Reset();
            return false;
        }
    };
    if (Options.TreeType == TREE_NON_SPLIT)
    {
        // The leaf names the untouched input copies; the fragments themselves are no longer needed.
        if (!fileIndices())
            return ERROR_OUT_OF_MEMORY;
        PolygonCounter -= list.Count();
        list.Clear();
        return RESULT_OK;
    }

    // Each fragment is stored once, under its own index, in list order.
    try
    {
        ReserveMore(Polygons, static_cast<size_t>(list.Count()));
    }
    catch (const std::bad_alloc&)
    {
        return ERROR_OUT_OF_MEMORY;
    }
    int32_t index = GetPolygonCount();
    for (CBSPPolygon* p = list.Head(); p; p = p->Next)
        p->SourceIndex = index++;
    if (!fileIndices())
        return ERROR_OUT_OF_MEMORY;
    while (std::unique_ptr<CBSPPolygon> p = list.PopFront())
        Polygons.push_back(std::move(p));
    return RESULT_OK;
}

// The splitter of a list, or null. Candidates are the polygons not yet used, in list order; the first
// `sample` of them are scored (all with sample 0) and the lowest score wins, the earliest on ties. If
// none of those can be chosen, the scan goes on and takes the next candidate that can.
CBSPPolygon* CBSPTree::SelectSplitter(BuildState& state, const CBSPPolygonList& list) const
{
    const int32_t sample = Options.SplitterSample;
    const float heuristic = Options.SplitHeuristic;
    state.Candidates.clear();
    for (const CBSPPolygon* p = list.Head(); p; p = p->Next)
        if (!p->UsedAsSplitter && p->VertexCount > 0)
            state.Candidates.push_back(p);
    const size_t total = state.Candidates.size();
    // A negative sample is already reached by the first candidate scored.
    const size_t firstBatch = sample > 0 ? static_cast<size_t>(sample) : (sample < 0 ? 1 : total);
    // A lone candidate in the first batch is chosen whenever its score is below the limit, and with a
    // non-negative heuristic no score can reach the limit before the list holds about a million polygons:
    // then it is the splitter without being scored (deep nodes of a chain, SplitterSample 1).
    if (total > 0 && std::min(firstBatch, total) == 1 && heuristic >= 0.0f &&
        static_cast<double>(list.Count()) * (1.0 + static_cast<double>(heuristic)) < 9.0e6)
        return const_cast<CBSPPolygon*>(state.Candidates[0]);

    state.Items.Pack(list);
    size_t begin = 0;
    while (begin < total)
    {
        size_t batch = firstBatch;
        if (begin > 0)
            batch = std::max<size_t>(batch, 64);
        const size_t end = std::min(total, begin + batch);
        const int32_t n = static_cast<int32_t>(end - begin);
        state.Scores.assign(static_cast<size_t>(n), 0);
        for (size_t k = begin; k < end; ++k)
            if (AxisOfCandidate(*state.Candidates[k]) < 0)
            {
                state.Items.MakeSpheres();
                break;
            }
        // Handing a loop to the workers costs a few microseconds: only worth it for a large product.
        const double work = static_cast<double>(n) * static_cast<double>(state.Items.Count());
        auto score = [&](int32_t i)
        {
            state.Scores[static_cast<size_t>(i)] =
                ScoreCandidate(*state.Candidates[begin + static_cast<size_t>(i)], state.Items, heuristic);
        };
        if (state.Pool && work >= kParallelScoringWork)
            // As many threads as the work keeps busy: a thread too many only waits at the end.
            state.Pool->For(
                n, std::min(state.Threads, static_cast<int32_t>(std::min(work / kParallelScoringWork, 64.0))),
                score);
        else
            for (int32_t i = 0; i < n; ++i)
                score(i);
        const CBSPPolygon* best = nullptr;
        uint32_t bestScore = kNoSplitterScore;
        for (int32_t i = 0; i < n; ++i)
        {
            if (state.Scores[static_cast<size_t>(i)] < bestScore)
            {
                bestScore = state.Scores[static_cast<size_t>(i)];
                best = state.Candidates[begin + static_cast<size_t>(i)];
                if (begin > 0)
                    break; // past the sample the first choosable candidate ends the scan
            }
        }
        if (best)
            return const_cast<CBSPPolygon*>(best);
        begin = end;
    }
    return nullptr;
}

// Steps 1 to 6 of a node: choose the splitter and distribute the list. On failure every polygon in hand
// (the rest of the list, the one under examination and both sides) goes to DiscardedPolygons.
int32_t CBSPTree::SplitNode(BuildState& state, int32_t nodeIndex, CBSPPolygonList& list,
                            CBSPPolygonList& front, CBSPPolygonList& back)
{
    auto step = [&](int delta)
    {
        if (Sink)
            Sink->StepProgress(delta);
    };

    std::unique_ptr<CBSPPolygon> current;
    auto fail = [&](int32_t status)
    {
        if (current)
            list.PushFront(std::move(current));
        DiscardPolygons(list);
        DiscardPolygons(front);
        DiscardPolygons(back);
        return status;
    };

    if (!Continue())
        return fail(RESULT_CANCELLED);
    step(1);
    CBSPPolygon* splitter = SelectSplitter(state, list);
    if (!splitter)
        return fail(ERROR_BUILD_FAILED);
    splitter->UsedAsSplitter = true;
    const int32_t splitPlaneIndex = splitter->PlaneIndex;
    BSPNode& node = *Nodes[static_cast<size_t>(nodeIndex)];
    node.PlaneIndex = splitPlaneIndex;
    const CPlane& plane = *Planes[static_cast<size_t>(splitPlaneIndex)];

    while ((current = list.PopFront()))
    {
        const int32_t side = current->PlaneIndex == splitPlaneIndex ? CLASSIFY_ON : current->Classify(plane);
        switch (side)
        {
        case CLASSIFY_ON:
            if (plane.SameFacing(Planes[static_cast<size_t>(current->PlaneIndex)]->Normal))
            {
                if (!current->UsedAsSplitter)
                {
                    current->UsedAsSplitter = true;
                    if (!Continue())
                        return fail(RESULT_CANCELLED);
                    step(1);
                }
                front.PushFront(std::move(current));
            }
            else
                back.PushFront(std::move(current));
            break;
        case CLASSIFY_FRONT:
            front.PushFront(std::move(current));
            break;
        case CLASSIFY_BACK:
            back.PushFront(std::move(current));
            break;
        default:
        {
            std::unique_ptr<CBSPPolygon> f(new (std::nothrow) CBSPPolygon);
            std::unique_ptr<CBSPPolygon> g(new (std::nothrow) CBSPPolygon);
            if (!f || !g)
                return fail(ERROR_OUT_OF_MEMORY);
            CBSPPolygon* frontPart = f.get();
            CBSPPolygon* backPart = g.get();
            front.PushFront(std::move(f));
            back.PushFront(std::move(g));
            const int32_t status = current->SplitWithBuildFields(plane, frontPart, backPart);
            if (IsFailure(status))
                return fail(status);
            const CPlane& own = *Planes[static_cast<size_t>(current->PlaneIndex)];
            SnapToPlane(*frontPart, own);
            SnapToPlane(*backPart, own);
            if (!Continue())
                return fail(RESULT_CANCELLED);
            if (!frontPart->UsedAsSplitter)
                step(-1);
            if (!backPart->UsedAsSplitter)
                step(-1);
            ++PolygonCounter;
            if (!Continue())
                return fail(RESULT_CANCELLED);
            if (!current->UsedAsSplitter)
                step(1);
            current.reset();
            break;
        }
        }
    }

    node.Bounds.Reset();
    for (const CBSPPolygon* p = front.Head(); p; p = p->Next)
        p->AddToBounds(node.Bounds);
    for (const CBSPPolygon* p = back.Head(); p; p = p->Next)
        p->AddToBounds(node.Bounds);
    return RESULT_OK;
}

// The back side of node `nodeIndex` from its list: solid (also when only used polygons are left and back
// leaves are removed), a leaf, or a subtree of its own, whose root is then put in *subtree (-1 otherwise) to
// be built next from backList. Returns the node's status when the back side is done here.
int32_t CBSPTree::BuildBackSide(int32_t nodeIndex, CBSPPolygonList& backList, int32_t* subtree)
{
    *subtree = -1;
    int32_t status = RESULT_OK;
    BSPNode& node = *Nodes[static_cast<size_t>(nodeIndex)];
    const bool onlyUsed = !HasUnusedPolygon(backList);
    if (Options.RemoveBackLeaves && !backList.Empty() && onlyUsed)
    {
        PolygonCounter -= backList.Count();
        try
        {
            ReserveMore(IllegalFragments, static_cast<size_t>(backList.Count()));
            while (std::unique_ptr<CBSPPolygon> p = backList.PopFront())
                IllegalFragments.push_back(std::move(p));
        }
        catch (const std::bad_alloc&)
        {
            backList.Clear();
        }
        node.Back = BSP_SOLID;
        status = RESULT_OK;
    }
    else if (backList.Empty())
    {
        node.Back = BSP_SOLID;
        status = RESULT_OK;
    }
    else if (onlyUsed)
    {
        if (!AddLeaf())
        {
            DiscardPolygons(backList);
            status = ERROR_OUT_OF_MEMORY;
        }
        else
        {
            node.Back = -GetLeafCount();
            status = BuildLeaf(GetLeafCount() - 1, backList);
            if (IsFailure(status))
                DiscardPolygons(backList);
        }
    }
    else
    {
        if (!AddNode())
        {
            DiscardPolygons(backList);
            status = ERROR_OUT_OF_MEMORY;
        }
        else
        {
            // The back subtree's result is this node's result (a cancel there reads as done here,
            // since only failures travel up).
            node.Back = GetNodeCount() - 1;
            *subtree = node.Back;
            return RESULT_OK;
        }
    }
    return status;
}

int32_t CBSPTree::BuildTree(BuildState& state)
{
    // A node whose front subtree is being built waits here with its back list.
    struct PendingBack
    {
        int32_t Node;
        CBSPPolygonList Back;
        std::unique_ptr<SubBuild> Sub; // the back subtree is being built apart (Back is then empty)
    };
    std::vector<PendingBack> pending;

    int32_t nodeIndex = 0;
    CBSPPolygonList list = std::move(BuildList);
    bool enterNode = true;      // build node `nodeIndex` from `list`
    CBSPPolygonList backList;   // otherwise: the back side of `nodeIndex` from `backList`
    int32_t status = RESULT_OK; // result of the node that finished last

    for (;;)
    {
        bool finished = false; // the current node has returned `status`
        if (enterNode)
        {
            CBSPPolygonList front;
            CBSPPolygonList back;
            status = SplitNode(state, nodeIndex, list, front, back);
            if (status != RESULT_OK)
                finished = true;
            else if (!HasUnusedPolygon(front))
            {
                if (!AddLeaf())
                {
                    DiscardPolygons(front);
                    DiscardPolygons(back);
                    status = ERROR_OUT_OF_MEMORY;
                    finished = true;
                }
                else
                {
                    Nodes[static_cast<size_t>(nodeIndex)]->Front = -GetLeafCount();
                    status = BuildLeaf(GetLeafCount() - 1, front);
                    if (IsFailure(status))
                    {
                        DiscardPolygons(front);
                        DiscardPolygons(back);
                        finished = true;
                    }
                    else
                    {
                        enterNode = false;
                        backList = std::move(back);
                    }
                }
            }
            else
            {
                if (!AddNode())
                {
                    DiscardPolygons(front);
                    DiscardPolygons(back);
                    status = ERROR_OUT_OF_MEMORY;
                    finished = true;
                }
                else
                {
                    const int32_t child = GetNodeCount() - 1;
                    Nodes[static_cast<size_t>(nodeIndex)]->Front = child;
                    try
                    {
                        // A back side that will become a subtree of its own can be built meanwhile on
                        // another thread, into a tree of its own that is appended when its turn comes.
                        std::unique_ptr<SubBuild> sub;
                        const int32_t depth = static_cast<int32_t>(pending.size());
                        if (depth < state.SpawnLevels && back.Count() >= kSpawnPolygons &&
                            HasUnusedPolygon(back))
                            sub =
                                SubBuild::Start(*this, back, state.SpawnLevels - depth - 1, state.SpawnPool);
                        pending.push_back({nodeIndex, std::move(back), std::move(sub)});
                    }
                    catch (const std::bad_alloc&)
                    {
                        DiscardPolygons(front);
                        DiscardPolygons(back);
                        status = ERROR_OUT_OF_MEMORY;
                        finished = true;
                    }
                    if (!finished)
                    {
                        nodeIndex = child;
                        list = std::move(front);
                        continue;
                    }
                }
            }
        }

        if (!finished)
        {
            // Back side of nodeIndex.
            int32_t subtree = -1;
            status = BuildBackSide(nodeIndex, backList, &subtree);
            if (subtree >= 0)
            {
                nodeIndex = subtree;
                list = std::move(backList);
                enterNode = true;
                continue;
            }
        }

        // The current node has returned `status` to whoever waits for it. A back side built apart returns
        // as soon as it is appended.
        for (;;)
        {
            if (IsFailure(status))
            {
                // Subtrees still under way are waited for and dropped with their polygons.
                for (PendingBack& waiting : pending)
                    DiscardPolygons(waiting.Back);
                pending.clear();
                return status;
            }
            if (pending.empty())
                return status;
            if (!pending.back().Sub)
                break;
            const std::unique_ptr<SubBuild> sub = std::move(pending.back().Sub);
            const int32_t owner = pending.back().Node;
            pending.pop_back();
            status = sub->Finish(*this, owner);
        }
        nodeIndex = pending.back().Node;
        backList = std::move(pending.back().Back);
        pending.pop_back();
        enterNode = false;
    }
}
