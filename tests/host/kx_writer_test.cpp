// The KX writer as a host sees it: trace records, temporary files, sources
// held open by others, files it cannot store whole, threads left behind.
#include "kx_host_support.h"

#include <tlhelp32.h>

namespace {

using test::ProgressScript;
using test::Records;
using test::RecordingProgress;
using test::Report;
using test::TempDir;

// Packs real folders with a recording logger attached and checks what a host can observe: log
// records, the temporary folder, the result and the process's threads. Records() is shared by the
// tests, so the fixture empties it before each one and detaches the logger afterwards. Progress
// callbacks double as probes, since they run inside the packing call and can look at the temporary
// folder while a file is being copied. Where a source is left out, the call returns 1 yet still
// writes an archive, so those tests unpack it to see that the rest arrived.
class KxWriter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::Dll().loaded());
        test::Dll().setLogger(test::RecordingCallback, nullptr);
        Records().clear();
    }
    void TearDown() override { test::Dll().setLogger(nullptr, nullptr); }

    // Keeps the order of logging, which the trace test relies on, and drops other levels.
    std::vector<std::wstring> texts(int level) const {
        std::vector<std::wstring> out;
        for (const auto &r : Records())
            if (r.level == level) out.push_back(r.text);
        return out;
    }
};

TEST_F(KxWriter, TracesTheWalkInPreOrder) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"src\\sub\\b.txt", "b"));
    std::wstring src = dir / L"src";
    ASSERT_EQ(kxhost::Pack(src, dir / L"a.kx"), 0);
    // The root appears with a trailing backslash and addrootfolder = 0, the subfolder without one
    // and with 1. In keeping with that, archives here unpack to the root's contents, with no src
    // folder around them.
    std::vector<std::wstring> expected = {
        L"Entering to add folder " + src + L"\\ in zip (addrootfolder = 0)",
        L"Found directory sub inside directory " + src + L"\\",
        L"Entering to add folder " + src + L"\\sub in zip (addrootfolder = 1)",
        L"Found file b.txt inside directory " + src + L"\\sub",
    };
    std::vector<std::wstring> traces = texts(DADEZ_LOG_TRACE);
    ASSERT_EQ(traces.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_WEQ(traces[i], expected[i]);
    // Covers records of every level, not just the traces compared above.
    for (const auto &r : Records()) {
        EXPECT_WEQ(r.module, L"DADEZ");
        EXPECT_WEQ(r.tag, L"DAdezHandler");
    }
}

TEST_F(KxWriter, AnArchiveThatCannotBeCreatedGivesOneRecord) {
    TempDir dir;
    ASSERT_TRUE(dir.folder(L"src"));
    // The parent folder does not exist, which Windows reports as error 3, path not found.
    std::wstring archive = dir / L"missing folder\\a.kx";
    EXPECT_EQ(kxhost::Pack(dir / L"src", archive), 1);
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].level, DADEZ_LOG_FAILURE);
    // The format is recorded unexpanded, with its %s places; the text below is the filled-in form.
    EXPECT_WEQ(Records()[0].format, L"opening zip %s failed %s");
    // The record's words as before, then the system's reason.
    EXPECT_EQ(Records()[0].text.find(L"opening zip " + archive + L" failed Error 3 "), 0u)
        << test::Narrow(Records()[0].text);
}

// Derives from ProgressScript so that it can travel as the call's context and add its own state.
// The temp folder is borrowed and must outlive the packing call.
struct TempWatch : ProgressScript {
    const kxhost::PrivateTempFolder *temp = nullptr;
    std::wstring file;  // the file whose copy is under way
    bool looked = false;
    // The temporary folder's contents at each file's first stage-2 report.
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> seenDuringCopy;
};

