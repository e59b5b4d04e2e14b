// dadez_log.h as a host uses it: the receiver installed through the DLL's own
// dadezSetLogger, real failing calls, and the records arriving at one plain
// callback with their module and their text formatted. The formatting itself
// runs through a translation unit compiled as C89 (log_helper_c89.c).
#include <climits>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "dadez_log.h"
#include "../robust/ZipBytes.h"

extern "C" void LogHelperC89Format(wchar_t *text, const wchar_t *format, ...);

namespace {

struct Received {
    int level;
    std::wstring module;
    std::wstring tag;
    std::wstring text;
};

void Collect(void *context, int level, const wchar_t *module, const wchar_t *tag, const wchar_t *text) {
    static_cast<std::vector<Received> *>(context)->push_back({level, module, tag, text});
}

class LogHelper : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::Dll().loaded()); }
    // The library keeps a LogCallback for KX records once given one: leave it
    // one that drops every record rather than one reading a receiver gone.
    void TearDown() override { test::Dll().setLogger(dadezLogCallback(nullptr), nullptr); }

    // A KX archive whose one entry decodes to more than its size text allows
    // (the size plus the extractor's 64 KiB of slack).
    std::wstring OversizedKxArchive() {
        robust::ZipEntry entry = robust::KxFileEntry("notes.txt", test::TextBytes(70000));
        entry.localExtra = std::string("5") + '\0';
        std::wstring archive = dir / L"oversized.kx";
        EXPECT_TRUE(test::WriteFileBytes(archive, robust::ZipArchive({entry})));
        return archive;
    }

    // A standard archive whose destination lies below a file, where no folder can be made.
    std::wstring BlockedDestination() {
        EXPECT_TRUE(dir.file(L"tree\\a.txt", "a"));
        EXPECT_EQ(test::Dll().compress((dir / L"tree").c_str(), L"", DADEZ_MODE_STANDARD, nullptr, nullptr), 0);
        EXPECT_TRUE(dir.file(L"plain-file", "x"));
        return dir / L"plain-file\\out";
    }
    std::wstring BlockedText(const std::wstring &blocked) {
        return L"Folder creation failed: " + blocked + L". '" + dir / L"plain-file" +
               L"' is a file where a folder is needed";
    }

    test::TempDir dir;
    std::vector<Received> received;
    DadezLog receiver;
};

TEST_F(LogHelper, TheCallbackGetsEveryRecordWithItsModuleAndTextInBothRoutes) {
    std::wstring oversized = OversizedKxArchive();
    std::wstring blocked = BlockedDestination();
    std::wstring nowhere = dir / L"no such folder\\out.kx";
    dadezLogInit(&receiver, Collect, &received);
    test::Dll().setLogger(dadezLogCallback(&receiver), dadezLogObject(&receiver));

    // KX route: a pack whose archive cannot be created ("%s", trailing blank kept).
    EXPECT_EQ(test::Dll().compress(dir.path().c_str(), nowhere.c_str(), DADEZ_MODE_KX, nullptr, nullptr), 1);
    // KX route: an entry decoding past its size text ("%s" and "%u").
    EXPECT_EQ(test::Dll().decompress(oversized.c_str(), (dir / L"out-kx").c_str(), DADEZ_MODE_KX, nullptr,
                                     nullptr),
              1);
    // Shared route: a standard unpack into a place where no folder can be made.
    EXPECT_EQ(test::Dll().decompress((dir / L"tree.zip").c_str(), blocked.c_str(), DADEZ_MODE_STANDARD, nullptr,
                                     nullptr),
              1);

    std::string all;
    for (const Received &r : received) all += test::Narrow(r.module + L" " + r.tag + L": " + r.text) + "\n";
    ASSERT_EQ(received.size(), 3u) << all;
    EXPECT_EQ(received[0].level, DADEZ_LOG_FAILURE);
    EXPECT_WEQ(received[0].module, L"DADEZ");
    EXPECT_WEQ(received[0].tag, L"DAdezHandler");
    EXPECT_EQ(received[0].text.find(L"opening zip " + nowhere + L" failed Error 3 "), 0u)
        << test::Narrow(received[0].text);

    EXPECT_EQ(received[1].level, DADEZ_LOG_FAILURE);
    EXPECT_WEQ(received[1].module, L"DADEZ");
    EXPECT_WEQ(received[1].tag, L"KXUnzipHandler");
    EXPECT_WEQ(received[1].text,
               L"File " + (dir / L"out-kx\\notes.txt") + L" decodes to more than the 5 bytes its size text allows");

    EXPECT_EQ(received[2].level, DADEZ_LOG_FAILURE);
    EXPECT_WEQ(received[2].module, L"ReziZodar");
    EXPECT_WEQ(received[2].tag, L"UnzipHandler");
    EXPECT_WEQ(received[2].text, BlockedText(blocked));
}

TEST_F(LogHelper, TheObjectAloneGetsTheSharedRecordsNamedReziZodar) {
    std::wstring blocked = BlockedDestination();
    std::wstring nowhere = dir / L"no such folder\\out.kx";
    dadezLogInit(&receiver, Collect, &received);
    test::Dll().setLogger(nullptr, dadezLogObject(&receiver));

    EXPECT_EQ(test::Dll().decompress((dir / L"tree.zip").c_str(), blocked.c_str(), DADEZ_MODE_STANDARD, nullptr,
                                     nullptr),
              1);
    // A KX record never reaches the object: the library gives those to a LogCallback only.
    EXPECT_EQ(test::Dll().compress(dir.path().c_str(), nowhere.c_str(), DADEZ_MODE_KX, nullptr, nullptr), 1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].level, DADEZ_LOG_FAILURE);
    EXPECT_WEQ(received[0].module, L"ReziZodar");
    EXPECT_WEQ(received[0].tag, L"UnzipHandler");
    EXPECT_WEQ(received[0].text, BlockedText(blocked));
}

TEST(LogHelperFormat, FormatsTheLibrarysConversionsTheSameUnderEveryRuntime) {
    const std::wstring long_text(3000, L'x');
    struct Case {
        std::wstring expected;
        std::wstring got;
    };
    std::vector<Case> cases;
    auto format = [&](const std::wstring &expected, const wchar_t *fmt, auto... args) {
        wchar_t text[DADEZ_LOG_TEXT_MAX];
        LogHelperC89Format(text, fmt, args...);
        cases.push_back({expected, text});
    };
    format(L"Failed to create destinationFolder 'C:\\d\\\u00fcber'.  Access denied.",
           L"Failed to create destinationFolder '%s'.  %s", L"C:\\d\\\u00fcber", L"Access denied.");
    format(L"ErrorCode::-2147483648 LastError:0", L"ErrorCode::%d LastError:%d", INT_MIN, 0);
    format(L"4294967295 bytes, 100%", L"%u bytes, 100%%", 4294967295u);
    format(L"wide (null) %x kept", L"%ls %s %x kept", L"wide", static_cast<const wchar_t *>(nullptr));
    format(L"trailing %", L"trailing %");
    format(std::wstring(DADEZ_LOG_TEXT_MAX - 4, L'x') + L"...", L"%s", long_text.c_str());
    format(std::wstring(DADEZ_LOG_TEXT_MAX - 1, L'x'), L"%s",
           std::wstring(DADEZ_LOG_TEXT_MAX - 1, L'x').c_str());
    for (const Case &c : cases) EXPECT_WEQ(c.got, c.expected);
}

}  // namespace
