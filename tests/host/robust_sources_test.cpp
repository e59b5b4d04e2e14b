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
#include <iostream>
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

    Packed Pack(const std::wstring &folder, unsigned threads, test::ProgressScript *script = nullptr) {
        ThreadSetting setting(threads);
        Packed packed;
        packed.archive = mode() == DADEZ_MODE_KX ? folder + L".kx" : folder + L".zip";
        DeleteFileW(packed.archive.c_str());
        test::Records().clear();
        ULONGLONG start = GetTickCount64();
        packed.result = test::Dll().compress(folder.c_str(), packed.archive.c_str(), mode(),
                                             script ? test::RecordingProgress : nullptr, script);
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

// ---- sources that change while they are read ------------------------------------

// What the archive unpacked into `root` holds under `file`; false for nothing.
bool Stored(const std::wstring &root, const std::wstring &file, std::string &bytes) {
    return test::ReadFileBytes(root + L"\\" + file, bytes);
}

// The shell text that a host runs at the first data report of one file's entry.
struct RewriteAtData {
    std::wstring scratch;
    std::string script;
    std::wstring file;  // the entry's full path, as its stage-1 report gives it
    bool fired = false;
};
RewriteAtData *rewriteAtData = nullptr;

int RewriteAtFirstData(const test::Report &report, test::ProgressScript &script) {
    if (report.stage == DADEZ_STAGE_START) script.tag = report.path == rewriteAtData->file ? 1 : 0;
    if (report.stage == DADEZ_STAGE_DATA && script.tag == 1 && !rewriteAtData->fired) {
        rewriteAtData->fired = true;
        EXPECT_TRUE(RunShell(rewriteAtData->scratch, rewriteAtData->script));
    }
    return DADEZ_PROGRESS_CONTINUE;
}

// A file rewritten by another process at the first data report of its own
// entry. A standard entry of 16 MiB and more is deflated as it is read, so
// the report comes while the file is read: the change shows, the file is named
// with the reason, and the call fails. A KX entry is copied from its finished
// stream, so the file was read whole before the report: the entry holds the
// file as it was, and the call succeeds.
TEST_P(Sources, AFileRewrittenWhileItIsReadIsNamed) {
    const std::string kBig = std::to_string(20u << 20);
    std::wstring tree = sandbox / L"t";
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ASSERT_TRUE(RunShell(sandbox.path(), shell + "rm -rf \"$S/t\" && mkdir \"$S/t\" && printf small > \"$S/t/a.txt\" && "
                                                     "head -c " + kBig + " /dev/zero | tr '\\0' A > \"$S/t/big.txt\""));
        RewriteAtData rewrite{sandbox.path(), shell + "printf rewritten > \"$S/t/big.txt\"", tree + L"\\big.txt"};
        rewriteAtData = &rewrite;
        test::ProgressScript script;
        script.answer = RewriteAtFirstData;
        Packed packed = Pack(tree, threads, &script);
        rewriteAtData = nullptr;
        EXPECT_TRUE(rewrite.fired);
        std::vector<std::wstring> texts;
        for (const test::LogRecord &record : packed.records) texts.push_back(record.text);
        std::wstring root = Unpack(packed, sandbox / (L"rewritten" + std::to_wstring(threads)), L"t");
        std::string small, big;
        EXPECT_TRUE(Stored(root, L"a.txt", small));
        EXPECT_EQ(small, "small");
        if (mode() == DADEZ_MODE_STANDARD) {
            EXPECT_EQ(packed.result, 1);
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_WEQ(texts[0], L"Skipped file '" + tree + L"\\big.txt': it changed while it was read");
            EXPECT_EQ(packed.records[0].level, DADEZ_LOG_FAILURE);
        } else {
            EXPECT_EQ(packed.result, 0);
            EXPECT_TRUE(texts.empty()) << test::Narrow(texts[0]);
            EXPECT_TRUE(Stored(root, L"big.txt", big));
            EXPECT_EQ(big, std::string(20u << 20, 'A'));
        }
    }
}

