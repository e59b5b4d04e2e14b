/*
 * Turns the command line of dadez into an Options value or an error text, and holds the usage
 * texts. ParseCommandLine first goes through the arguments once, setting options and collecting
 * the other words, then reads the command from the first word and checks that paths and options
 * suit it. Nothing here opens a file: pattern files are only noted by name, and PatternsFromText
 * splits a text that the caller has already read. ResolvePackFormat likewise depends on the caller
 * to say whether the archive path is a folder.
 */
#include "CommandLine.h"

#include "HostPaths.h"

#include <utility>

namespace Cli {

namespace {

// Accepts exactly these two lower-case words. "auto" is refused, although FormatName can return
// it, and on failure format keeps its value.
bool ReadFormat(const std::wstring &value, Format &format) {
    if (value == L"zip") format = Format::Standard;
    else if (value == L"kx") format = Format::Kx;
    else return false;
    return true;
}

// Two characters at most keep the sum at 99 or less, so it cannot overflow. "8" and "08" both give
// 8, while "0", "17" and "008" are refused. threads is written only once the whole value has
// passed.
bool ReadThreads(const std::wstring &value, unsigned &threads) {
    if (value.empty() || value.size() > 2) return false;
    unsigned count = 0;
    for (wchar_t c : value) {
        if (c < L'0' || c > L'9') return false;
        count = count * 10 + static_cast<unsigned>(c - L'0');
    }
    if (count < 1 || count > 16) return false;
    threads = count;
    return true;
}

// Sets the error alone and leaves ok and the options at their defaults; ok is set to true only
// where ParseCommandLine succeeds.
ParsedCommandLine Failure(const std::wstring &error) {
    ParsedCommandLine parsed;
    parsed.error = error;
    return parsed;
}

// "--name=value" or "--name value": the value, and how many arguments it took.
bool OptionValue(const std::vector<std::wstring> &arguments, size_t &index, const std::wstring &name,
                 std::wstring &value, bool &matched) {
    const std::wstring &argument = arguments[index];
    // The caller has three outcomes to tell apart: true with matched unset means another option,
    // so try the next name; true with matched set means value is filled; false means the option
    // was the last argument and its value is missing.
    matched = false;
    if (argument == name) {
        matched = true;
        if (index + 1 >= arguments.size()) return false;
        // The next argument is taken whatever it looks like, so "--skip --force" makes "--force"
        // the pattern. Moving index also moves the caller's loop, which would otherwise read the
        // value again as a word or an option.
        value = arguments[++index];
        return true;
    }
    // The "=" is part of the comparison, so "--skip-from=x" is not taken for "--skip". "--format="
    // matches with an empty value, which is left to the caller to refuse.
    if (argument.compare(0, name.size() + 1, name + L"=") == 0) {
        matched = true;
        value = argument.substr(name.size() + 1);
        return true;
    }
    return true;
}

}  // namespace

// Options may stand before or after the command, because words are only collected in the loop and
// interpreted after it. The first problem found ends the parse with its message.
ParsedCommandLine ParseCommandLine(const std::vector<std::wstring> &arguments) {
    Options options;
    bool help = false, version = false, optionsEnded = false;
    std::vector<std::wstring> words;

    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring &argument = arguments[i];
        // An empty argument and a lone "-" count as words. After "--" everything does, so "pack --
        // -old" packs a folder named "-old", and a second "--" is a word as well.
        if (optionsEnded || argument.empty() || argument[0] != L'-' || argument == L"-") {
            words.push_back(argument);
            continue;
        }
        if (argument == L"--") { optionsEnded = true; continue; }
        // Only noted here, so an unknown option later on the line still fails. Short options are
        // compared whole: "-qv" is not split into two and ends as an unknown option.
        if (argument == L"--help" || argument == L"-h") { help = true; continue; }
        if (argument == L"--version") { version = true; continue; }
        if (argument == L"--quiet" || argument == L"-q") { options.quiet = true; continue; }
        if (argument == L"--verbose" || argument == L"-v") { options.verbose = true; continue; }
        if (argument == L"--force" || argument == L"-f") { options.force = true; continue; }
        if (argument == L"--json") { options.json = true; continue; }
        if (argument == L"--extract") { options.trialExtract = true; continue; }
        if (argument == L"--stdout") { options.toStdout = true; continue; }

        std::wstring value;
        bool matched = false;
        if (!OptionValue(arguments, i, L"--format", value, matched))
            return Failure(L"--format needs a value: zip or kx");
        // A repeated --format or --threads replaces the earlier value, unlike the pattern options
        // below, which add up.
        if (matched) {
            if (!ReadFormat(value, options.format))
                return Failure(L"unknown format '" + value + L"': use zip or kx");
            continue;
        }
        if (!OptionValue(arguments, i, L"--threads", value, matched))
            return Failure(L"--threads needs a count from 1 to 16");
        if (matched) {
            if (!ReadThreads(value, options.threads))
                return Failure(L"--threads needs a count from 1 to 16, not '" + value + L"'");
            continue;
        }
        // Options that take a pattern, or a FILE of patterns, each time they are given.
        struct ListOption {
            const wchar_t *name;
            std::vector<std::wstring> *values;
            const wchar_t *what;
        };
        // Each row points at the vector in options that its values go to. The order of rows
        // decides nothing, since OptionValue accepts a name only when it is the whole argument or
        // is followed by "=".
        const ListOption listOptions[] = {{L"--skip-from", &options.skipFrom, L"a FILE of patterns"},
                                          {L"--only-from", &options.onlyFrom, L"a FILE of patterns"},
                                          {L"--skip", &options.skipPatterns, L"a pattern"},
                                          {L"--only", &options.onlyPatterns, L"a pattern"}};
        bool listMatched = false;
        for (const ListOption &option : listOptions) {
            // Built before the call because a missing value and an empty one give the same
            // message, for example "--skip needs a pattern".
            const std::wstring needs = std::wstring(option.name) + L" needs " + option.what;
            if (!OptionValue(arguments, i, option.name, value, matched)) return Failure(needs);
            if (!matched) continue;
            if (value.empty()) return Failure(needs);
            option.values->push_back(value);
            listMatched = true;
            break;
        }
        // The break above leaves only the inner loop, so this flag is needed to go on to the next
        // argument instead of reporting the option as unknown.
        if (listMatched) continue;
        return Failure(L"unknown option '" + argument + L"'");
    }

