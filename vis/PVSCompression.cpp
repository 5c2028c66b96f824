// The zero-run encoder and decoder of PVS rows. The PVS stage's compression pass (in
// PVSRowAssembly.cpp) assembles the rows and encodes them with EncodeRow.

#include "vis/PVSCompression.h"

#include <cstring>
#include <memory>
#include <new>

int32_t PVSBytesPerRow(int32_t leafCount)
{
    // For 100 leaves: 13 bytes hold the bits, (13 + 1) * 3 = 42, cut to 40, so a row has spare
    // bytes past its last leaf.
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
        // The bound is tested before row[i + run] is read, and the cap keeps run within its one
        // count byte: 300 zeros become 00 255 00 45.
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
    // Checked before the size is computed: -20 leaves would give -1, a huge size_t.
    if (leafCount < 0)
        return std::nullopt;
    // Zero-filled because the visitor below is called for non-zero bytes only.
    std::vector<uint8_t> row(static_cast<size_t>((leafCount + 7) / 8), 0);
    uint64_t read = 0;
    if (!ForEachPVSRowByte(
            data, size, compressed, offset, leafCount,
            [&](int32_t first, uint8_t bits) { row[static_cast<size_t>(first >> 3)] = bits; }, &read))
        return std::nullopt;
    // Left untouched when decoding fails.
    if (consumed)
        *consumed = static_cast<uint32_t>(read);
    return row;
}
