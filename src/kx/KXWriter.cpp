#include "kx/KXWriter.h"

#include <windows.h>

#include "core/Log.h"
#include "kx/EncodeTask.h"
#include "kx/KXFormat.h"
#include "kx/Lzma2Encoder.h"
#include "kx/PackPaths.h"
#include "kx/StreamCopy.h"
#include "kx/TemporaryFile.h"
#include "pack/FileStamp.h"
#include "pack/FolderPlan.h"
#include "pack/FolderWay.h"
#include "pack/LeftOutItems.h"
#include "pack/WriterPaths.h"
#include "platform/FailureText.h"
#include "platform/FileUtils.h"
#include "platform/Handles.h"
#include "platform/StringUtils.h"
#include "workers/OrderedWork.h"
#include "workers/PackThreads.h"

namespace KX {

namespace {

const wchar_t kTag[] = L"DAdezHandler";

template <class... A> void Trace(const wchar_t *format, A... args) {
    Log::Kx(Log::Trace, kTag, format, args...);
}

// Every failure record of the writer names an item that is not in the archive.
template <class... A> void Fail(const wchar_t *format, A... args) {
    LeftOutItems::Count();
    Log::Kx(Log::Failure, kTag, format, args...);
}

void LogSkip(const wchar_t *what, const std::wstring &path, const wchar_t *reason) {
    Fail(L"Skipped %s '%s': %s", what, path.c_str(), reason);
}

void LogSkip(const wchar_t *what, const std::wstring &path, PackSkip skip) {
    LogSkip(what, path, DescribePackSkip(skip));
}

// A file that was reported but could not be compressed or stored.
bool LogNotPacked(const wchar_t *step, const std::wstring &path, DWORD error) {
    Fail(L"Failed to %s file '%s': %s", step, path.c_str(), FailureText::ForCode(error, L"no reason was given"));
    return false;
}

uint64_t SourceSize(const std::wstring &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(SystemPath(path).get(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

struct CopyContext {
    StreamBuffer *compressed;
    zipFile archive;
    ProgressRecord *progress;
    const std::wstring *path;  // of the source, for a failure's record
    ArchiveWrites *writes;
};

bool ReadCompressed(void *context, uint8_t *buffer, uint32_t capacity, uint32_t &got) {
    CopyContext &c = *static_cast<CopyContext *>(context);
    bool ok = c.compressed->read(buffer, capacity, got);
    if (!ok) LogNotPacked(L"read back the compressed", *c.path, GetLastError());
    return ok;
}

int WriteToEntry(void *context, const uint8_t *data, uint32_t length) {
    SetLastError(0);  // a failure without a system error must not show a stale one
    CopyContext &c = *static_cast<CopyContext *>(context);
    int status = zipWriteInFileInZip(c.archive, data, length);
    if (status != ZIP_OK) {
        DWORD error = GetLastError();
        c.writes->fail(error);
        LogNotPacked(L"store", *c.path, error);
    }
    return status;
}

int ReportChunk(void *context, uint32_t length) {
    return Progress::ReportData(*static_cast<CopyContext *>(context)->progress, length);
}

// The memory budget of a walk's encoders and the streams they hold: one
// encoder with the whole 16 MiB dictionary (about 210 MiB with its stream)
// beside a few for files of a megabyte or two, or several smaller ones.
const size_t kEncodingBudget = 240u << 20;
// Files from this size on are encoded first, the largest first, wherever they
// lie in the walk: each takes a worker for a second or more, and the largest
// one, started last, would end the call alone.
const uint64_t kStartEarlyFrom = 1u << 20;
// What the temporary files of streams made ahead may hold at once: the
// streams longer than kStreamInMemory, each in a file of its own, and the
// shorter ones moved out of memory into the walk's spill file. A host that
// keeps the calling thread in its callback holds the workers back there.
const uint64_t kAheadStreamFiles = 64u << 20;
const uint64_t kSpillFileBytes = 32u << 20;
// What the workers' encoder memories keep between files, all together.
const size_t kWorkersKeep = 32u << 20;

bool PatternOf(const std::wstring &folder, std::wstring &pattern) {
    pattern = folder;
    return FileUtils::AppendPath(pattern, L"*.*");
}

bool ChildOf(const std::wstring &folder, const std::wstring &name, std::wstring &path) {
    path = folder;
    return FileUtils::AppendPath(path, name);
}

// Items the walk leaves out with a record are not opened ahead.
bool LeftOutOfPlan(const std::wstring &name) { return WriterPaths::ListedItemLeftOut(name); }

struct WorkerKeep {
    size_t bytes;
};

void *CreateWorkerMemory(void *owner) { return new EncoderMemory(static_cast<WorkerKeep *>(owner)->bytes); }
void DestroyWorkerMemory(void *, void *state) { delete static_cast<EncoderMemory *>(state); }

}  // namespace

struct DADezHandler::Run {
    FolderPlan plan;
    FolderWay way;  // of the walk, from its top folder down
    WorkerKeep keep = {0};
    SpillFile spill{kSpillFileBytes};  // outlives the pipeline's tasks, which may be spilled there
    std::unique_ptr<OrderedWork::Pipeline> pipeline;
};

void DADezHandler::startRun(const std::wstring &resolvedFolder) {
    std::unique_ptr<Run> run(new Run);
    run->plan.build(resolvedFolder, WalkRules{PatternOf, ChildOf, LeftOutOfPlan});
    run->way.enter(resolvedFolder, 0);
    unsigned threads = PackThreads::ForThisCall();
    unsigned workers = threads > 1 ? threads : 0;
    run->keep.bytes = workers ? kWorkersKeep / workers : 0;
    if (run->keep.bytes < (2u << 20)) run->keep.bytes = 2u << 20;
    run->pipeline.reset(new OrderedWork::Pipeline(
        workers, kEncodingBudget, OrderedWork::ThreadState{CreateWorkerMemory, DestroyWorkerMemory, &run->keep}));
    run->pipeline->setDiskBudget(kAheadStreamFiles);
    const std::vector<std::wstring> &files = run->plan.files();
    for (size_t i = 0; i < files.size(); ++i)
        run->pipeline->add(std::unique_ptr<OrderedWork::Task>(
            new EncodeTask(files[i], run->plan.fileSizes()[i], workers > 1, &run->spill)));
    run->pipeline->startLargestFirst(kStartEarlyFrom);
    run_ = std::move(run);
}

DADezHandler::DADezHandler() : progress(Progress::InitialRecord()), archive_(nullptr) {}

DADezHandler::~DADezHandler() { finish(); }

bool DADezHandler::finish() {
    SetLastError(0);
    bool finished = !archive_ || zipClose(archive_, nullptr) == ZIP_OK;
    if (!finished) writes_.fail(GetLastError());
    archive_ = nullptr;
    baseFolder_.clear();
    return finished;
}

bool DADezHandler::open(const wchar_t *archivePath, const wchar_t *baseFolder) {
    finish();
    if (!archivePath || !*archivePath) return false;
    std::wstring full;
    if (!FullPathOf(archivePath, full)) return false;
    std::wstring base = BaseFolderFor(full, baseFolder);
    if (JudgePathLength(base) == PathLength::PathTooLong) return false;  // every item would be refused
    archive_ = CreateArchiveUtf16(full.c_str());
    if (!archive_) return false;
    baseFolder_ = base;
    entries_ = EntryCap();
    twins_.reset();
    writes_ = ArchiveWrites();
    return true;
}

bool DADezHandler::addFolder(const wchar_t *folderPath, bool addRootFolder) {
    return addFolder(folderPath, addRootFolder, nullptr);
}

bool DADezHandler::addFolder(const wchar_t *folderPath, bool addRootFolder, const ListedItem *listed) {
    if (!archive_ || !folderPath || entries_.full() || writes_.failed) return false;
    Trace(L"Entering to add folder %s in zip (addrootfolder = %d)", folderPath,
          addRootFolder ? 1 : 0);
    std::wstring resolved = WriterPaths::Resolve(baseFolder_, folderPath);
    std::wstring relative;
    if (!WriterPaths::LiesInside(resolved, baseFolder_, relative)) return false;

    if (addRootFolder) {
        std::wstring name;
        if (DirectoryEntryName(baseFolder_, resolved, name)) {
            std::wstring refusal = WriterPaths::WhyNotRestorable(name);
            if (!refusal.empty()) {
                LogSkip(L"folder", resolved, refusal.c_str());
                return false;
            }
            std::string utf8;
            StringUtils::WideToUtf8(name.c_str(), utf8);
            PackSkip skip = CheckItemToPack(resolved, utf8.size(), 0);
            if (skip != PackSkip::None) {
                LogSkip(L"folder", resolved, skip);
                return false;
            }
            std::wstring twin = twins_.whyNot(name, true);
            if (!twin.empty()) {
                LogSkip(L"folder", resolved, twin.c_str());
                return false;
            }
            if (!roomForEntry(resolved)) return false;
            unsigned long entriesBefore = entries_.count();
            addDirectoryEntry(resolved, utf8, listed);
            if (entries_.count() != entriesBefore) twins_.added(name, true, resolved);
        }
    }

    // The outermost walk lists the tree first, so that workers can encode
    // files before their turn; the walk itself goes on as before, folder by folder.
    OutermostRun<Run> run(run_, [&] { startRun(resolved); });

    std::wstring pattern;
    if (!PatternOf(resolved, pattern)) {
        LogSkip(L"the contents of folder", resolved, PackSkip::PathTooLong);
        return true;
    }
    FolderListing listedNow;
    const FolderListing &listing = ListingOf(run_ ? &run_->plan : nullptr, resolved, pattern, listedNow);
    if (!listing.listed) {
        Fail(L"Cannot list folder '%s': %s", resolved.c_str(),
             FailureText::ForCode(listing.error, L"the listing failed"));
        return true;
    }
    for (const ListedItem &found : listing.items) {
        // After a failed write to the archive nothing more can be stored.
        if (entries_.full() || writes_.failed) break;
        const std::wstring &item = found.name;
        bool isFolder = found.isFolder();
        Trace(isFolder ? L"Found directory %s inside directory %s"
                       : L"Found file %s inside directory %s",
              item.c_str(), resolved.c_str());
        std::wstring refusal = WriterPaths::WhyListedItemLeftOut(item);
        if (!refusal.empty()) {
            LogSkip(isFolder ? L"folder" : L"file", WriterPaths::Child(resolved, item), refusal.c_str());
            continue;
        }
        std::wstring child = resolved;
        if (!FileUtils::AppendPath(child, item)) {
            LogSkip(isFolder ? L"folder" : L"file", WriterPaths::Child(resolved, item), PackSkip::PathTooLong);
            continue;
        }
        if (isFolder) {
            std::wstring earlier;
            FolderWay::Verdict verdict = run_->way.judge(child, found.attributes, earlier);
            if (verdict == FolderWay::Verdict::LeadsBack) {
                Log::Kx(Log::LinkNotFollowed, kTag, L"Skipped folder '%s': %s", child.c_str(), kLeadsBack);
                continue;
            }
            if (verdict == FolderWay::Verdict::ReachedAgain) {
                Log::Kx(Log::LinkNotFollowed, kTag, L"Skipped folder '%s': %s '%s'", child.c_str(), kReachedAgain,
                        earlier.c_str());
                continue;
            }
            FolderWay::Step step(run_->way, child, found.attributes);
            addFolder(child.c_str(), true, &found);
        } else
            addFile(child.c_str(), &found);
    }
    // A full archive, or one that could not be written, was not walked whole.
    return !entries_.full() && !writes_.failed;
}

void DADezHandler::addDirectoryEntry(const std::wstring &resolvedFolder, const std::string &name,
                                     const ListedItem *listed) {
    // A folder's listing gives the same attribute word and last-write time as
    // asking for the folder by name.
    zip_fileinfo info = {};
    if (listed)
        SetEntryFileInfo(listed->attributes, listed->lastWrite, info);
    else
        GetEntryFileInfo(resolvedFolder.c_str(), info);
    SetLastError(0);
    if (zipOpenNewFileInZip(archive_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0) == ZIP_OK)
        entries_.added();
    else
        writes_.fail(GetLastError());
    SetLastError(0);
    if (zipCloseFileInZip(archive_) != ZIP_OK) writes_.fail(GetLastError());
}

bool DADezHandler::roomForEntry(const std::wstring &path) {
    bool firstRefusal = false;
    if (entries_.roomForOne(firstRefusal)) return true;
    if (firstRefusal)
        Fail(L"Archive full: '%s' and everything after it were not packed; %s", path.c_str(),
             DescribePackSkip(PackSkip::ArchiveFull));
    return false;
}

bool DADezHandler::addFile(const wchar_t *filePath) { return addFile(filePath, nullptr); }

bool DADezHandler::addFile(const wchar_t *filePath, const ListedItem *listed) {
    if (!archive_ || !filePath || entries_.full() || writes_.failed) return false;
    std::wstring path(filePath);
    std::wstring name;
    if (WriterPaths::EntryNameFor(baseFolder_, path, name) != WriterPaths::NameRule::Accepted)
        return false;
    std::wstring full = WriterPaths::Resolve(baseFolder_, path);
    // Before the source is looked at: a device name would reach the device.
    std::wstring refusal = WriterPaths::WhyNotRestorable(name);
    if (!refusal.empty()) {
        LogSkip(L"file", full, refusal.c_str());
        return false;
    }

    std::string utf8;
    StringUtils::WideToUtf8(name.c_str(), utf8);
    // The size as listed, or asked now: a file too large is refused before any report.
    uint64_t size = listed ? listed->size : SourceSize(full);
    PackSkip skip = CheckItemToPack(full, utf8.size(), size);
    if (skip != PackSkip::None) {
        LogSkip(L"file", full, skip);
        return false;
    }
    // Never opened: an extractor would refuse it beside its earlier twin.
    std::wstring twin = twins_.whyNot(name, false);
    if (!twin.empty()) {
        LogSkip(L"file", full, twin.c_str());
        return false;
    }
    if (!roomForEntry(full)) return false;

    switch (Progress::InterpretFirstAnswer(Progress::ReportItem(progress, 1, filePath, full.c_str()))) {
    case Progress::FirstAnswer::SkipAsFailure: return false;
    case Progress::FirstAnswer::SkipAsSuccess: return true;
    case Progress::FirstAnswer::Handle: break;
    }
    unsigned long entriesBefore = entries_.count();
    bool packed = packFile(filePath, full, utf8, size);
    if (entries_.count() != entriesBefore) twins_.added(name, false, full);
    return packed;
}

bool DADezHandler::packFile(const wchar_t *path, const std::wstring &fullPath, const std::string &name,
                            uint64_t size) {
    // The file's stream: made ahead by a worker, or made here now. Work done
    // ahead counts only while the file is as the worker read it; otherwise,
    // or when that attempt failed, it is done again here.
    OrderedWork::Pipeline *pipeline = run_ ? run_->pipeline.get() : nullptr;
    size_t index = 0;
    EncodeTask *task = nullptr;
    if (pipeline && run_->plan.indexOf(fullPath, index))
        task = static_cast<EncodeTask *>(pipeline->claim(index, &encoderMemory_));
    std::unique_ptr<EncodeTask> own;
    bool again = false;  // done again at its turn
    if (!task) {
        own.reset(new EncodeTask(fullPath, size));
        task = own.get();
        task->run(&encoderMemory_, nullptr);
    } else if (!pipeline->ranAtTurn(index) &&
               (!task->completed || !task->opened || !task->encoded || task->changed ||
                !SameStamp(task->stamp, StampOfPath(fullPath.c_str())))) {
        // Made ahead: it counts while the file is as the worker read it.
        task->run(&encoderMemory_, nullptr);
        again = true;
    } else if (!pipeline->ranAtTurn(index)) {
        OrderedWork::NoteTakenAhead();
    }
    // A file that changed while it was read is read once more; changing
    // again, it is left out rather than stored as a state it never was in.
    if (task->changed && !again) task->run(&encoderMemory_, nullptr);
    // The task, with any temporary file, goes when the entry is done.
    struct ReleaseTask {
        OrderedWork::Pipeline *pipeline;
        size_t index;
        bool claimed;
        void now() {
            if (claimed) pipeline->release(index);
            claimed = false;
        }
        ~ReleaseTask() { now(); }
    } releaseTask{pipeline, index, !own};

    if (!task->opened) {
        if (const wchar_t *why = DescribeOpenFailure(task->error)) {
            LogSkip(L"file", fullPath, why);
            return false;
        }
        return LogNotPacked(L"open", fullPath, task->error);
    }
    if (task->kind != SourceKind::Disk) {
        LogSkip(L"file", fullPath, DescribeSourceKind(task->kind));
        return false;
    }
    if (task->changed) {
        LogSkip(L"file", fullPath, kChangedWhileRead);
        return false;
    }
    if (!task->encoded) return LogNotPacked(L"compress", fullPath, task->error);
    // The entry's time and attributes are those of the file as it was read.
    zip_fileinfo info = {};
    FillEntryInfo(task->stamp, info);
    uint64_t sourceBytes = task->sourceBytes;
    // The source may have grown since it was measured.
    PackSkip skip = CheckItemToPack(fullPath, name.size(), sourceBytes);
    if (skip != PackSkip::None) {
        LogSkip(L"file", fullPath, skip);
        return false;
    }

    uint64_t entryBytes = task->stream.size();
    if (!task->stream.rewind()) return LogNotPacked(L"read back the compressed", fullPath, GetLastError());
    skip = CheckItemToPack(fullPath, name.size(), entryBytes);
    if (skip != PackSkip::None) {
        LogSkip(L"file", fullPath, skip);
        return false;
    }

    // The source's length is the count the encoder read, never a second look
    // at the file that another process could make fail or change.
    std::string sizeText = SizeText(sourceBytes);
    SetLastError(0);
    int status = zipOpenNewFileInZip(archive_, name.c_str(), &info, sizeText.c_str(),
                                     static_cast<uInt>(sizeText.size() + 1), nullptr, 0, nullptr,
                                     0, 0);
    if (status == ZIP_OK) {
        entries_.added();
        // A failed read or write logs its own reason; a stop is the host's.
        status = copyIntoEntry(task->stream, fullPath);
        if (status == kCopyNoMemory) LogNotPacked(L"store", fullPath, ERROR_NOT_ENOUGH_MEMORY);
    } else {
        DWORD error = GetLastError();
        writes_.fail(error);
        LogNotPacked(L"store", fullPath, error);
    }
    SetLastError(0);
    int closing = zipCloseFileInZip(archive_);
    if (closing != ZIP_OK) {
        DWORD error = GetLastError();
        writes_.fail(error);
        if (status == ZIP_OK) LogNotPacked(L"store", fullPath, error);
    }
    if (status == ZIP_OK) status = closing;
    task->stream.clear();
    releaseTask.now();
    own.reset();

    Progress::ReportItem(progress, 3, path, fullPath.c_str());
    return status == ZIP_OK;
}

int DADezHandler::copyIntoEntry(StreamBuffer &stream, const std::wstring &fullPath) {
    Progress::BeginData(progress);
    CopyContext context = {&stream, archive_, &progress, &fullPath, &writes_};
    CopyCallbacks callbacks = {&context, ReadCompressed, WriteToEntry, ReportChunk};
    return CopyIntoEntry(callbacks);
}

}  // namespace KX
