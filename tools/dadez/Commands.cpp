#include "Commands.h"

#include "Console.h"
#include "DadezLibrary.h"
#include "DanglingLinks.h"
#include "FileSystem.h"
#include "FolderSurvey.h"
#include "Glob.h"
#include "HostPaths.h"
#include "Listing.h"
#include "Selection.h"
#include "Session.h"
#include "Spellings.h"
#include "TextFormat.h"
#include "ZipSurvey.h"
#include "dadez_version.h"

#include <map>
#include <memory>

namespace Cli {

namespace {

void Error(const std::wstring &text) { Console::Write(Console::Stream::Err, L"dadez: " + text + L"\n"); }

// A path in the host's messages, as the user spelled it.
std::wstring Show(const std::wstring &path) { return Spellings::Shown(path); }

int BadUsage(const std::wstring &text) {
    Error(text);
    return kBadUsage;
}

// Library failures and items the library passed over make the run fail; a
// stop by Ctrl-C says so whatever else happened.
int ExitCodeFor(const Session &session, int libraryResult, uint32_t leftOut = 0) {
    if (session.tracker().stopped()) return kInterrupted;
    if (libraryResult != 0 || session.tracker().failed() > 0 || session.logFailures() > 0 || leftOut > 0)
        return kFailure;
    return kSuccess;
}

void ReportFailedItems(Session &session, bool packing) {
    const ProgressTracker &tracker = session.tracker();
    for (const std::wstring &item : tracker.failedItems()) {
        if (item == tracker.cutItem()) continue;  // already named when it was stopped
        session.note(packing ? L"dadez: not packed: " + item : L"dadez: not extracted: " + item);
    }
}

bool LoadDadez(DadezLibrary &library) {
    std::wstring error;
    if (library.load(error)) return true;
    Error(error);
    return false;
}

// Names items one a line, the first fifty of them, and says how many more.
void NameSome(Session &session, const std::vector<std::wstring> &items, const std::wstring &before,
              const std::wstring &after, const std::wstring &more) {
    const size_t kNamed = 50;
    for (size_t i = 0; i < items.size() && i < kNamed; ++i) session.note(before + items[i] + after);
    if (items.size() > kNamed)
        session.note(L"dadez: ... and " + std::to_wstring(items.size() - kNamed) + L" more " + more);
}

bool EndsInSeparator(const std::wstring &path) {
    return !path.empty() && (path.back() == L'\\' || path.back() == L'/');
}

struct PackPlan {
    std::wstring folder;
    std::wstring archive;  // where the library writes it
    // Where the user asked for it, when that is elsewhere: the library
    // writes a zip archive beside its folder, and it is moved here once
    // complete. Empty: the archive stays where the library wrote it.
    std::wstring target;
    Format format = Format::Standard;
    const std::wstring &final() const { return target.empty() ? archive : target; }
};

// Where an ARCHIVE that names a folder puts the archive: in it, named as the
// archive beside FOLDER would be.
std::wstring ArchiveInFolder(const std::wstring &folder, const std::wstring &besideArchive) {
    return HostPaths::Joined(HostPaths::TrimTrailingSeparators(folder), HostPaths::FinalComponent(besideArchive));
}

// Whether a new file can be made in the archive's folder, tried with a file
// of our own that goes when its handle closes: one line with the system's
// reason when not, before the folder is walked at all.
int CheckArchiveFolder(const std::wstring &archive) {
    std::wstring folder = HostPaths::FolderOf(archive);
    if (!FileSystem::IsFolder(folder))
        return BadUsage(L"cannot write the archive " + Show(archive) + L": its folder " + Show(folder) +
                        L" does not exist");
    std::wstring probe = HostPaths::Joined(folder, L".dadez-probe-" + std::to_wstring(GetCurrentProcessId()));
    HANDLE made = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS) return kSuccess;  // a stale probe of another run: the folder takes files
        Error(L"cannot write the archive " + Show(archive) + L": " + ErrorText(error));
        return kFailure;
    }
    CloseHandle(made);
    return kSuccess;
}

// Whether a file begins as a ZIP archive does: with a local header, or the
// end record of an archive without entries.
bool LooksLikeArchive(const std::wstring &path) {
    unsigned char start[4] = {};
    if (!FileSystem::ReadFileStart(path, start, sizeof start)) return false;
    return start[0] == 'P' && start[1] == 'K' &&
           ((start[2] == 3 && start[3] == 4) || (start[2] == 5 && start[3] == 6));
}

