// The two KX handlers called directly: opening, names of added files, the
// operations on a closed handler, and extractCurrent's own destination check.
#include "core/Log.h"
#include "kx/KXExtractor.h"
#include "kx/KXWriter.h"
#include "TestSupport.h"

namespace {

using test::Records;
using test::TempDir;

// Entry names in central-directory order, read with the container.
std::vector<std::string> EntryNames(const std::wstring &archive) {
    std::vector<std::string> names;
    unzFile reader = OpenArchiveUtf16(archive.c_str());
    // An archive that cannot be opened gives the same empty list as one without entries.
    if (!reader) return names;
    for (int status = unzGoToFirstFile(reader); status == UNZ_OK; status = unzGoToNextFile(reader)) {
        // The reader adds the ending NUL only when the name is shorter than the buffer, so entries
        // listed here need names below 300 bytes.
        char name[300];
        unz_file_info info;
        if (unzGetCurrentFileInfo(reader, &info, name, sizeof name, nullptr, 0, nullptr, 0) == UNZ_OK)
            names.push_back(name);
    }
    unzClose(reader);
    return names;
}

TEST(KxWriterHandler, ClosedHandlerAndBadArchivePathsRefuseEverything) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"x.txt", "x"));
    KX::DADezHandler handler;
    EXPECT_FALSE(handler.addFile((dir / L"x.txt").c_str()));
    EXPECT_FALSE(handler.addFolder(dir.path().c_str(), false));
    EXPECT_FALSE(handler.open(nullptr, nullptr));
    EXPECT_FALSE(handler.open(L"", nullptr));
    EXPECT_FALSE(handler.open((dir / L"no such folder\\a.kx").c_str(), nullptr));
    // The failed opens leave the handler closed: x.txt exists, so only the lack of an archive can
    // refuse it.
    EXPECT_FALSE(handler.addFile((dir / L"x.txt").c_str()));
}

TEST(KxWriterHandler, NamesFollowTheBaseFolderWhateverTheCaseOfItsLetters) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"data\\x.txt", "x"));
    ASSERT_TRUE(dir.file(L"data\\y.txt", "y"));
    ASSERT_TRUE(dir.file(L"elsewhere.txt", "e"));
    std::wstring archive = dir / L"a.kx";
    {
        // Nothing closes the archive by name. The handler's end of scope must finish it before
        // EntryNames reads it below.
        KX::DADezHandler handler;
        ASSERT_TRUE(handler.open(archive.c_str(), (dir / L"data").c_str()));  // no final separator
        std::wstring upper = dir / L"data";  // the base's letters in the other case
        // Only a to z change, because the base comparison folds ASCII letters alone; any other
        // letter in the temporary folder's path must stay as it is.
        for (wchar_t &c : upper)
            if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
        EXPECT_TRUE(handler.addFile((upper + L"\\x.txt").c_str()));
        // A relative path is taken from the base folder, not from the process's current directory,
        // and the dot step does not reach the entry name.
        EXPECT_TRUE(handler.addFile(L".\\y.txt"));
        // The file exists one level above the base, so this refusal and the next come from where
        // it lies, not from a failed read.
        EXPECT_FALSE(handler.addFile(L"..\\elsewhere.txt"));
        EXPECT_FALSE(handler.addFile((dir / L"elsewhere.txt").c_str()));
        EXPECT_FALSE(handler.addFolder(dir.path().c_str(), true));  // outside the base
    }
    // Entries keep the order of the calls, and the refused ones leave nothing behind.
    EXPECT_EQ(EntryNames(archive), (std::vector<std::string>{"x.txt", "y.txt"}));
}

TEST(KxWriterHandler, WithoutABaseFolderNamesAreRelativeToTheArchivesFolder) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"sub\\z.txt", "z"));
    std::wstring archive = dir / L"a.kx";
    {
        KX::DADezHandler handler;
        ASSERT_TRUE(handler.open(archive.c_str(), nullptr));
        EXPECT_TRUE(handler.addFolder((dir / L"sub").c_str(), true));
        // Opening again finishes the first archive.
        ASSERT_TRUE(handler.open((dir / L"b.kx").c_str(), nullptr));
    }
    // The base is the folder holding a.kx, so "sub" stays in the names. The folder's own entry
    // comes before its file and ends in a backslash.
    EXPECT_EQ(EntryNames(archive), (std::vector<std::string>{"sub\\", "sub\\z.txt"}));
    EXPECT_TRUE(EntryNames(dir / L"b.kx").empty());
}

// Sends log messages to the recorder and empties it before each test, so that a test counts only
// its own. The slots are cleared afterwards, or later tests in the same process would still log to
// the recorder.
class KxExtractorHandler : public ::testing::Test {
protected:
    void SetUp() override {
        Log::Install(test::RecordingCallback, nullptr);
        Records().clear();
    }
    void TearDown() override { Log::CurrentSlots() = Log::Slots{nullptr, nullptr, nullptr}; }
};

TEST_F(KxExtractorHandler, OperationsWithoutAnArchive) {
    KX::KXUnzipHandler handler;
    EntryInfo info;
    EXPECT_FALSE(handler.close());
    EXPECT_FALSE(handler.goToNext());
    EXPECT_FALSE(handler.getCurrentInfo(info));
    EXPECT_FALSE(handler.extractAll(L"C:\\anywhere"));
    EXPECT_FALSE(handler.extractCurrent(L"C:\\anywhere"));
    EXPECT_FALSE(handler.open(nullptr));
    // Refusing for lack of an archive is silent, unlike the bad destination in the next test,
    // which logs one message.
    EXPECT_TRUE(Records().empty());
}

TEST_F(KxExtractorHandler, ExtractCurrentChecksItsDestinationItself) {
    TempDir dir;
    ASSERT_TRUE(dir.file(L"src\\a.txt", "a"));
    ASSERT_TRUE(dir.file(L"blocker", "a file where the destination should be"));
    {
        // The writer must go out of scope before the extractor opens the file it is finishing.
        KX::DADezHandler writer;
        ASSERT_TRUE(writer.open((dir / L"a.kx").c_str(), (dir / L"src").c_str()));
        ASSERT_TRUE(writer.addFile((dir / L"src\\a.txt").c_str()));
    }
    KX::KXUnzipHandler handler;
    ASSERT_TRUE(handler.open((dir / L"a.kx").c_str()));
    EntryInfo info;
    // open already stands on the first entry, so no goToNext is needed before reading it.
    ASSERT_TRUE(handler.getCurrentInfo(info));
    EXPECT_EQ(info.name, "a.txt");
    EXPECT_FALSE(handler.goToNext());

    Records().clear();
    EXPECT_FALSE(handler.extractCurrent((dir / L"blocker").c_str()));
    // The path is taken by a plain file, so the folder cannot be made. The record's format is
    // compared before its arguments are filled in, which keeps the check free of the temporary
    // path and the system's error text.
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_WEQ(Records()[0].format, L"Failed to create destinationFolder '%s'.  %s");
    EXPECT_WEQ(Records()[0].tag, L"KXUnzipHandler");
    EXPECT_TRUE(handler.close());
    // The first close gave the archive up, so a second one reports that nothing was open.
    EXPECT_FALSE(handler.close());
}

}  // namespace
