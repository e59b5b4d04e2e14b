// The packing workers' rules: the thread count from DADEZ_THREADS and the
// affinity mask, and the ordered pipeline (turns in order, passed-over work
// cancelled, the memory budget kept, tasks destroyed on the calling thread).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "workers/OrderedWork.h"
#include "workers/PackThreads.h"

namespace {

TEST(PackThreads, TheSettingIsACountFrom1ElseTheDefault) {
    const struct {
        const wchar_t *text;
        unsigned expected;
    } cases[] = {
        {L"1", 1}, {L"2", 2}, {L"8", 8}, {L"16", 16}, {L"17", 16}, {L"400", 16},
        {L"", 5},  {L"0", 5}, {L"-2", 5}, {L"two", 5}, {L"3x", 5}, {L" 4", 5},
    };
    // The default passed is 5 because no valid row expects 5, so a fallback can't be mistaken for
    // a parsed value. Counts over the limit are cut to 16 (17 and 400), while zero, signs, blanks
    // and trailing letters give the default.
    for (const auto &c : cases) EXPECT_EQ(PackThreads::ParseSetting(c.text, 5), c.expected) << c.text;
}

// Counts the set bits wherever they lie: 0xF0 has four and gives 4, 0xFFFFFFFF has 32 and is cut
// to 16. An empty mask still gives 1.
TEST(PackThreads, TheDefaultIsOnePerProcessorOfTheMaskAtMost16) {
    EXPECT_EQ(PackThreads::DefaultCount(0), 1u);
    EXPECT_EQ(PackThreads::DefaultCount(0x1), 1u);
    EXPECT_EQ(PackThreads::DefaultCount(0x3), 2u);
    EXPECT_EQ(PackThreads::DefaultCount(0xF0), 4u);
    EXPECT_EQ(PackThreads::DefaultCount(0xFFFFFFFFull), 16u);
}

TEST(PackThreads, ForThisCallReadsTheEnvironmentEachTime) {
    SetEnvironmentVariableW(L"DADEZ_THREADS", L"3");
    EXPECT_EQ(PackThreads::ForThisCall(), 3u);
    SetEnvironmentVariableW(L"DADEZ_THREADS", L"1");
    EXPECT_EQ(PackThreads::ForThisCall(), 1u);
    // A null value removes the variable, so the count falls back to the affinity mask; it also
    // leaves no setting behind for later tests.
    SetEnvironmentVariableW(L"DADEZ_THREADS", nullptr);
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    EXPECT_EQ(PackThreads::ForThisCall(), PackThreads::DefaultCount(process));
}

// Takes workers until one is refused. The bound of 40 ends the loop even if no refusal comes, and
// workers already in use count towards the limit, which is why `before` is added to both checks.
TEST(PackThreads, TheProcessBudgetIsSharedAndHandedBack) {
    unsigned before = PackThreads::WorkersInUse();
    unsigned taken = 0;
    while (taken < 40 && PackThreads::TakeWorker(4)) ++taken;
    // At most max(the default, 4) for the whole process.
    EXPECT_GE(taken + before, 4u);
    EXPECT_LE(taken + before, 16u);
    // Hands back exactly as many as were taken; the count belongs to the whole process, so a
    // missing return would still be counted in later tests.
    for (unsigned i = 0; i < taken; ++i) PackThreads::ReturnWorker();
    EXPECT_EQ(PackThreads::WorkersInUse(), before);
}

// Long enough for any worker to reach where a test waits for it, however
// loaded the machine: a wait that ends this way is a fault.
const DWORD kBoundedWaitMs = 30000;

// A manual-reset event, closed with the test.
struct Event {
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Event() { CloseHandle(handle); }
    bool isSet() const { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }
};

// Waits, within the bounded wait, until `condition` holds; whether it did.
template <typename Condition>
bool WaitUntil(Condition condition) {
    for (DWORD waited = 0; waited < kBoundedWaitMs; waited += 5) {
        if (condition()) return true;
        Sleep(5);
    }
    return condition();
}

// A task that records where and whether it ran.
struct Log {
    std::atomic<int> runs{0};
    std::atomic<int> cancelled{0};
    std::atomic<size_t> peakCharged{0};
    std::atomic<size_t> running{0};
    DWORD caller = GetCurrentThreadId();
    std::atomic<int> destroyedElsewhere{0};
    std::atomic<int> starts{0};
    std::atomic<int> onWorkers{0};          // tasks running on workers now
    std::atomic<int> threadedRunning{0};    // tasks with threads of their own running now
    std::atomic<int> peakBesideThreaded{0}; // the most on workers beside one of those
    // What tasks hold, running and kept until they are destroyed, in memory
    // and in temporary files: now and at the most.
    std::atomic<size_t> held{0};
    std::atomic<size_t> peakHeld{0};
    std::atomic<uint64_t> diskHeld{0};
    std::atomic<uint64_t> peakDiskHeld{0};
};

template <typename T>
void RaisePeak(std::atomic<T> &peak, T now) {
    T seen = peak;
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}

class Probe : public OrderedWork::Task {
public:
    Probe(Log &log, size_t memory, DWORD workMs, uint64_t work = 0, unsigned threads = 1)
        : log_(log), memory_(memory), workMs_(workMs), work_(work), threads_(threads) {}
    ~Probe() override {
        if (GetCurrentThreadId() != log_.caller) ++log_.destroyedElsewhere;
        if (done) {
            log_.held -= kept_;
            log_.diskHeld -= disk_;
        }
    }
    // Once run, the task keeps `memory` bytes (given back by spill() when
    // `spillable`) and `disk` bytes of temporary files until it is destroyed.
    Probe *keeps(size_t memory, uint64_t disk = 0, bool spillable = true) {
        keep_ = memory;
        disk_ = disk;
        spillable_ = spillable;
        return this;
    }
    // Before its work, the task waits until every worker has parked or ended.
    Probe *waitsForIdleWorkers() {
        waitIdle_ = true;
        return this;
    }
    // The task waits (after its start is counted) until `event` is set, or
    // until it is cancelled; the wait is bounded so that a fault fails the
    // test instead of hanging it.
    Probe *waitsFor(HANDLE event) {
        waitFor_ = event;
        return this;
    }
    // The task sets `event` once it has begun (its counts taken).
    Probe *signals(HANDLE event) {
        signal_ = event;
        return this;
    }
    // The task sets `event` when it ends (its counts taken).
    Probe *signalsAtEnd(HANDLE event) {
        signalEnd_ = event;
        return this;
    }
    void run(void *state, const volatile LONG *cancel) override {
        started = ++log_.starts;
        ++log_.runs;
        if (threads_ > 1) ++log_.threadedRunning;
        if (signal_) SetEvent(signal_);
        if (waitFor_) {
            for (DWORD waited = 0; waited < kBoundedWaitMs; waited += 5) {
                if (cancel && *cancel) {
                    ++log_.cancelled;
                    break;
                }
                if (WaitForSingleObject(waitFor_, 5) == WAIT_OBJECT_0) break;
            }
        }
        if (waitIdle_) WaitUntil([] { return OrderedWork::ReadCounters().busyWorkers == 0; });
        RaisePeak(log_.peakHeld, log_.held += memory_);
        RaisePeak(log_.peakDiskHeld, log_.diskHeld += disk_);
        if (GetCurrentThreadId() != log_.caller) {
            int now = ++log_.onWorkers;
            if (log_.threadedRunning.load() > 0 && threads_ == 1) {
                int peak = log_.peakBesideThreaded;
                while (now > peak && !log_.peakBesideThreaded.compare_exchange_weak(peak, now)) {
                }
            }
        }
        size_t now = log_.running += memory_;
        size_t peak = log_.peakCharged;
        while (now > peak && !log_.peakCharged.compare_exchange_weak(peak, now)) {
        }
        for (DWORD waited = 0; waited < workMs_; ++waited) {
            if (cancel && *cancel) {
                ++log_.cancelled;
                break;
            }
            Sleep(1);
        }
        log_.running -= memory_;
        kept_ = keep_;
        log_.held -= memory_ - kept_;
        if (threads_ > 1) --log_.threadedRunning;
        if (GetCurrentThreadId() != log_.caller) --log_.onWorkers;
        ranOn = GetCurrentThreadId();
        ranWith = state;
        done = true;
        if (signalEnd_) SetEvent(signalEnd_);
    }
    size_t memoryToRun() const override { return memory_; }
    size_t memoryKept() const override { return kept_; }
    uint64_t diskToRun() const override { return disk_; }
    uint64_t diskKept() const override { return done ? disk_ : 0; }
    uint64_t workSize() const override { return work_; }
    unsigned threadsToRun() const override { return threads_; }
    void drop() override {
        ++dropped;
        if (!done) return;
        log_.held -= kept_;
        log_.diskHeld -= disk_;
        kept_ = 0;
        done = false;
    }
    void spill() override {
        spilled = true;
        if (!spillable_ || !done) return;
        log_.held -= kept_;
        kept_ = 0;
    }

