// The compression pass of the PVS stage: one row per leaf, assembled from the rows of the flows and
// zero-run encoded (vis/PVSCompression.cpp) into the tree.

#include "vis/PVSProcessor.h"

#include "bsp/BSPTree.h"
#include "contracts/OutputSink.h"
#include "contracts/ProgressTask.h"
#include "contracts/RunContext.h"
#include "contracts/Stages.h"
#include "core/Index.h"
#include "core/OrderedWork.h"
#include "vis/PVSCompression.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>
// Assembles one row per leaf from the final rows of the portal directions leaving it and encodes
// it. Leaves are taken in chunks on the stage's threads; each chunk is encoded into its own buffer
// and appended in leaf order, so the bytes are those of one leaf after the other. The rows are
// combined over the words that can hold a leaf's bit and padded with zero bytes to BytesPerRow only
// for the encoding.
int32_t CPVSProcessor::CompressPVS(CBSPTree* tree)
{
    const int32_t leafCount = tree->GetLeafCount();
    BeginProgressTask(Sink, STAGE_PVS, "ZRLE compressing PVS data for export \t- ", leafCount);

    constexpr int32_t kChunk = 64; // leaves per work unit
    // The rows InitialFlow gathered by leaf, when it did (they fit this tree).
    const uint64_t* leafRows = m_LeafRows && Tree == tree ? m_LeafRows.get() : nullptr;
    const int32_t chunks = (leafCount + kChunk - 1) / kChunk;
    const int32_t live = (leafCount + 63) / 64;
    // The scratch row holds the live words and the padding up to BytesPerRow.
    const size_t rowWords = std::max<size_t>(Index(live), (Index(BytesPerRow) + 7) / 8);
    const CStageThreads stageThreads(Context, ThreadCount);
    const int32_t threads = std::max(1, std::min(stageThreads.Count(), chunks));

    struct Scratch
    {
        std::unique_ptr<uint64_t[]> Row;
        std::unique_ptr<uint8_t[]> Encoded; // one row at its longest
    };
    struct Chunk
    {
        std::unique_ptr<uint8_t[]> Bytes;
        size_t Length = 0;
    };
    std::vector<Scratch> scratch;
    std::vector<Chunk> encoded;
    try
    {
        scratch.resize(Index(threads));
        for (Scratch& s : scratch)
        {
            s.Row.reset(new uint64_t[rowWords]());
            s.Encoded.reset(new uint8_t[2 * Index(BytesPerRow) + 1]);
        }
        encoded.resize(Index(chunks));
    }
    catch (const std::bad_alloc&)
    {
        if (Sink)
            Sink->ShowFailure(STAGE_PVS);
        return ERROR_OUT_OF_MEMORY;
    }

    std::atomic<bool> outOfMemory{false};
    auto work = [&](int32_t c, int32_t slot)
    {
        Scratch& s = At(scratch, slot);
        uint8_t* row = reinterpret_cast<uint8_t*>(s.Row.get());
        const int32_t first = c * kChunk;
        const int32_t last = std::min(leafCount, first + kChunk);
        // Each row is at most twice BytesPerRow long encoded.
        std::vector<uint8_t> bytes;
        try
        {
            bytes.reserve(Index(last - first) * 8);
            for (int32_t i = first; i < last; ++i)
            {
                std::memset(s.Row.get(), 0, Index(live) * sizeof(uint64_t));
                BSPLeaf& leaf = *At(tree->Leaves, i);
                // Offsets within the chunk for now; the chunk's start is added in leaf order.
                leaf.PVSOffset = static_cast<int32_t>(bytes.size());
                if (leafRows)
                    std::memcpy(s.Row.get(), leafRows + Index(i) * Index(live),
                                Index(live) * sizeof(uint64_t));
                PVSRowSet(row, i);
                for (int32_t k : leaf.PortalIndices)
                {
                    const uint64_t* final = At(PVSPortals, OutgoingPortal(k, i))->FinalRow;
                    if (!final)
                        continue; // in the leaf's row
                    for (int32_t w = 0; w < live; ++w)
                        s.Row[Index(w)] |= final[w];
                }
                const int32_t length = EncodeRow(s.Encoded.get(), row, 0, BytesPerRow);
                bytes.insert(bytes.end(), s.Encoded.get(), s.Encoded.get() + length);
            }
            Chunk& chunk = At(encoded, c);
            chunk.Bytes.reset(new uint8_t[std::max<size_t>(bytes.size(), 1)]);
            std::memcpy(chunk.Bytes.get(), bytes.data(), bytes.size());
            chunk.Length = bytes.size();
        }
        catch (const std::bad_alloc&)
        {
            outOfMemory.store(true);
        }
    };
    auto admit = [&](int32_t c)
    {
        if (outOfMemory.load() || (Context && !Context->CheckContinue()))
            return false;
        if (Sink)
            Sink->StepProgress(std::min(kChunk, leafCount - c * kChunk));
        return true;
    };
    // Chunks done in order: their leaves get their offsets in the whole data.
    size_t total = 0;
    int32_t finished = 0;
    auto finish = [&](int32_t c)
    {
        if (outOfMemory.load())
            return false;
        const Chunk& chunk = At(encoded, c);
        // Offsets are 32-bit: data past that could not be addressed.
        if (total + chunk.Length > static_cast<size_t>(INT32_MAX))
        {
            outOfMemory.store(true);
            return false;
        }
        const int32_t first = c * kChunk;
        const int32_t last = std::min(leafCount, first + kChunk);
        for (int32_t i = first; i < last; ++i)
            At(tree->Leaves, i)->PVSOffset += static_cast<int32_t>(total);
        total += chunk.Length;
        finished = c + 1;
        return true;
    };
    OrderedPlan plan;
    plan.Count = chunks;
    plan.Helpers = threads > 1 ? threads : 0;
    plan.Window = 4 * threads;
    RunOrdered(stageThreads.Pool(), plan, admit, work, finish);
    scratch.clear();
    // Leaves past a stop have no row in the data.
    for (int32_t i = finished * kChunk; i < leafCount; ++i)
        At(tree->Leaves, i)->PVSOffset = -1;

    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[std::max<size_t>(total, 1)]);
    if (outOfMemory.load() || !output)
    {
        if (Sink)
            Sink->ShowFailure(STAGE_PVS);
        return ERROR_OUT_OF_MEMORY;
    }
    size_t at = 0;
    for (int32_t c = 0; c < finished; ++c)
    {
        Chunk& chunk = At(encoded, c);
        std::memcpy(output.get() + at, chunk.Bytes.get(), chunk.Length);
        at += chunk.Length;
        chunk.Bytes.reset();
    }
    encoded.clear();
    tree->AdoptPVSData(std::move(output), static_cast<uint32_t>(total), true);
    if (Context && Context->IsCancelling())
        return RESULT_CANCELLED;
    if (Sink)
        Sink->ShowSuccess(STAGE_PVS);
    return RESULT_OK;
}
