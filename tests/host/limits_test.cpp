// Limits and damage as a host meets them through the exports: what the
// standard format cannot hold is refused with a record, a damaged archive
// fails with a record that says what was found, and eight command-line
// unpackers writing into one folder at once all succeed.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../robust/ZipBytes.h"
#include "TestSupport.h"

namespace {

using test::Dll;
using test::Records;
using test::TempDir;

// Picks the failure-level records out of what the recording callback gathered, in order of
// arrival. The result is a copy, so it survives a later Records().clear(), but each call scans the
// list again.
std::vector<test::LogRecord> Failures() {
    std::vector<test::LogRecord> failures;
    for (const test::LogRecord &record : Records())
        if (record.level == DADEZ_LOG_FAILURE) failures.push_back(record);
    return failures;
}

// Puts every record on a line of its own for an assertion message. An empty list gives an empty
// string.
std::string Describe(const std::vector<test::LogRecord> &records) {
    std::string text;
    for (const test::LogRecord &record : records)
        text += "\n  " + test::Narrow(record.tag) + ": " + test::Narrow(record.text);
    return text;
}

// An unreadable file gives "<missing>" rather than an empty string, so a failed comparison tells a
// file that was not restored from one restored empty.
std::string FileText(const std::wstring &path) {
    std::string bytes;
    return test::ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
}

// A file of `size` bytes that takes no disk: only its end is set.
bool SparseFile(const std::wstring &path, long long size) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER end;
    end.QuadPart = size;
    // SetEndOfFile cuts or extends at the file pointer, so the pointer has to move first. If that
    // move fails, the && keeps the end from being set at the wrong place.
    bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return ok;
}

// Gives every test a loaded DLL, the recording callback and an empty record list, so the failures
// counted in a test come from its own calls.
class Limits : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test calls through a
        // DLL that did not load.
        ASSERT_TRUE(Dll().loaded());
        Dll().setLogger(test::RecordingCallback, nullptr);
        Records().clear();
    }
};

// ---- what the standard writer leaves out ------------------------------------

TEST_F(Limits, StandardWriterRefusesWhatTheFormatCannotHoldWithARecordEach) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"src\\small.txt", "small"));
    // The first size the container cannot describe without ZIP64.
    ASSERT_TRUE(SparseFile(dir / L"src\\huge.bin", 4294967295ll));
    // 141 characters, 280 bytes of UTF-8 (in two parts, as Linux takes at
    // most 255 bytes in one): an entry's name field holds it, so it is packed.
    std::wstring half(70, L'\u0436'), wide = half + L"\\" + half;
    ASSERT_TRUE(dir.file(L"src\\" + wide, "long name"));

    test::ProgressScript script;
    // Everything else is packed; the result says that something is missing.
    EXPECT_EQ(Dll().compress((dir / L"src").c_str(), L"", DADEZ_MODE_STANDARD, test::RecordingProgress, &script), 1);
    bool wideReported = false;
    for (const test::Report &r : script.reports) {
        EXPECT_EQ(r.name.find(L"huge.bin"), std::wstring::npos) << "a refused file was reported";
        wideReported = wideReported || r.name.find(wide) != std::wstring::npos;
    }
    EXPECT_TRUE(wideReported);
    ASSERT_EQ(Failures().size(), 1u) << Describe(Failures());
    const test::LogRecord record = Failures()[0];  // Failures() gives a copy
    EXPECT_WEQ(record.module, L"ReziZodar");
    EXPECT_WEQ(record.tag, L"ZipHandler");
    EXPECT_NE(record.text.find(L"Skipped file '"), std::wstring::npos) << test::Narrow(record.text);
    EXPECT_NE(record.text.find(L"huge.bin"), std::wstring::npos) << test::Narrow(record.text);
    EXPECT_NE(record.text.find(L"4,294,967,295 bytes or larger"), std::wstring::npos) << test::Narrow(record.text);

    // What was accepted comes back whole.
    DeleteFileW((dir / L"src\\huge.bin").c_str());
    Records().clear();
    EXPECT_EQ(Dll().decompress((dir / L"src.zip").c_str(), (dir / L"out").c_str(), DADEZ_MODE_STANDARD, nullptr,
                               nullptr),
              0);
    EXPECT_EQ(FileText(dir / L"out\\src\\small.txt"), "small");
    EXPECT_EQ(FileText(dir / (L"out\\src\\" + wide)), "long name");
    EXPECT_TRUE(Failures().empty()) << Describe(Failures());
}

