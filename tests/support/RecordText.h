// A record's text as the library's printf-style format and arguments give it,
// for the test programs (the test host and the GoogleTest hosts alike).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace test {

// Whole at any length: records may name paths of tens of thousands of units.
// The Microsoft runtime's wide printf reads "%s" as wide text.
inline std::wstring FormatRecord(const wchar_t *format, va_list args) {
    va_list counted;
    va_copy(counted, args);
    int needed = _vscwprintf(format, counted);
    va_end(counted);
    if (needed < 0) return std::wstring();
    std::wstring text(static_cast<size_t>(needed) + 1, L'\0');
    int n = _vsnwprintf(&text[0], text.size(), format, args);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
}

}  // namespace test