    ParsedCommandLine parsed;
    // Comes before the checks of command and paths, so "dadez --help pack" works without a folder.
    // With both options given, help wins.
    if (help || version) {
        options.command = help ? Command::Help : Command::Version;
        parsed.ok = true;
        parsed.options = options;
        return parsed;
    }
    if (words.empty()) return Failure(L"no command given");
    // a, x, l and t as 7-Zip spells them.
    if (words[0] == L"pack" || words[0] == L"a") options.command = Command::Pack;
    else if (words[0] == L"unpack" || words[0] == L"x") options.command = Command::Unpack;
    else if (words[0] == L"list" || words[0] == L"l") options.command = Command::List;
    else if (words[0] == L"test" || words[0] == L"t") options.command = Command::Test;
    else if (words[0] == L"help") options.command = Command::Help;
    else if (words[0] == L"version") options.command = Command::Version;
    else return Failure(L"unknown command '" + words[0] + L"'");

    // The first word is the command, and words is not empty here, so begin() + 1 is valid even
    // when no path follows.
    options.paths.assign(words.begin() + 1, words.end());
    // Pack and unpack take one path or two, the second being optional here; list and test take
    // exactly one.
    if (options.command == Command::Pack || options.command == Command::Unpack) {
        const wchar_t *what = options.command == Command::Pack ? L"pack needs a FOLDER"
                                                               : L"unpack needs an ARCHIVE";
        if (options.paths.empty()) return Failure(what);
        if (options.paths.size() > 2) return Failure(L"too many arguments after '" + words[0] + L"'");
    } else if (options.command == Command::List || options.command == Command::Test) {
        if (options.paths.empty()) return Failure(words[0] + L" needs an ARCHIVE");
        if (options.paths.size() > 1) return Failure(L"too many arguments after '" + words[0] + L"'");
    } else if (!options.paths.empty()) {
        // Only the words help and version get here. "dadez help pack" is therefore refused, while
        // "dadez --help pack" has already returned above.
        return Failure(L"'" + words[0] + L"' takes no arguments");
    }
    // These checks wait until now because most of them depend on the command, which may come after
    // the options it is checked against.
    if (options.quiet && options.verbose) return Failure(L"--quiet and --verbose exclude each other");
    if (options.trialExtract && options.command != Command::Test) return Failure(L"--extract belongs to 'test'");
    if (options.toStdout) {
        if (options.command != Command::Unpack) return Failure(L"--stdout belongs to 'unpack'");
        // With --stdout the second path is not a folder but the name of the entry to write, so it
        // is no longer optional.
        if (options.paths.size() != 2) return Failure(L"unpack --stdout needs an ARCHIVE and the NAME of one entry");
        if (!options.onlyPatterns.empty() || !options.onlyFrom.empty())
            return Failure(L"--stdout takes one entry by its NAME, not --only");
    }
    if (options.json && options.toStdout) return Failure(L"--json and --stdout exclude each other");
    // A pattern given directly and a file of patterns count alike, so the messages below name only
    // --skip or --only even when the -from form was used.
    bool skips = !options.skipPatterns.empty() || !options.skipFrom.empty();
    bool onlys = !options.onlyPatterns.empty() || !options.onlyFrom.empty();
    if (skips && (options.command == Command::List || options.command == Command::Test))
        return Failure(L"--skip belongs to 'pack' and 'unpack'");
    if (onlys && options.command != Command::Unpack && options.command != Command::List)
        return Failure(L"--only belongs to 'unpack' and 'list'");

