#pragma once

#include <cstdint>

class COutputSink;

// What a stage processor may ask of the run that drives it. The driver (CCompiler) hands one to
// every stage, so the processors never see the driver itself; tests hand them a trivial one.
// Every member may be called from the stage's thread and from the helper threads of its parallel
// work.
class CRunContext
{
public:
    virtual ~CRunContext() = default;

    // The sink the stage reports to; may be null (then nothing is reported).
    virtual COutputSink* GetSink() const = 0;
    // The one rule for a unit of work: while the run is paused, blocks until it is resumed or
    // stopped; returns false once the run is cancelling.
    virtual bool CheckContinue() = 0;
    // True once the run is cancelling; never blocks.
    virtual bool IsCancelling() const = 0;
    // Threads the stage's parallel work may use, at least 1.
    virtual int32_t GetThreadCount() const = 0;
};
