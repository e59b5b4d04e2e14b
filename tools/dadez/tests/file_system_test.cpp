#include "FileSystem.h"

#include "TestSupport.h"

#include <algorithm>
#include <string>

namespace {

// The host reads an archive's headers through a window of the file: whatever
// the offsets, the bytes are the file's, and reads past its end fail.
TEST(FileByteSource, ReadsTheFileAtAnyOffsetThroughItsWindow) {
    test::TempDir dir;
    std::wstring path = dir / L"bytes.bin";
    std::string bytes = test::NoiseBytes(200000, 9);
    ASSERT_TRUE(test::WriteFileBytes(path, bytes));
    FileSystem::FileByteSource source(path);
    ASSERT_TRUE(source.isOpen());
    ASSERT_EQ(source.size(), bytes.size());

    struct Read {
        uint64_t offset;
        size_t count;
    } reads[] = {
        {0, 30},      {35, 5},      {10, 20},     // inside one window
        {65530, 12},                              // across a window's end
        {120000, 70000}, {0, 200000},             // larger than a window
        {199990, 10}, {199999, 1},  {131072, 0},  // at the end; nothing
    };
    for (const Read &r : reads) {
        std::string got(r.count, '\0');
        ASSERT_TRUE(source.read(r.offset, &got[0], r.count)) << r.offset << "+" << r.count;
        EXPECT_EQ(got, bytes.substr(static_cast<size_t>(r.offset), r.count)) << r.offset << "+" << r.count;
    }
    char spare[16];
    EXPECT_FALSE(source.read(199995, spare, 6));
    EXPECT_FALSE(source.read(200001, spare, 0));
    // A failed read leaves the next one sound.
    ASSERT_TRUE(source.read(100, spare, 16));
    EXPECT_EQ(std::string(spare, 16), bytes.substr(100, 16));
}

}  // namespace
