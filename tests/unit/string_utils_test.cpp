#include "core/Log.h"
#include "platform/StringUtils.h"
#include "TestSupport.h"

namespace {

using test::Records;

class Conversions : public ::testing::Test {
protected:
    void SetUp() override {
        // All three slots are emptied before Install, so nothing an earlier test put there takes
        // part in this one.
        Log::CurrentSlots() = Log::Slots{nullptr, nullptr, nullptr};
        Log::Install(test::RecordingCallback, nullptr);
        Records().clear();
    }
};

TEST_F(Conversions, EmptyEmbeddedNulAndSurrogatePair) {
    // A non-empty start value shows that empty input counts as a success that overwrites the
    // output.
    std::string utf8 = "untouched";
    ASSERT_TRUE(StringUtils::WideToUtf8(L"", utf8));
    EXPECT_EQ(utf8, "");

    // The explicit lengths keep the NUL inside the strings; the conversion ends at it and drops
    // the rest.
    std::wstring withNul(L"ab\0cd", 5);
    EXPECT_EQ(StringUtils::ToUtf8(withNul), "ab");
    EXPECT_WEQ(StringUtils::ToWide(std::string("xy\0z", 4)), L"xy");

    // 0x1D11E - 0x10000 is 0xD11E, whose upper ten bits 0x34 give 0xD834 and lower ten 0x11E give
    // 0xDD1E. The pair must become one four-byte sequence, not two of three bytes.
    const wchar_t clef[] = {0xD834, 0xDD1E, 0};  // U+1D11E MUSICAL SYMBOL G CLEF
    std::string bytes = StringUtils::ToUtf8(clef);
    EXPECT_EQ(bytes, "\xF0\x9D\x84\x9E");
    EXPECT_WEQ(StringUtils::ToWide(bytes), clef);

    EXPECT_EQ(StringUtils::ToUtf8(L"\u0416\u6F22"), "\xD0\x96\xE6\xBC\xA2");
    EXPECT_TRUE(Records().empty());
}

// Answers the sizing call, which has no buffer, and fails the second one, so the error comes after
// the caller has already been told a length.
int WINAPI FailingWideToMulti(UINT, DWORD, LPCWCH, int, LPSTR buffer, int, LPCCH, LPBOOL) {
    if (!buffer) return 4;
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
}
// Fails at the same step with a different error code, so each log record can be traced to its own
// converter.
int WINAPI FailingMultiToWide(UINT, DWORD, LPCCH, int, LPWSTR buffer, int) {
    if (!buffer) return 4;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

TEST_F(Conversions, FailureLogsOnceAndLeavesOutputAlone) {
    StringUtils::Converters failing = {FailingWideToMulti, FailingMultiToWide};
    std::string utf8 = "kept";
    EXPECT_FALSE(StringUtils::WideToUtf8(L"abc", utf8, failing));
    EXPECT_EQ(utf8, "kept");
    std::wstring wide = L"kept";
    EXPECT_FALSE(StringUtils::Utf8ToWide("abc", wide, failing));
    EXPECT_WEQ(wide, L"kept");

    // One record per failed conversion, the WideToUtf8 one first.
    ASSERT_EQ(Records().size(), 2u);
    EXPECT_EQ(Records()[0].level, DADEZ_LOG_WARNING);
    EXPECT_WEQ(Records()[0].module, L"ReziZodar");
    EXPECT_WEQ(Records()[0].tag, L"StringUtils");
    EXPECT_WEQ(Records()[0].format, L"Failed to convert WideCharToMultiByte. ErrorCode::%d %s");
    // The code as before, then the system's text for it.
    EXPECT_EQ(Records()[0].text.find(L"Failed to convert WideCharToMultiByte. ErrorCode::1113 Error 1113 "), 0u)
        << test::Narrow(Records()[0].text);
    EXPECT_EQ(Records()[1].text.find(L"Failed to convert MultiByteToWideChar. ErrorCode::87 Error 87 "), 0u)
        << test::Narrow(Records()[1].text);
    // The system's message depends on its language, so the test asks only that something follows
    // the fixed part.
    EXPECT_GT(Records()[1].text.size(), std::wstring(L"Failed to convert MultiByteToWideChar. ErrorCode::87 Error 87 ").size());
}

TEST(LastErrorText, ZeroUnknownAndKnownCodes) {
    SetLastError(0);
    EXPECT_WEQ(StringUtils::LastErrorText(), L"Error 0 ");

    SetLastError(0x20001234);  // customer bit set: the system has no text for it
    EXPECT_WEQ(StringUtils::LastErrorText(), L"Error 536875572 ");

    SetLastError(ERROR_FILE_NOT_FOUND);
    std::wstring text = StringUtils::LastErrorText();
    // rfind with position 0 looks only at the start, so this means "begins with".
    EXPECT_EQ(text.rfind(L"Error 2 ", 0), 0u);
    EXPECT_GT(text.size(), 8u);
    EXPECT_NE(text.back(), L'\n');
    EXPECT_NE(text.back(), L'\r');
}

TEST(LastErrorText, LineEndsAreRemovedInPairs) {
    EXPECT_WEQ(StringUtils::ErrorTextFor(5, L"Denied.\r\n"), L"Error 5 Denied.");
    EXPECT_WEQ(StringUtils::ErrorTextFor(5, L"Denied.\r\n\r\n"), L"Error 5 Denied.");
    // Two characters go at a time while the text ends in a line feed, so a lone "\n" takes the
    // full stop with it.
    EXPECT_WEQ(StringUtils::ErrorTextFor(5, L"Denied.\n"), L"Error 5 Denied");
    EXPECT_WEQ(StringUtils::ErrorTextFor(5, nullptr), L"Error 5 ");
    EXPECT_WEQ(StringUtils::ErrorTextFor(-1, nullptr), L"Error -1 ");
}

}  // namespace
