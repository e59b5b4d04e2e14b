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
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "../robust/LinuxShell.h"
#include "../robust/Sandbox.h"
#include "../robust/ZipBytes.h"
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
swaps = 0
while not os.path.exists(stop):
    exchange()
    exchange()
    swaps += 2
# How often it swapped, for the test to see that it ran while the call did.
with open(stop + '.swaps', 'w') as f: f.write(str(swaps))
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
        unsigned long long swaps = 0;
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
            std::string swapCount;
            if (test::ReadFileBytes(sandbox / L"stop.swaps", swapCount)) swaps += std::strtoull(swapCount.c_str(), nullptr, 10);
            DeleteFileW((sandbox / L"stop.swaps").c_str());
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
                    "%u refused a planted link, %u returned 0 with no record (every write went into the folders "
                    "the call held), %llu swaps\n",
                    mode(), layout.what, kTries, kFiles, escapedTries, escaped.files, escaped.bytes, foldersOutside,
                    refusedTries, cleanTries, swaps);
        if (!otherFailure.empty()) std::printf("  another record: %s\n", otherFailure.c_str());
        // The loop ran while the extraction did (it starts once the first
        // file is written and stops once the call has returned).
        EXPECT_GT(swaps, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(BothExtractors, Race, test::BothModes(), test::ModeName);

// Plants made at a fixed point: when the entry named in the case reaches its
// first report, the host runs a Linux script and waits for it, so the plant
// falls exactly between the call's look at the destination and its use of it.
struct Plant {
    const char *what;
    const char *before;    // shell lines before the call: $D the destination, $O the outside folder
    std::vector<robust::ZipEntry> (*entries)(int mode, const std::string &alias);
    const wchar_t *at;     // the entry at whose first report `plant` runs (empty: none)
    const char *plant;
    bool fails;            // the call fails, with `record` as its one failure record
    const wchar_t *record;
    // Files expected afterwards with their content, relative to the sandbox.
    std::vector<std::pair<const wchar_t *, const char *>> files;
    const wchar_t *readOnly;  // a file among them that must carry the read-only attribute
};

robust::ZipEntry EntryFor(int mode, const std::string &name, const std::string &content, uint32_t attributes = 0x20) {
    robust::ZipEntry e = mode == DADEZ_MODE_KX ? robust::KxFileEntry(name, content) : robust::StoredEntry(name, content);
    e.attributes = attributes;
    return e;
}

const Plant kPlants[] = {
    {"a hard link to a file outside put in place of an existing file",
     "printf old > \"$D/f.txt\"",
     [](int m, const std::string &) { return std::vector<robust::ZipEntry>{EntryFor(m, "f.txt", "archive bytes")}; },
     L"f.txt", "rm \"$D/f.txt\" && ln \"$O/victim.txt\" \"$D/f.txt\"", false, nullptr,
     {{L"dest\\f.txt", "archive bytes"}}, nullptr},
    {"a hard link to a file outside put in place of an existing file in a subfolder",
     "mkdir -p \"$D/sub\" && printf old > \"$D/sub/f.txt\"",
     [](int m, const std::string &) {
         return std::vector<robust::ZipEntry>{EntryFor(m, "sub/f.txt", "archive bytes")};
     },
     L"sub\\f.txt", "rm \"$D/sub/f.txt\" && ln \"$O/victim.txt\" \"$D/sub/f.txt\"", false, nullptr,
     {{L"dest\\sub\\f.txt", "archive bytes"}}, nullptr},
    {"a link to a folder outside put in place of a folder the call made",
     "true",
     [](int m, const std::string &) {
         return std::vector<robust::ZipEntry>{EntryFor(m, "sub/a.txt", "first"), EntryFor(m, "sub/b.txt", "second")};
     },
     L"sub\\b.txt", "mv \"$D/sub\" \"$D/moved\" && ln -s \"$O/odir\" \"$D/sub\"", false, nullptr,
     {{L"dest\\moved\\a.txt", "first"}, {L"dest\\moved\\b.txt", "second"}}, nullptr},
    {"a read-only entry made after a link to a folder outside took the place of its folder",
     "true",
     [](int m, const std::string &) {
         return std::vector<robust::ZipEntry>{EntryFor(m, "sub/a.txt", "first"),
                                              EntryFor(m, "sub/ro.txt", "read-only", 0x21)};
     },
     L"sub\\ro.txt", "mv \"$D/sub\" \"$D/moved\" && ln -s \"$O/odir\" \"$D/sub\"", false, nullptr,
     {{L"dest\\moved\\a.txt", "first"}, {L"dest\\moved\\ro.txt", "read-only"}}, L"dest\\moved\\ro.txt"},
    {"the short name of a folder an earlier entry made",
     "true",
     [](int m, const std::string &alias) {
         return std::vector<robust::ZipEntry>{EntryFor(m, "Long Folder Name/a.txt", "FIRST"),
                                              EntryFor(m, alias + "/a.txt", "SECOND")};
     },
     L"", "", true,
     L"its output file is the one the earlier entry 'Long Folder Name\\a.txt' wrote (the file system does not "
     L"tell the two names apart)",
     {{L"dest\\Long Folder Name\\a.txt", "FIRST"}}, nullptr},
};

class Plants : public Race {};

struct PlantHost {
    const Plant *plant;
    std::wstring sandbox;
    std::string shell;
    bool planted = false;
};

int __cdecl PlantAtFirstReport(ProgressRecord *record) {
    PlantHost *host = static_cast<PlantHost *>(record->context);
    if (record->stage == DADEZ_STAGE_START && record->itemName && *host->plant->at &&
        std::wstring(record->itemName) == host->plant->at && !host->planted)
        host->planted = robust::RunShell(host->sandbox, host->shell + host->plant->plant);
    return DADEZ_PROGRESS_CONTINUE;
}

// The short name the file system gives a folder of that name.
std::string ShortNameOf(const std::wstring &scratch, const std::wstring &name) {
    std::wstring folder = scratch + L"\\" + name;
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring shortPath(folder.size() + MAX_PATH, L'\0');
    DWORD length = GetShortPathNameW(folder.c_str(), &shortPath[0], static_cast<DWORD>(shortPath.size()));
    RemoveDirectoryW(folder.c_str());
    if (length == 0 || length >= shortPath.size()) return std::string();
    shortPath.resize(length);
    return test::Narrow(shortPath.substr(shortPath.rfind(L'\\') + 1));
}

TEST_P(Plants, NothingPlantedAfterTheLookRedirectsAWrite) {
    std::wstring scratch = sandbox / L"scratch";
    ASSERT_TRUE(CreateDirectoryW(scratch.c_str(), nullptr));
    std::string alias = ShortNameOf(scratch, L"Long Folder Name");
    ASSERT_FALSE(alias.empty());
    ASSERT_NE(alias, "Long Folder Name") << "the file system gives no short names here";
    std::wstring destination = sandbox / L"dest", outside = sandbox / L"outside";
    for (const Plant &plant : kPlants) {
        SCOPED_TRACE(plant.what);
        ASSERT_TRUE(robust::RunShell(sandbox.path(), shell + "find \"$S\" -type l -delete; chmod -R u+w \"$D\" 2>/dev/null; "
                                                             "rm -rf \"$D\" \"$O\" && mkdir -p \"$D\" \"$O/odir\" && "
                                                             "printf victim > \"$O/victim.txt\" && " + plant.before));
        std::set<std::wstring> before = robust::TreeOf(outside);
        std::wstring archive = sandbox / L"plant.zip";
        ASSERT_TRUE(test::WriteFileBytes(archive, robust::ZipArchive(plant.entries(mode(), alias))));
        PlantHost host{&plant, sandbox.path(), shell};
        test::Records().clear();
        int result = test::Dll().decompress(archive.c_str(), destination.c_str(), mode(), PlantAtFirstReport, &host);
        if (*plant.at) {
            EXPECT_TRUE(host.planted) << "the plant did not run";
        }
        std::vector<test::LogRecord> failures;
        for (const test::LogRecord &record : test::Records())
            if (record.level >= DADEZ_LOG_WARNING) failures.push_back(record);

        // Outside: the victim keeps its bytes, and nothing new appeared, not
        // even an empty file or folder.
        std::string victim;
        EXPECT_TRUE(test::ReadFileBytes(outside + L"\\victim.txt", victim));
        EXPECT_EQ(victim, "victim");
        for (const std::wstring &item : robust::NewItems(before, robust::TreeOf(outside)))
            ADD_FAILURE() << "made outside: " << test::Narrow(item);
        if (plant.fails) {
            EXPECT_NE(result, 0);
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_NE(failures[0].text.find(plant.record), std::wstring::npos) << test::Narrow(failures[0].text);
            EXPECT_EQ(failures[0].level, DADEZ_LOG_FAILURE);
        } else {
            EXPECT_EQ(result, 0);
            for (const test::LogRecord &record : failures) ADD_FAILURE() << test::Narrow(record.text);
        }
        for (const auto &file : plant.files) {
            std::string content;
            EXPECT_TRUE(test::ReadFileBytes(sandbox / file.first, content)) << test::Narrow(file.first);
            EXPECT_EQ(content, file.second) << test::Narrow(file.first);
        }
        if (plant.readOnly) {
            DWORD attributes = GetFileAttributesW((sandbox / plant.readOnly).c_str());
            EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
            EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothExtractors, Plants, test::BothModes(), test::ModeName);

}  // namespace
