// The commands of dadez.exe; each returns the program's exit code.
#pragma once

#include "CommandLine.h"

namespace Cli {

enum ExitCode { kSuccess = 0, kFailure = 1, kBadUsage = 2, kInterrupted = 130 };

// Reads the files of --skip-from and --only-from into the pattern lists; a
// file that cannot be read is a usage error, said with the system's reason.
int ReadPatternFiles(Options &options);

int RunPack(const Options &options);
int RunUnpack(const Options &options);
int RunList(const Options &options);
int RunTest(const Options &options);
int RunVersion();

}  // namespace Cli
