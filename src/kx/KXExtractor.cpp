#include "kx/KXExtractor.h"

#include "core/Log.h"
#include "kx/KXDecodeLoop.h"
#include "kx/KXDecodeTask.h"
#include "kx/KXFormat.h"
#include "kx/KXListing.h"
#include "platform/FailureText.h"
#include "platform/Handles.h"

namespace KX {

namespace {

struct KxRoute {
    template <class... A> static void Fail(const wchar_t *format, A... args) {
        Log::Kx(Log::Failure, L"KXUnzipHandler", format, args...);
    }
    template <class... A> static void Note(const wchar_t *format, A... args) {
        Log::Kx(Log::Trace, L"KXUnzipHandler", format, args...);
    }
};

// The container's current entry while it is open for reading; closed on every
// path, and explicitly where the CRC-32 verdict matters.
class OpenEntry {
public:
    explicit OpenEntry(unzFile archive) : archive_(archive) {}
    ~OpenEntry() { close(); }
    OpenEntry(const OpenEntry &) = delete;
    OpenEntry &operator=(const OpenEntry &) = delete;
    int close() {
        if (!archive_) return UNZ_OK;
        int result = unzCloseCurrentFile(archive_);
        archive_ = nullptr;
        return result;
    }

private:
    unzFile archive_;
};

// What the decoding loop's callbacks work on: the entry being read, the output
// file being written, and what went wrong where the loop only sees a verdict.
struct DecodeContext {
    unzFile archive;
    OpenEntry *entry;
    ProgressRecord *progress;
    HANDLE output;
    bool crcMismatch;
    DWORD writeError;
    std::string *memory;  // where the decoded bytes go instead, for a file finished elsewhere
};

// Once the entry's data is exhausted the entry is closed, so the container's
// CRC-32 verdict is known before the last of the file is written: a file that
// fits the decoding window is never written when its data is corrupt.
int ReadEntryChunk(void *context, uint8_t *buffer, uint32_t capacity) {
    DecodeContext &c = *static_cast<DecodeContext *>(context);
    int n = unzReadCurrentFile(c.archive, buffer, capacity);
    if (n == 0 && c.entry->close() != UNZ_OK) {
        c.crcMismatch = true;
        return -1;
    }
    return n;
}

int ReportDecoded(void *context, uint32_t byteCount) {
    return Progress::ReportData(*static_cast<DecodeContext *>(context)->progress, byteCount);
}

bool WriteDecoded(void *context, const uint8_t *data, size_t length) {
    DecodeContext &c = *static_cast<DecodeContext *>(context);
    if (c.memory) {
        c.memory->append(reinterpret_cast<const char *>(data), length);
        return true;
    }
    if (!c.output) return true;  // the sink: testing the archive
    while (length > 0) {
        DWORD piece = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(c.output, data, piece, &written, nullptr) || written != piece) {
            // A short write without an error code is a full disk.
            c.writeError = GetLastError();
            if (c.writeError == ERROR_SUCCESS) c.writeError = ERROR_DISK_FULL;
            return false;
        }
        data += piece;
        length -= piece;
    }
    return true;
}

// A file's write that failed, here or on the finishing thread.
void RecordWriteFailure(const std::wstring &outputPath, DWORD error) {
    // A short write without an error code is a full disk.
    SetLastError(error == ERROR_SUCCESS ? ERROR_DISK_FULL : error);
    KxRoute::Fail(L"Failed to write file '%s': %s", outputPath.c_str(), Log::SystemErrorText());
}

// Every failure of an entry's data gets one record that names the file.
void LogDecodeFailure(const DecodeResult &decoded, const DecodeContext &context,
                      uint8_t propertyByte, uint32_t declared, const std::wstring &path) {
    switch (decoded.outcome) {
    case DecodeOutcome::Complete:
    case DecodeOutcome::Stopped:  // the host's own answer
        break;
    case DecodeOutcome::InvalidProperty:
        KxRoute::Fail(L"Invalid dictionary property %d in file %s", int(propertyByte), path.c_str());
        break;
    case DecodeOutcome::OutOfMemory:
        KxRoute::Fail(L"Not enough memory to decode file %s", path.c_str());
        break;
    case DecodeOutcome::MissingEndMark:
        KxRoute::Fail(L"Compressed data of file %s ends before its end mark", path.c_str());
        break;
    case DecodeOutcome::ReadError:
        if (context.crcMismatch)
            KxRoute::Fail(L"CRC-32 mismatch in file %s", path.c_str());
        else
            KxRoute::Fail(L"Cannot read the compressed data of file %s from the archive", path.c_str());
        break;
    case DecodeOutcome::DataError:
        KxRoute::Fail(L"Compressed data of file %s is corrupt", path.c_str());
        break;
    case DecodeOutcome::PastRoom:
        KxRoute::Fail(L"File %s decodes to more than the %u bytes its size text allows", path.c_str(),
                      declared);
        break;
    case DecodeOutcome::LaterDictionaryReset:
        KxRoute::Fail(L"Compressed data of file %s resets its dictionary after its start", path.c_str());
        break;
    case DecodeOutcome::NoProgress:
        KxRoute::Fail(L"Compressed data of file %s does not decode past byte %s", path.c_str(),
                      std::to_wstring(decoded.outputCount));
        break;
    case DecodeOutcome::WriteError:
        RecordWriteFailure(path, context.writeError);
        break;
    }
}

// An entry the host stopped leaves its output file present and empty.
void DiscardOutput(HANDLE file) {
    if (!file) return;
    LARGE_INTEGER start = {};
    if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) SetEndOfFile(file);
}

}  // namespace

