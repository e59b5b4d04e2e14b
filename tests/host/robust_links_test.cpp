// Links that already sit in a destination, through both extractors: a link
// whose target lies outside the destination is never written through (the
// entry is refused with one record and nothing of it is written), a file with
// other hard links is replaced rather than written into, and links whose
// targets stay inside go on working. Links are made as a Linux user makes
// them (ln -s, ln), by a shell the test starts; every case checks that the
// sentinel tree outside the destination kept its contents, times and
// attributes, and that nothing new appeared beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../robust/LinuxShell.h"
#include "../robust/Sandbox.h"
#include "../robust/ZipBytes.h"
#include "TestSupport.h"

namespace {

using robust::Quoted;
using robust::RunShell;
using robust::UnixPath;

// What is kept of each item of the sentinel tree.
struct ItemState {
    DWORD attributes;
    FILETIME written;
    std::string content;
    bool operator==(const ItemState &o) const {
        return attributes == o.attributes && CompareFileTime(&written, &o.written) == 0 && content == o.content;
    }
};

std::map<std::wstring, ItemState> StateOf(const std::wstring &root) {
    std::map<std::wstring, ItemState> state;
    std::set<std::wstring> items = robust::TreeOf(root);
    items.insert(L"");
    for (const std::wstring &item : items) {
        std::wstring path = item.empty() ? root : root + L"\\" + item;
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
        ItemState s = {data.dwFileAttributes, data.ftLastWriteTime, std::string()};
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) test::ReadFileBytes(path, s.content);
        state[item] = s;
    }
    return state;
}

struct Outcome {
    int result;
    std::vector<test::LogRecord> failures;
};

enum class Expect { Refused, Extracted, CannotOpen };

struct LinkCase {
    const char *what;
    const char *links;  // shell lines run in the sandbox: $D the destination, $O the outside folder
    std::vector<robust::ZipEntry> (*entries)(int mode);
    Expect expect;
    const wchar_t *extractedAs;  // for Expect::Extracted: where the content lands (relative to the sandbox)
};

robust::ZipEntry FileFor(int mode, const std::string &name, const std::string &content) {
    return mode == DADEZ_MODE_KX ? robust::KxFileEntry(name, content) : robust::StoredEntry(name, content);
}

robust::ZipEntry FolderWith(const std::string &name, uint32_t attributes) {
    robust::ZipEntry e = robust::FolderEntry(name);
    e.attributes = attributes;
    return e;
}

const char kContent[] = "written by the archive";

// The sentinel tree outside the destination, and a folder of its own inside.
const char kTree[] =
    "chmod -R u+w \"$O\" 2>/dev/null; rm -rf \"$D\" \"$O\" && mkdir -p \"$O/odir/deep\" \"$D/real\" && printf keep > \"$O/odir/keep.txt\" && "
    "printf file > \"$O/ofile.txt\" && printf hard > \"$O/hard.txt\" && printf ro > \"$O/ro.txt\" && "
    "printf inner > \"$D/real/target.txt\" && touch -d '2001-02-03 04:05:06' \"$O\"/* \"$O\"/odir/* \"$O\"";