// Checks the arguments of a pack before anything is written.
int PlanPack(const Options &options, PackPlan &plan) {
    plan.folder = HostPaths::TrimTrailingSeparators(FileSystem::FullPath(options.paths[0]));
    if (!FileSystem::IsFolder(plan.folder)) {
        if (FileSystem::IsFile(plan.folder))
            return BadUsage(Show(options.paths[0]) + L" is a file, not a folder: pack takes a FOLDER" +
                            (LooksLikeArchive(plan.folder)
                                 ? L" (to unpack an archive: dadez unpack " + Show(options.paths[0]) + L")"
                                 : std::wstring()));
        return BadUsage(L"no such folder: " + Show(options.paths[0]));
    }
    const std::wstring *archiveArgument = options.paths.size() > 1 ? &options.paths[1] : nullptr;
    // An ARCHIVE that ends in a separator or names a folder means "in that folder".
    std::wstring named = archiveArgument ? FileSystem::FullPath(*archiveArgument) : std::wstring();
    bool intoFolder = archiveArgument && (EndsInSeparator(*archiveArgument) || FileSystem::IsFolder(named));
    if (intoFolder && !FileSystem::IsFolder(named))
        return BadUsage(L"no such folder: " + Show(*archiveArgument) +
                        L" (an ARCHIVE that ends in a separator names the folder to write the archive in)");
    if (!ResolvePackFormat(options.format, archiveArgument, intoFolder, plan.format))
        return BadUsage(Show(*archiveArgument) + L": an archive's name ends in .zip (the standard format) or .kx " +
                        L"(the KX format); add --format kx to write a KX archive under this name");

    if (plan.format == Format::Standard) {
        if (!HostPaths::StandardArchiveBeside(plan.folder, plan.archive))
            return BadUsage(L"the standard archive of " + Show(plan.folder) +
                            L" would have no name of its own; use --format kx with an ARCHIVE");
        if (intoFolder) named = ArchiveInFolder(named, plan.archive);
        if (archiveArgument && !HostPaths::SamePath(named, plan.archive)) {
            // Written beside the folder first, then moved where it was asked for.
            plan.target = named;
            if (FileSystem::IsFolder(plan.archive))
                return BadUsage(L"a zip archive is written beside its folder first, as " + Show(plan.archive) +
                                L", which is a folder");
        }
    } else {
        plan.archive = HostPaths::KxArchiveBeside(plan.folder);
        if (intoFolder) {
            if (HostPaths::FinalComponent(plan.folder).empty())
                return BadUsage(L"the archive of " + Show(plan.folder) + L" would have no name of its own; "
                                L"name the ARCHIVE file");
            plan.archive = ArchiveInFolder(named, plan.archive);
        } else if (archiveArgument) {
            plan.archive = named;
        }
    }
    // By spelling, and by identity: a link or a "\\?\" prefix may name the
    // folder, or a folder on the archive's way, differently.
    const std::wstring &final = plan.final();
    if (HostPaths::IsInsideOrSame(plan.folder, final) || FileSystem::LiesInside(plan.folder, final))
        return BadUsage(L"the archive " + Show(final) + L" would lie inside the folder it packs");
    if (FileSystem::IsFolder(final)) return BadUsage(Show(final) + L" is a folder");
    if (FileSystem::Exists(final) && !options.force)
        return BadUsage(Show(final) + L" exists; use --force to replace it");
    int writable = CheckArchiveFolder(plan.archive);
    if (writable != kSuccess || plan.target.empty()) return writable;
    return CheckArchiveFolder(plan.target);
}

