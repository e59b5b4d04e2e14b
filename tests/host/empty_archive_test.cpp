// Archives without entries, as our writers and other tools make them (a lone
// end record at offset 0, perhaps with a comment), unpacked through the
// exports: the call fails with the extractor's "Failed to get file count."
// and nothing comes out. A small file that is no end record stays a
// non-archive.
#include <functional>

#include "TestSupport.h"

namespace {

using test::Dll;
using test::Records;
using test::TempDir;

// The end record Python's zipfile writes for ZipFile(p, "w").close(), and
// `zip` of nothing: the signature and 18 zero bytes, optionally a comment.
std::string EndRecord(const std::string &comment = "") {
    std::string bytes("PK\x05\x06", 4);
    bytes.append(16, '\0');
    bytes.push_back(static_cast<char>(comment.size() & 0xFF));
    bytes.push_back(static_cast<char>(comment.size() >> 8));
    return bytes + comment;
}

struct Source {
    const char *what;
    // Writes the archive at `archive`; `dir` is the test's folder.
    std::function<bool(const TempDir &dir, const std::wstring &archive)> make;
    bool isArchive;  // false: the library must not take it for an archive
};

std::vector<Source> Sources() {
    auto bytes = [](std::string content) {
        return [content](const TempDir &, const std::wstring &archive) {
            return test::WriteFileBytes(archive, content);
        };
    };
    auto packed = [](int mode) {
        return [mode](const TempDir &dir, const std::wstring &archive) {
            // An empty folder packed by our own writer of that mode.
            if (!dir.folder(L"empty")) return false;
            std::wstring folder = dir / L"empty";
            if (Dll().compress(folder.c_str(), archive.c_str(), mode, nullptr, nullptr) != 0) return false;
            if (mode == DADEZ_MODE_KX) return true;
            // The standard writer puts its archive beside the folder.
            return MoveFileExW((dir / L"empty.zip").c_str(), archive.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        };
    };
    std::string notEnd = EndRecord();
    notEnd[10] = 1;  // counts one entry, which has no room before the record
    std::string shortComment = EndRecord("abc");
    shortComment.pop_back();  // the comment length reaches past the end
    return {
        {"our KX writer, empty folder", packed(DADEZ_MODE_KX), true},
        {"our standard writer, empty folder", packed(DADEZ_MODE_STANDARD), true},
        {"Python's zipfile, nothing written", bytes(EndRecord()), true},
        {"an end record with a comment", bytes(EndRecord("made by hand")), true},
        {"22 bytes of text", bytes("twenty-two bytes here."), false},
        {"22 bytes: an end record that counts an entry", bytes(notEnd), false},
        {"an end record whose comment is cut short", bytes(shortComment), false},
    };
}

class EmptyArchive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dll().loaded());
        Dll().setLogger(test::RecordingCallback, nullptr);
    }
    void TearDown() override { Dll().setLogger(nullptr, nullptr); }
};

TEST_F(EmptyArchive, FailsWithTheExtractorsRecordOnBothRoutes) {
    for (const Source &source : Sources()) {
        for (int mode : {DADEZ_MODE_STANDARD, DADEZ_MODE_KX}) {
            SCOPED_TRACE(std::string(source.what) + (mode == DADEZ_MODE_KX ? ", KX route" : ", standard route"));
            TempDir dir;
            std::wstring archive = dir / L"in.zip", out = dir / L"out";
            ASSERT_TRUE(source.make(dir, archive));
            if (source.isArchive) {
                std::string bytes;
                ASSERT_TRUE(test::ReadFileBytes(archive, bytes));
                EXPECT_GE(bytes.size(), 22u);
                EXPECT_EQ(bytes.compare(0, 4, "PK\x05\x06"), 0);  // the record stands at offset 0
            }
            Records().clear();
            test::ProgressScript script;
            EXPECT_EQ(Dll().decompress(archive.c_str(), out.c_str(), mode, test::RecordingProgress, &script), 1);
            EXPECT_TRUE(script.reports.empty());
            EXPECT_FALSE(test::Exists(out)) << "the destination is not even created";
            size_t countRecords = 0;
            for (const test::LogRecord &r : Records()) {
                if (r.text != L"Failed to get file count.") continue;
                ++countRecords;
                EXPECT_EQ(r.level, DADEZ_LOG_FAILURE);
                EXPECT_WEQ(r.tag, mode == DADEZ_MODE_KX ? L"KXUnzipHandler" : L"UnzipHandler");
                EXPECT_WEQ(r.module, mode == DADEZ_MODE_KX ? L"DADEZ" : L"ReziZodar");
            }
            if (source.isArchive) {
                EXPECT_EQ(Records().size(), 1u);
                EXPECT_EQ(countRecords, 1u);
            } else {
                EXPECT_EQ(countRecords, 0u);  // refused as a file that is no archive
                EXPECT_FALSE(test::Exists(out));
            }
        }
    }
}

}  // namespace
