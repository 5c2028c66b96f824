// The zero-run encoder and decoder of PVS rows, and the compression pass of the PVS stage.
//
// The pass assembles one row per leaf from the final rows of the portal directions leaving it, so it
// needs the processor's PVSPortal array; it lives here because it is the only writer of the format.
// The output buffer is sized for the worst case (every row doubling) so appending never reallocates.

#include "vis/PVSCompression.h"

#include "bsp/BSPTree.h"
#include "compiler/Compiler.h"
#include "compiler/OutputSink.h"
#include "compiler/Status.h"
#include "vis/PVSProcessor.h"

#include <cstring>
#include <memory>
#include <new>

int32_t PVSBytesPerRow(int32_t leafCount)
{
    return ((((leafCount + 7) / 8) + 1) * 3) & ~3;
}

int32_t EncodeRow(uint8_t* destination, const uint8_t* row, int32_t offset, int32_t bytesPerRow)
{
    uint8_t* out = destination + offset;
    int32_t written = 0;
    int32_t i = 0;
    while (i < bytesPerRow)
    {
        if (row[i] != 0)
        {
            out[written++] = row[i++];
            continue;
        }
        int32_t run = 1;
        while (run < 255 && i + run < bytesPerRow && row[i + run] == 0)
            ++run;
        out[written++] = 0;
        out[written++] = static_cast<uint8_t>(run);
        i += run;
    }
    return written;
}

std::optional<std::vector<uint8_t>> DecodePVSRow(const uint8_t* data, uint32_t size, bool compressed,
                                                 int32_t offset, int32_t leafCount, uint32_t* consumed)
{
    if (offset < 0 || leafCount < 0 || (leafCount > 0 && data == nullptr))
        return std::nullopt;
    std::vector<uint8_t> row(static_cast<size_t>((leafCount + 7) / 8), 0);
    uint64_t at = static_cast<uint64_t>(offset);
    int64_t j = 0;
    while (j < leafCount)
    {
        if (at >= size)
            return std::nullopt;
        const uint8_t b = data[at];
        if (b != 0)
        {
            // j is a multiple of 8 here: every step advances by a multiple of 8.
            row[static_cast<size_t>(j >> 3)] = b;
            j += 8;
            at += 1;
        }
        else if (compressed)
        {
            if (at + 1 >= size || data[at + 1] == 0)
                return std::nullopt;
            j += 8 * static_cast<int64_t>(data[at + 1]);
            at += 2;
        }
        else
        {
            j += 8;
            at += 1;
        }
    }
    if ((leafCount & 7) != 0)
        row.back() = static_cast<uint8_t>(row.back() & ((1u << (leafCount & 7)) - 1u));
    if (consumed)
        *consumed = static_cast<uint32_t>(at - static_cast<uint64_t>(offset));
    return row;
}

int32_t CPVSProcessor::CompressPVS(CBSPTree* tree)
{
    const int32_t leafCount = tree->GetLeafCount();
    if (Sink)
    {
        Sink->Write(STAGE_PVS, 0, true, "ZRLE compressing PVS data for export \t- ");
        Sink->MarkProgress(STAGE_PVS);
        Sink->Write(STAGE_PVS, 0, false, "0%%");
        Sink->BeginProgress(leafCount);
        Sink->SetProgress(0);
    }

    const size_t outputCapacity = 2 * static_cast<size_t>(leafCount) * static_cast<size_t>(BytesPerRow);
    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[std::max<size_t>(outputCapacity, 1)]());
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[static_cast<size_t>(BytesPerRow)]);
    if (!output || !row)
    {
        if (Sink)
            Sink->ShowFailure(STAGE_PVS);
        return ERROR_OUT_OF_MEMORY;
    }

    int32_t length = 0;
    for (int32_t i = 0; i < leafCount; ++i)
    {
        if (Compiler && !Compiler->CheckContinue())
            break;
        if (Sink)
            Sink->StepProgress(1);
        std::memset(row.get(), 0, static_cast<size_t>(BytesPerRow));
        BSPLeaf& leaf = *tree->Leaves[static_cast<size_t>(i)];
        leaf.PVSOffset = length;
        PVSRowSet(row.get(), i);
        for (int32_t c : leaf.PortalIndices)
        {
            const uint8_t* final = PVSPortals[static_cast<size_t>(OutgoingPortal(c, i))]->FinalBytes();
            for (int32_t b = 0; b < BytesPerRow; ++b)
                row[static_cast<size_t>(b)] = static_cast<uint8_t>(row[static_cast<size_t>(b)] | final[b]);
        }
        length += EncodeRow(output.get(), row.get(), length, BytesPerRow);
    }
    row.reset();

    if (IsFailure(tree->SetPVSData(output.get(), static_cast<uint32_t>(length), true)))
    {
        if (Sink)
            Sink->ShowFailure(STAGE_PVS);
        return ERROR_OUT_OF_MEMORY;
    }
    if (Compiler && Compiler->GetStatus() == STATUS_CANCELLING)
        return RESULT_CANCELLED;
    if (Sink)
        Sink->ShowSuccess(STAGE_PVS);
    return RESULT_OK;
}