// Moves the finished archive where the user asked for it: a rename on one
// volume, a copy and a removal across volumes. False with a message when not.
bool MoveToTarget(const PackPlan &plan) {
    if (MoveFileExW(plan.archive.c_str(), plan.target.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return true;
    DWORD error = GetLastError();
    Error(L"the archive could not be moved to " + Show(plan.target) + L": " + ErrorText(error) + L"; it is " +
          Show(plan.archive));
    return false;
}

struct UnpackPlan {
    std::wstring archive;
    std::wstring destination;  // what the library is given
    std::wstring lands;        // where the entries land: the destination, or the one top folder in it
    Format format = Format::Standard;
    Format found = Format::Standard;  // what the archive's headers show
    ZipSurvey::Survey survey;
};

// The archive argument names a file: false with the usage error when not.
int CheckArchiveArgument(const Options &options, UnpackPlan &plan) {
    plan.archive = FileSystem::FullPath(options.paths[0]);
    if (FileSystem::IsFile(plan.archive)) return kSuccess;
    if (FileSystem::IsFolder(plan.archive)) return BadUsage(Show(options.paths[0]) + L" is a folder, not an archive");
    return BadUsage(L"no such archive: " + Show(options.paths[0]));
}

// Reads the archive's headers: its entries and the format they show.
int SurveyArchiveFile(const Options &options, UnpackPlan &plan) {
    int checked = CheckArchiveArgument(options, plan);
    if (checked != kSuccess) return checked;
    DadezLibrary library;
    if (!LoadDadez(library)) return kFailure;
    plan.survey = ZipSurvey::SurveyArchive(plan.archive, library.list, library.setLogger);
    if (plan.survey.kind == ZipSurvey::Kind::NotZip) {
        Error(Show(plan.archive) + L": " + plan.survey.problem);
        return kFailure;
    }
    plan.found = plan.survey.kind == ZipSurvey::Kind::Kx ? Format::Kx : Format::Standard;
    plan.format = options.format == Format::Auto ? plan.found : options.format;
    return kSuccess;
}

std::vector<Selection::EntryName> EntryNames(const ZipSurvey::Survey &survey) {
    std::vector<Selection::EntryName> names;
    for (const ZipSurvey::Entry &entry : survey.entries) names.push_back({Listing::NameOf(entry), entry.isFolder});
    return names;
}

// Whether --only takes any entry; false with a message when it takes none.
bool AnySelected(const Options &options, const UnpackPlan &plan) {
    if (options.onlyPatterns.empty()) return true;
    for (const ZipSurvey::Entry &entry : plan.survey.entries)
        if (Selection::Selected(options.onlyPatterns, Listing::NameOf(entry))) return true;
    Error(L"no entry of " + Show(plan.archive) + L" matches --only");
    return false;
}

// Where the entries land must be a new folder or an empty one, unless --force.
// `named`: the user gave FOLDER; otherwise the place is the default one,
// which a folder of that name (often the one the archive was packed from)
// may already take.
int CheckWhereEntriesLand(const Options &options, const UnpackPlan &plan, bool named) {
    if (FileSystem::IsFile(plan.lands))
        return BadUsage(Show(plan.lands) + L" is a file" +
                        (named ? L"" : L": it takes the default destination; give FOLDER to unpack elsewhere"));
    if (FileSystem::IsFolder(plan.lands) && !FileSystem::IsEmptyFolder(plan.lands) && !options.force) {
        if (named) return BadUsage(Show(plan.lands) + L" is not empty; use --force to unpack into it");
        return BadUsage(L"the default destination " + Show(plan.lands) + L" is taken by a folder of that name " +
                        L"that is not empty (the folder packed into the archive, perhaps); give FOLDER to unpack " +
                        L"elsewhere (dadez unpack " + Show(plan.archive) + L" FOLDER), or --force to unpack into it");
    }
    return kSuccess;
}

int PlanUnpack(const Options &options, UnpackPlan &plan, bool intoTemporaryFolder = false) {
    int checked = CheckArchiveArgument(options, plan);
    if (checked != kSuccess) return checked;
    bool named = !intoTemporaryFolder && options.paths.size() > 1;
    if (named) {
        // A FOLDER given is checked before the archive is read.
        plan.destination = HostPaths::TrimTrailingSeparators(FileSystem::FullPath(options.paths[1]));
        plan.lands = plan.destination;
        checked = CheckWhereEntriesLand(options, plan, true);
        if (checked != kSuccess) return checked;
    }
    int surveyed = SurveyArchiveFile(options, plan);
    if (surveyed != kSuccess) return surveyed;
    // A valid archive without entries has nothing to unpack, wherever.
    if (plan.survey.empty()) return kSuccess;
    if (!AnySelected(options, plan)) return kFailure;
    if (!intoTemporaryFolder && !named) {
        std::wstring top;
        if (Selection::SingleTopFolder(EntryNames(plan.survey), top)) {
            // Every entry lies in one folder: it goes beside the archive, as
            // unzip puts it in the current folder, not in a folder of its own.
            plan.destination = HostPaths::FolderOf(plan.archive);
            plan.lands = HostPaths::Joined(plan.destination, top);
        } else {
            plan.destination = HostPaths::DefaultDestinationFor(plan.archive);
            plan.lands = plan.destination;
        }
        checked = CheckWhereEntriesLand(options, plan, false);
        if (checked != kSuccess) return checked;
    }
    if (plan.format != plan.found && !options.quiet)
        Error(std::wstring(L"warning: the archive looks like a ") +
              (plan.found == Format::Kx ? L"KX archive" : L"standard archive") + L"; unpacking it as " +
              FormatName(plan.format) + L" as asked");
    return kSuccess;
}

// Files and bytes that unpacking will meet once --only and --skip have had their say.
void CountEntries(const ZipSurvey::Survey &survey, Format format, const Options &options, uint32_t &files,
                  uint64_t &bytes) {
    files = 0;
    bytes = 0;
    for (const ZipSurvey::Entry &entry : survey.entries) {
        if (entry.isFolder) continue;
        std::wstring name = Listing::NameOf(entry);
        if (!Selection::Selected(options.onlyPatterns, name) || Glob::ShouldSkip(options.skipPatterns, name)) continue;
        ++files;
        bytes += format == Format::Kx ? entry.sizeText : entry.uncompressedSize;
    }
}

// The summary as one JSON object, for --json: the counts and bytes of the
// summary line, by name.
std::wstring SummaryJson(const TextFormat::Summary &s, int exitCode) {
    auto number = [](uint64_t value) { return std::to_wstring(value); };
    wchar_t seconds[32];
    _snwprintf(seconds, 31, L"%.3f", s.seconds);
    seconds[31] = L'\0';
    const wchar_t *operation = s.packing ? L"pack" : s.testing ? L"test" : L"unpack";
    std::wstring text = std::wstring(L"{\"totals\":{\"operation\":\"") + operation + L"\",\"files\":" +
                        number(s.files) + L",\"folders\":" + number(s.folders) + L",\"skipped\":" +
                        number(s.skipped) + L",\"failed\":" + number(s.failed) + L",\"never_reached\":" +
                        number(s.notReached) + L",\"bytes_in\":" + number(s.bytesIn) + L",\"bytes_out\":" +
                        number(s.bytesOut) + L",\"seconds\":" + seconds + L",\"stopped\":" +
                        (s.interrupted ? L"true" : L"false");
    if (!s.testing) text += L",\"destination\":" + Listing::JsonString(s.destination);
    if (s.packing) text += std::wstring(L",\"archive_kept\":") + (s.bytesOut ? L"true" : L"false");
    return text + L",\"exit_code\":" + std::to_wstring(exitCode) + L"}}";
}

void PrintSummary(const Options &options, TextFormat::Summary summary, int exitCode) {
    summary.destination = Show(summary.destination);
    if (options.json)
        Console::Write(Console::Stream::Out, SummaryJson(summary, exitCode) + L"\n");
    else if (!options.quiet)
        Console::Write(Console::Stream::Out, TextFormat::SummaryLine(summary) + L"\n");
}

// An entry's name as the extractors report it: with backslashes.
std::wstring ReportedName(std::wstring name) {
    for (wchar_t &c : name)
        if (c == L'/') c = L'\\';
    return name;
}

// The same, folded for lookups.
std::wstring ReportedKey(const ZipSurvey::Entry &entry) {
    return HostPaths::FoldCase(ReportedName(Listing::NameOf(entry)));
}

// The sizes entries unpack to, by name as the extractors report it.
Session::ItemSize EntrySizes(const ZipSurvey::Survey &survey, Format format) {
    auto sizes = std::make_shared<std::map<std::wstring, uint64_t>>();
    for (const ZipSurvey::Entry &entry : survey.entries) {
        uint64_t size = 0;
        if (entry.isFolder || !Listing::UnpackedSize(entry, format, size)) continue;
        (*sizes)[ReportedKey(entry)] = size;
    }
    return [sizes](const std::wstring &name, const std::wstring &, uint64_t &size) {
        auto found = sizes->find(HostPaths::FoldCase(ReportedName(name)));
        if (found == sizes->end()) return false;
        size = found->second;
        return true;
    };
}

// The packed bytes of the file entries that came out whole, to set beside
// the bytes they came out as.
uint64_t PackedBytesUnpacked(const ZipSurvey::Survey &survey, const ProgressTracker &tracker) {
    uint64_t bytes = 0;
    for (const ZipSurvey::Entry &entry : survey.entries)
        if (!entry.isFolder && tracker.completed(ReportedName(Listing::NameOf(entry)))) bytes += entry.storedSize;
    return bytes;
}

// Names the files the survey of the folder found that the library did not
// finish, folders it could not list, and links that lead nowhere; returns how
// many items.
uint32_t ReportLeftOut(Session &session, const FileSystem::FolderTotals &totals,
                       const std::vector<std::wstring> &dangling, bool nameMissing = true) {
    std::vector<std::wstring> missing = session.tracker().unreported(totals.names);
    if (nameMissing)
        NameSome(session, missing, L"dadez: not packed (found in the folder, not in the archive): ", L"",
                 L"files not packed");
    for (const std::wstring &folder : totals.unlisted)
        session.note(L"dadez: not packed: the folder " + folder + L" could not be read");
    for (const std::wstring &folder : totals.beyondReach)
        // In the library's own words for a path too long.
        session.note(L"dadez: not packed: the folder " + folder + L" and all it holds (its path is longer than " +
                     std::to_wstring(FileSystem::kLongestLibraryPath) + L" characters)");
    NameSome(session, dangling, L"dadez: not packed: ", L" (a link whose target does not exist)",
             L"links whose target does not exist");
    return static_cast<uint32_t>(missing.size() + totals.unlisted.size() + totals.beyondReach.size() +
                                 dangling.size());
}

// Whether a file is a ZIP archive its readers can open: an end record and a
// central directory that read.
bool IsReadableArchive(const std::wstring &path) {
    DadezLibrary library;
    std::wstring error;
    if (!FileSystem::IsFile(path) || !library.load(error)) return false;
    ZipSurvey::Survey survey = ZipSurvey::SurveyArchive(path, library.list, library.setLogger);
    return survey.kind != ZipSurvey::Kind::NotZip;
}

bool DeleteArchive(const std::wstring &path) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) != 0;
}

