#pragma once

#include <cstdint>

// What a compile run ended with, as CRunListener::OnRunEnded reports it.
struct RunOutcome
{
    bool Loaded = false;    // the scene file was read (Run returned true)
    bool Cancelled = false; // a Stop reached the run; its results were released
};

// Told by a CCompiler what its run does, so that a front end follows the run from explicit events
// instead of inferring them from sink calls or polling the status.
//
// Thread rule: every call is made on the thread that runs CCompiler::Run (the worker, after Start),
// with no lock of the compiler or of its sink held; the calls of one run never overlap and come in
// this order: per stage that runs, OnStageBegin then OnStageEnd; then OnRunEnded once. A front end
// whose widgets live on another thread hands the events over with a queued (non-blocking) call.
// A stage event may also block on the user-interface thread (as a sink listener may, see
// COutputSink), but OnRunEnded must not wait for the thread that controls the compiler: that
// thread may be joining the worker in Start, StopAndWait or the destructor.
class CRunListener
{
public:
    virtual ~CRunListener() = default;

    // The stage is about to run (it is enabled and the run is not cancelling); its option section
    // has just been read for it. stage is the stage code 1 to 6, also its pane.
    virtual void OnStageBegin(int32_t stage) { (void)stage; }
    // The stage's work is over and its pane closed. cancelled: the run was cancelling when the
    // stage ended, so its pane ends with the "cancelled" text and the later stages are skipped.
    // The stage's statistics block can already be read (CCompiler::GetStatistics).
    virtual void OnStageEnd(int32_t stage, bool cancelled)
    {
        (void)stage;
        (void)cancelled;
    }
    // Only for runs started with CCompiler::Start: the worker has made its last call into the
    // sink, the status is idle and IsWorkerActive is false, so a front end that receives this
    // event on its own thread (queued) may Start the next run at once. Start must not be called
    // from inside this call: it joins the thread the call runs on, which ends right after it.
    virtual void OnRunEnded(const RunOutcome& outcome) { (void)outcome; }
};
