#pragma once

// What the PVS stage must hold at least, known before it allocates anything: a row per leaf, or, for
// the full flow, two rows per portal direction (the flow's row and the final row), and the smallest the
// compressed rows can be. A level whose rows cannot fit is refused at once instead of after minutes
// of work.

#include <cstdint>

// Bytes the rows of a tree with leafCount leaves and portalCount portals need at least.
uint64_t EstimatePVSMemory(int32_t leafCount, int32_t portalCount, bool fullCompile);