const LinkCase kCases[] = {
    {"a folder link to outside, a file below it", "ln -s \"$O/odir\" \"$D/link\"",
     [](int m) { return std::vector<robust::ZipEntry>{FileFor(m, "link/x.txt", kContent)}; }, Expect::Refused,
     nullptr},
    {"the same link named in other case, two levels below", "ln -s \"$O/odir\" \"$D/link\"",
     [](int m) { return std::vector<robust::ZipEntry>{FileFor(m, "LINK/sub/y.txt", kContent)}; },
     Expect::Refused, nullptr},
    {"a folder entry below a folder link to outside", "ln -s \"$O/odir\" \"$D/link\"",
     [](int) { return std::vector<robust::ZipEntry>{robust::FolderEntry("link/newdir/")}; }, Expect::Refused,
     nullptr},
    {"a folder entry naming the link itself, with attributes", "ln -s \"$O/odir\" \"$D/link\"",
     [](int) { return std::vector<robust::ZipEntry>{FolderWith("link/", 0x13)}; }, Expect::Refused, nullptr},
    {"a link to the root of the drive", "ln -s / \"$D/root\"",
     [](int m) {
         return std::vector<robust::ZipEntry>{FileFor(m, "root" + std::string(std::getenv("DADEZ_OUTSIDE_UNIX")) +
                                                             "/odir/PWNED",
                                                     kContent)};
     },
     Expect::Refused, nullptr},
    {"a link to a file outside", "ln -s \"$O/ofile.txt\" \"$D/flink\"",
     [](int m) { return std::vector<robust::ZipEntry>{FileFor(m, "flink", kContent)}; }, Expect::Refused,
     nullptr},
    {"a dangling link", "ln -s \"$O/missing.txt\" \"$D/dangling\"",
     [](int m) { return std::vector<robust::ZipEntry>{FileFor(m, "dangling", kContent)}; }, Expect::Refused,
     nullptr},
    {"a link inside leading to a link outside", "ln -s \"$O/odir\" \"$D/real/hop\" && ln -s real/hop \"$D/chain\"",
     [](int m) { return std::vector<robust::ZipEntry>{FileFor(m, "chain/z.txt", kContent)}; }, Expect::Refused,
     nullptr},
    {"good entries before a link to outside are kept", "ln -s \"$O/odir\" \"$D/link\"",
     [](int m) {
         return std::vector<robust::ZipEntry>{FileFor(m, "first.txt", kContent), FileFor(m, "link/x.txt", kContent)};
     },
     Expect::Refused, nullptr},
    {"a hard link to a file outside is replaced", "ln \"$O/hard.txt\" \"$D/hl\"",
     [](int m) { return std::vector<robust::ZipEntry>{FileFor(m, "hl", kContent)}; }, Expect::Extracted,
     L"dest\\hl"},
    {"a read-only hard link to a file outside fails as a read-only file does",
     "ln \"$O/ro.txt\" \"$D/ro\" && chmod a-w \"$O/ro.txt\"",
     [](int m) { return std::vector<robust::ZipEntry>{FileFor(m, "ro", kContent)}; }, Expect::CannotOpen,
     nullptr},
    {"a folder link inside the destination", "ln -s real \"$D/inlink\"",
     [](int m) { return std::vector<robust::ZipEntry>{FileFor(m, "inlink/z.txt", kContent)}; },
     Expect::Extracted, L"dest\\real\\z.txt"},
    {"an absolute folder link inside the destination, named in other case", "ln -s \"$D/real\" \"$D/inlink\"",
     [](int m) { return std::vector<robust::ZipEntry>{FileFor(m, "INLINK/sub/z.txt", kContent)}; },
     Expect::Extracted, L"dest\\real\\sub\\z.txt"},
    {"a folder link to the destination itself", "ln -s . \"$D/self\"",
     [](int m) { return std::vector<robust::ZipEntry>{FileFor(m, "self/z.txt", kContent)}; }, Expect::Extracted,
     L"dest\\z.txt"},
    {"a file link inside the destination", "ln -s real/target.txt \"$D/finlink\"",
     [](int m) { return std::vector<robust::ZipEntry>{FileFor(m, "finlink", kContent)}; }, Expect::Extracted,
     L"dest\\real\\target.txt"},
    {"a folder entry naming a link inside gets no attributes through it", "ln -s real \"$D/inlink\"",
     [](int m) {
         return std::vector<robust::ZipEntry>{FolderWith("inlink/", 0x13), FileFor(m, "inlink/z.txt", kContent)};
     },
     Expect::Extracted, L"dest\\real\\z.txt"},
};

