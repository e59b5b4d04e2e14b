// The container over UTF-16 archive paths: create, fill, list and read back.
#include "container/ArchiveStream.h"
#include "container/ZipContainer.h"
#include "TestSupport.h"

#include <algorithm>

namespace {

using test::TempDir;

// Each hex escape takes in all hex digits that follow it. Here a backslash or a dot ends each run;
// a letter from a to f put there would change the byte.
const char kName[] = "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\\\xE6\x95\xB0\xE6\x8D\xAE.txt";  // данны\数据.txt

// Adds one deflated entry with a single write. The entry is closed even when the write fails,
// because closing is what finishes the compressed data and the entry's header, and the next entry
// can only be opened after it.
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
    // Creating an archive does not create its parent folder, so the folder is made first.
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
    // The size passed is one less than the zeroed buffer, so a name that fills all 260 bytes still
    // ends with a zero.
    ASSERT_EQ(unzGetCurrentFileInfo(reader, &info, name, 260, nullptr, 0, nullptr, 0), UNZ_OK);
    EXPECT_STREQ(name, kName);
    // Bit 11 of the zip flags marks a name as UTF-8. The container leaves it clear and stores the
    // name's bytes as they were given.
    EXPECT_EQ(info.flag & 0x800, 0ul);
    ASSERT_EQ(unzOpenCurrentFilePassword(reader, nullptr), UNZ_OK);
    // The ten spare bytes let a read that returns too much show up in the count.
    std::string back(data.size() + 10, '\0');
    int got = unzReadCurrentFile(reader, &back[0], static_cast<unsigned>(back.size()));
    EXPECT_EQ(got, static_cast<int>(data.size()));
    back.resize(got > 0 ? got : 0);
    EXPECT_EQ(back, data);
    // Once all data has been read, closing the entry also compares its CRC, so this checks more
    // than the release of the reader.
    EXPECT_EQ(unzCloseCurrentFile(reader), UNZ_OK);
    unzClose(reader);
}

TEST(Container, CreatingEmptiesAnExistingFileAndLocksItWhileWriting) {
    TempDir dir;
    std::wstring path = dir / L"locked.zip";
    // The old 5000 bytes would show in the final size if creating the archive did not empty the
    // file.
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
    // The open callback is called directly here: it refuses a null name, and a mode of 0, which
    // asks neither to read nor to create.
    EXPECT_EQ(OpenFileUtf16(nullptr, nullptr, ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING),
              nullptr);
    EXPECT_EQ(OpenFileUtf16(nullptr, reinterpret_cast<const char *>(L"x"), 0), nullptr);
}

