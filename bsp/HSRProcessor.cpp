#include "bsp/HSRProcessor.h"

// The solid trees are independent of each other and are built on the worker threads. Each mesh's tree is
// a non-split tree, so its Polygons hold untouched copies of the mesh's faces:
// clipping splits and marks those copies and the merge copies out what is left. A pair is clipped in both
// directions; the direction that clips the earlier mesh sends same-facing coplanar faces to the back, so
// of two coincident faces exactly one survives. Splits whose parts all survived are undone afterwards,
// which keeps a face that only crossed the other mesh's planes in one piece.
//
// A pair is clipped when the polygons of either mesh reach the other's solid space: testing only the later
// mesh's polygons against the earlier solid would miss an earlier mesh wholly inside a later one and leave
// all its faces inside, where they also open the inside of the later mesh to the flood fill.
//
// Candidate pairs come from a sweep over the tree boxes (the boxes do not change while clipping: the
// fragments lie inside their parents), visited in the order of the plain double loop, so the result is
// the same. ClipTree walks the solid tree with an explicit stack in the order of the recursion it
// replaces (front subtree first), which fixes the order in which fragments are appended.

#include "bsp/BSPTree.h"
#include "bsp/BoxPairs.h"
#include "bsp/SolidReach.h"
#include "contracts/OutputSink.h"
#include "contracts/ProgressTask.h"
#include "contracts/RunContext.h"
#include "contracts/Stages.h"
#include "core/Mesh.h"
#include "core/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <new>

namespace
{
void Push(CBSPPolygon*& head, CBSPPolygon* polygon)
{
    polygon->Next = head;
    head = polygon;
}

// Above this many candidate pairs the pairs are not stored (about 45 bytes each with their call order).
constexpr int64_t kStoredPairs = 1000000;

// The fixed options of the per-mesh solid trees.
OptionsBSP SolidTreeOptions()
{
    OptionsBSP options;
    options.Enabled = true;
    options.TreeType = TREE_NON_SPLIT;
    options.SplitHeuristic = 3.0f;
    options.SplitterSample = 60;
    options.RemoveBackLeaves = true;
    options.AddBoundingPolys = false;
    return options;
}
} // namespace

int32_t CBSPTree::ClipTree(CBSPTree* target, bool coplanarToBack, int32_t node, CBSPPolygon* list)
{
    if (target == nullptr)
        return ERROR_INVALID_ARGS;
    if (target->Polygons.empty() || Polygons.empty())
        return ERROR_BUILD_FAILED;

    if (list == nullptr)
    {
        // Removed polygons would be dropped at the first node: they are not linked at all, so a target that
        // has been split many times costs what it still holds. Their stale fragment indices are never
        // looked at again: only the splits of this call are restored.
        target->ClipSplits.clear();
        CBSPPolygon* tail = nullptr;
        for (const std::unique_ptr<CBSPPolygon>& p : target->Polygons)
        {
            if (p->Removed)
                continue;
            p->FrontFragment = -1;
            p->BackFragment = -1;
            p->Next = nullptr;
            if (tail)
                tail->Next = p.get();
            else
                list = p.get();
            tail = p.get();
        }
    }

    struct Task
    {
        int32_t Node;
        CBSPPolygon* List;
    };
    std::vector<Task> pending;
    try
    {
        pending.push_back({node, list});
        while (!pending.empty())
        {
            const Task task = pending.back();
            pending.pop_back();
            const BSPNode* n = GetNode(task.Node);
            const CPlane* plane = n ? GetPlane(n->PlaneIndex) : nullptr;
            if (plane == nullptr)
                return ERROR_INVALID_INDEX;

            CBSPPolygon* front = nullptr;
            CBSPPolygon* back = nullptr;
            for (CBSPPolygon *p = task.List, *next = nullptr; p != nullptr; p = next)
            {
                next = p->Next;
                if (p->Removed)
                    continue;
                switch (p->Classify(*plane))
                {
                case CLASSIFY_ON:
                    if (plane->SameFacing(p->Normal))
                        Push(coplanarToBack ? back : front, p);
                    else
                        Push(back, p);
                    break;
                case CLASSIFY_FRONT:
                    Push(front, p);
                    break;
                case CLASSIFY_BACK:
                    Push(back, p);
                    break;
                default:
                {
                    target->ClipSplits.push_back(p);
                    std::unique_ptr<CBSPPolygon> f(new (std::nothrow) CBSPPolygon);
                    std::unique_ptr<CBSPPolygon> g(new (std::nothrow) CBSPPolygon);
                    if (!f || !g)
                        return ERROR_OUT_OF_MEMORY;
                    CBSPPolygon* frontPart = f.get();
                    CBSPPolygon* backPart = g.get();
                    const int32_t frontIndex = target->AddPolygon(std::move(f));
                    if (frontIndex < 0)
                        return ERROR_OUT_OF_MEMORY;
                    const int32_t backIndex = target->AddPolygon(std::move(g));
                    if (backIndex < 0)
                        return ERROR_OUT_OF_MEMORY;
                    const int32_t status = p->SplitWithBuildFields(*plane, frontPart, backPart);
                    if (IsFailure(status))
                        return status;
                    p->Removed = true;
                    p->FrontFragment = frontIndex;
                    p->BackFragment = backIndex;
                    Push(front, frontPart);
                    Push(back, backPart);
                    break;
                }
                }
            }

            if (n->Back == BSP_SOLID)
            {
                for (CBSPPolygon* p = back; p != nullptr; p = p->Next)
                    p->Removed = true;
                back = nullptr;
            }
            // Pushed back first so that the front subtree is finished before the back one starts.
            if (back && n->Back >= 0)
                pending.push_back({n->Back, back});
            if (front && n->Front >= 0)
                pending.push_back({n->Front, front});
        }
    }
    catch (const std::bad_alloc&)
    {
        return ERROR_OUT_OF_MEMORY;
    }
    return RESULT_OK;
}