KXUnzipHandler::KXUnzipHandler() : progress(Progress::InitialRecord()), archive_(nullptr) {}

KXUnzipHandler::~KXUnzipHandler() { close(); }

bool KXUnzipHandler::open(const wchar_t *archivePath) {
    close();
    if (!archivePath) return false;
    archive_ = OpenArchiveReporting<KxRoute>(archivePath);
    archivePath_ = archive_ ? archivePath : L"";
    if (archive_ && !FailureText::FileBytes(archivePath, archiveBytes_)) archiveBytes_ = ~0ull;
    return archive_ != nullptr;
}

bool KXUnzipHandler::close() {
    if (!archive_) return false;
    unzClose(archive_);  // closes an entry left open as well
    archive_ = nullptr;
    return true;
}

bool KXUnzipHandler::extractAll(const wchar_t *destinationFolder) { return walkAll(destinationFolder, Output::Files); }

ListingResult KXUnzipHandler::listAll(const ListingVisit &visit) {
    EntryListing::Rules rules = {HeaderRules::Methods::StoredOnly, FoldLikeTheFileSystem, ListFileEntry};
    return ListArchive<KxRoute>(archive_, archivePath_, rules, visit);
}

bool KXUnzipHandler::testAll(const wchar_t *destinationFolder) { return walkAll(destinationFolder, Output::Nothing); }

bool KXUnzipHandler::walkAll(const wchar_t *destinationFolder, Output to) {
    to_ = to;
    // Each call looks at the destination afresh; an archive whose entries
    // overlap is refused before anything is extracted.
    guard_.reset();
    collisions_.reset();
    // Without a callback, files are finished on a thread of their own.
    OutputFinisher finisher(FinishesFilesAside(to, progress), RecordWriteFailure);
    OutputFinisher::Gate gate(finisher);
    finisher_ = &finisher;
    bool extracted = ExtractAllDecodingAhead<KxRoute>(
        archive_, archivePath_, destinationFolder, ahead_, kAheadBudget, MakeDecodeTask,
        [this](const wchar_t *destination) { return extractCurrent(destination); }, to, &finisher);
    finisher_ = nullptr;
    return extracted;
}

bool KXUnzipHandler::extractCurrent(const wchar_t *destinationFolder) {
    EntryStart entry = BeginEntry<KxRoute>(archive_, progress, destinationFolder, guard_, collisions_,
                                          HeaderRules::Methods::StoredOnly, to_, finisher_);
    if (!entry.proceed) return entry.result;
    bool done = extractFileData(entry);
    if (!done) RemoveUnfinishedOutput(entry.output);  // a failure before the decoding leaves no file either
    return done;
}

