// Splits what the KX writer spends per file into its steps, under Wine: the
// entry information, naming the temporary file, opening the source and
// creating the temporary file, encoding, closing, reopening and reading the
// compressed data back, deleting the temporary file.
//   bench_packsteps_probe FOLDER [ROUNDS] [delete-on-close|one-handle]
// FOLDER's files (not its subfolders) are packed step by step, ROUNDS times
// (default 3), the encoder drawing on one EncoderMemory as the writer's does.
// With delete-on-close the temporary file is reopened with
// FILE_FLAG_DELETE_ON_CLOSE, to show what that would save on the delete; with
// one-handle it is created for writing and reading, marked temporary and
// deleted on close, and read back through the same handle.
// Prints "step <name> <median microseconds per file> <min> <max>".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "kx/Lzma2Encoder.h"
#include "kx/TemporaryFile.h"
#include "util/FileUtils.h"

#include "probe_files.h"

namespace {

using probe::FilesIn;

enum Step { Info, Name, Open, Encode, Close, Reopen, Read, Delete, Steps };
const char *kStepNames[Steps] = {"GetEntryFileInfo",
                                 "temporary name (GetTempPathW, GUID)",
                                 "open source + create temporary file",
                                 "EncodeFile",
                                 "close temporary file and source",
                                 "reopen temporary file",
                                 "read compressed data (64 KiB reads) + close",
                                 "delete temporary file (RemoveFile)"};

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: bench_packsteps_probe FOLDER [ROUNDS]\n");
        return 2;
    }
    std::vector<std::wstring> files = FilesIn(argv[1]);
    int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 3;
    bool deleteOnClose = argc > 3 && std::wstring(argv[3]) == L"delete-on-close";
    bool oneHandle = argc > 3 && std::wstring(argv[3]) == L"one-handle";
    if (files.empty()) return 1;
    std::vector<char> chunk(65536);
    KX::EncoderMemory memory;
    std::vector<std::vector<double>> perFile(Steps);
    for (int r = 0; r < rounds; ++r) {
        double total[Steps] = {};
        for (const std::wstring &file : files) {
            double t = probe::NowMicroseconds();
            auto lap = [&](Step step) {
                double now = probe::NowMicroseconds();
                total[step] += now - t;
                t = now;
            };
            zip_fileinfo info = {};
            GetEntryFileInfo(file.c_str(), info);
            lap(Info);
            KX::TemporaryFile temporary;
            if (!temporary.choosePath()) return 1;
            lap(Name);
            HANDLE source = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
            HANDLE compressed =
                oneHandle ? CreateFileW(temporary.path().c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr)
                          : CreateFileW(temporary.path().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (source == INVALID_HANDLE_VALUE || compressed == INVALID_HANDLE_VALUE) return 1;
            lap(Open);
            uint64_t bytes = 0;
            if (!KX::EncodeFile(source, compressed, bytes, &memory)) return 1;
            lap(Encode);
            if (!oneHandle) CloseHandle(compressed);
            CloseHandle(source);
            lap(Close);
            if (oneHandle) {
                SetFilePointer(compressed, 0, nullptr, FILE_BEGIN);
            } else {
                compressed = CreateFileW(temporary.path().c_str(), GENERIC_READ | (deleteOnClose ? DELETE : 0), 0,
                                         nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL | (deleteOnClose ? FILE_FLAG_DELETE_ON_CLOSE : 0),
                                         nullptr);
            }
            if (compressed == INVALID_HANDLE_VALUE) return 1;
            lap(Reopen);
            DWORD got = 0;
            while (ReadFile(compressed, chunk.data(), 65536, &got, nullptr) && got > 0) {
            }
            CloseHandle(compressed);
            lap(Read);
            temporary.remove();
            lap(Delete);
        }
        for (int s = 0; s < Steps; ++s) perFile[s].push_back(total[s] / static_cast<double>(files.size()));
    }
    double sum = 0;
    for (int s = 0; s < Steps; ++s) {
        std::vector<double> &v = perFile[s];
        std::sort(v.begin(), v.end());
        sum += v[v.size() / 2];
        std::printf("step %-45s %9.1f %9.1f %9.1f\n", kStepNames[s], v[v.size() / 2], v.front(), v.back());
    }
    std::printf("step %-45s %9.1f\n", "total", sum);
    return 0;
}
