#pragma once

// A run context for driving processors without a compiler: a sink, a thread count with a pool of its
// own, and run control that the test flips (Pause, Resume, Stop). Every unit of work that passes
// CheckContinue is counted, so a test sees whether the work still advances; a unit that is about to wait
// while paused reaches "paused" at the gate, if one is set.

#include "contracts/RunContext.h"
#include "core/WorkerPool.h"
#include "tests/support/RunGate.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class CFakeRunContext : public CRunContext
{
public:
    // threads <= 1: no pool, everything runs on the stage's thread.
    explicit CFakeRunContext(int32_t threads = 1, COutputSink* sink = nullptr);

    COutputSink* GetSink() const override { return m_Sink; }
    // Blocks while paused; false once stopped; counts each call that returns true.
    bool CheckContinue() override;
    bool IsCancelling() const override { return m_Stopped.load(); }
    int32_t GetThreadCount() const override { return m_Threads; }
    CWorkerPool* GetPool() const override { return m_Pool.get(); }

    void SetGate(CRunGate* gate) { m_Gate = gate; }
    void Pause() { m_Paused.store(true); }
    void Resume();
    void Stop();
    // Calls of CheckContinue that let a unit of work go on.
    int64_t GetPassed() const { return m_Passed.load(); }
    // Calls blocked in CheckContinue now.
    int32_t GetWaiting() const { return m_Waiting.load(); }

private:
    COutputSink* m_Sink;
    CRunGate* m_Gate = nullptr;
    int32_t m_Threads;
    std::unique_ptr<CWorkerPool> m_Pool;
    std::atomic<bool> m_Paused{false};
    std::atomic<bool> m_Stopped{false};
    std::atomic<int64_t> m_Passed{0};
    std::atomic<int32_t> m_Waiting{0};
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
};
