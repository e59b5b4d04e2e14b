// The extractor's decoding loop over payloads good and bad, fed from memory.
#include <cstring>
#include <numeric>

#include "Lzma2Dec.h"
#include "kx/KeptHeapBlocks.h"
#include "kx_test_streams.h"
#include "TestSupport.h"

namespace {

using KX::DecodeOutcome;

// 350,000 bytes: text that compresses, then noise that hardly does. That is far below the 16 MiB
// dictionary of property byte 0x18, so this file never wraps its window. Built on the first call
// and shared by the tests.
const std::string &Source() {
    static const std::string source = test::TextBytes(200000, 3) + test::NoiseBytes(150000, 5);
    return source;
}

// The LZMA2 stream of Source(), without the property byte.
const std::string &Stream() {
    static const std::string stream = kxtest::Encode(Source()).substr(1);
    return stream;
}

// One decoding run: the stream and the conditions it meets. The defaults describe an undisturbed
// run over Source(); a test changes only the fields its case is about. The failure positions count
// from zero, and -1 means it never happens.
struct Payload {
    const char *what;
    std::string stream;
    DecodeOutcome expected;
    uint8_t property = 0x18;
    // A list of one size serves for all reads, as the 777-byte case below relies on.
    std::vector<uint32_t> readSizes = {KX::kChunkBytes};
    uint64_t room = Source().size() + KX::kBufferSlack;
    int failAtRead = -1;
    int stopAtReport = -1;
    int failAtWrite = -1;