    DWORD ranOn = 0;
    void *ranWith = nullptr;
    bool done = false;
    int started = 0;  // the order in which tasks began, from 1
    bool spilled = false;
    int dropped = 0;

private:
    Log &log_;
    size_t memory_;
    DWORD workMs_;
    uint64_t work_;
    unsigned threads_;
    size_t keep_ = 0;
    size_t kept_ = 0;
    uint64_t disk_ = 0;
    bool spillable_ = true;
    bool waitIdle_ = false;
    HANDLE waitFor_ = nullptr;
    HANDLE signal_ = nullptr;
    HANDLE signalEnd_ = nullptr;
};


// A worker's state is a fresh allocation, so its address is neither null nor that of the caller's
// state. Tests compare just the address; the value 7 isn't read.
void *MakeState(void *) { return new int(7); }
// The cast back to int is needed, since deleting through a void pointer is undefined.
void DropState(void *, void *state) { delete static_cast<int *>(state); }
const OrderedWork::ThreadState kState = {MakeState, DropState, nullptr};

TEST(OrderedWork, WithoutWorkersEveryTaskRunsAtItsTurnOnTheCaller) {
    Log log;
    int callerState = 0;
    OrderedWork::Pipeline pipeline(0, 1000, kState);
    for (size_t i = 0; i < 5; ++i) pipeline.add(std::unique_ptr<OrderedWork::Task>(new Probe(log, 10, 0)));
    for (size_t i = 0; i < 5; ++i) {
        Probe *task = static_cast<Probe *>(pipeline.claim(i, &callerState));
        ASSERT_NE(task, nullptr);
        EXPECT_TRUE(task->done);
        EXPECT_EQ(task->ranOn, log.caller);
        EXPECT_EQ(task->ranWith, &callerState);
        // With no workers, claim itself runs the task, so after claiming index i exactly i + 1
        // have run.
        EXPECT_EQ(log.runs.load(), static_cast<int>(i + 1));  // nothing ran ahead
        pipeline.release(i);
    }
    EXPECT_EQ(pipeline.workersStarted(), 0u);
}

TEST(OrderedWork, WorkersRunAheadAndTurnsComeInOrder) {
    Log log;
    int callerState = 0;
    {
        OrderedWork::Pipeline pipeline(4, 1000, kState);
        const size_t count = 40;
        // The caller's first task waits until the second has begun: on a worker.
        Event secondBegun;
        for (size_t i = 0; i < count; ++i) {
            Probe *probe = new Probe(log, 10, 3);
            if (i == 0) probe->waitsFor(secondBegun.handle);
            if (i == 1) probe->signals(secondBegun.handle);
            pipeline.add(std::unique_ptr<OrderedWork::Task>(probe));
        }
        int ranElsewhere = 0;
        for (size_t i = 0; i < count; ++i) {
            Probe *task = static_cast<Probe *>(pipeline.claim(i, &callerState));
            ASSERT_NE(task, nullptr);
            EXPECT_TRUE(task->done);
            if (i == 1) {
                EXPECT_NE(task->ranOn, log.caller);
            }
            if (task->ranOn != log.caller) {
                ++ranElsewhere;
                EXPECT_NE(task->ranWith, nullptr);
                EXPECT_NE(task->ranWith, &callerState);
            }
            pipeline.release(i);
            EXPECT_EQ(pipeline.claim(i, &callerState), nullptr);  // a turn once passed is gone
        }
        EXPECT_GT(ranElsewhere, 0);
        EXPECT_GE(pipeline.workersStarted(), 1u);
        EXPECT_LE(pipeline.workersStarted(), 4u);
        EXPECT_EQ(log.runs.load(), static_cast<int>(count));
    }
    EXPECT_EQ(log.destroyedElsewhere.load(), 0);
}

TEST(OrderedWork, PassedOverTasksAreCancelledAndNeverRun) {
    Log log;
    int callerState = 0;
    {
        OrderedWork::Pipeline pipeline(2, 1000, kState);
        // Tasks 1 to 28 end only when cancelled (the event is never set), so
        // the two workers stay inside the first two they take.
        Event never;
        for (size_t i = 0; i < 30; ++i) {
            Probe *probe = new Probe(log, 10, 0);
            if (i != 0 && i != 29) probe->waitsFor(never.handle);
            pipeline.add(std::unique_ptr<OrderedWork::Task>(probe));
        }
        ASSERT_NE(pipeline.claim(0, &callerState), nullptr);
        pipeline.release(0);
        ASSERT_TRUE(WaitUntil([&] { return log.runs.load() == 3; }));  // the workers are inside tasks 1 and 2
        // Skipping to the last turn cancels what runs and drops what waits.
        ASSERT_NE(pipeline.claim(29, &callerState), nullptr);
        pipeline.release(29);
    }
    // Tasks 0 and 29 at their turns, 1 and 2 begun on the workers and
    // cancelled; none of the others ever ran.
    EXPECT_EQ(log.runs.load(), 4);
    EXPECT_EQ(log.cancelled.load(), 2);
    EXPECT_EQ(log.destroyedElsewhere.load(), 0);
}

TEST(OrderedWork, RunningTasksStayWithinTheMemoryBudget) {
    Log log;
    int callerState = 0;
    OrderedWork::Pipeline pipeline(8, 100, kState);
    // Each needs 40 of the budget of 100: at most two at once.
    for (size_t i = 0; i < 24; ++i) pipeline.add(std::unique_ptr<OrderedWork::Task>(new Probe(log, 40, 4)));
    for (size_t i = 0; i < 24; ++i) {
        ASSERT_NE(pipeline.claim(i, &callerState), nullptr);
        pipeline.release(i);
    }
    // Two probes make 80, a third would make 120. The sum includes a task the caller runs at its
    // turn, so that one has to fit the budget too.
    EXPECT_LE(log.peakCharged.load(), 100u);
    EXPECT_GE(log.peakCharged.load(), 40u);
}

TEST(OrderedWork, ATaskLargerThanTheBudgetStillRunsAlone) {
    Log log;
    int callerState = 0;
    OrderedWork::Pipeline pipeline(4, 100, kState);
    for (size_t i = 0; i < 6; ++i)
        pipeline.add(std::unique_ptr<OrderedWork::Task>(new Probe(log, i == 3 ? 500 : 30, 3)));
    for (size_t i = 0; i < 6; ++i) {
        Probe *task = static_cast<Probe *>(pipeline.claim(i, &callerState));
        ASSERT_NE(task, nullptr);
        EXPECT_TRUE(task->done);
        pipeline.release(i);
    }
    // Task 3 alone is 500. Any neighbour of 30 beside it would have made the peak 530, so this
    // bound shows that it ran with nothing else.
    EXPECT_LE(log.peakCharged.load(), 500u);
}

TEST(OrderedWork, TheCallerKnowsWhichTasksItRanAtTheirTurn) {
    Log log;
    int callerState = 0;
    {
        OrderedWork::Pipeline alone(0, 1000, kState);
        for (size_t i = 0; i < 3; ++i) alone.add(std::unique_ptr<OrderedWork::Task>(new Probe(log, 10, 0)));
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_NE(alone.claim(i, &callerState), nullptr);
            EXPECT_TRUE(alone.ranAtTurn(i));
            alone.release(i);
        }
    }
    OrderedWork::Pipeline pipeline(4, 1000, kState);
    // The caller's first task waits until the second has begun on a worker.
    Event secondBegun;
    for (size_t i = 0; i < 40; ++i) {
        Probe *probe = new Probe(log, 10, 2);
        if (i == 0) probe->waitsFor(secondBegun.handle);
        if (i == 1) probe->signals(secondBegun.handle);
        pipeline.add(std::unique_ptr<OrderedWork::Task>(probe));
    }
    int ahead = 0;
    for (size_t i = 0; i < 40; ++i) {
        Probe *task = static_cast<Probe *>(pipeline.claim(i, &callerState));
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(pipeline.ranAtTurn(i), task->ranOn == log.caller) << i;
        if (i == 0) {
            EXPECT_TRUE(pipeline.ranAtTurn(i));
        }
        if (i == 1) {
            EXPECT_FALSE(pipeline.ranAtTurn(i));
        }
        if (task->ranOn != log.caller) ++ahead;
        pipeline.release(i);
    }
    EXPECT_GT(ahead, 0);
}

