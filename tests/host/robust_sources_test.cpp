// Source trees a writer meets on a disk copied from another system or a share,
// made as a Linux user makes them (ln -s, files named like devices), through
// both writers: links back to a folder the walk is already in are named and
// not followed, so every call ends, at once; names the extractors would
// refuse are left out with a record, and never opened (a device name would
// open the device). Every name either comes back from the archive under its
// own name with its own bytes, or is named in a record.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "../robust/LinuxShell.h"
#include "../robust/Sandbox.h"
#include "TestSupport.h"

namespace {

using robust::Quoted;
using robust::RunShell;
using robust::UnixPath;

using test::ThreadSetting;

struct Packed {
    int result = -1;
    ULONGLONG milliseconds = 0;
    std::vector<test::LogRecord> records;  // DADEZ_LOG_WARNING and above
    std::wstring archive;
};

class Sources : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::Dll().loaded());
        test::Dll().setLogger(test::RecordingCallback, nullptr);
        if (UnixPath(sandbox.path()).empty()) GTEST_SKIP() << "the trees are made from Linux, under Wine only";
        shell = "S=" + Quoted(UnixPath(sandbox.path())) + "; ";
    }
    void TearDown() override {
        // Names like nul.txt cannot be removed through Windows calls, and the
        // links go before anything could follow them.
        if (!shell.empty()) RunShell(sandbox.path(), shell + "find \"$S\" -mindepth 1 -maxdepth 1 ! -name shell-script -exec rm -rf {} +");
    }
    int mode() const { return GetParam(); }
    const wchar_t *writerTag() const { return mode() == DADEZ_MODE_KX ? L"DAdezHandler" : L"ZipHandler"; }

    Packed Pack(const std::wstring &folder, unsigned threads) {
        ThreadSetting setting(threads);
        Packed packed;
        packed.archive = mode() == DADEZ_MODE_KX ? folder + L".kx" : folder + L".zip";
        DeleteFileW(packed.archive.c_str());
        test::Records().clear();
        ULONGLONG start = GetTickCount64();
        packed.result = test::Dll().compress(folder.c_str(), packed.archive.c_str(), mode(), nullptr, nullptr);
        packed.milliseconds = GetTickCount64() - start;
        for (const test::LogRecord &record : test::Records())
            if (record.level >= DADEZ_LOG_WARNING) packed.records.push_back(record);
        return packed;
    }

    // Unpacks into a fresh folder; the path inside it where the packed folder's
    // content lands (mode 0 names start with the folder's own name).
    std::wstring Unpack(const Packed &packed, const std::wstring &out, const std::wstring &folderName) {
        test::Records().clear();
        EXPECT_EQ(test::Dll().decompress(packed.archive.c_str(), out.c_str(), mode(), nullptr, nullptr), 0);
        for (const test::LogRecord &record : test::Records())
            ADD_FAILURE() << "unpacking: " << test::Narrow(record.text);
        return mode() == DADEZ_MODE_STANDARD ? out + L"\\" + folderName : out;
    }

    test::TempDir sandbox;
    std::string shell;
};

// ---- link cycles ------------------------------------------------------------

