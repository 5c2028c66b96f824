#pragma once

// Zero-run encoding (ZRLE) of PVS rows, and the decoder every reader of a compiled PVS uses.
//
// A row is BytesPerRow bytes; leaf j is bit (j mod 8) of byte (j div 8), least significant bit
// first. A non-zero byte is stored as itself; a run of n zero bytes (1 <= n <= 255) as 00 n; longer
// runs are cut into runs of 255 from their start. Rows are encoded one by one, so a run never
// crosses into the next row, and an encoded row is at most twice as long as the row.

#include <cstdint>
#include <optional>
#include <vector>

// The length of every PVS row for leafCount leaves: (((L + 7) div 8) + 1) * 3 rounded down to a
// multiple of 4. Always a multiple of 4 and at least 4 (L = 1..8 gives 4, 9..16 gives 8).
// Precondition: 0 <= leafCount.
int32_t PVSBytesPerRow(int32_t leafCount);

// Writes the ZRLE form of the bytesPerRow bytes of row at destination + offset and returns the
// number of bytes written (at most 2 * bytesPerRow). The caller sizes destination for that.
int32_t EncodeRow(uint8_t* destination, const uint8_t* row, int32_t offset, int32_t bytesPerRow);

// Decodes the row of one leaf from a stored PVS (data of length size), starting at offset: with
// compressed set, 00 n skips 8 * n leaves; without it, each byte stands for 8 leaves. Decoding stops
// at leafCount. Returns ((leafCount + 7) / 8) bytes in the row bit layout, with the bits past
// leafCount - 1 clear, or nothing when the row would read outside the buffer (a negative offset
// included) or a run count byte is 0 in a compressed row. consumed, when given, receives the
// number of stored bytes read.
std::optional<std::vector<uint8_t>> DecodePVSRow(const uint8_t* data, uint32_t size, bool compressed,
                                                 int32_t offset, int32_t leafCount,
                                                 uint32_t* consumed = nullptr);

// The decoding of DecodePVSRow without building the row, for a reader that acts on the leaves as it
// goes: calls visit(first, bits) for each non-zero stored byte, bits being leaves first .. first + 7
// (first a multiple of 8) with those at or past leafCount clear. Returns false where DecodePVSRow
// returns nothing; visit may have been called for the bytes before the fault. consumed as there.
template <class Visit>
bool ForEachPVSRowByte(const uint8_t* data, uint64_t size, bool compressed, int64_t offset, int32_t leafCount,
                       Visit&& visit, uint64_t* consumed = nullptr)
{
    if (offset < 0 || leafCount < 0 || (leafCount > 0 && data == nullptr))
        return false;
    uint64_t at = static_cast<uint64_t>(offset);
    int64_t j = 0;
    while (j < leafCount)
    {
        if (at >= size)
            return false;
        const uint8_t b = data[at];
        if (b != 0)
        {
            const int64_t left = leafCount - j;
            visit(static_cast<int32_t>(j), left >= 8 ? b : static_cast<uint8_t>(b & ((1u << left) - 1u)));
            j += 8;
            at += 1;
        }
        else if (compressed)
        {
            if (at + 1 >= size || data[at + 1] == 0)
                return false;
            j += 8 * static_cast<int64_t>(data[at + 1]);
            at += 2;
        }
        else
        {
            j += 8;
            at += 1;
        }
    }
    if (consumed)
        *consumed = at - static_cast<uint64_t>(offset);
    return true;
}

// True when leaf j's bit is set in a row (decoded or uncompressed). Precondition: j is inside the row.
inline bool PVSRowTest(const uint8_t* row, int32_t j)
{
    return (row[j >> 3] & (1u << (j & 7))) != 0;
}

// Sets leaf j's bit in a row. Precondition: j is inside the row.
inline void PVSRowSet(uint8_t* row, int32_t j)
{
    row[j >> 3] = static_cast<uint8_t>(row[j >> 3] | (1u << (j & 7)));
}