// With --force, the archive being replaced waits beside its place until the
// new one is complete.
class PreviousArchive {
public:
    // Moves `archive` aside when it exists; false (with a message) when that fails.
    bool moveAside(const std::wstring &archive) {
        archive_ = archive;
        if (!FileSystem::Exists(archive)) return true;
        for (unsigned n = 1; n < 1000; ++n) {
            std::wstring candidate = archive + L".dadez-old" + (n == 1 ? L"" : L"-" + std::to_wstring(n));
            if (FileSystem::Exists(candidate)) continue;
            if (!MoveFileExW(archive.c_str(), candidate.c_str(), 0)) {
                Error(L"cannot move " + Show(archive) + L" aside: " + ErrorText(GetLastError()));
                return false;
            }
            aside_ = candidate;
            return true;
        }
        Error(L"cannot move " + Show(archive) + L" aside: too many old copies beside it");
        return false;
    }
    bool held() const { return !aside_.empty(); }
    const std::wstring &aside() const { return aside_; }
    // After success: the old archive goes.
    void discard() {
        if (!held()) return;
        if (!DeleteArchive(aside_))
            Error(L"the previous archive could not be deleted: " + Show(aside_) + L": " + ErrorText(GetLastError()));
        aside_.clear();
    }
    // After a failure or a stop: whatever the pack left goes, and the old archive comes back.
    bool restore() {
        if (!held()) return false;
        if (FileSystem::Exists(archive_)) DeleteArchive(archive_);
        bool back = MoveFileExW(aside_.c_str(), archive_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        if (!back)
            Error(L"the previous archive could not be put back; it is " + Show(aside_) + L": " +
                  ErrorText(GetLastError()));
        aside_.clear();
        return back;
    }

private:
    std::wstring archive_, aside_;
};

// What the press of Ctrl-C that ends the process at once cleans up. Texts
// are made beforehand: the handler's thread only removes, moves and writes.
struct PackRescue {
    Session *session = nullptr;
    std::wstring archive, aside;             // aside: the previous archive's place, or empty
    std::wstring final;                      // where the previous archive goes back to
    std::wstring shownArchive, shownAside, shownFinal;
};

// No unfinished archive stays under the archive's name; a previous one comes back.
void RescuePack(void *context) {
    const PackRescue &rescue = *static_cast<const PackRescue *>(context);
    rescue.session->silence();  // the call fails on under the handles closed here
    bool gone = true;
    if (FileSystem::Exists(rescue.archive)) {
        // The library holds the archive open, and no other handle may delete it.
        FileSystem::CloseHandlesTo(rescue.archive);
        gone = DeleteArchive(rescue.archive);
    }
    std::wstring said = L"dadez: ended at once (Ctrl-C): ";
    if (!gone) said += L"the unfinished archive " + rescue.shownArchive + L" could not be removed; delete it";
    if (!rescue.aside.empty()) {
        if (gone && MoveFileExW(rescue.aside.c_str(), rescue.final.c_str(), MOVEFILE_REPLACE_EXISTING))
            said += L"the previous archive " + rescue.shownFinal + L" was put back unchanged";
        else
            said += std::wstring(gone ? L"" : L"; ") + L"the previous archive waits as " + rescue.shownAside;
    } else if (gone) {
        said += L"no archive is left at " + rescue.shownArchive;
    }
    rescue.session->lastNote(said);
}

struct UnpackRescue {
    Session *session = nullptr;
    std::wstring shownFolder;
};

void RescueUnpack(void *context) {
    const UnpackRescue &rescue = *static_cast<const UnpackRescue *>(context);
    std::wstring item = rescue.session->currentItem();
    rescue.session->lastNote(L"dadez: ended at once (Ctrl-C)" +
                             (item.empty() ? std::wstring() : L": " + item + L" is left incomplete in " +
                                                                  rescue.shownFolder));
}

}  // namespace