    Payload(const char *what_, std::string stream_, DecodeOutcome expected_)
        : what(what_), stream(std::move(stream_)), expected(expected_) {}
};

// Loads the payload's settings into the source, decodes, and checks for every outcome that the
// reported written count matches the bytes really received and never exceeds the decoded count.
// The source belongs to the caller, who can then look at its output, writes and reports.
KX::DecodeResult Decode(const Payload &p, kxtest::MemorySource &source,
                        const ISzAlloc *memory = nullptr) {
    source.data = p.stream;
    source.readSizes = p.readSizes;
    source.failAtRead = p.failAtRead;
    source.stopAtReport = p.stopAtReport;
    source.failAtWrite = p.failAtWrite;
    KX::DecodeResult result = KX::DecodeEntryData(p.property, p.room, source.callbacks(), memory);
    EXPECT_EQ(result.writtenCount, source.output.size()) << p.what;
    EXPECT_LE(result.writtenCount, result.outputCount) << p.what;
    return result;
}

// The bytes each pass decodes when the whole file lies in one buffer, the
// stream arriving in reads of `readSize`: what the stage-2 reports must carry
// whatever the window.
std::vector<uint32_t> OneBufferPasses(const std::string &stream, uint8_t property, size_t outputSize,
                                      size_t readSize) {
    // The whole output serves as the dictionary, so nothing wraps and the position only grows.
    // That makes this an independent reference for the extractor's windowed loop.
    std::vector<uint8_t> output(outputSize);
    CLzma2Dec state;
    Lzma2Dec_Construct(&state);
    const ISzAlloc heap = {[](ISzAllocPtr, size_t n) { return std::malloc(n); },
                           [](ISzAllocPtr, void *a) { std::free(a); }};
    std::vector<uint32_t> passes;
    // The empty list returned here cannot match real reports, so a failed allocation shows up as a
    // failed comparison.
    if (Lzma2Dec_AllocateProbs(&state, property, &heap) != SZ_OK) return passes;
    state.decoder.dic = output.data();
    state.decoder.dicBufSize = outputSize;
    Lzma2Dec_Init(&state);
    for (size_t at = 0; at < stream.size(); at += readSize) {
        // The length goes in as the bytes on offer and comes back as the bytes used. It can be
        // ignored afterwards because, with room for the whole file, the decoder takes each read
        // completely until the end mark.
        SizeT before = state.decoder.dicPos;
        SizeT length = std::min(readSize, stream.size() - at);
        ELzmaStatus status;
        // LZMA_FINISH_END makes the decoder read on to the end byte even when the output is
        // already full, which happens when outputSize is exactly the file's size.
        if (Lzma2Dec_DecodeToDic(&state, outputSize, reinterpret_cast<const Byte *>(stream.data()) + at,
                                 &length, LZMA_FINISH_END, &status) != SZ_OK)
            break;
        // A pass that yields nothing, such as a read holding just the end byte, is still recorded,
        // as 0.
        passes.push_back(uint32_t(state.decoder.dicPos - before));
        if (status == LZMA_STATUS_FINISHED_WITH_MARK) break;
    }
    // Frees the probability tables alone, since the dictionary is the vector's memory and not the
    // decoder's.
    Lzma2Dec_FreeProbs(&state, &heap);
    return passes;
}

TEST(KxDecodeLoop, AFileThatFitsTheWindowIsWrittenOnceWithOneReportPerPass) {
    kxtest::MemorySource source;
    Payload good("good", Stream(), DecodeOutcome::Complete);
    KX::DecodeResult result = Decode(good, source);
    ASSERT_EQ(result.outcome, DecodeOutcome::Complete);
    ASSERT_EQ(result.outputCount, Source().size());
    EXPECT_EQ(source.output, Source());
    EXPECT_EQ(source.writes.size(), 1u);
    // The reports must match pass by pass, not just in total, so that progress advances evenly
    // with the reads.
    EXPECT_EQ(source.reports,
              OneBufferPasses(Stream(), 0x18, Source().size() + KX::kBufferSlack, KX::kChunkBytes));
    EXPECT_EQ(std::accumulate(source.reports.begin(), source.reports.end(), uint64_t(0)),
              Source().size());
}

// Streams longer than their window: matches reaching back across the wrap, a
// match cut at the window's end, stored chunks; each pass still reports what
// it decoded, and the pieces handed out join up to the file.
TEST(KxDecodeLoop, LongerFilesStreamThroughTheWindow) {
    const uint32_t kSmallDictionary = 1u << 16;
    const uint8_t smallProperty = KX::PropertyByteFor(kSmallDictionary);
    std::string repetitive;
    // The seeds cycle through five values, and five pieces in a row hold at most 35,000 bytes of
    // text and under 1,500 of x. A seed therefore returns within the 64 KiB dictionary, often
    // across a wrap.
    for (int i = 0; repetitive.size() < 900000; ++i)
        repetitive += test::TextBytes(3000 + i % 7 * 1000, 11 + i % 5) + std::string(i % 300, 'x');
    const std::string large = test::NoiseBytes(20u << 20, 9);

    // A window of 0 marks the case whose window grows to hold the whole file, which is then
    // written once.
    struct Case {
        const char *what;
        std::string source;
        std::string stream;
        uint8_t property;
        size_t window;
        uint32_t readSize;
    };
    std::vector<Case> cases = {
        {"64 KiB dictionary, whole chunks", repetitive, kxtest::EncodeWithDictionary(repetitive, kSmallDictionary),
         smallProperty, kSmallDictionary, KX::kChunkBytes},
        {"64 KiB dictionary, odd reads", repetitive, kxtest::EncodeWithDictionary(repetitive, kSmallDictionary),
         smallProperty, kSmallDictionary, 777},
        {"20 MiB of stored chunks, 16 MiB window", large, kxtest::StoredStream(large), 0x18, 1u << 24,
         KX::kChunkBytes},
        {"20 MiB of stored chunks, a 4 GiB dictionary grows the window", large,
         kxtest::StoredStream(large), 40, 0, KX::kChunkBytes},
    };
    for (const Case &c : cases) {
        ASSERT_FALSE(c.stream.empty()) << c.what;
        kxtest::MemorySource source;
        Payload p(c.what, c.stream, DecodeOutcome::Complete);
        p.property = c.property;
        p.room = c.source.size() + KX::kBufferSlack;
        p.readSizes = {c.readSize};
        KX::DecodeResult result = Decode(p, source);
        ASSERT_EQ(result.outcome, DecodeOutcome::Complete) << c.what;
        EXPECT_EQ(result.outputCount, c.source.size()) << c.what;
        // Compared as a plain truth value so that a mismatch does not print megabytes of data.
        EXPECT_TRUE(source.output == c.source) << c.what << ": decoded bytes differ";
        EXPECT_EQ(source.reports, OneBufferPasses(c.stream, c.property, c.source.size(), c.readSize))
            << c.what;
        if (c.window) {
            // Rounded up: 20 MiB through a 16 MiB window makes 2 pieces, and the repetitive text,
            // between 900,000 and 909,299 bytes, makes 14 pieces of 64 KiB.
            size_t pieces = (c.source.size() + c.window - 1) / c.window;
            EXPECT_EQ(source.writes.size(), pieces) << c.what;
            for (size_t length : source.writes) EXPECT_LE(length, c.window) << c.what;
        } else {
            EXPECT_EQ(source.writes.size(), 1u) << c.what;
        }
    }
}

// The room is a hard limit on decoded bytes: a file that fills it exactly passes, and one byte
// less fails with the count stopped at the room.
TEST(KxDecodeLoop, DeclaredSizeMayFallShortByTheSlackOnly) {
    kxtest::MemorySource source;
    Payload exact("room holds the file exactly", Stream(), DecodeOutcome::Complete);
    exact.room = Source().size();
    EXPECT_EQ(Decode(exact, source).outcome, DecodeOutcome::Complete);

    // Past the room the entry fails, whether the room ends inside the first
    // window or after the window has wrapped.
    const std::string large = test::NoiseBytes(17u << 20, 4);
    std::string stored = kxtest::StoredStream(large);
    // 349,999 ends inside the first window; 17 MiB less one byte ends after the 16 MiB window has
    // wrapped.
    for (uint64_t room : {uint64_t(Source().size() - 1), uint64_t(large.size() - 1)}) {
        bool small = room < large.size() - 1;
        Payload p(small ? "room one byte short" : "room one byte short after a wrap",
                  small ? Stream() : stored, DecodeOutcome::PastRoom);
        p.room = room;
        kxtest::MemorySource other;
        KX::DecodeResult result = Decode(p, other);
        EXPECT_EQ(result.outcome, DecodeOutcome::PastRoom) << p.what;
        EXPECT_EQ(result.outputCount, room) << p.what;
    }
}

TEST(KxDecodeLoop, AHugeSizeTextOverASmallPayloadDecodes) {
    // 4 GiB of room and a 4 GiB dictionary: the window starts small.
    std::string stream = kxtest::StoredStream("a few bytes");
    kxtest::MemorySource source;
    Payload p("huge size text", stream, DecodeOutcome::Complete);
    p.property = 40;
    p.room = KX::OutputRoom(0xFFFFFFFFu);
    EXPECT_EQ(Decode(p, source).outcome, DecodeOutcome::Complete);
    EXPECT_EQ(source.output, "a few bytes");
    // A capacity of 0 stands for no window yet, so this bounds the first allocation however large
    // the claimed size is.
    EXPECT_LE(KX::NextWindowCapacity(0, p.room), KX::kFirstWindowBytes);
}

TEST(KxDecodeLoop, WindowSizeIsTheSmallerOfDictionaryAndRoom) {
    // The room wins here, the dictionary in the next two checks.
    EXPECT_EQ(KX::WindowSize(1u << 24, 5000), 5000u);
    EXPECT_EQ(KX::WindowSize(1u << 24, KX::OutputRoom(0xFFFFFFFFu)), 1u << 24);
    EXPECT_EQ(KX::WindowSize(0xFFFFFFFFu, KX::OutputRoom(0xFFFFFFFFu)), 0xFFFFFFFFu);
    // Growth by doubling from the first window, never past the full size.
    EXPECT_EQ(KX::NextWindowCapacity(0, 5000), 5000u);
    EXPECT_EQ(KX::NextWindowCapacity(0, 1u << 30), KX::kFirstWindowBytes);
    EXPECT_EQ(KX::NextWindowCapacity(KX::kFirstWindowBytes, 1u << 30), KX::kFirstWindowBytes * 2);
    // Doubling would overshoot, so the capacity is cut to the full size, one byte above the first
    // window.
    EXPECT_EQ(KX::NextWindowCapacity(KX::kFirstWindowBytes, KX::kFirstWindowBytes + 1),
              KX::kFirstWindowBytes + 1);
}

TEST(KxDecodeLoop, BadPayloadsFail) {
    const std::string &s = Stream();
    // Without its end byte the stream can be continued; with it, the decoder would stop before
    // reaching the second dictionary reset.
    std::string withoutEnd = s.substr(0, s.size() - 1);
    // A second stream after the first: its first chunk resets the dictionary again.
    std::string secondReset = withoutEnd + kxtest::Encode("another file's bytes").substr(1);
    // 17 MiB, so that a second window is needed after the first 16 MiB one.
    const std::string large = test::NoiseBytes(17u << 20, 6);
    const std::string stored = kxtest::StoredStream(large);

    using O = DecodeOutcome;
    // The settings below address these payloads by position, so a new one belongs at the end, or
    // the indexes must move with it.
    std::vector<Payload> payloads = {
        {"empty stream: the end byte alone", std::string(1, '\0'), O::Complete},
        {"nothing after the property byte", "", O::MissingEndMark},
        {"no end byte", withoutEnd, O::MissingEndMark},
        {"truncated inside a chunk", s.substr(0, s.size() / 2), O::MissingEndMark},
        {"bytes after the end byte in the same read", s + "trailing", O::Complete},
        {"bytes after the end byte in a later read", s + "trailing", O::NoProgress},
        {"property byte 41", s, O::InvalidProperty},
        {"later dictionary reset", secondReset, O::LaterDictionaryReset},
        {"invalid control byte", "\x03garbage", O::DataError},
        {"first chunk does not reset the dictionary", std::string("\x02\x00\x00" "A\x00", 5),
         O::DataError},
        {"read error", s, O::ReadError},
        {"stopped at the first report", s, O::Stopped},
        {"the first write refused", s, O::WriteError},
        {"the second window's write refused", stored, O::WriteError},
        {"no end byte after a wrap", stored.substr(0, stored.size() - 1), O::MissingEndMark},
    };
    // Sized to take in the end byte together with the eight bytes of "trailing".
    payloads[4].readSizes = {uint32_t(s.size() + 8)};
    // Reads that end exactly at the end byte, so the trailing bytes come later.
    payloads[5].readSizes.assign(s.size() / KX::kChunkBytes, KX::kChunkBytes);
    // Full chunks plus this remainder add up to exactly s.size(); the next read is the one that
    // meets the trailing bytes.
    payloads[5].readSizes.push_back(uint32_t(s.size() % KX::kChunkBytes));
    payloads[5].readSizes.push_back(KX::kChunkBytes);
    // 40 is the highest property byte LZMA2 defines.
    payloads[6].property = 41;
    payloads[10].failAtRead = 1;
    payloads[11].stopAtReport = 0;
    payloads[12].failAtWrite = 0;
    payloads[13].failAtWrite = 1;
    // The default room fits only Source(), so these 17 MiB streams would otherwise end as PastRoom
    // before reaching the failure under test.
    payloads[13].room = payloads[14].room = large.size() + KX::kBufferSlack;

    // One keeper of the decoder's blocks across all of them, as the extractor
    // keeps it across its entries: every outcome gives the blocks back, and a
    // decoder on reused blocks decodes as one on fresh ones.
    KX::KeptHeapBlocks memory;
    for (const Payload &p : payloads) {
        kxtest::MemorySource source;
        KX::DecodeResult result = Decode(p, source, memory.allocator());
        EXPECT_EQ(result.outcome, p.expected) << p.what;
        EXPECT_EQ(memory.liveCount(), 0u) << p.what << ": a block was not given back";
        if (p.expected == O::InvalidProperty) {
            // The property byte is judged before any input is read.
            EXPECT_EQ(source.reads, 0u);
        } else if (p.expected == O::Stopped) {
            EXPECT_EQ(source.reports.size(), 1u);
        } else if (p.expected == O::Complete) {
            // The lone end byte is a valid stream for an empty file; the other complete payload
            // yields all of Source().
            EXPECT_EQ(result.outputCount, p.stream.size() > 1 ? Source().size() : 0u) << p.what;
            EXPECT_TRUE(source.output == Source().substr(0, size_t(result.outputCount))) << p.what;
        } else if (p.expected == O::WriteError) {
            // Only accepted writes count: none when the first is refused, and one full window of
            // 16 MiB when the second is.
            EXPECT_EQ(result.writtenCount, p.failAtWrite == 0 ? 0u : uint64_t(1) << 24) << p.what;
        } else {
            // A file that fits the window is handed out only once its data is done.
            if (p.stream.size() < (1u << 24)) {
                // The stored stream without its end byte is longer than this limit and is left
                // out, because its first window has already been written when the missing end is
                // noticed.
                EXPECT_TRUE(source.output.empty()) << p.what;
            }
        }
    }
    // The count stays at two after all the payloads, so blocks are reused from entry to entry and
    // do not pile up.
    EXPECT_EQ(memory.keptCount(), 2u) << "the input chunk and the probability tables";
}

}  // namespace
