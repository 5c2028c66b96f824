#pragma once

#include "core/WorkerPool.h"

#include <cstdint>
#include <memory>

class COutputSink;

// What a stage processor may ask of the run that drives it. The driver (CCompiler) hands one to
// every stage, so the processors never see the driver itself; tests hand them a trivial one
// (tests/support/FakeRunContext.h). Every member may be called from the stage's thread and from
// the helper threads of its parallel work. The progress protocol of a task is in
// contracts/ProgressTask.h.
class CRunContext
{
public:
    virtual ~CRunContext() = default;

    // The sink the stage reports to; may be null (then nothing is reported).
    virtual COutputSink* GetSink() const = 0;
    // The one rule for a unit of work, on whichever thread runs it: while the run is paused,
    // blocks until it is resumed or stopped; returns false once the run is cancelling.
    virtual bool CheckContinue() = 0;
    // True once the run is cancelling; never blocks.
    virtual bool IsCancelling() const = 0;
    // Threads the stage's parallel work may use, at least 1.
    virtual int32_t GetThreadCount() const = 0;
    // The run's worker threads, lent to each stage in turn; null when the run has none (then
    // everything runs on the stage's own thread). Owned by the run.
    virtual CWorkerPool* GetPool() const = 0;
};

// The threads of one stage's parallel work, by the one rule every stage follows: the processor's
// own thread count when it sets one (> 0: a test or tool running it outside a run, or a part that
// must run alone), else the run's, else 1; and the pool the work runs on: the run's, or for a
// processor that asks for several threads without a run, one kept for as long as this object.
// The stages' results never depend on the count.
class CStageThreads
{
public:
    CStageThreads(const CRunContext* context, int32_t own)
    {
        m_Count = own > 0 ? own : (context ? context->GetThreadCount() : 1);
        if (m_Count < 1)
            m_Count = 1;
        m_Pool = context ? context->GetPool() : nullptr;
        if (!m_Pool && m_Count > 1)
        {
            try
            {
                m_Own = std::make_unique<CWorkerPool>(m_Count);
                m_Pool = m_Own.get();
            }
            catch (const std::bad_alloc&)
            {
                m_Count = 1; // no pool: the stage's own thread does the work
            }
        }
        if (!m_Pool)
            m_Count = 1;
    }
    CStageThreads(const CStageThreads&) = delete;
    CStageThreads& operator=(const CStageThreads&) = delete;

    // At least 1; 1 exactly when there is no pool to run on.
    int32_t Count() const { return m_Count; }
    // Null when Count() is 1.
    CWorkerPool* Pool() const { return m_Count > 1 ? m_Pool : nullptr; }

private:
    int32_t m_Count = 1;
    CWorkerPool* m_Pool = nullptr;
    std::unique_ptr<CWorkerPool> m_Own;
};