namespace {

// A file's bytes read as UTF-8 text; false with the system's code when it cannot be read.
bool ReadTextFile(const std::wstring &path, std::wstring &text, DWORD &error) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    std::string bytes;
    char buffer[64 << 10];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0) bytes.append(buffer, got);
    error = ok ? 0 : GetLastError();
    CloseHandle(file);
    if (!ok) return false;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    text.clear();
    if (bytes.empty()) return true;
    int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    text.resize(static_cast<size_t>(units));
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], units);
    return true;
}

}  // namespace

int ReadPatternFiles(Options &options) {
    for (auto list : {std::make_pair(&options.skipFrom, &options.skipPatterns),
                      std::make_pair(&options.onlyFrom, &options.onlyPatterns)}) {
        const wchar_t *option = list.first == &options.skipFrom ? L"--skip-from" : L"--only-from";
        for (const std::wstring &file : *list.first) {
            std::wstring text;
            DWORD error = 0;
            if (!ReadTextFile(FileSystem::FullPath(file), text, error))
                return BadUsage(std::wstring(L"cannot read ") + option + L" " + Show(file) + L": " + ErrorText(error));
            for (const std::wstring &pattern : PatternsFromText(text)) list.second->push_back(pattern);
        }
    }
    return kSuccess;
}

