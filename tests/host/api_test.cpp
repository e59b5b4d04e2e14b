// The library as a host meets it: its exports and imports, argument checks,
// the logger's installation and the progress record's layout.
#include <cstddef>
#include <set>

#include "TestSupport.h"

namespace {

using test::Dll;
using test::Records;
using test::TempDir;

const IMAGE_DATA_DIRECTORY &Directory(HMODULE module, int index) {
    auto base = reinterpret_cast<const BYTE *>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[index];
}

TEST(Library, ExportsExactlyThreePlainNames) {
    ASSERT_TRUE(Dll().loaded());
    auto base = reinterpret_cast<const BYTE *>(Dll().module);
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(
        base + Directory(Dll().module, IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
    ASSERT_EQ(exports->NumberOfNames, 3u);
    auto names = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    std::set<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        found.insert(reinterpret_cast<const char *>(base + names[i]));
    EXPECT_EQ(found, (std::set<std::string>{"dadezCompressFolder", "dadezDecompressFile", "dadezSetLogger"}));
}

TEST(Library, ImportsSystemLibrariesOnly) {
    auto base = reinterpret_cast<const BYTE *>(Dll().module);
    auto import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(
        base + Directory(Dll().module, IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
    const std::set<std::string> system = {"KERNEL32.DLL", "MSVCRT.DLL", "OLE32.DLL", "SHLWAPI.DLL",
                                          "USER32.DLL", "ADVAPI32.DLL"};
    int count = 0;
    for (; import->Name; ++import, ++count) {
        std::string name = reinterpret_cast<const char *>(base + import->Name);
        for (char &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(system.count(name)) << name;
    }
    EXPECT_GT(count, 0);
}

TEST(ProgressRecordLayout, MembersSitWhereEveryCompilerPutsThem) {
    static_assert(offsetof(ProgressRecord, stage) == 0, "stage");
    static_assert(offsetof(ProgressRecord, byteCount) == 4, "byteCount");
    static_assert(offsetof(ProgressRecord, context) == 8, "context");
    static_assert(offsetof(ProgressRecord, itemName) == 12, "itemName");
    static_assert(offsetof(ProgressRecord, itemPath) == 16, "itemPath");
    static_assert(offsetof(ProgressRecord, isFolder) == 20, "isFolder");
    static_assert(offsetof(ProgressRecord, callback) == 24, "callback");
    static_assert(sizeof(ProgressRecord) == 28, "size");
    SUCCEED();
}

class Boundary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dll().loaded());
        EXPECT_EQ(Dll().setLogger(test::RecordingCallback, nullptr), 0);
        Records().clear();
    }
    void TearDown() override { Dll().setLogger(nullptr, nullptr); }
};

TEST_F(Boundary, NullTextsAndUnknownModesFailSilentlyTouchingNothing) {
    TempDir dir;
    std::wstring source = dir / L"src";
    ASSERT_TRUE(dir.file(L"src\\a.txt", "a"));
    std::wstring archive = dir / L"out.kx";
    std::wstring destination = dir / L"dest";

    for (int mode : {0, 1}) {
        EXPECT_EQ(Dll().compress(nullptr, archive.c_str(), mode, nullptr, nullptr), 1);
        EXPECT_EQ(Dll().compress(source.c_str(), nullptr, mode, nullptr, nullptr), 1);
        EXPECT_EQ(Dll().decompress(nullptr, destination.c_str(), mode, nullptr, nullptr), 1);
        EXPECT_EQ(Dll().decompress(archive.c_str(), nullptr, mode, nullptr, nullptr), 1);
    }
    for (int mode : {2, -1, 100}) {
        EXPECT_EQ(Dll().compress(source.c_str(), archive.c_str(), mode, nullptr, nullptr), 1);
        EXPECT_EQ(Dll().decompress(archive.c_str(), destination.c_str(), mode, nullptr, nullptr), 1);
    }
    EXPECT_TRUE(Records().empty());
    EXPECT_FALSE(test::Exists(archive));
    EXPECT_FALSE(test::Exists(dir / L"src.zip"));
    EXPECT_FALSE(test::Exists(destination));
}

TEST_F(Boundary, KxArchiveThatCannotBeCreatedGivesOneRecordWithThePathAsPassed) {
    TempDir dir;
    ASSERT_TRUE(dir.folder(L"src"));
    std::wstring unreachable = dir / L"no\\such\\folder\\out.kx";
    for (const std::wstring &archive : {unreachable, std::wstring()}) {
        Records().clear();
        EXPECT_EQ(Dll().compress((dir / L"src").c_str(), archive.c_str(), 1, nullptr, nullptr), 1);
        ASSERT_EQ(Records().size(), 1u);
        const test::LogRecord &r = Records()[0];
        EXPECT_EQ(r.level, 50);
        EXPECT_WEQ(r.module, L"DADEZ");
        EXPECT_WEQ(r.tag, L"DAdezHandler");
        EXPECT_TRUE(r.reserved1.empty() && r.reserved2.empty());
        EXPECT_WEQ(r.format, L"opening zip %s failed ");
        EXPECT_WEQ(r.text, L"opening zip " + archive + L" failed ");
    }
}

TEST_F(Boundary, UnpackingAMissingArchiveCreatesNothingAndSaysWhy) {
    TempDir dir;
    const struct {
        int mode;
        const wchar_t *module;
        const wchar_t *tag;
    } routes[] = {{0, L"ReziZodar", L"UnzipHandler"}, {1, L"DADEZ", L"KXUnzipHandler"}};
    for (const auto &route : routes) {
        Records().clear();
        EXPECT_EQ(Dll().decompress((dir / L"missing.zip").c_str(), (dir / L"dest").c_str(), route.mode,
                                   nullptr, nullptr),
                  1);
        ASSERT_EQ(Records().size(), 1u);
        const test::LogRecord &r = Records()[0];
        EXPECT_EQ(r.level, 50);
        EXPECT_WEQ(r.module, route.module);
        EXPECT_WEQ(r.tag, route.tag);
        // The system's reason, never an empty "Error 0".
        std::wstring prefix = L"Cannot open archive '" + (dir / L"missing.zip") + L"': Error 2 ";
        EXPECT_WEQ(r.text.substr(0, prefix.size()), prefix);
        EXPECT_GT(r.text.size(), prefix.size());
    }
    EXPECT_FALSE(test::Exists(dir / L"dest"));
}

TEST_F(Boundary, SetLoggerAlwaysAnswersZero) {
    test::RecordingLogger logger = test::MakeRecordingLogger();
    EXPECT_EQ(Dll().setLogger(nullptr, nullptr), 0);
    EXPECT_EQ(Dll().setLogger(nullptr, reinterpret_cast<Logger *>(&logger)), 0);
    EXPECT_EQ(Dll().setLogger(test::RecordingCallback, reinterpret_cast<Logger *>(&logger)), 0);
    EXPECT_EQ(logger.otherCalls, 0);
}

}  // namespace
