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

// Ctrl-C and Ctrl-Break presses, counted. Those before `endingPress` are
// handled (the program reads the count at its next progress report); that
// one ends the process at once with exit code 130. The default: the first
// two are handled, the third ends. 1: the first ends (work that holds
// nothing to finish, such as a listing). 0: every press is handled, none
// ends the process (work that must clean up after itself, such as test's
// temporary folder).
const std::atomic<int> &StopRequests();
const int kStoppedExitCode = 130;
void InstallStopHandler(int endingPress = 3);
// From now on no press ends the process: what is left to do is short and
// must not be cut (putting a previous archive back, say).
void HandleEveryPress();

// Called on the handler's thread for every press that does not end the
// process, with the number of presses so far, so that the user hears at
// once what will happen. Null: none. Setting waits for a call under way.
using PressListener = void (*)(int presses, void *context);
void SetPressListener(PressListener listener, void *context);
// Called on the handler's thread by the press that ends the process, before
// it ends: to remove what cannot be finished and say so. Null: none.
using LastResort = void (*)(void *context);
void SetLastResort(LastResort lastResort, void *context);

}  // namespace Console
