#include "standard/StandardWriter.h"

#include "entries/EntryHeader.h"
#include "pack/FileStamp.h"
#include "pack/FolderPlan.h"
#include "pack/FolderWay.h"
#include "pack/WriterPaths.h"
#include "platform/FileUtils.h"
#include "platform/Handles.h"
#include "platform/StringUtils.h"
#include "standard/SourceCopy.h"
#include "standard/WriterRecords.h"
#include "workers/OrderedWork.h"
#include "workers/PackThreads.h"

namespace {

// The container writes 32-bit sizes and has no ZIP64; all-ones is reserved.
const ULONGLONG kLargestSource = 0xFFFFFFFEull;

// An entry status of our own for a failure the container did not report.
const int kEntryFailed = -1;

bool SourceSize(HANDLE source, ULONGLONG &size) {
    DWORD high = 0;
    DWORD low = GetFileSize(source, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    size = (static_cast<ULONGLONG>(high) << 32) | low;
    return true;
}

// What the workers may hold at once: sources read whole and their deflated
// forms (with the listed tree of the full corpus and eight workers, the whole
// process then peaks below 64 MiB).
const size_t kDeflateBudget = 16u << 20;

bool PatternOf(const std::wstring &folder, std::wstring &pattern) {
    pattern = WriterPaths::Child(folder, L"*.*");
    return true;
}

bool ChildOf(const std::wstring &folder, const std::wstring &name, std::wstring &path) {
    path = WriterPaths::Child(folder, name);
    return true;
}

// What the walk leaves out silently, and what it leaves out with a record:
// neither is opened ahead.
bool LeftOutOfPlan(const std::wstring &name) {
    return WriterPaths::IsLeftOut(name) || WriterPaths::ListedItemLeftOut(name);
}

void *CreateCompressor(void *) { return new StandardPack::Compressor; }
void DestroyCompressor(void *, void *state) { delete static_cast<StandardPack::Compressor *>(state); }

}  // namespace

struct ZipHandler::Run {
    FolderPlan plan;
    FolderWay way;  // of the walk, from its top folder down
    std::unique_ptr<OrderedWork::Pipeline> pipeline;
};

void ZipHandler::startRun(const std::wstring &folder) {
    std::unique_ptr<Run> run(new Run);
    run->plan.build(folder, WalkRules{PatternOf, ChildOf, LeftOutOfPlan});
    run->way.enter(folder, 0);
    unsigned threads = PackThreads::ForThisCall();
    run->pipeline.reset(new OrderedWork::Pipeline(
        threads > 1 ? threads : 0, kDeflateBudget, OrderedWork::ThreadState{CreateCompressor, DestroyCompressor, nullptr}));
    const std::vector<std::wstring> &files = run->plan.files();
    for (size_t i = 0; i < files.size(); ++i)
        run->pipeline->add(std::unique_ptr<OrderedWork::Task>(
            new StandardPack::DeflateTask(files[i], run->plan.fileSizes()[i])));
    run_ = std::move(run);
}

ZipHandler::ZipHandler()
    : progress(Progress::InitialRecord()), archive_(nullptr), deflateMemory_(),
      previousKeeper_(DeflateKeeper_Install(&deflateMemory_)) {}

ZipHandler::~ZipHandler() {
    // Closing the archive ends any stream still drawing on the kept memory.
    finish();
    DeflateKeeper_Install(previousKeeper_);
    BlockKeeper_Release(&deflateMemory_);
}

bool ZipHandler::finish() {
    SetLastError(0);
    bool finished = !archive_ || zipClose(archive_, nullptr) == ZIP_OK;
    if (!finished) writes_.fail(GetLastError());
    archive_ = nullptr;
    baseFolder_.clear();
    return finished;
}

bool ZipHandler::open(const wchar_t *archivePath) {
    finish();
    if (!archivePath || !*archivePath) return false;
    std::wstring full;
    if (!FullPathOf(archivePath, full)) return false;
    archive_ = CreateArchiveUtf16(full.c_str());
    if (!archive_) return false;
    baseFolder_ = WriterPaths::FolderOf(full);
    entries_ = EntryCap();
    twins_.reset();
    writes_ = ArchiveWrites();
    return true;
}

bool ZipHandler::addFolder(const wchar_t *folderPath) {
    if (!archive_ || !folderPath || entries_.full() || writes_.failed) return false;
    // Made full so that "." and ".." steps, doubled separators or forward
    // slashes in the caller's path never reach an entry name.
    std::wstring folder, relative;
    std::wstring resolved = WriterPaths::Resolve(baseFolder_, folderPath);
    if (!FullPathOf(resolved.c_str(), folder))
        return WriterRecords::FolderSkipped(resolved, WriterRecords::LeftOut::PathTooLong);
    if (!WriterPaths::LiesInside(folder, baseFolder_, relative))
        return WriterRecords::FolderSkipped(folder, WriterPaths::NameRule::Outside);
    // Every entry below would carry the folder's name.
    std::wstring refusal = WriterPaths::WhyNotRestorable(relative);
    if (!relative.empty() && !refusal.empty()) return WriterRecords::FolderSkipped(folder, refusal);

    // The outermost walk lists the tree first, so that workers can deflate
    // files before their turn; the walk itself goes on as before, folder by folder.
    OutermostRun<Run> run(run_, [&] { startRun(folder); });

    FolderListing listedNow;
    const FolderListing &listing =
        ListingOf(run_ ? &run_->plan : nullptr, folder, WriterPaths::Child(folder, L"*.*"), listedNow);
    if (!listing.listed) {
        WriterRecords::CannotList(folder, listing.error);
        return true;
    }
    for (const ListedItem &found : listing.items) {
        // After a failed write to the archive nothing more can be stored.
        if (entries_.full() || writes_.failed) break;
        const std::wstring &name = found.name;
        if (WriterPaths::IsLeftOut(name)) continue;
        std::wstring child = WriterPaths::Child(folder, name);
        std::wstring refusal = WriterPaths::WhyListedItemLeftOut(name);
        if (!refusal.empty()) {
            if (found.isFolder())
                WriterRecords::FolderSkipped(child, refusal);
            else
                WriterRecords::Skipped(child, refusal);
            continue;
        }
        if (found.isFolder()) {
            std::wstring earlier;
            FolderWay::Verdict verdict = run_->way.judge(child, found.attributes, earlier);
            if (verdict == FolderWay::Verdict::LeadsBack) {
                WriterRecords::LinkNotFollowed(child);
                continue;
            }
            if (verdict == FolderWay::Verdict::ReachedAgain) {
                WriterRecords::FolderPackedBefore(child, earlier);
                continue;
            }
            FolderWay::Step step(run_->way, child, found.attributes);
            addFolder(child.c_str());
        } else if (found.size > kLargestSource)  // refused before any report
            WriterRecords::Skipped(child, WriterRecords::LeftOut::SourceTooLarge);
        else
            addFile(child.c_str());
    }
    // A full archive, or one that could not be written, was not walked whole.
    return !entries_.full() && !writes_.failed;
}

bool ZipHandler::addFile(const wchar_t *filePath) {
    if (!archive_ || !filePath || entries_.full() || writes_.failed) return false;
    std::wstring name;
    WriterPaths::NameRule rule = WriterPaths::EntryNameFor(baseFolder_, filePath, name);
    if (rule != WriterPaths::NameRule::Accepted) return WriterRecords::Skipped(filePath, rule);
    std::wstring fullPath = WriterPaths::Resolve(baseFolder_, filePath);
    std::wstring refusal = WriterPaths::WhyNotRestorable(name);
    if (!refusal.empty()) return WriterRecords::Skipped(fullPath, refusal);
    switch (JudgePathLength(fullPath)) {
    case PathLength::Fits: break;
    case PathLength::ComponentTooLong: return WriterRecords::Skipped(fullPath, WriterRecords::LeftOut::ComponentTooLong);
    case PathLength::PathTooLong: return WriterRecords::Skipped(fullPath, WriterRecords::LeftOut::PathTooLong);
    }

    std::string entryName;
    StringUtils::WideToUtf8(name.c_str(), entryName);
    if (entryName.empty()) return WriterRecords::Skipped(fullPath, WriterRecords::LeftOut::NameNotUtf8);
    // An entry's name field holds this many bytes; a longer one would be cut.
    if (entryName.size() > kEntryNameBytes)
        return WriterRecords::Skipped(fullPath, WriterRecords::LeftOut::NameTooLong);
    // Never opened: an extractor would refuse it beside its earlier twin.
    std::wstring twin = twins_.whyNot(name, false);
    if (!twin.empty()) return WriterRecords::Skipped(fullPath, twin);
    if (!roomForEntry(fullPath)) return false;

    switch (Progress::InterpretFirstAnswer(Progress::ReportItem(progress, 1, filePath, fullPath.c_str()))) {
    case Progress::FirstAnswer::SkipAsFailure: return false;
    case Progress::FirstAnswer::SkipAsSuccess: return true;
    case Progress::FirstAnswer::Handle: break;
    }

    // The file deflated whole: ahead by a worker, or here now. Work done ahead
    // counts only while the file is as the worker read it; otherwise, or when
    // that attempt failed, it is done again here.
    OrderedWork::Pipeline *pipeline = run_ ? run_->pipeline.get() : nullptr;
    size_t index = 0;
    StandardPack::DeflateTask *task = nullptr;
    if (pipeline && run_->plan.indexOf(fullPath, index))
        task = static_cast<StandardPack::DeflateTask *>(pipeline->claim(index, &compressor_));
    std::unique_ptr<StandardPack::DeflateTask> own;
    bool again = false;  // done again at its turn
    if (!task) {
        own.reset(new StandardPack::DeflateTask(fullPath, 0));
        task = own.get();
        task->run(&compressor_, nullptr);
    } else if (!pipeline->ranAtTurn(index) &&
               (!task->completed || !task->opened || task->changed ||
                !SameStamp(task->stamp, StampOfPath(fullPath.c_str())))) {
        // Made ahead: it counts while the file is as the worker read it.
        task->run(&compressor_, nullptr);
        again = true;
    } else if (!pipeline->ranAtTurn(index)) {
        OrderedWork::NoteTakenAhead();
    }
    // A file that changed while it was read is read once more; changing
    // again, it is left out rather than stored as a state it never was in.
    if (task->changed && !again) task->run(&compressor_, nullptr);
    struct ReleaseTask {
        OrderedWork::Pipeline *pipeline;
        size_t index;
        bool claimed;
        ~ReleaseTask() {
            if (claimed) pipeline->release(index);
        }
    } releaseTask{pipeline, index, !own};

    if (!task->opened) {
        if (const wchar_t *why = DescribeOpenFailure(task->openError)) return WriterRecords::Skipped(fullPath, why);
        WriterRecords::CannotRead(fullPath, task->openError);
        return false;
    }
    if (task->kind != SourceKind::Disk) return WriterRecords::Skipped(fullPath, DescribeSourceKind(task->kind));
    if (task->changed) return WriterRecords::Skipped(fullPath, kChangedWhileRead);
    // The entry's time and attributes are those of the file as it was read.
    zip_fileinfo info = {};
    FillEntryInfo(task->stamp, info);
    int status = kEntryFailed;
    unsigned long entriesBefore = entries_.count();
    bool streamed = true;
    if (task->completed && task->whole)
        status = writeWholeEntry(fullPath, entryName, info, *task);
    else
        streamed = streamEntry(fullPath, entryName, info, status);
    if (entries_.count() != entriesBefore) twins_.added(name, false, fullPath);
    if (!streamed) return false;

    Progress::ReportItem(progress, 3, filePath, fullPath.c_str());
    return status == ZIP_OK;
}

int ZipHandler::writeWholeEntry(const std::wstring &fullPath, const std::string &entryName,
                                const zip_fileinfo &info, const StandardPack::DeflateTask &task) {
    // The finished stream goes in raw, with the CRC-32 and size given at the close.
    SetLastError(0);  // so that a failure without a system error is not given a stale one
    int status = zipOpenNewFileInZip2(archive_, entryName.c_str(), &info, nullptr, 0, nullptr, 0,
                                      nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1);
    if (status != ZIP_OK) {
        storeFailed(fullPath, GetLastError());
        zipCloseFileInZipRaw(archive_, 0, 0);
        return status;
    }
    entries_.added();
    // The same reports as a copy chunk by chunk: one per 64 KiB of the source.
    // A stop after a chunk leaves the entry holding the chunks reported so far,
    // deflated on their own, as a copy that stopped there would.
    Progress::BeginData(progress);
    size_t total = task.source.size();
    size_t reported = 0;
    bool stopped = false;
    while (reported < total) {
        size_t chunk = total - reported < SourceCopy::kChunkBytes ? total - reported : SourceCopy::kChunkBytes;
        reported += chunk;
        if (Progress::ReportData(progress, static_cast<unsigned>(chunk)) != 0) {
            stopped = true;
            break;
        }
    }
    const std::string *data = &task.deflated;
    uint32_t crc = task.crc;
    std::string prefix;
    if (stopped) {
        if (!compressor_.deflate(task.source.data(), reported, prefix)) {
            WriterRecords::CannotStore(fullPath, ERROR_NOT_ENOUGH_MEMORY);
            zipCloseFileInZipRaw(archive_, 0, 0);
            return kEntryFailed;
        }
        data = &prefix;
        crc = StandardPack::Crc32(task.source.data(), reported);
    }
    SetLastError(0);
    int written = data->empty() ? ZIP_OK
                                : zipWriteInFileInZip(archive_, data->data(), static_cast<unsigned>(data->size()));
    if (written != ZIP_OK) storeFailed(fullPath, GetLastError());
    SetLastError(0);
    int closed = zipCloseFileInZipRaw(archive_, static_cast<uLong>(reported), crc);
    if (written == ZIP_OK && closed != ZIP_OK) storeFailed(fullPath, GetLastError());
    if (stopped) return kEntryFailed;
    if (written != ZIP_OK) return written;
    return closed;
}

bool ZipHandler::streamEntry(const std::wstring &fullPath, const std::string &entryName,
                             const zip_fileinfo &info, int &status) {
    status = kEntryFailed;
    if (!copyBuffer_) copyBuffer_ = Handles::AllocateBlock<char>(SourceCopy::kChunkBytes);
    if (!copyBuffer_) {
        WriterRecords::CannotRead(fullPath, ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    Handles::File source(CreateFileW(SystemPath(fullPath).get(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_READONLY, nullptr));
    if (!source.valid()) {
        DWORD error = GetLastError();
        if (const wchar_t *why = DescribeOpenFailure(error)) return WriterRecords::Skipped(fullPath, why);
        WriterRecords::CannotRead(fullPath, error);
        return false;
    }
    SourceKind kind = KindOfSource(source.get());
    if (kind != SourceKind::Disk) return WriterRecords::Skipped(fullPath, DescribeSourceKind(kind));

    // A source the container cannot describe is left out rather than stored
    // with a wrapped size (it may have grown since it was measured).
    ULONGLONG size = 0;
    if (!SourceSize(source.get(), size)) {
        WriterRecords::CannotRead(fullPath, GetLastError());
        return false;
    }
    if (size > kLargestSource) return WriterRecords::Skipped(fullPath, WriterRecords::LeftOut::SourceTooLarge);
    FileStamp before = StampOfHandle(source.get());
    SetLastError(0);  // so that a failure without a system error is not given a stale one
    status = zipOpenNewFileInZip(archive_, entryName.c_str(), &info, nullptr, 0, nullptr, 0,
                                 nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    if (status == ZIP_OK) {
        entries_.added();
        bool grew = false;
        status = copyIntoEntry(source.get(), copyBuffer_.get(), fullPath, size, grew);
        // The entry holds no more than the size measured, so its sizes always
        // fit the container's; a file that changed meanwhile is named, and the
        // call fails. The entry is written as it is read, so it cannot be
        // taken back: while it is read, the file is open to no other writer.
        if (status == ZIP_OK && (grew || !SameStamp(before, StampOfHandle(source.get())))) {
            WriterRecords::Skipped(fullPath, kChangedWhileRead);
            status = kEntryFailed;
        }
    } else {
        storeFailed(fullPath, GetLastError());
    }
    // Closing writes the final deflate block and the sizes; a failure there
    // leaves an entry that does not hold the file.
    SetLastError(0);
    int closed = zipCloseFileInZip(archive_);
    if (status == ZIP_OK && closed != ZIP_OK) storeFailed(fullPath, GetLastError());
    if (status == ZIP_OK) status = closed;
    return true;
}

int ZipHandler::copyIntoEntry(HANDLE source, char *buffer, const std::wstring &fullPath, ULONGLONG size,
                              bool &grew) {
    Progress::BeginData(progress);
    ULONGLONG left = size;  // what the entry may still take
    grew = false;
    return SourceCopy::CopyChunks(
        buffer,
        [source, &fullPath, &left, &grew](char *chunk, unsigned capacity, unsigned &got) {
            got = 0;
            if (grew) return true;
            // One byte beyond the size measured tells that the file grew; it
            // never goes into the entry.
            DWORD asked = left < capacity ? static_cast<DWORD>(left) + 1 : capacity;
            DWORD read = 0;
            bool ok = ReadFile(source, chunk, asked, &read, nullptr) != FALSE;
            if (!ok) WriterRecords::CannotRead(fullPath, GetLastError());
            if (read > left) {
                grew = true;
                read = static_cast<DWORD>(left);
            }
            left -= read;
            got = read;
            return ok;
        },
        [this, &fullPath](const char *chunk, unsigned length) {
            SetLastError(0);
            int status = zipWriteInFileInZip(archive_, chunk, length);
            if (status != ZIP_OK) storeFailed(fullPath, GetLastError());
            return status;
        },
        [this](unsigned length) { return Progress::ReportData(progress, length); });
}

void ZipHandler::storeFailed(const std::wstring &fullPath, DWORD error) {
    writes_.fail(error);
    WriterRecords::CannotStore(fullPath, error);
}

bool ZipHandler::roomForEntry(const std::wstring &fullPath) {
    bool firstRefusal = false;
    if (entries_.roomForOne(firstRefusal)) return true;
    if (firstRefusal) WriterRecords::ArchiveFull(fullPath);
    return false;
}
