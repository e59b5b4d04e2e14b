#include "pack/FileStamp.h"

#include "platform/FileUtils.h"
#include "platform/NativeCalls.h"

namespace {

uint64_t Ticks(const FILETIME &time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

HANDLE OpenSourceSharing(const wchar_t *path) {
    return CreateFileW(SystemPath(path).get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileStamp StampOfPath(const wchar_t *path) {
    // The name query of the system's native layer gives the change time beside
    // the size and the last-write time, in the one call that
    // GetFileAttributesExW makes itself.
    FileStamp stamp;
    NativeCalls::NetworkOpenInformation info = {};
    bool answered = false;
    if (NativeCalls::QueryByName(path, info, answered)) {
        stamp.known = true;
        stamp.size = static_cast<uint64_t>(info.endOfFile.QuadPart);
        stamp.lastWrite = static_cast<uint64_t>(info.lastWriteTime.QuadPart);
        stamp.change = static_cast<uint64_t>(info.changeTime.QuadPart);
        stamp.attributes = info.fileAttributes;
        return stamp;
    }
    if (answered) return stamp;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(SystemPath(path).get(), GetFileExInfoStandard, &data)) return stamp;
    stamp.known = true;
    stamp.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.lastWrite = Ticks(data.ftLastWriteTime);
    stamp.attributes = data.dwFileAttributes;
    return stamp;
}

void FillEntryInfo(const FileStamp &stamp, zip_fileinfo &info) {
    FILETIME lastWrite;
    lastWrite.dwLowDateTime = static_cast<DWORD>(stamp.lastWrite);
    lastWrite.dwHighDateTime = static_cast<DWORD>(stamp.lastWrite >> 32);
    SetEntryFileInfo(stamp.known ? stamp.attributes : INVALID_FILE_ATTRIBUTES, lastWrite, info);
}
