#include "Commands.h"

#include "Console.h"
#include "DadezLibrary.h"
#include "FileSystem.h"
#include "Glob.h"
#include "HostPaths.h"
#include "Session.h"
#include "TextFormat.h"
#include "ZipSurvey.h"
#include "dadez_version.h"

namespace Cli {

namespace {

const int kStandardMode = 0;
const int kKxMode = 1;

void Error(const std::wstring &text) { Console::Write(Console::Stream::Err, L"dadez: " + text + L"\n"); }

int BadUsage(const std::wstring &text) {
    Error(text);
    return kBadUsage;
}

// Library failures and items the library passed over make the run fail; a
// stop by Ctrl-C says so whatever else happened.
int ExitCodeFor(const Session &session, int libraryResult) {
    if (session.tracker().stopped()) return kInterrupted;
    if (libraryResult != 0 || session.tracker().failed() > 0) return kFailure;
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
    if (!FileSystem::IsFolder(plan.folder)) return BadUsage(L"no such folder: " + options.paths[0]);
    const std::wstring *archiveArgument = options.paths.size() > 1 ? &options.paths[1] : nullptr;
    plan.format = ResolvePackFormat(options.format, archiveArgument);

    if (plan.format == Format::Standard) {
        if (!HostPaths::StandardArchiveBeside(plan.folder, plan.archive))
            return BadUsage(L"the standard archive of " + plan.folder +
                            L" would have no name of its own; use --format kx with an ARCHIVE");
        if (archiveArgument && !HostPaths::SamePath(FileSystem::FullPath(*archiveArgument), plan.archive))
            return BadUsage(L"a zip archive is always written beside its folder, here as " + plan.archive +
                            L"; leave ARCHIVE out or use --format kx");
    } else {
        plan.archive = archiveArgument ? FileSystem::FullPath(*archiveArgument)
                                       : HostPaths::KxArchiveBeside(plan.folder);
    }
    if (HostPaths::IsInsideOrSame(plan.folder, plan.archive))
        return BadUsage(L"the archive " + plan.archive + L" would lie inside the folder it packs");
    if (FileSystem::IsFolder(plan.archive)) return BadUsage(plan.archive + L" is a folder");
    if (FileSystem::Exists(plan.archive) && !options.force)
        return BadUsage(plan.archive + L" exists; use --force to replace it");
    return kSuccess;
}

struct UnpackPlan {
    std::wstring archive;
    std::wstring destination;
    Format format = Format::Standard;
    ZipSurvey::Survey survey;
};

int PlanUnpack(const Options &options, UnpackPlan &plan) {
    plan.archive = FileSystem::FullPath(options.paths[0]);
    if (!FileSystem::IsFile(plan.archive)) return BadUsage(L"no such archive: " + options.paths[0]);
    plan.destination = options.paths.size() > 1
                           ? HostPaths::TrimTrailingSeparators(FileSystem::FullPath(options.paths[1]))
                           : HostPaths::DefaultDestinationFor(plan.archive);
    if (FileSystem::IsFile(plan.destination)) return BadUsage(plan.destination + L" is a file");
    if (FileSystem::IsFolder(plan.destination) && !FileSystem::IsEmptyFolder(plan.destination) &&
        !options.force)
        return BadUsage(plan.destination + L" is not empty; use --force to unpack into it");

    FileSystem::FileByteSource source(plan.archive);
    if (!source.isOpen()) {
        Error(L"cannot read " + plan.archive + L": " + ErrorText(GetLastError()));
        return kFailure;
    }
    plan.survey = ZipSurvey::SurveyArchive(source);
    if (plan.survey.kind == ZipSurvey::Kind::NotZip || plan.survey.kind == ZipSurvey::Kind::Zip64) {
        Error(plan.archive + L": " + plan.survey.problem);
        return kFailure;
    }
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
        std::wstring name(entry.name.begin(), entry.name.end());
        int n = MultiByteToWideChar(CP_UTF8, 0, entry.name.data(), static_cast<int>(entry.name.size()),
                                    nullptr, 0);
        if (n > 0) {
            name.assign(static_cast<size_t>(n), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, entry.name.data(), static_cast<int>(entry.name.size()), &name[0], n);
        }
        if (Glob::ShouldSkip(options.skipPatterns, name)) continue;
        ++files;
        bytes += format == Format::Kx ? entry.sizeText : entry.uncompressedSize;
    }
}

void PrintSummary(const Options &options, const TextFormat::Summary &summary) {
    if (!options.quiet) Console::Write(Console::Stream::Out, TextFormat::SummaryLine(summary) + L"\n");
}

}  // namespace