// Claims every task in order as a writer does; each one finished at its turn.
// What a claimed task showed at its turn (it is destroyed once released).
struct Claimed {
    int started;
    DWORD ranOn;
};

void ClaimAll(OrderedWork::Pipeline &pipeline, size_t count, std::vector<Claimed> &tasks) {
    int callerState = 0;
    tasks.clear();
    for (size_t i = 0; i < count; ++i) {
        Probe *task = static_cast<Probe *>(pipeline.claim(i, &callerState));
        ASSERT_NE(task, nullptr) << i;
        EXPECT_TRUE(task->done) << i;
        tasks.push_back({task->started, task->ranOn});
        pipeline.release(i);
    }
}

TEST(OrderedWork, LargeTasksStartFirstWhereverTheyLieAndTurnsStayInOrder) {
    Log log;
    std::vector<Claimed> tasks;
    // One worker, so that the order in which tasks begin is the order in
    // which it took them.
    OrderedWork::Pipeline pipeline(1, 1000, kState);
    // Small tasks, with two large ones late in the list (the larger last).
    const size_t count = 120;
    // The caller's first task waits until the smaller large one has begun:
    // meanwhile the worker chooses freely.
    Event smallerBegun;
    for (size_t i = 0; i < count; ++i) {
        bool large = i == 90 || i == 110;
        Probe *probe = new Probe(log, 10, large ? 60 : 2, large ? (i == 110 ? 5000 : 4000) : 10);
        if (i == 0) probe->waitsFor(smallerBegun.handle);
        if (i == 90) probe->signals(smallerBegun.handle);
        pipeline.add(std::unique_ptr<OrderedWork::Task>(probe));
    }
    pipeline.startLargestFirst(1000);
    ClaimAll(pipeline, count, tasks);
    // Before any other but the caller's first, the larger first.
    EXPECT_LE(tasks[110].started, 2);
    EXPECT_LE(tasks[90].started, 3);
    EXPECT_LT(tasks[110].started, tasks[90].started);
    EXPECT_NE(tasks[110].ranOn, log.caller);
    EXPECT_EQ(log.runs.load(), static_cast<int>(count));  // each once
    EXPECT_EQ(log.destroyedElsewhere.load(), 0);
}

