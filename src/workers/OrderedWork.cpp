#include "workers/OrderedWork.h"

#include <algorithm>
#include <new>

#include "workers/PackThreads.h"

namespace OrderedWork {

namespace {

class Locked {
public:
    explicit Locked(CRITICAL_SECTION &lock) : lock_(lock) { EnterCriticalSection(&lock_); }
    ~Locked() { LeaveCriticalSection(&lock_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    CRITICAL_SECTION &lock_;
};

volatile LONG takenAhead = 0;
volatile LONG busyWorkers = 0;

}  // namespace

Counters ReadCounters() {
    Counters counters;
    counters.takenAhead = InterlockedCompareExchange(&takenAhead, 0, 0);
    counters.busyWorkers = InterlockedCompareExchange(&busyWorkers, 0, 0);
    return counters;
}

void NoteTakenAhead() { InterlockedIncrement(&takenAhead); }

Pipeline::Pipeline(unsigned workers, size_t memoryBudget, ThreadState state)
    : wanted_(workers), budget_(memoryBudget), state_(state) {
    InitializeCriticalSection(&lock_);
    InitializeConditionVariable(&changed_);
    InitializeConditionVariable(&workReady_);
    // Far enough ahead to keep every worker busy across a run of small files,
    // near enough that finished results do not pile up.
    window_ = 8 * static_cast<size_t>(workers) + 16;
    // Room for every worker's handle now, so that recording a started thread
    // cannot fail and leave it unjoined.
    threads_.reserve(workers);
}

Pipeline::~Pipeline() {
    {
        Locked hold(lock_);
        stopping_ = true;
        for (Slot &slot : slots_)
            if (slot.state == State::Running) InterlockedExchange(&slot.cancel, 1);
        WakeAllConditionVariable(&workReady_);
    }
    for (HANDLE thread : threads_) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        PackThreads::ReturnWorker();
    }
    // The tasks go here, on the calling thread, after every worker has ended.
    slots_.clear();
    DeleteCriticalSection(&lock_);
}

size_t Pipeline::add(std::unique_ptr<Task> task) {
    Slot slot;
    slot.task = std::move(task);
    slots_.push_back(std::move(slot));
    return slots_.size() - 1;
}

void Pipeline::startLargestFirst(uint64_t from) {
    early_.clear();
    earlyNext_ = 0;
    reserve_ = 0;
    uint64_t total = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
        size_t need = slots_[i].task->memoryToRun();
        if (i == 0 || need < reserve_) reserve_ = need;
        total += slots_[i].task->workSize();
    }
    // A task that is more work than the workers' share of the whole would
    // end the call alone however the rest is spread.
    uint64_t critical = total / (wanted_ ? wanted_ : 1);
    for (size_t i = 0; i < slots_.size(); ++i) {
        uint64_t work = slots_[i].task->workSize();
        if (work < from) continue;
        early_.push_back(i);
        slots_[i].early = true;
        slots_[i].critical = work >= critical;
    }
    std::stable_sort(early_.begin(), early_.end(), [this](size_t a, size_t b) {
        return slots_[a].task->workSize() > slots_[b].task->workSize();
    });
}

size_t Pipeline::pickForWorker(bool &anyLeft) {
    anyLeft = false;
    // The walk's next task; those started first are left to the loop below
    // (and to their turns), so that one waiting for room holds none up.
    while (next_ < slots_.size() && (slots_[next_].state != State::Pending || slots_[next_].early)) ++next_;
    bool walkLeft = next_ < slots_.size();
    // While the walk has tasks left, a task started first leaves room for
    // the other workers to run the smallest task each beside it: a large one
    // may take most of the budget, and the cores are kept busy all the same.
    size_t busy = runningCount_ + 1;
    size_t others = walkLeft && wanted_ > busy ? (wanted_ - busy) * reserve_ : 0;
    while (earlyNext_ < early_.size() && slots_[early_[earlyNext_]].state != State::Pending) ++earlyNext_;
    if (earlyNext_ < early_.size() && slots_[early_[earlyNext_]].critical) {
        // A critical task goes before all else, room or none for the others;
        // when it does not fit beside what runs, nothing more is started
        // until it does (what runs ends in time), unless only work kept for
        // its turn stands in its way.
        anyLeft = true;
        const Slot &slot = slots_[early_[earlyNext_]];
        size_t need = slot.task->memoryToRun();
        uint64_t disk = slot.task->diskToRun();
        if (fitsWorker(need, disk)) return early_[earlyNext_];  // whatever threads run: it goes first
        size_t kept = inUse_ - running_;
        if (fitsWorker(0, disk) && kept <= budget_ && need <= budget_ - kept) return slots_.size();
    }
    // The largest of those started first that fits: one that does not fit
    // now leaves room for smaller ones beside what runs.
    for (size_t at = earlyNext_; at < early_.size(); ++at) {
        Slot &slot = slots_[early_[at]];
        if (slot.state != State::Pending) continue;
        anyLeft = true;
        if (fitsWorker(slot.task->memoryToRun() + others, slot.task->diskToRun()) && coresFor()) return early_[at];
    }
    if (!walkLeft) return slots_.size();
    anyLeft = true;
    bool inWindow = next_ < cursor_ + window_ || callerWaiting_;
    if (inWindow && fitsWorker(slots_[next_].task->memoryToRun(), slots_[next_].task->diskToRun()) && coresFor())
        return next_;
    return slots_.size();
}

bool Pipeline::coresFor() const {
    // A task that starts threads of its own takes cores from the others,
    // above all from a long one the call would end with: beside it, fewer
    // workers start (the calling thread counts as one of them).
    return busyThreads_ <= wanted_;
}

bool Pipeline::fits(size_t need) const { return inUse_ == 0 || (inUse_ <= budget_ && need <= budget_ - inUse_); }

bool Pipeline::fitsWorker(size_t need, uint64_t disk) const {
    size_t held = inUse_ + callerNeed_;
    bool memory = held == 0 || (held <= budget_ && need <= budget_ - held);
    bool files = disk == 0 || diskInUse_ == 0 || (diskInUse_ <= diskBudget_ && disk <= diskBudget_ - diskInUse_);
    return memory && files;
}

bool Pipeline::makeRoomAfter(size_t index) {
    for (size_t i = slots_.size(); i-- > index + 1;) {
        Slot &slot = slots_[i];
        if (slot.state != State::Done || slot.charged == 0) continue;
        // No worker touches a finished task: it may be moved out of memory
        // here, without the lock, which the workers need meanwhile.
        LeaveCriticalSection(&lock_);
        try {
            slot.task->spill();
        } catch (...) {
        }
        EnterCriticalSection(&lock_);
        size_t kept = slot.task->memoryKept();
        uint64_t disk = slot.task->diskKept();
        if (kept < slot.charged) {
            inUse_ = inUse_ - slot.charged + kept;
            slot.charged = kept;
            diskInUse_ = diskInUse_ - slot.diskCharged + disk;
            slot.diskCharged = disk;
            return true;
        }
        // Given back: the task waits again, for its turn (or a worker) to run it.
        LeaveCriticalSection(&lock_);
        slot.task->drop();
        EnterCriticalSection(&lock_);
        inUse_ -= slot.charged;
        diskInUse_ -= slot.diskCharged;
        slot.charged = 0;
        slot.diskCharged = 0;
        slot.state = State::Pending;
        return true;
    }
    return false;
}

DWORD WINAPI Pipeline::WorkerMain(void *self) {
    Pipeline *pipeline = static_cast<Pipeline *>(self);
    void *state = nullptr;
    try {
        state = pipeline->state_.create ? pipeline->state_.create(pipeline->state_.owner) : nullptr;
        pipeline->workerLoop(state);
    } catch (...) {
        // Out of memory for the worker's own state: the calling thread does
        // whatever it leaves.
    }
    InterlockedDecrement(&busyWorkers);
    if (state && pipeline->state_.destroy) pipeline->state_.destroy(pipeline->state_.owner, state);
    return 0;
}

void Pipeline::workerLoop(void *state) {
    Locked hold(lock_);
    for (;;) {
        if (stopping_) return;
        bool anyLeft = false;
        size_t index = pickForWorker(anyLeft);
        if (index >= slots_.size()) {
            if (!anyLeft) return;  // nothing left to take
            InterlockedDecrement(&busyWorkers);
            ++idleWorkers_;
            SleepConditionVariableCS(&workReady_, &lock_, INFINITE);
            --idleWorkers_;
            InterlockedIncrement(&busyWorkers);
            continue;
        }
        Slot &slot = slots_[index];
        size_t need = slot.task->memoryToRun();
        uint64_t disk = slot.task->diskToRun();
        slot.state = State::Running;
        slot.charged = need;
        slot.diskCharged = disk;
        inUse_ += need;
        diskInUse_ += disk;
        running_ += need;
        ++runningCount_;
        size_t threads = slot.task->threadsToRun();
        busyThreads_ += threads;
        // Far ahead: its turn may be long in coming.
        bool farAhead = index >= cursor_ + window_;
        // Another task for another worker: the next one idle goes on.
        wakeWorker();
        LeaveCriticalSection(&lock_);
        try {
            slot.task->run(state, &slot.cancel);
            if (farAhead && !slot.cancel) slot.task->spill();
        } catch (...) {
            // The task keeps what it had; its turn finds it incomplete and does it again.
        }
        EnterCriticalSection(&lock_);
        running_ -= need;
        inUse_ -= need;
        diskInUse_ -= slot.diskCharged;
        --runningCount_;
        busyThreads_ -= threads;
        if (slot.abandoned) {
            slot.state = State::Dropped;
            slot.charged = 0;
            slot.diskCharged = 0;
        } else {
            slot.state = State::Done;
            slot.charged = slot.task->memoryKept();
            slot.diskCharged = slot.task->diskKept();
            inUse_ += slot.charged;
            diskInUse_ += slot.diskCharged;
        }
        notify();
    }
}

void Pipeline::passOver(size_t below) {
    for (size_t i = swept_; i < below && i < slots_.size(); ++i) {
        Slot &slot = slots_[i];
        switch (slot.state) {
        case State::Pending:
            slot.state = State::Dropped;
            break;
        case State::Running:
            slot.abandoned = true;
            InterlockedExchange(&slot.cancel, 1);
            break;
        case State::Done:
        case State::Claimed:
            inUse_ -= slot.charged;
            diskInUse_ -= slot.diskCharged;
            slot.charged = 0;
            slot.diskCharged = 0;
            slot.state = State::Dropped;
            break;
        case State::Dropped: break;
        }
    }
    // Destroy what no worker holds any more, here on the calling thread.
    while (swept_ < below && swept_ < slots_.size() && slots_[swept_].state == State::Dropped) {
        slots_[swept_].task.reset();
        ++swept_;
    }
}

void Pipeline::startWorkersIfUseful(size_t index, bool anyDistance) {
    // Workers while more tasks wait than workers could take (within the
    // window, or anywhere ahead, and those to be started first), so that a
    // call with a few files starts only a few threads.
    size_t end = anyDistance ? slots_.size() : index + 1 + window_;
    while (threads_.size() < wanted_) {
        size_t waiting = 0;
        for (size_t i = index + 1; i < slots_.size() && i < end && waiting <= threads_.size(); ++i)
            if (slots_[i].state == State::Pending) ++waiting;
        for (size_t at = earlyNext_; at < early_.size() && waiting <= threads_.size(); ++at)
            if (early_[at] >= end && slots_[early_[at]].state == State::Pending) ++waiting;
        if (waiting <= threads_.size()) return;
        if (!PackThreads::TakeWorker(wanted_)) return;
        InterlockedIncrement(&busyWorkers);  // until it parks or ends
        HANDLE thread = CreateThread(nullptr, 0, WorkerMain, this, 0, nullptr);
        if (!thread) {
            InterlockedDecrement(&busyWorkers);
            PackThreads::ReturnWorker();
            wanted_ = static_cast<unsigned>(threads_.size());  // the system has no more threads for us
            return;
        }
        threads_.push_back(thread);
    }
}

void Pipeline::runHere(size_t index, void *state) {
    Slot &slot = slots_[index];
    // Marked first, so no worker takes it while the budget is awaited.
    slot.state = State::Running;
    slot.ranHere = true;
    size_t need = slot.task->memoryToRun();
    uint64_t disk = slot.task->diskToRun();
    // The workers' running tasks end in time; finished ones wait for their
    // turns, which come after this one, so they make room instead (moved out
    // of memory, or given back, the furthest ahead first). Meanwhile the
    // workers may go on past the window, in what room this task leaves them.
    callerWaiting_ = true;
    callerNeed_ = need;
    wakeWorker();
    while (!fits(need)) {
        // Work done ahead is given up only when waiting for the running
        // tasks would not make room.
        size_t kept = inUse_ - running_;
        bool keptInTheWay = kept > budget_ || need > budget_ - kept;
        if (keptInTheWay && makeRoomAfter(index)) continue;
        if (running_ == 0) break;  // this task alone: it runs whatever its size
        SleepConditionVariableCS(&changed_, &lock_, INFINITE);
    }
    callerNeed_ = 0;
    callerWaiting_ = false;
    slot.diskCharged = disk;
    diskInUse_ += disk;
    inUse_ += need;
    running_ += need;
    ++runningCount_;
    size_t threads = slot.task->threadsToRun();
    busyThreads_ += threads;
    LeaveCriticalSection(&lock_);
    bool thrown = false;
    try {
        slot.task->run(state, &slot.cancel);
    } catch (...) {
        thrown = true;
    }
    EnterCriticalSection(&lock_);
    running_ -= need;
    inUse_ -= need;
    diskInUse_ -= slot.diskCharged;
    slot.diskCharged = 0;
    --runningCount_;
    busyThreads_ -= threads;
    notify();
    if (thrown) {
        slot.state = State::Dropped;
        throw std::bad_alloc();
    }
    slot.charged = slot.task->memoryKept();
    slot.diskCharged = slot.task->diskKept();
    inUse_ += slot.charged;
    diskInUse_ += slot.diskCharged;
}

Task *Pipeline::claim(size_t index, void *callerState, bool runIfPending) {
    Locked hold(lock_);
    if (index >= slots_.size() || index < cursor_) return nullptr;
    cursor_ = index;
    passOver(index);
    Slot &slot = slots_[index];
    if (slot.state == State::Dropped) return nullptr;
    if (slot.state == State::Pending && !runIfPending) {
        slot.state = State::Dropped;
        passOver(index + 1);
    }
    startWorkersIfUseful(index, false);
    notify();
    if (slot.state == State::Dropped) return nullptr;
    if (slot.state == State::Pending) {
        runHere(index, callerState);
    } else if (slot.state == State::Running) {
        // A long wait, maybe: workers for what waits anywhere ahead.
        startWorkersIfUseful(index, true);
        callerWaiting_ = true;
        wakeWorker();
        while (slot.state == State::Running) SleepConditionVariableCS(&changed_, &lock_, INFINITE);
        callerWaiting_ = false;
    }
    slot.state = State::Claimed;
    return slot.task.get();
}

bool Pipeline::ranAtTurn(size_t index) {
    Locked hold(lock_);
    return index < slots_.size() && slots_[index].ranHere;
}

void Pipeline::pass(size_t index) {
    Locked hold(lock_);
    if (index >= slots_.size() || index < cursor_) return;
    cursor_ = index;
    passOver(index + 1);
    notify();
}

void Pipeline::release(size_t index) {
    Locked hold(lock_);
    if (index >= slots_.size()) return;
    Slot &slot = slots_[index];
    if (slot.state != State::Claimed) return;
    inUse_ -= slot.charged;
    diskInUse_ -= slot.diskCharged;
    slot.charged = 0;
    slot.diskCharged = 0;
    slot.state = State::Dropped;
    // Leaving the cursor here lets the window move on at the next claim.
    passOver(index + 1);
    notify();
}

void Pipeline::notify() {
    if (callerWaiting_) WakeConditionVariable(&changed_);
    wakeWorker();
}

void Pipeline::wakeWorker() {
    if (idleWorkers_ == 0 || stopping_) return;
    bool anyLeft = false;
    if (pickForWorker(anyLeft) < slots_.size()) WakeConditionVariable(&workReady_);
}

}  // namespace OrderedWork
