// Mode 0 as a host meets it: a tree packed and unpacked through the exports,
// and a damaged archive reported to a logger object when no callback is set.
#include <string>

#include "TestSupport.h"

namespace {

using test::Dll;
using test::Records;
using test::TempDir;

// Packs real folders through the loaded library, unpacks the result and compares it with what was
// written. Both tests build their input in a TempDir and need the library's entry points resolved
// first, since a null one would be called otherwise. One follows an intact tree and the context
// pointer handed to the progress callback; the other alters one byte of the archive between the
// two calls and reads the outcome from the process-wide Records().
TEST(StandardRoundTrip, TreeComesBackWithContextInEveryReport) {
    ASSERT_TRUE(Dll().loaded());
    TempDir dir;
    const std::string big = test::NoiseBytes(200000);
    ASSERT_TRUE(dir.file(L"photos.2020\\a.txt", "alpha"));
    ASSERT_TRUE(dir.file(L"photos.2020\\sub\\big.bin", big));
    ASSERT_TRUE(dir.file(L"photos.2020\\sub\\empty.txt", ""));
    ASSERT_TRUE(dir.file(L"photos.2020\\.gitignore", "*.o"));

    test::ProgressScript packing, unpacking;
    EXPECT_EQ(Dll().compress((dir / L"photos.2020").c_str(), L"ignored in mode 0", DADEZ_MODE_STANDARD,
                             test::RecordingProgress, &packing),
              0);
    // The last dot of the folder name counts as an extension: photos.2020 gives photos.zip, not
    // photos.2020.zip.
    ASSERT_TRUE(test::Exists(dir / L"photos.zip"));
    EXPECT_EQ(Dll().decompress((dir / L"photos.zip").c_str(), (dir / L"out").c_str(), DADEZ_MODE_STANDARD,
                               test::RecordingProgress, &unpacking),
              0);

    std::string back;
    ASSERT_TRUE(test::ReadFileBytes(dir / L"out\\photos.2020\\sub\\big.bin", back));
    EXPECT_TRUE(back == big);
    ASSERT_TRUE(test::ReadFileBytes(dir / L"out\\photos.2020\\a.txt", back));
    EXPECT_EQ(back, "alpha");
    EXPECT_TRUE(test::Exists(dir / L"out\\photos.2020\\sub\\empty.txt"));
    EXPECT_FALSE(test::Exists(dir / L"out\\photos.2020\\.gitignore"));

    // Without these checks the loops below would pass on empty lists.
    ASSERT_FALSE(packing.reports.empty());
    ASSERT_FALSE(unpacking.reports.empty());
    for (const test::Report &r : packing.reports) EXPECT_EQ(r.context, &packing);
    for (const test::Report &r : unpacking.reports) EXPECT_EQ(r.context, &unpacking);
}

TEST(StandardRoundTrip, DamagedDataReachesALoggerObjectAndFailsTheCall) {
    ASSERT_TRUE(Dll().loaded());
    TempDir dir;
    ASSERT_TRUE(dir.file(L"src\\only.txt", test::TextBytes(100000)));
    ASSERT_EQ(Dll().compress((dir / L"src").c_str(), L"", DADEZ_MODE_STANDARD, nullptr, nullptr), 0);

    // The first entry's data starts after its local header, name and extra field.
    std::string bytes;
    ASSERT_TRUE(test::ReadFileBytes(dir / L"src.zip", bytes));
    ASSERT_GT(bytes.size(), 64u);
    // Reads only the low byte of each 16-bit length, so both must stay below 256; a 12-byte name
    // without extra field gives 30 + 12 + 0 = 42.
    size_t data = 30 + static_cast<unsigned char>(bytes[26]) + static_cast<unsigned char>(bytes[28]);
    bytes[data] = static_cast<char>(0xFF);  // a reserved deflate block type
    ASSERT_TRUE(test::WriteFileBytes(dir / L"src.zip", bytes));

    test::RecordingLogger logger = test::MakeRecordingLogger();
    Dll().setLogger(nullptr, reinterpret_cast<Logger *>(&logger));
    // Records() outlives each test, so it is emptied for the count below to cover this call alone.
    Records().clear();
    EXPECT_EQ(Dll().decompress((dir / L"src.zip").c_str(), (dir / L"out").c_str(), DADEZ_MODE_STANDARD, nullptr,
                               nullptr),
              1);
    // The logger is a local object, so it is detached before a failing ASSERT can leave the test.
    Dll().setLogger(nullptr, nullptr);

    ASSERT_EQ(Records().size(), 1u);
    const test::LogRecord &r = Records()[0];
    EXPECT_TRUE(r.viaObject);
    EXPECT_EQ(r.level, DADEZ_LOG_FAILURE);
    EXPECT_WEQ(r.tag, L"UnzipHandler");
    EXPECT_WEQ(r.text, L"Corrupt data in file '" + (dir / L"out\\src\\only.txt") +
                           L"': the compressed data is damaged");
    EXPECT_FALSE(test::Exists(dir / L"out\\src\\only.txt"));  // a failed entry leaves no file
    EXPECT_EQ(logger.otherCalls, 0);
}

}  // namespace
