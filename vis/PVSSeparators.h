#pragma once

// The separating planes of the full portal flow. A separator of windings a and b runs through an
// edge of a and a point of b, with a behind it and b in front (b not wholly in it); the flow clips
// by them in edge-then-point order, so both functions keep that order exactly.

#include "core/Plane.h"
#include "vis/PVSWinding.h"

#include <cstddef>
#include <vector>

// Appends the separators through edge i of a (from point i to the next) to planes, in the order of
// b's points, each reversed when `reverse`. Four candidate points of b are tested at a time where the
// processor has vector instructions; the planes are bit for bit those of
// AppendEdgeSeparatorsOneByOne.
void AppendEdgeSeparators(const CPVSWinding& a, const CPVSWinding& b, size_t i, bool reverse,
                          std::vector<CPlane>& planes);

// The separators through the edges begin .. end - 1 of a, edge after edge (AppendEdgeSeparators
// for each in turn).
void AppendSeparators(const CPVSWinding& a, const CPVSWinding& b, size_t begin, size_t end, bool reverse,
                      std::vector<CPlane>& planes);

// The same, one candidate point at a time.
void AppendEdgeSeparatorsOneByOne(const CPVSWinding& a, const CPVSWinding& b, size_t i, bool reverse,
                                  std::vector<CPlane>& planes);