    parsed.ok = true;
    parsed.options = options;
    return parsed;
}

// One pattern a line, in the order of the text. Spaces are kept, so a line of blanks is a pattern,
// and a "#" starts a comment only as the first character of its line.
std::vector<std::wstring> PatternsFromText(const std::wstring &text) {
    std::vector<std::wstring> patterns;
    // Skips a byte order mark, which would otherwise become part of the first pattern or hide a
    // "#" at its start.
    size_t start = !text.empty() && text[0] == 0xFEFF ? 1 : 0;
    // start may equal the size, where find and substr are still valid and give an empty last line
    // that is dropped. With "a\n" the passes start at 0 and 2, and then start becomes 3 and the
    // loop ends.
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        // Removes the carriage return left by CRLF line ends, which would keep the pattern from
        // matching.
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (!line.empty() && line[0] != L'#') patterns.push_back(line);
        start = end + 1;
    }
    return patterns;
}

// Chooses the format to pack in. An explicit request wins over whatever the archive is called.
// False means that the name settles nothing, and format is then still Auto, so the caller must not
// pack with it.
bool ResolvePackFormat(Format requested, const std::wstring *archive, bool archiveIsFolder, Format &format) {
    format = requested;
    if (requested != Format::Auto) return true;
    // A null archive means none was given. The folder test comes before the extensions, so an
    // existing folder named "old.zip" gives Kx, not Standard.
    if (!archive) format = Format::Standard;
    else if (archiveIsFolder) format = Format::Kx;
    else if (HostPaths::HasExtension(*archive, L".zip")) format = Format::Standard;
    else if (HostPaths::HasExtension(*archive, L".kx")) format = Format::Kx;
    else return false;
    return true;
}

// The first two names are the words ReadFormat accepts, so they can be given back to --format.
// Auto, and a value outside the enumeration, leave the switch and give "auto".
const wchar_t *FormatName(Format format) {
    switch (format) {
    case Format::Standard: return L"zip";
    case Format::Kx: return L"kx";
    case Format::Auto: break;
    }
    return L"auto";
}

// Names the same commands as UsageText and ParseCommandLine, so a new or renamed command has to be
// changed in all three.
std::wstring ShortUsageText() {
    return L"usage: dadez pack [options] FOLDER [ARCHIVE]  |  unpack [options] ARCHIVE [FOLDER]\n"
           L"       dadez list [options] ARCHIVE  |  test [options] ARCHIVE  |  --help  |  --version\n"
           L"see dadez --help\n";
}

