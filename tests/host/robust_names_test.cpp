// Hostile entry names through both extractors, each in an archive of its own:
// the table says for every name whether it is refused or extracted, and under
// which name inside the destination; in no case may anything appear outside
// the destination.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "../robust/Sandbox.h"
#include "../robust/ZipBytes.h"
#include "TestSupport.h"

namespace {

const std::wstring kMarker = L"dadez_x";

struct NameCase {
    const char *name;          // entry name as stored, UTF-8
    const wchar_t *extractedAs;  // path inside the destination; null: refused
    const wchar_t *reason;     // for a refused name: the reason its record gives
};

const wchar_t kDotDot[] = L"the name has a '..' component";
const wchar_t kColon[] = L"the name has a drive or a colon";
const wchar_t kDots[] = L"the name has a component of dots and blanks";
const wchar_t kDevice[] = L"the name has a device name component";
const wchar_t kTrailing[] = L"the name has a component that ends in a dot or a blank";
const wchar_t kForbidden[] = L"the name has a character that Windows does not allow in names";

const NameCase kCases[] = {
    {"../dadez_x", nullptr, kDotDot},
    {"a/../../dadez_x", nullptr, kDotDot},
    {"..\\dadez_x", nullptr, kDotDot},
    {"\\dadez_x", L"dadez_x", nullptr},  // a leading backslash only joins to the destination
    {"C:\\dadez_x", nullptr, kColon},
    {"C:dadez_x", nullptr, kColon},
    {"\\\\server\\share\\dadez_x", L"server\\share\\dadez_x", nullptr},
    {"\\\\?\\C:\\dadez_x", nullptr, kColon},
    {"a\\..\\..\\dadez_x", nullptr, kDotDot},
    {".. \\dadez_x", nullptr, kDots},
    {".. .\\dadez_x", nullptr, kDots},
    {"...\\dadez_x", nullptr, kDots},
    {"a\\...", nullptr, kDots},
    {"CON", nullptr, kDevice},
    {"NUL", nullptr, kDevice},
    {"COM1.txt", nullptr, kDevice},
    {"a\\nul.txt", nullptr, kDevice},
    // the superscript digits one to three make device names as well, also with an extension
    {"COM\xC2\xB9", nullptr, kDevice},
    {"com\xC2\xB2", nullptr, kDevice},
    {"COM\xC2\xB3.txt", nullptr, kDevice},
    {"LPT\xC2\xB9", nullptr, kDevice},
    {"a/lpt\xC2\xB2.tar.gz", nullptr, kDevice},
    {"Lpt\xC2\xB3 .log", nullptr, kDevice},
    {"a:b", nullptr, kColon},
    {"dadez_x:stream", nullptr, kColon},
    {"", nullptr, L"the name is empty"},
    {" ", nullptr, kTrailing},  // the system would drop the blank: the destination itself
    // names the system would silently write under another name
    {"notes.", nullptr, kTrailing},
    {"draft ", nullptr, kTrailing},
    {"sub./dadez_x", nullptr, kTrailing},
    {"sub /dadez_x", nullptr, kTrailing},
    {"a/b../dadez_x", nullptr, kTrailing},
    // characters no Windows name holds
    {"what?", nullptr, kForbidden},
    {"a/*", nullptr, kForbidden},
    {"x\x01y", nullptr, kForbidden},
    {"pipe|d", nullptr, kForbidden},
    // controls: ordinary names next to the hostile ones
    {"./dadez_x", L"dadez_x", nullptr},
    {"a/b/dadez_x", L"a\\b\\dadez_x", nullptr},
    {"COM\xE2\x81\xB4", L"COM\u2074", nullptr},  // superscript four is no device
    {"LPT\xC2\xB9x", L"LPT\u00B9x", nullptr},
    {"a.b\\..c\\dadez_x", L"a.b\\..c\\dadez_x", nullptr},
};

std::string LongName() { return std::string(300, 'n'); }

struct Outcome {
    int result;
    std::vector<test::LogRecord> failures;
};

Outcome Extract(int mode, const std::wstring &archive, const std::wstring &destination) {
    test::Records().clear();
    Outcome outcome;
    outcome.result = test::Dll().decompress(archive.c_str(), destination.c_str(), mode, nullptr, nullptr);
    for (const test::LogRecord &record : test::Records())
        if (record.level == DADEZ_LOG_FAILURE) outcome.failures.push_back(record);
    return outcome;
}

class HostileNames : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::Dll().loaded());
        test::Dll().setLogger(test::RecordingCallback, nullptr);
    }
    int mode() const { return GetParam(); }

    robust::ZipEntry EntryFor(const std::string &name, const std::string &content) const {
        return mode() == DADEZ_MODE_KX ? robust::KxFileEntry(name, content) : robust::StoredEntry(name, content);
    }

    // One archive holding one entry; extracts it into sandbox\d1\d2\dest and
    // checks the outcome the table gives.
    void Check(const std::string &name, const wchar_t *extractedAs, const wchar_t *reason = nullptr) {
        SCOPED_TRACE("entry name '" + name + "' in mode " + std::to_string(mode()));
        test::TempDir sandbox;
        const std::wstring inner = L"d1\\d2\\dest";
        ASSERT_TRUE(sandbox.folder(L"d1\\d2"));
        std::wstring archive = sandbox / L"hostile.zip";
        std::wstring destination = sandbox / inner;
        std::string content = "hostile entry " + name;
        ASSERT_TRUE(test::WriteFileBytes(archive, robust::ZipArchive({EntryFor(name, content)})));

        std::vector<std::wstring> spots = robust::EscapeSpots(destination, kMarker);
        ASSERT_TRUE(robust::ExistingSpots(spots).empty()) << "a marker file is already there";
        std::set<std::wstring> before = robust::TreeOf(sandbox.path(), inner);

        Outcome outcome = Extract(mode(), archive, destination);

        std::set<std::wstring> after = robust::TreeOf(sandbox.path(), inner);
        for (const std::wstring &added : robust::NewItems(before, after))
            ADD_FAILURE() << "appeared outside the destination: " << test::Narrow(added);
        for (const std::wstring &spot : robust::ExistingSpots(spots)) {
            ADD_FAILURE() << "escaped to " << test::Narrow(spot);
            test::RemoveTree(spot);
        }

        std::set<std::wstring> inside = robust::TreeOf(destination);
        if (!extractedAs) {
            EXPECT_EQ(outcome.result, 1);
            ASSERT_EQ(outcome.failures.size(), 1u) << "one record for a refused entry";
            EXPECT_NE(outcome.failures[0].text.find(L"Refused entry"), std::wstring::npos)
                << test::Narrow(outcome.failures[0].text);
            if (reason) {
                EXPECT_NE(outcome.failures[0].text.find(reason), std::wstring::npos)
                    << test::Narrow(outcome.failures[0].text);
            }
            EXPECT_WEQ(outcome.failures[0].tag, mode() == DADEZ_MODE_KX ? L"KXUnzipHandler" : L"UnzipHandler");
            EXPECT_TRUE(inside.empty()) << "nothing is created for a refused entry";
            return;
        }
        EXPECT_EQ(outcome.result, 0);
        EXPECT_TRUE(outcome.failures.empty());
        std::string written;
        ASSERT_TRUE(test::ReadFileBytes(destination + L"\\" + extractedAs, written))
            << "expected " << test::Narrow(extractedAs);
        EXPECT_EQ(written, content);
        // The file and its parent folders, nothing else.
        size_t depth = std::count(extractedAs, extractedAs + wcslen(extractedAs), L'\\');
        EXPECT_EQ(inside.size(), depth + 1);
    }
};

