// The full flow's scheduler on a scripted walk: a walk parks on an unfinished earlier entry, its
// worker goes on with other work, and the walk resumes once that entry finishes; a refused admission
// stops the run. Threads are held with gates the test opens, never with sleeps.

#include "core/WorkerPool.h"
#include "vis/PVSFlowScheduler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Blocks Wait until Open; stays open.
class CGate
{
public:
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Open = true;
        }
        m_Changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [&] { return m_Open; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Open = false;
};

struct FakeScratch
{
    int32_t Item = -1;
    int32_t Pos = -1;
    int32_t ParkedOn = -1;
    int64_t Bytes = 1;
    PVSFlowCounters Counters;
};

struct FakeWorkerState
{
};

// What happened, in the order the walk saw it.
struct Event
{
    enum Kind
    {
        Start,
        Park,
        Finish,
        EntryDone,
    } What;
    int32_t Index; // the item; the entry for EntryDone
    bool operator==(const Event&) const = default;
};

// Item i belongs to the entry p with EntryFirst[p] <= i < EntryFirst[p + 1]; it needs entry Needs[i] finished
// (-1: none) and parks while it is not; it opens Started[i] when it starts and waits at Hold[i] before it
// finishes (null: neither).
struct FakeWalk
{
    using Scratch = FakeScratch;
    using WorkerState = FakeWorkerState;

    explicit FakeWalk(const std::vector<int32_t>& entryFirst) : EntryFirst(entryFirst) {}

    std::atomic<uint8_t>* Done = nullptr;
    const std::vector<int32_t>& EntryFirst;
    CRunContext* Context = nullptr;
    std::vector<int32_t> Needs;
    std::vector<CGate*> Started;
    std::vector<CGate*> Hold;

    mutable std::mutex Mutex;
    mutable std::vector<Event> Events;

    void Log(Event::Kind what, int32_t index) const
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Events.push_back({what, index});
    }
    void Start(int32_t item, int32_t pos, Scratch& s) const
    {
        EXPECT_TRUE(EntryFirst[Index(pos)] <= item && item < EntryFirst[Index(pos) + 1])
            << item << " " << pos;
        s.Item = item;
        s.Pos = pos;
        s.ParkedOn = -1;
        ++s.Counters.Items;
        Log(Event::Start, item);
        if (Started[Index(item)])
            Started[Index(item)]->Open();
    }
    FlowEnd Run(Scratch& s, WorkerState&) const
    {
        const int32_t need = Needs[Index(s.Item)];
        if (need >= 0 && Done[Index(need)].load(std::memory_order_acquire) == 0)
        {
            s.ParkedOn = need;
            Log(Event::Park, s.Item);
            return FlowEnd::Parked;
        }
        if (Hold[Index(s.Item)])
            Hold[Index(s.Item)]->Wait();
        Log(Event::Finish, s.Item);
        return FlowEnd::Finished;
    }
    void Drop(Scratch&) const {}
    void Trim(Scratch&) const {}
    void EntryDone(int32_t pos) const { Log(Event::EntryDone, pos); }
};

// The first item of each entry, and the item count at the end, of the entries of rising itemPos.
std::vector<int32_t> EntryFirst(const std::vector<int32_t>& itemPos, int32_t entries)
{
    std::vector<int32_t> first(Index(entries) + 1, 0);
    for (const int32_t p : itemPos)
        ++first[Index(p) + 1];
    for (int32_t p = 0; p < entries; ++p)
        first[Index(p) + 1] += first[Index(p)];
    return first;
}

struct FlowRun
{
    std::vector<int32_t> ItemPos;
    std::vector<int32_t> First;
    std::unique_ptr<std::atomic<uint8_t>[]> Done;
    FakeWalk Walk;
    std::vector<int32_t> Admitted;
    std::vector<int32_t> Progress;

    // itemPos: the entry of each item, rising.
    FlowRun(std::vector<int32_t> itemPos, std::vector<int32_t> needs, int32_t entries)
        : ItemPos(std::move(itemPos)), First(EntryFirst(ItemPos, entries)),
          Done(new std::atomic<uint8_t>[Index(entries)]), Walk(First)
    {
        for (int32_t p = 0; p < entries; ++p)
            Done[Index(p)].store(0);
        Walk.Done = Done.get();
        Walk.Needs = std::move(needs);
        Walk.Started.assign(ItemPos.size(), nullptr);
        Walk.Hold.assign(ItemPos.size(), nullptr);
    }
    std::vector<Event> EventsOf(int32_t item) const
    {
        std::vector<Event> of;
        for (const Event& e : Walk.Events)
            if (e.What != Event::EntryDone && e.Index == item)
                of.push_back(e);
        return of;
    }
};

