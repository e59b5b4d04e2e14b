/*
 * Decoded files go through a queue, guarded by one lock, to a second thread that writes and closes
 * them. handOver starts that thread with the first file, and run takes files from the front,
 * writing each one outside the lock. The first failure leaves its path and error for settle, which
 * records it on the calling thread. Settle before destruction: the destructor drains the queue but
 * records nothing.
 */
#include "extract/OutputFinisher.h"

#include "extract/EntryExtraction.h"

namespace {
volatile LONG finishedAside = 0;
}  // namespace

OutputFinisher::OutputFinisher(bool active, RecordFailure record) : active_(active), record_(record) {
    InitializeCriticalSection(&lock_);
    InitializeConditionVariable(&work_);
    InitializeConditionVariable(&settled_);
}

OutputFinisher::~OutputFinisher() {
    EnterCriticalSection(&lock_);
    ending_ = true;
    LeaveCriticalSection(&lock_);
    WakeConditionVariable(&work_);
    // The thread leaves its loop only with the queue empty, so this wait covers the files still
    // held, and the lock is deleted after its last user is gone.
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    DeleteCriticalSection(&lock_);
}

bool OutputFinisher::Finish(Held &held, DWORD &error) {
    const char *data = held.data.data();
    size_t left = held.data.size();
    while (left > 0) {
        // WriteFile takes a 32-bit length, so longer data goes in pieces of 1 GiB: 2.5 GiB takes
        // three writes.
        DWORD piece = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left), written = 0;
        if (!WriteFile(held.output.get(), data, piece, &written, nullptr)) {
            error = GetLastError();
            return false;
        }
        if (written == 0) {  // a write that took nothing without an error
            error = 0;
            return false;
        }
        data += written;
        left -= written;
    }
    // Set after the last write, which would otherwise move the last-write time again.
    SetFileInformationByHandle(held.output.get(), FileBasicInfo, &held.finish, sizeof held.finish);
    held.output.close();
    return true;
}

void OutputFinisher::handOver(Handles::File &output, std::string &data, const FILE_BASIC_INFO &finish,
                              const std::wstring &outputPath) {
    Held held;
    held.output = std::move(output);
    held.data.swap(data);
    held.finish = finish;
    held.outputPath = outputPath;
    EnterCriticalSection(&lock_);
    if (!thread_ && !threadFailed_) {
        thread_ = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
        threadFailed_ = thread_ == nullptr;
    }
    // No second thread exists on this path, so the failure fields are used without the lock.
    if (threadFailed_) {
        // No thread of its own: the file is finished at its turn, as with a callback.
        LeaveCriticalSection(&lock_);
        DWORD error = 0;
        if (failed_) {
            RemoveUnfinishedOutput(held.output);
        } else if (!Finish(held, error)) {
            RemoveUnfinishedOutput(held.output);
            failedPath_ = held.outputPath;
            failedError_ = error;
            InterlockedExchange(&failed_, 1);
        }
        return;
    }
    // With 6 MiB held, a 3 MiB file waits because 9 exceeds 8; an empty queue admits a file of any
    // size, so the wait cannot last forever.
    while (!held_.empty() && (held_.size() >= kHeldFiles || heldBytes_ + held.data.size() > kHeldBytes))
        SleepConditionVariableCS(&settled_, &lock_, INFINITE);
    heldBytes_ += held.data.size();
    held_.push_back(std::move(held));
    LeaveCriticalSection(&lock_);
    WakeConditionVariable(&work_);
}

DWORD WINAPI OutputFinisher::ThreadMain(void *self) {
    static_cast<OutputFinisher *>(self)->run();
    return 0;
}

void OutputFinisher::run() {
    EnterCriticalSection(&lock_);
    for (;;) {
        while (held_.empty() && !ending_) SleepConditionVariableCS(&work_, &lock_, INFINITE);
        if (held_.empty()) break;
        Held held = std::move(held_.front());
        held_.pop_front();
        // Set under the same lock as the pop, or settle could see an empty queue while this file
        // is still unwritten.
        busy_ = true;
        bool removeOnly = failed_ != 0;
        LeaveCriticalSection(&lock_);
        DWORD error = 0;
        bool finished = !removeOnly && Finish(held, error);
        if (finished) InterlockedIncrement(&finishedAside);
        else RemoveUnfinishedOutput(held.output);
        EnterCriticalSection(&lock_);
        if (!finished && !removeOnly) {
            failedPath_ = held.outputPath;
            failedError_ = error;
            InterlockedExchange(&failed_, 1);
        }
        // Finish only reads the data, so its size still equals what handOver added.
        heldBytes_ -= held.data.size();
        busy_ = false;
        WakeConditionVariable(&settled_);
    }
    LeaveCriticalSection(&lock_);
}

// Exchanging 0 for 0 changes nothing and serves as an atomic read.
bool OutputFinisher::failed() const { return InterlockedCompareExchange(const_cast<volatile LONG *>(&failed_), 0, 0) != 0; }

bool OutputFinisher::settle() {
    if (!active_) return true;
    EnterCriticalSection(&lock_);
    while (!held_.empty() || busy_) SleepConditionVariableCS(&settled_, &lock_, INFINITE);
    bool tell = failed_ && !told_;
    bool ok = !failed_;
    told_ = told_ || tell;
    LeaveCriticalSection(&lock_);
    // Recorded outside the lock, and past the gate, which itself calls settle and holds records
    // back after a failure.
    if (tell) {
        Log::PastThreadGate past;
        record_(failedPath_, failedError_);
    }
    return ok;
}

bool OutputFinisher::GateSettles(void *self) { return static_cast<OutputFinisher *>(self)->settle(); }

OutputFinisher::Gate::Gate(OutputFinisher &finisher) : set_(finisher.active_) {
    if (set_) previous_ = Log::SetThreadGate(GateSettles, &finisher, &previousContext_);
}

OutputFinisher::Gate::~Gate() {
    if (set_) Log::SetThreadGate(previous_, previousContext_);
}

long OutputFinisher::FinishedAside() { return InterlockedCompareExchange(&finishedAside, 0, 0); }
