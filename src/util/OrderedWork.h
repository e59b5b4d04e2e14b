// Work on a writer's files done ahead by worker threads and taken in the
// writer's own order by the calling thread.
//
// The writer lists its tasks up front, one per file in walk order. Workers
// take them in that order, within a window ahead of the calling thread's turn
// and within a memory budget. At each file's turn the calling thread claims
// its task: finished, or waited for when a worker has it, or run there and
// then when no worker has begun it. Tasks passed over (files skipped or never
// reached) are cancelled. Workers never call the host: everything a host can
// see (reports, records, the archive) stays on the calling thread, which is
// also the only one that destroys tasks. With no workers every task runs on
// the calling thread at its turn.
#pragma once

#include <windows.h>

#include <cstddef>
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

    // Before the first claim: appends a task; its index.
    size_t add(std::unique_ptr<Task> task);
    size_t size() const { return slots_.size(); }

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

    // Worker threads started so far.
    unsigned workersStarted() const { return static_cast<unsigned>(threads_.size()); }

private:
    enum class State { Pending, Running, Done, Claimed, Dropped };
    struct Slot {
        std::unique_ptr<Task> task;
        State state = State::Pending;
        bool abandoned = false;
        volatile LONG cancel = 0;
        size_t charged = 0;  // bytes counted against the budget
    };

    static DWORD WINAPI WorkerMain(void *self);
    void workerLoop(void *state);
    bool fits(size_t need) const;
    void passOver(size_t below);
    void startWorkerIfUseful(size_t index);
    void runHere(Slot &slot, void *state);

    unsigned wanted_;
    size_t budget_;
    ThreadState state_;
    std::vector<Slot> slots_;
    std::vector<HANDLE> threads_;
    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE changed_;
    size_t next_ = 0;      // lowest index a worker may still find pending
    size_t cursor_ = 0;    // the calling thread's turn
    size_t swept_ = 0;     // tasks below this are destroyed
    size_t inUse_ = 0;     // bytes charged
    size_t running_ = 0;   // bytes charged by running tasks
    size_t window_ = 0;
    bool stopping_ = false;
};

}  // namespace OrderedWork