TEST_F(Limits, StandardWriterPacksPathsPastMaxPath) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"src\\top.txt", "top"));
    // Folders of 20 characters to some 240 characters in all, then past 259.
    std::wstring deep = dir / L"src";
    while (deep.size() + 21 < 245) {
        deep += L"\\" + std::wstring(20, L'd');
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    }
    std::wstring fits = deep + L"\\ok.txt";
    ASSERT_LT(fits.size(), 260u);
    ASSERT_TRUE(test::WriteFileBytes(fits, "fits"));
    std::wstring longFile = deep + L"\\" + std::wstring(270 - deep.size(), L'f');
    std::wstring longFolder = deep + L"\\" + std::wstring(265 - deep.size(), L'g');
    ASSERT_TRUE(test::WriteFileBytes(longFile, "too deep"));
    ASSERT_TRUE(CreateDirectoryW(longFolder.c_str(), nullptr));
    ASSERT_TRUE(test::WriteFileBytes(longFolder + L"\\x.txt", "below"));

    EXPECT_EQ(Dll().compress((dir / L"src").c_str(), L"", DADEZ_MODE_STANDARD, nullptr, nullptr), 0);
    EXPECT_TRUE(Failures().empty()) << Describe(Failures());

    Records().clear();
    EXPECT_EQ(Dll().decompress((dir / L"src.zip").c_str(), (dir / L"out").c_str(), DADEZ_MODE_STANDARD, nullptr,
                               nullptr),
              0);
    EXPECT_TRUE(Failures().empty()) << Describe(Failures());
    auto below = [&](const std::wstring &path) { return dir / (L"out" + path.substr(dir.path().size())); };
    EXPECT_EQ(FileText(dir / L"out\\src\\top.txt"), "top");
    EXPECT_EQ(FileText(below(fits)), "fits");
    EXPECT_EQ(FileText(below(longFile)), "too deep");
    EXPECT_EQ(FileText(below(longFolder + L"\\x.txt")), "below");
}

// ---- damaged archives --------------------------------------------------------

robust::ZipEntry EntryFor(int mode, const std::string &name, const std::string &content) {
    // Lets one damage table serve both formats, since the entries differ only in how they are
    // built.
    return mode == DADEZ_MODE_KX ? robust::KxFileEntry(name, content) : robust::StoredEntry(name, content);
}

// Offsets of every header with `signature`, in file order.
std::vector<size_t> HeadersOf(const std::string &bytes, uint32_t signature) {
    std::vector<size_t> at;
    // Writing the bound as i + 4 <= size keeps it right for strings under four bytes, where size -
    // 4 would wrap around. The scan compares bytes and knows no structure, so a signature inside
    // an entry's data would be listed too.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (robust::Get32(bytes, i) == signature) at.push_back(i);
    return at;
}

