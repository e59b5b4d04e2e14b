/*
 * Decodes one stored or deflated entry whole in memory. MakeInflateTask turns away entries that
 * this path does not take, and the task relies on those checks: the read, the inflation where
 * needed and the CRC-32 comparison then run in that order, and the bytes are kept only if all
 * succeed.
 */
#include "standard/InflateTask.h"

#include <zlib.h>

namespace StandardUnpack {

namespace {

const uint16_t kStored = 0;
const uint16_t kDeflated = 8;
const uint16_t kEncrypted = 1;

// Inflates all of `input` into `output`, which has the entry's declared size:
// true only when the stream ends exactly there.
bool InflateWhole(const std::string &input, std::string &output) {
    z_stream stream = {};
    // Negative window bits mean raw deflate data, as ZIP entries hold it, with no zlib header or
    // trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.empty() ? nullptr : &output[0]);
    stream.avail_out = static_cast<uInt>(output.size());
    int result = inflate(&stream, Z_FINISH);
    // A stream that is too long does not reach Z_STREAM_END in the space given; one too short
    // reaches it with total_out below the declared size.
    bool whole = result == Z_STREAM_END && stream.total_out == output.size();
    inflateEnd(&stream);
    return whole;
}

}  // namespace

size_t InflateTask::memoryToRun() const {
    // Both buffers are held at once: 1000 bytes packed and 3000 unpacked give 4000 + 65536 =
    // 69536.
    return static_cast<size_t>(place().compressedSize + place().uncompressedSize) + (64u << 10);
}

bool InflateTask::decode(DecodeAhead::ArchiveReader &reader, const volatile LONG *cancel) {
    if (decodeWhole(reader, cancel)) return true;
    std::string().swap(data);  // nothing of a failed entry waits for its turn
    return false;
}

bool InflateTask::decodeWhole(DecodeAhead::ArchiveReader &reader, const volatile LONG *cancel) {
    const EntryOverlap::EntryPlace &entry = place();
    std::string input(static_cast<size_t>(entry.compressedSize), '\0');
    if (!input.empty() && !reader.read(entry.dataStart, &input[0], static_cast<uint32_t>(input.size())))
        return false;
    if (cancel && *cancel) return false;
    if (entry.method == kStored) {
        // The buffer is handed over without a copy; MakeInflateTask has made sure that both sizes
        // agree.
        data.swap(input);
    } else {
        data.assign(static_cast<size_t>(entry.uncompressedSize), '\0');
        if (!InflateWhole(input, data)) return false;
    }
    return DecodeAhead::Crc32(0, data.data(), data.size()) == entry.crc;
}

std::unique_ptr<DecodeAhead::EntryTask> MakeInflateTask(const EntryOverlap::EntryPlace &place) {
    if (!place.localRead || (place.flag & kEncrypted)) return nullptr;
    if (place.method != kStored && place.method != kDeflated) return nullptr;
    if (place.method == kStored && place.compressedSize != place.uncompressedSize) return nullptr;
    if (place.uncompressedSize == 0) return nullptr;  // folders and empty files: nothing to decode
    // Each size is tested alone first, so the sum is taken only of two values within the bound.
    if (place.compressedSize > kAheadBound || place.uncompressedSize > kAheadBound ||
        place.compressedSize + place.uncompressedSize > kAheadBound)
        return nullptr;
    return std::unique_ptr<DecodeAhead::EntryTask>(new InflateTask(place));
}

}  // namespace StandardUnpack
