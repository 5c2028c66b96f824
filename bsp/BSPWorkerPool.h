#pragma once

// A fixed set of worker threads that run index loops for the tree build. The build scores splitter
// candidates thousands of times per tree, each time for well under a millisecond, which is too short to
// start threads per loop; these workers live for one Compile and wait between loops.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CBSPWorkerPool
{
public:
    // Starts threads - 1 workers (the caller of Run is the last one). threads <= 1 starts none. If a thread
    // cannot be started, the pool runs with the ones it has.
    explicit CBSPWorkerPool(int32_t threads);
    ~CBSPWorkerPool();
    CBSPWorkerPool(const CBSPWorkerPool&) = delete;
    CBSPWorkerPool& operator=(const CBSPWorkerPool&) = delete;

    // Calls body(i) once for every i in [0, count), on the calling thread and at most maxThreads - 1 workers
    // (<= 0: all of them), and returns when all calls have returned. Which thread runs an index is not
    // fixed: body(i) must write only to what index i owns. body must not throw. Not reentrant; call from one
    // thread.
    void Run(int32_t count, const std::function<void(int32_t)>& body, int32_t maxThreads = 0);

    // Number of threads a Run uses, the caller included.
    int32_t GetThreadCount() const { return static_cast<int32_t>(m_Workers.size()) + 1; }

private:
    void WorkerMain();
    void Drain(const std::function<void(int32_t)>& body, int32_t count);

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_Done;
    const std::function<void(int32_t)>* m_Body = nullptr; // the loop being run; null between loops
    int32_t m_Count = 0;
    int32_t m_Next = 0;      // next index to hand out (under the mutex)
    int32_t m_Busy = 0;      // workers inside the current loop
    int32_t m_Joined = 0;    // workers that took part in the current loop
    int32_t m_MaxJoined = 0; // how many may
    uint64_t m_Generation = 0;
    bool m_Stop = false;
    std::vector<std::thread> m_Workers;
};
