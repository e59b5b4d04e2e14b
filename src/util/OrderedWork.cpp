#include "util/OrderedWork.h"

#include <new>

#include "util/PackThreads.h"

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

}  // namespace

Pipeline::Pipeline(unsigned workers, size_t memoryBudget, ThreadState state)
    : wanted_(workers), budget_(memoryBudget), state_(state) {
    InitializeCriticalSection(&lock_);
    InitializeConditionVariable(&changed_);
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
        WakeAllConditionVariable(&changed_);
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

bool Pipeline::fits(size_t need) const { return inUse_ == 0 || (inUse_ <= budget_ && need <= budget_ - inUse_); }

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
    if (state && pipeline->state_.destroy) pipeline->state_.destroy(pipeline->state_.owner, state);
    return 0;
}

void Pipeline::workerLoop(void *state) {
    Locked hold(lock_);
    for (;;) {
        if (stopping_) return;
        while (next_ < slots_.size() && slots_[next_].state != State::Pending) ++next_;
        bool inWindow = next_ < slots_.size() && next_ < cursor_ + window_;
        if (!inWindow) {
            if (next_ >= slots_.size()) return;  // nothing left to take
            SleepConditionVariableCS(&changed_, &lock_, INFINITE);
            continue;
        }
        Slot &slot = slots_[next_];
        size_t need = slot.task->memoryToRun();
        if (!fits(need)) {
            SleepConditionVariableCS(&changed_, &lock_, INFINITE);
            continue;
        }
        slot.state = State::Running;
        slot.charged = need;
        inUse_ += need;
        running_ += need;
        ++next_;
        LeaveCriticalSection(&lock_);
        try {
            slot.task->run(state, &slot.cancel);
        } catch (...) {
            // The task keeps what it had; its turn finds it incomplete and does it again.
        }
        EnterCriticalSection(&lock_);
        running_ -= need;
        inUse_ -= need;
        if (slot.abandoned) {
            slot.state = State::Dropped;
            slot.charged = 0;
        } else {
            slot.state = State::Done;
            slot.charged = slot.task->memoryKept();
            inUse_ += slot.charged;
        }
        WakeAllConditionVariable(&changed_);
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
            slot.charged = 0;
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

void Pipeline::startWorkerIfUseful(size_t index) {
    if (threads_.size() >= wanted_) return;
    // One more worker when more tasks wait within the window than workers
    // could take, so a call with a few files starts only a few threads.
    size_t waiting = 0;
    size_t end = index + 1 + window_;
    for (size_t i = index + 1; i < slots_.size() && i < end; ++i)
        if (slots_[i].state == State::Pending) ++waiting;
    if (waiting <= threads_.size()) return;
    if (!PackThreads::TakeWorker(wanted_)) return;
    HANDLE thread = CreateThread(nullptr, 0, WorkerMain, this, 0, nullptr);
    if (!thread) {
        PackThreads::ReturnWorker();
        wanted_ = static_cast<unsigned>(threads_.size());  // the system has no more threads for us
        return;
    }
    threads_.push_back(thread);
}

void Pipeline::runHere(Slot &slot, void *state) {
    // Marked first, so no worker takes it while the budget is awaited.
    slot.state = State::Running;
    size_t need = slot.task->memoryToRun();
    // The workers' running tasks end in time; finished ones wait for their
    // turns, which come after this one, so only running ones are waited for.
    while (running_ != 0 && (running_ > budget_ || need > budget_ - running_))
        SleepConditionVariableCS(&changed_, &lock_, INFINITE);
    inUse_ += need;
    running_ += need;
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
    WakeAllConditionVariable(&changed_);
    if (thrown) {
        slot.state = State::Dropped;
        throw std::bad_alloc();
    }
    slot.charged = slot.task->memoryKept();
    inUse_ += slot.charged;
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
    startWorkerIfUseful(index);
    WakeAllConditionVariable(&changed_);
    if (slot.state == State::Dropped) return nullptr;
    if (slot.state == State::Pending) {
        runHere(slot, callerState);
    } else {
        while (slot.state == State::Running) SleepConditionVariableCS(&changed_, &lock_, INFINITE);
    }
    slot.state = State::Claimed;
    return slot.task.get();
}

void Pipeline::pass(size_t index) {
    Locked hold(lock_);
    if (index >= slots_.size() || index < cursor_) return;
    cursor_ = index;
    passOver(index + 1);
    WakeAllConditionVariable(&changed_);
}

void Pipeline::release(size_t index) {
    Locked hold(lock_);
    if (index >= slots_.size()) return;
    Slot &slot = slots_[index];
    if (slot.state != State::Claimed) return;
    inUse_ -= slot.charged;
    slot.charged = 0;
    slot.state = State::Dropped;
    // Leaving the cursor here lets the window move on at the next claim.
    passOver(index + 1);
    WakeAllConditionVariable(&changed_);
}

}  // namespace OrderedWork
