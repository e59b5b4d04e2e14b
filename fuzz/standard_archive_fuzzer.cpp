// A standard archive from the fuzzer's input, extracted as the standard
// extractor does it but into memory: the walk over the entries, each entry
// read by the extractors' own function (its name decoded, its kind, its extra
// field's times), the name, method, encryption and collision rules, and each
// file entry's data read through the container (stored or inflated) in
// 65536-byte chunks until it ends or fails. The checks behind
// the extractor's failure records run too: the reason for an archive the
// container refuses, and the bound on each entry's data.
#include <cstdint>
#include <string>
#include <vector>

#include "EntryWalk.h"
#include "MemoryArchive.h"
#include "container/ArchiveChecks.h"

namespace {

const size_t kDestinationLength = 12;
// Deflate expands about a thousandfold: stop reading after this much output
// per input so that each run stays quick; the target writes it to disk instead.
const uint64_t kMostOutput = 32u << 20;

bool CopyFileEntry(unzFile archive, const fuzz::Entry &entry, const EntryOverlap::ArchiveSpans &spans,
                   uint64_t &output, uint64_t archiveBytes) {
    if (unzOpenCurrentFilePassword(archive, nullptr) != UNZ_OK) return false;
    fuzz::CheckEntryWithinSpans(archive, entry, spans);
    // The extractor refuses data that would run past the archive's end.
    if (!ArchiveChecks::DataFitsArchive(unzGetCurrentFileZStreamPos64(archive), entry.info.compressedSize,
                                        archiveBytes)) {
        unzCloseCurrentFile(archive);
        return false;
    }
    std::vector<uint8_t> chunk(65536);
    bool ok = true;
    for (;;) {
        int n = unzReadCurrentFile(archive, chunk.data(), static_cast<unsigned>(chunk.size()));
        if (n == 0) break;
        if (n < 0 || n > static_cast<int>(chunk.size())) {
            ok = false;
            break;
        }
        output += static_cast<uint64_t>(n);
        if (output > kMostOutput) {
            ok = false;
            break;
        }
    }
    unzCloseCurrentFile(archive);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::MemoryFile file = {data, size, 0, false};
    unzFile archive = fuzz::OpenMemoryArchive(file);
    if (!archive) {
        // The reason the extractor gives, read from the file's tail as it reads
        // it; the sanitizers watch the parse of whatever the tail holds.
        size_t tail = size < ArchiveChecks::kTailBytes ? size : ArchiveChecks::kTailBytes;
        std::wstring reason = ArchiveChecks::DescribeUnreadableArchive(data + (size - tail), tail, size - tail);
        (void)reason;
        return 0;
    }
    // The extractor refuses an archive with overlapping entries before any entry.
    EntryOverlap::ArchiveSpans spans;
    if (!fuzz::LayoutAllowsExtraction(data, size, spans)) {
        unzClose(archive);
        return 0;
    }
    unz_global_info global;
    uint64_t output = 0;
    if (unzGetGlobalInfo(archive, &global) == UNZ_OK && global.number_entry != 0 &&
        unzGoToFirstFile(archive) == UNZ_OK) {
        fuzz::CallWalk walk(HeaderRules::Methods::StoredOrDeflated);
        for (;;) {
            fuzz::Entry entry;
            if (!fuzz::ReadCurrentEntry(archive, entry)) break;
            if (!fuzz::NameWouldBeWritten(entry, kDestinationLength)) break;
            fuzz::CheckAcceptedNameStaysInside(entry.info.wideName);
            if (!walk.accept(entry)) break;
            if (!entry.info.isDirectory && !CopyFileEntry(archive, entry, spans, output, size)) break;
            if (unzGoToNextFile(archive) != UNZ_OK) break;
        }
    }
    unzClose(archive);
    return 0;
}
