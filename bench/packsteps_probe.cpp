// Splits what the KX writer spends per file into its steps, under Wine, by
// doing what the writer does with the library's own functions, step by step:
// the size check and entry information, opening the source and creating the
// temporary file, encoding, closing the source, copying the compressed data
// into the archive's entry, deleting the temporary file; the folder listing
// is timed too.
//   bench_packsteps_probe FOLDER ARCHIVE [ROUNDS]
// Every file under FOLDER (subfolders included) goes into ARCHIVE (written
// anew each round), ROUNDS times (default 3), the encoder drawing on one
// EncoderMemory as the writer's does.
// Prints "step <name> <median microseconds per file> <min> <max>", then
// "files <count>".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "kx/KXFormat.h"
#include "kx/Lzma2Encoder.h"
#include "kx/TemporaryFile.h"
#include "util/FileUtils.h"
#include "util/ZipContainer.h"

#include "probe_files.h"

namespace {

enum Step { Listing, Info, Open, Encode, CloseSource, Entry, Delete, Steps };
const char *kStepNames[Steps] = {"folder listing (FindFirstFileW, FindNextFileW)",
                                 "size check and entry information",
                                 "open source + create temporary file",
                                 "EncodeFile",
                                 "close source",
                                 "rewind, copy into the archive's entry (64 KiB reads)",
                                 "delete temporary file (close)"};

struct Round {
    KX::EncoderMemory *memory;
    zipFile archive;
    std::vector<char> chunk;
    double total[Steps];
    size_t files;
    uint64_t measuredBytes;  // the size check's figures, as the writer takes them
    bool failed;
};

uint64_t SizeByAttributes(const std::wstring &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void PackFile(Round &round, const std::wstring &file, double &t) {
    auto lap = [&](Step step) {
        double now = probe::NowMicroseconds();
        round.total[step] += now - t;
        t = now;
    };
    round.measuredBytes += SizeByAttributes(file);
    zip_fileinfo info = {};
    GetEntryFileInfo(file.c_str(), info);
    lap(Info);
    KX::TemporaryFile temporary;
    HANDLE source = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE || !temporary.create()) {
        if (source != INVALID_HANDLE_VALUE) CloseHandle(source);
        round.failed = true;
        return;
    }
    lap(Open);
    uint64_t bytes = 0;
    bool encoded = KX::EncodeFile(source, temporary.handle(), bytes, round.memory);
    lap(Encode);
    CloseHandle(source);
    lap(CloseSource);
    if (!encoded || !temporary.rewind()) {
        round.failed = true;
        return;
    }
    std::string name = "f" + std::to_string(round.files++);
    std::string sizeText = KX::SizeText(bytes);
    if (zipOpenNewFileInZip(round.archive, name.c_str(), &info, sizeText.c_str(),
                            static_cast<uInt>(sizeText.size() + 1), nullptr, 0, nullptr, 0, 0) != ZIP_OK) {
        round.failed = true;
        return;
    }
    DWORD got = 0;
    while (ReadFile(temporary.handle(), round.chunk.data(), static_cast<DWORD>(round.chunk.size()), &got,
                    nullptr) &&
           got > 0)
        zipWriteInFileInZip(round.archive, round.chunk.data(), got);
    zipCloseFileInZip(round.archive);
    lap(Entry);
    temporary.remove();
    lap(Delete);
}

void PackFolder(Round &round, const std::wstring &folder) {
    double t = probe::NowMicroseconds();
    WIN32_FIND_DATAW found;
    HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &found);
    round.total[Listing] += probe::NowMicroseconds() - t;
    if (listing == INVALID_HANDLE_VALUE) return;
    for (;;) {
        std::wstring item = found.cFileName;
        if (item != L"." && item != L"..") {
            std::wstring child = folder + L"\\" + item;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                PackFolder(round, child);
            } else {
                t = probe::NowMicroseconds();
                PackFile(round, child, t);
            }
        }
        t = probe::NowMicroseconds();
        BOOL more = FindNextFileW(listing, &found);
        round.total[Listing] += probe::NowMicroseconds() - t;
        if (!more) break;
    }
    FindClose(listing);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 3) {
        std::fwprintf(stderr, L"usage: bench_packsteps_probe FOLDER ARCHIVE [ROUNDS]\n");
        return 2;
    }
    int rounds = argc > 3 ? std::max(1, _wtoi(argv[3])) : 3;
    KX::EncoderMemory memory;
    std::vector<std::vector<double>> perFile(Steps);
    size_t files = 0;
    for (int r = 0; r < rounds; ++r) {
        Round round = {&memory, CreateArchiveUtf16(argv[2]), std::vector<char>(65536), {}, 0, 0, false};
        if (!round.archive) return 1;
        PackFolder(round, argv[1]);
        bool closed = zipClose(round.archive, nullptr) == ZIP_OK;
        if (round.failed || !closed || round.files == 0) return 1;
        files = round.files;
        for (int s = 0; s < Steps; ++s) perFile[s].push_back(round.total[s] / static_cast<double>(files));
    }
    double sum = 0;
    for (int s = 0; s < Steps; ++s) {
        std::vector<double> &v = perFile[s];
        std::sort(v.begin(), v.end());
        sum += v[v.size() / 2];
        std::printf("step %-55s %9.1f %9.1f %9.1f\n", kStepNames[s], v[v.size() / 2], v.front(), v.back());
    }
    std::printf("step %-55s %9.1f\n", "total", sum);
    std::printf("files %u\n", static_cast<unsigned>(files));
    return 0;
}
