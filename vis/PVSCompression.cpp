// The zero-run encoder and decoder of PVS rows. The PVS stage's compression pass (in
// PVSRowAssembly.cpp) assembles the rows and encodes them with EncodeRow.

#include "vis/PVSCompression.h"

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
