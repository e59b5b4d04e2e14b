#include "kx/KXDecodeTask.h"

#include "kx/KXFormat.h"

namespace KX {

namespace {

const uint16_t kStored = 0;
const uint16_t kEncrypted = 1;

// Wraps the caller's callbacks, noting each report and hand-over.
struct Recorder {
    const DecodeCallbacks *inner;
    DecodedEntry *decoded;
};

int RecordRead(void *context, uint8_t *buffer, uint32_t capacity) {
    Recorder &r = *static_cast<Recorder *>(context);
    return r.inner->readChunk(r.inner->context, buffer, capacity);
}

int RecordReport(void *context, uint32_t byteCount) {
    Recorder &r = *static_cast<Recorder *>(context);
    // Noted before the callback answers, so a report that stops the decoding is in the list too.
    r.decoded->steps.push_back({true, byteCount});
    return r.inner->reportProgress(r.inner->context, byteCount);
}

bool RecordWrite(void *context, const uint8_t *data, size_t length) {
    Recorder &r = *static_cast<Recorder *>(context);
    r.decoded->steps.push_back({false, length});
    r.decoded->bytes.append(reinterpret_cast<const char *>(data), length);
    // A null inner writeOutput counts as acceptance: the loop is always given this function, so
    // the bytes are kept even when the caller wants none.
    return !r.inner->writeOutput || r.inner->writeOutput(r.inner->context, data, length);
}

// The entry's stored bytes after the property byte, in the container's chunks
// (as many as asked, while there are any), and their CRC-32 checked once they
// have run out, as the container checks it when the entry is closed.
struct WorkerSource {
    DecodeAhead::ArchiveReader *reader;
    const volatile LONG *cancel;
    uint64_t next;  // where the next chunk starts
    uint64_t end;
    uint32_t crc;
    uint32_t expected;
};

int ReadFromArchive(void *context, uint8_t *buffer, uint32_t capacity) {
    WorkerSource &s = *static_cast<WorkerSource *>(context);
    // The loop reports Complete just when a read returns 0, so a CRC mismatch here turns an
    // otherwise good stream into a ReadError.
    if (s.next == s.end) return s.crc == s.expected ? 0 : -1;
    uint64_t left = s.end - s.next;
    uint32_t length = left < capacity ? static_cast<uint32_t>(left) : capacity;
    if (!s.reader->read(s.next, buffer, length)) return -1;
    s.crc = DecodeAhead::Crc32(s.crc, buffer, length);
    s.next += length;
    return static_cast<int>(length);
}

int ReportUnlessCancelled(void *context, uint32_t) {
    const volatile LONG *cancel = static_cast<WorkerSource *>(context)->cancel;
    return cancel && *cancel ? 1 : 0;
}

}  // namespace

// Appends to `decoded` without clearing it, so it must come in empty for a replay's offsets to
// start at byte 0.
DecodeResult DecodeRecording(uint8_t propertyByte, uint64_t room, const DecodeCallbacks &callbacks,
                             DecodedEntry &decoded) {
    Recorder recorder = {&callbacks, &decoded};
    DecodeCallbacks recording = {&recorder, RecordRead, RecordReport, RecordWrite};
    return DecodeEntryData(propertyByte, room, recording);
}

// `written` doubles as the offset into the bytes: writes of 100 and 50 are taken from 0 and from
// 100. Running out of steps counts as Complete, so this suits just a recording whose decoding
// completed.
DecodeResult ReplayDecoded(const DecodedEntry &decoded, const DecodeCallbacks &callbacks) {
    uint64_t total = 0, written = 0;
    for (const DecodeStep &step : decoded.steps) {
        if (step.report) {
            total += step.amount;
            if (callbacks.reportProgress(callbacks.context, static_cast<uint32_t>(step.amount)) != 0)
                return {DecodeOutcome::Stopped, total, written};
        } else {
            const uint8_t *data = reinterpret_cast<const uint8_t *>(decoded.bytes.data()) + written;
            if (callbacks.writeOutput && !callbacks.writeOutput(callbacks.context, data, step.amount))
                return {DecodeOutcome::WriteError, total, written};
            written += step.amount;
        }
    }
    return {DecodeOutcome::Complete, total, written};
}

size_t DecodeTask::memoryToRun() const {
    // The decoder's window and the copy of what it hands over, each at most
    // the room; its tables and input chunk besides.
    return 2 * static_cast<size_t>(OutputRoom(declared)) + (256u << 10);
}

size_t DecodeTask::memoryKept() const {
    return decoded.bytes.capacity() + decoded.steps.capacity() * sizeof(DecodeStep);
}

bool DecodeTask::decode(DecodeAhead::ArchiveReader &reader, const volatile LONG *cancel) {
    const EntryOverlap::EntryPlace &entry = place();
    uint8_t propertyByte = 0;
    bool decodedWhole = false;
    if (reader.read(entry.dataStart, &propertyByte, 1)) {
        WorkerSource source = {&reader, cancel, entry.dataStart + 1, entry.dataStart + entry.compressedSize,
                               DecodeAhead::Crc32(0, &propertyByte, 1), entry.crc};
        DecodeCallbacks callbacks = {&source, ReadFromArchive, ReportUnlessCancelled, nullptr};
        // Room for all the decoder may hand over (the declared size and its
        // slack), so that the bytes never move to a block twice as large.
        decoded.bytes.reserve(static_cast<size_t>(OutputRoom(declared)));
        decodedWhole = DecodeRecording(propertyByte, OutputRoom(declared), callbacks, decoded).outcome ==
                       DecodeOutcome::Complete;
    }
    if (decodedWhole) {
        if (decoded.bytes.capacity() > decoded.bytes.size() + (64u << 10)) decoded.bytes.shrink_to_fit();
        return true;
    }
    // Nothing of a failed entry waits for its turn.
    std::string().swap(decoded.bytes);
    std::vector<DecodeStep>().swap(decoded.steps);
    return false;
}

std::unique_ptr<DecodeAhead::EntryTask> MakeDecodeTask(const EntryOverlap::EntryPlace &place) {
    if (!place.localRead || !place.extraKept || place.extraLength == 0) return nullptr;
    // A size of 0 is refused because decode() reads a property byte unconditionally and counts the
    // stream from the byte after it.
    if (place.method != kStored || (place.flag & kEncrypted) || place.compressedSize == 0 ||
        place.compressedSize != place.uncompressedSize)
        return nullptr;
    uint32_t declared = ParseSizeText(place.extra, place.extraLength);
    // This limit also bounds memoryToRun(), which asks for twice the room.
    if (OutputRoom(declared) > kAheadRoom) return nullptr;
    return std::unique_ptr<DecodeAhead::EntryTask>(new DecodeTask(place, declared));
}

}  // namespace KX
