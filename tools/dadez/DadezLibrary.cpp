/*
 * Binds the DLL beside the running program to typed function pointers and turns away one of
 * another version. load() builds the path from ProgramFolder(), loads the module, looks up the
 * exports, checks the version and last hands over the requested worker count. The pointers may be
 * called once load() has returned true and while the object lives, as its destructor frees the
 * module.
 */
#include "DadezLibrary.h"

#include <cwchar>
#include <vector>

namespace {

// GetProcAddress gives a generic pointer; go through void* to the real type.
template <class T> T Export(HMODULE module, const char *name) {
    return reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

// Shared by the whole process and without a lock; at 0 load() leaves setWorkers uncalled.
unsigned requestedWorkers = 0;

// One byte each for the two lower parts: 0x010203 gives "1.2.3".
std::wstring VersionText(int version) {
    return std::to_wstring(version >> 16) + L"." + std::to_wstring((version >> 8) & 0xFF) + L"." +
           std::to_wstring(version & 0xFF);
}

}  // namespace

void DadezLibrary::RequestWorkers(unsigned count) { requestedWorkers = count; }

DadezLibrary::~DadezLibrary() {
    // Also frees a module that load() took in but then refused, since module_ stays set on those
    // failures.
    if (module_) FreeLibrary(module_);
}

bool DadezLibrary::load(std::wstring &error) {
    path_ = ProgramFolder() + L"dadez.dll";
    module_ = LoadLibraryW(path_.c_str());
    if (!module_) {
        error = L"cannot load " + path_ + L": " + ErrorText(GetLastError());
        return false;
    }
    compress = Export<decltype(compress)>(module_, "dadezCompressFolder");
    decompress = Export<decltype(decompress)>(module_, "dadezDecompressFile");
    setLogger = Export<decltype(setLogger)>(module_, "dadezSetLogger");
    list = Export<decltype(list)>(module_, "dadezListArchive");
    test = Export<decltype(test)>(module_, "dadezTestArchive");
    setWorkers = Export<decltype(setWorkers)>(module_, "dadezSetWorkerCount");
    version = Export<decltype(version)>(module_, "dadezGetVersion");
    // Must come before the version check, which calls one of these pointers. encoderCounters is
    // left out of the test, so callers check it for null themselves.
    if (!compress || !decompress || !setLogger || !list || !test || !setWorkers || !version) {
        error = path_ + L" lacks the dadez exports";
        return false;
    }
    if (version() != DADEZ_VERSION_NUMBER) {
        error = path_ + L" is version " + VersionText(version()) + L", dadez.exe " + VersionText(DADEZ_VERSION_NUMBER) +
                L": use the DLL that came with it";
        return false;
    }
    // Named in no header and by no name: the DLL of this very version has it.
    encoderCounters = Export<EncoderCounters>(module_, MAKEINTRESOURCEA(65));
    if (requestedWorkers) setWorkers(static_cast<int>(requestedWorkers));
    return true;
}

std::wstring ProgramPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return L"";
        // A path that fits returns its length without the terminator; a cut one returns the
        // buffer's size. With 260 units, 259 fit, and a longer path goes round again with 520.
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring ProgramFolder() {
    std::wstring path = ProgramPath();
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

std::wstring FileVersionOf(const std::wstring &path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return L"";
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return L"";
    VS_FIXEDFILEINFO *info = nullptr;
    UINT length = 0;
    // info points into data, so the numbers are formatted before data goes.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
        return L"";
    wchar_t text[64];
    _snwprintf(text, 63, L"%u.%u.%u.%u", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
               HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    // _snwprintf writes no terminator when the text fills its limit.
    text[63] = L'\0';
    return text;
}

std::wstring ErrorText(DWORD code) {
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system stores the address of its own buffer in text, hence the cast
    // and the LocalFree. IGNORE_INSERTS is needed because no arguments are passed for
    // placeholders.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring result = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(code);
    if (text) LocalFree(text);
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
        result.pop_back();
    return result;
}
