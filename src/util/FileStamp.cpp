/*
 * Takes a file's size and times by path, and opens source files with full sharing. StampOfPath
 * prefers the native query because it also yields the change time; when the native calls are
 * missing or the path cannot be converted, it turns to GetFileAttributesExW, which has no change
 * time to give.
 */
#include "util/FileStamp.h"

#include <winternl.h>

namespace {

// The name query of the system's native layer gives the change time beside the
// size and the last-write time, in the one call that GetFileAttributesExW
// makes itself; it is looked up at run time so the library imports nothing new.
struct NetworkOpenInformation {
    // The native call fills this memory directly, so the order and width of the fields must stay
    // as they are.
    LARGE_INTEGER creationTime;
    LARGE_INTEGER lastAccessTime;
    LARGE_INTEGER lastWriteTime;
    LARGE_INTEGER changeTime;
    LARGE_INTEGER allocationSize;
    LARGE_INTEGER endOfFile;
    ULONG fileAttributes;
};

typedef LONG(NTAPI *QueryFullAttributes)(POBJECT_ATTRIBUTES, NetworkOpenInformation *);
typedef BOOLEAN(NTAPI *DosPathToNtPath)(PCWSTR, PUNICODE_STRING, PWSTR *, void *);
typedef VOID(NTAPI *FreeUnicodeString)(PUNICODE_STRING);

// A function that is not found leaves its pointer null, and usable() demands all three, since a
// converted name must also be released.
struct NativeCalls {
    QueryFullAttributes query = nullptr;
    DosPathToNtPath convert = nullptr;
    FreeUnicodeString release = nullptr;
    NativeCalls() {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (!ntdll) return;
        query = reinterpret_cast<QueryFullAttributes>(
            reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryFullAttributesFile")));
        convert = reinterpret_cast<DosPathToNtPath>(
            reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlDosPathNameToNtPathName_U")));
        release = reinterpret_cast<FreeUnicodeString>(
            reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlFreeUnicodeString")));
    }
    bool usable() const { return query && convert && release; }
};

const NativeCalls &Native() {
    static const NativeCalls calls;
    return calls;
}

// Joins the halves into one count of 100-nanosecond units, the scale of the native times, so both
// routes give comparable values.
uint64_t Ticks(const FILETIME &time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

// The caller closes the handle; failure gives INVALID_HANDLE_VALUE, not null.
HANDLE OpenSourceSharing(const wchar_t *path) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

FileStamp StampOfPath(const wchar_t *path) {
    FileStamp stamp;
    const NativeCalls &native = Native();
    if (native.usable()) {
        UNICODE_STRING name = {};
        if (native.convert(path, &name, nullptr, nullptr)) {
            OBJECT_ATTRIBUTES attributes;
            InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
            NetworkOpenInformation info = {};
            LONG status = native.query(&attributes, &info);
            // The query reads the converted name through attributes, so its buffer is freed only
            // afterwards, whether the query succeeded or not.
            native.release(&name);
            if (status >= 0) {
                stamp.known = true;
                stamp.size = static_cast<uint64_t>(info.endOfFile.QuadPart);
                stamp.lastWrite = static_cast<uint64_t>(info.lastWriteTime.QuadPart);
                stamp.change = static_cast<uint64_t>(info.changeTime.QuadPart);
            }
            // A failed query ends here with the stamp as constructed; the fallback is not tried.
            return stamp;
        }
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return stamp;
    stamp.known = true;
    stamp.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.lastWrite = Ticks(data.ftLastWriteTime);
    return stamp;
}
