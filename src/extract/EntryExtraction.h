// What both extractors share: the walk over the entries, the checks that keep
// every output inside the destination and every entry apart from the others,
// the first steps of extracting one entry, and applying an entry's date and
// time. The entry's information itself is read in entries/EntryHeader.h.
#pragma once

#include <windows.h>

#include <string>

#include "container/ZipContainer.h"
#include "core/Log.h"
#include "core/Progress.h"
#include "destination/DestinationGuard.h"
#include "destination/EntryCollisions.h"
#include "entries/EntryHeader.h"
#include "entries/EntryHeaderRules.h"
#include "entries/EntryNameRules.h"
#include "extract/ArchiveLayout.h"
#include "extract/DecodeAhead.h"
#include "platform/CaseFolding.h"
#include "extract/ExtractionChecks.h"
#include "extract/OutputFinisher.h"
#include "platform/FailureText.h"
#include "platform/FileUtils.h"
#include "platform/Handles.h"
#include "platform/StringUtils.h"

// goToNext: true when positioned on a next entry.
bool GoToNextEntry(unzFile archive);

// Only real file-attribute bits reach CreateFileW; 0 and all-ones give an
// ordinary file. Archives made on Unix keep the mode in the high 16 bits.
DWORD FileAttributesForCreate(unsigned long external);
// Attributes to set on an extracted folder, or 0 for none.
DWORD FolderAttributesToSet(unsigned long external);

enum class OutputCheck {
    Inside,
    DotDotComponent,
    ComponentTooLong,  // a component of the output path is longer than the file system takes
    PathTooLong,       // the output path is longer than the system takes
    ComponentNotHeld,  // a component is longer than the file system beneath holds (Wine's Unix side)
    PathNotHeld,       // the output path is longer than the file system beneath holds (Wine's Unix side)
    Outside,        // made full, the path is not below the destination
    EmptyName,
    DriveOrColon,
    DeviceName,
    DotsAndBlanks,
    TrailingDotOrBlank,  // the system would drop it and write under another name
    ForbiddenCharacter,  // a character no Windows name may hold
    LinkOutside,    // an existing link on the path leads outside the destination (DestinationGuard)
};

// The verdict of the name rules (entries/EntryNameRules.h) on an entry name
// alone, before it is joined to a destination: OutputCheck::Inside when they
// accept it.
OutputCheck CheckEntryName(const std::wstring &name);

// Output path = destination, a backslash when needed, the entry name. The path
// is accepted only when it is within the system's limits (255 units a
// component, 32,767 in all) and, made full, lies strictly inside the
// destination's full path.
OutputCheck CheckOutputPath(const std::wstring &destination, const std::wstring &name, std::wstring &outputPath);
const wchar_t *DescribeOutputCheck(OutputCheck check);

// The time the extractors give an entry's file, as a FILETIME value (UTC): the
// exact time of its extra field where it has one, else its DOS date and time
// (local time); false when the DOS date and time name no time.
bool EntryFileTime(const EntryInfo &info, uint64_t &fileTime);

// The entry's own attributes (read-only among them) onto its output file,
// created with ordinary ones, and with `withTimes` its time as creation and
// last-write time (EntryFileTime): one call through the file's handle;
// nothing for the sink (a null handle).
void FinishOutputFile(HANDLE file, const EntryInfo &info, bool withTimes);
// What that call sets, for a file finished elsewhere (extract/OutputFinisher.h).
FILE_BASIC_INFO FinishingInfo(const EntryInfo &info, bool withTimes);

// Where an extraction walk puts what it extracts: files and folders in the
// destination, or nothing at all (testing an archive: every check that does
// not depend on what the destination already holds, every decoding and its
// CRC-32 and sizes, as though the destination were an empty folder; nothing
// is created or opened there, and the data goes to the sink, a null handle).
enum class Output { Files, Nothing };

// Whether a walk's files are finished on a thread of their own
// (extract/OutputFinisher.h): it creates files, its host passes no progress
// callback, and it may use more than one thread.
bool FinishesFilesAside(Output to, const ProgressRecord &progress);

// FoldLikeTheFileSystem: platform/CaseFolding.h (the writers use it too).

// Why an entry is refused before anything is created for it, or empty, in
// this order: its name's decoding, the name rules and the links on its output
// path (`outputPath` is set on the way), the methods and encryption its
// format reads, and what the call's earlier entries wrote.
// With Output::Nothing the destination counts as an empty folder, which holds
// no links: its links are not looked at.
std::wstring RefusalOfEntry(unzFile archive, const EntryInfo &info, const wchar_t *destination,
                            DestinationGuard &guard, EntryCollisions &collisions, HeaderRules::Methods methods,
                            std::wstring &outputPath, Output to = Output::Files);

// An entry that failed after its output file was created leaves nothing of
// itself: the file is removed through its handle (created with DELETE
// access), or emptied where it cannot be removed, and closed.
void RemoveUnfinishedOutput(Handles::File &output);

