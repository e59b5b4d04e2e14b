// The library's exports (and the counters read by its own tests): argument
// checks, the handler for the mode, and the boolean outcome turned into 0
// (success) or 1 (failure).
#include <windows.h>

#include <string>

#include "api/ArchivePath.h"
#include "core/Log.h"
#include "core/Progress.h"
#include "dadez.h"
#include "extract/OutputFinisher.h"
#include "kx/EncoderCounter.h"
#include "kx/KXExtractor.h"
#include "kx/KXWriter.h"
#include "pack/LeftOutItems.h"
#include "platform/FailureText.h"
#include "standard/StandardExtractor.h"
#include "standard/StandardWriter.h"
#include "workers/OrderedWork.h"
#include "workers/PackThreads.h"

namespace {

const int kStandardMode = 0;
const int kKxMode = 1;

int ResultOf(bool outcome) { return outcome ? 0 : 1; }

// An archive that could not be finished holds no readable central directory,
// or entries cut short: no reader would take it for the folder, so what was
// written goes. The reason for the record: why it could not be finished, and
// whether it was removed.
std::wstring RemoveUnfinished(const wchar_t *archivePath, const ArchiveWrites &writes) {
    std::wstring why = FailureText::ForCode(writes.error, L"the archive could not be written");
    SetFileAttributesW(archivePath, FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(archivePath) || GetLastError() == ERROR_FILE_NOT_FOUND)
        return why + L"; the unfinished archive was removed";
    return why + L"; the unfinished archive could not be removed: " +
           FailureText::ForCode(GetLastError(), L"no reason was given");
}

bool PackStandard(const wchar_t *sourceFolder, ProgressCallback callback, void *context) {
    LeftOutItems::Scope leftOut;
    ZipHandler handler;
    Progress::Attach(handler.progress, callback, context);
    std::wstring archivePath;
    if (!StandardArchivePathFor(sourceFolder, archivePath)) {
        Log::Shared(Log::Failure, L"ZipHandler", L"Cannot name a zip for folder '%s': %s", sourceFolder,
                    L"the zip's path would pass the system's limits (255 characters a component, 32767 in all)");
        return false;
    }
    if (!handler.open(archivePath.c_str())) {
        Log::Shared(Log::Failure, L"ZipHandler", L"Cannot create zip '%s': %s", archivePath.c_str(),
                    FailureText::ForCode(GetLastError(), L"its path cannot be made full"));
        return false;
    }
    bool walked = handler.addFolder(sourceFolder);
    // An archive whose central directory could not be written is unreadable,
    // and one whose writing failed on the way holds an entry cut short: the
    // packing failed, however the walk went.
    bool finished = handler.finish();
    if (!finished || handler.archiveWrites().failed) {
        Log::Shared(Log::Failure, L"ZipHandler", L"Failed to finish zip %s: %s", archivePath.c_str(),
                    RemoveUnfinished(archivePath.c_str(), handler.archiveWrites()));
        return false;
    }
    // The archive is finished with everything else; what was left out is named in its records.
    return walked && leftOut.count() == 0;
}

bool PackKx(const wchar_t *sourceFolder, const wchar_t *archivePath, ProgressCallback callback,
            void *context) {
    LeftOutItems::Scope leftOut;
    KX::DADezHandler handler;
    Progress::Attach(handler.progress, callback, context);
    std::wstring baseFolder;
    SetLastError(0);  // a refusal without a system error must not show a stale one
    bool opened = KxBaseFolderFor(sourceFolder, baseFolder) &&
                  handler.open(archivePath, baseFolder.c_str());
    if (!opened) {
        // The record's words stay as hosts know them; the reason follows them.
        Log::Kx(Log::Failure, L"DAdezHandler", L"opening zip %s failed %s", archivePath,
                FailureText::ForCode(GetLastError(), L"the archive's path cannot be used"));
        return false;
    }
    bool walked = handler.addFolder(baseFolder.c_str(), false);
    bool finished = handler.finish();
    if (!finished || handler.archiveWrites().failed) {
        Log::Kx(Log::Failure, L"DAdezHandler", L"finishing zip %s failed %s", archivePath,
                RemoveUnfinished(archivePath, handler.archiveWrites()));
        return false;
    }
    return walked && leftOut.count() == 0;
}

// One body for both unpacking handlers, which need only share progress, open(), extractAll() and
// close(). The result of extractAll() is kept across close(), which therefore runs after a failed
// extraction too; a failed open() returns before it.
template <class Handler>
bool Unpack(const wchar_t *archivePath, const wchar_t *destination, ProgressCallback callback,
            void *context) {
    Handler handler;
    Progress::Attach(handler.progress, callback, context);
    if (!handler.open(archivePath)) return false;
    bool outcome = handler.extractAll(destination);
    handler.close();
    return outcome;
}

template <class Handler>
bool Test(const wchar_t *archivePath, const wchar_t *destination, ProgressCallback callback, void *context) {
    Handler handler;
    Progress::Attach(handler.progress, callback, context);
    if (!handler.open(archivePath)) return false;
    bool outcome = handler.testAll(destination);
    handler.close();
    return outcome;
}

// The host's record of one listed entry, filled from the extractor's view.
DadezEntry EntryRecordOf(const EntryListing::Listed &listed, unsigned index, void *context) {
    const EntryInfo &info = listed.info;
    DadezEntry record = {};
    record.size = listed.size;
    record.packedSize = listed.packedSize;
    uint64_t time = 0;
    record.lastWriteTime = EntryFileTime(info, time) ? time : 0;
    record.context = context;
    record.name = info.wideName.c_str();
    record.refusal = listed.refusal.empty() ? nullptr : listed.refusal.c_str();
    record.index = index;
    record.dosDateTime = static_cast<unsigned>(info.dosDateTime);
    record.attributes = info.isDirectory ? (FolderAttributesToSet(info.externalAttributes) | FILE_ATTRIBUTE_DIRECTORY)
                                         : FileAttributesForCreate(info.externalAttributes);
    record.externalAttributes = static_cast<unsigned>(info.externalAttributes);
    record.crc32 = static_cast<unsigned>(info.crc);
    record.method = static_cast<unsigned>(info.compressionMethod);
    record.isFolder = info.isDirectory ? 1 : 0;
    record.kxSizeText = listed.sizeText ? 1 : 0;
    return record;
}

template <class Handler> bool List(const wchar_t *archivePath, EntryCallback callback, void *context) {
    Handler handler;
    if (!handler.open(archivePath)) return false;
    unsigned index = 0;
    ListingResult result = handler.listAll([&](const EntryListing::Listed &listed) {
        DadezEntry record = EntryRecordOf(listed, index++, context);
        return callback(&record) == 0;
    });
    handler.close();
    return result == ListingResult::Listed;
}

}  // namespace

