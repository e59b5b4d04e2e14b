// A KX archive from the fuzzer's input, extracted as the KX extractor does it
// but into memory: the walk over the entries, each entry read by the
// extractors' own function, the name, method (stored only), encryption and
// collision rules, the size text of
// the local extra field, the room it gives the output, the property byte and
// the decoding loop, all through minizip over a memory-backed file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EntryWalk.h"
#include "MemoryArchive.h"
#include "kx/KXDecodeLoop.h"
#include "kx/KXFormat.h"

namespace {

// Room beyond this is cut to it, so the fuzzer stays within its memory and time
// limits: a few bytes of LZMA2 can stand for gigabytes, and a stream declaring
// a 4 GiB dictionary grows its window with its output.
const uint64_t kLargestRoom = 64u << 20;
const size_t kDestinationLength = 12;  // as if "C:\fuzz\out\" were the destination

struct EntryReader {
    unzFile archive;
    uint64_t reported;
};

int ReadChunk(void *context, uint8_t *buffer, uint32_t capacity) {
    return unzReadCurrentFile(static_cast<EntryReader *>(context)->archive, buffer, capacity);
}

int CountProgress(void *context, uint32_t byteCount) {
    static_cast<EntryReader *>(context)->reported += byteCount;
    return 0;
}

// The size text as the C library reads it: the oracle for KX::ParseSizeText.
uint32_t ReferenceSizeText(const std::vector<char> &field) {
    std::string text;
    for (char c : field) {
        if (c == '\0') break;
        text += c;
    }
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<uint32_t>(static_cast<unsigned long long>(value));
}

void Check(bool condition, const char *what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Steps of one file entry after its output file would have been created.
bool ExtractFileEntry(unzFile archive, const fuzz::Entry &entry, const EntryOverlap::ArchiveSpans &spans) {
    if (unzOpenCurrentFilePassword(archive, nullptr) != UNZ_OK) return false;
    fuzz::CheckEntryWithinSpans(archive, entry, spans);
    int fieldLength = unzGetLocalExtrafield(archive, nullptr, 0);
    if (fieldLength <= 0) return false;
    std::vector<char> field(static_cast<size_t>(fieldLength));
    int got = unzGetLocalExtrafield(archive, field.data(), static_cast<unsigned>(fieldLength));
    if (got != fieldLength) return false;

    uint32_t declared = KX::ParseSizeText(field.data(), field.size());
    Check(declared == ReferenceSizeText(field), "size text differs from atoll");
    uint64_t room = KX::OutputRoom(declared);
    Check(room == uint64_t(declared) + KX::kBufferSlack, "room");
    if (room > kLargestRoom) room = kLargestRoom;

    uint8_t propertyByte = 0;
    if (unzReadCurrentFile(archive, &propertyByte, 1) != 1) return false;
    EntryReader reader = {archive, 0};
    KX::DecodeCallbacks callbacks = {&reader, ReadChunk, CountProgress, nullptr};
    KX::DecodeResult result = KX::DecodeEntryData(propertyByte, room, callbacks);
    Check(result.outputCount <= room, "decoded count beyond the room");
    Check(result.writtenCount <= result.outputCount, "handed out more than decoded");
    Check(reader.reported <= result.outputCount, "reported more than decoded");
    if (propertyByte > KX::kHighestPropertyByte)
        Check(result.outcome == KX::DecodeOutcome::InvalidProperty, "property byte above 40 decoded");
    // Closing after the whole entry was read gives the container's CRC-32 verdict.
    int closing = unzCloseCurrentFile(archive);
    return result.outcome == KX::DecodeOutcome::Complete && closing == UNZ_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::MemoryFile file = {data, size, 0, false};
    unzFile archive = fuzz::OpenMemoryArchive(file);
    if (!archive) return 0;
    // The extractor refuses an archive with overlapping entries before any entry.
    EntryOverlap::ArchiveSpans spans;
    if (!fuzz::LayoutAllowsExtraction(data, size, spans)) {
        unzClose(archive);
        return 0;
    }
    unz_global_info global;
    if (unzGetGlobalInfo(archive, &global) == UNZ_OK && global.number_entry != 0 &&
        unzGoToFirstFile(archive) == UNZ_OK) {
        fuzz::CallWalk walk(HeaderRules::Methods::StoredOnly);
        for (;;) {
            fuzz::Entry entry;
            if (!fuzz::ReadCurrentEntry(archive, entry)) break;
            if (!fuzz::NameWouldBeWritten(entry, kDestinationLength)) break;
            fuzz::CheckAcceptedNameStaysInside(entry.info.wideName);
            if (!walk.accept(entry)) break;
            if (!entry.info.isDirectory && !ExtractFileEntry(archive, entry, spans)) break;
            if (unzGoToNextFile(archive) != UNZ_OK) break;
        }
    }
    unzClose(archive);
    return 0;
}