TEST(Container, PositionsBeyondTwoGiBReachTheContainer) {
    TempDir dir;
    std::wstring path = dir / L"sparse.bin";
    // The function table types file names as const char *, so the UTF-16 path is passed through a
    // cast and the callbacks read it as wide text.
    zlib_filefunc_def functions = Utf16FileFunctions();
    voidpf stream = functions.zopen_file(nullptr, reinterpret_cast<const char *>(path.c_str()),
                                         ZLIB_FILEFUNC_MODE_CREATE | ZLIB_FILEFUNC_MODE_WRITE);
    ASSERT_NE(stream, nullptr);
    // 3 GiB fits an unsigned 32-bit long but not a signed one. The tell callback returns a signed
    // long, so its result is cast back before it is compared.
    const unsigned long threeGiB = 3ul << 30;
    EXPECT_EQ(functions.zseek_file(nullptr, stream, threeGiB, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(functions.zwrite_file(nullptr, stream, "x", 1), 1ul);
    EXPECT_EQ(static_cast<unsigned long>(functions.ztell_file(nullptr, stream)), threeGiB + 1);
    // The end must count the byte just written, whether or not it has left the write buffer.
    EXPECT_EQ(functions.zseek_file(nullptr, stream, 0, ZLIB_FILEFUNC_SEEK_END), 0);
    EXPECT_EQ(static_cast<unsigned long>(functions.ztell_file(nullptr, stream)), threeGiB + 1);
    EXPECT_EQ(functions.zseek_file(nullptr, stream, 0, 7), -1);
    functions.zclose_file(nullptr, stream);
}

TEST(ArchiveStream, WindowAndWriteBufferRules) {
    using namespace ArchiveIo;
    // The arguments are the window's start, its length and a position; the result is how many
    // bytes the window holds from there on. A window of 50 bytes at 100 covers 100 to 149, so one
    // byte is left at 149 and none at 150.
    EXPECT_EQ(BytesInWindow(100, 50, 99), 0u);
    EXPECT_EQ(BytesInWindow(100, 50, 100), 50u);
    EXPECT_EQ(BytesInWindow(100, 50, 149), 1u);
    EXPECT_EQ(BytesInWindow(100, 50, 150), 0u);
    EXPECT_EQ(BytesInWindow(100, 0, 100), 0u);
    EXPECT_EQ(WindowStartFor(kWindowBytes - 1), 0u);
    EXPECT_EQ(WindowStartFor(3ull * kWindowBytes + 5), 3ull * kWindowBytes);
    // Positions are rounded down to a whole window. This one is already a multiple and lies above
    // 4 GiB, so it must come back uncut.
    EXPECT_EQ(WindowStartFor(5ull << 30), 5ull << 30);

    // The first three values describe the buffer: file position of its first byte, bytes held and
    // capacity. The write must begin within or right after the held bytes and end by start plus
    // capacity: 110 + 6 = 116 = 100 + 16 fits, 7 bytes do not.
    struct Case {
        uint64_t start;
        size_t length, capacity;
        uint64_t position;
        size_t size;
        bool fits;
    } cases[] = {
        {0, 0, 16, 1000, 16, true},   // an empty buffer starts wherever the write is
        {0, 0, 16, 1000, 17, false},  // larger than the buffer
        {100, 10, 16, 110, 6, true},  // appends up to the capacity
        {100, 10, 16, 110, 7, false},
        {100, 10, 16, 104, 4, true},  // a patch of held bytes
        {100, 10, 16, 99, 4, false},  // before the held bytes
        {100, 10, 16, 111, 1, false}, // a gap after them
    };
    for (const Case &c : cases)
        EXPECT_EQ(FitsWriteBuffer(c.start, c.length, c.capacity, c.position, c.size), c.fits)
            << c.start << "+" << c.length << " write " << c.size << " at " << c.position;
}

// Writes, patches and reads in the container's patterns and at random, through
// the table, against a copy of the file kept in memory.
TEST(ArchiveStream, ReadsAndWritesMatchTheFileWhateverTheOrder) {
    TempDir dir;
    std::wstring path = dir / L"stream.bin";
    zlib_filefunc_def functions = Utf16FileFunctions();
    const char *name = reinterpret_cast<const char *>(path.c_str());
    std::string model;
    std::string noise = test::NoiseBytes(300000, 3);
    unsigned long seed = 12345;
    // The fixed seed makes a failing step repeatable. The low 8 bits are dropped because they
    // repeat in short cycles. The bound must not be 0, as it is a divisor.
    auto next = [&seed](unsigned long below) {
        seed = seed * 1103515245ul + 12345ul;
        return (seed >> 8) % below;
    };

    voidpf out = functions.zopen_file(nullptr, name, ZLIB_FILEFUNC_MODE_CREATE | ZLIB_FILEFUNC_MODE_WRITE);
    ASSERT_NE(out, nullptr);
    for (int step = 0; step < 400; ++step) {
        unsigned long kind = next(10);
        // Of ten kinds, 0 is a large entry, 1 to 5 are small ones, 6 and 7 overwrite old bytes,
        // and 8 and 9 only seek. An empty model forces an entry, since the patch branch would call
        // next(0).
        if (kind < 6 || model.empty()) {
            // An entry: its header, data of any size, then the header patched.
            size_t header = model.size();
            // The largest entry has 219999 bytes, which leaves room to pick a start within the
            // 300000 bytes of noise.
            size_t size = kind == 0 ? 70000 + next(150000) : 1 + next(9000);
            const char *data = noise.data() + next(static_cast<unsigned long>(noise.size() - size));
            ASSERT_EQ(functions.zwrite_file(nullptr, out, "HEADER--", 8), 8ul);
            ASSERT_EQ(functions.zwrite_file(nullptr, out, data, size), size);
            model += "HEADER--";
            model.append(data, size);
            ASSERT_EQ(functions.zseek_file(nullptr, out, header + 4, ZLIB_FILEFUNC_SEEK_SET), 0);
            ASSERT_EQ(functions.zwrite_file(nullptr, out, "CRC!", 4), 4ul);
            model.replace(header + 4, 4, "CRC!");
            ASSERT_EQ(functions.zseek_file(nullptr, out, model.size(), ZLIB_FILEFUNC_SEEK_SET), 0);
        } else if (kind < 8) {
            size_t at = next(static_cast<unsigned long>(model.size()));
            // The patch is cut at the end of the model, so it never makes the file longer.
            size_t size = std::min<size_t>(1 + next(100000), model.size() - at);
            ASSERT_EQ(functions.zseek_file(nullptr, out, at, ZLIB_FILEFUNC_SEEK_SET), 0);
            ASSERT_EQ(functions.zwrite_file(nullptr, out, noise.data(), size), size);
            model.replace(at, size, noise.data(), size);
            ASSERT_EQ(functions.zseek_file(nullptr, out, 0, ZLIB_FILEFUNC_SEEK_END), 0);
        } else {
            ASSERT_EQ(functions.zseek_file(nullptr, out, 0, ZLIB_FILEFUNC_SEEK_END), 0);
        }
        // Each branch leaves the stream at the end of the file, which is where the next entry
        // starts.
        ASSERT_EQ(static_cast<unsigned long>(functions.ztell_file(nullptr, out)), model.size()) << "step " << step;
    }
    EXPECT_EQ(functions.zerror_file(nullptr, out), 0);
    ASSERT_EQ(functions.zclose_file(nullptr, out), 0);
    std::string written;
    ASSERT_TRUE(test::ReadFileBytes(path, written));
    ASSERT_EQ(written.size(), model.size());
    // Compared as a truth value, because ASSERT_EQ would put the contents of both strings into the
    // failure message.
    ASSERT_TRUE(written == model);

    voidpf in = functions.zopen_file(nullptr, name, ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
    ASSERT_NE(in, nullptr);
    std::string got(200000, '\0');
    // The end-record search: backwards from the end in small steps.
    for (size_t back = 1024; back < 140000 && back <= model.size(); back += 1024) {
        size_t at = model.size() - back;
        ASSERT_EQ(functions.zseek_file(nullptr, in, at, ZLIB_FILEFUNC_SEEK_SET), 0);
        // Each step goes back 1024 bytes but reads 1028, so neighbouring reads share 4 bytes and a
        // 4-byte signature across the border is seen whole. The first read gets only 1024, as the
        // file ends there.
        ASSERT_EQ(functions.zread_file(nullptr, in, &got[0], 1028), std::min<size_t>(1028, back));
        ASSERT_EQ(got.compare(0, std::min<size_t>(1028, back), model, at, std::min<size_t>(1028, back)), 0);
    }
    for (int step = 0; step < 600; ++step) {
        // The position can lie up to 9 bytes past the end, where a read must return 0 bytes and
        // leave the position alone.
        size_t at = next(static_cast<unsigned long>(model.size() + 10));
        // Every seventh read is large, at most 199999 bytes, which the 200000 bytes of got can
        // hold.
        size_t size = step % 7 == 0 ? 60000 + next(140000) : 1 + next(3000);
        ASSERT_EQ(functions.zseek_file(nullptr, in, at, ZLIB_FILEFUNC_SEEK_SET), 0);
        size_t expected = at >= model.size() ? 0 : std::min(size, model.size() - at);
        ASSERT_EQ(functions.zread_file(nullptr, in, &got[0], size), expected) << "read at " << at;
        // compare throws if its start lies past the end of the model, so the position is capped
        // even when nothing is expected.
        ASSERT_EQ(got.compare(0, expected, model, std::min(at, model.size()), expected), 0) << "read at " << at;
        // Reading on from there continues where the read ended.
        ASSERT_EQ(static_cast<unsigned long>(functions.ztell_file(nullptr, in)), at + expected);
    }
    EXPECT_EQ(functions.zerror_file(nullptr, in), 0);
    EXPECT_EQ(functions.zclose_file(nullptr, in), 0);

    // Opened for reading and writing: what is written is what is read next.
    voidpf both = functions.zopen_file(nullptr, name, ZLIB_FILEFUNC_MODE_EXISTING | ZLIB_FILEFUNC_MODE_READ |
                                                          ZLIB_FILEFUNC_MODE_WRITE);
    ASSERT_NE(both, nullptr);
    // This read covers the bytes patched next, so a window kept from it without the patch would
    // give old data below.
    ASSERT_EQ(functions.zread_file(nullptr, both, &got[0], 100), 100ul);
    ASSERT_EQ(functions.zseek_file(nullptr, both, 40, ZLIB_FILEFUNC_SEEK_SET), 0);
    ASSERT_EQ(functions.zwrite_file(nullptr, both, "patched", 7), 7ul);
    ASSERT_EQ(functions.zseek_file(nullptr, both, 38, ZLIB_FILEFUNC_SEEK_SET), 0);
    ASSERT_EQ(functions.zread_file(nullptr, both, &got[0], 11), 11ul);
    // Bytes 38 and 39 are old, 40 to 46 are the patch, and 47 and 48 are old again.
    EXPECT_EQ(got.substr(0, 11), model.substr(38, 2) + "patched" + model.substr(47, 2));
    EXPECT_EQ(functions.zclose_file(nullptr, both), 0);
}

TEST(ArchiveStream, AWriteThatFailsOnceHeldIsReportedOnClosing) {
    TempDir dir;
    std::wstring path = dir / L"read-only-stream.bin";
    ASSERT_TRUE(test::WriteFileBytes(path, "existing"));
    zlib_filefunc_def functions = Utf16FileFunctions();
    voidpf stream = functions.zopen_file(nullptr, reinterpret_cast<const char *>(path.c_str()),
                                         ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
    ASSERT_NE(stream, nullptr);
    // Opened for reading only: the bytes are taken into the buffer, and the
    // failure comes when they go to the file.
    functions.zwrite_file(nullptr, stream, "more", 4);
    // Closing is the last point where the lost bytes can be noticed, so a caller that writes must
    // check this result.
    EXPECT_NE(functions.zclose_file(nullptr, stream), 0);
    std::string bytes;
    ASSERT_TRUE(test::ReadFileBytes(path, bytes));
    EXPECT_EQ(bytes, "existing");
}

}  // namespace
