// Faults around the archive and the folders: a source file held open by
// another process, a read-only destination, a destination that is a file, an
// archive path in a missing folder, an archive deleted or truncated while it
// is being extracted, and a full disk while packing and unpacking (on a small
// filesystem that tests/robust/small-disk.sh mounts; skipped without it).
// Each case checks the result, the record where the library writes one, and
// that nothing already written is lost.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "../robust/LinuxShell.h"
#include "../robust/ZipBytes.h"
#include "TestSupport.h"

namespace {

std::vector<test::LogRecord> Failures() {
    std::vector<test::LogRecord> failures;
    for (const test::LogRecord &record : test::Records())
        if (record.level == DADEZ_LOG_FAILURE) failures.push_back(record);
    return failures;
}

std::string Describe(const std::vector<test::LogRecord> &records) {
    std::string text;
    for (const test::LogRecord &record : records) text += "\n  " + test::Narrow(record.text);
    return text;
}

robust::ZipEntry EntryFor(int mode, const std::string &name, const std::string &content) {
    return mode == DADEZ_MODE_KX ? robust::KxFileEntry(name, content) : robust::StoredEntry(name, content);
}

std::vector<std::string> EntryNames(const std::wstring &archive) {
    std::string bytes;
    std::vector<robust::ZipEntry> entries;
    std::vector<std::string> names;
    if (test::ReadFileBytes(archive, bytes) && robust::ParseZip(bytes, entries))
        for (const robust::ZipEntry &e : entries) names.push_back(e.name);
    return names;
}

bool Contains(const std::vector<std::string> &names, const std::string &name) {
    for (const std::string &n : names)
        if (n == name) return true;
    return false;
}

std::string FileText(const std::wstring &path) {
    std::string bytes;
    return test::ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
}

// Compares without printing megabytes of data when they differ.
bool HoldsExactly(const std::wstring &path, const std::string &expected) {
    std::string bytes;
    return test::ReadFileBytes(path, bytes) && bytes == expected;
}

// The path of the archive that packing writes: beside the folder in mode 0.
std::wstring PackInto(int mode, const std::wstring &folder, const std::wstring &kxArchive) {
    return mode == DADEZ_MODE_STANDARD ? folder + L".zip" : kxArchive;
}

class Faults : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::Dll().loaded());
        test::Dll().setLogger(test::RecordingCallback, nullptr);
        test::Records().clear();
    }
    int mode() const { return GetParam(); }
};

// ---- a source file that another process holds open without sharing ---------

std::wstring SelfPath() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? path : L"";
}

// Runs this program as `--hold FILE` in a child process, which opens FILE with
// no sharing, says so through its standard output and keeps it open until its
// standard input closes.
class FileHolder {
public:
    explicit FileHolder(const std::wstring &file) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr;
        if (!CreatePipe(&childIn, &toChild_, &inherit, 0)) return;
        if (!CreatePipe(&fromChild_, &childOut, &inherit, 0)) return;
        SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring command = L"\"" + SelfPath() + L"\" --hold \"" + file + L"\"";
        PROCESS_INFORMATION process = {};
        if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &process)) {
            process_ = process.hProcess;
            CloseHandle(process.hThread);
        }
        CloseHandle(childIn);
        CloseHandle(childOut);
        char ready = 0;
        DWORD got = 0;
        holding_ = process_ && ReadFile(fromChild_, &ready, 1, &got, nullptr) && got == 1 && ready == 'H';
    }
    ~FileHolder() {
        if (toChild_) CloseHandle(toChild_);
        if (process_) {
            WaitForSingleObject(process_, 10000);
            CloseHandle(process_);
        }
        if (fromChild_) CloseHandle(fromChild_);
    }
    bool holding() const { return holding_; }

private:
    HANDLE toChild_ = nullptr, fromChild_ = nullptr, process_ = nullptr;
    bool holding_ = false;
};

int HoldFile(const wchar_t *path) {
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "H", 1, &written, nullptr);
    char byte;
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got) {
    }
    CloseHandle(file);
    return 0;
}