TEST_P(Sources, LinksBackToAFolderOnTheWayAreNamedAndNotFollowed) {
    for (int links = 1; links <= 3; ++links) {
        for (unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(std::to_string(links) + " links back per level, " + std::to_string(threads) + " threads");
            // t/d1 and t/d1/d2 each hold `links` links to their parent; t/d1/d2
            // one more to the top, and one to itself. t/side leads to a folder
            // outside the tree: no cycle, so it is followed.
            std::string make = shell + "rm -rf \"$S/t\" \"$S/other\" && mkdir -p \"$S/t/d1/d2\" \"$S/other\" && "
                                       "printf top > \"$S/t/f0.txt\" && printf one > \"$S/t/d1/f1.txt\" && "
                                       "printf two > \"$S/t/d1/d2/f2.txt\" && printf other > \"$S/other/o.txt\" && "
                                       "ln -s ../other \"$S/t/side\" && ln -s ../.. \"$S/t/d1/d2/top\" && "
                                       "ln -s . \"$S/t/d1/d2/self\"";
            std::set<std::wstring> expected = {L"d1\\d2\\top", L"d1\\d2\\self"};
            for (int i = 1; i <= links; ++i) {
                std::string name = "u" + std::to_string(i);
                make += " && ln -s .. \"$S/t/d1/" + name + "\" && ln -s .. \"$S/t/d1/d2/" + name + "\"";
                expected.insert(L"d1\\" + test::Widen(name));
                expected.insert(L"d1\\d2\\" + test::Widen(name));
            }
            ASSERT_TRUE(RunShell(sandbox.path(), make));

            std::wstring tree = sandbox / L"t";
            Packed packed = Pack(tree, threads);
            EXPECT_EQ(packed.result, 0);
            EXPECT_LT(packed.milliseconds, 1000u);
            std::set<std::wstring> named;
            for (const test::LogRecord &record : packed.records) {
                EXPECT_EQ(record.level, DADEZ_LOG_WARNING) << test::Narrow(record.text);
                EXPECT_WEQ(record.tag, writerTag());
                std::wstring prefix = L"Skipped folder '" + tree + L"\\";
                size_t end = record.text.find(L"': it is a link to a folder the walk is already in");
                ASSERT_EQ(record.text.compare(0, prefix.size(), prefix), 0) << test::Narrow(record.text);
                ASSERT_NE(end, std::wstring::npos) << test::Narrow(record.text);
                named.insert(record.text.substr(prefix.size(), end - prefix.size()));
            }
            EXPECT_TRUE(named == expected) << packed.records.size() << " records";

            std::wstring out = sandbox / (L"out" + std::to_wstring(links) + L"-" + std::to_wstring(threads));
            std::wstring root = Unpack(packed, out, L"t");
            const struct {
                const wchar_t *path;
                const char *content;
            } files[] = {{L"f0.txt", "top"}, {L"d1\\f1.txt", "one"}, {L"d1\\d2\\f2.txt", "two"},
                         {L"side\\o.txt", "other"}};
            for (const auto &f : files) {
                std::string bytes;
                EXPECT_TRUE(test::ReadFileBytes(root + L"\\" + f.path, bytes)) << test::Narrow(f.path);
                EXPECT_EQ(bytes, f.content);
            }
            for (const std::wstring &link : expected) EXPECT_FALSE(test::Exists(root + L"\\" + link)) << test::Narrow(link);
        }
    }
}

// Links that fan out without a cycle: every level holds links to the next, so
// there are 2^N ways down through N levels with two links each. Each folder is
// packed once, where the walk first reaches it, and every other link to it is
// named in a warning that says where it was packed; the call succeeds.
struct FanOut {
    int levels;
    int links;  // per level, all to the next level
};

const FanOut kFanOuts[] = {{16, 2}, {10, 3}};

TEST_P(Sources, FoldersReachedAgainThroughLinksArePackedOnce) {
    const char kLinkNames[] = "abc";
    for (const FanOut &fan : kFanOuts) {
        // levels/dI holds fI.txt and the links a, b (, c) to d(I+1); t/top leads to d0.
        std::string make = shell + "rm -rf \"$S/t\" \"$S/levels\" && mkdir -p \"$S/t\" \"$S/levels\"";
        for (int i = 0; i <= fan.levels; ++i) {
            std::string d = "\"$S/levels/d" + std::to_string(i) + "\"";
            make += " && mkdir " + d + " && printf %s level" + std::to_string(i) + " > " + d + "/f" + std::to_string(i) + ".txt";
            for (int l = 0; i < fan.levels && l < fan.links; ++l)
                make += " && ln -s ../d" + std::to_string(i + 1) + " " + d + "/" + kLinkNames[l];
        }
        make += " && ln -s ../levels/d0 \"$S/t/top\"";
        ASSERT_TRUE(RunShell(sandbox.path(), make));
        std::wstring tree = sandbox / L"t";
        for (unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(std::to_string(fan.levels) + " levels of " + std::to_string(fan.links) + " links, " +
                         std::to_string(threads) + " threads");
            Packed packed = Pack(tree, threads);
            EXPECT_EQ(packed.result, 0);
            // One record per link not followed, each naming where its folder was packed.
            size_t reachedAgain = 0;
            for (const test::LogRecord &record : packed.records) {
                EXPECT_EQ(record.level, DADEZ_LOG_WARNING) << test::Narrow(record.text);
                EXPECT_WEQ(record.tag, writerTag());
                if (record.text.find(L"': it is a link to a folder already packed as '" + tree + L"\\top\\") !=
                    std::wstring::npos)
                    ++reachedAgain;
                else
                    ADD_FAILURE() << test::Narrow(record.text);
            }
            EXPECT_EQ(reachedAgain, static_cast<size_t>(fan.levels * (fan.links - 1)));
            // Each level once, down the first link of every level (a folder's
            // listing order decides which link is first: any one of them).
            std::wstring out = sandbox / (L"out-" + std::to_wstring(fan.levels) + L"-" + std::to_wstring(threads));
            std::wstring root = Unpack(packed, out, L"t");
            std::set<std::wstring> restored = robust::TreeOf(root);
            size_t files = 0;
            for (const std::wstring &item : restored) {
                size_t cut = item.rfind(L'\\');
                std::wstring name = cut == std::wstring::npos ? item : item.substr(cut + 1);
                if (name.size() < 5 || name.compare(name.size() - 4, 4, L".txt") != 0) continue;
                ++files;
                // top\x\y\...\fI.txt lies I links down.
                size_t depth = std::count(item.begin(), item.end(), L'\\') - 1;
                EXPECT_WEQ(name, L"f" + std::to_wstring(depth) + L".txt");
                std::string bytes;
                EXPECT_TRUE(test::ReadFileBytes(root + L"\\" + item, bytes));
                EXPECT_EQ(bytes, "level" + std::to_string(depth));
            }
            EXPECT_EQ(files, static_cast<size_t>(fan.levels + 1));
        }
    }
}