// The steps before an entry's data: the logging route (Route::Fail) and the
// handler's progress record are the only things that differ between formats.
struct EntryStart {
    bool proceed = false;  // false: the entry is finished with `result`
    bool result = false;
    EntryInfo info;
    std::wstring name;        // entry name as UTF-16
    std::wstring outputPath;  // destination joined with the name
    Handles::File output;     // created output file of a file entry
    Output to = Output::Files;
    // Where the entry's data goes: the output file, or the sink (null).
    HANDLE sink() const { return to == Output::Nothing ? nullptr : output.get(); }
};

template <class Route>
bool BeginExtraction(unzFile archive, const wchar_t *destination, Output to = Output::Files) {
    if (!archive) return false;
    // An archive that counts no entries fails before anything is created.
    unz_global_info global;
    if (destination && (unzGetGlobalInfo(archive, &global) != UNZ_OK || global.number_entry == 0)) {
        Route::Fail(L"Failed to get file count.");
        return false;
    }
    if (!destination || (to == Output::Files && !CreateFolderPath(destination))) {
        Route::Fail(L"Folder creation failed: %s. %s", destination ? destination : L"",
                    destination ? FailureText::WhyFolderNotCreated(destination) : std::wstring(L"no folder was named"));
        return false;
    }
    if (unzGoToFirstFile(archive) != UNZ_OK) {
        Route::Fail(L"Failed to go to First File.");
        return false;
    }
    return true;
}

template <class Route, class ExtractCurrent>
bool ExtractAllEntries(unzFile archive, const wchar_t *destination, ExtractCurrent extractCurrent,
                       Output to = Output::Files) {
    if (!BeginExtraction<Route>(archive, destination, to)) return false;
    CentralWalk walk(archive);
    for (;;) {
        if (!extractCurrent(destination)) return false;
        if (!walk.next()) return walk.complete<Route>();
    }
}

// The same walk with the file entries decoded ahead by workers (`make` gives
// a format's task for an entry, `budget` bounds what they hold), after the
// archive's layout check, which finds where every entry's data lies.
// With a `finisher`, files handed to it are settled when one of them failed
// (the walk ends there) and at the walk's end.
template <class Route, class ExtractCurrent>
bool ExtractAllDecodingAhead(unzFile archive, const std::wstring &archivePath, const wchar_t *destination,
                             DecodeAhead::Walk &ahead, size_t budget, DecodeAhead::MakeTask make,
                             ExtractCurrent extractCurrent, Output to = Output::Files,
                             OutputFinisher *finisher = nullptr) {
    std::vector<EntryOverlap::EntryPlace> places;
    if (archive && !ArchiveLayoutIsSound<Route>(archivePath, &places)) return false;
    ahead.begin(archivePath, places, budget, make);
    size_t index = 0;
    bool extracted = ExtractAllEntries<Route>(archive, destination, [&](const wchar_t *folder) {
        // A file entry whose data does not end where its central header says
        // is damaged: refused before anything is created for it.
        bool refused = false;
        if (index < places.size() && !places[index].endsAsRecorded) {
            EntryInfo info;
            if (ReadEntryInfo(archive, info) && !info.isDirectory) {
                Route::Fail(L"Refused entry '%s': %s", info.wideName.c_str(), ArchiveChecks::DescribeUnendedData());
                refused = true;
            }
        }
        bool done = !refused && extractCurrent(folder);
        if (done && finisher && finisher->failed()) done = finisher->settle();
        ++index;
        ahead.next();
        return done;
    }, to);
    ahead.end();
    if (finisher && !finisher->settle()) extracted = false;
    return extracted;
}

