#include "vis/PVSMemory.h"

#include "vis/PVSCompression.h"

uint64_t EstimatePVSMemory(int32_t leafCount, int32_t portalCount, bool fullCompile)
{
    if (leafCount <= 0 || portalCount <= 0)
        return 0;
    const uint64_t bytesPerRow = static_cast<uint64_t>(PVSBytesPerRow(leafCount));
    const uint64_t rowWords = (bytesPerRow + 7) / 8 * 8; // rows are held as whole 64-bit words
    const uint64_t directions = 2 * static_cast<uint64_t>(portalCount);
    const uint64_t flowRows = directions * rowWords * (fullCompile ? 2 : 1);
    const uint64_t compressed = 2 * static_cast<uint64_t>(leafCount) * bytesPerRow;
    return flowRows + compressed;
}