int RunPack(const Options &options) {
    PackPlan plan;
    int planned = PlanPack(options, plan);
    if (planned != kSuccess) return planned;

    FileSystem::FolderTotals totals =
        FileSystem::ScanFolder(plan.folder, plan.format == Format::Standard, options.skipPatterns);
    DadezLibrary library;
    if (!LoadDadez(library)) return kFailure;

    Session session(options, Direction::Pack, plan.format, plan.folder, totals.files, totals.bytes);
    library.setLogger(&Session::OnLog, nullptr);
    if (!options.quiet)
        session.note(L"packing " + plan.folder + L" into " + plan.archive + L" (" + FormatName(plan.format) +
                     L", " + TextFormat::Count(totals.files, L"file", L"files") + L", " +
                     TextFormat::Bytes(totals.bytes) + L")");
    Console::InstallStopHandler();
    session.begin();
    int mode = plan.format == Format::Kx ? kKxMode : kStandardMode;
    int result = library.compress(plan.folder.c_str(), plan.archive.c_str(), mode, &Session::OnProgress, &session);
    session.end();
    ReportFailedItems(session, true);

    TextFormat::Summary summary;
    summary.packing = true;
    summary.interrupted = session.tracker().stopped();
    summary.files = session.tracker().files();
    summary.skipped = session.tracker().skipped();
    summary.failed = session.tracker().failed();
    summary.bytesIn = session.tracker().bytesDone();
    summary.bytesOut = FileSystem::FileSize(plan.archive);
    summary.seconds = session.seconds();
    summary.destination = plan.archive;
    if (result != 0) Error(L"packing failed");
    if (result == 0 || FileSystem::IsFile(plan.archive)) PrintSummary(options, summary);
    return ExitCodeFor(session, result);
}

int RunUnpack(const Options &options) {
    UnpackPlan plan;
    int planned = PlanUnpack(options, plan);
    if (planned != kSuccess) return planned;

    uint32_t files = 0;
    uint64_t bytes = 0;
    CountEntries(plan.survey, plan.format, options, files, bytes);
    DadezLibrary library;
    if (!LoadDadez(library)) return kFailure;

    Session session(options, Direction::Unpack, plan.format, plan.destination, files, bytes);
    library.setLogger(&Session::OnLog, nullptr);
    if (!options.quiet)
        session.note(L"unpacking " + plan.archive + L" (" + FormatName(plan.format) +
                     (options.format == Format::Auto ? L", detected" : L"") + L", " +
                     TextFormat::Count(plan.survey.files, L"file", L"files") + L", " +
                     TextFormat::Count(plan.survey.folders, L"folder", L"folders") + L") into " + plan.destination);
    Console::InstallStopHandler();
    session.begin();
    int mode = plan.format == Format::Kx ? kKxMode : kStandardMode;
    int result = library.decompress(plan.archive.c_str(), plan.destination.c_str(), mode, &Session::OnProgress,
                                    &session);
    session.end();
    ReportFailedItems(session, false);
    if (result != 0 && !session.tracker().stopped()) Error(L"unpacking failed");

    TextFormat::Summary summary;
    summary.packing = false;
    summary.interrupted = session.tracker().stopped();
    summary.files = session.tracker().files();
    summary.folders = session.tracker().folders();
    summary.skipped = session.tracker().skipped();
    summary.failed = session.tracker().failed();
    summary.bytesIn = FileSystem::FileSize(plan.archive);
    summary.bytesOut = session.tracker().bytesDone();
    summary.seconds = session.seconds();
    summary.destination = plan.destination;
    PrintSummary(options, summary);
    return ExitCodeFor(session, result);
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
