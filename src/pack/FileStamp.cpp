#include "pack/FileStamp.h"

#include "platform/FileUtils.h"
#include "platform/NativeCalls.h"

namespace {

uint64_t Ticks(const FILETIME &time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// What the native layer's query gives, by name or through a handle.
FileStamp StampOf(const NativeCalls::NetworkOpenInformation &info) {
    FileStamp stamp;
    stamp.known = true;
    stamp.size = static_cast<uint64_t>(info.endOfFile.QuadPart);
    stamp.lastWrite = static_cast<uint64_t>(info.lastWriteTime.QuadPart);
    stamp.change = static_cast<uint64_t>(info.changeTime.QuadPart);
    stamp.attributes = info.fileAttributes;
    return stamp;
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
    if (NativeCalls::QueryByName(path, info, answered)) return StampOf(info);
    if (answered) return stamp;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(SystemPath(path).get(), GetFileExInfoStandard, &data)) return stamp;
    stamp.known = true;
    stamp.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.lastWrite = Ticks(data.ftLastWriteTime);
    stamp.attributes = data.dwFileAttributes;
    return stamp;
}

FileStamp StampOfHandle(HANDLE file) {
    FileStamp stamp;
    // One native query gives the size, both times and the attributes.
    NativeCalls::NetworkOpenInformation info = {};
    if (NativeCalls::QueryByHandle(file, info)) return StampOf(info);
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
        return stamp;
    stamp.known = true;
    stamp.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    stamp.lastWrite = static_cast<uint64_t>(basic.LastWriteTime.QuadPart);
    stamp.change = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
    stamp.attributes = basic.FileAttributes;
    return stamp;
}

SourceKind KindOfSource(HANDLE file) {
    switch (GetFileType(file)) {
    case FILE_TYPE_DISK: return SourceKind::Disk;
    case FILE_TYPE_CHAR: return SourceKind::Device;
    case FILE_TYPE_PIPE: return SourceKind::Pipe;
    default: return SourceKind::Unknown;
    }
}

const wchar_t *DescribeSourceKind(SourceKind kind) {
    switch (kind) {
    case SourceKind::Disk: return L"it is a disk file";
    case SourceKind::Device: return L"it is not a disk file but a character device, which may never end";
    case SourceKind::Pipe: return L"it is not a disk file but a pipe (a FIFO) or a socket";
    case SourceKind::Unknown: break;
    }
    return L"it is not a disk file but something of a kind the system does not name";
}

const wchar_t *DescribeOpenFailure(DWORD error) {
    const DWORD kNoSuchDevice = 433;  // ERROR_NO_SUCH_DEVICE, which not every SDK names
    if (error == kNoSuchDevice)
        return L"it is not a disk file: the system has no device to open it with (a socket, for one)";
    return nullptr;
}

void FillEntryInfo(const FileStamp &stamp, zip_fileinfo &info) {
    FILETIME lastWrite;
    // The cast keeps the low 32 bits: 0x0000000500000007 splits into 7 here and 5 in the high
    // half. An unknown stamp holds 0, which gives a zero time.
    lastWrite.dwLowDateTime = static_cast<DWORD>(stamp.lastWrite);
    lastWrite.dwHighDateTime = static_cast<DWORD>(stamp.lastWrite >> 32);
    SetEntryFileInfo(stamp.known ? stamp.attributes : INVALID_FILE_ATTRIBUTES, lastWrite, info);
}
