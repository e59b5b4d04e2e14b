/*
 * Extracts the entries of an opened archive, decoding each file entirely in memory before any of
 * it is written. An entry passes from the shared start step to extractFileData, which sizes a
 * buffer from the local extra field, runs the decoding loop through callbacks, closes the entry
 * for its checksum verdict and only then writes. The handler's archive handle and progress record
 * are shared by all these steps, so an archive must be opened first and entries are handled one at
 * a time.
 */
#include "kx/KXUnzipHandler.h"

#include "api/Log.h"
#include "kx/KXDecodeLoop.h"
#include "kx/KXFormat.h"
#include "util/FailureText.h"
#include "util/Handles.h"

namespace KX {

namespace {

struct KxRoute {
    template <class... A> static void Fail(const wchar_t *format, A... args) {
        Log::Kx(Log::Failure, L"KXUnzipHandler", format, args...);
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
    // Clearing the handle makes a second call harmless: after an explicit close the destructor
    // does nothing. The verdict is therefore returned only once, and later calls give UNZ_OK.
    int close() {
        if (!archive_) return UNZ_OK;
        int result = unzCloseCurrentFile(archive_);
        archive_ = nullptr;
        return result;
    }

private:
    unzFile archive_;
};

struct DecodeContext {
    unzFile archive;
    ProgressRecord *progress;
};

int ReadEntryChunk(void *context, uint8_t *buffer, uint32_t capacity) {
    return unzReadCurrentFile(static_cast<DecodeContext *>(context)->archive, buffer, capacity);
}

// The host's answer goes back to the decoding loop as its return value.
int ReportDecoded(void *context, uint32_t byteCount) {
    return Progress::ReportData(*static_cast<DecodeContext *>(context)->progress, byteCount);
}

// Failures of the decoding that nothing else reports get a record of their own.
void LogDecodeFailure(DecodeOutcome outcome, uint8_t propertyByte, const std::wstring &path) {
    switch (outcome) {
    case DecodeOutcome::InvalidProperty:
        KxRoute::Fail(L"Invalid dictionary property %d in file %s", int(propertyByte), path.c_str());
        break;
    case DecodeOutcome::OutOfMemory:
        KxRoute::Fail(L"Not enough memory to decode file %s", path.c_str());
        break;
    case DecodeOutcome::MissingEndMark:
        KxRoute::Fail(L"Compressed data of file %s ends before its end mark", path.c_str());
        break;
    default:
        break;  // decoder errors and stops are reported by the result alone
    }
}

// An empty entry succeeds without a system call, and a write that stores fewer bytes than asked
// counts as a failure.
bool WriteOnce(HANDLE file, const uint8_t *data, uint32_t length) {
    if (length == 0) return true;
    DWORD written = 0;
    return WriteFile(file, data, length, &written, nullptr) && written == length;
}

}  // namespace

KXUnzipHandler::KXUnzipHandler() : progress(Progress::InitialRecord()), archive_(nullptr) {}

KXUnzipHandler::~KXUnzipHandler() { close(); }

bool KXUnzipHandler::open(const wchar_t *archivePath) {
    // The previous archive is closed even when the new path is null or cannot be opened.
    close();
    if (!archivePath) return false;
    archive_ = OpenArchiveReporting<KxRoute>(archivePath);
    // A size that cannot be read does not fail the open; the largest 64-bit value takes its place.
    if (archive_ && !FailureText::FileBytes(archivePath, archiveBytes_)) archiveBytes_ = ~0ull;
    return archive_ != nullptr;
}

// Returns false when no archive was open, so it can be called repeatedly, as open and the
// destructor do.
bool KXUnzipHandler::close() {
    if (!archive_) return false;
    unzClose(archive_);  // closes an entry left open as well
    archive_ = nullptr;
    return true;
}

bool KXUnzipHandler::extractAll(const wchar_t *destinationFolder) {
    // Each entry goes through extractCurrent, so a whole extraction and a single one follow the
    // same path.
    return ExtractAllEntries<KxRoute>(archive_, destinationFolder, [this](const wchar_t *destination) {
        return extractCurrent(destination);
    });
}

bool KXUnzipHandler::extractCurrent(const wchar_t *destinationFolder) {
    EntryStart entry = BeginEntry<KxRoute>(archive_, progress, destinationFolder);
    // The start step has already settled this entry, so its result is passed on and no data is
    // read.
    if (!entry.proceed) return entry.result;
    return extractFileData(entry);
}

bool KXUnzipHandler::goToNext() { return GoToNextEntry(archive_); }

bool KXUnzipHandler::getCurrentInfo(EntryInfo &info) { return ReadEntryInfo(archive_, info); }

bool KXUnzipHandler::extractFileData(EntryStart &entry) {
    const wchar_t *outputPath = entry.outputPath.c_str();
    if (!OpenEntryReporting<KxRoute>(archive_, entry.info.compressionMethod, entry.outputPath)) return false;
    // Created only once the entry is open, so that every early return below closes it again.
    OpenEntry opened(archive_);
    if (!EntryDataFitsArchive<KxRoute>(archive_, entry.info.compressedSize, archiveBytes_, entry.outputPath))
        return false;

    // The first call, without a buffer, asks for the field's length; the second must deliver
    // exactly that many bytes. A missing or empty field fails the entry, since the output buffer
    // is sized from its text.
    int fieldLength = unzGetLocalExtrafield(archive_, nullptr, 0);
    Handles::HeapBlock<char> field;
    if (fieldLength > 0) field = Handles::AllocateBlock<char>(static_cast<size_t>(fieldLength));
    if (fieldLength <= 0 || !field ||
        unzGetLocalExtrafield(archive_, field.get(), static_cast<unsigned>(fieldLength)) != fieldLength) {
        KxRoute::Fail(L"Failed to get extra local size for file %s", outputPath);
        return false;
    }
    uint32_t declared = ParseSizeText(field.get(), static_cast<size_t>(fieldLength));

    uint32_t bufferSize = 0;
    if (!OutputBufferSize(declared, bufferSize)) {
        KxRoute::Fail(L"Declared size %u of file %s does not fit a buffer", declared, outputPath);
        return false;
    }
    Handles::HeapBlock<uint8_t> buffer = Handles::AllocateBlock<uint8_t>(bufferSize);
    if (!buffer) {
        KxRoute::Fail(L"Cannot allocate %u bytes to decode file %s", bufferSize, outputPath);
        return false;
    }

    Progress::BeginData(progress);
    uint8_t propertyByte = 0;
    // The first byte of the entry's data is the dictionary property. It must be taken before the
    // decoding loop starts, because the loop's read callback continues from the same position in
    // the stream.
    if (unzReadCurrentFile(archive_, &propertyByte, 1) != 1) return false;

    DecodeContext context = {archive_, &progress};
    DecodeCallbacks callbacks = {&context, ReadEntryChunk, ReportDecoded};
    DecodeResult decoded =
        DecodeEntryData(propertyByte, buffer.get(), bufferSize, callbacks, decoderMemory_.allocator());
    // Any other outcome, a stop by the host included, leaves the output unwritten and makes the
    // result false.
    bool succeeded = decoded.outcome == DecodeOutcome::Complete;
    LogDecodeFailure(decoded.outcome, propertyByte, entry.outputPath);

    // All of the entry has been read, so closing it gives the container's
    // CRC-32 verdict; corrupted data is not written.
    int closing = opened.close();
    if (succeeded && closing != UNZ_OK) {
        KxRoute::Fail(L"CRC-32 mismatch in file %s", outputPath);
        succeeded = false;
    }
    if (succeeded) {
        // The count actually decoded is written, not the declared size, which only set the
        // buffer's size.
        succeeded = WriteOnce(entry.output.get(), buffer.get(), decoded.outputCount);
        // Through the write handle, so a file created read-only gets its times too.
        if (succeeded) ApplyEntryDateTime(entry.output.get(), entry.info.dosDateTime);
    }
    entry.output.close();

    // Also reached when decoding, the checksum or the write failed. The host's answer is not used
    // here, so it cannot change the result.
    Progress::ReportItem(progress, 3, entry.name.c_str(), outputPath);
    return succeeded;
}

}  // namespace KX
