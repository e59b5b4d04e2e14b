/*
 * Checks the progress record's defaults, the attaching of a host's callback and the meaning of its
 * first answer for an item. One record goes through the whole first test, so order matters there:
 * the null callback is attached before the real one, while the defaults are still in place to be
 * checked. ReportItem lends the record its texts for one call only.
 */
#include "core/Progress.h"
#include "TestSupport.h"

namespace {

int __cdecl AnswerSeven(ProgressRecord *record) {
    EXPECT_NE(record->itemName, nullptr);
    return 7;  // none of the named answers
}

TEST(ProgressRecord, StartsEmptyWithADefaultThatAnswersZero) {
    ProgressRecord record = Progress::InitialRecord();
    EXPECT_EQ(record.stage, 0);
    EXPECT_EQ(record.byteCount, 0u);
    EXPECT_EQ(record.context, nullptr);
    EXPECT_EQ(record.itemName, nullptr);
    EXPECT_EQ(record.itemPath, nullptr);
    EXPECT_EQ(record.isFolder, 0);
    ASSERT_NE(record.callback, nullptr);
    EXPECT_EQ(record.callback(&record), DADEZ_PROGRESS_CONTINUE);

    int context = 0;
    Progress::Attach(record, nullptr, &context);  // a null callback keeps both defaults
    EXPECT_EQ(record.context, nullptr);
    EXPECT_EQ(Progress::ReportItem(record, DADEZ_STAGE_START, L"n", L"p"), DADEZ_PROGRESS_CONTINUE);

    Progress::Attach(record, AnswerSeven, &context);
    EXPECT_EQ(record.context, &context);
    // The 7 comes back unchanged: reporting passes on even unknown answers, and giving them a
    // meaning is left to InterpretFirstAnswer.
    EXPECT_EQ(Progress::ReportItem(record, DADEZ_STAGE_END, L"n", L"p"), 7);
    EXPECT_EQ(record.itemName, nullptr);  // texts are cleared once the call returns
    EXPECT_EQ(record.itemPath, nullptr);
    EXPECT_EQ(record.stage, DADEZ_STAGE_END);
}

TEST(ProgressRecord, FirstAnswersMeanSkipFailSkipSucceedOrHandle) {
    using Progress::FirstAnswer;
    EXPECT_EQ(Progress::InterpretFirstAnswer(DADEZ_PROGRESS_STOP), FirstAnswer::SkipAsFailure);
    EXPECT_EQ(Progress::InterpretFirstAnswer(DADEZ_PROGRESS_SKIP), FirstAnswer::SkipAsSuccess);
    // A continue, and answers out of range, handle the item.
    for (int other : {DADEZ_PROGRESS_CONTINUE, -1, 3, 1000})
        EXPECT_EQ(Progress::InterpretFirstAnswer(other), FirstAnswer::Handle) << other;
}

}  // namespace
