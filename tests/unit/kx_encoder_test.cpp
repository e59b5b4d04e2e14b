// The LZMA2 file encoder: settings in effect, stream shape, failures, threads.
#include "kx_test_streams.h"
#include "TestSupport.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstring>

namespace {

using kxtest::Encode;
using kxtest::Lzma2Chunk;
using kxtest::MemoryInStream;
using kxtest::MemoryOutStream;
using kxtest::ReadChunks;

// The settings that shape the stream's format, whatever the expected size.
void ExpectFormatSettings(const CLzma2EncProps &props) {
    const CLzmaEncProps &lzma = props.lzmaProps;
    EXPECT_EQ(lzma.level, 5);
    EXPECT_EQ(lzma.lc, 3);
    EXPECT_EQ(lzma.lp, 0);
    EXPECT_EQ(lzma.pb, 2);
    EXPECT_EQ(lzma.algo, 1);
    EXPECT_EQ(lzma.fb, 32);
    EXPECT_EQ(lzma.btMode, 1);
    EXPECT_EQ(lzma.numHashBytes, 4);
    EXPECT_EQ(lzma.mc, 32u);
    EXPECT_EQ(lzma.writeEndMark, 0u);
    EXPECT_EQ(props.blockSize, LZMA2_ENC_PROPS_BLOCK_SIZE_SOLID);
    EXPECT_EQ(props.numBlockThreads_Max, 1);
    EXPECT_EQ(props.numBlockThreads_Reduced, 1);
}

TEST(KxEncoderProps, TheSettingsInEffect) {
    CLzma2EncProps props = KX::EncoderProps();
    const CLzmaEncProps &lzma = props.lzmaProps;
    ExpectFormatSettings(props);
    EXPECT_EQ(lzma.dictSize, 1u << 24);
    EXPECT_EQ(lzma.reduceSize, ~UInt64(0));
    EXPECT_EQ(lzma.numThreads, 2);
    EXPECT_EQ(props.numTotalThreads, 2);
}

// What an expected size may change (dictionary, threads) and what it must not
// (everything that shapes the stream's format).
TEST(KxEncoderProps, AnExpectedSizeShrinksOnlyTheDictionaryAndTheThreads) {
    const uint64_t dictionary = KX::kDictionarySize;
    const uint64_t sizes[] = {0,
                              1,
                              4095,
                              4096,
                              5000,
                              KX::kTwoThreadsFrom - 1,
                              KX::kTwoThreadsFrom,
                              dictionary - 1,
                              dictionary,
                              dictionary + 1,
                              40u << 20,
                              KX::kUnknownSize};
    for (uint64_t size : sizes) {
        SCOPED_TRACE(testing::Message() << "expected size " << size);
        CLzma2EncProps props = KX::EncoderProps(size);
        const CLzmaEncProps &lzma = props.lzmaProps;
        // Never beyond what the property byte declares, and always enough to
        // reach back to the start of an input of the expected size.
        EXPECT_LE(lzma.dictSize, dictionary);
        EXPECT_GE(uint64_t(lzma.dictSize), std::min(size, dictionary));
        EXPECT_LE(uint64_t(lzma.dictSize), std::max<uint64_t>(size, 4096));
        int threads = size < KX::kTwoThreadsFrom ? 1 : 2;
        EXPECT_EQ(lzma.numThreads, threads);
        EXPECT_EQ(props.numTotalThreads, threads);
        ExpectFormatSettings(props);
    }
}

// The shape of one entry's data: property byte 24, one block whose first chunk
// alone resets the dictionary and carries lc 3 lp 0 pb 2, the end byte; and
// the data decodes back to the source.
void ExpectOneBlockThatDecodes(const std::string &source, const std::string &data) {
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(uint8_t(data[0]), 0x18);
    bool complete = false;
    std::vector<Lzma2Chunk> chunks = ReadChunks(data.substr(1), complete);
    ASSERT_TRUE(complete);
    uint64_t total = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].resetsDictionary(), i == 0) << "chunk " << i;
        total += chunks[i].unpacked;
    }
    EXPECT_EQ(total, source.size());
    if (!chunks.empty() && chunks[0].control >= 0xE0) {
        EXPECT_EQ(uint8_t(data[1 + 5]), 0x5D);
    }

    kxtest::MemorySource entry;
    entry.data = data.substr(1);
    KX::DecodeResult decoded =
        KX::DecodeEntryData(0x18, KX::OutputRoom(uint32_t(source.size())), entry.callbacks());
    ASSERT_EQ(decoded.outcome, KX::DecodeOutcome::Complete);
    ASSERT_EQ(decoded.outputCount, source.size());
    EXPECT_TRUE(entry.output == source);
}

