#include "vis/PVSMemory.h"

#include "vis/PVSCompression.h"

#include <algorithm>

uint64_t EstimatePVSMemory(int32_t leafCount, int32_t portalCount, bool fullCompile)
{
    if (leafCount <= 0 || portalCount <= 0)
        return 0;
    // The flows hold rows of the 64-bit words that can hold a leaf's bit: without the full flow one
    // per leaf, with it two per portal direction.
    const uint64_t rowBytes = (static_cast<uint64_t>(leafCount) + 63) / 64 * 8;
    const uint64_t directions = 2 * static_cast<uint64_t>(portalCount);
    const uint64_t flowRows = (fullCompile ? 2 * directions : static_cast<uint64_t>(leafCount)) * rowBytes;
    // An encoded row of B bytes is at least 2B / 255 long (a zero run of up to 255 bytes takes two).
    const uint64_t bytesPerRow = static_cast<uint64_t>(PVSBytesPerRow(leafCount));
    const uint64_t compressed = static_cast<uint64_t>(leafCount) * ((2 * bytesPerRow + 254) / 255);
    return flowRows + compressed;
}

uint64_t EstimateFlowScratch(int32_t leafCount, int32_t threads)
{
    if (leafCount <= 0)
        return 0;
    const uint64_t rowBytes = (static_cast<uint64_t>(leafCount) + 63) / 64 * 8;
    return 2 * static_cast<uint64_t>(std::max(threads, 1)) * FLOW_LEVELS * rowBytes + FLOW_HELD_BYTES;
}
