/*
 * Calls ntdll's file functions through pointers looked up by name at run time. Calls() builds one
 * shared table on first use, and an entry stays null when its export is missing. Functions given a
 * path pass it through SystemPath and NativeName into the native form; those given a folder handle
 * and a name wrap the bare name in a UNICODE_STRING with that handle as its root. The native calls
 * answer with a status that is negative on failure, which the creating functions turn into the
 * thread's last error.
 */
#include "platform/NativeCalls.h"

#include <vector>

#include "platform/FileUtils.h"

namespace NativeCalls {

namespace {

// These signatures must match ntdll's exactly, calling convention included, since the compiler
// cannot check a call made through a looked-up pointer.
typedef LONG(NTAPI *QueryFullAttributes)(POBJECT_ATTRIBUTES, NetworkOpenInformation *);
// Unlike its neighbours this one answers a BOOLEAN, so non-zero is success and a test for >= 0
// would be wrong.
typedef BOOLEAN(NTAPI *DosPathToNtPath)(PCWSTR, PUNICODE_STRING, PWSTR *, void *);
typedef VOID(NTAPI *FreeUnicodeString)(PUNICODE_STRING);
typedef LONG(NTAPI *CreateFileNative)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                      ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
typedef ULONG(NTAPI *StatusToError)(LONG);
typedef LONG(NTAPI *QueryInformationFile)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
typedef LONG(NTAPI *QueryDirectory)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG, BOOLEAN,
                                    PUNICODE_STRING, BOOLEAN);

// FILE_ID_BOTH_DIR_INFORMATION
struct IdBothDirInformation {
    // The system fills this layout, so field order, types and natural alignment must stay. For
    // example, shortName ends at byte 94 and two bytes of padding put fileId at 96; packing the
    // struct would misread it.
    ULONG nextEntryOffset;
    ULONG fileIndex;
    LARGE_INTEGER creationTime, lastAccessTime, lastWriteTime, changeTime;
    LARGE_INTEGER endOfFile, allocationSize;
    ULONG fileAttributes;
    ULONG fileNameLength;
    ULONG eaSize;
    CCHAR shortNameLength;
    WCHAR shortName[12];
    LARGE_INTEGER fileId;
    // First character of a name that runs on past the struct for fileNameLength bytes, without a
    // terminator.
    WCHAR fileName[1];
};
const ULONG kFileIdBothDirectoryInformation = 37;

// F is taken on trust: a wrong type argument still compiles. A missing export gives null.
template <class F> F Lookup(HMODULE module, const char *name) {
    return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

struct Table {
    QueryFullAttributes query = nullptr;
    DosPathToNtPath convert = nullptr;
    FreeUnicodeString release = nullptr;
    CreateFileNative create = nullptr;
    StatusToError statusToError = nullptr;
    QueryInformationFile queryFile = nullptr;
    QueryDirectory queryDirectory = nullptr;
    // GetModuleHandleW adds no reference to the module, so there is nothing to free afterwards.
    Table() {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (!ntdll) return;
        query = Lookup<QueryFullAttributes>(ntdll, "NtQueryFullAttributesFile");
        convert = Lookup<DosPathToNtPath>(ntdll, "RtlDosPathNameToNtPathName_U");
        release = Lookup<FreeUnicodeString>(ntdll, "RtlFreeUnicodeString");
        create = Lookup<CreateFileNative>(ntdll, "NtCreateFile");
        statusToError = Lookup<StatusToError>(ntdll, "RtlNtStatusToDosError");
        queryFile = Lookup<QueryInformationFile>(ntdll, "NtQueryInformationFile");
        queryDirectory = Lookup<QueryDirectory>(ntdll, "NtQueryDirectoryFile");
    }
};

// The local static is built once even when several threads arrive together, and is only read after
// that.
const Table &Calls() {
    static const Table table;
    return table;
}

// A path in the native layer's form, released with the object.
class NativeName {
public:
    explicit NativeName(const wchar_t *path) {
        const Table &calls = Calls();
        // Both functions must be present before converting, because the conversion allocates a
        // buffer that only the matching release can free.
        converted_ = calls.convert && calls.release && calls.convert(path, &name_, nullptr, nullptr);
    }
    ~NativeName() {
        if (converted_) Calls().release(&name_);
    }
    // A copy would share the buffer and release it twice.
    NativeName(const NativeName &) = delete;
    NativeName &operator=(const NativeName &) = delete;
    bool converted() const { return converted_; }
    PUNICODE_STRING get() { return &name_; }

private:
    UNICODE_STRING name_ = {};
    bool converted_ = false;
};

const ULONG kFileNameInformation = 9;  // FILE_INFORMATION_CLASS: FILE_NAME_INFORMATION
const ULONG kFileNetworkOpenInformation = 34;  // FILE_NETWORK_OPEN_INFORMATION
const ULONG kFileCreated = 2;  // IO_STATUS_BLOCK.Information after FILE_OPEN_IF made the file

}  // namespace

bool QueryByName(const wchar_t *path, NetworkOpenInformation &info, bool &answered) {
    answered = false;
    if (!Calls().query) return false;
    NativeName name(SystemPath(path).get());
    if (!name.converted()) return false;
    // Set only once the query is certain to be made, so that false with `answered` true means the
    // system refused the name, not that the query could not be put.
    answered = true;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, name.get(), OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    return Calls().query(&attributes, &info) >= 0;
}

bool QueryByHandle(HANDLE handle, NetworkOpenInformation &info) {
    const Table &calls = Calls();
    if (!calls.queryFile) return false;
    IO_STATUS_BLOCK status = {};
    return calls.queryFile(handle, &status, &info, sizeof info, kFileNetworkOpenInformation) >= 0;
}

bool NameWithinVolume(HANDLE handle, std::wstring &name) {
    const Table &calls = Calls();
    if (!calls.queryFile) return false;
    // FILE_NAME_INFORMATION: a byte count, then the name; room for the longest path.
    std::vector<ULONG> buffer((sizeof(ULONG) + 2 * 32768 * sizeof(wchar_t)) / sizeof(ULONG) + 1);
    IO_STATUS_BLOCK status = {};
    if (calls.queryFile(handle, &status, buffer.data(), static_cast<ULONG>(buffer.size() * sizeof(ULONG)),
                        kFileNameInformation) < 0)
        return false;
    // The system's count is in bytes and the name has no terminator: 14 bytes are 7 characters.
    // The count is checked against the room behind the first ULONG before anything is read by it.
    ULONG bytes = buffer[0];
    if (bytes > (buffer.size() - 1) * sizeof(ULONG)) return false;
    name.assign(reinterpret_cast<const wchar_t *>(buffer.data() + 1), bytes / sizeof(wchar_t));
    return !name.empty();
}

bool CreateOrOpenFolder(const std::wstring &path, ACCESS_MASK access, HANDLE &handle, bool &created) {
    // Both results get their failure values first, so an early return leaves no stale handle with
    // the caller.
    handle = INVALID_HANDLE_VALUE;
    created = false;
    const Table &calls = Calls();
    if (!calls.create || !calls.statusToError) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    NativeName name(SystemPath(path).get());
    if (!name.converted()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, name.get(), OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK status = {};
    HANDLE opened = nullptr;
    // FILE_OPEN_IF creates or opens in a single step, leaving no gap in which another process
    // could swap the folder between making it and opening it. FILE_DIRECTORY_FILE makes the call
    // fail when the name belongs to a file. SYNCHRONIZE is required by the synchronous I/O option.
    LONG result = calls.create(&opened, access | DELETE | SYNCHRONIZE, &attributes, &status, nullptr,
                               FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               FILE_OPEN_IF, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (result < 0) {
        SetLastError(calls.statusToError(result));
        return false;
    }
    // From here the caller owns the handle and must close it.
    handle = opened;
    // After success, Information tells the two cases apart: 2 for a folder just made, 1 for one
    // that was already there.
    created = status.Information == kFileCreated;
    return true;
}

bool CanOpenRelative() {
    const Table &calls = Calls();
    // Path conversion is not asked for, since relative names go to the system as they are.
    return calls.create && calls.statusToError && calls.queryDirectory;
}

bool ListedEntry(HANDLE folder, const std::wstring &name, ULONG &attributes, ULONGLONG &fileId) {
    const Table &calls = Calls();
    // A UNICODE_STRING counts bytes in a USHORT, so 0xFFFE bytes, or 32767 characters, is the
    // longest name that fits; a longer one would be cut short by the casts below.
    if (!calls.queryDirectory || name.empty() || name.size() * sizeof(wchar_t) > 0xFFFE) return false;
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    // Room for the entry with a name of the longest length.
    std::wstring room(sizeof(IdBothDirInformation) / sizeof(wchar_t) + name.size() + 300, L'\0');
    // A listing keeps the first name it was asked for (and, under some
    // systems, what it read) with its handle: each question on a handle of
    // its own, the folder opened afresh (an empty name opens the folder itself).
    UNICODE_STRING none = {};
    OBJECT_ATTRIBUTES attributesOfFolder;
    InitializeObjectAttributes(&attributesOfFolder, &none, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status = {};
    HANDLE listing = nullptr;
    // With `folder` as root and no name, this yields a second, independent handle to the same
    // folder, even if its path has changed since.
    if (calls.create(&listing, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributesOfFolder, &status, nullptr, 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                     FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0) < 0)
        return false;
    // The name serves as the search pattern, and the two TRUE arguments ask for a single entry and
    // a scan from the start. The handle is synchronous, so the buffer is filled when the call
    // returns.
    LONG result = calls.queryDirectory(listing, nullptr, nullptr, nullptr, &status, &room[0],
                                       static_cast<ULONG>(room.size() * sizeof(wchar_t)),
                                       kFileIdBothDirectoryInformation, TRUE, &text, TRUE);
    // Closed before the result is tested, so both outcomes release it.
    CloseHandle(listing);
    if (result < 0) return false;
    const IdBothDirInformation *entry = reinterpret_cast<const IdBothDirInformation *>(room.data());
    attributes = entry->fileAttributes;
    fileId = static_cast<ULONGLONG>(entry->fileId.QuadPart);
    return true;
}

bool OpenRelative(HANDLE folder, const std::wstring &name, ACCESS_MASK access, ULONG share, ULONG disposition,
                  ULONG options, HANDLE &handle, bool &created) {
    handle = INVALID_HANDLE_VALUE;
    created = false;
    const Table &calls = Calls();
    if (!calls.create || !calls.statusToError) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    if (name.empty() || name.size() * sizeof(wchar_t) > 0xFFFE) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    UNICODE_STRING text;
    // Points into `name` without copying, which is enough because the string is needed only during
    // the create call. The cast is there because UNICODE_STRING has no const form.
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status = {};
    HANDLE opened = nullptr;
    LONG result = calls.create(&opened, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                               share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (result < 0) {
        // These statuses are negative as LONG, hence the casts to compare with `result`. A taken
        // name is mapped by hand because the general conversion gives ERROR_ALREADY_EXISTS, where
        // callers expect ERROR_FILE_EXISTS.
        const LONG kNameCollision = static_cast<LONG>(0xC0000035), kIsAFolder = static_cast<LONG>(0xC00000BA);
        SetLastError(result == kNameCollision ? ERROR_FILE_EXISTS
                     : result == kIsAFolder   ? ERROR_ACCESS_DENIED
                                              : calls.statusToError(result));
        return false;
    }
    handle = opened;
    created = status.Information == kFileCreated;
    SetLastError(ERROR_SUCCESS);  // as CreateFileW leaves it after an open
    return true;
}

}  // namespace NativeCalls
