// The few file-system questions the host asks before and after a call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZipSurvey.h"

namespace FileSystem {

// The full path, as GetFullPathNameW makes it (slashes become backslashes).
std::wstring FullPath(const std::wstring &path);

bool IsFolder(const std::wstring &path);
bool IsFile(const std::wstring &path);
bool Exists(const std::wstring &path);
bool IsEmptyFolder(const std::wstring &path);
uint64_t FileSize(const std::wstring &path);  // 0 when it cannot be read

struct FolderTotals {
    uint32_t files = 0;
    uint64_t bytes = 0;
};

// What a packing call will meet: files below `folder` that --skip leaves in.
// `leaveOutDotNames`: the standard writer passes over every name beginning
// with a dot, and all that such a folder holds.
FolderTotals ScanFolder(const std::wstring &folder, bool leaveOutDotNames,
                        const std::vector<std::wstring> &skipPatterns);

// An archive's bytes for the host's own reading of its headers. Headers are
// small and close together, so reads are served from a window of the file.
class FileByteSource : public ZipSurvey::ByteSource {
public:
    explicit FileByteSource(const std::wstring &path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource &) = delete;
    FileByteSource &operator=(const FileByteSource &) = delete;

    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void *buffer, size_t count) override;

private:
    static const size_t kWindowBytes = 64u << 10;
    bool readFile(uint64_t offset, void *buffer, size_t count);

    HANDLE handle_;
    uint64_t size_ = 0;
    std::vector<unsigned char> window_;
    uint64_t windowStart_ = 0;
};

}  // namespace FileSystem