// Another process rewrites two files over and over while they are packed,
// between two contents of different sizes (with a pause, so each rewrite moves
// the file's times on). Whatever the timing, each file either comes back as
// one of the states it was in (all of one content, or a part of a rewrite
// written so far), or is named as changed while it was read and left out.
TEST_P(Sources, FilesRewrittenWhileWorkersReadThemAreStatesTheyWereInOrNamed) {
    const size_t kSizes[] = {3u << 20, 300u << 10};  // read as the encoder asks; read whole
    ASSERT_TRUE(RunShell(sandbox.path(), shell + "rm -rf \"$S/t\" && mkdir \"$S/t\" && printf first > \"$S/t/0.txt\""));
    std::string rewriter =
        "import os, sys, time\n"
        "folder, stop = sys.argv[1], sys.argv[2]\n"
        "sizes = [" + std::to_string(kSizes[0]) + ", " + std::to_string(kSizes[1]) + "]\n"
        "turn = 0\n"
        "while not os.path.exists(stop):\n"
        "    for i, size in enumerate(sizes):\n"
        "        with open(os.path.join(folder, 'f%d.txt' % i), 'wb') as f:\n"
        "            f.write((b'A' * size) if turn % 2 == 0 else (b'B' * (size + 1)))\n"
        "    turn += 1\n"
        "    time.sleep(0.03)\n";
    ASSERT_TRUE(test::WriteFileBytes(sandbox / L"rewriter.py", rewriter));
    std::wstring stop = sandbox / L"stop-rewriting", ended = sandbox / L"rewriter-ended";
    ASSERT_TRUE(robust::StartShell(sandbox / L"rewriter.sh",
                                   shell + "python3 \"$S/rewriter.py\" \"$S/t\" " + Quoted(UnixPath(stop)), ended));
    // Until the rewriter has made both files once.
    for (int waited = 0; waited < 10000 && !(test::Exists(sandbox / L"t\\f0.txt") && test::Exists(sandbox / L"t\\f1.txt"));
         waited += 10)
        Sleep(10);
    Sleep(100);
    std::wstring tree = sandbox / L"t";
    int named = 0, stored = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        for (unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, attempt " + std::to_string(attempt));
            Packed packed = Pack(tree, threads);
            std::wstring root = Unpack(packed, sandbox / (L"states" + std::to_wstring(attempt) + L"-" + std::to_wstring(threads)), L"t");
            size_t namedNow = 0;
            for (int i = 0; i < 2; ++i) {
                std::wstring name = L"f" + std::to_wstring(i) + L".txt";
                std::wstring record = L"Skipped file '" + tree + L"\\" + name + L"': it changed while it was read";
                bool isNamed = false;
                for (const test::LogRecord &r : packed.records) isNamed = isNamed || r.text == record;
                std::string bytes;
                bool isStored = Stored(root, name, bytes);
                EXPECT_NE(isNamed, isStored) << test::Narrow(name);
                if (isStored) {
                    ++stored;
                    char first = bytes.empty() ? 'B' : bytes[0];
                    bool oneContent = bytes.find_first_not_of(first) == std::string::npos;
                    bool aState = oneContent && (first == 'A' ? bytes.size() == kSizes[i] : bytes.size() <= kSizes[i] + 1);
                    EXPECT_TRUE(aState) << test::Narrow(name) << ": " << bytes.size() << " bytes, never a state of the file";
                }
                if (isNamed) ++namedNow;
            }
            named += static_cast<int>(namedNow);
            EXPECT_EQ(packed.result, namedNow ? 1 : 0);
            EXPECT_EQ(packed.records.size(), namedNow);
        }
    }
    ASSERT_TRUE(test::WriteFileBytes(stop, ""));
    EXPECT_TRUE(robust::AwaitMarker(ended, 10000));
    std::cout << "[          ] " << stored << " stored as a state, " << named << " named as changed\n";
}

