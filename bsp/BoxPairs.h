#pragma once

// Broad phase shared by hidden surface removal and T-junction repair: both visit every pair of boxes
// that overlap, in the order a plain double loop would (for box i, the partners j > i ascending), so the
// result of the exact work done per pair is the same as with the quadratic loop.
//
// Boxes are sorted along the axis on which they are spread out most and swept: a box only meets the
// boxes whose minimum on that axis lies within its own extent. The candidates are exactly the pairs whose
// boxes, each widened by the margin (in double precision), overlap or touch on all three axes; callers
// with their own float tolerance pass a larger margin and run their exact test on each candidate.

#include "core/Bounds.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class CWorkerPool;

class CBoxPairs
{
public:
    // Finds the candidate pairs of `boxes`. `margin` (>= 0) widens every box on every side before the
    // test; it must cover the caller's own tolerance. The sweep of many boxes runs on up to `threads`
    // threads (<= 0: one per hardware thread), on the workers of `pool` when one is given (else on threads
    // started for the call); the candidates are the same for any number. Returns false when memory runs
    // out (then there are no candidates).
    bool Build(std::span<const CBounds> boxes, float margin, int32_t threads = 1,
               CWorkerPool* pool = nullptr);

    // The candidates j > i of box i, in ascending order. Empty for an i outside the boxes.
    std::span<const int32_t> Candidates(int32_t i) const;

    // Calls visit(i, j) for every candidate pair and finish(i) for every box, as the plain loop "for each i
    // ascending: visit(i, j) for its candidates in order, then finish(i)" does, on up to `threads` threads
    // (<= 1: exactly that loop on the calling thread). A call touches only boxes i and j, and the calls that
    // touch one box run one at a time in plain-loop order; calls on disjoint boxes may run at once. So when
    // each call reads and writes only what belongs to its boxes, the outcome is that of the plain loop.
    // A call returning false stops the visit: no further call starts. Returns false when stopped or when
    // memory runs out before the first call (then no call is made). A call that throws stops the visit the
    // same way, and its exception (the first, when several threw) is thrown from here once every thread
    // has left. The threads are those of `pool` when one is given, else started for the call.
    bool VisitInOrder(int32_t threads, const std::function<bool(int32_t, int32_t)>& visit,
                      const std::function<bool(int32_t)>& finish, CWorkerPool* pool = nullptr) const;

    // The candidates of Build without storing them: counts them when visit is empty, else calls visit(i, j)
    // and finish(i) in the order of the plain loop on the calling thread, keeping only one box's partners at
    // a time (memory linear in the boxes, however many pairs overlap). Returns the number of pairs, or -1
    // when memory runs out or a call returned false.
    static int64_t Sweep(std::span<const CBounds> boxes, float margin,
                         const std::function<bool(int32_t, int32_t)>& visit = {},
                         const std::function<bool(int32_t)>& finish = {});

    // The number of candidate pairs of Sweep, counted only as far as needed to tell whether there are more
    // than `limit`: returns the number when it is at most `limit`, else a number above `limit`, reached
    // after looking at about `limit` pairs (so many boxes piled on one another cost no more than `limit`).
    // The walk calls proceed() now and then (about every 65536 boxes met), also while it finds no pair;
    // when proceed returns false the count stops and returns -1, as it does when memory runs out.
    static int64_t Count(std::span<const CBounds> boxes, float margin, int64_t limit,
                         const std::function<bool()>& proceed = {});

    // Number of candidate pairs found.
    int64_t PairCount() const { return static_cast<int64_t>(m_Partners.size()); }

private:
    std::vector<int64_t> m_Offsets; // m_Partners[m_Offsets[i] .. m_Offsets[i + 1]) belong to box i
    std::vector<int32_t> m_Partners;
};