// Through the counting stream with the same expectation, as EncodeFile reads a file.
std::string EncodeExpecting(const std::string &source, uint64_t expectedSize) {
    MemoryInStream in(source);
    MemoryOutStream out;
    KX::CountingInStream counted;
    KX::InitCountingInStream(counted, &in.vt, expectedSize);
    if (!KX::EncodeLzma2Stream(&counted.vt, &out.vt, expectedSize)) return std::string();
    EXPECT_EQ(in.position, source.size());
    EXPECT_EQ(counted.delivered, source.size());
    return out.bytes;
}

TEST(KxEncoderReads, RequestsFollowTheBytesStillExpectedWithinBounds) {
    const size_t small = KX::kSmallestRead, large = KX::kLargestRead;
    const uint64_t MiB = 1u << 20;
    struct Case {
        size_t wanted;
        uint64_t expected, delivered;
        size_t asked;
    } cases[] = {
        {2 * MiB, 5000, 0, small},               // a small file: one modest read
        {2 * MiB, 5000, 5000, small},            // then the read that sees its end
        {2 * MiB, 5000, 9000, small},            // a file that grew: on in modest reads
        {100, 5000, 0, 100},                     // never more than the encoder wants
        {4 * MiB, 10 * MiB, 0, large},           // a large file: capped reads
        {4 * MiB, 10 * MiB, 10 * MiB - 300000, 300000},  // its last part exactly
        {4 * MiB, KX::kUnknownSize, 0, large},   // no expectation
        {0, 5000, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KX::ReadRequestSize(c.wanted, c.expected, c.delivered), c.asked)
            << c.wanted << " wanted, " << c.delivered << " of " << c.expected;
    }
}

// Text whose repeats reach back `distance` bytes: a dictionary smaller than
// that could not find them.
std::string TextRepeatedAfter(size_t distance, size_t size) {
    std::string block = test::TextBytes(distance, 11) + test::NoiseBytes(distance / 4, 12);
    std::string out;
    while (out.size() < size) out += block;
    out.resize(size);
    return out;
}

TEST(KxEncoder, InputsAroundTheDictionaryAndThreadLimitsKeepTheFormat) {
    struct Case {
        size_t size;
        bool noise;
    };
    const Case cases[] = {{1, false},
                          {4095, false},
                          {4097, true},
                          {70000, false},
                          {size_t(KX::kTwoThreadsFrom) - 1, false},
                          {size_t(KX::kTwoThreadsFrom), true},
                          {size_t(KX::kTwoThreadsFrom) + 1, false},
                          {(3u << 20) + 5, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        std::string source = c.noise ? test::NoiseBytes(c.size, 5) : TextRepeatedAfter(c.size / 3 + 1, c.size);
        std::string data = EncodeExpecting(source, source.size());
        ExpectOneBlockThatDecodes(source, data);
        // The expected size changes speed only: the stream is as compact as
        // with the full dictionary.
        std::string full = EncodeExpecting(source, KX::kUnknownSize);
        EXPECT_LE(data.size(), full.size() + full.size() / 100 + 16);
    }
}

TEST(KxEncoder, AnInputLongerThanExpectedIsStillEncodedWhole) {
    // A file that grows between being measured and being read.
    const uint64_t expectations[] = {0, 1000, KX::kTwoThreadsFrom - 1};
    std::string source = TextRepeatedAfter(600000, 2u << 20);
    for (uint64_t expected : expectations) {
        SCOPED_TRACE(testing::Message() << "expected " << expected);
        ExpectOneBlockThatDecodes(source, EncodeExpecting(source, expected));
    }
}

TEST(KxEncoderMemory, KeepsFewSmallBlocksAndHandsOutOnlyFittingOnes) {
    const size_t MiB = 1u << 20;
    EXPECT_TRUE(KX::KeepFreedBlock(2 * MiB, 0, 0));
    EXPECT_TRUE(KX::KeepFreedBlock(KX::kKeptBytes, 0, 0));
    EXPECT_FALSE(KX::KeepFreedBlock(KX::kKeptBytes + 1, 0, 0));       // a large encoder's block
    EXPECT_FALSE(KX::KeepFreedBlock(MiB, KX::kKeptBlocks, 4 * MiB));   // no room for another
    EXPECT_FALSE(KX::KeepFreedBlock(2 * MiB, 1, KX::kKeptBytes - MiB)); // the total would grow too large
    EXPECT_TRUE(KX::KeepFreedBlock(MiB, 1, KX::kKeptBytes - MiB));

    const size_t sizes[] = {3 * MiB, 600000, 2 * MiB + 4096, 9 * MiB};
    EXPECT_EQ(KX::PickKeptBlock(sizes, 4, 2 * MiB), 2);        // the smallest that holds it
    EXPECT_EQ(KX::PickKeptBlock(sizes, 4, 560000), 1);
    EXPECT_EQ(KX::PickKeptBlock(sizes, 4, 250000), -1);        // more than twice too large
    EXPECT_EQ(KX::PickKeptBlock(sizes, 4, 10 * MiB), -1);      // none holds it
    EXPECT_EQ(KX::PickKeptBlock(sizes, 0, MiB), -1);
}

// One pool across many encodings, as a writer uses it across its files: the
// streams are byte for byte those of fresh memory, although the reused blocks
// hold the previous file's data, and little is kept between files.
TEST(KxEncoderMemory, ReusedBlocksGiveTheStreamsOfFreshOnes) {
    KX::EncoderMemory memory;
    const size_t sizes[] = {5000, 70000, 4100, 300000, 1, 200000, 5000, 2u << 20, 9000};
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        SCOPED_TRACE(testing::Message() << "input " << i << " of " << sizes[i] << " bytes");
        std::string source = i % 3 == 1 ? test::NoiseBytes(sizes[i], unsigned(i)) : TextRepeatedAfter(sizes[i] / 2 + 1, sizes[i]);
        MemoryInStream in(source);
        MemoryOutStream out;
        ASSERT_TRUE(KX::EncodeLzma2Stream(&in.vt, &out.vt, source.size(), &memory));
        EXPECT_EQ(out.bytes, EncodeExpecting(source, source.size()));
        ExpectOneBlockThatDecodes(source, out.bytes);
        EXPECT_LE(memory.keptCount(), KX::kKeptBlocks);
        EXPECT_GT(memory.keptCount(), 0u);
        // The small blocks are all given back and kept for the next file.
        EXPECT_EQ(memory.smallBlocks().liveCount(), 0u);
        EXPECT_GE(memory.smallBlocks().keptCount(), 4u);
    }
    // A file of unknown size takes the whole dictionary: its blocks are too
    // large to keep, and what was kept is given back before they are taken.
    std::string large = test::TextBytes(300000, 9);
    MemoryInStream in(large);
    MemoryOutStream out;
    ASSERT_TRUE(KX::EncodeLzma2Stream(&in.vt, &out.vt, KX::kUnknownSize, &memory));
    ExpectOneBlockThatDecodes(large, out.bytes);
    EXPECT_LE(memory.keptCount(), 2u);
    memory.release();
    EXPECT_EQ(memory.keptCount(), 0u);
    EXPECT_EQ(memory.smallBlocks().keptCount(), 0u);
}

