#include "Commands.h"

#include "Console.h"
#include "DadezLibrary.h"
#include "FileSystem.h"
#include "Glob.h"
#include "HostPaths.h"
#include "Listing.h"
#include "Session.h"
#include "Spellings.h"
#include "TextFormat.h"
#include "ZipSurvey.h"
#include "dadez_version.h"

#include <map>
#include <memory>

namespace Cli {

namespace {

const int kStandardMode = 0;
const int kKxMode = 1;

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

struct PackPlan {
    std::wstring folder;
    std::wstring archive;
    Format format = Format::Standard;
};

// Checks the arguments of a pack before anything is written.
int PlanPack(const Options &options, PackPlan &plan) {
    plan.folder = HostPaths::TrimTrailingSeparators(FileSystem::FullPath(options.paths[0]));
    if (!FileSystem::IsFolder(plan.folder)) return BadUsage(L"no such folder: " + Show(options.paths[0]));
    const std::wstring *archiveArgument = options.paths.size() > 1 ? &options.paths[1] : nullptr;
    plan.format = ResolvePackFormat(options.format, archiveArgument);

    if (plan.format == Format::Standard) {
        if (!HostPaths::StandardArchiveBeside(plan.folder, plan.archive))
            return BadUsage(L"the standard archive of " + Show(plan.folder) +
                            L" would have no name of its own; use --format kx with an ARCHIVE");
        if (archiveArgument && !HostPaths::SamePath(FileSystem::FullPath(*archiveArgument), plan.archive))
            return BadUsage(L"a zip archive is always written beside its folder, here as " + Show(plan.archive) +
                            L"; leave ARCHIVE out or use --format kx");
    } else {
        plan.archive = archiveArgument ? FileSystem::FullPath(*archiveArgument)
                                       : HostPaths::KxArchiveBeside(plan.folder);
    }
    // By spelling, and by identity: a link or a "\\?\" prefix may name the
    // folder, or a folder on the archive's way, differently.
    if (HostPaths::IsInsideOrSame(plan.folder, plan.archive) || FileSystem::LiesInside(plan.folder, plan.archive))
        return BadUsage(L"the archive " + Show(plan.archive) + L" would lie inside the folder it packs");
    if (FileSystem::IsFolder(plan.archive)) return BadUsage(Show(plan.archive) + L" is a folder");
    if (FileSystem::Exists(plan.archive) && !options.force)
        return BadUsage(Show(plan.archive) + L" exists; use --force to replace it");
    return kSuccess;
}

struct UnpackPlan {
    std::wstring archive;
    std::wstring destination;
    Format format = Format::Standard;
    ZipSurvey::Survey survey;
};

// Reads the archive's headers: its entries and the format they show.
int SurveyArchiveFile(const Options &options, UnpackPlan &plan) {
    plan.archive = FileSystem::FullPath(options.paths[0]);
    if (!FileSystem::IsFile(plan.archive)) return BadUsage(L"no such archive: " + Show(options.paths[0]));
    FileSystem::FileByteSource source(plan.archive);
    if (!source.isOpen()) {
        Error(L"cannot read " + Show(plan.archive) + L": " + ErrorText(GetLastError()));
        return kFailure;
    }
    plan.survey = ZipSurvey::SurveyArchive(source);
    if (plan.survey.kind == ZipSurvey::Kind::NotZip) {
        Error(Show(plan.archive) + L": " + plan.survey.problem);
        return kFailure;
    }
    return kSuccess;
}

int PlanUnpack(const Options &options, UnpackPlan &plan, bool intoTemporaryFolder = false) {
    plan.archive = FileSystem::FullPath(options.paths[0]);
    if (!FileSystem::IsFile(plan.archive)) return BadUsage(L"no such archive: " + Show(options.paths[0]));
    if (!intoTemporaryFolder) {
        plan.destination = options.paths.size() > 1
                               ? HostPaths::TrimTrailingSeparators(FileSystem::FullPath(options.paths[1]))
                               : HostPaths::DefaultDestinationFor(plan.archive);
        if (FileSystem::IsFile(plan.destination)) return BadUsage(Show(plan.destination) + L" is a file");
        if (FileSystem::IsFolder(plan.destination) && !FileSystem::IsEmptyFolder(plan.destination) &&
            !options.force)
            return BadUsage(Show(plan.destination) + L" is not empty; use --force to unpack into it");
    }
    int surveyed = SurveyArchiveFile(options, plan);
    if (surveyed != kSuccess) return surveyed;
    Format found = plan.survey.kind == ZipSurvey::Kind::Kx ? Format::Kx : Format::Standard;
    plan.format = options.format == Format::Auto ? found : options.format;
    if (plan.format != found && !options.quiet)
        Error(std::wstring(L"warning: the archive looks like a ") +
              (found == Format::Kx ? L"KX archive" : L"standard archive") + L"; unpacking it as " +
              FormatName(plan.format) + L" as asked");
    return kSuccess;
}

// Files and bytes that unpacking will meet once --skip has had its say.
void CountEntries(const ZipSurvey::Survey &survey, Format format, const Options &options, uint32_t &files,
                  uint64_t &bytes) {
    files = 0;
    bytes = 0;
    for (const ZipSurvey::Entry &entry : survey.entries) {
        if (entry.isFolder) continue;
        std::wstring name = Listing::EntryName(entry.name);
        if (Glob::ShouldSkip(options.skipPatterns, name)) continue;
        ++files;
        bytes += format == Format::Kx ? entry.sizeText : entry.uncompressedSize;
    }
}

void PrintSummary(const Options &options, TextFormat::Summary summary) {
    summary.destination = Show(summary.destination);
    if (!options.quiet) Console::Write(Console::Stream::Out, TextFormat::SummaryLine(summary) + L"\n");
}

// The sizes entries unpack to, by name as the extractors report it.
Session::ItemSize EntrySizes(const ZipSurvey::Survey &survey, Format format) {
    auto sizes = std::make_shared<std::map<std::wstring, uint64_t>>();
    for (const ZipSurvey::Entry &entry : survey.entries) {
        uint64_t size = 0;
        if (entry.isFolder || !Listing::UnpackedSize(entry, format, size)) continue;
        std::wstring name = Listing::EntryName(entry.name);
        for (wchar_t &c : name)
            if (c == L'/') c = L'\\';
        (*sizes)[HostPaths::FoldCase(name)] = size;
    }
    return [sizes](const std::wstring &name, const std::wstring &, uint64_t &size) {
        auto found = sizes->find(HostPaths::FoldCase(name));
        if (found == sizes->end()) return false;
        size = found->second;
        return true;
    };
}

// Names the files the survey of the folder found that the library did not
// finish, and folders it could not list; returns how many files.
uint32_t ReportLeftOut(Session &session, const FileSystem::FolderTotals &totals) {
    const uint32_t kNamed = 50;
    std::vector<std::wstring> missing = session.tracker().unreported(totals.names);
    for (size_t i = 0; i < missing.size() && i < kNamed; ++i)
        session.note(L"dadez: not packed (found in the folder, not in the archive): " + missing[i]);
    if (missing.size() > kNamed)
        session.note(L"dadez: ... and " + std::to_wstring(missing.size() - kNamed) + L" more files not packed");
    for (const std::wstring &folder : totals.unlisted)
        session.note(L"dadez: not packed: the folder " + folder + L" could not be read");
    for (const std::wstring &folder : totals.beyondReach)
        session.note(L"dadez: not packed: the folder " + folder + L" and all it holds (its path is longer than " +
                     std::to_wstring(FileSystem::kLongestLibraryPath) + L" characters)");
    return static_cast<uint32_t>(missing.size() + totals.unlisted.size() + totals.beyondReach.size());
}

// Whether a file is a ZIP archive its readers can open: an end record and a
// central directory that read.
bool IsReadableArchive(const std::wstring &path) {
    FileSystem::FileByteSource source(path);
    if (!source.isOpen()) return false;
    ZipSurvey::Survey survey = ZipSurvey::SurveyArchive(source);
    return survey.kind != ZipSurvey::Kind::NotZip;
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
            Console::SetLastWords(L"dadez: ended at once: the previous archive waits as " + Show(aside_));
            return true;
        }
        Error(L"cannot move " + Show(archive) + L" aside: too many old copies beside it");
        return false;
    }
    bool held() const { return !aside_.empty(); }
    // After success: the old archive goes.
    void discard() {
        if (!held()) return;
        SetFileAttributesW(aside_.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileW(aside_.c_str()))
            Error(L"the previous archive could not be deleted: " + Show(aside_) + L": " + ErrorText(GetLastError()));
        release();
    }
    // After a failure: whatever the pack left goes, and the old archive comes back.
    bool restore() {
        if (!held()) return false;
        if (FileSystem::Exists(archive_)) {
            SetFileAttributesW(archive_.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(archive_.c_str());
        }
        bool back = MoveFileExW(aside_.c_str(), archive_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        if (!back)
            Error(L"the previous archive could not be put back; it is " + Show(aside_) + L": " +
                  ErrorText(GetLastError()));
        release();
        return back;
    }

private:
    void release() {
        aside_.clear();
        Console::SetLastWords(L"");
    }
    std::wstring archive_, aside_;
};

}  // namespace

int RunPack(const Options &options) {
    PackPlan plan;
    int planned = PlanPack(options, plan);
    if (planned != kSuccess) return planned;

    FileSystem::FolderTotals totals =
        FileSystem::ScanFolder(plan.folder, plan.format == Format::Standard, options.skipPatterns);
    DadezLibrary library;
    if (!LoadDadez(library)) return kFailure;

    Session session(options, Direction::Pack, plan.format, plan.folder, totals.files, totals.bytes,
                    [](const std::wstring &, const std::wstring &path, uint64_t &size) {
                        size = FileSystem::FileSize(path);
                        return !path.empty();
                    });
    library.setLogger(&Session::OnLog, nullptr);
    Console::InstallStopHandler();
    PreviousArchive previous;
    if (!previous.moveAside(plan.archive)) return kFailure;
    if (!options.quiet)
        session.note(L"packing " + Show(plan.folder) + L" into " + Show(plan.archive) + L" (" +
                     FormatName(plan.format) + L", " + TextFormat::Count(totals.files, L"file", L"files") + L", " +
                     TextFormat::Bytes(totals.bytes) + L")");
    session.begin();
    int mode = plan.format == Format::Kx ? kKxMode : kStandardMode;
    int result = library.compress(plan.folder.c_str(), plan.archive.c_str(), mode, &Session::OnProgress, &session);
    session.end();
    ReportFailedItems(session, true);
    uint32_t leftOut = session.tracker().stopped() ? 0 : ReportLeftOut(session, totals);
    int exitCode = ExitCodeFor(session, result, leftOut);

    TextFormat::Summary summary;
    summary.packing = true;
    summary.interrupted = session.tracker().stopped();
    summary.files = session.tracker().files();
    summary.skipped = session.tracker().skipped();
    summary.failed = session.tracker().failed() + leftOut;
    summary.bytesIn = session.tracker().bytesDone();
    summary.seconds = session.seconds();
    summary.destination = plan.archive;
    // A failed call may have left an archive without its central directory:
    // no reader opens it, so it does not stay where an archive is expected.
    summary.unfinished = !IsReadableArchive(plan.archive);
    if (result != 0) Error(L"packing failed");
    if (summary.unfinished && FileSystem::Exists(plan.archive)) {
        SetFileAttributesW(plan.archive.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileW(plan.archive.c_str()))
            Error(L"the archive " + Show(plan.archive) + L" could not be finished and was removed");
        else
            Error(L"the archive " + Show(plan.archive) + L" could not be finished and is unusable; delete it");
    } else if (summary.unfinished) {
        Error(L"no archive was written");
    }
    if (exitCode == kSuccess && !summary.unfinished) {
        previous.discard();
    } else if (previous.held()) {
        summary.previousKept = previous.restore();
        if (summary.previousKept) Error(L"the previous archive " + Show(plan.archive) + L" was put back unchanged");
    } else if (exitCode == kSuccess) {
        exitCode = kFailure;  // the library said success, yet left no readable archive
    }
    summary.bytesOut = summary.unfinished || summary.previousKept ? 0 : FileSystem::FileSize(plan.archive);
    PrintSummary(options, summary);
    if (summary.unfinished && exitCode == kSuccess) exitCode = kFailure;
    return exitCode;
}

namespace {

struct ExtractOutcome {
    int result = 1;
    int exitCode = kFailure;
};

ExtractOutcome Extract(const Options &options, const UnpackPlan &plan, Direction direction,
                       TextFormat::Summary &summary) {
    ExtractOutcome outcome;
    uint32_t files = 0;
    uint64_t bytes = 0;
    CountEntries(plan.survey, plan.format, options, files, bytes);
    DadezLibrary library;
    if (!LoadDadez(library)) return outcome;

    Session session(options, direction, plan.format, plan.destination, files, bytes,
                    EntrySizes(plan.survey, plan.format));
    library.setLogger(&Session::OnLog, nullptr);
    if (!options.quiet) {
        std::wstring what = L" (" + std::wstring(FormatName(plan.format)) +
                            (options.format == Format::Auto ? L", detected" : L"") + L", " +
                            TextFormat::Count(plan.survey.files, L"file", L"files") + L", " +
                            TextFormat::Count(plan.survey.folders, L"folder", L"folders") + L")";
        session.note(direction == Direction::Test
                         ? L"testing " + Show(plan.archive) + what + L" in " + plan.destination
                         : L"unpacking " + Show(plan.archive) + what + L" into " + Show(plan.destination));
    }
    session.begin();
    int mode = plan.format == Format::Kx ? kKxMode : kStandardMode;
    outcome.result = library.decompress(plan.archive.c_str(), plan.destination.c_str(), mode,
                                        &Session::OnProgress, &session);
    session.end();
    if (outcome.result != 0) session.tracker().onExtractionFailed();
    ReportFailedItems(session, false);
    outcome.exitCode = ExitCodeFor(session, outcome.result);

    summary.packing = false;
    summary.testing = direction == Direction::Test;
    summary.interrupted = session.tracker().stopped();
    summary.files = session.tracker().files();
    summary.folders = session.tracker().folders();
    summary.skipped = session.tracker().skipped();
    summary.failed = session.tracker().failed();
    summary.bytesIn = FileSystem::FileSize(plan.archive);
    summary.bytesOut = session.tracker().bytesDone();
    summary.seconds = session.seconds();
    return outcome;
}

}  // namespace

int RunUnpack(const Options &options) {
    UnpackPlan plan;
    int planned = PlanUnpack(options, plan);
    if (planned != kSuccess) return planned;
    Console::InstallStopHandler();
    TextFormat::Summary summary;
    ExtractOutcome outcome = Extract(options, plan, Direction::Unpack, summary);
    if (outcome.exitCode == kFailure) Error(L"unpacking failed");
    summary.destination = plan.destination;
    PrintSummary(options, summary);
    return outcome.exitCode;
}

int RunTest(const Options &options) {
    UnpackPlan plan;
    int planned = PlanUnpack(options, plan, true);
    if (planned != kSuccess) return planned;
    // Every press is handled, so the call always returns and the folder goes.
    Console::InstallStopHandler(true);
    if (!FileSystem::CreateTemporaryFolder(L"dadez-test-", plan.destination)) {
        Error(L"cannot create a temporary folder to test in: " + ErrorText(GetLastError()));
        return kFailure;
    }
    TextFormat::Summary summary;
    ExtractOutcome outcome = Extract(options, plan, Direction::Test, summary);
    if (!FileSystem::RemoveTree(plan.destination))
        Error(L"the temporary folder " + plan.destination + L" could not be removed completely");
    if (outcome.exitCode == kFailure) Error(L"test failed: " + Show(plan.archive) + L" does not unpack whole");
    summary.destination = plan.archive;
    PrintSummary(options, summary);
    return outcome.exitCode;
}

int RunList(const Options &options) {
    UnpackPlan plan;
    int surveyed = SurveyArchiveFile(options, plan);
    if (surveyed != kSuccess) return surveyed;
    Format found = plan.survey.kind == ZipSurvey::Kind::Kx ? Format::Kx : Format::Standard;
    Format format = options.format == Format::Auto ? found : options.format;
    bool detected = options.format == Format::Auto;
    Listing::Totals totals = Listing::TotalsOf(plan.survey, format);
    std::wstring text;
    if (options.json) {
        text += Listing::HeaderJson(Show(plan.archive), format, detected, plan.survey) + L"\n";
        for (const ZipSurvey::Entry &entry : plan.survey.entries) text += Listing::EntryJson(entry, format) + L"\n";
        text += Listing::TotalsJson(totals) + L"\n";
    } else {
        text += Listing::HeaderLine(Show(plan.archive), format, detected, plan.survey) + L"\n";
        text += Listing::ColumnsLine() + L"\n";
        for (const ZipSurvey::Entry &entry : plan.survey.entries) text += Listing::EntryLine(entry, format) + L"\n";
        text += Listing::TotalsLine(totals) + L"\n";
    }
    Console::Write(Console::Stream::Out, text);
    return kSuccess;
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
                                                 L" (" + file + L")\n");
    }
    if (!dllFound) {
        Error(L"dadez.dll not found beside dadez.exe (" + dll + L")");
        return kFailure;
    }
    return kSuccess;
}

}  // namespace Cli
