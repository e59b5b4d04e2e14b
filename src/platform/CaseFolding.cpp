#include "platform/CaseFolding.h"

#include <windows.h>

namespace {

std::wstring UpperAscii(std::wstring text) {
    for (wchar_t &c : text)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

// The upcase table that the system's own case-insensitive name lookups use,
// as the file system folds names; looked up at run time so that the library
// imports nothing new, and already in memory for every process.
typedef WCHAR(NTAPI *UpcaseUnit)(WCHAR);

UpcaseUnit SystemUpcase() {
    static const UpcaseUnit upcase = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll ? reinterpret_cast<UpcaseUnit>(
                           reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlUpcaseUnicodeChar")))
                     : nullptr;
    }();
    return upcase;
}

}  // namespace

std::wstring FoldLikeTheFileSystem(const std::wstring &name) {
    UpcaseUnit upcase = SystemUpcase();
    if (!upcase) return UpperAscii(name);  // without the system's table, ASCII letters at least
    std::wstring folded = name;
    for (wchar_t &unit : folded) unit = upcase(unit);
    return folded;
}