int RunPack(const Options &options) {
    PackPlan plan;
    int planned = PlanPack(options, plan);
    if (planned != kSuccess) return planned;

    Console::InstallStopHandler();
    DadezLibrary library;
    if (!LoadDadez(library)) return kFailure;
    // The folder is surveyed while the library packs it: the bar shows the
    // totals as they become known, and once both are done the survey names
    // whatever the library left out without a word.
    FileSystem::FolderSurvey survey(plan.folder, plan.format == Format::Standard, options.skipPatterns,
                                    Console::StopRequests());
    Session session(
        options, Direction::Pack, plan.format, plan.folder,
        [&survey] {
            FileSystem::FolderSurvey::SoFar now = survey.soFar();
            return Session::Totals{now.files, now.bytes, now.complete};
        },
        [&survey](const std::wstring &item, const std::wstring &path, uint64_t &size) {
            // A file the survey has not come to yet is asked of the system.
            if (survey.sizeOf(item, size)) return true;
            size = FileSystem::FileSize(path);
            return !path.empty();
        });
    library.setLogger(&Session::OnLog, nullptr);
    if (plan.format == Format::Kx) session.watchEncoders(library.encoderCounters);
    PreviousArchive previous;
    if (!previous.moveAside(plan.final())) return kFailure;
    // A zip archive bound elsewhere passes through its place beside the
    // folder: a file already there waits aside and comes back unchanged.
    PreviousArchive inTheWay;
    if (!plan.target.empty() && !inTheWay.moveAside(plan.archive)) {
        previous.restore();
        return kFailure;
    }
    survey.start();
    if (!options.quiet)
        session.note(L"packing " + Show(plan.folder) + L" into " + Show(plan.archive) + L" (" +
                     FormatName(plan.format) + L")");
    PackRescue rescue;
    rescue.session = &session;
    rescue.archive = plan.archive;
    rescue.aside = previous.aside();
    rescue.final = plan.final();
    rescue.shownArchive = Show(plan.archive);
    rescue.shownAside = Show(previous.aside());
    rescue.shownFinal = Show(plan.final());
    session.begin();
    Console::SetLastResort(&RescuePack, &rescue);
    int mode = plan.format == Format::Kx ? DADEZ_MODE_KX : DADEZ_MODE_STANDARD;
    int result = library.compress(plan.folder.c_str(), plan.archive.c_str(), mode, &Session::OnProgress, &session);
    // From here on no press ends the process: what is left is short, and decides what stays.
    Console::HandleEveryPress();
    Console::SetLastResort(nullptr, nullptr);
    session.end();
    const FileSystem::FolderTotals &totals = survey.totals();
    bool stopped = session.tracker().stopped();
    std::vector<std::wstring> dangling =
        stopped ? std::vector<std::wstring>()
                : DanglingLinks::ToName(DanglingLinks::FromWrapper(), totals, plan.format == Format::Standard,
                                        options.skipPatterns);
    // The library removed an archive it could not finish (a full disk): no
    // file of the folder is packed, and one line says why rather than one a file.
    bool archiveLost = !stopped && result != 0 && !FileSystem::Exists(plan.archive);
    if (!stopped && !archiveLost) ReportFailedItems(session, true);  // after a stop no archive is kept at all
    uint32_t leftOut = stopped ? 0 : ReportLeftOut(session, totals, dangling, !archiveLost);
    int exitCode = ExitCodeFor(session, result, leftOut);

    TextFormat::Summary summary;
    summary.packing = true;
    summary.interrupted = stopped;
    summary.files = session.tracker().files();
    summary.skipped = session.tracker().skipped();
    summary.failed = session.tracker().failed() + (archiveLost ? 0 : leftOut);
    if (stopped || archiveLost)
        summary.notReached = static_cast<uint32_t>(session.tracker().unreported(totals.names).size());
    if (archiveLost) summary.reason = TextFormat::SystemReasonIn(session.lastFailure());
    summary.bytesIn = session.tracker().bytesDone();
    summary.seconds = session.seconds();
    summary.destination = plan.archive;
    if (plan.format == Format::Standard && !stopped) {
        summary.dotNames = totals.dotNames;
        summary.emptyFolders = totals.emptyFolders;
    }
    // A failed call may have left an archive without its central directory:
    // no reader opens it, so it does not stay where an archive is expected.
    // Nor does one a stop left holding part of the folder, which readers
    // would take for the whole; with --force the previous archive comes back.
    bool readable = IsReadableArchive(plan.archive);
    summary.unfinished = !readable;
    bool keepNew = readable && !stopped && (exitCode == kSuccess || !previous.held());
    // A zip archive asked for elsewhere goes there; the previous one there
    // stays aside until it has.
    if (keepNew && !plan.target.empty()) {
        if (MoveToTarget(plan)) {
            summary.destination = plan.target;
        } else {
            exitCode = kFailure;
            if (previous.held()) {
                DeleteArchive(plan.archive);
                keepNew = false;
            }
        }
    }
    if (!keepNew && !plan.target.empty() && previous.held() && FileSystem::Exists(plan.archive))
        DeleteArchive(plan.archive);  // restore() puts the old one back at the target
    // Items left out make the library's result 1 too; they are named already.
    if (result != 0 && summary.failed == 0 && !archiveLost) Error(L"packing failed");
    if (!keepNew && !previous.held() && !archiveLost) {
        if (!FileSystem::Exists(plan.archive))
            Error(L"no archive was written");
        else if (!DeleteArchive(plan.archive))
            Error(L"the archive " + Show(plan.archive) + L" is unfinished and could not be removed; delete it");
        else if (stopped)
            Error(L"stopped (Ctrl-C): the unfinished archive " + Show(plan.archive) + L" was removed");
        else
            Error(L"the archive " + Show(plan.archive) + L" could not be finished and was removed");
    }
    if (keepNew) {
        previous.discard();
    } else if (previous.held()) {
        summary.previousKept = previous.restore();
        if (summary.previousKept) Error(L"the previous archive " + Show(plan.final()) + L" was put back unchanged");
    }
    if (!keepNew) summary.destination = plan.final();
    if (inTheWay.held()) {
        if (FileSystem::Exists(plan.archive)) DeleteArchive(plan.archive);  // what this pack left there
        inTheWay.restore();
    }
    // The library said success, yet left no readable archive.
    if (!readable && exitCode == kSuccess) exitCode = kFailure;
    summary.bytesOut = keepNew ? FileSystem::FileSize(summary.destination) : 0;
    if (keepNew) {
        // The ratio as list gives it for the same archive.
        ZipSurvey::Survey entries = ZipSurvey::SurveyArchive(summary.destination, library.list, library.setLogger);
        if (entries.kind != ZipSurvey::Kind::NotZip) {
            Listing::Totals listed = Listing::TotalsOf(entries, plan.format);
            summary.entriesPacked = listed.packed;
            summary.entriesSize = listed.size;
        }
    }
    session.flushItems();
    PrintSummary(options, summary, exitCode);
    return exitCode;
}

