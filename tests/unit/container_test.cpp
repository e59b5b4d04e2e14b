// The container over UTF-16 archive paths: create, fill, list and read back.
#include "util/ZipContainer.h"
#include "TestSupport.h"

namespace {

using test::TempDir;

const char kName[] = "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\\\xE6\x95\xB0\xE6\x8D\xAE.txt";  // данны\数据.txt

bool AddEntry(zipFile archive, const char *name, const std::string &data) {
    zip_fileinfo info = {};
    if (zipOpenNewFileInZip(archive, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK)
        return false;
    bool ok = zipWriteInFileInZip(archive, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
    zipCloseFileInZip(archive);
    return ok;
}

TEST(Container, NonAnsiArchivePathRoundTripsNameBytesAndData) {
    TempDir dir;
    ASSERT_TRUE(dir.folder(L"\u0430\u0440\u0445\u0438\u0432 \u6863\u6848"));
    std::wstring path = dir / L"\u0430\u0440\u0445\u0438\u0432 \u6863\u6848\\\u0444\u0430\u0439\u043B.zip";
    std::string data = test::TextBytes(100000);

    zipFile writer = CreateArchiveUtf16(path.c_str());
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(AddEntry(writer, kName, data));
    zipClose(writer, nullptr);
    ASSERT_TRUE(test::Exists(path));

    unzFile reader = OpenArchiveUtf16(path.c_str());
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(unzGoToFirstFile(reader), UNZ_OK);
    char name[261] = {};
    unz_file_info info;
    ASSERT_EQ(unzGetCurrentFileInfo(reader, &info, name, 260, nullptr, 0, nullptr, 0), UNZ_OK);
    EXPECT_STREQ(name, kName);
    EXPECT_EQ(info.flag & 0x800, 0ul);
    ASSERT_EQ(unzOpenCurrentFilePassword(reader, nullptr), UNZ_OK);
    std::string back(data.size() + 10, '\0');
    int got = unzReadCurrentFile(reader, &back[0], static_cast<unsigned>(back.size()));
    EXPECT_EQ(got, static_cast<int>(data.size()));
    back.resize(got > 0 ? got : 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(unzCloseCurrentFile(reader), UNZ_OK);
    unzClose(reader);
}

TEST(Container, CreatingEmptiesAnExistingFileAndLocksItWhileWriting) {
    TempDir dir;
    std::wstring path = dir / L"locked.zip";
    ASSERT_TRUE(test::WriteFileBytes(path, std::string(5000, 'z')));

    zipFile writer = CreateArchiveUtf16(path.c_str());
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(CreateArchiveUtf16(path.c_str()), nullptr);
    EXPECT_EQ(OpenArchiveUtf16(path.c_str()), nullptr);
    zipClose(writer, nullptr);

    std::string bytes;
    ASSERT_TRUE(test::ReadFileBytes(path, bytes));
    EXPECT_EQ(bytes.size(), 22u);  // only the end record of an empty archive
}

TEST(Container, MissingFilesAndNonArchivesDoNotOpen) {
    TempDir dir;
    EXPECT_EQ(OpenArchiveUtf16((dir / L"missing.zip").c_str()), nullptr);
    ASSERT_TRUE(test::WriteFileBytes(dir / L"text.zip", test::TextBytes(3000)));
    EXPECT_EQ(OpenArchiveUtf16((dir / L"text.zip").c_str()), nullptr);
    EXPECT_EQ(OpenFileUtf16(nullptr, nullptr, ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING),
              nullptr);
    EXPECT_EQ(OpenFileUtf16(nullptr, reinterpret_cast<const char *>(L"x"), 0), nullptr);
}

TEST(Container, PositionsBeyondTwoGiBReachTheContainer) {
    TempDir dir;
    std::wstring path = dir / L"sparse.bin";
    zlib_filefunc_def functions = Utf16FileFunctions();
    voidpf stream = functions.zopen_file(nullptr, reinterpret_cast<const char *>(path.c_str()),
                                         ZLIB_FILEFUNC_MODE_CREATE | ZLIB_FILEFUNC_MODE_WRITE);
    ASSERT_NE(stream, nullptr);
    const unsigned long threeGiB = 3ul << 30;
    EXPECT_EQ(functions.zseek_file(nullptr, stream, threeGiB, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(functions.zwrite_file(nullptr, stream, "x", 1), 1ul);
    EXPECT_EQ(static_cast<unsigned long>(functions.ztell_file(nullptr, stream)), threeGiB + 1);
    EXPECT_EQ(functions.zseek_file(nullptr, stream, 0, ZLIB_FILEFUNC_SEEK_END), 0);
    EXPECT_EQ(static_cast<unsigned long>(functions.ztell_file(nullptr, stream)), threeGiB + 1);
    EXPECT_EQ(functions.zseek_file(nullptr, stream, 0, 7), -1);
    functions.zclose_file(nullptr, stream);
}

}  // namespace
