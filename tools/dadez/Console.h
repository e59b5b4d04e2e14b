// Standard output and error as dadez.exe uses them: wide console output when
// the stream is a console, UTF-8 text otherwise, and the Ctrl-C handler.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace Console {

enum class Stream { Out, Err };

void Write(Stream stream, const std::wstring &text);
bool IsTerminal(Stream stream);
size_t Width(Stream stream);  // the console's columns; 80 when unknown

// Ctrl-C and Ctrl-Break presses, counted. The first two are handled (the
// program reads the count at its next progress report); a third ends the
// process as the system's default handler does.
const std::atomic<int> &StopRequests();
// `everyPress`: every press is handled, none ends the process (for work that
// must clean up after itself, such as test's temporary folder).
void InstallStopHandler(bool everyPress = false);
// A line printed on standard error when a press ends the process, for what
// the user must know then (where the previous archive waits); empty: none.
void SetLastWords(const std::wstring &text);

}  // namespace Console