// A raw string: line breaks, indentation and single backslashes are printed as they stand, and the
// text ends at the first closing parenthesis followed by a double quote, so that pair must not
// occur inside it. Several statements repeat rules coded above and have to change with them: the
// range of 1 to 16 threads, the short command names, the choice of format from ARCHIVE and the
// lines ignored in a pattern file.
std::wstring UsageText() {
    return LR"(usage: dadez pack   [options] FOLDER [ARCHIVE]
       dadez unpack [options] ARCHIVE [FOLDER]
       dadez list   [--format zip|kx] [--only GLOB] [--json] ARCHIVE
       dadez test   [--format zip|kx] [--extract] ARCHIVE
       dadez unpack --stdout [--format zip|kx] ARCHIVE NAME
       dadez --help | --version
       (a, x, l and t are short for pack, unpack, list and test)

Packs a folder tree into a ZIP archive, or unpacks one, with dadez.dll.

Formats (--format):
  zip  the standard archive: a deflated ZIP whose names use backslashes.
       The library always writes it beside the folder, named after it with
       the folder's extension replaced: FOLDER C:\data\photos gives
       C:\data\photos.zip (and C:\data\photos.2020 gives C:\data\photos.zip
       too). An ARCHIVE naming another file or folder gets the archive
       once it is complete (moved there). Entry names start with the folder's own name
       (photos\a.jpg). Names that begin with a dot are left out.
  kx   the KX archive: stored entries each holding one LZMA2 stream, with a
       directory entry for every subfolder. ARCHIVE defaults to FOLDER.kx
       beside the folder; entry names are relative to the folder.
  pack: an ARCHIVE that ends in a separator (out\ or out/) or names an
       existing folder puts the archive in that folder, named as it would
       be beside FOLDER. Without --format, ARCHIVE decides the format:
       a name ending in .zip means zip, one ending in .kx or a folder means
       kx, and no ARCHIVE means zip; any other name is refused (add
       --format kx to give a KX archive another extension).
  unpack: without --format, the format is read from the archive (a KX
       archive is a ZIP whose file entries are stored and carry their size
       as decimal text in the local extra field).

FOLDER for unpack defaults to the folder that holds the archive when every
entry lies in one top folder (photos.zip holding photos\...), so that folder
lands beside the archive; it must not exist yet, or be empty. Otherwise the
default is the archive's path without its extension.

list prints one line per entry: date and time, attributes (D folder,
R read-only, H hidden, S system, A archive), size, packed size, method,
CRC-32 and name; folders end in a backslash. Then the totals and the format
found. For a KX entry the size is its size text, the packed size its stored
length, the method lzma2 and the CRC-32 that of its stored stream (the
archive keeps no CRC-32 of the file itself). With --json each line is one
JSON object: the archive, then one per entry ("crc32" in a standard
archive, "streamCrc32" in a KX one), then the totals.
test goes through every entry as unpacking would, with every check and
every decoding and its CRC-32, through dadez.dll, and writes nothing; it
reports the first entry that fails with the library's records. With
--extract it unpacks into a fresh temporary folder instead, which it removes
afterwards (also after Ctrl-C), so that the destination's rules are tried
too. A valid archive without entries is "empty: nothing to unpack" for
unpack and test (exit 0). Both read archives of other tools (Info-ZIP,
7-Zip, Python) as well as dadez's own.

Options:
  --format zip|kx  choose the format (see above)
  --skip GLOB      leave out matching items; may be repeated. A pattern
                   without a backslash is matched against every component
                   of an item's name (so "*.tmp" and "cache" work at any
                   depth); one with a backslash against the name from its
                   start, folders included. * and ? stay within one
                   component, ** spans several; case is ignored. When
                   unpacking, a skipped folder entry is still created.
  --only GLOB      unpack or list only the matching entries (the folders on
                   the way to them are created); may be repeated; the same
                   patterns as --skip, which still leaves out what it
                   matches. No entry matching is a failure
  --skip-from FILE the same as --skip, with the patterns read from FILE,
                   one a line (blank lines and lines beginning with # are
                   ignored); may be repeated
  --only-from FILE the same as --only, with the patterns read from FILE
  --threads N      pack or unpack with N threads (1 to 16; 1 does all the
                   work on one thread); given to the library as it loads.
                   The default is one per processor dadez may run on, at
                   most 16
  -f, --force      replace an existing archive, or unpack into a folder
                   that is not empty. The old archive is moved aside
                   (ARCHIVE.dadez-old) while packing, deleted once the new
                   one is complete, and put back when packing fails or is
                   stopped
  --json           one JSON object per line on standard output, for
                   scripts: list gives one per entry; pack, unpack and
                   test one per item ("item", "folder", "result": done,
                   failed or skipped); each ends with {"totals": ...}
  --stdout         unpack: write the bytes of the one entry NAME (as list
                   shows it) to standard output, for pipes; nothing else is
                   written there, and nothing is left on disk
  --extract        test: a trial extraction into a temporary folder
  -q, --quiet      print failures only
  -v, --verbose    also print the library's trace records (level 30)
  -h, --help       print this text
  --version        print the versions of dadez.exe and dadez.dll

While it works, dadez shows a progress bar on standard error when that is a
console, else one line per item; a summary line goes to standard output.
During a long file the bar keeps moving: it names the file, its size and the
time spent on it, and while a KX file is compressed an estimate of the rest,
from the compression's own measured pace.
Failures reported by the library are shown with their level.
Ctrl-C stops after the current item; a second Ctrl-C stops the current item
at once (a file being compressed for a KX archive stops when its compression
ends, which dadez estimates); a third ends dadez on the spot. Each press says
at once what it will do. A stopped pack keeps no archive: the unfinished one
is removed, and with --force the previous archive is put back. A stopped
unpack keeps the files done so far, and the file cut short as far as it got.

Exit codes:
  0    success
  1    the library reported failure, or items were left out: a failure
       record, a file found in FOLDER that was not packed (a link whose
       target does not exist, too), an entry that did not unpack, or an
       archive that could not be finished (then removed); which ones is
       said on standard error
  2    bad usage: unknown option, missing or extra arguments, a FOLDER or
       ARCHIVE that does not exist, or an output that exists (see --force)
  130  stopped by Ctrl-C
)";
}

}  // namespace Cli
