#include "core/Progress.h"
#include "TestSupport.h"

namespace {

int __cdecl AnswerSeven(ProgressRecord *record) {
    EXPECT_NE(record->itemName, nullptr);
    return 7;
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
    EXPECT_EQ(record.callback(&record), 0);

    int context = 0;
    Progress::Attach(record, nullptr, &context);  // a null callback keeps both defaults
    EXPECT_EQ(record.context, nullptr);
    EXPECT_EQ(Progress::ReportItem(record, 1, L"n", L"p"), 0);

    Progress::Attach(record, AnswerSeven, &context);
    EXPECT_EQ(record.context, &context);
    EXPECT_EQ(Progress::ReportItem(record, 3, L"n", L"p"), 7);
    EXPECT_EQ(record.itemName, nullptr);  // texts are cleared once the call returns
    EXPECT_EQ(record.itemPath, nullptr);
    EXPECT_EQ(record.stage, 3);
}

TEST(ProgressRecord, FirstAnswersMeanSkipFailSkipSucceedOrHandle) {
    using Progress::FirstAnswer;
    EXPECT_EQ(Progress::InterpretFirstAnswer(1), FirstAnswer::SkipAsFailure);
    EXPECT_EQ(Progress::InterpretFirstAnswer(2), FirstAnswer::SkipAsSuccess);
    for (int other : {0, -1, 3, 1000})
        EXPECT_EQ(Progress::InterpretFirstAnswer(other), FirstAnswer::Handle) << other;
}

}  // namespace
