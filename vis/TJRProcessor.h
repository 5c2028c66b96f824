#pragma once

// T-junction repair, the last compile stage: inserts into each polygon's edges every vertex of a
// neighbouring polygon that lies on them, so that adjacent faces share their edge vertices and
// rasterisation leaves no cracks. Vertices are only added, never moved or removed.

#include "contracts/CompileSettings.h"
#include "contracts/CompileStatistics.h"
#include "contracts/StageProcessor.h"

#include <cstdint>
#include <vector>

class COutputSink;
class CBoxPairs;
class CBounds;
class CPolygonBase;

// Options: only Enabled, not read here.
class CTJRProcessor : public CStageProcessor<OptionsTJR, TJRStatistics>
{
public:
    CTJRProcessor() = default;
    virtual ~CTJRProcessor() = default;
    CTJRProcessor(const CTJRProcessor&) = delete;
    CTJRProcessor& operator=(const CTJRProcessor&) = delete;

    // Repairs every pair of the `count` polygons whose vertex boxes, widened by 0.1, overlap or touch:
    // for polygon i in order and each later polygon j in ascending order, RepairPolygon(i, j) then
    // RepairPolygon(j, i). Null entries are skipped; each entry is set to null once its polygon is
    // finished (the array belongs to the caller, the polygons are edited in place). Reports two progress
    // lines in the T-junction pane and fills Statistics. Returns RESULT_OK; ERROR_INVALID_ARGS for a
    // null array or a count <= 0 (nothing written); ERROR_OUT_OF_MEMORY ("Failure!" once the progress
    // lines have started; vertices inserted so far stay); RESULT_CANCELLED when CheckContinue refuses
    // (no mark).
    int32_t Repair(CPolygonBase** polygons, int32_t count);

    // Inserts into the edges of `a` every vertex of `b` that lies on them: within 0.01 of the edge and
    // at least 0.01 along it from both ends. An inserted vertex keeps b's position; its tu, tv and
    // normal are interpolated along the edge (the normal renormalised). Several vertices on one edge
    // end up in order along it; an insertion on the closing edge (last vertex to vertex 0) becomes the
    // new vertex 0. A position `a` already holds is not inserted again, so the repair ends on any input.
    // Returns false only for a null polygon or a failed insertion (out of memory).
    static bool RepairPolygon(CPolygonBase* a, const CPolygonBase* b);

private:
    struct QuietPairs;

    // The steps of Repair, in order.
    // The first progress line: fills the statistics of the input and each polygon's box, widened by
    // 0.1. False when the run stops.
    bool MeasureBoxes(CPolygonBase* const* polygons, int32_t count, std::vector<CBounds>& boxes);
    // With several threads: finds the candidate pairs that would insert nothing into the untouched
    // polygons. False when memory runs out.
    bool ScreenPairs(CPolygonBase* const* polygons, int32_t count, const CBoxPairs& pairs,
                     const CStageThreads& stageThreads, QuietPairs& screen) const;
    // The repair loop over every candidate pair, nulling each entry once its polygon is finished:
    // RESULT_OK, RESULT_CANCELLED or ERROR_OUT_OF_MEMORY (after "Failure!").
    int32_t RepairPairs(CPolygonBase** polygons, int32_t count, const std::vector<CBounds>& boxes,
                        const CBoxPairs& pairs, const QuietPairs& screen);
    // "Failure!" on the pane; ERROR_OUT_OF_MEMORY.
    int32_t FailOutOfMemory() const;
    // RepairPolygon that gives up between edges once `context` (may be null) is cancelling: RESULT_OK,
    // RESULT_CANCELLED, ERROR_OUT_OF_MEMORY, or ERROR_INVALID_ARGS for a null polygon.
    static int32_t RepairPolygon(CPolygonBase* a, const CPolygonBase* b, const CRunContext* context);
};
