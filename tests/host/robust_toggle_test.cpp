// A hard link put in place of existing files while an extraction runs over
// them, through both extractors and through dadez.exe unpack --force: a
// Linux loop keeps putting, in place of each of 400 files already in the
// destination, a hard link to a file outside and then a plain file again
// (each by an atomic rename, as fast as it can). However the two meet, an
// outside file never takes a byte of the archive.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../robust/LinuxShell.h"
#include "../robust/Sandbox.h"
#include "../robust/ZipBytes.h"
#include "TestSupport.h"

namespace {

using robust::Quoted;
using robust::UnixPath;

robust::ZipEntry EntryFor(int mode, const std::string &name, const std::string &content) {
    return mode == DADEZ_MODE_KX ? robust::KxFileEntry(name, content) : robust::StoredEntry(name, content);
}

class Toggle : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::Dll().loaded());
        test::Dll().setLogger(test::RecordingCallback, nullptr);
        if (UnixPath(sandbox.path()).empty()) GTEST_SKIP() << "the links are planted from Linux, under Wine only";
        shell = "S=" + Quoted(UnixPath(sandbox.path())) + "; D=\"$S/dest\"; O=\"$S/outside\"; ";
    }
    void TearDown() override {
        if (!shell.empty()) robust::RunShell(sandbox.path(), shell + "touch \"$S/stop\"; rm -rf \"$D\" \"$O\"");
    }
    int mode() const { return GetParam(); }

    test::TempDir sandbox;
    std::string shell;
};

const char kToggle[] = R"(import os, sys
dest, out, stop, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
toggles = 0
while not os.path.exists(stop):
    for i in range(n):
        name = os.path.join(dest, 'f%d.txt' % i)
        spare = os.path.join(dest, 'spare')
        try:
            os.link(os.path.join(out, 'v%d.txt' % i), spare)
            os.rename(spare, name)
            with open(spare, 'w') as f: f.write('plain')
            os.rename(spare, name)
            toggles += 1
        except OSError:
            pass
with open(stop + '.toggles', 'w') as f: f.write(str(toggles))
)";

const unsigned kToggledFiles = 400;
const int kToggleTries = 25;

std::wstring BinFolder() {
    std::wstring self(MAX_PATH, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size()));
    self.resize(n < self.size() ? n : 0);
    return self.substr(0, self.rfind(L'\\'));
}


TEST_P(Toggle, AHardLinkPutInPlaceOfAnExistingFileNeverTakesItsBytes) {
    std::wstring destination = sandbox / L"dest", outside = sandbox / L"outside", done = sandbox / L"toggle-done";
    ASSERT_TRUE(test::WriteFileBytes(sandbox / L"toggle.py", kToggle));
    std::vector<robust::ZipEntry> entries;
    for (unsigned i = 0; i < kToggledFiles; ++i)
        entries.push_back(EntryFor(mode(), "f" + std::to_string(i) + ".txt", "archive " + std::to_string(i)));
    std::wstring archive = sandbox / (mode() == DADEZ_MODE_KX ? L"toggle.kx" : L"toggle.zip");
    ASSERT_TRUE(test::WriteFileBytes(archive, robust::ZipArchive(entries)));
    std::wstring cli = BinFolder() + L"\\dadez.exe";
    const bool throughCli[] = {false, true};
    for (bool viaCli : throughCli) {
        SCOPED_TRACE(viaCli ? "dadez.exe unpack --force" : "the library's call");
        if (viaCli && !test::Exists(cli)) continue;
        unsigned overwritten = 0;
        unsigned long long toggles = 0;
        for (int attempt = 0; attempt < kToggleTries; ++attempt) {
            SCOPED_TRACE("try " + std::to_string(attempt + 1));
            std::string make = shell + "rm -f \"$S/stop\"; rm -rf \"$D\" \"$O\" && mkdir -p \"$D\" \"$O\" && "
                                       "for i in $(seq 0 " + std::to_string(kToggledFiles - 1) + "); do "
                                       "printf old > \"$D/f$i.txt\"; printf victim > \"$O/v$i.txt\"; done";
            ASSERT_TRUE(robust::RunShell(sandbox.path(), make));
            DeleteFileW(done.c_str());
            ASSERT_TRUE(robust::StartShell(sandbox / L"toggle-script",
                                           shell + "python3 \"$S/toggle.py\" \"$D\" \"$O\" \"$S/stop\" " +
                                               std::to_string(kToggledFiles),
                                           done));
            if (viaCli) {
                std::wstring command = L"\"" + cli + L"\" unpack --force -q \"" + archive + L"\" \"" + destination + L"\"";
                STARTUPINFOW startup = {};
                startup.cb = sizeof startup;
                PROCESS_INFORMATION process = {};
                ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                           &startup, &process));
                EXPECT_EQ(WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
                CloseHandle(process.hThread);
                CloseHandle(process.hProcess);
            } else {
                test::Dll().decompress(archive.c_str(), destination.c_str(), mode(), nullptr, nullptr);
            }
            ASSERT_TRUE(test::WriteFileBytes(sandbox / L"stop", ""));
            ASSERT_TRUE(robust::AwaitMarker(done, 20000)) << "the loop did not stop";
            std::string count;
            if (test::ReadFileBytes(sandbox / L"stop.toggles", count)) toggles += std::strtoull(count.c_str(), nullptr, 10);
            DeleteFileW((sandbox / L"stop.toggles").c_str());
            for (unsigned i = 0; i < kToggledFiles; ++i) {
                std::string victim;
                std::wstring name = outside + L"\\v" + std::to_wstring(i) + L".txt";
                if (test::ReadFileBytes(name, victim) && victim == "victim") continue;
                ++overwritten;
                ADD_FAILURE() << "outside file v" << i << ".txt now holds '" << victim << "'";
            }
        }
        std::printf("mode %d, %s: %d tries over %u existing files: %u outside files overwritten, %llu toggles\n",
                    mode(), viaCli ? "dadez.exe unpack --force" : "the library's call", kToggleTries, kToggledFiles,
                    overwritten, toggles);
        EXPECT_GT(toggles, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(BothExtractors, Toggle, test::BothModes(), test::ModeName);

}  // namespace