// ---- sources that are not disk files ------------------------------------------

// What Linux can put in a folder beside files: each is left out with a record
// that says what it is, and never read (a device may never end); the call
// fails, as for any other item left out.
struct SpecialSource {
    const char *name;
    const char *make;  // shell text making "$P"
    const wchar_t *reason;
};

const SpecialSource kSpecials[] = {
    {"zero", "ln -s /dev/zero \"$P\"", L"it is not a disk file but a character device, which may never end"},
    {"null.txt", "ln -s /dev/null \"$P\"", L"it is not a disk file but a character device, which may never end"},
    {"fifo", "mkfifo \"$P\"", L"it is not a disk file but a pipe (a FIFO) or a socket"},
    {"sock", "python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \"$P\"",
     L"it is not a disk file: the system has no device to open it with (a socket, for one)"},
};

TEST_P(Sources, SourcesThatAreNotDiskFilesAreNamedAndNeverRead) {
    std::string make = shell + "rm -rf \"$S/t\" && mkdir -p \"$S/t/sub\" && printf kept > \"$S/t/ok.txt\" && "
                               "printf below > \"$S/t/sub/b.txt\"";
    for (const SpecialSource &special : kSpecials)
        make += std::string(" && P=\"$S/t/sub/") + special.name + "\" && " + special.make;
    ASSERT_TRUE(RunShell(sandbox.path(), make));
    std::wstring tree = sandbox / L"t";
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Packed packed = Pack(tree, threads);
        EXPECT_EQ(packed.result, 1);
        std::vector<std::wstring> expected;
        for (const SpecialSource &special : kSpecials)
            expected.push_back(L"Skipped file '" + tree + L"\\sub\\" + test::Widen(special.name) + L"': " +
                               special.reason);
        std::vector<std::wstring> texts;
        for (const test::LogRecord &record : packed.records) {
            EXPECT_EQ(record.level, DADEZ_LOG_FAILURE) << test::Narrow(record.text);
            EXPECT_WEQ(record.tag, writerTag());
            texts.push_back(record.text);
        }
        std::sort(texts.begin(), texts.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(texts == expected) << texts.size() << " records, the first: "
                                       << (texts.empty() ? std::string() : test::Narrow(texts[0]));
        std::wstring root = Unpack(packed, sandbox / (L"special" + std::to_wstring(threads)), L"t");
        std::set<std::wstring> restored = robust::TreeOf(root);
        std::set<std::wstring> kept = {L"ok.txt", L"sub", L"sub\\b.txt"};
        EXPECT_TRUE(restored == kept) << restored.size() << " items restored";
    }
}

// ---- names the extractors refuse ----------------------------------------------

enum class Fate {
    RoundTrip,    // comes back under its own name with its own bytes
    Refused,      // "Skipped file" or "Skipped folder" with the reason below
    Unreadable,   // the system cannot open it by that name: a failure record names it
    DotRule,      // mode 0 leaves out names that begin with a dot, without a record; mode 1 refuses them
};

struct SourceName {
    const char *name;  // as Linux stores it, UTF-8
    bool folder;       // a folder holding one file, inside.txt
    Fate fate;
    const wchar_t *reason;
};

const wchar_t kDevice[] = L"its entry name would be refused when unpacked: the name has a device name component";
const wchar_t kColon[] = L"its entry name would be refused when unpacked: the name has a drive or a colon";
const wchar_t kDots[] = L"its entry name would be refused when unpacked: the name has a component of dots and blanks";