TEST_P(Faults, SourceHeldOpenWithoutSharingIsLeftOutAndTheWalkGoesOn) {
    test::TempDir dir;
    ASSERT_TRUE(dir.file(L"src\\a.txt", "first file"));
    ASSERT_TRUE(dir.file(L"src\\held.txt", "held by another process"));
    ASSERT_TRUE(dir.file(L"src\\z.txt", "last file"));
    std::wstring archive = PackInto(mode(), dir / L"src", dir / L"out.kx");
    int result;
    {
        FileHolder holder(dir / L"src\\held.txt");
        ASSERT_TRUE(holder.holding());
        HANDLE probe = CreateFileW((dir / L"src\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        ASSERT_EQ(probe, INVALID_HANDLE_VALUE) << "the holder does not deny sharing";
        result = test::Dll().compress((dir / L"src").c_str(), archive.c_str(), mode(), nullptr, nullptr);
    }
    // The rest is packed; the result says that a file is missing.
    EXPECT_EQ(result, 1);
    std::vector<std::string> names = EntryNames(archive);
    std::string prefix = mode() == DADEZ_MODE_STANDARD ? "src\\" : "";
    EXPECT_TRUE(Contains(names, prefix + "a.txt"));
    EXPECT_TRUE(Contains(names, prefix + "z.txt"));
    EXPECT_FALSE(Contains(names, prefix + "held.txt"));
    EXPECT_EQ(FileText(dir / L"src\\held.txt"), "held by another process");

    // The archive without the held file still unpacks completely.
    test::Records().clear();
    EXPECT_EQ(test::Dll().decompress(archive.c_str(), (dir / L"back").c_str(), mode(), nullptr, nullptr), 0);
    EXPECT_EQ(FileText(dir / (mode() == DADEZ_MODE_STANDARD ? L"back\\src\\z.txt" : L"back\\z.txt")), "last file");
}

// ---- destinations that can't take the output --------------------------------

std::wstring EnvironmentPath(const wchar_t *name) {
    wchar_t value[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? value : L"";
}

// A folder on a filesystem mounted read-only (by tests/robust/small-disk.sh):
// read-only for root as well, unlike the folder attribute.
TEST_P(Faults, DestinationOnAReadOnlyFilesystemFailsWithOneRecordAndWritesNothing) {
    std::wstring readOnly = EnvironmentPath(L"DADEZ_READONLY_DISK");
    if (readOnly.empty())
        GTEST_SKIP() << "DADEZ_READONLY_DISK is not set: run tests/robust/small-disk.sh (as root) for this case";
    test::TempDir dir;
    std::wstring archive = dir / L"a.zip";
    ASSERT_TRUE(test::WriteFileBytes(archive, robust::ZipArchive({EntryFor(mode(), "x.txt", "content")})));
    const struct {
        const wchar_t *folder;
        const wchar_t *record;
    } cases[] = {{L"\\dest", L"Cannot open file"}, {L"\\missing", L"Folder creation failed"}};
    for (const auto &c : cases) {
        std::wstring destination = readOnly + c.folder;
        SCOPED_TRACE(test::Narrow(destination));
        test::Records().clear();
        EXPECT_EQ(test::Dll().decompress(archive.c_str(), destination.c_str(), mode(), nullptr, nullptr), 1);
        ASSERT_EQ(Failures().size(), 1u) << Describe(Failures());
        EXPECT_NE(Failures()[0].text.find(c.record), std::wstring::npos) << Describe(Failures());
        EXPECT_FALSE(test::Exists(destination + L"\\x.txt"));
    }
}

TEST_P(Faults, ReadOnlyDestinationFolderIsWrittenWhereTheSystemAllowsIt) {
    test::TempDir dir;
    std::wstring archive = dir / L"a.zip";
    ASSERT_TRUE(test::WriteFileBytes(archive, robust::ZipArchive({EntryFor(mode(), "x.txt", "content")})));
    std::wstring destination = dir / L"dest";
    ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
    ASSERT_TRUE(SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_READONLY));
    if (!(GetFileAttributesW(destination.c_str()) & FILE_ATTRIBUTE_READONLY))
        GTEST_SKIP() << "this system keeps no read-only attribute on folders (Wine as root); "
                        "the read-only filesystem case covers it";

    // Windows ignores the read-only bit of a folder when files are created in it.
    HANDLE probe = CreateFileW((destination + L"\\probe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    bool writable = probe != INVALID_HANDLE_VALUE;
    if (writable) {
        CloseHandle(probe);
        DeleteFileW((destination + L"\\probe").c_str());
    }
    int result = test::Dll().decompress(archive.c_str(), destination.c_str(), mode(), nullptr, nullptr);
    if (writable) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(FileText(destination + L"\\x.txt"), "content");
        EXPECT_TRUE(Failures().empty()) << Describe(Failures());
    } else {
        EXPECT_EQ(result, 1);
        ASSERT_EQ(Failures().size(), 1u) << Describe(Failures());
        EXPECT_NE(Failures()[0].text.find(L"Cannot open file"), std::wstring::npos);
    }
    SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_P(Faults, ReadOnlyFileInTheWayIsReplacedOnlyWhereTheSystemAllowsIt) {
    test::TempDir dir;
    std::wstring archive = dir / L"a.zip";
    ASSERT_TRUE(test::WriteFileBytes(archive, robust::ZipArchive({EntryFor(mode(), "x.txt", "new content")})));
    std::wstring destination = dir / L"dest";
    ASSERT_TRUE(dir.file(L"dest\\x.txt", "original"));
    ASSERT_TRUE(dir.file(L"dest\\probe.txt", "probe"));
    ASSERT_TRUE(SetFileAttributesW((destination + L"\\x.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW((destination + L"\\probe.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    // As root, Wine lets a read-only file be replaced; Windows refuses.
    HANDLE probe = CreateFileW((destination + L"\\probe.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool replaceable = probe != INVALID_HANDLE_VALUE;
    if (replaceable) CloseHandle(probe);

    int result = test::Dll().decompress(archive.c_str(), destination.c_str(), mode(), nullptr, nullptr);
    if (replaceable) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(FileText(destination + L"\\x.txt"), "new content");
    } else {
        EXPECT_EQ(result, 1);
        ASSERT_EQ(Failures().size(), 1u) << Describe(Failures());
        EXPECT_NE(Failures()[0].text.find(L"Cannot open file"), std::wstring::npos);
        EXPECT_EQ(FileText(destination + L"\\x.txt"), "original");
    }
    SetFileAttributesW((destination + L"\\x.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW((destination + L"\\probe.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_P(Faults, DestinationThatIsAFileFailsWithOneRecordAndKeepsTheFile) {
    test::TempDir dir;
    std::wstring archive = dir / L"a.zip";
    ASSERT_TRUE(test::WriteFileBytes(archive, robust::ZipArchive({EntryFor(mode(), "x.txt", "content")})));
    ASSERT_TRUE(dir.file(L"taken", "a file, not a folder"));
    for (const std::wstring &destination : {dir / L"taken", dir / L"taken\\below"}) {
        SCOPED_TRACE(test::Narrow(destination));
        test::Records().clear();
        EXPECT_EQ(test::Dll().decompress(archive.c_str(), destination.c_str(), mode(), nullptr, nullptr), 1);
        ASSERT_EQ(Failures().size(), 1u) << Describe(Failures());
        EXPECT_NE(Failures()[0].text.find(L"Folder creation failed"), std::wstring::npos);
        EXPECT_EQ(FileText(dir / L"taken"), "a file, not a folder");
    }
}

// ---- archive paths in a missing folder --------------------------------------

TEST_P(Faults, ArchiveInAMissingFolderFailsWithOneRecordWithoutTouchingTheDestination) {
    test::TempDir dir;
    std::wstring destination = dir / L"dest";
    EXPECT_EQ(test::Dll().decompress((dir / L"missing\\a.zip").c_str(), destination.c_str(), mode(), nullptr,
                                     nullptr),
              1);
    ASSERT_EQ(Failures().size(), 1u) << Describe(test::Records());
    EXPECT_WEQ(Failures()[0].text.substr(0, 20), L"Cannot open archive ");
    EXPECT_NE(Failures()[0].text.find(L"': Error 3 "), std::wstring::npos) << Describe(Failures());
    EXPECT_FALSE(test::Exists(destination));
}

TEST_P(Faults, PackingIntoAMissingFolderFails) {
    test::TempDir dir;
    ASSERT_TRUE(dir.file(L"src\\a.txt", "content"));
    // Mode 0 writes beside the folder, so its folder is the one that is missing.
    std::wstring source = mode() == DADEZ_MODE_STANDARD ? dir / L"missing\\src" : dir / L"src";
    std::wstring archive = dir / L"missing\\out.kx";
    EXPECT_EQ(test::Dll().compress(source.c_str(), archive.c_str(), mode(), nullptr, nullptr), 1);
    ASSERT_EQ(Failures().size(), 1u) << Describe(Failures());
    if (mode() == DADEZ_MODE_KX) {
        EXPECT_EQ(Failures()[0].text.find(L"opening zip " + archive + L" failed Error 3 "), 0u)
            << test::Narrow(Failures()[0].text);
    } else {
        std::wstring prefix = L"Cannot create zip '" + dir / L"missing\\src.zip" + L"': Error 3 ";
        EXPECT_WEQ(Failures()[0].text.substr(0, prefix.size()), prefix);
        EXPECT_WEQ(Failures()[0].tag, L"ZipHandler");
    }
    EXPECT_FALSE(test::Exists(dir / L"missing"));
    EXPECT_EQ(FileText(dir / L"src\\a.txt"), "content");
}

// ---- the archive changed under an extraction ---------------------------------

// Wine runs Linux programs too, which see past Windows sharing rules; on
// Windows there is no such way and these cases are skipped.
std::string UnixPathOf(const std::wstring &path) {
    typedef char *(__cdecl * ToUnix)(const wchar_t *);
    ToUnix toUnix = test::ProcAddress<ToUnix>(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (!toUnix) return "";
    char *unixPath = toUnix(path.c_str());
    if (!unixPath) return "";
    std::string result = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

// Starts a Linux program; Wine gives no handle to wait on, so the caller waits
// for the program's effect instead.
bool StartUnix(const std::wstring &program, const std::string &arguments) {
    std::wstring command = program + L" " + test::Widen(arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    robust::CloseStartedHandles(process);
    return true;
}

// -1 when the file is gone.
long long SizeByName(const std::wstring &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

template <class Done> bool WaitFor(Done done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        Sleep(25);
    }
    return false;
}

struct ChangeUnderfoot {
    std::wstring archive;
    std::string unixArchive;
    bool truncate;  // true: cut the archive in the middle; false: delete it
    size_t cutAt;
    bool done = false;
    bool changed = false;
    DWORD deleteError = 0;
};

int __cdecl ChangeArchiveAtSecondEntry(ProgressRecord *record) {
    ChangeUnderfoot *change = static_cast<ChangeUnderfoot *>(record->context);
    if (change->done || record->stage != DADEZ_STAGE_START || !record->itemName ||
        wcscmp(record->itemName, L"second.bin") != 0)
        return DADEZ_PROGRESS_CONTINUE;
    change->done = true;
    // The extractor shares its archive with readers only.
    if (!DeleteFileW(change->archive.c_str())) change->deleteError = GetLastError();
    const std::wstring &archive = change->archive;
    if (change->truncate) {
        long long cut = static_cast<long long>(change->cutAt);
        change->changed =
            StartUnix(L"Z:\\usr\\bin\\truncate", "-s " + std::to_string(cut) + " \"" + change->unixArchive + "\"") &&
            WaitFor([&] { return SizeByName(archive) == cut; });
    } else {
        change->changed = StartUnix(L"Z:\\bin\\rm", "-f \"" + change->unixArchive + "\"") &&
                          WaitFor([&] { return SizeByName(archive) < 0; });
    }
    return DADEZ_PROGRESS_CONTINUE;
}

class ArchiveChanged : public Faults {
protected:
    void Run(bool truncate) {
        test::TempDir dir;
        std::wstring archive = dir / L"a.zip";
        std::string big = test::NoiseBytes(300000, 3);
        std::string bytes = robust::ZipArchive({EntryFor(mode(), "first.txt", "first entry"),
                                                EntryFor(mode(), "second.bin", big),
                                                EntryFor(mode(), "third.txt", "third entry")});
        ASSERT_TRUE(test::WriteFileBytes(archive, bytes));
        ChangeUnderfoot change{archive, UnixPathOf(archive), truncate, bytes.size() / 2};
        if (change.unixArchive.empty() || !test::Exists(L"Z:\\usr\\bin\\truncate"))
            GTEST_SKIP() << "no way to change an open archive behind the extractor here";
        std::wstring destination = dir / L"dest";

        int result = test::Dll().decompress(archive.c_str(), destination.c_str(), mode(),
                                            ChangeArchiveAtSecondEntry, &change);
        ASSERT_TRUE(change.done);
        ASSERT_TRUE(change.changed) << "the archive was not changed in time";
        EXPECT_EQ(change.deleteError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(FileText(destination + L"\\first.txt"), "first entry");
        if (truncate) {
            // The second entry's data ends early: that entry fails, the extraction stops.
            EXPECT_EQ(result, 1);
            EXPECT_LE(Failures().size(), 1u) << Describe(Failures());
            EXPECT_FALSE(HoldsExactly(destination + L"\\second.bin", big));
            EXPECT_FALSE(test::Exists(destination + L"\\third.txt"));
        } else {
            // The open archive stays readable after its name is gone.
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(Failures().empty()) << Describe(Failures());
            EXPECT_TRUE(HoldsExactly(destination + L"\\second.bin", big));
            EXPECT_EQ(FileText(destination + L"\\third.txt"), "third entry");
            EXPECT_FALSE(test::Exists(archive));
        }
    }
};

TEST_P(ArchiveChanged, TruncatedDuringExtractionFailsTheEntryAndKeepsTheEarlierOnes) { Run(true); }
TEST_P(ArchiveChanged, DeletedDuringExtractionIsStillReadToTheEnd) { Run(false); }

// ---- a full disk ------------------------------------------------------------

// The small filesystem's folder, as a Windows path, from the wrapper script.
std::wstring SmallDisk() { return EnvironmentPath(L"DADEZ_SMALL_DISK"); }

class FullDisk : public Faults {
protected:
    void SetUp() override {
        Faults::SetUp();
        disk_ = SmallDisk();
        if (disk_.empty())
            GTEST_SKIP() << "DADEZ_SMALL_DISK is not set: run tests/robust/small-disk.sh (as root) for these cases";
        test::RemoveTree(disk_ + L"\\work");
        ASSERT_TRUE(CreateDirectoryW((disk_ + L"\\work").c_str(), nullptr));
    }
    void TearDown() override {
        if (!disk_.empty()) test::RemoveTree(disk_ + L"\\work");
    }
    std::wstring work() const { return disk_ + L"\\work"; }
    std::wstring disk_;
};

TEST_P(FullDisk, UnpackingOntoAFullDiskFailsAndKeepsTheFilesWrittenBefore) {
    test::TempDir dir;
    std::vector<robust::ZipEntry> entries;
    std::vector<std::string> contents;
    for (unsigned i = 0; i < 5; ++i) {
        contents.push_back(test::NoiseBytes(600000, 10 + i));
        entries.push_back(EntryFor(mode(), "f" + std::to_string(i) + ".bin", contents.back()));
    }
    std::wstring archive = dir / L"a.zip";
    ASSERT_TRUE(test::WriteFileBytes(archive, robust::ZipArchive(entries)));
    std::wstring destination = work() + L"\\dest";

    EXPECT_EQ(test::Dll().decompress(archive.c_str(), destination.c_str(), mode(), nullptr, nullptr), 1);
    EXPECT_LE(Failures().size(), 1u) << Describe(Failures());
    // The files written before the disk filled are whole; the one that did not
    // fit is not whole; none after it was started.
    unsigned whole = 0;
    while (whole < contents.size() && HoldsExactly(destination + L"\\f" + std::to_wstring(whole) + L".bin", contents[whole]))
        ++whole;
    EXPECT_GE(whole, 1u);
    EXPECT_LT(whole, contents.size());
    for (unsigned i = whole + 1; i < contents.size(); ++i)
        EXPECT_FALSE(test::Exists(destination + L"\\f" + std::to_wstring(i) + L".bin"));
    // Both extractors name the file that did not fit and the system's reason.
    std::vector<test::LogRecord> failures = Failures();
    ASSERT_EQ(failures.size(), 1u) << Describe(failures);
    std::wstring prefix = L"Failed to write file '" + destination + L"\\f" + std::to_wstring(whole) + L".bin': Error 112 ";
    EXPECT_WEQ(failures[0].text.substr(0, prefix.size()), prefix);
    EXPECT_GT(failures[0].text.size(), prefix.size());
}

// With workers decoding ahead, the disk fills at the same file and the same
// chunk: the same records, the same files and the same reports; and where the
// host passes no callback (files finished on a thread of their own), the same
// records and files, even where the entries after the one the disk cannot
// take are damaged: their records are not logged, as one thread never
// reaches them.
int __cdecl CountingProgress(ProgressRecord *record) {
    static_cast<std::vector<std::string> *>(record->context)
        ->push_back(std::to_string(record->stage) + " " + std::to_string(record->byteCount) + " " +
                    test::Narrow(record->itemName ? record->itemName : L"-"));
    return DADEZ_PROGRESS_CONTINUE;
}

TEST_P(FullDisk, UnpackingOntoAFullDiskIsTheSameForEveryThreadCount) {
    test::TempDir dir;
    std::vector<robust::ZipEntry> entries;
    for (unsigned i = 0; i < 12; ++i)
        entries.push_back(EntryFor(mode(), "f" + std::to_string(i) + ".bin", test::NoiseBytes(250000, 30 + i)));
    std::wstring archive = dir / L"a.zip";
    ASSERT_TRUE(test::WriteFileBytes(archive, robust::ZipArchive(entries)));
    // The disk of 2 MiB takes eight of the files.
    for (unsigned i = 9; i < entries.size(); ++i) {
        entries[i].crcGiven = true;
        entries[i].crc = 0x12345678;
    }
    std::wstring damagedLate = dir / L"damaged-late.zip";
    ASSERT_TRUE(test::WriteFileBytes(damagedLate, robust::ZipArchive(entries)));
    std::wstring destination = work() + L"\\dest";
    std::string first, firstWithout;
    for (unsigned run = 0; run < 6; ++run) {
        unsigned threads = run % 3 == 0 ? 1 : run % 3 == 1 ? 2 : 8;
        bool callback = run < 3;
        test::ThreadSetting setting(threads);
        test::Records().clear();
        std::vector<std::string> reports;
        int result = test::Dll().decompress((callback ? archive : damagedLate).c_str(), destination.c_str(), mode(),
                                            callback ? CountingProgress : nullptr, callback ? &reports : nullptr);
        std::string seen = "result " + std::to_string(result) + "\n" + Describe(Failures());
        for (const std::string &report : reports) seen += report + "\n";
        for (unsigned i = 0; i < entries.size(); ++i) {
            std::string bytes;
            std::wstring path = destination + L"\\f" + std::to_wstring(i) + L".bin";
            seen += test::Exists(path) && test::ReadFileBytes(path, bytes) ? std::to_string(bytes.size()) + "\n" : "-\n";
        }
        test::RemoveTree(destination);
        std::string &alone = callback ? first : firstWithout;
        if (threads == 1) {
            EXPECT_EQ(result, 1) << "the disk did not fill";
            alone = seen;
        } else {
            EXPECT_EQ(seen, alone) << threads << " threads" << (callback ? "" : ", no callback");
        }
    }
}

TEST_P(FullDisk, PackingOntoAFullDiskKeepsTheSourcesAndReportsFailure) {
    // Mode 0 writes the archive beside its folder, so the sources sit on the small disk too.
    test::TempDir dir;
    std::wstring source = mode() == DADEZ_MODE_STANDARD ? work() + L"\\src" : dir / L"src";
    std::vector<std::string> contents;
    ASSERT_TRUE(CreateDirectoryW(source.c_str(), nullptr));
    unsigned files = mode() == DADEZ_MODE_STANDARD ? 2 : 4;
    for (unsigned i = 0; i < files; ++i) {
        contents.push_back(test::NoiseBytes(700000, 20 + i));
        ASSERT_TRUE(test::WriteFileBytes(source + L"\\f" + std::to_wstring(i) + L".bin", contents.back()));
    }
    std::wstring archive = PackInto(mode(), source, work() + L"\\out.kx");

    int result = test::Dll().compress(source.c_str(), archive.c_str(), mode(), nullptr, nullptr);
    for (unsigned i = 0; i < files; ++i)
        EXPECT_TRUE(HoldsExactly(source + L"\\f" + std::to_wstring(i) + L".bin", contents[i])) << "source " << i;
    // An archive that could not be finished is no success.
    std::vector<std::string> names = EntryNames(archive);
    if (result == 0) {
        EXPECT_EQ(names.size(), files) << "success claimed for an incomplete archive";
    }
    EXPECT_EQ(result, 1) << "entries readable: " << names.size() << Describe(Failures());
    ASSERT_FALSE(Failures().empty());
    // The last record says the archive could not be finished, why, and that
    // what was written is gone; nothing of it stays on the disk.
    const std::wstring last = Failures().back().text;  // a copy: Failures() gives a new list
    EXPECT_NE(last.find(L"finish"), std::wstring::npos) << Describe(Failures());
    EXPECT_NE(last.find(L"Error 112 "), std::wstring::npos) << Describe(Failures());
    EXPECT_NE(last.find(L"the unfinished archive was removed"), std::wstring::npos) << Describe(Failures());
    EXPECT_FALSE(test::Exists(archive)) << "the unfinished archive stays";
    // Before that, the file whose data no longer fitted is named with the
    // system's reason, and the walk goes no further: one record, not one for
    // every file after it.
    int named = 0;
    for (const test::LogRecord &record : Failures()) {
        if (record.text.find(L"Failed to store file '" + source + L"\\f") != 0) continue;
        ++named;
        EXPECT_NE(record.text.find(L"Error 112 "), std::wstring::npos) << test::Narrow(record.text);
    }
    EXPECT_EQ(named, 1) << Describe(Failures());
    EXPECT_EQ(Failures().size(), 2u) << Describe(Failures());
}

TEST_P(FullDisk, TemporaryFilesOnAFullDiskLeaveTheFileOutAndNothingBehind) {
    if (mode() == DADEZ_MODE_STANDARD) GTEST_SKIP() << "only the KX writer uses temporary files";
    test::TempDir dir;
    ASSERT_TRUE(dir.file(L"src\\small.txt", "fits"));
    // Its stream is longer than the writer keeps in memory (4 MiB), so it
    // passes through a temporary file, which the 2 MiB disk cannot hold.
    ASSERT_TRUE(dir.file(L"src\\big.bin", test::NoiseBytes((4u << 20) + 300000, 5)));
    std::wstring archive = dir / L"out.kx";
    wchar_t saved[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
    std::wstring temporary = work() + L"\\tmp\\";
    ASSERT_TRUE(CreateDirectoryW(temporary.c_str(), nullptr));
    SetEnvironmentVariableW(L"TMP", temporary.c_str());
    int result = test::Dll().compress((dir / L"src").c_str(), archive.c_str(), DADEZ_MODE_KX, nullptr, nullptr);
    SetEnvironmentVariableW(L"TMP", saved[0] ? saved : nullptr);

    EXPECT_EQ(result, 1);  // the rest is packed, and the result says a file is missing
    std::vector<test::LogRecord> failures = Failures();
    ASSERT_EQ(failures.size(), 1u) << Describe(failures);
    // Named with the system's reason.
    EXPECT_EQ(failures[0].text.find(L"Failed to compress file '" + (dir / L"src\\big.bin") + L"': Error 112 "), 0u)
        << Describe(failures);
    std::vector<std::string> names = EntryNames(archive);
    EXPECT_TRUE(Contains(names, "small.txt"));
    EXPECT_FALSE(Contains(names, "big.bin"));
    std::vector<std::wstring> left;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((temporary + L"*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (found.cFileName[0] != L'.') left.push_back(found.cFileName);
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    EXPECT_TRUE(left.empty()) << "temporary files left: " << left.size();
}

INSTANTIATE_TEST_SUITE_P(BothFormats, Faults, test::BothModes(), test::ModeName);
INSTANTIATE_TEST_SUITE_P(BothFormats, ArchiveChanged, test::BothModes(), test::ModeName);
INSTANTIATE_TEST_SUITE_P(BothFormats, FullDisk, test::BothModes(), test::ModeName);

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "--hold") {
        // The path in its UTF-16 form, from between the quotes the parent put around it.
        std::wstring line = GetCommandLineW();
        size_t start = line.find(L"--hold \"");
        if (start == std::wstring::npos) return 1;
        start += 8;
        return HoldFile(line.substr(start, line.find(L'"', start) - start).c_str());
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
