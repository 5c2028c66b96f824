#pragma once

// Validation of a compiled tree's portals and PVS, for users (`kestrin check`) and tests.
//
// Besides the structural invariants (indices in range, every leaf the child of one node, portals
// joining two distinct leaves on the right sides of their owner's plane and listed by both, rows that
// decode, chain from offset 0 and contain their own leaf and their portal neighbours), it samples
// straight segments between points of empty leaves. A segment that stays clear of solid space by a
// margin must have its end leaf in the start leaf's row: the PVS may over-estimate, never miss.

#include <cstdint>
#include <string>
#include <vector>

class CBSPTree;

struct PVSCheckOptions
{
    int32_t Rays = 20000; // segments sampled
    uint64_t Seed = 1;    // of the sampler's random generator; same seed, same segments
    // A segment counts as crossing empty space only when it stays this far (in plane distance) from
    // every half-space that leads into solid space; larger than the compile tolerance of 0.01, so that
    // no tolerance decision of the compile can make a sampled segment ambiguous.
    float Margin = 0.05f;
    size_t MaxViolations = 50; // violations listed in full; the counts cover all
};

struct PVSCheckReport
{
    // One line per group of checks that ran, saying what and how many.
    std::vector<std::string> Tested;
    // One sentence per fault found (at most MaxViolations; ViolationCount counts all).
    std::vector<std::string> Violations;
    int64_t ViolationCount = 0;
    int32_t SegmentsSampled = 0;
    int32_t SegmentsChecked = 0; // sampled segments that crossed empty space only
    int32_t Misses = 0;          // checked segments whose end leaf is not in the start leaf's row

    bool Ok() const { return ViolationCount == 0; }
};

// Checks tree (a compiled tree, or one rebuilt from a compiled file). The tree is not changed. Checks
// that depend on broken parts (rows of a tree whose indices are out of range) are skipped and the
// reason is listed under Tested.
PVSCheckReport CheckCompiledTree(const CBSPTree& tree, const PVSCheckOptions& options = {});

// The decoded row of every leaf (bit j of row i set: leaf i may see leaf j), or empty rows when the
// tree has no decodable PVS. Rows have (leafCount + 7) / 8 bytes.
std::vector<std::vector<uint8_t>> DecodeAllRows(const CBSPTree& tree);
