#pragma once

#include <cstdint>

// What the full flow walked for each entry of PVSPortals (the work behind its final row), to show
// where the time of a long compile went. Walks of one entry that run at the same time stop once the
// row they share is full, so the figures can differ a little between thread counts; the rows do not.
struct PVSEntryWork
{
    int64_t Steps = 0; // leaves entered
    int64_t Clips = 0; // clips of a winding by a plane
};
