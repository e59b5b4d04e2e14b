// The text of the last system error, as failure records carry it. It sits
// below the logger, which produces it only once a receiver has been found.
#pragma once

#include <windows.h>

#include <string>

namespace StringUtils {

// "Error <code> " followed by the system's message for the thread's last error,
// without the message's line end.
std::wstring LastErrorText();

// The pure part of LastErrorText, for a code and the system's message (or null).
std::wstring ErrorTextFor(DWORD code, const wchar_t *systemMessage);

}  // namespace StringUtils
