// The KX decoding loop on its own, over input laid out as
//   byte 0      property byte
//   bytes 1-3   declared size (little-endian, 24 bits)
//   byte 4      seed for the lengths of the chunks that the data source delivers
//   byte 5      pass at which the progress callback answers "stop" (0: never)
//   bytes 6-    the LZMA2 stream
// The loop must never touch memory outside its window (AddressSanitizer
// watches), never hand out more than it decoded nor decode past its room,
// whatever the stream, the chunk lengths or the answers; when the stream
// arrives in one chunk and decodes completely, the bytes handed out must equal
// the LZMA SDK's one-call decoder's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Lzma2Dec.h"
#include "kx/KXDecodeLoop.h"
#include "kx/KXFormat.h"

namespace {

struct Source {
    const uint8_t *data;
    size_t size;
    size_t position;
    uint32_t seed;
    unsigned pass;
    unsigned stopAtPass;
    uint64_t reported;
    unsigned chunks;
    std::vector<uint8_t> output;
};

uint32_t NextLength(Source &source, uint32_t capacity) {
    if (source.seed == 0) return capacity;  // whole chunks, as the container gives them
    source.seed = source.seed * 1103515245u + 12345u;
    uint32_t length = 1 + (source.seed >> 8) % capacity;
    return (source.seed & 1) ? length % 97 + 1 : length;
}

int ReadChunk(void *context, uint8_t *buffer, uint32_t capacity) {
    Source &source = *static_cast<Source *>(context);
    size_t available = source.size - source.position;
    if (available == 0) return 0;
    size_t length = NextLength(source, capacity);
    if (length > available) length = available;
    std::memcpy(buffer, source.data + source.position, length);
    source.position += length;
    ++source.chunks;
    return static_cast<int>(length);
}

int Report(void *context, uint32_t byteCount) {
    Source &source = *static_cast<Source *>(context);
    source.reported += byteCount;
    return ++source.pass == source.stopAtPass ? 1 : 0;
}

bool Write(void *context, const uint8_t *data, size_t length) {
    Source &source = *static_cast<Source *>(context);
    source.output.insert(source.output.end(), data, data + length);
    return true;
}

void Check(bool condition, const char *what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

const ISzAlloc kAllocator = {[](ISzAllocPtr, size_t size) { return std::malloc(size ? size : 1); },
                             [](ISzAllocPtr, void *address) { std::free(address); }};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6) return 0;
    uint8_t propertyByte = data[0];
    uint32_t declared = data[1] | (data[2] << 8) | (uint32_t(data[3]) << 16);
    const uint64_t room = KX::OutputRoom(declared);
    Source source = {data + 6, size - 6, 0, data[4], 0, data[5], 0, 0, {}};
    KX::DecodeCallbacks callbacks = {&source, ReadChunk, Report, Write};
    KX::DecodeResult result = KX::DecodeEntryData(propertyByte, room, callbacks);

    Check(result.outputCount <= room, "decoded past the room");
    Check(result.writtenCount <= result.outputCount, "handed out more than decoded");
    Check(result.writtenCount == source.output.size(), "written count differs from the bytes handed out");
    if (result.outcome == KX::DecodeOutcome::Complete)
        Check(result.writtenCount == result.outputCount, "a complete file not handed out whole");
    // After a later dictionary reset the decoder's count restarts, so the
    // count that comes back with that outcome may be below what was reported;
    // the extractor writes nothing then.
    if (result.outcome != KX::DecodeOutcome::LaterDictionaryReset)
        Check(source.reported <= result.outputCount, "reported more than decoded");
    if (propertyByte > KX::kHighestPropertyByte)
        Check(result.outcome == KX::DecodeOutcome::InvalidProperty, "property byte above 40 decoded");
    if (source.stopAtPass != 0 && source.pass >= source.stopAtPass)
        Check(result.outcome == KX::DecodeOutcome::Stopped, "a stop answer did not stop");

    if (result.outcome == KX::DecodeOutcome::Complete && source.chunks == 1) {
        std::vector<uint8_t> reference(static_cast<size_t>(room));
        SizeT referenceSize = reference.size();
        SizeT inputSize = source.size;
        ELzmaStatus status;
        SRes code = Lzma2Decode(reference.data(), &referenceSize, data + 6, &inputSize, propertyByte,
                                LZMA_FINISH_END, &status, &kAllocator);
        Check(code == SZ_OK, "the SDK rejects a stream that the loop completed");
        Check(referenceSize == result.outputCount, "decoded length differs from the SDK's");
        Check(referenceSize == 0 ||
                  std::memcmp(reference.data(), source.output.data(), referenceSize) == 0,
              "decoded bytes differ from the SDK's");
    }
    return 0;
}