TEST(KxEncoder, EmptyInputGivesThePropertyByteAndTheEndByte) {
    EXPECT_EQ(Encode(""), std::string("\x18\x00", 2));
}

TEST(KxEncoder, OneByteGivesOneChunkThatResetsTheDictionary) {
    std::string data = Encode("A");
    ASSERT_GE(data.size(), 3u);
    EXPECT_EQ(uint8_t(data[0]), 0x18);
    bool complete = false;
    std::vector<Lzma2Chunk> chunks = ReadChunks(data.substr(1), complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_TRUE(chunks[0].resetsDictionary());
    EXPECT_EQ(chunks[0].unpacked, 1u);
}

TEST(KxEncoder, MixedDataIsOneBlockWithLzmaPropertiesLc3Lp0Pb2AndDecodesBack) {
    // Text and noise alternate so that both LZMA and copy chunks appear.
    std::string source;
    for (unsigned i = 0; i < 6; ++i)
        source += i % 2 ? test::NoiseBytes(700000, i + 3) : test::TextBytes(900000, i + 1);
    MemoryInStream in(source);
    MemoryOutStream out;
    KX::CountingInStream counted;
    KX::InitCountingInStream(counted, &in.vt);
    ASSERT_TRUE(KX::EncodeLzma2Stream(&counted.vt, &out.vt));
    EXPECT_EQ(counted.delivered, source.size());

    bool complete = false;
    std::vector<Lzma2Chunk> chunks = ReadChunks(out.bytes.substr(1), complete);
    ASSERT_TRUE(complete);
    ASSERT_GT(chunks.size(), 2u);
    EXPECT_TRUE(chunks[0].resetsDictionary());
    ASSERT_GE(chunks[0].control, 0xE0);  // an LZMA chunk carrying its properties
    EXPECT_EQ(uint8_t(out.bytes[1 + 5]), 0x5D);
    bool copyChunk = false;
    uint64_t total = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) {
            EXPECT_FALSE(chunks[i].resetsDictionary()) << "chunk " << i;
        }
        EXPECT_LE(chunks[i].unpacked, 2u << 20);
        EXPECT_LE(chunks[i].packed, 65536u);
        copyChunk |= chunks[i].control == 2;
        total += chunks[i].unpacked;
    }
    EXPECT_TRUE(copyChunk);
    EXPECT_EQ(total, source.size());

    kxtest::MemorySource entry;
    entry.data = out.bytes.substr(1);
    KX::DecodeResult decoded =
        KX::DecodeEntryData(0x18, KX::OutputRoom(uint32_t(source.size())), entry.callbacks());
    ASSERT_EQ(decoded.outcome, KX::DecodeOutcome::Complete);
    ASSERT_EQ(decoded.outputCount, source.size());
    EXPECT_TRUE(entry.output == source);
}

