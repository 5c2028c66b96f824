#include "bsp/ESRProcessor.h"

// The scene tree is a non-split tree: its Polygons hold one untouched copy of every input polygon, in
// input order, and each leaf lists the inputs whose fragments reached it. So the flood decides per leaf,
// the marking removes whole input polygons (one fragment in a matching leaf is enough), and the result
// never holds more polygons than went in.
//
// The flood is breadth first over the portal graph with an explicit queue: a level of any size floods
// without deep recursion, and the portal each leaf was first reached through gives shortest paths for
// leak tracing. The set of wet leaves does not depend on the order.

#include "bsp/BSPTree.h"
#include "bsp/PortalProcessor.h"
#include "contracts/OutputSink.h"
#include "contracts/ProgressTask.h"
#include "contracts/RunContext.h"
#include "contracts/Stages.h"
#include "core/Mesh.h"

#include <algorithm>
#include <bit>
#include <new>

namespace
{
// The fixed options of the scene tree.
OptionsBSP SceneTreeOptions()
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

// 3.0e38 on every axis: beyond any level, still a finite float.
const float FAR_OUTSIDE = std::bit_cast<float>(0x7F61B1E6u);
} // namespace

int32_t ESRFlood::FindLeaf(const Vector3& point) const
{
    if (Tree == nullptr || Tree->Nodes.empty())
        return BSP_SOLID;
    return Tree->FindLeaf(point);
}

bool ESRFlood::IsWet(int32_t leaf) const
{
    return leaf >= 0 && static_cast<size_t>(leaf) < Wet.size() && Wet[static_cast<size_t>(leaf)] != 0;
}

std::vector<int32_t> ESRFlood::PathTo(int32_t leaf) const
{
    std::vector<int32_t> path;
    if (!IsWet(leaf) || Tree == nullptr || EntryPortal.size() != Wet.size())
        return path;
    // Each step goes back to a leaf reached earlier, so the walk ends at the start leaf; the bound only
    // guards against a table that was not made by one flood.
    for (size_t steps = 0; leaf != StartLeaf && steps < Wet.size(); ++steps)
    {
        const int32_t portalIndex = EntryPortal[static_cast<size_t>(leaf)];
        const BSPPortal* portal = Tree->GetPortal(portalIndex);
        if (portal == nullptr)
            return {};
        path.push_back(portalIndex);
        leaf = portal->Leaf[0] == leaf ? portal->Leaf[1] : portal->Leaf[0];
    }
    if (leaf != StartLeaf)
        return {};
    std::reverse(path.begin(), path.end());
    return path;
}

CESRProcessor::CESRProcessor() = default;

CESRProcessor::~CESRProcessor() = default;

void CESRProcessor::FloodLeaf(const CBSPTree* tree, uint8_t* wet, int32_t leaf, int32_t* entryPortal)
{
    if (tree == nullptr || wet == nullptr || tree->Leaves.empty())
        return;
    const uint32_t leafCount = static_cast<uint32_t>(tree->Leaves.size());
    if (static_cast<uint32_t>(leaf) >= leafCount)
        return;

    std::vector<int32_t> queue;
    queue.reserve(std::min<size_t>(leafCount, 1024));
    wet[leaf] = 1;
    queue.push_back(leaf);
    for (size_t head = 0; head < queue.size(); ++head)
    {
        const int32_t l = queue[head];
        for (const int32_t portalIndex : tree->Leaves[static_cast<size_t>(l)]->PortalIndices)
        {
            const BSPPortal* portal = tree->GetPortal(portalIndex);
            if (portal == nullptr)
                continue;
            const int32_t other = portal->Leaf[0] == l ? portal->Leaf[1] : portal->Leaf[0];
            if (static_cast<uint32_t>(other) >= leafCount || wet[other] != 0)
                continue;
            wet[other] = 1;
            if (entryPortal)
                entryPortal[other] = portalIndex;
            queue.push_back(other);
        }
    }
}

int32_t CESRProcessor::GiveUp(const char* message) const
{
    if (Sink)
    {
        Sink->ShowFailure(STAGE_ESR);
        Sink->Write(STAGE_ESR, OUT_BLUE, false, "%s", message);
    }
    return RESULT_CANCELLED;
}

int32_t CESRProcessor::BuildSceneTree(std::unique_ptr<CBSPTree>& tree)
{
    if (Statistics)
        for (const CMesh* mesh : Meshes)
            Statistics->PreProcessPolygons += mesh ? mesh->PolygonCount() : 0;
    tree = std::make_unique<CBSPTree>();
    tree->Options = SceneTreeOptions();
    tree->Context = Context;
    std::vector<const CPolygon*> polygons;
    for (const CMesh* mesh : Meshes)
    {
        polygons.clear();
        if (mesh)
            for (const std::unique_ptr<CPolygon>& p : mesh->Polygons)
                polygons.push_back(p.get());
        const int32_t status = tree->AddPolygons(polygons.data(), static_cast<int32_t>(polygons.size()));
        if (IsFailure(status))
            return status;
    }
    return tree->Compile();
}