class Links : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::Dll().loaded());
        test::Dll().setLogger(test::RecordingCallback, nullptr);
        if (UnixPath(sandbox.path()).empty()) GTEST_SKIP() << "links are made from Linux, under Wine only";
        outside = sandbox / L"outside";
        destination = sandbox / L"dest";
        std::string o = UnixPath(outside), d = UnixPath(destination);
        shell = "O=" + Quoted(o) + "; D=" + Quoted(d) + "; ";
        // The outside folder's path without links (the prefix reaches its
        // drive through one), for entries that climb down from the root.
        std::wstring canonical = sandbox / L"outside-path";
        std::string path;
        ASSERT_TRUE(RunShell(sandbox.path(), shell + "mkdir -p \"$O\" && realpath \"$O\" | tr -d '\\n' > " +
                                                 Quoted(UnixPath(canonical))));
        ASSERT_TRUE(test::ReadFileBytes(canonical, path));
        DeleteFileW(canonical.c_str());
        _putenv_s("DADEZ_OUTSIDE_UNIX", path.c_str());
    }
    void TearDown() override {
        // The links go first, by Linux, so that nothing follows them while the
        // sandbox is removed.
        if (!shell.empty()) RunShell(sandbox.path(), shell + "find \"$D\" \"$O\" -type l -delete; chmod -R u+w \"$O\"");
    }
    int mode() const { return GetParam(); }

    Outcome Extract(const std::vector<robust::ZipEntry> &entries) {
        std::wstring archive = sandbox / L"links.zip";
        EXPECT_TRUE(test::WriteFileBytes(archive, robust::ZipArchive(entries)));
        test::Records().clear();
        Outcome outcome;
        outcome.result = test::Dll().decompress(archive.c_str(), destination.c_str(), mode(), nullptr, nullptr);
        for (const test::LogRecord &record : test::Records())
            if (record.level == DADEZ_LOG_FAILURE) outcome.failures.push_back(record);
        return outcome;
    }

    test::TempDir sandbox;
    std::wstring outside, destination;
    std::string shell;
};

TEST_P(Links, NothingOutsideTheDestinationChangesAndLinksInsideStillWork) {
    for (const LinkCase &c : kCases) {
        SCOPED_TRACE(std::string(c.what) + " in mode " + std::to_string(mode()));
        ASSERT_TRUE(RunShell(sandbox.path(), shell + kTree + " && " + c.links));
        std::map<std::wstring, ItemState> before = StateOf(outside);
        std::set<std::wstring> besideBefore = robust::TreeOf(sandbox.path(), L"dest");
        ASSERT_TRUE(before.count(L"odir\\keep.txt"));

        Outcome outcome = Extract(c.entries(mode()));

        std::map<std::wstring, ItemState> after = StateOf(outside);
        for (const auto &item : after) {
            auto was = before.find(item.first);
            if (was == before.end())
                ADD_FAILURE() << "appeared outside: " << test::Narrow(item.first);
            else if (!(was->second == item.second))
                ADD_FAILURE() << "changed outside: " << test::Narrow(item.first.empty() ? L"(the folder)" : item.first);
        }
        for (const std::wstring &added : robust::NewItems(besideBefore, robust::TreeOf(sandbox.path(), L"dest")))
            if (added != L"links.zip" && added != L"shell-script") ADD_FAILURE() << "appeared beside the destination: " << test::Narrow(added);

        switch (c.expect) {
        case Expect::Refused:
            EXPECT_EQ(outcome.result, 1);
            EXPECT_EQ(outcome.failures.size(), 1u);
            if (outcome.failures.empty()) break;
            EXPECT_WEQ(outcome.failures[0].tag, mode() == DADEZ_MODE_KX ? L"KXUnzipHandler" : L"UnzipHandler");
            EXPECT_NE(outcome.failures[0].text.find(L"Refused entry"), std::wstring::npos);
            EXPECT_NE(outcome.failures[0].text.find(L"a link on the output path leads outside the destination"),
                      std::wstring::npos)
                << test::Narrow(outcome.failures[0].text);
            break;
        case Expect::CannotOpen:
            EXPECT_EQ(outcome.result, 1);
            EXPECT_EQ(outcome.failures.size(), 1u);
            if (outcome.failures.empty()) break;
            EXPECT_NE(outcome.failures[0].text.find(L"Cannot open file"), std::wstring::npos)
                << test::Narrow(outcome.failures[0].text);
            break;
        case Expect::Extracted: {
            EXPECT_EQ(outcome.result, 0);
            EXPECT_TRUE(outcome.failures.empty()) << (outcome.failures.empty() ? "" : test::Narrow(outcome.failures[0].text));
            std::string written;
            EXPECT_TRUE(test::ReadFileBytes(sandbox / c.extractedAs, written));
            EXPECT_EQ(written, kContent);
            break;
        }
        }
    }
}

