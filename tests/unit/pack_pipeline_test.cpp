// The packing workers' rules: the thread count from DADEZ_THREADS and the
// affinity mask, and the ordered pipeline (turns in order, passed-over work
// cancelled, the memory budget kept, tasks destroyed on the calling thread).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "util/OrderedWork.h"
#include "util/PackThreads.h"

namespace {

TEST(PackThreads, TheSettingIsACountFrom1ElseTheDefault) {
    const struct {
        const wchar_t *text;
        unsigned expected;
    } cases[] = {
        {L"1", 1}, {L"2", 2}, {L"8", 8}, {L"16", 16}, {L"17", 16}, {L"400", 16},
        {L"", 5},  {L"0", 5}, {L"-2", 5}, {L"two", 5}, {L"3x", 5}, {L" 4", 5},
    };
    for (const auto &c : cases) EXPECT_EQ(PackThreads::ParseSetting(c.text, 5), c.expected) << c.text;
}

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
    SetEnvironmentVariableW(L"DADEZ_THREADS", nullptr);
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    EXPECT_EQ(PackThreads::ForThisCall(), PackThreads::DefaultCount(process));
}

TEST(PackThreads, TheProcessBudgetIsSharedAndHandedBack) {
    unsigned before = PackThreads::WorkersInUse();
    unsigned taken = 0;
    while (taken < 40 && PackThreads::TakeWorker(4)) ++taken;
    // At most max(the default, 4) for the whole process.
    EXPECT_GE(taken + before, 4u);
    EXPECT_LE(taken + before, 16u);
    for (unsigned i = 0; i < taken; ++i) PackThreads::ReturnWorker();
    EXPECT_EQ(PackThreads::WorkersInUse(), before);
}

// A task that records where and whether it ran.
struct Log {
    std::atomic<int> runs{0};
    std::atomic<int> cancelled{0};
    std::atomic<size_t> peakCharged{0};
    std::atomic<size_t> running{0};
    DWORD caller = GetCurrentThreadId();
    std::atomic<int> destroyedElsewhere{0};
};

class Probe : public OrderedWork::Task {
public:
    Probe(Log &log, size_t memory, DWORD workMs) : log_(log), memory_(memory), workMs_(workMs) {}
    ~Probe() override {
        if (GetCurrentThreadId() != log_.caller) ++log_.destroyedElsewhere;
    }
    void run(void *state, const volatile LONG *cancel) override {
        ++log_.runs;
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
        ranOn = GetCurrentThreadId();
        ranWith = state;
        done = true;
    }
    size_t memoryToRun() const override { return memory_; }
    size_t memoryKept() const override { return 0; }

    DWORD ranOn = 0;
    void *ranWith = nullptr;
    bool done = false;

private:
    Log &log_;
    size_t memory_;
    DWORD workMs_;
};

void *MakeState(void *) { return new int(7); }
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
        for (size_t i = 0; i < count; ++i) pipeline.add(std::unique_ptr<OrderedWork::Task>(new Probe(log, 10, 3)));
        int ranElsewhere = 0;
        for (size_t i = 0; i < count; ++i) {
            Probe *task = static_cast<Probe *>(pipeline.claim(i, &callerState));
            ASSERT_NE(task, nullptr);
            EXPECT_TRUE(task->done);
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
        for (size_t i = 0; i < 30; ++i) pipeline.add(std::unique_ptr<OrderedWork::Task>(new Probe(log, 10, 200)));
        ASSERT_NE(pipeline.claim(0, &callerState), nullptr);
        pipeline.release(0);
        Sleep(50);  // the workers are inside tasks 1 and 2 now
        // Skipping to the last turn cancels what runs and drops what waits.
        ASSERT_NE(pipeline.claim(29, &callerState), nullptr);
        pipeline.release(29);
        EXPECT_LE(log.runs.load(), 6);
        EXPECT_GE(log.cancelled.load(), 1);
    }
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
    EXPECT_LE(log.peakCharged.load(), 500u);
}

}  // namespace