bool KXUnzipHandler::goToNext() { return GoToNextEntry(archive_); }

bool KXUnzipHandler::getCurrentInfo(EntryInfo &info) { return ReadEntryInfo(archive_, info); }

bool KXUnzipHandler::extractFileData(EntryStart &entry) {
    const wchar_t *outputPath = entry.outputPath.c_str();
    if (!OpenEntryReporting<KxRoute>(archive_, entry.outputPath)) return false;
    OpenEntry opened(archive_);
    if (!EntryDataFitsArchive<KxRoute>(archive_, entry.info.compressedSize, archiveBytes_, entry.outputPath))
        return false;

    int fieldLength = unzGetLocalExtrafield(archive_, nullptr, 0);
    Handles::HeapBlock<char> field;
    if (fieldLength > 0) field = Handles::AllocateBlock<char>(static_cast<size_t>(fieldLength));
    if (fieldLength <= 0 || !field ||
        unzGetLocalExtrafield(archive_, field.get(), static_cast<unsigned>(fieldLength)) != fieldLength) {
        KxRoute::Fail(L"Failed to get extra local size for file %s", outputPath);
        return false;
    }
    uint32_t declared = ParseSizeText(field.get(), static_cast<size_t>(fieldLength));

    // A worker's decoding of this very entry, with the same size text.
    DecodeAhead::EntrySeen seen = {unzGetCurrentFileZStreamPos64(archive_), entry.info.compressedSize,
                                   entry.info.uncompressedSize, entry.info.crc, entry.info.compressionMethod};
    DecodeTask *ahead = static_cast<DecodeTask *>(ahead_.take(seen));
    if (ahead && ahead->declared != declared) ahead = nullptr;

    Progress::BeginData(progress);
    uint8_t propertyByte = 0;
    if (!ahead && unzReadCurrentFile(archive_, &propertyByte, 1) != 1) {
        KxRoute::Fail(L"Compressed data of file %s is missing its dictionary property", outputPath);
        return false;
    }

    // The whole entry in memory, checked, and its file finished elsewhere.
    std::string memory;
    bool handedOver = finisher_ && finisher_->takes(declared);
    if (handedOver) memory.reserve(declared);
    // A file written here, at its turn, comes after every file handed over
    // before it: none of them may have failed.
    if (finisher_ && !handedOver && !finisher_->settle()) return false;
    DecodeContext context = {archive_, &opened, &progress, entry.sink(), false, ERROR_SUCCESS,
                             handedOver ? &memory : nullptr};
    DecodeCallbacks callbacks = {&context, ReadEntryChunk, ReportDecoded, WriteDecoded};
    DecodeResult decoded = ahead ? ReplayDecoded(ahead->decoded, callbacks)
                                 : DecodeEntryData(propertyByte, OutputRoom(declared), callbacks,
                                                   decoderMemory_.allocator());
    bool succeeded = decoded.outcome == DecodeOutcome::Complete;
    LogDecodeFailure(decoded, context, propertyByte, declared, entry.outputPath);

    // Through the write handle: the file was made with ordinary attributes,
    // so its own (read-only among them) go on last, with its times.
    if (succeeded && handedOver) {
        finisher_->handOver(entry.output, memory, FinishingInfo(entry.info, true), entry.outputPath);
    } else if (succeeded) {
        FinishOutputFile(entry.sink(), entry.info, true);
    } else if (decoded.outcome == DecodeOutcome::Stopped) {
        DiscardOutput(entry.sink());  // the host's stop leaves the entry's file, empty
        FinishOutputFile(entry.sink(), entry.info, false);
    } else {
        RemoveUnfinishedOutput(entry.output);  // a failed entry leaves nothing
    }
    entry.output.close();

    Progress::ReportItem(progress, 3, entry.name.c_str(), outputPath);
    return succeeded;
}

}  // namespace KX
