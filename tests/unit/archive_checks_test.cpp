// The pure rules behind the extractors' failure records and the writers'
// entry cap: what an end record says is wrong, whether an entry's data lies
// inside the archive, when a central-directory walk is complete, and when an
// archive is full.
#include <string>
#include <vector>

#include "container/ArchiveChecks.h"
#include "container/EntryCap.h"
#include "TestSupport.h"

namespace {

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
    put16(static_cast<uint32_t>(comment.size()));
    return out + comment;
}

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
        SCOPED_TRACE(c.what);
        std::wstring text = Describe(c.tail);
        EXPECT_NE(text.find(c.reason), std::wstring::npos) << test::Narrow(text);
    }
}

TEST(ArchiveChecks, TheLastEndRecordCountsAndItsPositionIsInTheFile) {
    End first, last;
    first.disk = 7;
    std::string tail = TailWith(first, 10) + TailWith(last, 5, "comment");
    ArchiveChecks::EndRecord record;
    ASSERT_TRUE(ArchiveChecks::FindEndRecord(reinterpret_cast<const unsigned char *>(tail.data()), tail.size(),
                                             1000, record));
    EXPECT_EQ(record.disk, 0u);
    EXPECT_EQ(record.position, 1000u + 10 + 22 + 5);
    EXPECT_EQ(record.entries, 3u);
    EXPECT_EQ(record.centralDirectorySize, 150u);
}

TEST(ArchiveChecks, WhyAnEntryCannotBeOpened) {
    EXPECT_NE(ArchiveChecks::DescribeUnopenedEntry(true).find(L"cannot be read"), std::wstring::npos);
    EXPECT_NE(ArchiveChecks::DescribeUnopenedEntry(false).find(L"local header"), std::wstring::npos);
}

TEST(ArchiveChecks, EntryDataMustEndInsideTheArchive) {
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
    EXPECT_FALSE(ArchiveChecks::WalkIsComplete(2, 0xFFFF));
}

TEST(EntryCap, FullAfter65535EntriesWithOneFirstRefusal) {
    EntryCap cap;
    bool first = true;
    for (unsigned long i = 0; i < EntryCap::kMostEntries; ++i) {
        ASSERT_TRUE(cap.roomForOne(first)) << i;
        ASSERT_FALSE(first);
        cap.added();
    }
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

TEST(EntryCap, RoomAskedForButNotUsedIsNotCounted) {
    // A file skipped after the question (by the host, or unreadable) takes no entry.
    EntryCap cap;
    bool first = false;
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(cap.roomForOne(first));
    EXPECT_EQ(cap.count(), 0u);
    EXPECT_FALSE(cap.full());
}

}  // namespace
