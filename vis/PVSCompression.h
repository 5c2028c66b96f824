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