extern "C" {

// Anything but a complete packing gives 1: a null path, a failure, an exception, or an unknown
// mode such as 2, which passes both tests and reaches the last line. Mode 0 makes no use of the
// text of archivePath, yet a null one is still refused.
int __cdecl dadezCompressFolder(const wchar_t *sourceFolder, const wchar_t *archivePath, int mode,
                                ProgressCallback progressCallback, void *callbackContext) {
    if (!sourceFolder || !archivePath) return 1;
    try {
        if (mode == kStandardMode)
            return ResultOf(PackStandard(sourceFolder, progressCallback, callbackContext));
        if (mode == kKxMode)
            return ResultOf(PackKx(sourceFolder, archivePath, progressCallback, callbackContext));
    } catch (...) {
        // Out of memory inside a handler: the call fails, nothing escapes to the host.
    }
    return 1;
}

int __cdecl dadezDecompressFile(const wchar_t *archivePath, const wchar_t *destinationFolder,
                                int mode, ProgressCallback progressCallback,
                                void *callbackContext) {
    if (!archivePath || !destinationFolder) return 1;
    try {
        if (mode == kStandardMode)
            return ResultOf(Unpack<UnzipHandler>(archivePath, destinationFolder, progressCallback,
                                                 callbackContext));
        if (mode == kKxMode)
            return ResultOf(Unpack<KX::KXUnzipHandler>(archivePath, destinationFolder,
                                                       progressCallback, callbackContext));
    } catch (...) {
    }
    return 1;
}

int __cdecl dadezListArchive(const wchar_t *archivePath, int mode, EntryCallback entryCallback,
                             void *callbackContext) {
    if (!archivePath || !entryCallback) return 1;
    try {
        if (mode == kStandardMode) return ResultOf(List<UnzipHandler>(archivePath, entryCallback, callbackContext));
        if (mode == kKxMode) return ResultOf(List<KX::KXUnzipHandler>(archivePath, entryCallback, callbackContext));
    } catch (...) {
    }
    return 1;
}

int __cdecl dadezTestArchive(const wchar_t *archivePath, const wchar_t *destinationFolder, int mode,
                             ProgressCallback progressCallback, void *callbackContext) {
    if (!archivePath || !destinationFolder) return 1;
    try {
        if (mode == kStandardMode)
            return ResultOf(Test<UnzipHandler>(archivePath, destinationFolder, progressCallback, callbackContext));
        if (mode == kKxMode)
            return ResultOf(Test<KX::KXUnzipHandler>(archivePath, destinationFolder, progressCallback,
                                                     callbackContext));
    } catch (...) {
    }
    return 1;
}

int __cdecl dadezSetWorkerCount(int count) {
    if (count < 0) return -1;
    return static_cast<int>(PackThreads::SetHostCount(static_cast<unsigned>(count)));
}

int __cdecl dadezGetVersion(void) { return DADEZ_VERSION_NUMBER; }

// Hands on both pointers unchecked, since null is a valid argument for either, and returns 0
// whatever they are.
int __cdecl dadezSetLogger(LogCallback logCallback, Logger *logger) {
    Log::Install(logCallback, logger);
    return 0;
}

// Exported by ordinal only and named in no header: the library's own tests
// read what the workers have done (results made ahead and used at their
// turns, workers neither parked nor ended, and extracted files finished on
// a thread of their own), which nothing a host sees shows.
void __cdecl dadezWorkCounters(long *takenAhead, long *busyWorkers, long *finishedAside) {
    OrderedWork::Counters counters = OrderedWork::ReadCounters();
    if (takenAhead) *takenAhead = counters.takenAhead;
    if (busyWorkers) *busyWorkers = counters.busyWorkers;
    if (finishedAside) *finishedAside = OutputFinisher::FinishedAside();
}

// Exported by ordinal only and named in no header, beside the one above: what
// the LZMA2 encoders of the process have done (kx/EncoderCounter), which the
// library's tests read, and dadez.exe, which comes with the DLL, for the time
// a file's compression still takes.
void __cdecl dadezEncoderCounters(unsigned long long *consumed, unsigned long long *total, long *running,
                                  unsigned long long *busyMilliseconds) {
    EncoderCounter::Counts counts = EncoderCounter::Read();
    if (consumed) *consumed = counts.consumed;
    if (total) *total = counts.total;
    if (running) *running = counts.running;
    if (busyMilliseconds) *busyMilliseconds = counts.busyMilliseconds;
}

}  // extern "C"
