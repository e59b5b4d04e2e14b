// Memory streams and an LZMA2 chunk reader for the KX encoder and decoder tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dadez.h"
#include "kx/KXDecodeLoop.h"
#include "kx/KXFormat.h"
#include "kx/Lzma2Encoder.h"

namespace kxtest {

struct MemoryInStream {
    ISeqInStream vt;
    const std::string *data;
    size_t position = 0;
    bool failNextRead = false;

    explicit MemoryInStream(const std::string &bytes) : data(&bytes) { vt.Read = Read; }

    static SRes Read(ISeqInStreamPtr self, void *buffer, size_t *size) {
        auto *s = reinterpret_cast<MemoryInStream *>(const_cast<ISeqInStream *>(self));
        if (s->failNextRead) {
            *size = 0;
            return SZ_ERROR_READ;
        }
        size_t n = std::min(*size, s->data->size() - s->position);
        std::copy(s->data->data() + s->position, s->data->data() + s->position + n,
                  static_cast<char *>(buffer));
        s->position += n;
        *size = n;
        return SZ_OK;
    }
};

struct MemoryOutStream {
    ISeqOutStream vt;
    std::string bytes;
    size_t writesAllowed = SIZE_MAX;  // later writes take nothing
    size_t writes = 0;

    MemoryOutStream() { vt.Write = Write; }

    static size_t Write(ISeqOutStreamPtr self, const void *buffer, size_t size) {
        auto *s = reinterpret_cast<MemoryOutStream *>(const_cast<ISeqOutStream *>(self));
        if (s->writes++ >= s->writesAllowed) return 0;
        s->bytes.append(static_cast<const char *>(buffer), size);
        return size;
    }
};

// Entry data (property byte and stream) of `source`, made by our encoder.
inline std::string Encode(const std::string &source) {
    MemoryInStream in(source);
    MemoryOutStream out;
    if (!KX::EncodeLzma2Stream(&in.vt, &out.vt)) return std::string();
    return out.bytes;
}

// An LZMA2 stream (no property byte) of `source` with a dictionary of
// `dictionarySize`, so tests can make streams whose matches reach across a
// small decoding window.
inline std::string EncodeWithDictionary(const std::string &source, uint32_t dictionarySize) {
    MemoryInStream in(source);
    MemoryOutStream out;
    CLzma2EncProps props = KX::EncoderProps(source.size());
    props.lzmaProps.dictSize = dictionarySize;
    props.lzmaProps.reduceSize = source.size();
    props.lzmaProps.numThreads = 1;
    props.numTotalThreads = 1;
    Lzma2EncProps_Normalize(&props);
    CLzma2EncHandle encoder = Lzma2Enc_Create(KX::HeapAllocator(), KX::HeapAllocator());
    bool ok = encoder && Lzma2Enc_SetProps(encoder, &props) == SZ_OK &&
              Lzma2Enc_Encode2(encoder, &out.vt, nullptr, nullptr, &in.vt, nullptr, 0, nullptr) == SZ_OK;
    if (encoder) Lzma2Enc_Destroy(encoder);
    return ok ? out.bytes : std::string();
}

// An LZMA2 stream of uncompressed chunks holding `source` (the first resets
// the dictionary), with its end byte: large streams made at once.
inline std::string StoredStream(const std::string &source) {
    std::string stream;
    for (size_t at = 0; at < source.size(); at += 65536) {
        size_t n = std::min<size_t>(65536, source.size() - at);
        stream += char(at == 0 ? 1 : 2);
        stream += char((n - 1) >> 8);
        stream += char((n - 1) & 0xFF);
        stream.append(source, at, n);
    }
    stream += '\0';
    return stream;
}

struct Lzma2Chunk {
    uint8_t control;
    uint32_t unpacked;
    uint32_t packed;
    bool resetsDictionary() const { return control == 1 || control >= 0xE0; }
};

// The chunk headers of an LZMA2 stream; `complete` tells whether the end byte
// was found right at the stream's end.
inline std::vector<Lzma2Chunk> ReadChunks(const std::string &stream, bool &complete) {
    std::vector<Lzma2Chunk> chunks;
    complete = false;
    size_t i = 0;
    auto byte = [&](size_t at) { return static_cast<uint8_t>(stream[at]); };
    while (i < stream.size()) {
        uint8_t control = byte(i);
        if (control == 0) {
            complete = i + 1 == stream.size();
            return chunks;
        }
        if (control == 1 || control == 2) {
            if (i + 3 > stream.size()) return chunks;
            uint32_t size = (uint32_t(byte(i + 1)) << 8 | byte(i + 2)) + 1;
            chunks.push_back({control, size, size});
            i += 3 + size;
        } else if (control >= 0x80) {
            if (i + 5 > stream.size()) return chunks;
            uint32_t unpacked = ((uint32_t(control & 0x1F) << 16) | uint32_t(byte(i + 1)) << 8 | byte(i + 2)) + 1;
            uint32_t packed = (uint32_t(byte(i + 3)) << 8 | byte(i + 4)) + 1;
            size_t header = control >= 0xC0 ? 6 : 5;
            chunks.push_back({control, unpacked, packed});
            i += header + packed;
        } else {
            return chunks;  // invalid control byte
        }
    }
    return chunks;
}

// A decoding source that hands out the entry data in reads of given sizes
// (the last size repeats), and records every progress report and the decoded
// bytes handed out.
struct MemorySource {
    std::string data;
    std::vector<uint32_t> readSizes = {KX::kChunkBytes};
    size_t position = 0;
    size_t reads = 0;
    int failAtRead = -1;            // this read (0-based) reports an error
    int stopAtReport = -1;          // this report (0-based) is answered with a stop
    int failAtWrite = -1;           // this write (0-based) is refused
    std::vector<uint32_t> reports;
    std::string output;
    std::vector<size_t> writes;     // the length of each accepted write

    KX::DecodeCallbacks callbacks() { return {this, Read, Report, Write}; }

    static bool Write(void *context, const uint8_t *data, size_t length) {
        auto *s = static_cast<MemorySource *>(context);
        if (int(s->writes.size()) == s->failAtWrite) return false;
        s->writes.push_back(length);
        s->output.append(reinterpret_cast<const char *>(data), length);
        return true;
    }

    static int Read(void *context, uint8_t *buffer, uint32_t capacity) {
        auto *s = static_cast<MemorySource *>(context);
        size_t index = s->reads++;
        if (int(index) == s->failAtRead) return -1;
        uint32_t wanted = s->readSizes[std::min(index, s->readSizes.size() - 1)];
        size_t n = std::min<size_t>({wanted, capacity, s->data.size() - s->position});
        std::copy(s->data.data() + s->position, s->data.data() + s->position + n, buffer);
        s->position += n;
        return static_cast<int>(n);
    }
    static int Report(void *context, uint32_t byteCount) {
        auto *s = static_cast<MemorySource *>(context);
        s->reports.push_back(byteCount);
        return int(s->reports.size() - 1) == s->stopAtReport ? DADEZ_PROGRESS_STOP : DADEZ_PROGRESS_CONTINUE;
    }
};

}  // namespace kxtest
