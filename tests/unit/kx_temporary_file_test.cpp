// The KX writer's temporary file: a GUID name in the temporary folder, written
// and read back through one handle, gone on every way out.
#include "kx/TemporaryFile.h"
#include "TestSupport.h"

#include <string>
#include <vector>

namespace {

bool Exists(const std::wstring &path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring TemporaryFolder() {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    return std::wstring(folder, length);
}

TEST(KxTemporaryFile, WrittenAndReadBackThroughOneHandleThenGone) {
    std::string data = test::NoiseBytes(300000, 3);
    std::wstring path;
    {
        KX::TemporaryFile file;
        ASSERT_TRUE(file.create());
        path = file.path();
        std::wstring folder = TemporaryFolder();
        ASSERT_EQ(path.compare(0, folder.size(), folder), 0) << test::Narrow(path);
        std::wstring name = path.substr(folder.size());
        ASSERT_EQ(name.size(), 38u);
        EXPECT_EQ(name.front(), L'{');
        EXPECT_EQ(name.back(), L'}');
        EXPECT_TRUE(Exists(path));

        DWORD done = 0;
        ASSERT_TRUE(WriteFile(file.handle(), data.data(), DWORD(data.size()), &done, nullptr));
        ASSERT_EQ(done, data.size());
        ASSERT_TRUE(file.rewind());
        std::vector<char> back(data.size() + 10);
        ASSERT_TRUE(ReadFile(file.handle(), back.data(), DWORD(back.size()), &done, nullptr));
        ASSERT_EQ(done, data.size());
        EXPECT_EQ(std::string(back.data(), done), data);

        // Another reader that allows the deletion may look at it meanwhile.
        HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);
        if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);

        file.remove();
        EXPECT_FALSE(Exists(path));
        EXPECT_EQ(file.path(), L"");
        file.remove();  // twice is harmless
    }
    {
        // Left to its owner's end: deleted all the same.
        KX::TemporaryFile file;
        ASSERT_TRUE(file.create());
        path = file.path();
        DWORD done = 0;
        ASSERT_TRUE(WriteFile(file.handle(), "abc", 3, &done, nullptr));
    }
    EXPECT_FALSE(Exists(path));
}

TEST(KxTemporaryFile, ANameOnlyChosenIsDeletedByNameAndANewNameEachTime) {
    KX::TemporaryFile file;
    ASSERT_TRUE(file.choosePath());
    std::wstring first = file.path();
    HANDLE made = CreateFileW(first.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(made, INVALID_HANDLE_VALUE);
    CloseHandle(made);
    ASSERT_TRUE(file.create());  // a new name; the file of the old one is deleted
    EXPECT_NE(file.path(), first);
    EXPECT_FALSE(Exists(first));
    std::wstring second = file.path();
    file.remove();
    EXPECT_FALSE(Exists(second));
}

}  // namespace
