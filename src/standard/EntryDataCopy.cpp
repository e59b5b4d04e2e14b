/*
 * Judges how reading an archive entry ended, and reads entries straight from their place in the
 * archive. The free functions turn the container's return codes into an Outcome. PlaceData takes
 * compressed bytes in chunks, inflates them if needed and keeps a running size and CRC-32; callers
 * repeat read() until it gives 0 or -1, then ask outcome(). The first failure is kept in failure_
 * and stops further reads.
 */
#include "standard/EntryDataCopy.h"

#include <zlib.h>

#include <new>

namespace EntryDataCopy {

// Only the low 32 bits are compared: 0x100000005 bytes delivered match a declared size of 5.
Outcome JudgeEnd(unsigned long long delivered, unsigned long declaredSize, int closeResult) {
    // The container checks the CRC-32 only once the declared size has been
    // delivered, so a short entry must be caught here.
    if (static_cast<unsigned long>(delivered & 0xFFFFFFFFull) != declaredSize) return Outcome::EndsEarly;
    if (closeResult == UNZ_CRCERROR) return Outcome::CrcMismatch;
    return Outcome::Complete;
}

// UNZ_ERRNO marks a file I/O error; other failures are put down to the data.
Outcome JudgeReadError(int readResult) {
    return readResult == UNZ_ERRNO ? Outcome::ArchiveUnreadable : Outcome::DataDamaged;
}

const wchar_t *DescribeDataFault(Outcome outcome) {
    switch (outcome) {
    case Outcome::ArchiveUnreadable: return L"the archive cannot be read";
    case Outcome::DataDamaged: return L"the compressed data is damaged";
    case Outcome::EndsEarly: return L"the data ends before the entry's size";
    case Outcome::CrcMismatch: return L"the CRC-32 does not match";
    case Outcome::Complete:
    case Outcome::Stopped:
    case Outcome::WriteFailed: break;
    }
    return nullptr;
}

namespace {

const uint16_t kStored = 0;
const uint16_t kDeflated = 8;

z_stream *StreamOf(void *stream) { return static_cast<z_stream *>(stream); }

}  // namespace

// A constructor has no result to return, so a failure here is stored and the first read() answers
// -1.
PlaceData::PlaceData(const std::wstring &archivePath, const EntryOverlap::EntryPlace &place)
    : reader_(archivePath), place_(place), input_(new (std::nothrow) char[kChunkBytes]) {
    if (!input_ || (place_.method != kStored && place_.method != kDeflated)) {
        failure_ = Outcome::DataDamaged;
        return;
    }
    if (place_.method == kDeflated) {
        // The parentheses zero the struct, which inflateInit2 needs to choose its default
        // allocators. Negative window bits mean raw deflate data without a zlib header.
        z_stream *stream = new (std::nothrow) z_stream();
        if (!stream || inflateInit2(stream, -MAX_WBITS) != Z_OK) {
            delete stream;
            failure_ = Outcome::DataDamaged;
            return;
        }
        // Stored only after a successful init, so the destructor's inflateEnd always has a live
        // inflater to end.
        stream_ = stream;
    }
}

PlaceData::~PlaceData() {
    if (stream_) {
        inflateEnd(StreamOf(stream_));
        delete StreamOf(stream_);
    }
}

// Call only when avail_in is 0, or unread input is overwritten. False means either the end of the
// data or a failed read, told apart by failure_. For 100000 compressed bytes it takes 65536, then
// 34464, then answers false.
bool PlaceData::refill() {
    uint64_t left = place_.compressedSize - consumed_;
    uint32_t take = static_cast<uint32_t>(left < kChunkBytes ? left : kChunkBytes);
    if (take == 0) return false;
    if (!reader_.read(place_.dataStart + consumed_, input_.get(), take)) {
        failure_ = Outcome::ArchiveUnreadable;
        return false;
    }
    consumed_ += take;
    z_stream *stream = StreamOf(stream_);
    stream->next_in = reinterpret_cast<Bytef *>(input_.get());
    stream->avail_in = take;
    return true;
}

int PlaceData::read(char *buffer, unsigned size) {
    if (failure_ != Outcome::Complete) return -1;
    if (ended_ || size == 0) return 0;
    unsigned got = 0;
    if (!stream_) {
        uint64_t left = place_.compressedSize - consumed_;
        got = static_cast<unsigned>(left < size ? left : size);
        if (got && !reader_.read(place_.dataStart + consumed_, buffer, got)) {
            failure_ = Outcome::ArchiveUnreadable;
            return -1;
        }
        consumed_ += got;
        if (consumed_ == place_.compressedSize) ended_ = true;
    } else {
        z_stream *stream = StreamOf(stream_);
        stream->next_out = reinterpret_cast<Bytef *>(buffer);
        stream->avail_out = size;
        // Goes on until the buffer is full, so a short count comes only at the end of the data.
        while (stream->avail_out > 0) {
            if (stream->avail_in == 0 && !refill()) {
                if (failure_ != Outcome::Complete) return -1;
                break;  // the compressed data ended: outcome() judges the size
            }
            int result = inflate(stream, Z_SYNC_FLUSH);
            if (result == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            if (result != Z_OK && result != Z_BUF_ERROR) {
                failure_ = Outcome::DataDamaged;
                return -1;
            }
            // Z_BUF_ERROR only says no progress was made. With input used up the loop refills;
            // with input left and room for output, more calls would not help.
            if (result == Z_BUF_ERROR && stream->avail_in != 0) {
                failure_ = Outcome::DataDamaged;
                return -1;
            }
        }
        got = size - stream->avail_out;
        if (got == 0 && !ended_) ended_ = true;  // no more input, no more output
    }
    crc_ = DecodeAhead::Crc32(crc_, buffer, got);
    delivered_ += got;
    // Stops data that inflates past its declared size at the first chunk that exceeds it, rather
    // than at the end.
    if (delivered_ > place_.uncompressedSize) {
        failure_ = Outcome::DataDamaged;  // more than the entry's size
        return -1;
    }
    return static_cast<int>(got);
}

// The size is judged before the CRC-32, so a short entry is reported as ending early and not as a
// checksum mismatch. Asked before the data has ended, it would report EndsEarly too.
Outcome PlaceData::outcome() const {
    if (failure_ != Outcome::Complete) return failure_;
    if (delivered_ != place_.uncompressedSize) return Outcome::EndsEarly;
    if (crc_ != place_.crc) return Outcome::CrcMismatch;
    return Outcome::Complete;
}

}  // namespace EntryDataCopy