TEST(OrderedWork, ACriticalTaskIsGivenRoomBeforeAnythingElseStarts) {
    Log log;
    std::vector<Claimed> tasks;
    // Budget 100: the critical task needs 80, small ones 15 each, which four
    // workers would keep taking; more work than a worker's share of the whole.
    OrderedWork::Pipeline pipeline(4, 100, kState);
    const size_t count = 80;
    // The caller's first task waits until the critical one has begun.
    Event criticalBegun;
    for (size_t i = 0; i < count; ++i) {
        bool critical = i == 40;
        Probe *probe = new Probe(log, critical ? 80 : 15, critical ? 50 : 3, critical ? 100000 : 10);
        if (i == 0) probe->waitsFor(criticalBegun.handle);
        if (critical) probe->signals(criticalBegun.handle);
        pipeline.add(std::unique_ptr<OrderedWork::Task>(probe));
    }
    pipeline.startLargestFirst(1000);
    ClaimAll(pipeline, count, tasks);
    EXPECT_LE(tasks[40].started, 2);  // before any small one on a worker
    EXPECT_NE(tasks[40].ranOn, log.caller);
    EXPECT_LE(log.peakCharged.load(), 100u);
}

TEST(OrderedWork, BesideATaskWithThreadsOfItsOwnFewerWorkersStart) {
    Log log;
    std::vector<Claimed> tasks;
    OrderedWork::Pipeline pipeline(4, 1000, kState);
    const size_t count = 200;
    // The threaded task (the caller's, at its turn) runs until a task on a
    // worker has begun and ended beside it.
    Event threadedBegun, besideEnded;
    for (size_t i = 0; i < count; ++i) {
        bool threaded = i == 0;
        Probe *probe = new Probe(log, 10, threaded ? 150 : 2, threaded ? 100000 : 10, threaded ? 3 : 1);
        if (threaded) probe->signals(threadedBegun.handle)->waitsFor(besideEnded.handle);
        if (i == 1) probe->waitsFor(threadedBegun.handle)->signalsAtEnd(besideEnded.handle);
        pipeline.add(std::unique_ptr<OrderedWork::Task>(probe));
    }
    pipeline.startLargestFirst(1000);
    ClaimAll(pipeline, count, tasks);
    // Three threads of four taken: one worker beside it, and perhaps one
    // more started while the caller's own task was counted.
    EXPECT_GE(log.peakBesideThreaded.load(), 1);
    EXPECT_LE(log.peakBesideThreaded.load(), 2);
}

