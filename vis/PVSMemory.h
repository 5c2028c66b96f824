#pragma once

// What the PVS stage must hold at least, known before it allocates anything: a row per leaf, or, for
// the full flow, two rows per portal direction (the flow's row and the final row), and the smallest the
// compressed rows can be. A level whose rows cannot fit is refused at once instead of after minutes
// of work.

#include <cstdint>

// Bytes the rows of a tree with leafCount leaves and portalCount portals need at least.
uint64_t EstimatePVSMemory(int32_t leafCount, int32_t portalCount, bool fullCompile);

// Bytes the full flow's scratch needs at least besides the rows, on threads threads: each thread
// runs up to two walks whose contexts hold a row per level (FLOW_LEVELS of them counted), and the
// parked walks, which hold their stacks alone, get at least FLOW_HELD_BYTES. The flow bounds its
// scratch by what a memory limit leaves beside the rows, so this does not grow with the level's
// rows, only with one row.
inline constexpr uint64_t FLOW_LEVELS = 128;
inline constexpr uint64_t FLOW_HELD_BYTES = uint64_t{16} << 20;
uint64_t EstimateFlowScratch(int32_t leafCount, int32_t threads);
