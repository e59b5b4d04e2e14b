// The library as a host meets it: its exports and imports, argument checks,
// the logger's installation and the progress record's layout.
#include <cstddef>
#include <cstring>
#include <set>

#include "TestSupport.h"

namespace {

using test::Dll;
using test::Records;
using test::TempDir;

// A module handle is the address its image is mapped at. The returned entry's VirtualAddress is
// relative to that same base, so callers add the two without translating through sections.
const IMAGE_DATA_DIRECTORY &Directory(HMODULE module, int index) {
    auto base = reinterpret_cast<const BYTE *>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    // The headers of this process's own architecture: a host loads only a DLL of its own kind.
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[index];
}

TEST(Library, IsBuiltForTheHostsArchitecture) {
    ASSERT_TRUE(Dll().loaded());
    auto base = reinterpret_cast<const BYTE *>(Dll().module);
    // The file header and the optional header's Magic lie at the same offsets in 32-bit and 64-bit
    // images, so both fields can be read before the kind is known.
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
#ifdef _WIN64
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
#else
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
#endif
    EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
}

TEST(Library, ExportsExactlyItsPlainNames) {
    ASSERT_TRUE(Dll().loaded());
    auto base = reinterpret_cast<const BYTE *>(Dll().module);
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(
        base + Directory(Dll().module, IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
    // Counts named exports only; one exported by ordinal alone would not show here. A wrong count
    // ends the test before the name table is walked.
    ASSERT_EQ(exports->NumberOfNames, 7u);
    auto names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    std::set<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        found.insert(reinterpret_cast<const char *>(base + names[i]));
    // Comparing whole names also catches decorated ones, such as a 32-bit stdcall export with a
    // leading underscore and an @ suffix.
    EXPECT_EQ(found, (std::set<std::string>{"dadezCompressFolder", "dadezDecompressFile", "dadezSetLogger",
                                            "dadezListArchive", "dadezTestArchive", "dadezSetWorkerCount",
                                            "dadezGetVersion"}));
}

TEST(Library, ImportsSystemLibrariesOnly) {
    auto base = reinterpret_cast<const BYTE *>(Dll().module);
    auto import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(
        base + Directory(Dll().module, IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
    const std::set<std::string> system = {"KERNEL32.DLL", "MSVCRT.DLL", "OLE32.DLL", "SHLWAPI.DLL",
                                          "USER32.DLL", "ADVAPI32.DLL"};
    int count = 0;
    // The import table has no count: a descriptor whose fields are zero ends it, so a zero Name
    // stops the walk.
    for (; import->Name; ++import, ++count) {
        std::string name = reinterpret_cast<const char *>(base + import->Name);
        // Windows matches DLL names without regard to case, so KERNEL32.dll and kernel32.dll must
        // both find the entry in the set. The inner cast matters because toupper is undefined for
        // negative char values.
        for (char &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(system.count(name)) << name;
    }
    // Without this, an empty import table would pass, as the loop would check nothing.
    EXPECT_GT(count, 0);
}

// The record as hosts of every compiler lay it out: four-byte integers, then
// pointers of the architecture's size, each at its natural alignment, and the
// record padded to a multiple of a pointer.
TEST(ProgressRecordLayout, MembersSitWhereEveryCompilerPutsThem) {
#ifdef _WIN64
    static_assert(sizeof(void *) == 8, "x64 pointers");
    static_assert(offsetof(ProgressRecord, stage) == 0, "stage");
    static_assert(offsetof(ProgressRecord, byteCount) == 4, "byteCount");
    static_assert(offsetof(ProgressRecord, context) == 8, "context");
    static_assert(offsetof(ProgressRecord, itemName) == 16, "itemName");
    static_assert(offsetof(ProgressRecord, itemPath) == 24, "itemPath");
    static_assert(offsetof(ProgressRecord, isFolder) == 32, "isFolder");
    // The pointer needs a multiple of eight, so the bytes between isFolder and 40 include padding.
    // It ends at 48, already a multiple of eight, which leaves no padding at the end.
    static_assert(offsetof(ProgressRecord, callback) == 40, "callback");
    static_assert(sizeof(ProgressRecord) == 48, "size");
#else
    static_assert(sizeof(void *) == 4, "x86 pointers");
    static_assert(offsetof(ProgressRecord, stage) == 0, "stage");
    static_assert(offsetof(ProgressRecord, byteCount) == 4, "byteCount");
    static_assert(offsetof(ProgressRecord, context) == 8, "context");
    static_assert(offsetof(ProgressRecord, itemName) == 12, "itemName");
    static_assert(offsetof(ProgressRecord, itemPath) == 16, "itemPath");
    static_assert(offsetof(ProgressRecord, isFolder) == 20, "isFolder");
    // With four-byte pointers the callback starts at 24 and ends at 28, the size of the whole
    // record.
    static_assert(offsetof(ProgressRecord, callback) == 24, "callback");
    static_assert(sizeof(ProgressRecord) == 28, "size");
#endif
    // The checks above are made at compile time: a wrong offset stops the build, and the test has
    // nothing left to do when it runs.
    SUCCEED();
}

// What the DLL itself writes, read at the documented byte offsets rather than
// through the header's members: a host in another language declares the record
// from those numbers alone.
struct RawLayout {
    size_t context, itemName, itemPath, isFolder, callback;
};
#ifdef _WIN64
constexpr RawLayout kRaw = {8, 16, 24, 32, 40};
#else
constexpr RawLayout kRaw = {8, 12, 16, 20, 24};
#endif

// One of these is handed to each library call as the callback's context. RawReader only counts,
// and the test judges the totals after the call has returned.
struct RawSeen {
    int reports = 0, misplaced = 0, unpackedFolders = 0;
};

// Copying the bytes out avoids reading through a pointer of another type, which would break the
// aliasing rules.
template <class T> T RawAt(const ProgressRecord *record, size_t offset) {
    T value;
    memcpy(&value, reinterpret_cast<const unsigned char *>(record) + offset, sizeof value);
    return value;
}

// Reaches its counters through the context read at its raw offset, so the reports add up only when
// the library put the pointer there. It always answers with the continue value, so that the call
// is not stopped by the callback.
int __cdecl RawReader(ProgressRecord *record) {
    auto *seen = static_cast<RawSeen *>(RawAt<void *>(record, kRaw.context));
    ++seen->reports;
    int stage = RawAt<int>(record, 0);
    auto name = RawAt<const wchar_t *>(record, kRaw.itemName);
    auto path = RawAt<const wchar_t *>(record, kRaw.itemPath);
    if (RawAt<ProgressCallback>(record, kRaw.callback) != &RawReader) ++seen->misplaced;
    // Both sides must agree: a data report has neither name nor path, and a report of another
    // stage has at least one of them.
    if ((stage == DADEZ_STAGE_DATA) != (name == nullptr && path == nullptr)) ++seen->misplaced;
    // The stage test comes first and keeps the search away from data reports, whose path is null.
    // The only file packed is src\sub\a.txt, so the paths of the other reports are expected to
    // contain "sub".
    if (stage != DADEZ_STAGE_DATA && (wcsstr(path, L"sub") == nullptr)) ++seen->misplaced;
    if (RawAt<unsigned char>(record, kRaw.isFolder)) ++seen->unpackedFolders;
    return DADEZ_PROGRESS_CONTINUE;
}

TEST(ProgressRecordLayout, TheLibraryWritesTheDocumentedOffsets) {
    ASSERT_TRUE(Dll().loaded());
    TempDir dir;
    ASSERT_TRUE(dir.file(L"src\\sub\\a.txt", std::string(100000, 'a')));
    for (int mode : {DADEZ_MODE_STANDARD, DADEZ_MODE_KX}) {
        SCOPED_TRACE(mode);
        RawSeen packed, unpacked;
        std::wstring archive = mode == DADEZ_MODE_KX ? dir / L"src.kx" : dir / L"src.zip";
        ASSERT_EQ(Dll().compress((dir / L"src").c_str(), archive.c_str(), mode, RawReader, &packed), 0);
        std::wstring out = dir / (mode == DADEZ_MODE_KX ? L"out1" : L"out0");
        ASSERT_EQ(Dll().decompress(archive.c_str(), out.c_str(), mode, RawReader, &unpacked), 0);
        // A misplaced count of zero would also come from a callback that was never called, so a
        // least number of reports is required too.
        EXPECT_GE(packed.reports, 3);
        EXPECT_GE(unpacked.reports, 3);
        EXPECT_EQ(packed.misplaced + unpacked.misplaced, 0);
        EXPECT_EQ(packed.unpackedFolders, 0);
        EXPECT_EQ(unpacked.unpackedFolders, mode == DADEZ_MODE_KX ? 1 : 0);  // the KX archive's one directory entry
    }
}

// Installs the recording callback before each test and removes it afterwards. The records are
// shared between tests, so SetUp empties them, and a test that counts records per round clears
// them again itself.
class Boundary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dll().loaded());
        EXPECT_EQ(Dll().setLogger(test::RecordingCallback, nullptr), 0);
        Records().clear();
    }
    // Runs after a failed ASSERT in the test body too, so the callback does not stay installed for
    // later tests.
    void TearDown() override { Dll().setLogger(nullptr, nullptr); }
};

TEST_F(Boundary, NullTextsAndUnknownModesFailSilentlyTouchingNothing) {
    TempDir dir;
    std::wstring source = dir / L"src";
    ASSERT_TRUE(dir.file(L"src\\a.txt", "a"));
    std::wstring archive = dir / L"out.kx";
    std::wstring destination = dir / L"dest";

    for (int mode : {DADEZ_MODE_STANDARD, DADEZ_MODE_KX}) {
        // One text is null at a time and the other is valid, so each refusal is down to that one
        // argument, in both modes.
        EXPECT_EQ(Dll().compress(nullptr, archive.c_str(), mode, nullptr, nullptr), 1);
        EXPECT_EQ(Dll().compress(source.c_str(), nullptr, mode, nullptr, nullptr), 1);
        EXPECT_EQ(Dll().decompress(nullptr, destination.c_str(), mode, nullptr, nullptr), 1);
        EXPECT_EQ(Dll().decompress(archive.c_str(), nullptr, mode, nullptr, nullptr), 1);
    }
    for (int mode : {2, -1, 100}) {  // no such modes
        // The paths are usable here, which leaves the mode as the reason for the refusal.
        EXPECT_EQ(Dll().compress(source.c_str(), archive.c_str(), mode, nullptr, nullptr), 1);
        EXPECT_EQ(Dll().decompress(archive.c_str(), destination.c_str(), mode, nullptr, nullptr), 1);
    }
    EXPECT_TRUE(Records().empty());
    EXPECT_FALSE(test::Exists(archive));
    // No call names this path: the check covers an archive made under the source folder's name.
    EXPECT_FALSE(test::Exists(dir / L"src.zip"));
    EXPECT_FALSE(test::Exists(destination));
}

TEST_F(Boundary, KxArchiveThatCannotBeCreatedGivesOneRecordWithThePathAsPassed) {
    TempDir dir;
    ASSERT_TRUE(dir.folder(L"src"));
    // The parent folders are missing too, so Windows reports error 3, path not found, rather than
    // 2, file not found.
    std::wstring unreachable = dir / L"no\\such\\folder\\out.kx";
    for (const std::wstring &archive : {unreachable, std::wstring()}) {
        Records().clear();
        EXPECT_EQ(Dll().compress((dir / L"src").c_str(), archive.c_str(), DADEZ_MODE_KX, nullptr, nullptr), 1);
        // Stops the test unless there is exactly one record, since the next line reads the first.
        ASSERT_EQ(Records().size(), 1u);
        const test::LogRecord &r = Records()[0];
        EXPECT_EQ(r.level, DADEZ_LOG_FAILURE);
        EXPECT_WEQ(r.module, L"DADEZ");
        EXPECT_WEQ(r.tag, L"DAdezHandler");
        EXPECT_TRUE(r.reserved1.empty() && r.reserved2.empty());
        // The format is recorded with its placeholders unfilled, apart from the finished text
        // checked below.
        EXPECT_WEQ(r.format, L"opening zip %s failed %s");
        // The record's words as before, then why: the system's error text,
        // or for an empty path, which reaches no system call, words.
        std::wstring why = archive.empty() ? L"the archive's path cannot be used" : L"Error 3 ";
        // Only the start is compared, because the wording after the error number comes from the
        // system and varies with its language. For the empty path the expected start has two
        // spaces after "zip", with nothing between them.
        EXPECT_EQ(r.text.find(L"opening zip " + archive + L" failed " + why), 0u) << test::Narrow(r.text);
    }
}

TEST_F(Boundary, UnpackingAMissingArchiveCreatesNothingAndSaysWhy) {
    TempDir dir;
    const struct {
        int mode;
        const wchar_t *module;
        const wchar_t *tag;
    } routes[] = {{DADEZ_MODE_STANDARD, L"ReziZodar", L"UnzipHandler"}, {DADEZ_MODE_KX, L"DADEZ", L"KXUnzipHandler"}};
    // The same missing file goes through both modes, which must give the same text but each under
    // its own module and tag.
    for (const auto &route : routes) {
        Records().clear();
        EXPECT_EQ(Dll().decompress((dir / L"missing.zip").c_str(), (dir / L"dest").c_str(), route.mode,
                                   nullptr, nullptr),
                  1);
        ASSERT_EQ(Records().size(), 1u);
        const test::LogRecord &r = Records()[0];
        EXPECT_EQ(r.level, DADEZ_LOG_FAILURE);
        EXPECT_WEQ(r.module, route.module);
        EXPECT_WEQ(r.tag, route.tag);
        // The system's reason, never an empty "Error 0".
        std::wstring prefix = L"Cannot open archive '" + (dir / L"missing.zip") + L"': Error 2 ";
        EXPECT_WEQ(r.text.substr(0, prefix.size()), prefix);
        // Something must follow the number and its space: the system's own description of the
        // error.
        EXPECT_GT(r.text.size(), prefix.size());
    }
    EXPECT_FALSE(test::Exists(dir / L"dest"));
}

TEST_F(Boundary, SetLoggerAlwaysAnswersZero) {
    test::RecordingLogger logger = test::MakeRecordingLogger();
    EXPECT_EQ(Dll().setLogger(nullptr, nullptr), 0);
    EXPECT_EQ(Dll().setLogger(nullptr, reinterpret_cast<Logger *>(&logger)), 0);
    // This leaves a pointer to the local logger installed when the test body ends. TearDown sets
    // it back to null before another test calls the library.
    EXPECT_EQ(Dll().setLogger(test::RecordingCallback, reinterpret_cast<Logger *>(&logger)), 0);
    EXPECT_EQ(logger.otherCalls, 0);
}

}  // namespace
