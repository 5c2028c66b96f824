#pragma once

// One direction of a tree portal, as the PVS passes see it. Portal k of the tree gives the entries 2k
// (side 0: looks into Leaf[0], plane as stored) and 2k + 1 (side 1: looks into Leaf[1], plane
// reversed), so Plane's normal always points into DestinationLeaf.

#include "core/Plane.h"
#include "vis/PVSWinding.h"

#include <cstdint>
#include <memory>

// States of a PVSPortal in the full flow.
inline constexpr uint8_t PVS_PORTAL_PENDING = 0;
inline constexpr uint8_t PVS_PORTAL_SELECTED = 1;
inline constexpr uint8_t PVS_PORTAL_DONE = 2;

struct PVSPortal
{
    uint8_t State = PVS_PORTAL_PENDING;
    uint8_t Side = 0;
    int32_t PlaneIndex = -1;      // PlaneIndex of the tree portal's OwnerNode
    int32_t DestinationLeaf = -1; // Leaf[Side] of the tree portal
    int32_t MightSeeCount = 0;    // leaves set by the initial flow
    // Rows of CPVSProcessor::RowWords() 64-bit words: bit j of the row is bit j % 64 of word j / 64,
    // the bits past the last leaf are zero. Only the compression pads them to BytesPerRow bytes.
    std::unique_ptr<uint64_t[]> MightSee;
    // MightSee when FullCompile is off, else a row in the processor's block of the full flow's rows.
    uint64_t* FinalRow = nullptr;
    bool OwnsWinding = false; // side 0 owns the shared winding
    // The portal's polygon, shared by both sides; owned through OwnedWinding by side 0.
    CPVSWinding* Winding = nullptr;
    std::unique_ptr<CPVSWinding> OwnedWinding;
    // The plane at PlaneIndex, normal and d negated for side 1.
    CPlane Plane;

    const uint8_t* MightSeeBytes() const { return reinterpret_cast<const uint8_t*>(MightSee.get()); }
    const uint8_t* FinalBytes() const { return reinterpret_cast<const uint8_t*>(FinalRow); }
};
