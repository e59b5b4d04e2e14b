// dadez.exe: packs a folder into an archive or unpacks one, through dadez.dll.
#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "Console.h"
#include "DadezLibrary.h"

// Turns the command line into one command's run and its result into the process exit code. Parsing
// comes first, then the pattern files, then the worker request, and only then the command, which
// gets the options those steps filled in.
int wmain(int argc, wchar_t **argv) {
    using namespace Cli;
    try {
        std::vector<std::wstring> arguments(argv + 1, argv + argc);
        ParsedCommandLine parsed = ParseCommandLine(arguments);
        if (!parsed.ok) {
            Console::Write(Console::Stream::Err, L"dadez: " + parsed.error + L"\n" + ShortUsageText());
            return kBadUsage;
        }
        int patterns = ReadPatternFiles(parsed.options);
        // A result other than kSuccess becomes the exit code as it is, and no command runs, not
        // even help.
        if (patterns != kSuccess) return patterns;
        // The library is given its thread count as it is loaded.
        DadezLibrary::RequestWorkers(parsed.options.threads);
        switch (parsed.options.command) {
        case Command::Help: Console::Write(Console::Stream::Out, UsageText()); return kSuccess;
        case Command::Version: return RunVersion();
        case Command::Pack: return RunPack(parsed.options);
        case Command::Unpack: return RunUnpack(parsed.options);
        case Command::List: return RunList(parsed.options);
        case Command::Test: return RunTest(parsed.options);
        case Command::None: break;
        }
    } catch (const std::bad_alloc &) {
        Console::Write(Console::Stream::Err, L"dadez: out of memory\n");
    }
    // Reached by Command::None, which breaks out of the switch, and after running out of memory.
    return kFailure;
}
