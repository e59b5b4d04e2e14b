// A link planted while an extraction runs, through both extractors: a Linux
// loop keeps replacing a subfolder of the destination with a link to an
// outside folder, and back, while 1,500 files unpack: into subfolders that
// exist on both sides, and into folders the extraction makes as it goes. The
// look before each entry cannot see what the loop does between the look and
// the creation, in a loop that swaps as fast as the system lets it: every
// folder and file is made inside the held handle of its checked parent, so
// no swap can lead a creation elsewhere. After every try nothing may be
// outside: no file, no byte, no folder, not even an empty one. A call that
// met the link fails with its record.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "../robust/LinuxShell.h"
#include "../robust/Sandbox.h"
#include "TestSupport.h"

namespace {

using robust::Quoted;
using robust::UnixPath;

// Exchanges a folder and a link to the outside folder with renameat2's
// RENAME_EXCHANGE, so that there is never a moment without either.
const char kSwap[] = R"(import ctypes, os, sys, time
folder, target, stop = sys.argv[1:4]
libc = ctypes.CDLL(None, use_errno=True)
link = folder + '.link'
os.symlink(target, link)
def exchange():
    if libc.renameat2(-100, folder.encode(), -100, link.encode(), 2) != 0:
        raise OSError(ctypes.get_errno(), 'renameat2')
# Until the extraction has written into the folder: its look found it plain.
def written():
    for top, folders, files in os.walk(folder):
        if files: return True
    return False
while not os.path.exists(stop) and not written():
    time.sleep(0.001)
# As fast as the system lets it: no sleeps, so that every moment between a
# look and a use is open to the swap.
while not os.path.exists(stop):
    exchange()
    exchange()
)";

const int kTries = 50;
const unsigned kFiles = 1500;
const char *const kSubfolders[] = {"a", "b", "c"};

struct Layout {
    const char *what;
    // Files in sub\{a,b,c}, which both sides hold before the call; or each
    // in a folder of its own below them, which neither side holds.
    bool foldersMade;
};

const Layout kLayouts[] = {
    {"files into subfolders that the destination and the outside folder both hold", false},
    {"files each in a folder the extraction makes as it goes", true},
};

struct Outside {
    unsigned files = 0;
    unsigned long long bytes = 0;
};

Outside CountFiles(const std::wstring &root) {
    Outside found;
    for (const std::wstring &item : robust::TreeOf(root)) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW((root + L"\\" + item).c_str(), GetFileExInfoStandard, &data)) continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        ++found.files;
        found.bytes += (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return found;
}

class Race : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::Dll().loaded());
        test::Dll().setLogger(test::RecordingCallback, nullptr);
        if (UnixPath(sandbox.path()).empty()) GTEST_SKIP() << "the links are planted from Linux, under Wine only";
        shell = "S=" + Quoted(UnixPath(sandbox.path())) + "; D=\"$S/dest\"; O=\"$S/outside\"; ";
    }
    void TearDown() override {
        if (!shell.empty())
            robust::RunShell(sandbox.path(), shell + "touch \"$S/stop\"; find \"$S\" -type l -delete; rm -rf \"$D\" \"$O\"");
    }
    int mode() const { return GetParam(); }

    // The archive of the layout's tree below src\sub, made by the library's own writer.
    std::wstring MakeArchive(const Layout &layout) {
        test::TempDir source;
        for (unsigned i = 0; i < kFiles; ++i) {
            std::wstring folder = L"src\\sub\\" + test::Widen(kSubfolders[i % 3]);
            if (layout.foldersMade) folder += L"\\d" + std::to_wstring(i);
            EXPECT_TRUE(source.file(folder + L"\\f" + std::to_wstring(i) + L".txt",
                                    "file " + std::to_string(i) + " of the race\n"));
        }
        std::wstring archive = sandbox / (mode() == DADEZ_MODE_KX ? L"race.kx" : L"race.zip");
        std::wstring packed = mode() == DADEZ_MODE_KX ? archive : source / L"src.zip";
        EXPECT_EQ(test::Dll().compress((source / L"src").c_str(), packed.c_str(), mode(), nullptr, nullptr), 0);
        if (mode() == DADEZ_MODE_STANDARD) {
            DeleteFileW(archive.c_str());
            EXPECT_TRUE(MoveFileW(packed.c_str(), archive.c_str()));
        }
        return archive;
    }

    test::TempDir sandbox;
    std::string shell;
};