const SourceName kNames[] = {
    {"nul.txt", false, Fate::Refused, kDevice},
    {"COM1.log", false, Fate::Refused, kDevice},
    {"aux.c", false, Fate::Refused, kDevice},
    {"CON", false, Fate::Refused, kDevice},
    {"conin$", false, Fate::Refused, kDevice},
    {"COM\xC2\xB9.txt", false, Fate::Refused, kDevice},
    {"lpt\xC2\xB3 .log", false, Fate::Refused, kDevice},
    {"a:b.txt", false, Fate::Refused, kColon},
    {"x:stream", false, Fate::Refused, kColon},
    {"...", false, Fate::DotRule, kDots},
    {".. ", false, Fate::DotRule, kDots},
    {"a\\b", false, Fate::Refused, L"its name holds a path separator"},
    {"nul", true, Fate::Refused, kDevice},
    {"COM2", true, Fate::Refused, kDevice},
    {"dir:x", true, Fate::Refused, kColon},
    {"x*y", false, Fate::Unreadable, nullptr},
    {"q?.txt", false, Fate::Unreadable, nullptr},
    // Controls beside them.
    {"ok.txt", false, Fate::RoundTrip, nullptr},
    {"COM\xE2\x81\xB4.txt", false, Fate::RoundTrip, nullptr},  // superscript four: no device
    {"LPT\xC2\xB9x", false, Fate::RoundTrip, nullptr},
    {"nullish.txt", false, Fate::RoundTrip, nullptr},
    {" lead", false, Fate::RoundTrip, nullptr},
    {"a.b..c", false, Fate::RoundTrip, nullptr},
    {"sub", true, Fate::RoundTrip, nullptr},
};

std::string ContentOf(const SourceName &n) { return std::string("content of ") + n.name; }

TEST_P(Sources, EveryNameRoundTripsOrIsNamedInARecord) {
    std::string make = shell + "rm -rf \"$S/t\" && mkdir \"$S/t\"";
    for (const SourceName &n : kNames) {
        std::string path = "\"$S/t/\"" + Quoted(n.name);
        if (n.folder)
            make += " && mkdir " + path + " && printf %s " + Quoted(ContentOf(n)) + " > " + path + "/inside.txt";
        else
            make += " && printf %s " + Quoted(ContentOf(n)) + " > " + path;
    }
    ASSERT_TRUE(RunShell(sandbox.path(), make));

    std::wstring tree = sandbox / L"t";
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Packed packed = Pack(tree, threads);
        // Left out with a record, as any other file the writers cannot pack,
        // and the call fails: what it was given is not all in the archive.
        EXPECT_EQ(packed.result, 1);
        EXPECT_LT(packed.milliseconds, 10000u) << "a source was opened as a device";
        std::vector<bool> used(packed.records.size(), false);
        std::wstring root = Unpack(packed, sandbox / (L"out" + std::to_wstring(threads)), L"t");
        for (const SourceName &n : kNames) {
            std::wstring name = test::Widen(n.name);
            SCOPED_TRACE(n.name);
            // Records name the item as the walk found it: its folder, a backslash, its name.
            std::wstring path = tree + L"\\" + name;
            Fate dotFate = mode() == DADEZ_MODE_STANDARD ? Fate::DotRule : Fate::Refused;
            Fate fate = n.fate == Fate::DotRule ? dotFate : n.fate;
            int naming = 0;
            for (size_t i = 0; i < packed.records.size(); ++i) {
                const std::wstring &text = packed.records[i].text;
                if (text.find(L"'" + path + L"'") == std::wstring::npos) continue;
                ++naming;
                used[i] = true;
                EXPECT_WEQ(packed.records[i].tag, writerTag());
                if (fate == Fate::Refused) {
                    std::wstring expected = std::wstring(n.folder ? L"Skipped folder '" : L"Skipped file '") + path +
                                            L"': " + n.reason;
                    EXPECT_WEQ(text, expected);
                }
            }
            std::wstring unpacked = root + L"\\" + name + (n.folder ? L"\\inside.txt" : L"");
            std::string bytes;
            switch (fate) {
            case Fate::RoundTrip:
                EXPECT_EQ(naming, 0);
                EXPECT_TRUE(test::ReadFileBytes(unpacked, bytes));
                EXPECT_EQ(bytes, ContentOf(n));
                break;
            case Fate::Refused:
            case Fate::Unreadable:
                EXPECT_EQ(naming, 1);
                break;
            case Fate::DotRule:
                EXPECT_EQ(naming, 0);
                break;
            }
        }
        // Nothing else came back: what the writers did not name, they packed whole.
        std::set<std::wstring> restored = robust::TreeOf(root), roundTrips;
        for (const SourceName &n : kNames) {
            if (n.fate != Fate::RoundTrip) continue;
            roundTrips.insert(test::Widen(n.name));
            if (n.folder) roundTrips.insert(test::Widen(n.name) + L"\\inside.txt");
        }
        EXPECT_TRUE(restored == roundTrips) << restored.size() << " items restored, " << roundTrips.size() << " expected";
        for (size_t i = 0; i < packed.records.size(); ++i)
            EXPECT_TRUE(used[i]) << "a record for no name of the table: " << test::Narrow(packed.records[i].text);
    }
}

INSTANTIATE_TEST_SUITE_P(BothWriters, Sources, test::BothModes(), test::ModeName);

}  // namespace