TEST(PVSFlowScheduler, AParkedWalkResumesOnceTheEntryItWaitsForFinishes)
{
    // Item 0 is held until the test lets it go; item 1 needs entry 0, so it parks, and its worker,
    // the only free one, takes item 2. Once item 2 has started, item 1 is certainly parked.
    FlowRun run({0, 1, 2}, {-1, 0, -1}, 3);
    CGate holdItem0, item2Started;
    run.Walk.Hold[0] = &holdItem0;
    run.Walk.Started[2] = &item2Started;
    CWorkerPool pool(2);
    CFlowScheduler<FakeWalk> scheduler(run.Walk, 3, 3);
    std::thread caller(
        [&]
        {
            scheduler.Run(
                &pool, 2,
                [&](int32_t item)
                {
                    run.Admitted.push_back(item);
                    return true;
                },
                [&](int32_t pos) { run.Progress.push_back(pos); });
        });
    item2Started.Wait();
    EXPECT_EQ(run.Done[0].load(), 0);
    holdItem0.Open();
    caller.join();

    using E = Event;
    EXPECT_EQ(run.EventsOf(1), (std::vector<Event>{{E::Start, 1}, {E::Park, 1}, {E::Finish, 1}}));
    EXPECT_EQ(run.EventsOf(0), (std::vector<Event>{{E::Start, 0}, {E::Finish, 0}}));
    EXPECT_EQ(run.EventsOf(2), (std::vector<Event>{{E::Start, 2}, {E::Finish, 2}}));
    // Entry 2 finished while entry 0 was held, but progress is stepped in order.
    EXPECT_EQ(run.Admitted, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(run.Progress, (std::vector<int32_t>{0, 1, 2}));
    for (int32_t p = 0; p < 3; ++p)
        EXPECT_EQ(run.Done[Index(p)].load(), 1) << p;
    const PVSFlowCounters counters = scheduler.Counters();
    EXPECT_EQ(counters.Items, 3);
    EXPECT_EQ(counters.Waits, 1);
    EXPECT_FALSE(scheduler.OutOfMemory());
}

TEST(PVSFlowScheduler, AnEntryFinishesWithItsLastItem)
{
    // Entry 0 has two items; entry 1's item needs it. On one thread the items run in order, so
    // nothing parks; on two, item 2 may park on entry 0 until both its items are done.
    for (const int32_t threads : {1, 2})
    {
        FlowRun run({0, 0, 1}, {-1, -1, 0}, 2);
        CWorkerPool pool(threads);
        CFlowScheduler<FakeWalk> scheduler(run.Walk, 3, 2);
        scheduler.Run(
            threads > 1 ? &pool : nullptr, threads, [](int32_t) { return true; },
            [&](int32_t pos) { run.Progress.push_back(pos); });
        EXPECT_EQ(run.Progress, (std::vector<int32_t>{0, 1})) << threads;
        std::vector<int32_t> entriesDone;
        int32_t finishedBeforeEntry0 = 0;
        for (const Event& e : run.Walk.Events)
        {
            if (e.What == Event::EntryDone)
                entriesDone.push_back(e.Index);
            else if (e.What == Event::Finish && e.Index < 2 && entriesDone.empty())
                ++finishedBeforeEntry0;
        }
        EXPECT_EQ(entriesDone, (std::vector<int32_t>{0, 1})) << threads;
        EXPECT_EQ(finishedBeforeEntry0, 2) << threads;
        EXPECT_EQ(run.EventsOf(2).back(), (Event{Event::Finish, 2})) << threads;
        if (threads == 1)
        {
            EXPECT_EQ(scheduler.Counters().Waits, 0);
        }
    }
}

TEST(PVSFlowScheduler, ARefusedItemStopsTheRun)
{
    // admit refuses item 2: no later item is admitted or starts, the entries that did not finish get
    // no progress, and Run returns.
    for (const int32_t threads : {1, 2})
    {
        FlowRun run({0, 1, 2, 3}, {-1, -1, -1, -1}, 4);
        CWorkerPool pool(threads);
        CFlowScheduler<FakeWalk> scheduler(run.Walk, 4, 4);
        scheduler.Run(
            threads > 1 ? &pool : nullptr, threads,
            [&](int32_t item)
            {
                run.Admitted.push_back(item);
                return item < 2;
            },
            [&](int32_t pos) { run.Progress.push_back(pos); });
        EXPECT_EQ(run.Admitted, (std::vector<int32_t>{0, 1, 2})) << threads;
        EXPECT_TRUE(run.EventsOf(2).empty()) << threads;
        EXPECT_TRUE(run.EventsOf(3).empty()) << threads;
        for (const int32_t pos : run.Progress)
            EXPECT_EQ(run.Done[Index(pos)].load(), 1) << threads;
        if (threads == 1)
        {
            EXPECT_EQ(run.Progress, (std::vector<int32_t>{0, 1}));
        }
    }
}

TEST(PVSFlowScheduler, ScratchOverItsLimitStopsTheRunAsOutOfMemory)
{
    // The walks' own count of what their running walks hold is over the bound before anything
    // runs: no item starts and the run ends as out of memory; under the bound everything runs.
    for (const int32_t threads : {1, 2})
    {
        for (const int64_t running : {int64_t{100}, int64_t{10}})
        {
            FlowRun run({0, 1, 2}, {-1, 0, -1}, 3);
            CWorkerPool pool(threads);
            CFlowScheduler<FakeWalk> scheduler(run.Walk, 3, 3);
            const std::atomic<int64_t> count{running};
            scheduler.SetScratchLimits(0, 50, &count);
            scheduler.Run(
                threads > 1 ? &pool : nullptr, threads, [](int32_t) { return true; },
                [&](int32_t pos) { run.Progress.push_back(pos); });
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(running) + " bytes");
            const bool over = running > 50;
            EXPECT_EQ(scheduler.OutOfMemory(), over);
            EXPECT_EQ(run.Walk.Events.empty(), over);
            EXPECT_EQ(run.Progress, over ? std::vector<int32_t>{} : (std::vector<int32_t>{0, 1, 2}));
        }
    }
}

} // namespace
