// Which receiver each route reaches for every way a host can install them.
#include "core/Log.h"
#include "TestSupport.h"

namespace {

using test::Records;

// Slots and records outlive a test, so both are cleared before each one. A thread gate is not
// reset here: a test that sets one must remove it itself.
class LogRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        // Assigned directly because Install with two nulls would leave an earlier callback on the
        // Kx route.
        Log::CurrentSlots() = Log::Slots{nullptr, nullptr, nullptr};
        Records().clear();
    }
    // Kx goes first, so when both records arrive index 0 is Kx and index 1 is Shared.
    void emitBoth() {
        Log::Kx(Log::Failure, L"KXUnzipHandler", L"kx %s %d", L"arg", 7);
        Log::Shared(Log::Failure, L"UnzipHandler", L"shared %s %d", L"arg", 8);
    }
    test::RecordingLogger logger = test::MakeRecordingLogger();
    Logger *object() { return reinterpret_cast<Logger *>(&logger); }
};

// Stores the format unexpanded and ignores the variable arguments; the module "other" is what
// tells its records from RecordingCallback's.
void __cdecl OtherCallback(int level, const wchar_t *, const wchar_t *tag, const wchar_t *,
                           const wchar_t *, const wchar_t *format, ...) {
    Records().push_back({level, L"other", tag, L"", L"", format, L"", false});
}

TEST_F(LogRoutes, NothingInstalledDropsEverything) {
    emitBoth();
    EXPECT_TRUE(Records().empty());
}

TEST_F(LogRoutes, CallbackTakesBothRoutesAndTheObjectIsNeverCalled) {
    Log::Install(test::RecordingCallback, object());
    emitBoth();
    // An ASSERT, since the indexing below needs both records to exist.
    ASSERT_EQ(Records().size(), 2u);
    EXPECT_WEQ(Records()[0].module, L"DADEZ");
    EXPECT_WEQ(Records()[0].text, L"kx arg 7");
    EXPECT_WEQ(Records()[1].module, L"ReziZodar");
    EXPECT_WEQ(Records()[1].tag, L"UnzipHandler");
    EXPECT_WEQ(Records()[1].text, L"shared arg 8");
    for (const auto &r : Records()) {
        EXPECT_FALSE(r.viaObject);
        EXPECT_TRUE(r.reserved1.empty());
        EXPECT_TRUE(r.reserved2.empty());
        EXPECT_EQ(r.level, DADEZ_LOG_FAILURE);
    }
    EXPECT_EQ(logger.otherCalls, 0);
}

TEST_F(LogRoutes, ObjectAloneGetsSharedRecordsWithoutModule) {
    Log::Install(nullptr, object());
    emitBoth();
    // The object serves the shared route only, so the Kx record is dropped.
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_TRUE(Records()[0].viaObject);
    EXPECT_TRUE(Records()[0].reserved1.empty());
    EXPECT_WEQ(Records()[0].tag, L"UnzipHandler");
    EXPECT_WEQ(Records()[0].format, L"shared %s %d");
    EXPECT_WEQ(Records()[0].text, L"shared arg 8");
    EXPECT_EQ(logger.otherCalls, 0);
}

TEST_F(LogRoutes, NullCallbackLaterKeepsKxRouteButEmptiesSharedRoute) {
    Log::Install(test::RecordingCallback, object());
    Log::Install(nullptr, nullptr);
    emitBoth();
    // The second Install overwrites the shared route with null but leaves the callback in the Kx
    // slot.
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_WEQ(Records()[0].module, L"DADEZ");
}

TEST_F(LogRoutes, NewCallbackReplacesOldOnBothRoutes) {
    Log::Install(test::RecordingCallback, nullptr);
    Log::Install(OtherCallback, nullptr);
    emitBoth();
    ASSERT_EQ(Records().size(), 2u);
    EXPECT_WEQ(Records()[0].module, L"other");
    EXPECT_WEQ(Records()[1].module, L"other");
}

TEST_F(LogRoutes, ErrorMarkersAreProducedAtTheCall) {
    Log::Install(test::RecordingCallback, nullptr);
    SetLastError(ERROR_ACCESS_DENIED);
    // Both arguments read the thread's last error in an unspecified order, so neither may change
    // it before the other has run.
    Log::Shared(Log::Failure, L"FileUtils", L"code:%d text:%s", Log::LastErrorCode(),
                Log::SystemErrorText());
    ASSERT_EQ(Records().size(), 1u);
    // rfind from position 0 is a prefix test; the message after "Error 5 " is left unchecked.
    EXPECT_EQ(Records()[0].text.rfind(L"code:5 text:Error 5 ", 0), 0u) << test::Narrow(Records()[0].text);
}

// A thread's gate: asked before each record that has a receiver, its record
// made inside it passes, one held back is dropped, and the gate it replaced
// comes back; without a receiver it is not asked.
struct GateState {
    bool open = true;
    int asked = 0;
    bool recordInside = false;
};

bool CountingGate(void *context) {
    GateState &state = *static_cast<GateState *>(context);
    ++state.asked;
    if (state.recordInside) {
        // Cleared before recording, so even a gate asked about its own record would not recurse
        // endlessly.
        state.recordInside = false;
        Log::Shared(Log::Failure, L"UnzipHandler", L"owed %d", 1);
    }
    return state.open;
}

TEST_F(LogRoutes, AThreadGateHoldsBackRecordsAndLetsItsOwnThrough) {
    GateState outer, inner;
    Log::SetThreadGate(CountingGate, &outer);
    Log::Kx(Log::Failure, L"KXUnzipHandler", L"no receiver %d", 0);
    EXPECT_EQ(outer.asked, 0);
    Log::Install(test::RecordingCallback, nullptr);
    emitBoth();
    EXPECT_EQ(outer.asked, 2);
    EXPECT_EQ(Records().size(), 2u);

    void *replacedContext = nullptr;
    // Function and context come back separately, and both are needed to restore the outer gate
    // later.
    Log::Gate replaced = Log::SetThreadGate(CountingGate, &inner, &replacedContext);
    EXPECT_EQ(replaced, &CountingGate);
    EXPECT_EQ(replacedContext, &outer);
    inner.open = false;
    inner.recordInside = true;
    // Kx asks the gate, which adds "owed 1" and refuses; Shared asks again and is refused. So 2
    // records become 3 and inner.asked is 2, the owed record not being counted.
    emitBoth();  // the owed record passes, both held back
    ASSERT_EQ(Records().size(), 3u);
    EXPECT_WEQ(Records()[2].text, L"owed 1");
    {
        Log::PastThreadGate past;
        Log::Shared(Log::Failure, L"UnzipHandler", L"past %d", 2);
    }
    ASSERT_EQ(Records().size(), 4u);
    // Still 2: the record made while `past` lived reached the callback without asking the gate.
    EXPECT_EQ(inner.asked, 2);

    Log::SetThreadGate(replaced, replacedContext);
    emitBoth();
    EXPECT_EQ(outer.asked, 4);
    EXPECT_EQ(Records().size(), 6u);
    // Also needed because the gate's context points to `outer`, a local that ends with this test.
    Log::SetThreadGate(nullptr, nullptr);
    emitBoth();
    EXPECT_EQ(outer.asked, 4);
    EXPECT_EQ(Records().size(), 8u);
}

}  // namespace
