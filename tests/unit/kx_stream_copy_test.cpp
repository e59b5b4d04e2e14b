// The writer's copy of a compressed temporary file into its entry.
#include "kx/KXFormat.h"
#include "kx/StreamCopy.h"
#include "TestSupport.h"

namespace {

// Plays source, entry and progress receiver for one copy, and records the length of each write and
// report. The default of -1 matches no call number, so nothing fails or stops unless a test asks
// for it.
struct Copy {
    std::string data;
    size_t position = 0;
    int failReadAt = -1;   // this read (0-based) fails
    int writeStatusAt = -1;  // this write (0-based) returns an error
    int stopAtReport = -1;
    int reads = 0;
    std::vector<uint32_t> written;
    std::vector<uint32_t> reported;

    // The object passes itself as the context, so it must outlive the copy.
    KX::CopyCallbacks callbacks() { return {this, Read, Write, Report}; }

    static bool Read(void *context, uint8_t *buffer, uint32_t capacity, uint32_t &got) {
        auto *c = static_cast<Copy *>(context);
        // The count rises even for the failing read, which moves no data and leaves got unset.
        if (c->reads++ == c->failReadAt) return false;
        // Once the data is used up this gives 0 with a successful return, which is how the copy
        // learns of the end.
        got = uint32_t(std::min<size_t>(capacity, c->data.size() - c->position));
        std::copy(c->data.data() + c->position, c->data.data() + c->position + got, buffer);
        c->position += got;
        return true;
    }
    static int Write(void *context, const uint8_t *, uint32_t length) {
        auto *c = static_cast<Copy *>(context);
        // Recorded before the status is chosen, so a failing write is counted too.
        c->written.push_back(length);
        return int(c->written.size() - 1) == c->writeStatusAt ? -7 : 0;
    }
    static int Report(void *context, uint32_t length) {
        auto *c = static_cast<Copy *>(context);
        c->reported.push_back(length);
        // Any answer but a continue stops the data: 3, none of the named answers, too.
        return int(c->reported.size() - 1) == c->stopAtReport ? 3 : DADEZ_PROGRESS_CONTINUE;
    }
};

TEST(KxStreamCopy, ChunksOf64KiBEachWrittenThenReported) {
    Copy copy;
    // Two full chunks and a remainder: 131172 bytes arrive as 65536, 65536 and 100.
    copy.data = test::NoiseBytes(2 * KX::kChunkBytes + 100);
    EXPECT_EQ(KX::CopyIntoEntry(copy.callbacks()), 0);
    std::vector<uint32_t> expected = {KX::kChunkBytes, KX::kChunkBytes, 100};
    EXPECT_EQ(copy.written, expected);
    EXPECT_EQ(copy.reported, expected);
}

TEST(KxStreamCopy, AFailedReadFailsTheEntryInsteadOfEndingIt) {
    Copy copy;
    copy.data = test::NoiseBytes(3 * KX::kChunkBytes);
    // The second read fails, after the first chunk has been written. A distinct result keeps this
    // from passing for a normal end of data.
    copy.failReadAt = 1;
    EXPECT_EQ(KX::CopyIntoEntry(copy.callbacks()), KX::kCopyReadFailed);
    EXPECT_EQ(copy.written.size(), 1u);
}

TEST(KxStreamCopy, AStopAnswerEndsAfterTheReportedChunkAndAWriteErrorAfterItsReport) {
    Copy stopped;
    stopped.data = test::NoiseBytes(3 * KX::kChunkBytes);
    stopped.stopAtReport = 0;
    EXPECT_EQ(KX::CopyIntoEntry(stopped.callbacks()), KX::kCopyStopped);
    // The stop answers the report on chunk 0, which is already written by then, so one write
    // remains on record.
    EXPECT_EQ(stopped.written.size(), 1u);

    Copy failing;
    failing.data = test::NoiseBytes(3 * KX::kChunkBytes);
    failing.writeStatusAt = 1;
    EXPECT_EQ(KX::CopyIntoEntry(failing.callbacks()), -7);
    EXPECT_EQ(failing.written.size(), 2u);
    // The second write fails, yet its chunk is still reported before the copy ends with the
    // write's own status, -7.
    EXPECT_EQ(failing.reported.size(), 2u);
}

TEST(KxStreamCopy, EmptyDataWritesNothing) {
    Copy copy;
    // The first read already delivers 0 bytes, so the copy succeeds without a write or a report.
    EXPECT_EQ(KX::CopyIntoEntry(copy.callbacks()), 0);
    EXPECT_TRUE(copy.written.empty());
    EXPECT_TRUE(copy.reported.empty());
}

}  // namespace