int32_t CESRProcessor::BuildScenePortals(CBSPTree& tree) const
{
    CPortalProcessor portals;
    portals.Options.Enabled = true;
    portals.Context = Context;
    return portals.Process(&tree);
}

int32_t CESRProcessor::FindStartLeaf(const CBSPTree& tree, const char*& refusal) const
{
    switch (Options.DeterminePos)
    {
    case ESR_POS_CUSTOM:
    {
        const int32_t start = tree.FindLeaf(Vector3(Options.CustomX, Options.CustomY, Options.CustomZ));
        if (start == BSP_SOLID)
            refusal = "\r\n\r\nUser specified a custom starting leaf position, but no\r\n"
                      "empty leaf could be found at the specified coordinates.\r\n";
        return start;
    }
    case ESR_POS_SPAWN_POINT:
        refusal = "\r\n\r\nSpawn point determination is not yet supported.\r\n";
        return -1;
    case ESR_POS_AUTO:
    {
        const int32_t start = tree.FindLeaf(Vector3(FAR_OUTSIDE, FAR_OUTSIDE, FAR_OUTSIDE));
        if (start == BSP_SOLID)
            refusal = "\r\n\r\nUser specified automatic starting leaf determination, but\r\n"
                      "no empty starting leaf could be found along the exterior\r\n"
                      "of the scene.\r\n";
        return start;
    }
    default: // no start: every leaf stays dry
        return -1;
    }
}

void CESRProcessor::FloodAndMark(CBSPTree& tree, int32_t start) const
{
    // Flood.
    const size_t leafCount = tree.Leaves.size();
    std::vector<uint8_t> wet(leafCount, 0);
    std::vector<int32_t> entry;
    if (FloodObserver)
        entry.assign(leafCount, -1);
    FloodLeaf(&tree, wet.data(), start, FloodObserver ? entry.data() : nullptr);
    if (FloodObserver)
        FloodObserver(ESRFlood{&tree, start, wet, entry});

    // Mark.
    const uint8_t removeWhen = Options.RemoveWet ? 1 : 0;
    for (size_t i = 0; i < leafCount; ++i)
    {
        if (wet[i] != removeWhen)
            continue;
        for (const int32_t index : tree.Leaves[i]->PolygonIndices)
            if (CBSPPolygon* p = tree.GetPolygon(index))
                p->Removed = true;
    }
}

int32_t CESRProcessor::Process()
{
    std::unique_ptr<CBSPTree> tree;
    auto fail = [&](int32_t status)
    {
        if (Sink)
            Sink->ShowFailure(STAGE_ESR);
        Result.reset();
        tree.reset();
        return status;
    };

    try
    {
        // Tree phase.
        BeginWaitTask(Sink, STAGE_ESR, "Compiling tree ready for surface determination \t- ");
        int32_t status = BuildSceneTree(tree);
        if (IsFailure(status))
            return fail(status);
        if (Cancelling())
            return RESULT_CANCELLED;

        // Portal phase.
        if (Sink)
            Sink->ShowSuccess(STAGE_ESR);
        BeginWaitTask(Sink, STAGE_ESR, "Compiling portals for surface determination \t- ");
        status = BuildScenePortals(*tree);
        if (IsFailure(status))
            return fail(status);
        if (Cancelling())
            return RESULT_CANCELLED;

        // Start leaf.
        if (Sink)
            Sink->ShowSuccess(STAGE_ESR);
        BeginWaitTask(Sink, STAGE_ESR, "Flooding level for surface determination \t- ");
        const char* refusal = nullptr;
        const int32_t start = FindStartLeaf(*tree, refusal);
        if (refusal)
            return GiveUp(refusal);

        FloodAndMark(*tree, start);
        const bool anyLeft =
            std::any_of(tree->Polygons.begin(), tree->Polygons.end(),
                        [](const std::unique_ptr<CBSPPolygon>& p) { return p && !p->Removed; });
        if (!anyLeft)
            return GiveUp("\r\n\r\nProcess resulted in all faces being removed!\r\n");

        Result = std::make_unique<CMesh>();
        if (!Result->AppendFromTree(tree.get(), true))
            return fail(ERROR_OUT_OF_MEMORY);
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
    if (Sink)
        Sink->ShowSuccess(STAGE_ESR);
    return RESULT_OK;
}