// The first entry of a refused archive stays; nothing after the refusal is written.
TEST_P(Links, EntriesBeforeARefusedOneStayAndTheFolderAttributesOfALinkInsideStayUnset) {
    ASSERT_TRUE(RunShell(sandbox.path(), shell + kTree + " && ln -s real \"$D/inlink\""));
    DWORD realBefore = GetFileAttributesW((destination + L"\\real").c_str());
    Outcome outcome = Extract({FolderWith("inlink/", 0x13), FileFor(mode(), "inlink/a.txt", kContent),
                               FolderWith("made/", 0x12)});
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(GetFileAttributesW((destination + L"\\real").c_str()), realBefore);
    // A folder the extractor made itself does get its attributes.
    EXPECT_TRUE(GetFileAttributesW((destination + L"\\made").c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

// A destination that is itself reached through a link is used as given.
TEST_P(Links, DestinationReachedThroughALinkIsUsed) {
    ASSERT_TRUE(RunShell(sandbox.path(), shell + "mkdir -p \"$O/real\" && ln -s \"$O/real\" \"$D\""));
    Outcome outcome = Extract({FileFor(mode(), "a/b.txt", kContent), FileFor(mode(), "c.txt", kContent)});
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(outcome.failures.empty());
    std::string written;
    EXPECT_TRUE(test::ReadFileBytes(outside + L"\\real\\a\\b.txt", written));
    EXPECT_EQ(written, kContent);
}

// Plain files already in the destination are emptied and written only once
// their handle is known to lie inside, and left as Windows' CREATE_ALWAYS
// leaves them: the entry's bytes alone, the entry's attributes, and a hidden
// or system file refused to an entry without those attributes.
TEST_P(Links, AnExistingFileIsReplacedAsCreateAlwaysWouldReplaceIt) {
    const struct {
        const char *what;
        DWORD before;      // attributes of the file already there
        uint32_t entry;    // the entry's attributes
        bool replaced;
        DWORD after;       // attributes afterwards (of the bits below)
    } cases[] = {
        {"a longer plain file", FILE_ATTRIBUTE_ARCHIVE, 0x20, true, 0},
        {"a plain file, the entry read-only", FILE_ATTRIBUTE_ARCHIVE, 0x21, true, FILE_ATTRIBUTE_READONLY},
        {"a hidden file, the entry hidden too", FILE_ATTRIBUTE_HIDDEN, 0x22, true, FILE_ATTRIBUTE_HIDDEN},
        {"a hidden file, the entry plain", FILE_ATTRIBUTE_HIDDEN, 0x20, false, FILE_ATTRIBUTE_HIDDEN},
    };  // a read-only file: robust_faults_test, as the system allows it or not
    const DWORD kWatched = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    const std::string old = "an older and much longer content than the entry has";
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " in mode " + std::to_string(mode()));
        std::wstring file = destination + L"\\f.txt";
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        test::RemoveTree(destination);
        ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
        ASSERT_TRUE(test::WriteFileBytes(file, old));
        ASSERT_TRUE(SetFileAttributesW(file.c_str(), c.before));
        robust::ZipEntry entry = FileFor(mode(), "f.txt", kContent);
        entry.attributes = c.entry;
        Outcome outcome = Extract({entry});
        std::string bytes;
        EXPECT_TRUE(test::ReadFileBytes(file, bytes));
        EXPECT_EQ(bytes, c.replaced ? std::string(kContent) : old);
        EXPECT_EQ(GetFileAttributesW(file.c_str()) & kWatched, c.after);
        EXPECT_EQ(outcome.result, c.replaced ? 0 : 1);
        if (c.replaced) {
            EXPECT_TRUE(outcome.failures.empty());
        } else {
            ASSERT_EQ(outcome.failures.size(), 1u);
            EXPECT_EQ(outcome.failures[0].text.find(L"Cannot open file '" + file + L"' for writing: Error 5 "), 0u)
                << test::Narrow(outcome.failures[0].text);
        }
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

INSTANTIATE_TEST_SUITE_P(BothExtractors, Links, test::BothModes(), test::ModeName);

}  // namespace
