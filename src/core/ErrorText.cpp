/*
 * Builds the text for a system error code, reading the thread's last error before another call can
 * replace it.
 */
#include "core/ErrorText.h"

#include <cwchar>

namespace StringUtils {

std::wstring ErrorTextFor(DWORD code, const wchar_t *systemMessage) {
    wchar_t prefix[256];
    // The cast makes codes above 0x7FFFFFFF negative: 0x80070005 prints as "Error -2147024891 ".
    _snwprintf(prefix, 255, L"Error %d ", static_cast<int>(code));
    prefix[255] = L'\0';
    std::wstring text(prefix);
    // Code 0 or a missing message leaves the prefix alone, trailing space included.
    if (code == 0 || !systemMessage || !*systemMessage) return text;
    text += systemMessage;
    // System messages end with CR LF, sometimes twice.
    while (!text.empty() && text.back() == L'\n') text.erase(text.size() >= 2 ? text.size() - 2 : 0);
    return text;
}

std::wstring LastErrorText() {
    DWORD code = GetLastError();
    if (code == 0) return ErrorTextFor(0, nullptr);
    wchar_t *message = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, code, 0, reinterpret_cast<wchar_t *>(&message), 0, nullptr);
    std::wstring text = ErrorTextFor(code, length ? message : nullptr);
    // FormatMessageW allocated this buffer for the caller to free; the text holds its own copy.
    if (message) LocalFree(message);
    return text;
}

}  // namespace StringUtils