int LookIntoTempAtStageTwo(const Report &r, ProgressScript &script) {
    // Valid only because this function is installed on a TempWatch and on no plain ProgressScript.
    TempWatch &watch = static_cast<TempWatch &>(script);
    if (r.stage == DADEZ_STAGE_START) {
        watch.file = r.name;
        watch.looked = false;
    }
    // Data reports have no name, so the one kept from the start report labels the finding. One
    // look per file suffices; looked is reset at the next start.
    if (r.stage == DADEZ_STAGE_DATA && !watch.looked) {
        watch.looked = true;
        std::vector<std::wstring> names;
        for (const auto &item : watch.temp->contents()) names.push_back(item.first);
        watch.seenDuringCopy.push_back({watch.file, names});
    }
    return DADEZ_PROGRESS_CONTINUE;
}

int StopAtStageTwo(const Report &r, ProgressScript &) {
    return r.stage == DADEZ_STAGE_DATA ? DADEZ_PROGRESS_STOP : DADEZ_PROGRESS_CONTINUE;
}

// A stream longer than the writer keeps in memory (4 MiB) passes through a
// temporary file; a shorter one goes into its entry from memory.
TEST_F(KxWriter, OneGuidNamedTemporaryFileWhileCopyingAndNoneAfterAnyOutcome) {
    TempDir dir;
    // 4194304 + 100000 bytes of noise stay above 4 MiB once encoded, while two.txt stays far
    // below, so one run takes both routes.
    ASSERT_TRUE(dir.file(L"src\\one.bin", test::NoiseBytes((4u << 20) + 100000)));
    ASSERT_TRUE(dir.file(L"src\\two.txt", test::TextBytes(100000)));
    kxhost::PrivateTempFolder temp;
    {
        TempWatch watch;
        watch.temp = &temp;
        watch.answer = LookIntoTempAtStageTwo;
        // The context crosses the call as an untyped pointer, so it is first converted to the base
        // type that the other tests pass.
        ProgressScript *script = &watch;
        ASSERT_EQ(kxhost::Pack(dir / L"src", dir / L"a.kx", RecordingProgress, script), 0);
        ASSERT_EQ(watch.seenDuringCopy.size(), 2u);
        for (const auto &seen : watch.seenDuringCopy) {
            if (seen.first.find(L"one.bin") != std::wstring::npos) {
                ASSERT_EQ(seen.second.size(), 1u);
                EXPECT_TRUE(kxhost::IsGuidName(seen.second[0])) << test::Narrow(seen.second[0]);
            } else {
                EXPECT_TRUE(seen.second.empty()) << test::Narrow(seen.first);
            }
        }
        EXPECT_TRUE(temp.contents().empty());
    }
    {
        ProgressScript script;
        script.answer = StopAtStageTwo;
        // Stopping the data cuts both entries short, yet the call still returns 0, unlike the
        // locked source below.
        ASSERT_EQ(kxhost::Pack(dir / L"src", dir / L"b.kx", RecordingProgress, &script), 0);
        EXPECT_TRUE(temp.contents().empty());
    }
    {
        // A source that nobody may share cannot be opened: left out, no stage 3,
        // and the call says that something is missing.
        HANDLE locked = CreateFileW((dir / L"src\\one.bin").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(locked, INVALID_HANDLE_VALUE);
        ProgressScript script;
        EXPECT_EQ(kxhost::Pack(dir / L"src", dir / L"c.kx", RecordingProgress, &script), 1);
        CloseHandle(locked);
        EXPECT_TRUE(temp.contents().empty());
        int stageThree = 0;
        for (const Report &r : script.reports) {
            if (r.stage != DADEZ_STAGE_END) continue;
            ++stageThree;
            EXPECT_EQ(r.name.find(L"one.bin"), std::wstring::npos);
        }
        // The one end report is that of two.txt.
        EXPECT_EQ(stageThree, 1);
        // Unpacking succeeds because the locked file has no entry at all, rather than a cut one.
        ASSERT_EQ(kxhost::Unpack(dir / L"c.kx", dir / L"out-c"), 0);
        EXPECT_FALSE(test::Exists(dir / L"out-c\\one.bin"));
        EXPECT_TRUE(test::Exists(dir / L"out-c\\two.txt"));
    }
}

TEST_F(KxWriter, ASourceThatOthersReadStillGetsItsTrueLength) {
    // Another reader allows only readers: a second, exclusive look at the
    // source would fail, the count of what the encoder read does not.
    TempDir dir;
    std::string content = test::TextBytes(500000, 21);
    ASSERT_TRUE(dir.file(L"src\\shared.txt", content));
    HANDLE reader = CreateFileW((dir / L"src\\shared.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Sharing nothing conflicts with the read access that the first handle already holds, so this
    // open has to fail.
    HANDLE exclusive = CreateFileW((dir / L"src\\shared.txt").c_str(), GENERIC_READ, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(exclusive, INVALID_HANDLE_VALUE);  // the situation being tested
    if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
    int packed = kxhost::Pack(dir / L"src", dir / L"a.kx");
    // Closed before the assertion, which would otherwise return with the handle still open.
    CloseHandle(reader);
    ASSERT_EQ(packed, 0);
    ASSERT_EQ(kxhost::Unpack(dir / L"a.kx", dir / L"out"), 0);
    std::string restored;
    ASSERT_TRUE(test::ReadFileBytes(dir / L"out\\shared.txt", restored));
    // EXPECT_TRUE on the comparison keeps half a megabyte of text out of a failure message.
    EXPECT_TRUE(restored == content);
}

TEST_F(KxWriter, ASourceOf4GiBIsSkippedWithARecordAndTheWalkGoesOn) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"src\\small.txt", "small"));
    HANDLE big = CreateFileW((dir / L"src\\huge.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(big, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    // 4294967296 bytes, one more than the largest 32-bit size, 4294967295.
    size.QuadPart = 0x100000000ll;  // sparse: no data is written
    ASSERT_TRUE(SetFilePointerEx(big, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(big));
    CloseHandle(big);

    ProgressScript script;
    // The archive holds the rest; the result says that something is missing.
    ASSERT_EQ(kxhost::Pack(dir / L"src", dir / L"a.kx", RecordingProgress, &script), 1);
    // Not even a start report names the file, so a host learns of the skip only from the log
    // record and the result.
    for (const Report &r : script.reports) EXPECT_EQ(r.name.find(L"huge"), std::wstring::npos);
    std::vector<std::wstring> failures = texts(DADEZ_LOG_FAILURE);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find(L"huge.bin"), std::wstring::npos) << test::Narrow(failures[0]);
    EXPECT_NE(failures[0].find(L"4 GiB"), std::wstring::npos) << test::Narrow(failures[0]);
    DeleteFileW((dir / L"src\\huge.bin").c_str());
    ASSERT_EQ(kxhost::Unpack(dir / L"a.kx", dir / L"out"), 0);
    auto tree = kxhost::Tree(dir / L"out");
    EXPECT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[L"small.txt"].bytes, "small");
}

int ThreadsOfThisProcess() {
    // A thread snapshot spans the whole system, whatever process id is given, hence the owner
    // check in the loop.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    // -1 cannot pass for a count; the caller's check for more than 0 catches it.
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

TEST_F(KxWriter, NoThreadOutlivesAPackingCall) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"src\\a.txt", test::TextBytes(3u << 20)));
    ASSERT_TRUE(dir.file(L"src\\b.bin", test::NoiseBytes(1u << 20)));
    // A first pack before counting, so that threads which the system or runtime starts once and
    // keeps are in both counts and only those left by the second pack show.
    ASSERT_EQ(kxhost::Pack(dir / L"src", dir / L"warm.kx"), 0);
    int before = ThreadsOfThisProcess();
    ASSERT_GT(before, 0);
    ASSERT_EQ(kxhost::Pack(dir / L"src", dir / L"a.kx"), 0);
    EXPECT_EQ(ThreadsOfThisProcess(), before);
}

}  // namespace