// `guard` keeps what it vouched for between the entries of one call (see
// destination/DestinationGuard.h): links already in the destination are not written
// through. `collisions` keeps what the call's earlier entries wrote, and
// `methods` says which compression methods the format reads. Every refusal
// comes before anything is created for the entry. With Output::Nothing,
// nothing is created: the entry goes on to its data with the sink. With a
// `finisher`, the files handed to it are settled before the entry makes a
// folder, sets a folder's attributes or replaces an existing file; when one
// of them failed, the entry does nothing.
template <class Route>
EntryStart BeginEntry(unzFile archive, ProgressRecord &progress, const wchar_t *destination,
                      DestinationGuard &guard, EntryCollisions &collisions, HeaderRules::Methods methods,
                      Output to = Output::Files, OutputFinisher *finisher = nullptr) {
    auto settled = [finisher]() { return !finisher || finisher->settle(); };
    EntryStart start;
    start.to = to;
    if (!archive || !destination) return start;
    if (to == Output::Files && !CreateFolderPath(destination)) {
        Route::Fail(L"Failed to create destinationFolder '%s'.  %s", destination,
                    FailureText::FolderNotCreated(destination));
        return start;
    }
    ReadEntryInfo(archive, start.info);
    start.name = start.info.wideName;
    // A folder entry for the destination itself has nothing to make; it is
    // reported as any folder entry is, with the destination as its path.
    if (start.info.isDirectory && start.info.nameRefusal == NameDecoding::Refusal::None &&
        NamesTheDestination(start.name)) {
        progress.isFolder = true;
        int answer = Progress::ReportItem(progress, 3, start.name.c_str(), destination);
        start.result = Progress::InterpretFirstAnswer(answer) != Progress::FirstAnswer::SkipAsFailure;
        return start;
    }

    std::wstring refusal =
        RefusalOfEntry(archive, start.info, destination, guard, collisions, methods, start.outputPath, to);
    if (!refusal.empty()) {
        Route::Fail(L"Refused entry '%s': %s", start.name.c_str(), refusal);
        return start;
    }

    // Every folder made, and every attribute set, through a handle that is
    // checked to lie inside first.
    DestinationGuard::Creation made = DestinationGuard::Creation::Created;
    DWORD folderAttributes = start.info.isDirectory ? FolderAttributesToSet(start.info.externalAttributes) : 0;
    if (to == Output::Files && !guard.foldersExist()) {
        if (!settled()) return start;
        std::wstring parent = start.outputPath.substr(0, start.outputPath.rfind(L'\\'));
        made = guard.createFolders(parent, folderAttributes);
        if (made == DestinationGuard::Creation::LeftOutside) {
            Route::Fail(L"Refused entry '%s': %s; what the call created at '%s' outside the destination could not be "
                        L"removed: %s",
                        start.name.c_str(), DescribeOutputCheck(OutputCheck::LinkOutside), guard.leftOutside().c_str(),
                        FailureText::ForCode(GetLastError(), L"it stays"));
            return start;
        }
        if (made == DestinationGuard::Creation::Failed) {
            Route::Fail(L"Failed to CreateFilePath: %s. %s", start.outputPath.c_str(),
                        FailureText::FolderNotCreated(parent));
            return start;
        }
    }
    collisions.foldersMade(guard.collisionName(start.name), start.info.isDirectory, start.info.directoryOffset);
    // No attribute is set through a link, not even one leading inside.
    if (to == Output::Files && made == DestinationGuard::Creation::Created && start.info.isDirectory &&
        !guard.folderIsLink() &&
        folderAttributes && !guard.ownAttributesSet()) {
        if (!settled()) return start;
        made = guard.setFolderAttributes(start.outputPath, folderAttributes);
    }
    if (made == DestinationGuard::Creation::LinkOutside) {
        Route::Fail(L"Refused entry '%s': %s", start.name.c_str(), DescribeOutputCheck(OutputCheck::LinkOutside));
        return start;
    }

    progress.isFolder = start.info.isDirectory;
    int answer = Progress::ReportItem(progress, start.info.isDirectory ? 3 : 1, start.name.c_str(),
                                      start.outputPath.c_str());
    switch (Progress::InterpretFirstAnswer(answer)) {
    case Progress::FirstAnswer::SkipAsFailure:
        return start;
    case Progress::FirstAnswer::SkipAsSuccess:
        start.result = true;
        return start;
    case Progress::FirstAnswer::Handle:
        break;
    }
    if (start.info.isDirectory) {
        start.result = true;
        return start;
    }

    if (start.info.kind == HeaderRules::Kind::SymbolicLink)
        Route::Note(L"Entry '%s' is a symbolic link: written as a file that holds the link's target",
                    start.name.c_str());
    if (to == Output::Nothing) {
        collisions.fileMade(start.name, start.info.directoryOffset);
        start.proceed = true;
        return start;
    }
    if (guard.fileExists() && !settled()) return start;
    DestinationGuard::Creation created = guard.createFile(
        start.outputPath, FileAttributesForCreate(start.info.externalAttributes), start.output);
    if (created == DestinationGuard::Creation::LeftOutside) {
        Route::Fail(L"Refused entry '%s': %s; the file the call created at '%s' outside the destination could not be "
                    L"removed: %s",
                    start.name.c_str(), DescribeOutputCheck(OutputCheck::LinkOutside), guard.leftOutside().c_str(),
                    FailureText::ForCode(GetLastError(), L"it stays"));
        return start;
    }
    if (created == DestinationGuard::Creation::LinkOutside) {
        Route::Fail(L"Refused entry '%s': %s", start.name.c_str(), DescribeOutputCheck(OutputCheck::LinkOutside));
        return start;
    }
    if (created != DestinationGuard::Creation::Created) {
        Route::Fail(L"Cannot open file '%s' for writing: %s", start.outputPath.c_str(),
                    FailureText::FileNotCreated(start.outputPath));
        return start;
    }
    collisions.fileMade(guard.collisionName(start.name), start.info.directoryOffset);
    start.proceed = true;
    return start;
}
