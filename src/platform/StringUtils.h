// Conversions between UTF-16 and UTF-8, and the text of the last system error.
#pragma once

#include <windows.h>

#include <string>

#include "core/ErrorText.h"

namespace StringUtils {

// The system calls the conversions use; tests substitute failing ones.
struct Converters {
    int(WINAPI *wideToMulti)(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL);
    int(WINAPI *multiToWide)(UINT, DWORD, LPCCH, int, LPWSTR, int);
};
const Converters &SystemConverters();

// Both read their input up to its first NUL. On failure they log one record,
// leave `out` untouched and return false.
bool WideToUtf8(const wchar_t *in, std::string &out, const Converters &calls = SystemConverters());
bool Utf8ToWide(const char *in, std::wstring &out, const Converters &calls = SystemConverters());

// Value forms: empty when the conversion failed.
std::string ToUtf8(const std::wstring &in);
std::wstring ToWide(const std::string &in);

// The system error text, LastErrorText, is declared in core/ErrorText.h, below
// the logger that uses it; it belongs to this group all the same.

}  // namespace StringUtils