TEST_P(Race, ALinkPlantedDuringTheExtractionNeverTakesAWriteOutside) {
    // Mode 0 names begin with the packed folder's name.
    const std::string replaced = mode() == DADEZ_MODE_KX ? "sub" : "src/sub";
    std::wstring destination = sandbox / L"dest", outside = sandbox / L"outside";
    std::wstring done = sandbox / L"loop-done", script = sandbox / L"loop-script";
    ASSERT_TRUE(test::WriteFileBytes(sandbox / L"swap.py", kSwap));
    for (const Layout &layout : kLayouts) {
        SCOPED_TRACE(layout.what);
        std::wstring archive = MakeArchive(layout);
        unsigned escapedTries = 0, refusedTries = 0, cleanTries = 0, foldersOutside = 0;
        std::string otherFailure;
        Outside escaped;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            SCOPED_TRACE("try " + std::to_string(attempt + 1));
            // The destination's subfolder, and one outside, each holding the
            // same subfolders or none.
            std::string make = shell + "rm -f \"$S/stop\"; find \"$D\" -type l -delete 2>/dev/null; rm -rf \"$D\" \"$O\" && "
                                       "mkdir -p \"$D/" + replaced + "\" \"$O/sub\"";
            if (!layout.foldersMade)
                for (const char *sub : kSubfolders) make += " && mkdir \"$D/" + replaced + "/" + sub + "\" \"$O/sub/" + sub + "\"";
            ASSERT_TRUE(robust::RunShell(sandbox.path(), make));
            std::set<std::wstring> before = robust::TreeOf(outside);
            // The loop: once the extraction has begun writing into the
            // subfolder (so its look found a plain folder there), the subfolder
            // and a link to the outside one change places, atomically, and
            // back, in a tight loop until told to stop.
            std::string loop = shell + "python3 \"$S/swap.py\" \"$D/" + replaced + "\" \"$O/sub\" \"$S/stop\"";
            DeleteFileW(done.c_str());
            ASSERT_TRUE(robust::StartShell(script, loop, done));

            test::Records().clear();
            int result = test::Dll().decompress(archive.c_str(), destination.c_str(), mode(), nullptr, nullptr);
            std::vector<test::LogRecord> failures;
            for (const test::LogRecord &record : test::Records())
                if (record.level >= DADEZ_LOG_WARNING) failures.push_back(record);

            ASSERT_TRUE(test::WriteFileBytes(sandbox / L"stop", ""));
            ASSERT_TRUE(robust::AwaitMarker(done, 10000)) << "the loop did not stop";
            Outside now = CountFiles(outside);
            if (now.files) {
                ++escapedTries;
                escaped.files += now.files;
                escaped.bytes += now.bytes;
                ADD_FAILURE() << now.files << " files (" << now.bytes << " bytes) written outside the destination";
            }
            for (const std::wstring &item : robust::NewItems(before, robust::TreeOf(outside))) {
                if (!test::IsFolder(outside + L"\\" + item)) continue;
                ++foldersOutside;
                ADD_FAILURE() << "folder made outside: " << test::Narrow(item);
            }
            if (result == 0) {
                ++cleanTries;
                EXPECT_TRUE(failures.empty()) << test::Narrow(failures[0].text);
            } else {
                // The entry that met the link, or one the loop took the folder
                // from under, has its one record.
                ASSERT_EQ(failures.size(), 1u);
                if (failures[0].text.find(L"a link on the output path leads outside the destination") !=
                    std::wstring::npos)
                    ++refusedTries;
                else if (otherFailure.empty())
                    otherFailure = test::Narrow(failures[0].text);
            }
        }
        std::printf("mode %d, %s: %d tries of %u files: %u with writes outside (%u files, %llu bytes, %u folders), "
                    "%u refused a planted link, %u returned 0 with no record\n",
                    mode(), layout.what, kTries, kFiles, escapedTries, escaped.files, escaped.bytes, foldersOutside,
                    refusedTries, cleanTries);
        if (!otherFailure.empty()) std::printf("  another record: %s\n", otherFailure.c_str());
        // The loop met the extraction at all.
        EXPECT_GT(refusedTries + escapedTries, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(BothExtractors, Race, test::BothModes(), test::ModeName);

}  // namespace
