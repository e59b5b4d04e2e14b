// Work on a writer's files done ahead by worker threads and taken in the
// writer's own order by the calling thread.
//
// The writer lists its tasks up front, one per file in walk order. Workers
// take them in that order, within a window ahead of the calling thread's turn
// and within a memory budget. Tasks from a given size on (startLargestFirst)
// are taken before the others, the largest first, wherever they lie in the
// walk, so that a long one does not wait for the window to reach it and then
// end the call alone. While the calling thread waits (for a task a worker
// runs, or for room in the budget), the window holds no worker back; what is
// done beyond it is spilled out of memory where the task can, so that results
// waiting for their turns do not fill the budget and stop the workers.
//
// At each file's turn the calling thread claims its task: finished, or waited
// for when a worker has it, or run there and then when no worker has begun it.
// Tasks passed over (files skipped or never reached) are cancelled. The
// budget counts the calling thread's own task too: when what waits for later
// turns leaves it too little room, the results furthest ahead are moved out
// of memory or given back (their turns do the work again). Temporary files that
// tasks hold have a budget of their own, which only holds workers back. Workers
// never call the host: everything a host can see (reports, records, the
// archive) stays on the calling thread, which is also the only one that
// destroys tasks. With no workers every task runs on the calling thread at
// its turn.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace OrderedWork {

class Task {
public:
    virtual ~Task() = default;
    // Does the file's work. `state` is the running thread's own (from the
    // pipeline's ThreadState, or the caller's for a task run at its turn);
    // `cancel` turns non-zero when the result is no longer wanted.
    virtual void run(void *state, const volatile LONG *cancel) = 0;
    // Bytes the task may hold while it runs (what it keeps included), and
    // what it keeps once it has run, until its turn.
    virtual size_t memoryToRun() const = 0;
    virtual size_t memoryKept() const = 0;
    // Bytes of temporary files the task may hold while it runs, and what it
    // holds once it has run, until its turn (see setDiskBudget).
    virtual uint64_t diskToRun() const { return 0; }
    virtual uint64_t diskKept() const { return 0; }
    // How much work the task is (its file's size), for startLargestFirst.
    virtual uint64_t workSize() const { return 0; }
    // The threads the task keeps busy while it runs, its own included.
    virtual unsigned threadsToRun() const { return 1; }
    // Moves what the task keeps for its turn out of memory where it can (a
    // temporary file), so that memoryKept() then counts what stays. Asked of
    // work done far ahead of the calling thread's turn, on the worker that did
    // it, right after run.
    virtual void spill() {}
    // Gives back all the task keeps for its turn (memory and temporary
    // files), so that it can be run again: asked on the calling thread of a
    // finished task far ahead, to make room for the calling thread's own.
    virtual void drop() = 0;
};

// Each worker's own state (encoder memory, a compressor), made and destroyed
// on the worker.
struct ThreadState {
    void *(*create)(void *owner);
    void (*destroy)(void *owner, void *state);
    void *owner;
};

class Pipeline {
public:
    // `workers` 0 runs every task at its turn on the calling thread.
    Pipeline(unsigned workers, size_t memoryBudget, ThreadState state);
    // Cancels what is left, waits for every worker to end and destroys the tasks.
    ~Pipeline();
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    // Before the first claim: what the tasks' temporary files may hold at
    // once. A worker starts a task that needs such room only while it fits
    // beside what running and finished tasks hold, or when nothing is held;
    // the calling thread's own task is counted but never waits for it.
    // Without a call, temporary files are not counted.
    void setDiskBudget(uint64_t bytes) { diskBudget_ = bytes; }

    // Before the first claim: appends a task; its index.
    size_t add(std::unique_ptr<Task> task);
    size_t size() const { return slots_.size(); }
    // Before the first claim: workers take the tasks whose workSize is at
    // least `from` first, the largest first (the same size: in walk order),
    // and then the others in walk order within the window. Such a task waits
    // while it would leave too little of the budget for the other workers to
    // run the smallest task each, unless it is more work than a worker's
    // share of all the tasks: that one goes before everything else.
    void startLargestFirst(uint64_t from);