TEST(OrderedWork, WhileTheCallerWaitsWorkersGoPastTheWindowAndSpillWhatTheyDoThere) {
    Log log;
    int callerState = 0;
    // Two workers: a window of 32 tasks ahead of the turn.
    const size_t window = 32;
    OrderedWork::Pipeline pipeline(2, 1000, kState);
    const size_t count = 150;
    // The caller's first task waits until a worker is inside the long task 1,
    // which ends once a task past the window has begun (the caller waits
    // for it meanwhile).
    Event longBegun, pastBegun;
    const size_t past = 40;
    for (size_t i = 0; i < count; ++i) {
        Probe *probe = new Probe(log, 10, 1, i == 1 ? 100000 : 1);
        if (i == 0) probe->waitsFor(longBegun.handle);
        if (i == 1) probe->signals(longBegun.handle)->waitsFor(pastBegun.handle);
        if (i == past) probe->signals(pastBegun.handle);
        pipeline.add(std::unique_ptr<OrderedWork::Task>(probe));
    }
    pipeline.startLargestFirst(1000);
    ASSERT_NE(pipeline.claim(0, &callerState), nullptr);
    pipeline.release(0);
    Probe *longTask = static_cast<Probe *>(pipeline.claim(1, &callerState));  // waits for it
    ASSERT_NE(longTask, nullptr);
    EXPECT_NE(longTask->ranOn, log.caller);
    int startedWhileWaiting = log.starts.load();
    pipeline.release(1);
    int pastTheWindow = 0;
    for (size_t i = 2; i < count; ++i) {
        Probe *task = static_cast<Probe *>(pipeline.claim(i, &callerState));
        ASSERT_NE(task, nullptr) << i;
        EXPECT_TRUE(task->done) << i;
        if (i < 1 + window) {
            EXPECT_FALSE(task->spilled) << i;  // within the window: kept
        }
        if (i >= 1 + window && task->started <= startedWhileWaiting) {
            ++pastTheWindow;
            EXPECT_TRUE(task->spilled) << i;
        }
        pipeline.release(i);
    }
    EXPECT_GT(pastTheWindow, 0);
    EXPECT_TRUE(pastBegun.isSet());
    EXPECT_EQ(log.runs.load(), static_cast<int>(count));
}

