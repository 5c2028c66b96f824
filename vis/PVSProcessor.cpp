// PVS compile: portal flow over the leaf graph of the tree. This file holds the stage and its
// portals; the passes are in PVSInitialFlow.cpp, PVSFullFlow.cpp (its scheduler in
// PVSFlowScheduler.h) and PVSRowAssembly.cpp.
//
// Every tree portal is looked through in both directions (PVSPortal). The initial flow floods from
// each direction through every portal that lies at least partly in front of it and that it lies
// partly behind: cheap, conservative, and the might-see bound of the full flow. The full flow walks
// the same graph depth first, keeping the clipped source, pass and target windings of the path, and
// stops a branch when separating planes through the edges of one winding and points of another leave
// nothing of the next portal; it also stops as soon as the set still reachable adds no leaf.
//
// Both flows run on several threads with output identical to one thread (each file says why).

#include "vis/PVSProcessor.h"

#include "bsp/BSPTree.h"
#include "contracts/OutputSink.h"
#include "contracts/ProgressTask.h"
#include "contracts/RunContext.h"
#include "contracts/Stages.h"
#include "core/Index.h"
#include "vis/PVSCompression.h"
#include "vis/PVSFlowRows.h"

#include <new>
#include <utility>

int32_t CPVSProcessor::RowWords() const
{
    return (Tree->GetLeafCount() + 63) / 64;
}

bool CPVSProcessor::Continue() const
{
    return !Context || Context->CheckContinue();
}

bool CPVSProcessor::Cancelling() const
{
    return Context && Context->IsCancelling();
}

int32_t CPVSProcessor::FinishFlow(bool outOfMemory) const
{
    if (outOfMemory)
    {
        if (Sink)
            Sink->ShowFailure(STAGE_PVS);
        return ERROR_OUT_OF_MEMORY;
    }
    if (Cancelling())
        return RESULT_CANCELLED;
    if (Sink)
        Sink->ShowSuccess(STAGE_PVS);
    return RESULT_OK;
}

int32_t CPVSProcessor::Process(CBSPTree* tree)
{
    if (!tree)
        return ERROR_INVALID_ARGS;
    if (tree->Portals.empty())
        return ERROR_INVALID_INDEX;
    Tree = tree;
    // Without the full flow the rows of the directions are needed only as the rows of their leaves.
    LeafRows = !Options.FullCompile;

    using Pass = int32_t (CPVSProcessor::*)();
    const Pass passes[] = {&CPVSProcessor::BuildPortals, &CPVSProcessor::InitialFlow,
                           &CPVSProcessor::FullFlow};
    for (Pass pass : passes)
    {
        const int32_t status = (this->*pass)();
        if (IsFailure(status))
            return status;
        if (Cancelling() || status == RESULT_CANCELLED)
            return RESULT_CANCELLED;
    }
    const int32_t status = CompressPVS(tree);
    if (IsFailure(status))
        return status;
    if (Cancelling() || status == RESULT_CANCELLED)
        return RESULT_CANCELLED;

    if (Statistics)
    {
        Statistics->LeafCount = tree->GetLeafCount();
        Statistics->PortalCount = tree->GetPortalCount();
        // A 32-bit counter: saturate rather than wrap on huge levels.
        const int64_t buffer = static_cast<int64_t>(tree->GetLeafCount()) * BytesPerRow;
        Statistics->PVSBufferSize = static_cast<int32_t>(std::min<int64_t>(buffer, INT32_MAX));
        Statistics->CompressedPVSSize = static_cast<int32_t>(tree->PVSDataSize);
    }
    return RESULT_OK;
}

int32_t CPVSProcessor::BuildPortals()
{
    if (!Tree)
        return ERROR_INVALID_ARGS;
    const int32_t leafCount = Tree->GetLeafCount();
    const int32_t portalCount = Tree->GetPortalCount();
    BytesPerRow = PVSBytesPerRow(leafCount);
    PVSPortals.clear();

    // Every index the flows follow is checked once here, so the flows never leave their rows.
    for (int32_t l = 0; l < leafCount; ++l)
    {
        const BSPLeaf* leaf = Tree->GetLeaf(l);
        if (!leaf)
            return ERROR_INVALID_INDEX;
        for (int32_t c : leaf->PortalIndices)
            if (c < 0 || c >= portalCount)
                return ERROR_INVALID_INDEX;
    }

    try
    {
        PVSPortals.resize(static_cast<size_t>(2 * portalCount));
        for (auto& entry : PVSPortals)
            entry = std::make_unique<PVSPortal>();
        for (int32_t k = 0; k < portalCount; ++k)
        {
            const BSPPortal* portal = Tree->GetPortal(k);
            const BSPNode* owner = portal ? Tree->GetNode(portal->OwnerNode) : nullptr;
            const CPlane* plane = owner ? Tree->GetPlane(owner->PlaneIndex) : nullptr;
            if (!plane || portal->Leaf[0] < 0 || portal->Leaf[0] >= leafCount || portal->Leaf[1] < 0 ||
                portal->Leaf[1] >= leafCount)
                return ERROR_INVALID_INDEX;

            PVSPortal& front = *PVSPortals[static_cast<size_t>(2 * k)];
            PVSPortal& back = *PVSPortals[static_cast<size_t>(2 * k + 1)];
            front.OwnedWinding = std::make_unique<CPVSWinding>();
            CPVSWinding& winding = *front.OwnedWinding;
            winding.Points.reserve(static_cast<size_t>(portal->VertexCount));
            for (const Vertex& v : portal->VertexSpan())
                winding.Points.push_back(v.Position);
            winding.Owner = &front;

            front.Winding = &winding;
            front.Side = 0;
            front.PlaneIndex = owner->PlaneIndex;
            front.DestinationLeaf = portal->Leaf[0];
            front.OwnsWinding = true;
            front.Plane = *plane;

            back.Winding = &winding;
            back.Side = 1;
            back.PlaneIndex = owner->PlaneIndex;
            back.DestinationLeaf = portal->Leaf[1];
            back.OwnsWinding = false;
            back.Plane = Reversed(*plane);
        }
    }
    catch (const std::bad_alloc&)
    {
        PVSPortals.clear();
        return ERROR_OUT_OF_MEMORY;
    }
    return RESULT_OK;
}
