#pragma once

// The worker threads of one compile run, lent to every stage in turn. Stages hand it loops and
// tasks instead of starting and joining threads of their own: loops of the tree build last well
// under a millisecond, far too short to start threads for.
//
// The thread that hands over work always takes part in it, so a loop or task completes even when
// every worker is busy elsewhere, and work may be handed over from several threads at once and
// from inside a running body (a subtree build that scores its splitters, a task that waits for
// another): a waiter only ever waits for bodies that some thread is running, never for work that
// has yet to be picked up, so nesting cannot deadlock.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class CWorkerPool
{
public:
    // Work handed to the pool: body(i) for every i in [0, count), by the thread that waits for it
    // and at most `helpers` workers. Lives on the stack of the thread that posts it, from Post to Wait.
    class CJob
    {
    public:
        template <class Body>
        CJob(int32_t count, int32_t helpers, Body& body)
            : m_Count(count), m_MaxHelpers(helpers), m_Body(&body),
              m_Run([](void* b, int32_t i) { (*static_cast<Body*>(b))(i); })
        {
        }
        CJob(const CJob&) = delete;
        CJob& operator=(const CJob&) = delete;

    private:
        friend class CWorkerPool;
        // Runs unclaimed indices until none are left or a body has thrown.
        void Drain();

        const int32_t m_Count;
        const int32_t m_MaxHelpers;
        void* m_Body;
        void (*m_Run)(void*, int32_t);
        std::atomic<int32_t> m_Next{0};
        std::atomic<bool> m_Failed{false};
        std::atomic_flag m_ErrorTaken = ATOMIC_FLAG_INIT;
        std::exception_ptr m_Error; // the first exception of a body
        // Under the pool's mutex:
        int32_t m_Helpers = 0; // workers that joined
        int32_t m_Busy = 0;    // workers inside it now
        bool m_Listed = false;
        CJob* m_NextListed = nullptr;
    };

    // Starts `workers` threads (none for <= 0). A thread that cannot be started is done without:
    // every loop and task then runs on the threads there are, down to the caller alone.
    explicit CWorkerPool(int32_t workers);
    // Stops and joins the workers; no work may be outstanding.
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // Threads that run work besides the caller.
    int32_t GetWorkerCount() const { return static_cast<int32_t>(m_Workers.size()); }

    // Offers job to the workers; the caller goes on with other things and calls Wait before the job
    // and what its body uses go away.
    void Post(CJob& job);
    // Runs the indices of job no worker has taken on this thread, then waits until the workers
    // inside it have returned. Rethrows the first exception a body threw (no index starts after it).
    void Wait(CJob& job);

    // Calls body(i) once for every i in [0, count) on this thread and at most threads - 1 workers,
    // and returns when all have returned. Which thread runs an index is not fixed: body(i) must write
    // only to what index i owns. Rethrows the first exception of a body.
    template <class Body> void For(int32_t count, int32_t threads, Body&& body)
    {
        if (count <= 0)
            return;
        const int32_t helpers = std::min(threads - 1, count - 1);
        if (helpers <= 0 || m_Workers.empty())
        {
            for (int32_t i = 0; i < count; ++i)
                body(i);
            return;
        }
        CJob job(count, helpers, body);
        Post(job);
        Wait(job);
    }

private:
    void WorkerMain();
    // The first listed job that can take another worker; under the mutex.
    CJob* FindJob() const;
    void Unlist(CJob& job);

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Done;
    CJob* m_Jobs = nullptr; // listed jobs, oldest first
    bool m_Stop = false;
    std::vector<std::thread> m_Workers;
};