// The calling thread's own task at its turn is counted with what waits for
// later turns: when results held ahead leave it too little of the budget,
// they are moved out of memory (or given back, when they cannot be, and run
// again at their turns), the furthest ahead first. Task 1 needs nearly the
// whole budget and waits for room while the workers fill it with results
// for later turns; the caller's first task lets them go as far as they can.
TEST(OrderedWork, TheCallersOwnTaskMakesRoomInsteadOfGoingOverTheBudget) {
    for (bool spillable : {true, false}) {
        SCOPED_TRACE(spillable ? "results that can be moved out of memory" : "results that cannot");
        Log log;
        int callerState = 0;
        {
            OrderedWork::Pipeline pipeline(2, 100, kState);
            const size_t count = 20;
            for (size_t i = 0; i < count; ++i) {
                Probe *probe = i == 1 ? new Probe(log, 95, 1, 5000) : new Probe(log, 10, 1, 500);
                if (i == 0) probe->waitsForIdleWorkers();
                if (i >= 2) probe->keeps(10, 0, spillable);
                pipeline.add(std::unique_ptr<OrderedWork::Task>(probe));
            }
            pipeline.startLargestFirst(1000);
            int found = 0;
            for (size_t i = 0; i < count; ++i) {
                Probe *task = static_cast<Probe *>(pipeline.claim(i, &callerState));
                if (i == 1) {
                    ASSERT_NE(task, nullptr);
                    EXPECT_TRUE(pipeline.ranAtTurn(1));
                }
                ASSERT_NE(task, nullptr) << i;
                ++found;
                EXPECT_TRUE(task->done) << i;
                pipeline.release(i);
            }
            EXPECT_EQ(found, static_cast<int>(count));
        }
        // Given back and run again, or moved out of memory and run once.
        if (spillable) {
            EXPECT_EQ(log.runs.load(), 20);
        } else {
            EXPECT_GT(log.runs.load(), 20);
        }
        EXPECT_LE(log.peakHeld.load(), 100u);
        EXPECT_EQ(log.held.load(), 0u);
        EXPECT_EQ(log.destroyedElsewhere.load(), 0);
    }
}

// Temporary files of tasks done ahead have a budget of their own: workers
// stop when the next task's files would not fit beside what is held, however
// much memory is left, until turns give some back.
TEST(OrderedWork, TemporaryFilesHeldAheadStayWithinTheirBudget) {
    Log log;
    {
        OrderedWork::Pipeline pipeline(4, 1000, kState);
        pipeline.setDiskBudget(100);
        const size_t count = 30;
        for (size_t i = 0; i < count; ++i) {
            Probe *probe = new Probe(log, 10, 1);
            if (i == 0) probe->waitsForIdleWorkers();
            if (i >= 1) probe->keeps(0, 30);
            pipeline.add(std::unique_ptr<OrderedWork::Task>(probe));
        }
        std::vector<Claimed> tasks;
        ClaimAll(pipeline, count, tasks);
    }
    // While the caller was held in its first task, three of 30 each.
    EXPECT_LE(log.peakDiskHeld.load(), 100u);
    EXPECT_EQ(log.diskHeld.load(), 0u);
}

}  // namespace
