// The container's deflate streams draw on the writer's kept memory: the blocks
// of one entry serve the next, and the archive's bytes stay the same.
#include "container/DeflateMemory.h"
#include "container/ZipContainer.h"
#include "standard/StandardWriter.h"
#include "TestSupport.h"

namespace {

using test::TempDir;

// Writes an archive of `count` deflated entries of `data`; the file's bytes.
std::string ArchiveOf(const std::wstring &path, const std::string &data, int count) {
    zipFile archive = CreateArchiveUtf16(path.c_str());
    if (!archive) return "";
    for (int i = 0; i < count; ++i) {
        zip_fileinfo info = {};
        std::string name = "file" + std::to_string(i) + ".txt";
        if (zipOpenNewFileInZip(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION) != ZIP_OK)
            return "";
        zipWriteInFileInZip(archive, data.data(), static_cast<unsigned>(data.size()));
        zipCloseFileInZip(archive);
    }
    zipClose(archive, nullptr);
    std::string bytes;
    test::ReadFileBytes(path, bytes);
    return bytes;
}

TEST(DeflateMemory, EntriesReuseTheKeptBlocksAndWriteTheSameBytes) {
    TempDir dir;
    std::string data = test::TextBytes(30000);
    std::string plain = ArchiveOf(dir / L"plain.zip", data, 3);
    ASSERT_FALSE(plain.empty());

    BlockKeeper keeper = {};
    BlockKeeper *before = DeflateKeeper_Install(&keeper);
    zipFile archive = CreateArchiveUtf16((dir / L"kept.zip").c_str());
    ASSERT_NE(archive, nullptr);
    zip_fileinfo info = {};
    ASSERT_EQ(zipOpenNewFileInZip(archive, "file0.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION), ZIP_OK);
    // The open entry's stream holds its blocks; closing the entry gives them back.
    unsigned held = keeper.liveCount;
    EXPECT_GE(held, 4u);
    EXPECT_EQ(keeper.keptCount, 0u);
    zipWriteInFileInZip(archive, data.data(), static_cast<unsigned>(data.size()));
    zipCloseFileInZip(archive);
    EXPECT_EQ(keeper.liveCount, 0u);
    EXPECT_EQ(keeper.keptCount, held);
    for (int i = 1; i < 3; ++i) {
        std::string name = "file" + std::to_string(i) + ".txt";
        ASSERT_EQ(zipOpenNewFileInZip(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                      Z_DEFAULT_COMPRESSION), ZIP_OK);
        EXPECT_EQ(keeper.keptCount, 0u) << "the next entry takes every kept block";
        zipWriteInFileInZip(archive, data.data(), static_cast<unsigned>(data.size()));
        zipCloseFileInZip(archive);
    }
    zipClose(archive, nullptr);
    EXPECT_EQ(DeflateKeeper_Install(before), &keeper);
    BlockKeeper_Release(&keeper);
    EXPECT_EQ(keeper.keptCount, 0u);

    std::string kept;
    ASSERT_TRUE(test::ReadFileBytes(dir / L"kept.zip", kept));
    EXPECT_TRUE(kept == plain) << "the kept memory changed the archive's bytes";
}

TEST(DeflateMemory, TheWriterInstallsItsKeeperForItsLifeOnly) {
    BlockKeeper outer = {};
    BlockKeeper *before = DeflateKeeper_Install(&outer);
    {
        ZipHandler writer;
        // Installed in its place while the writer lives...
        BlockKeeper *mine = DeflateKeeper_Install(nullptr);
        EXPECT_NE(mine, &outer);
        EXPECT_NE(mine, nullptr);
        DeflateKeeper_Install(mine);
    }
    // ...and the one before restored when it goes.
    EXPECT_EQ(DeflateKeeper_Install(before), &outer);
}

}  // namespace