namespace {

struct ExtractOutcome {
    int result = 1;
    int exitCode = kFailure;
};

// Folders of entries --only does not take that were not there before: the
// extractor makes them all the same; those it left empty go afterwards.
std::vector<std::wstring> NewStrayFolders(const Selection::Folders &folders, const std::wstring &destination) {
    std::vector<std::wstring> fresh;
    for (const std::wstring &stray : folders.strays()) {
        std::wstring path = HostPaths::Joined(destination, stray);
        if (!FileSystem::Exists(path)) fresh.push_back(path);
    }
    return fresh;
}

ExtractOutcome Extract(const Options &options, const UnpackPlan &plan, Direction direction,
                       TextFormat::Summary &summary) {
    ExtractOutcome outcome;
    uint32_t files = 0;
    uint64_t bytes = 0;
    CountEntries(plan.survey, plan.format, options, files, bytes);
    DadezLibrary library;
    if (!LoadDadez(library)) return outcome;

    Session session(
        options, direction, plan.format, plan.destination, [files, bytes] { return Session::Totals{files, bytes, true}; },
        EntrySizes(plan.survey, plan.format));
    std::shared_ptr<Selection::Folders> folders;
    std::vector<std::wstring> strays;
    if (!options.onlyPatterns.empty()) {
        folders = std::make_shared<Selection::Folders>(EntryNames(plan.survey), options.onlyPatterns);
        session.tracker().takeOnly(
            [folders](const std::wstring &name, bool isFolder) { return folders->takes(name, isFolder); });
        strays = NewStrayFolders(*folders, plan.destination);
    }
    library.setLogger(&Session::OnLog, nullptr);
    bool trial = direction == Direction::Test && options.trialExtract;
    std::wstring where = Show(direction == Direction::Test ? plan.destination : plan.lands);
    if (!options.quiet) {
        std::wstring what = L" (" + std::wstring(FormatName(plan.format)) +
                            (options.format == Format::Auto ? L", detected" : L"") + L", " +
                            TextFormat::Count(plan.survey.files, L"file", L"files") + L", " +
                            TextFormat::Count(plan.survey.folders, L"folder", L"folders") + L")";
        session.note((direction == Direction::Test ? L"testing " : L"unpacking ") + Show(plan.archive) + what +
                     (direction != Direction::Test ? L" into " + where
                      : trial                      ? L" in " + where
                                                   : std::wstring()));
    }
    UnpackRescue rescue;
    rescue.session = &session;
    rescue.shownFolder = where;
    session.begin();
    if (direction != Direction::Test) Console::SetLastResort(&RescueUnpack, &rescue);
    int mode = plan.format == Format::Kx ? DADEZ_MODE_KX : DADEZ_MODE_STANDARD;
    // Testing goes through the archive as unpacking into an empty folder
    // would, and writes nothing; a trial extraction unpacks it for real.
    outcome.result = direction == Direction::Test && !trial
                         ? library.test(plan.archive.c_str(), plan.destination.c_str(), mode, &Session::OnProgress,
                                        &session)
                         : library.decompress(plan.archive.c_str(), plan.destination.c_str(), mode,
                                              &Session::OnProgress, &session);
    // From here on no press ends the process: what is left is short, and decides what stays.
    Console::HandleEveryPress();
    Console::SetLastResort(nullptr, nullptr);
    session.end();
    for (const std::wstring &stray : strays) RemoveDirectoryW(stray.c_str());  // only empty ones go
    if (outcome.result != 0) session.tracker().onExtractionFailed();
    ReportFailedItems(session, false);
    outcome.exitCode = ExitCodeFor(session, outcome.result);
    session.flushItems();
    if (outcome.exitCode == kFailure && plan.format == Format::Kx && plan.found == Format::Standard)
        Error(Show(plan.archive) + L" is not a KX archive (its file entries are not all stored with a size "
                                   L"text); --format zip reads it");

    const ProgressTracker &tracker = session.tracker();
    summary.packing = false;
    summary.testing = direction == Direction::Test;
    summary.interrupted = tracker.stopped();
    summary.files = tracker.files();
    summary.folders = tracker.folders();
    summary.skipped = tracker.skipped();
    summary.failed = tracker.failed();
    // An entry the extractor refused before its first report (two entries on
    // one file, say) did not come through: it failed, it was reached.
    std::wstring refused = TextFormat::RefusedEntryIn(session.lastFailure());
    if (outcome.result != 0 && !refused.empty()) {
        bool counted = false;
        for (const std::wstring &item : tracker.failedItems())
            counted = counted || HostPaths::FoldCase(ReportedName(item)) == HostPaths::FoldCase(ReportedName(refused));
        if (!counted) {
            ++summary.failed;
            session.note(L"dadez: not extracted: " + refused);
        }
    }
    uint32_t handled = tracker.files() + summary.failed;
    summary.notReached = files > handled ? files - handled : 0;
    summary.bytesIn = PackedBytesUnpacked(plan.survey, tracker);
    summary.linksAsFiles = session.linksAsFiles();
    summary.bytesOut = tracker.bytesDone();
    summary.seconds = session.seconds();
    return outcome;
}

// A valid archive without entries: said so, and a success.
int NothingToUnpack(const Options &options, const UnpackPlan &plan) {
    if (!options.quiet)
        Console::Write(Console::Stream::Out, Show(plan.archive) + L": empty archive: nothing to unpack\n");
    return kSuccess;
}

}  // namespace

namespace {

// The survey's file entry named `name` (either separator, any case); null when there is none.
const ZipSurvey::Entry *EntryNamed(const ZipSurvey::Survey &survey, const std::wstring &name) {
    std::wstring wanted = HostPaths::FoldCase(ReportedName(name));
    for (const ZipSurvey::Entry &entry : survey.entries)
        if (!entry.isFolder && ReportedKey(entry) == wanted) return &entry;
    return nullptr;
}

// Copies a file's bytes to standard output as they are.
bool CopyToStandardOutput(const std::wstring &path, DWORD &error) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    std::unique_ptr<char[]> buffer(new char[1 << 20]);
    bool ok = true;
    DWORD got = 0;
    while (ok && (ok = ReadFile(file, buffer.get(), 1 << 20, &got, nullptr) != FALSE) && got > 0) {
        for (DWORD done = 0; ok && done < got;) {
            DWORD wrote = 0;
            ok = WriteFile(out, buffer.get() + done, got - done, &wrote, nullptr) != FALSE && wrote > 0;
            done += wrote;
        }
    }
    error = ok ? 0 : GetLastError();
    CloseHandle(file);
    return ok;
}