// Overwrites two bytes in place, low byte first as ZIP stores numbers: 1000 is 0x03E8 and becomes
// E8 03. Both positions must already exist in the string.
void Set16(std::string &bytes, size_t at, uint32_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// The low half goes first: 0x7FFFFFF0 is written as F0 FF FF 7F.
void Set32(std::string &bytes, size_t at, uint32_t value) {
    Set16(bytes, at, value & 0xFFFF);
    Set16(bytes, at + 2, value >> 16);
}

// Read as little-endian numbers, these are the bytes "PK" followed by 3 4, 1 2 and 5 6.
const uint32_t kLocal = 0x04034B50, kCentral = 0x02014B50, kEnd = 0x06054B50;

// One way to spoil a sound archive of three entries, and what unpacking must then say and leave on
// disk.
struct DamageCase {
    const char *what;
    std::function<void(std::string &bytes)> damage;
    const wchar_t *record;    // the start of the one failure record
    const wchar_t *reason;    // a part of it that says what was found
    unsigned filesRestored;   // of first.txt, second.txt, third.txt, in order
};

// Offsets count from a header's signature. In the end record, +4 is the number of this disk, +6
// the disk where the central directory starts, +8 the entries on this disk and +10 the entries in
// all.
std::vector<DamageCase> DamageTable() {
    return {
        {"second of three central headers damaged",
         [](std::string &b) { b[HeadersOf(b, kCentral)[1]] = 'X'; },
         L"Damaged central directory: 1 of the 3 entries", L"the last 'first.txt'", 1},
        {"end record counting 1000 entries where 3 exist",
         [](std::string &b) {
             size_t end = HeadersOf(b, kEnd).back();
             // Both counts change together; if only one did, the archive would be refused for
             // disagreeing counts, which is a case of its own below.
             Set16(b, end + 8, 1000);
             Set16(b, end + 10, 1000);
         },
         L"Damaged central directory: 3 of the 1000 entries", L"the last 'third.txt'", 3},
        {"end record on disk 1",
         [](std::string &b) { Set16(b, HeadersOf(b, kEnd).back() + 4, 1); },
         L"Cannot open archive '", L"names disk 1", 0},
        {"central directory on disk 2",
         [](std::string &b) { Set16(b, HeadersOf(b, kEnd).back() + 6, 2); },
         L"Cannot open archive '", L"central directory on disk 2", 0},
        {"disk count disagreeing with the entry count",
         [](std::string &b) { Set16(b, HeadersOf(b, kEnd).back() + 8, 2); },
         L"Cannot open archive '", L"counts 2 entries on this disk but 3 in all", 0},
        {"compressed size past the end of the archive",
         [](std::string &b) {
             // Both headers agree, as the container demands.
             Set32(b, HeadersOf(b, kLocal)[1] + 18, 0x7FFFFFF0);
             // The compressed size sits two bytes further on than in the local header, because a
             // central header has an additional version field in front.
             Set32(b, HeadersOf(b, kCentral)[1] + 20, 0x7FFFFFF0);
         },
         // Data that runs past the end runs through the central directory,
         // so the archive is refused before any entry.
         L"Refused archive '", L"entries overlap one another or the central directory", 0},
        {"not a ZIP archive at all",
         [](std::string &b) { b = std::string(300, 'z'); },
         L"Cannot open archive '", L"not a ZIP archive", 0},
    };
}

// The parameter is the mode, so every test of this suite runs once for each format.
class Damaged : public Limits, public ::testing::WithParamInterface<int> {};

TEST_P(Damaged, ArchiveFailsWithOneRecordThatSaysWhatWasFound) {
    int mode = GetParam();
    const char *names[] = {"first.txt", "second.txt", "third.txt"};
    for (const DamageCase &c : DamageTable()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<robust::ZipEntry> entries;
        // The content carries the file's name, so data restored under the wrong name is noticed.
        for (const char *name : names) entries.push_back(EntryFor(mode, name, std::string("content of ") + name));
        std::string bytes = robust::ZipArchive(entries);
        c.damage(bytes);
        ASSERT_TRUE(test::WriteFileBytes(dir / L"a.zip", bytes));
        // SetUp runs once for the whole table, so the records of the previous case have to be
        // dropped here.
        Records().clear();

        EXPECT_EQ(Dll().decompress((dir / L"a.zip").c_str(), (dir / L"out").c_str(), mode, nullptr, nullptr), 1);
        std::vector<test::LogRecord> failures = Failures();
        // Stops the test before failures[0] is read from an empty list; the remaining cases are
        // then not run.
        ASSERT_EQ(failures.size(), 1u) << Describe(failures);
        const test::LogRecord &r = failures[0];
        std::wstring start(c.record);
        // If the record is shorter than `start`, substr gives what there is and the comparison
        // fails without an exception.
        EXPECT_WEQ(r.text.substr(0, start.size()), start);
        EXPECT_NE(r.text.find(c.reason), std::wstring::npos) << test::Narrow(r.text);
        // A damaged archive is not a system error, so the text must not carry an error code of
        // zero.
        EXPECT_EQ(r.text.find(L"Error 0"), std::wstring::npos) << test::Narrow(r.text);
        EXPECT_WEQ(r.tag, mode == DADEZ_MODE_KX ? L"KXUnzipHandler" : L"UnzipHandler");
        // The file at index filesRestored itself is left unchecked. With 1, first.txt must be
        // whole, third.txt must be absent, and second.txt may be either.
        for (unsigned i = 0; i < 3; ++i) {
            std::wstring out = dir / (L"out\\" + test::Widen(names[i]));
            if (i < c.filesRestored) {
                EXPECT_EQ(FileText(out), std::string("content of ") + names[i]);
            } else if (i > c.filesRestored) {
                EXPECT_FALSE(test::Exists(out)) << names[i];
            }
        }
    }
}

// A count of 65,535 may stand for more (the container then walks until a
// header fails), but never for fewer.
TEST_P(Damaged, EndRecordCountOf65535StillNeedsThatManyEntries) {
    int mode = GetParam();
    TempDir dir;
    std::string bytes = robust::ZipArchive({EntryFor(mode, "a.txt", "a"), EntryFor(mode, "b.txt", "b")});
    size_t end = HeadersOf(bytes, kEnd).back();
    Set16(bytes, end + 8, 0xFFFF);
    Set16(bytes, end + 10, 0xFFFF);
    ASSERT_TRUE(test::WriteFileBytes(dir / L"a.zip", bytes));
    // Two entries where 65,535 are counted: the walk ends early.
    EXPECT_EQ(Dll().decompress((dir / L"a.zip").c_str(), (dir / L"out").c_str(), mode, nullptr, nullptr), 1);
    ASSERT_EQ(Failures().size(), 1u) << Describe(Failures());
    EXPECT_NE(Failures()[0].text.find(L"2 of the 65535 entries"), std::wstring::npos) << Describe(Failures());
    // The last entry is on disk although the call failed: the entries that were found are unpacked
    // even when the count is wrong.
    EXPECT_EQ(FileText(dir / L"out\\b.txt"), "b");
}

INSTANTIATE_TEST_SUITE_P(BothFormats, Damaged, test::BothModes(), test::ModeName);

// ---- eight unpackers into one folder at once --------------------------------

std::wstring BinFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // When the path does not fit, GetModuleFileNameW returns the buffer size, so n == MAX_PATH
    // means a truncated path and is rejected like a failure.
    std::wstring self = n > 0 && n < MAX_PATH ? path : L"";
    return self.substr(0, self.rfind(L'\\'));
}