    // The calling thread's turn for task `index` (indices only grow from one
    // claim to the next): the task, finished. Earlier tasks never claimed are
    // cancelled. Null for an index already passed, and, when `runIfPending`
    // is false, for a task no worker has begun (it is dropped: the caller
    // does the work its own way).
    Task *claim(size_t index, void *callerState, bool runIfPending = true);
    // The calling thread passes task `index` by without claiming it: its
    // work, and that of earlier tasks never claimed, is dropped at once.
    void pass(size_t index);
    // The calling thread is done with the task: its memory goes back to the budget.
    void release(size_t index);
    // Whether the task claimed at `index` was run by the calling thread at
    // its turn (by that claim, or by the caller itself), not ahead by a worker.
    bool ranAtTurn(size_t index);

    // Worker threads started so far.
    unsigned workersStarted() const { return static_cast<unsigned>(threads_.size()); }

private:
    enum class State { Pending, Running, Done, Claimed, Dropped };
    struct Slot {
        std::unique_ptr<Task> task;
        State state = State::Pending;
        bool abandoned = false;
        bool ranHere = false;  // run by the calling thread at its turn
        bool early = false;    // started before the others (startLargestFirst)
        bool critical = false; // more work than a worker's share of the whole
        volatile LONG cancel = 0;
        size_t charged = 0;  // bytes counted against the budget
        uint64_t diskCharged = 0;  // bytes of temporary files counted against theirs
    };

    static DWORD WINAPI WorkerMain(void *self);
    void workerLoop(void *state);
    bool fits(size_t need) const;
    // Whether a worker may start a task that needs `need` bytes and `disk`
    // bytes of temporary files: room is left for the calling thread's task
    // while it waits for it.
    bool fitsWorker(size_t need, uint64_t disk) const;
    // Moves the finished result furthest ahead of `index` out of memory, or
    // gives it back (the task waits again); false when there is none.
    bool makeRoomAfter(size_t index);
    // Whether the cores have room for one more task.
    bool coresFor() const;
    // The next task for a worker: a pending one that fits the budget, or
    // slots_.size() when there is none now (`anyLeft`: some are still pending).
    size_t pickForWorker(bool &anyLeft);
    void passOver(size_t below);
    void startWorkersIfUseful(size_t index, bool anyDistance);
    void runHere(size_t index, void *state);
    // After a change: the calling thread when it waits, and one idle worker
    // when there is a task for it (that worker wakes the next one if more
    // are there), rather than every thread at every change.
    void notify();
    void wakeWorker();

    unsigned wanted_;
    size_t budget_;
    ThreadState state_;
    std::vector<Slot> slots_;
    std::vector<HANDLE> threads_;
    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE changed_;    // what the calling thread waits on
    CONDITION_VARIABLE workReady_;  // what idle workers wait on
    size_t idleWorkers_ = 0;        // workers waiting on workReady_
    size_t next_ = 0;      // lowest index a worker may still take in walk order
    size_t cursor_ = 0;    // the calling thread's turn
    size_t swept_ = 0;     // tasks below this are destroyed
    size_t inUse_ = 0;     // bytes charged
    uint64_t diskBudget_ = ~uint64_t(0);
    uint64_t diskInUse_ = 0;  // bytes of temporary files charged
    size_t callerNeed_ = 0;   // what the calling thread's task waits to be given
    size_t running_ = 0;   // bytes charged by running tasks
    size_t runningCount_ = 0;  // tasks running
    size_t busyThreads_ = 0;   // the threads they keep busy
    size_t window_ = 0;
    bool stopping_ = false;
    // The calling thread waits for a task a worker runs, or for room in the
    // budget: meanwhile the window does not hold the workers back.
    bool callerWaiting_ = false;
    // Tasks started before the others, largest first; those before earlyNext_
    // have been taken or passed.
    std::vector<size_t> early_;
    size_t earlyNext_ = 0;
    size_t reserve_ = 0;  // the smallest task's memoryToRun
};

// What the process's pipelines have done so far, for the library's own tests
// (an export that no header names reads them): results workers made ahead
// that their turns used, and worker threads neither parked nor ended.
struct Counters {
    LONG takenAhead;
    LONG busyWorkers;
};
Counters ReadCounters();
// A result made ahead by a worker was used at its turn.
void NoteTakenAhead();

}  // namespace OrderedWork
