// The command line of dadez.exe as plain data, and the rules that read it.
#pragma once

#include <string>
#include <vector>

namespace Cli {

enum class Command { None, Pack, Unpack, List, Test, Help, Version };
enum class Format { Auto, Standard, Kx };

struct Options {
    Command command = Command::None;
    Format format = Format::Auto;
    std::vector<std::wstring> paths;  // pack: FOLDER [ARCHIVE]; unpack: ARCHIVE [FOLDER]; list, test: ARCHIVE
    std::vector<std::wstring> skipPatterns;
    std::vector<std::wstring> onlyPatterns;  // unpack, list: --only GLOB
    // --skip-from FILE and --only-from FILE: files of patterns, one a line,
    // read into the lists above before the command runs.
    std::vector<std::wstring> skipFrom;
    std::vector<std::wstring> onlyFrom;
    bool quiet = false;
    bool verbose = false;
    bool force = false;
    bool json = false;  // list: one JSON object per line
    bool trialExtract = false;  // test --extract: a trial extraction into a temporary folder
    bool toStdout = false;  // unpack --stdout ARCHIVE NAME: that entry's bytes to standard output
    unsigned threads = 0;  // --threads N; 0: the library's own choice
};

struct ParsedCommandLine {
    bool ok = false;
    Options options;
    std::wstring error;  // what was wrong, when not ok
};

// Reads the arguments that follow the program name.
ParsedCommandLine ParseCommandLine(const std::vector<std::wstring> &arguments);

// The patterns of a --skip-from or --only-from file's text: one a line (LF
// or CR LF), a leading byte order mark dropped; blank lines and lines that
// begin with '#' say nothing.
std::vector<std::wstring> PatternsFromText(const std::wstring &text);

// The format of a packing call: the one asked for; without --format, zip
// when no ARCHIVE is named or it ends in ".zip", kx when it ends in ".kx" or
// names a folder to write the archive in. Any other ARCHIVE leaves the format
// unsaid: false, and the caller asks for --format.
bool ResolvePackFormat(Format requested, const std::wstring *archive, bool archiveIsFolder, Format &format);

const wchar_t *FormatName(Format format);

std::wstring UsageText();
// What a bad command line gets after its error line: the two usage lines and
// where the rest is.
std::wstring ShortUsageText();

}  // namespace Cli