TEST_F(Limits, EightCommandLinesUnpackingIntoOneFolderAtOnceAllSucceed) {
    std::wstring cli = BinFolder() + L"\\dadez.exe";
    if (!test::Exists(cli)) GTEST_SKIP() << "dadez.exe is not beside the test";
    TempDir dir;
    const unsigned kProcesses = 8, kFolders = 60;
    // Every archive holds the same deep folders, each with a file of its own,
    // so the processes race to create each folder.
    for (unsigned p = 0; p < kProcesses; ++p) {
        std::vector<robust::ZipEntry> entries;
        for (unsigned f = 0; f < kFolders; ++f) {
            std::string folder = "shared/level/" + std::to_string(f) + "/deeper/";
            // Odd archives list their folders as entries, while even ones only imply them through
            // file names, so both ways of creating a folder meet in the race.
            if (p % 2 == 1) entries.push_back(robust::FolderEntry(folder));
            std::string name = folder + "from" + std::to_string(p) + ".txt";
            entries.push_back(p % 2 == 1 ? robust::KxFileEntry(name, name) : robust::StoredEntry(name, name));
        }
        ASSERT_TRUE(test::WriteFileBytes(dir / (L"a" + std::to_wstring(p) + L".zip"), robust::ZipArchive(entries)));
    }
    std::wstring destination = dir / L"together";
    // The destination exists beforehand, so the race is over the folders below it.
    ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));

    // All started suspended, then let go together.
    std::vector<PROCESS_INFORMATION> processes;
    for (unsigned p = 0; p < kProcesses; ++p) {
        std::wstring command = L"\"" + cli + L"\" unpack -f -q \"" + (dir / (L"a" + std::to_wstring(p) + L".zip")) +
                               L"\" \"" + destination + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        // CreateProcessW may write into the command line, so it gets the string's own buffer and
        // not a constant. Starting suspended keeps the time taken to create eight processes from
        // spreading out their work.
        ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                   nullptr, &startup, &process));
        processes.push_back(process);
    }
    for (const PROCESS_INFORMATION &process : processes) ResumeThread(process.hThread);
    for (unsigned p = 0; p < kProcesses; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(WaitForSingleObject(processes[p].hProcess, 120000), WAIT_OBJECT_0);
        // Starts as a non-zero value, so a failed GetExitCodeProcess cannot pass for success.
        DWORD code = 99;
        GetExitCodeProcess(processes[p].hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(processes[p].hThread);
        CloseHandle(processes[p].hProcess);
    }
    // Checks all 480 files, 8 processes by 60 folders. The path on disk has backslashes, while the
    // content is the entry name as stored, with forward slashes.
    for (unsigned p = 0; p < kProcesses; ++p)
        for (unsigned f = 0; f < kFolders; ++f) {
            std::string name = "shared\\level\\" + std::to_string(f) + "\\deeper\\from" + std::to_string(p) + ".txt";
            std::string stored = "shared/level/" + std::to_string(f) + "/deeper/from" + std::to_string(p) + ".txt";
            ASSERT_EQ(FileText(destination + L"\\" + test::Widen(name)), stored);
        }
}

}  // namespace