TEST_P(HostileNames, EachNameIsRefusedOrExtractedInsideAsTheTableSays) {
    for (const NameCase &c : kCases) Check(c.name, c.extractedAs, c.reason);
}

// A component longer than any file system holds.
TEST_P(HostileNames, ComponentLongerThanTheSystemTakesIsRefused) {
    Check(LongName(), nullptr, L"a component of the output path is longer than 255 characters");
    Check("a/" + LongName() + "/b", nullptr, L"a component of the output path is longer than 255 characters");
}

// Past MAX_PATH below this destination, within the system's limits: written
// where it belongs, under its whole name.
TEST_P(HostileNames, NamePastMaxPathIsExtractedWhole) {
    std::string name = "a/" + std::string(248, 'p');
    std::wstring expected = L"a\\" + std::wstring(248, L'p');
    Check(name, expected.c_str());
}

// 16,500 components of one character: an output path over 32,767 units.
TEST_P(HostileNames, PathLongerThanTheSystemTakesIsRefused) {
    std::string name;
    for (int i = 0; i < 16500; ++i) name += "a/";
    Check(name + "f", nullptr, L"the output path is longer than 32767 characters");
}

TEST_P(HostileNames, HostileEntryAfterGoodOnesStopsTheExtractionAndKeepsWhatCameBefore) {
    test::TempDir sandbox;
    std::wstring archive = sandbox / L"mixed.zip";
    std::wstring destination = sandbox / L"dest";
    ASSERT_TRUE(test::WriteFileBytes(
        archive, robust::ZipArchive({EntryFor("good.txt", "first"), EntryFor("../dadez_x", "evil"),
                                     EntryFor("late.txt", "never")})));
    Outcome outcome = Extract(mode(), archive, destination);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.failures.size(), 1u);
    std::string good;
    EXPECT_TRUE(test::ReadFileBytes(destination + L"\\good.txt", good));
    EXPECT_EQ(good, "first");
    EXPECT_FALSE(test::Exists(sandbox / kMarker));
    EXPECT_FALSE(test::Exists(destination + L"\\late.txt"));
}

INSTANTIATE_TEST_SUITE_P(BothExtractors, HostileNames, test::BothModes(), test::ModeName);

}  // namespace