// ---- names that differ only in case ------------------------------------------------

// Pairs that a folder shared with Linux can hold, which the extractors would
// take for one name: the one the walk meets later is left out with a record
// naming both, so that the archive unpacks whole.
struct CaseTwin {
    const char *one;  // as Linux makes it below t: a file, or a folder holding it (a slash)
    const char *other;
    const wchar_t *reason;  // what the record says after the earlier one's path
};

const CaseTwin kTwins[] = {
    {"a.txt", "A.txt", L"', packed before it: unpacked, both would be one file"},
    {"sub/x.txt", "SUB/x.txt", L"', packed before it: unpacked, both would be one file"},
    {"c", "C/z.txt", nullptr},  // a file and a folder: which reason depends on which comes first
};

TEST_P(Sources, NamesThatDifferOnlyInCaseArePackedOnce) {
    std::string make = shell + "rm -rf \"$S/t\" && mkdir -p \"$S/t/sub\" \"$S/t/SUB\" \"$S/t/C\" && "
                               "printf only > \"$S/t/SUB/y.txt\"";
    for (const CaseTwin &twin : kTwins)
        for (const char *name : {twin.one, twin.other})
            make += std::string(" && printf %s ") + Quoted(name) + " > \"$S/t/" + name + "\"";
    ASSERT_TRUE(RunShell(sandbox.path(), make));
    std::wstring tree = sandbox / L"t";
    auto windows = [&tree](const char *name) {
        std::wstring path = tree + L"\\" + test::Widen(name);
        for (wchar_t &c : path)
            if (c == L'/') c = L'\\';
        return path;
    };
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Packed packed = Pack(tree, threads);
        EXPECT_EQ(packed.result, 1);
        EXPECT_EQ(packed.records.size(), sizeof kTwins / sizeof kTwins[0]);
        std::wstring root = Unpack(packed, sandbox / (L"twins" + std::to_wstring(threads)), L"t");
        for (const CaseTwin &twin : kTwins) {
            SCOPED_TRACE(twin.one);
            int naming = 0;
            for (const test::LogRecord &record : packed.records) {
                for (int later = 0; later < 2; ++later) {
                    std::wstring first = windows(later ? twin.one : twin.other);
                    std::wstring second = windows(later ? twin.other : twin.one);
                    // A left-out folder (KX's folder entries) is named by its own path.
                    bool folder = mode() == DADEZ_MODE_KX && second.find(L"\\C\\") != std::wstring::npos;
                    std::wstring prefix = folder ? L"Skipped folder '" + tree + L"\\C': "
                                                 : L"Skipped file '" + second + L"': ";
                    if (record.text.compare(0, prefix.size(), prefix) != 0) continue;
                    // A folder entry of KX names the folder itself.
                    std::wstring mention = first.find(L"\\C\\") != std::wstring::npos ? L"'" + tree + L"\\C"
                                                                                        : L"'" + first + L"'";
                    if (record.text.find(mention) == std::wstring::npos) continue;
                    ++naming;
                    EXPECT_EQ(record.level, DADEZ_LOG_FAILURE);
                    if (twin.reason) {
                        EXPECT_WEQ(record.text, prefix + L"its name differs only in case from that of '" + first + twin.reason);
                    }
                    // The earlier twin came back with its own bytes.
                    std::string bytes;
                    std::wstring relative = first.substr(tree.size() + 1);
                    EXPECT_TRUE(test::ReadFileBytes(root + L"\\" + relative, bytes)) << test::Narrow(relative);
                    EXPECT_EQ(bytes, later ? twin.one : twin.other);
                }
            }
            EXPECT_EQ(naming, 1);
        }
        std::string only;
        EXPECT_TRUE(test::ReadFileBytes(root + L"\\SUB\\y.txt", only));
        EXPECT_EQ(only, "only");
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