// unpack --stdout ARCHIVE NAME: the entry is unpacked through the library,
// selected as --only selects, into a fresh temporary folder, copied to
// standard output and removed with the folder.
int UnpackToStandardOutput(const Options &options) {
    UnpackPlan plan;
    Options asked = options;
    asked.paths.resize(1);
    int surveyed = SurveyArchiveFile(asked, plan);
    if (surveyed != kSuccess) return surveyed;
    const ZipSurvey::Entry *entry = EntryNamed(plan.survey, options.paths[1]);
    if (!entry) {
        Error(L"no file entry of " + Show(plan.archive) + L" is named " + options.paths[1] + L" (dadez list shows them)");
        return kFailure;
    }
    std::wstring name = ReportedName(Listing::NameOf(*entry));
    // Failures only, on standard error: standard output carries the entry alone.
    asked.quiet = true;
    asked.onlyPatterns = {name};
    asked.skipPatterns.clear();
    Console::InstallStopHandler(0);
    if (!FileSystem::CreateTemporaryFolder(L"dadez-stdout-", plan.destination)) {
        Error(L"cannot create a temporary folder to unpack in: " + ErrorText(GetLastError()));
        return kFailure;
    }
    plan.lands = plan.destination;
    TextFormat::Summary summary;
    asked.trialExtract = true;  // the entry is written, into the temporary folder
    ExtractOutcome outcome = Extract(asked, plan, Direction::Test, summary);
    int exitCode = outcome.exitCode;
    if (exitCode == kSuccess) {
        DWORD error = 0;
        if (!CopyToStandardOutput(HostPaths::Joined(plan.destination, name), error)) {
            Error(L"cannot write " + name + L" to standard output: " + ErrorText(error));
            exitCode = kFailure;
        }
    } else if (exitCode == kFailure) {
        Error(L"unpacking failed: " + name + L" did not come out of " + Show(plan.archive));
    }
    if (!FileSystem::RemoveTree(plan.destination))
        Error(L"the temporary folder " + Show(plan.destination) + L" could not be removed completely");
    return exitCode;
}

}  // namespace

int RunUnpack(const Options &options) {
    if (options.toStdout) return UnpackToStandardOutput(options);
    UnpackPlan plan;
    int planned = PlanUnpack(options, plan);
    if (planned != kSuccess) return planned;
    if (plan.survey.empty()) return NothingToUnpack(options, plan);
    Console::InstallStopHandler();
    TextFormat::Summary summary;
    ExtractOutcome outcome = Extract(options, plan, Direction::Unpack, summary);
    if (outcome.exitCode == kFailure) Error(L"unpacking failed");
    summary.destination = plan.lands;
    PrintSummary(options, summary, outcome.exitCode);
    return outcome.exitCode;
}

int RunTest(const Options &options) {
    UnpackPlan plan;
    int planned = PlanUnpack(options, plan, true);
    if (planned != kSuccess) return planned;
    if (plan.survey.empty()) return NothingToUnpack(options, plan);
    // Every press is handled, so the call always returns and the folder goes.
    Console::InstallStopHandler(0);
    if (!options.trialExtract) {
        // The folder unpacking would make by default: its name is all the
        // testing uses (the output paths' lengths); nothing is created there.
        plan.destination = HostPaths::DefaultDestinationFor(plan.archive);
    } else if (!FileSystem::CreateTemporaryFolder(L"dadez-test-", plan.destination)) {
        Error(L"cannot create a temporary folder to test in: " + ErrorText(GetLastError()));
        return kFailure;
    }
    TextFormat::Summary summary;
    ExtractOutcome outcome = Extract(options, plan, Direction::Test, summary);
    if (options.trialExtract && !FileSystem::RemoveTree(plan.destination))
        Error(L"the temporary folder " + Show(plan.destination) + L" could not be removed completely");
    if (outcome.exitCode == kFailure) Error(L"test failed: " + Show(plan.archive) + L" does not unpack whole");
    PrintSummary(options, summary, outcome.exitCode);
    return outcome.exitCode;
}

int RunList(const Options &options) {
    Console::InstallStopHandler(1);  // a listing has nothing to finish: Ctrl-C ends it
    UnpackPlan plan;
    int surveyed = SurveyArchiveFile(options, plan);
    if (surveyed != kSuccess) return surveyed;
    bool detected = options.format == Format::Auto;
    ZipSurvey::Survey listed = plan.survey;
    listed.entries.clear();
    for (const ZipSurvey::Entry &entry : plan.survey.entries)
        if (Selection::Selected(options.onlyPatterns, Listing::NameOf(entry))) listed.entries.push_back(entry);
    Listing::Totals totals = Listing::TotalsOf(listed, plan.format);
    std::wstring text;
    if (options.json) {
        text += Listing::HeaderJson(Show(plan.archive), plan.format, detected, plan.survey) + L"\n";
        for (const ZipSurvey::Entry &entry : listed.entries) text += Listing::EntryJson(entry, plan.format) + L"\n";
        text += Listing::TotalsJson(totals) + L"\n";
    } else {
        text += Listing::HeaderLine(Show(plan.archive), plan.format, detected, plan.survey) + L"\n";
        text += Listing::ColumnsLine() + L"\n";
        for (const ZipSurvey::Entry &entry : listed.entries) text += Listing::EntryLine(entry, plan.format) + L"\n";
        text += Listing::TotalsLine(totals) + L"\n";
    }
    Console::Write(Console::Stream::Out, text);
    return AnySelected(options, plan) ? kSuccess : kFailure;
}

int RunVersion() {
    Console::Write(Console::Stream::Out, L"dadez " DADEZ_VERSION_STRING L"\n");
    std::wstring program = ProgramPath(), dll = ProgramFolder() + L"dadez.dll";
    bool dllFound = FileSystem::IsFile(dll);
    for (const std::wstring &file : {program, dll}) {
        if (file == dll && !dllFound) continue;
        std::wstring version = FileVersionOf(file);
        std::wstring name = file.substr(file.find_last_of(L"\\/") + 1);
        Console::Write(Console::Stream::Out, name + L" " +
                                                 (version.empty() ? std::wstring(L"(no version information)") : version) +
                                                 L" (" + Show(file) + L")\n");
    }
    if (!dllFound) {
        Error(L"dadez.dll not found beside dadez.exe (" + Show(dll) + L")");
        return kFailure;
    }
    return kSuccess;
}

}  // namespace Cli
