// Conversions between UTF-16 and UTF-8, and the text of the last system error.
#pragma once

#include <windows.h>

#include <string>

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

// "Error <code> " followed by the system's message for the thread's last error,
// without the message's line end.
std::wstring LastErrorText();

// The pure part of LastErrorText, for a code and the system's message (or null).
std::wstring ErrorTextFor(DWORD code, const wchar_t *systemMessage);

}  // namespace StringUtils