TEST(KxEncoder, OutputThatTakesNothingFailsBeforeAnythingIsRead) {
    std::string source = test::TextBytes(100000);
    MemoryInStream in(source);
    MemoryOutStream out;
    out.writesAllowed = 0;
    EXPECT_FALSE(KX::EncodeLzma2Stream(&in.vt, &out.vt));
    EXPECT_EQ(in.position, 0u);
    EXPECT_TRUE(out.bytes.empty());
}

TEST(KxEncoder, ShortWriteAndReadErrorFail) {
    std::string source = test::NoiseBytes(300000);
    {
        MemoryInStream in(source);
        MemoryOutStream out;
        out.writesAllowed = 2;  // the property byte and one chunk
        EXPECT_FALSE(KX::EncodeLzma2Stream(&in.vt, &out.vt));
    }
    {
        MemoryInStream in(source);
        in.failNextRead = true;
        MemoryOutStream out;
        EXPECT_FALSE(KX::EncodeLzma2Stream(&in.vt, &out.vt));
    }
}

TEST(KxEncoder, FileStreamsCountTheSourceAndAFailingReadFails) {
    test::TempDir dir;
    std::string source = test::TextBytes(5u << 20);  // reads beyond one 4 MiB system call
    ASSERT_TRUE(dir.file(L"in.txt", source));
    {
        HANDLE in = CreateFileW((dir / L"in.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
        HANDLE out = CreateFileW((dir / L"out.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(in, INVALID_HANDLE_VALUE);
        ASSERT_NE(out, INVALID_HANDLE_VALUE);
        uint64_t count = 0;
        EXPECT_TRUE(KX::EncodeFile(in, out, count));
        EXPECT_EQ(count, source.size());
        CloseHandle(in);
        CloseHandle(out);
        std::string written;
        ASSERT_TRUE(test::ReadFileBytes(dir / L"out.bin", written));
        EXPECT_EQ(written.substr(0, 1), "\x18");
        EXPECT_EQ(written.back(), '\0');
    }
    {
        // A handle without read access makes every ReadFile fail.
        HANDLE in = CreateFileW((dir / L"in.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
        HANDLE out = CreateFileW((dir / L"out2.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
        uint64_t count = 99;
        EXPECT_FALSE(KX::EncodeFile(in, out, count));
        EXPECT_EQ(count, 0u);
        CloseHandle(in);
        CloseHandle(out);
    }
}

int ThreadsOfThisProcess() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

TEST(KxEncoder, RepeatedCallsLeaveNoThreadsBehind) {
    std::string source = test::TextBytes(2u << 20);
    Encode(source);  // anything the runtime starts once is started now
    int before = ThreadsOfThisProcess();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(Encode(source).empty());
    EXPECT_EQ(ThreadsOfThisProcess(), before);
}

}  // namespace

namespace {

std::string EncodeBesideWorkers(const std::string &source, bool besideWorkers) {
    MemoryInStream in(source);
    MemoryOutStream out;
    if (!KX::EncodeLzma2Stream(&in.vt, &out.vt, source.size(), nullptr, nullptr, besideWorkers))
        return std::string();
    return out.bytes;
}

TEST(KxEncoder, BesideOtherWorkersOneMatchFinderThreadGivesTheSameStream) {
    const size_t sizes[] = {size_t(KX::kTwoThreadsFrom), 700000, (3u << 20) + 11};
    for (size_t size : sizes) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        EXPECT_EQ(KX::EncoderProps(size, false).lzmaProps.numThreads, 2);
        EXPECT_EQ(KX::EncoderProps(size, true).lzmaProps.numThreads, 1);
        std::string source = TextRepeatedAfter(size / 3 + 1, size) + test::NoiseBytes(size / 7, 3);
        std::string two = EncodeBesideWorkers(source, false);
        ASSERT_FALSE(two.empty());
        EXPECT_TRUE(EncodeBesideWorkers(source, true) == two);
    }
    EXPECT_EQ(KX::EncoderProps(KX::kTwoThreadsBesideWorkers, true).lzmaProps.numThreads, 2);
    EXPECT_LT(KX::EncoderMemoryEstimate(1u << 20, true), KX::EncoderMemoryEstimate(1u << 20, false));
    EXPECT_GT(KX::EncoderMemoryEstimate(KX::kUnknownSize), size_t(180) << 20);
}

}  // namespace
