// The pure rules behind the extractors' failure records and the writers'
// entry cap: what an end record says is wrong, whether an entry's data lies
// inside the archive, when a central-directory walk is complete, and when an
// archive is full.
#include <string>
#include <vector>

#include "container/ArchiveChecks.h"
#include "container/ArchiveOpening.h"
#include "container/EntryCap.h"
#include "TestSupport.h"

namespace {

// The defaults agree with one another: 150 bytes of directory at offset 100 end at 250, just where
// TailWith's default prefix puts the record. A test that changes one field therefore brings in one
// fault.
struct End {
    uint32_t disk = 0, centralDisk = 0, onDisk = 3, entries = 3, size = 150, offset = 100;
};

// `prefix` bytes, then an end record, then `comment` bytes.
std::string TailWith(const End &e, size_t prefix = 250, const std::string &comment = "") {
    std::string out(prefix, 'x');
    auto put16 = [&](uint32_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    // Low half first, so that together with put16 the value comes out little-endian, as ZIP stores
    // it.
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    put32(0x06054B50);
    put16(e.disk);
    put16(e.centralDisk);
    put16(e.onDisk);
    put16(e.entries);
    put32(e.size);
    put32(e.offset);
    // put16 keeps the low 16 bits only, so a comment may have at most 65,535 bytes.
    put16(static_cast<uint32_t>(comment.size()));
    return out + comment;
}

// tailOffset is where the tail begins in the file; positions in the text are counted from the
// file's start, not the tail's.
std::wstring Describe(const std::string &tail, uint64_t tailOffset = 0) {
    return ArchiveChecks::DescribeUnreadableArchive(reinterpret_cast<const unsigned char *>(tail.data()),
                                                    tail.size(), tailOffset);
}

TEST(ArchiveChecks, WhatAnEndRecordSaysIsWrong) {
    End split;
    split.disk = 1;
    End otherDisk;
    otherDisk.centralDisk = 2;
    End counts;
    counts.onDisk = 2;
    End outside;
    outside.offset = 200;  // 200 + 150 bytes run past the record at 250
    const struct {
        const char *what;
        std::string tail;
        const wchar_t *reason;
    } cases[] = {
        {"no record", std::string(300, 'z'), L"no end-of-central-directory record was found"},
        {"too short for a record", "PK\x05\x06", L"no end-of-central-directory record was found"},
        {"split archive", TailWith(split), L"names disk 1 with the central directory on disk 0"},
        {"central directory on another disk", TailWith(otherDisk), L"on disk 2"},
        {"counts that disagree", TailWith(counts), L"counts 2 entries on this disk but 3 in all"},
        {"central directory past the record", TailWith(outside), L"(150 bytes at offset 200) runs past its end record at offset 250"},
        {"nothing this check can name", TailWith(End()), L"its central directory cannot be read"},
    };
    for (const auto &c : cases) {
        // The rows share one loop, so the trace names the row that failed.
        SCOPED_TRACE(c.what);
        std::wstring text = Describe(c.tail);
        // Only a part of the text is compared, so the wording around the reason may change without
        // breaking the test.
        EXPECT_NE(text.find(c.reason), std::wstring::npos) << test::Narrow(text);
    }
}

TEST(ArchiveChecks, TheLastEndRecordCountsAndItsPositionIsInTheFile) {
    End first, last;
    first.disk = 7;
    // The first record carries disk 7 and the last disk 0, so the disk number alone shows which of
    // them was read. The second record's comment is 7 bytes long and reaches the end of the tail.
    std::string tail = TailWith(first, 10) + TailWith(last, 5, "comment");
    ArchiveChecks::EndRecord record;
    ASSERT_TRUE(ArchiveChecks::FindEndRecord(reinterpret_cast<const unsigned char *>(tail.data()), tail.size(),
                                             1000, record));
    EXPECT_EQ(record.disk, 0u);
    // The tail starts at 1000 in the file; before the last record lie 10 bytes of prefix, the
    // first record's 22 and 5 more, which makes 1037.
    EXPECT_EQ(record.position, 1000u + 10 + 22 + 5);
    EXPECT_EQ(record.entries, 3u);
    EXPECT_EQ(record.centralDirectorySize, 150u);
}

TEST(ArchiveChecks, WhyAnEntryCannotBeOpened) {
    EXPECT_NE(ArchiveChecks::DescribeUnopenedEntry(true).find(L"cannot be read"), std::wstring::npos);
    EXPECT_NE(ArchiveChecks::DescribeUnopenedEntry(false).find(L"local header"), std::wstring::npos);
}

TEST(ArchiveChecks, EntryDataMustEndInsideTheArchive) {
    // 100 + 900 ends exactly at the archive's size of 1000 and fits; one byte more does not. Empty
    // data may begin at the very end (1000), but not behind it (1001).
    EXPECT_TRUE(ArchiveChecks::DataFitsArchive(100, 900, 1000));
    EXPECT_TRUE(ArchiveChecks::DataFitsArchive(1000, 0, 1000));
    EXPECT_FALSE(ArchiveChecks::DataFitsArchive(100, 901, 1000));
    EXPECT_FALSE(ArchiveChecks::DataFitsArchive(1001, 0, 1000));
    EXPECT_FALSE(ArchiveChecks::DataFitsArchive(100, 0xFFFFFFFFull, 1000));
    // No wrap-around for sizes near the top of the range.
    EXPECT_FALSE(ArchiveChecks::DataFitsArchive(~0ull, 2, ~0ull));
}

TEST(ArchiveChecks, AWalkIsCompleteOnceItReachedTheCount) {
    EXPECT_TRUE(ArchiveChecks::WalkIsComplete(3, 3));
    EXPECT_FALSE(ArchiveChecks::WalkIsComplete(1, 3));
    EXPECT_FALSE(ArchiveChecks::WalkIsComplete(3, 1000));
    // A count of 0xFFFF may stand for more entries than it says.
    EXPECT_TRUE(ArchiveChecks::WalkIsComplete(70000, 0xFFFF));
    // The count of 0xFFFF is still a lower bound: 70,000 entries walked satisfy it, two do not.
    EXPECT_FALSE(ArchiveChecks::WalkIsComplete(2, 0xFFFF));
}

// Room is asked for with roomForOne and taken with added, in that order for each entry. The flag
// is an output: it is set by the first refusal and cleared by every other answer seen here.
TEST(EntryCap, FullAfter65535EntriesWithOneFirstRefusal) {
    EntryCap cap;
    // Starts as true, so the loop's first check proves that a granted request clears it.
    bool first = true;
    for (unsigned long i = 0; i < EntryCap::kMostEntries; ++i) {
        ASSERT_TRUE(cap.roomForOne(first)) << i;
        ASSERT_FALSE(first);
        cap.added();
    }
    // Reaching the most entries does not yet make the archive full; it is the refusal of one more
    // that does. An archive of exactly kMostEntries files thus ends without being called full.
    EXPECT_FALSE(cap.full());
    EXPECT_FALSE(cap.roomForOne(first));
    EXPECT_TRUE(first);
    EXPECT_TRUE(cap.full());
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(cap.roomForOne(first));
        EXPECT_FALSE(first);  // the archive is full only once
    }
    EXPECT_EQ(cap.count(), EntryCap::kMostEntries);
}

// The pointer leads into the string itself. A temporary passed here lives only to the end of the
// full expression, so the result must be used within the same call and not stored.
const unsigned char *Bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// Lowest byte first, as ZIP fields are stored: Le(300, 4) gives 2C 01 00 00.
std::string Le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

TEST(EndRecordSearch, TheRecordWhoseCommentReachesTheEndIsFoundAtAnyCommentLength) {
    End e;
    // With the record's own 22 bytes, 65,513 and 65,514 make 65,535 and 65,536, the two sides of
    // 64 KiB; 65,535 is the longest comment the 16-bit length field can name.
    for (size_t length : {0u, 5u, 65513u, 65514u, 65535u}) {
        SCOPED_TRACE(length);
        std::string tail = TailWith(e, 0, std::string(length, 'c'));
        // A value the search cannot give here, so that a call which left it untouched would be
        // noticed.
        uint64_t position = 99;
        // The file is said to be 1000 bytes longer than the tail, so the tail begins at 1000, and
        // so does the record at its front.
        ASSERT_TRUE(LocateEndRecord(Bytes(tail), tail.size(), tail.size() + 1000, position));
        EXPECT_EQ(position, 1000u);
    }
    // A signature inside the comment whose own length does not reach the end is passed over.
    std::string comment = std::string(100, 'c') + TailWith(e, 0, "") + std::string(100, 'c');
    // The inner record names no comment but has 100 bytes behind it, so it does not reach the end.
    // The outer one at 40 names 100 + 22 + 100 = 222 bytes and does.
    std::string tail = TailWith(e, 40, comment);
    uint64_t position = 0;
    ASSERT_TRUE(LocateEndRecord(Bytes(tail), tail.size(), tail.size(), position));
    EXPECT_EQ(position, 40u);
    // A comment length that does not reach the end: no record.
    std::string cut = TailWith(e, 40, "abc");
    // The record still names 3 bytes of comment while only 2 are left.
    cut.resize(cut.size() - 1);
    EXPECT_FALSE(LocateEndRecord(Bytes(cut), cut.size(), cut.size(), position));
    // One byte less than the 22 a record takes without its comment.
    EXPECT_FALSE(LocateEndRecord(Bytes(cut), 21, 21, position));
    EXPECT_FALSE(LocateEndRecord(nullptr, 0, 0, position));
}

// A descriptor comes with or without a signature and with 32-bit or 64-bit sizes. Its longest form
// is 4 + 4 + 8 + 8 = 24 bytes, and the rows with shorter forms are filled up to that length.
TEST(ArchiveChecks, ADataDescriptorMustAgreeWithTheCentralHeader) {
    const uint32_t crc = 0x11223344;
    const struct {
        const char *what;
        std::string after;
        uint32_t crc;
        uint64_t compressed, uncompressed;
        bool agrees;
    } cases[] = {
        {"signed, 32-bit sizes", "PK\x07\x08" + Le(crc, 4) + Le(100, 4) + Le(300, 4) + Le(0, 8), crc, 100, 300, true},
        {"unsigned, 32-bit sizes", Le(crc, 4) + Le(100, 4) + Le(300, 4) + Le(0, 12), crc, 100, 300, true},
        {"signed, 64-bit sizes", "PK\x07\x08" + Le(crc, 4) + Le(100, 8) + Le(300, 8), crc, 100, 300, true},
        {"unsigned, 64-bit sizes", Le(crc, 4) + Le(100, 8) + Le(300, 8) + Le(0, 4), crc, 100, 300, true},
        {"the next local header (no descriptor written)", "PK\x03\x04" + std::string(20, 'x'), crc, 100, 300,
         true},
        {"the central directory", "PK\x01\x02" + std::string(20, 'x'), crc, 100, 300, true},
        {"a CRC-32 that reads as the signature, no signature", Le(0x08074B50, 4) + Le(100, 4) + Le(300, 4) +
         Le(0, 12), 0x08074B50, 100, 300, true},
        {"the descriptor of other sizes", "PK\x07\x08" + Le(crc, 4) + Le(20000, 4) + Le(20000, 4) + Le(0, 8), 0,
         0, 0, false},
        {"data where the descriptor should be", std::string(24, 'd'), 0, 0, 0, false},
        {"another CRC-32", "PK\x07\x08" + Le(crc ^ 1, 4) + Le(100, 4) + Le(300, 4) + Le(0, 8), crc, 100, 300,
         false},
        {"nothing (zeros past the end of the file)", std::string(24, '\0'), crc, 100, 300, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The check is given no length, so a shorter row could make it read past the string's end.
        ASSERT_EQ(c.after.size(), ArchiveChecks::kDescriptorBytes);
        EXPECT_EQ(ArchiveChecks::DataEndsAsRecorded(Bytes(c.after), c.crc, c.compressed, c.uncompressed), c.agrees);
    }
}

TEST(ArchiveChecks, AnEncryptedDirectoryIsToldByItsRecordOrItsMaskedLocalHeaders) {
    // The two headers differ in bit 13 of the flags alone (0x2041 against 0x0041), the mark of
    // masked local headers. Each is 30 bytes, a local header without its name.
    std::string local = "PK\x03\x04" + Le(20, 2) + Le(0x2041, 2) + std::string(22, '\0');
    std::string plainLocal = "PK\x03\x04" + Le(20, 2) + Le(0x0041, 2) + std::string(22, '\0');
    // The first argument is what stands where the central directory should begin. This signature
    // there is enough, even with a plain local header.
    EXPECT_TRUE(ArchiveChecks::DirectoryIsEncrypted(Bytes(std::string("PK\x06\x08", 4)), Bytes(plainLocal)));
    EXPECT_TRUE(ArchiveChecks::DirectoryIsEncrypted(Bytes(std::string("xxxx")), Bytes(local)));
    // Without directory bytes, the local header decides alone.
    EXPECT_TRUE(ArchiveChecks::DirectoryIsEncrypted(nullptr, Bytes(local)));
    EXPECT_FALSE(ArchiveChecks::DirectoryIsEncrypted(Bytes(std::string("PK\x01\x02", 4)), Bytes(plainLocal)));
    EXPECT_FALSE(ArchiveChecks::DirectoryIsEncrypted(nullptr, nullptr));
}

TEST(ArchiveChecks, ACentralDirectoryBeyond4GiBNamesThatLimit) {
    // End record of all ones behind a ZIP64 locator whose end record lies beyond 4 GiB.
    End ones;
    // All ones in these fields say that the true values stand in the ZIP64 end record.
    ones.onDisk = ones.entries = 0xFFFF;
    ones.size = ones.offset = 0xFFFFFFFF;
    std::string locator = "PK\x06\x07" + Le(0, 4) + Le((5ull << 30), 8) + Le(1, 4);
    std::string tail = std::string(100, 'x') + locator + TailWith(ones, 0);
    // The tail begins at 6 GiB and the ZIP64 record lies at 5 GiB, outside it, so the text can
    // name only the offset the locator gives, 5 << 30 = 5368709120.
    std::wstring reason = Describe(tail, 6ull << 30);
    EXPECT_NE(reason.find(L"its central directory lies beyond 4 GiB (its ZIP64 end record at offset 5368709120)"),
              std::wstring::npos)
        << test::Narrow(reason);
    // The ZIP64 end record below 4 GiB, within the tail, its directory beyond.
    uint64_t recordAt = 0xFFFFF000ull;
    // The record is 56 bytes, and its size field says 44 because the first 12 are not counted. The
    // directory's offset 0x100000010 is 4 GiB + 16, the 4294967312 expected below.
    std::string end64 = "PK\x06\x06" + Le(44, 8) + Le(45, 2) + Le(45, 2) + Le(0, 4) + Le(0, 4) + Le(1, 8) +
                        Le(1, 8) + Le(80, 8) + Le(0x100000010ull, 8);
    // recordAt is also passed as the tail's offset, so the ZIP64 record is the first thing in the
    // tail and can be read there.
    std::string below = end64 + "PK\x06\x07" + Le(0, 4) + Le(recordAt, 8) + Le(1, 4) + TailWith(ones, 0);
    reason = Describe(below, recordAt);
    EXPECT_NE(reason.find(L"lies beyond 4 GiB (the directory at offset 4294967312)"), std::wstring::npos)
        << test::Narrow(reason);
    // Below 4 GiB altogether: the end record's own fault is told, as before.
    std::string low = "PK\x06\x07" + Le(0, 4) + Le(1000, 8) + Le(1, 4) + TailWith(ones, 0);
    EXPECT_EQ(Describe(low, 5000).find(L"4 GiB"), std::wstring::npos);
}

TEST(EntryCap, RoomAskedForButNotUsedIsNotCounted) {
    // A file skipped after the question (by the host, or unreadable) takes no entry.
    EntryCap cap;
    bool first = false;
    // Well past the cap of 65,535, so questions that counted as entries would be refused before
    // the loop ends.
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(cap.roomForOne(first));
    EXPECT_EQ(cap.count(), 0u);
    EXPECT_FALSE(cap.full());
}

}  // namespace