void CBSPTree::RestoreSplitPolygons()
{
    // Backwards, so a fragment that was split again is restored before its parent is looked at.
    for (size_t i = ClipSplits.size(); i-- > 0;)
    {
        CBSPPolygon* p = ClipSplits[i];
        if (p == nullptr || p->FrontFragment == -1)
            continue;
        CBSPPolygon* f = GetPolygon(p->FrontFragment);
        CBSPPolygon* g = GetPolygon(p->BackFragment);
        if (f == nullptr || g == nullptr || f->Removed || g->Removed)
            continue;
        p->Removed = false;
        f->Removed = true;
        g->Removed = true;
    }
}

CHSRProcessor::CHSRProcessor() = default;

CHSRProcessor::~CHSRProcessor() = default;

int32_t CHSRProcessor::Process()
{
    const int32_t n = static_cast<int32_t>(Meshes.size());
    BeginProgressTask(Sink, STAGE_HSR, "Building mesh solid area information \t- ", n);
    if (Statistics)
    {
        Statistics->SceneBrushes = n;
        for (const CMesh* mesh : Meshes)
            Statistics->PreProcessPolygons += mesh ? mesh->PolygonCount() : 0;
    }

    std::vector<std::unique_ptr<CBSPTree>> trees;
    auto fail = [&](int32_t status)
    {
        trees.clear();
        Result.reset();
        if (IsFailure(status) && Sink)
            Sink->ShowFailure(STAGE_HSR);
        return status;
    };

    try
    {
        trees.resize(static_cast<size_t>(n));
        Result = std::make_unique<CMesh>();

        // Solid areas. The trees do not depend on each other, so they are built on the worker threads;
        // their statuses are then taken in mesh order, so the first failing mesh decides as in a plain loop.
        std::vector<int32_t> statuses(static_cast<size_t>(n), RESULT_OK);
        std::vector<SolidReach> reach(static_cast<size_t>(n));
        const CStageThreads stageThreads(Context, 0);
        const int32_t threads = stageThreads.Count();
        CWorkerPool* const pool = stageThreads.Pool();
        ParallelFor(pool, n, threads,
                    [&](int32_t i)
                    {
                        int32_t& status = statuses[static_cast<size_t>(i)];
                        if (!Continue())
                        {
                            status = RESULT_CANCELLED;
                            return;
                        }
                        try
                        {
                            auto tree = std::make_unique<CBSPTree>();
                            tree->Options = SolidTreeOptions();
                            tree->ThreadCount = 1;
                            tree->Context = Context; // pauses and stops inside the build too
                            std::vector<const CPolygon*> polygons;
                            if (const CMesh* mesh = Meshes[static_cast<size_t>(i)])
                            {
                                polygons.reserve(mesh->Polygons.size());
                                for (const std::unique_ptr<CPolygon>& p : mesh->Polygons)
                                    polygons.push_back(p.get());
                            }
                            status =
                                tree->AddPolygons(polygons.data(), static_cast<int32_t>(polygons.size()));
                            if (!IsFailure(status))
                                status = tree->Compile();
                            if (!IsFailure(status))
                            {
                                reach[static_cast<size_t>(i)] = ComputeSolidReach(*tree);
                                trees[static_cast<size_t>(i)] = std::move(tree);
                            }
                        }
                        catch (const std::bad_alloc&)
                        {
                            status = ERROR_OUT_OF_MEMORY;
                        }
                    });
        for (int32_t i = 0; i < n; ++i)
        {
            const int32_t status = statuses[static_cast<size_t>(i)];
            if (status == RESULT_CANCELLED)
                break;
            if (IsFailure(status))
                return fail(status);
            if (!Continue())
                break;
            if (Sink)
                Sink->StepProgress(1);
        }
        if (Cancelling())
            return fail(RESULT_CANCELLED);

        EndProgressTask(Sink, STAGE_HSR, true);
        BeginProgressTask(Sink, STAGE_HSR, "Clipping meshes for surface removal \t- ", n);

        // Clipping. The sweep margin exceeds the 0.1 tolerance on both boxes, so no pair that the exact
        // test below accepts is missed.
        std::vector<CBounds> boxes(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            if (trees[static_cast<size_t>(i)])
                boxes[static_cast<size_t>(i)] = trees[static_cast<size_t>(i)]->Bounds;
        // The pairs are counted first: where very many boxes overlap (copies of one brush, say) storing them
        // and the order of their calls would take memory with the square of the brushes, so then they are
        // visited as they are found, in the same order, on this thread.
        const int64_t pairCount = CBoxPairs::Sweep(boxes, 0.25f);
        if (pairCount < 0)
            return fail(ERROR_OUT_OF_MEMORY);
        const bool swept = pairCount > kStoredPairs;
        CBoxPairs pairs;
        if (!swept && !pairs.Build(boxes, 0.25f, threads, pool))
            return fail(ERROR_OUT_OF_MEMORY);
        const Vector3 tolerance(EPSILON_BOX, EPSILON_BOX, EPSILON_BOX);

        // A pair reads and changes only its two trees, and the merge of mesh i only tree i, so the pairs
        // run on the worker threads in an order that keeps each tree's own sequence of clips; the parts are
        // then merged in mesh order. On one thread this is the plain loop, with its progress and pauses.
        const bool inLine = threads <= 1 || swept;
        std::vector<CMesh> parts(static_cast<size_t>(n));
        std::atomic<bool> outOfMemory{false};
        auto usable = [&](int32_t i)
        {
            const CBSPTree* tree = trees[static_cast<size_t>(i)].get();
            return tree != nullptr && !tree->Polygons.empty();
        };
        // The polygons of each tree by place, made when a clip first needs them; their cubes are as large
        // as a middling mesh, the size of the fragments other meshes cut.
        double cell = 1.0;
        {
            std::vector<double> sizes;
            sizes.reserve(static_cast<size_t>(n));
            for (const CBounds& box : boxes)
                if (!box.IsEmpty())
                {
                    const Vector3 size = box.Size();
                    sizes.push_back(std::max({static_cast<double>(size.x), static_cast<double>(size.y),
                                              static_cast<double>(size.z)}));
                }
            if (!sizes.empty())
            {
                std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2),
                                 sizes.end());
                cell = std::max(1.0, sizes[sizes.size() / 2]);
            }
        }
        std::vector<std::unique_ptr<CPolygonGrid>> grids(static_cast<size_t>(n));
        auto grid = [&](int32_t i) -> CPolygonGrid&
        {
            std::unique_ptr<CPolygonGrid>& g = grids[static_cast<size_t>(i)];
            if (!g)
                g = std::make_unique<CPolygonGrid>(cell);
            return *g;
        };
        // Whether a polygon of tree t touches the solid of tree s. Where the reach says exactly which
        // polygons can, only those are tested; the answer is the same.
        auto touches = [&](int32_t s, int32_t t, std::vector<int32_t>& scratch)
        {
            const SolidReach& r = reach[static_cast<size_t>(s)];
            const CBSPTree* solid = trees[static_cast<size_t>(s)].get();
            const CBSPTree* other = trees[static_cast<size_t>(t)].get();
            if (!r.Bounded || !r.TouchExact)
                return solid->AnyPolygonTouchesSolid(*other);
            grid(t).Query(*other, r.Box, true, scratch);
            for (const int32_t index : scratch)
                if (solid->PolygonTouchesSolid(other->Polygons[static_cast<size_t>(index)].get(), 0))
                    return true;
            return false;
        };
        // Clips the polygons of tree t against the solid of tree s. Only the polygons that meet the solid's
        // reach go in, in their order: any other would be split only to be put back whole.
        auto clipInto = [&](int32_t s, int32_t t, bool coplanarToBack, std::vector<int32_t>& scratch)
        {
            CBSPTree* solid = trees[static_cast<size_t>(s)].get();
            CBSPTree* target = trees[static_cast<size_t>(t)].get();
            const SolidReach& r = reach[static_cast<size_t>(s)];
            if (!r.Bounded)
            {
                solid->ClipTree(target, coplanarToBack, 0, nullptr);
                return;
            }
            grid(t).Query(*target, r.Box, false, scratch);
            target->ClipSplits.clear();
            CBSPPolygon* head = nullptr;
            CBSPPolygon* tail = nullptr;
            for (const int32_t index : scratch)
            {
                CBSPPolygon* p = target->Polygons[static_cast<size_t>(index)].get();
                p->FrontFragment = -1;
                p->BackFragment = -1;
                p->Next = nullptr;
                if (tail)
                    tail->Next = p;
                else
                    head = p;
                tail = p;
            }
            if (head)
                solid->ClipTree(target, coplanarToBack, 0, head);
        };
        auto clip = [&](int32_t i, int32_t j)
        {
            if (!Continue())
                return false;
            if (!usable(i) || !usable(j))
                return true;
            CBSPTree* a = trees[static_cast<size_t>(i)].get();
            CBSPTree* b = trees[static_cast<size_t>(j)].get();
            std::vector<int32_t> scratch;
            // Contact is looked for both ways: a mesh lying wholly inside a later one has no polygon
            // of the later mesh in its solid, yet every face of it is hidden.
            if (!a->Bounds.IntersectsExpanded(b->Bounds, tolerance) ||
                (!touches(i, j, scratch) && !touches(j, i, scratch)))
                return true;
            // A failed clip leaves that pair partly clipped; the other pairs still go on.
            clipInto(i, j, false, scratch);
            clipInto(j, i, true, scratch);
            a->RestoreSplitPolygons();
            b->RestoreSplitPolygons();
            return true;
        };
        auto clipOrStop = [&](int32_t i, int32_t j)
        {
            try
            {
                return clip(i, j);
            }
            catch (const std::bad_alloc&)
            {
                outOfMemory = true;
                return false;
            }
        };
        // The survivors go through a mesh of their own, so that each merge costs the size of its own part
        // and not of the whole result (the result's box is computed once at the end). Losing survivors
        // here would silently drop faces from the level: report it as the failure it is.
        auto merge = [&](int32_t i)
        {
            if (inLine)
            {
                if (!Continue())
                    return false;
                if (Sink)
                    Sink->StepProgress(1);
            }
            else if (!Continue())
                return false;
            if (!usable(i))
                return true;
            if (!parts[static_cast<size_t>(i)].AppendFromTree(trees[static_cast<size_t>(i)].get(), true))
            {
                outOfMemory = true;
                return false;
            }
            trees[static_cast<size_t>(i)].reset();
            grids[static_cast<size_t>(i)].reset();
            return true;
        };
        const bool visited = swept ? CBoxPairs::Sweep(boxes, 0.25f, clipOrStop, merge) >= 0
                                   : pairs.VisitInOrder(threads, clipOrStop, merge, pool);
        if (!visited && !Cancelling())
            return fail(ERROR_OUT_OF_MEMORY);
        if (outOfMemory)
            return fail(ERROR_OUT_OF_MEMORY);
        for (int32_t i = 0; i < n && !inLine && Continue(); ++i)
            if (Sink)
                Sink->StepProgress(1);
        if (Cancelling())
            return fail(RESULT_CANCELLED);
        for (CMesh& part : parts)
        {
            Result->Polygons.insert(Result->Polygons.end(), std::make_move_iterator(part.Polygons.begin()),
                                    std::make_move_iterator(part.Polygons.end()));
            part.Polygons.clear();
        }
        Result->ComputeBounds();
    }
    catch (const std::bad_alloc&)
    {
        return fail(ERROR_OUT_OF_MEMORY);
    }

    if (Statistics)
    {
        Statistics->PostProcessPolygons = Result->PolygonCount();
        Statistics->PolygonsRemoved = Statistics->PreProcessPolygons - Statistics->PostProcessPolygons;
    }
    trees.clear();
    if (Sink)
        Sink->ShowSuccess(STAGE_HSR);
    return RESULT_OK;
}
