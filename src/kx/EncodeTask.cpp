#include "kx/EncodeTask.h"

#include <cstring>
#include <new>

#include "kx/Lzma2Encoder.h"
#include "platform/Handles.h"

namespace KX {

namespace {

struct CancelProgress {
    ICompressProgress vt;
    const volatile LONG *cancel;
};

SRes CheckCancel(ICompressProgressPtr self, UInt64, UInt64) {
    const CancelProgress *progress = reinterpret_cast<const CancelProgress *>(self);
    return progress->cancel && *progress->cancel ? SZ_ERROR_PROGRESS : SZ_OK;
}

}  // namespace

size_t StreamBuffer::Write(ISeqOutStreamPtr self, const void *data, size_t size) {
    const Out *out = reinterpret_cast<const Out *>(self);
    return out->owner->write(data, size);
}

size_t StreamBuffer::write(const void *data, size_t size) {
    try {
        if (!inFile() && held_.size() + size <= limit_) {
            held_.append(static_cast<const char *>(data), size);
            size_ += size;
            return size;
        }
        // A short write without an error code is a full disk.
        auto refuse = [this] {
            failure_ = GetLastError();
            if (failure_ == ERROR_SUCCESS) failure_ = ERROR_DISK_FULL;
            return size_t(0);
        };
        if (!inFile()) {
            if (!file_.create()) return refuse();
            DWORD written = 0;
            SetLastError(0);
            if (!held_.empty() &&
                (!WriteFile(file_.handle(), held_.data(), static_cast<DWORD>(held_.size()), &written,
                            nullptr) ||
                 written != held_.size()))
                return refuse();
            std::string().swap(held_);
        }
        const char *bytes = static_cast<const char *>(data);
        size_t left = size;
        while (left != 0) {
            DWORD piece = left < (4u << 20) ? static_cast<DWORD>(left) : (4u << 20);
            DWORD written = 0;
            SetLastError(0);
            if (!WriteFile(file_.handle(), bytes, piece, &written, nullptr) || written == 0) return refuse();
            bytes += written;
            left -= written;
        }
        size_ += size;
        return size;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

bool StreamBuffer::spill(SpillFile &file) {
    if (inFile() || spilled() || held_.empty()) return false;
    if (!file.append(held_.data(), held_.size(), spillAt_)) return false;
    spill_ = &file;
    std::string().swap(held_);
    return true;
}

bool StreamBuffer::rewind() {
    readAt_ = 0;
    return !inFile() || file_.rewind();
}

bool StreamBuffer::read(uint8_t *buffer, uint32_t capacity, uint32_t &got) {
    if (spilled()) {
        uint64_t left = size_ - readAt_;
        uint32_t asked = static_cast<uint32_t>(left < capacity ? left : capacity);
        got = 0;
        if (asked == 0) return true;
        bool ok = spill_->read(spillAt_ + readAt_, buffer, asked, got);
        readAt_ += got;
        return ok;
    }
    if (inFile()) {
        DWORD read = 0;
        bool ok = ReadFile(file_.handle(), buffer, capacity, &read, nullptr) != FALSE;
        got = read;
        return ok;
    }
    size_t left = held_.size() - readAt_;
    got = static_cast<uint32_t>(left < capacity ? left : capacity);
    std::memcpy(buffer, held_.data() + readAt_, got);
    readAt_ += got;
    return true;
}

void StreamBuffer::clear() {
    failure_ = 0;
    if (spill_) spill_->giveBack(static_cast<size_t>(size_));
    spill_ = nullptr;
    spillAt_ = 0;
    file_.remove();
    std::string().swap(held_);
    size_ = 0;
    readAt_ = 0;
}

unsigned EncodeTask::threadsToRun() const {
    // The encoder's own thread, and the multi-threaded match finder's two.
    return EncoderProps(listedSize_, besideWorkers_).lzmaProps.numThreads > 1 ? 3 : 1;
}

void EncodeTask::spill() {
    if (spillTo_ && completed && encoded) stream.spill(*spillTo_);
}

uint64_t EncodeTask::diskToRun() const {
    if (listedSize_ + (64u << 10) < kStreamInMemory) return 0;
    // LZMA2 stores what it cannot shrink in chunks of at most 64 KiB, each
    // with a 3-byte header: the stream is never much longer than its source.
    return listedSize_ + listedSize_ / 1024 + (64u << 10);
}

size_t EncodeTask::memoryToRun() const {
    size_t stream = listedSize_ + (64u << 10) < kStreamInMemory ? static_cast<size_t>(listedSize_) + (64u << 10)
                                                               : kStreamInMemory;
    size_t source = listedSize_ <= kReadWhole ? static_cast<size_t>(listedSize_) : 0;
    return EncoderMemoryEstimate(listedSize_, besideWorkers_) + stream + source;
}

bool EncodeTask::encodeWhole(HANDLE source, EncoderMemory *memory, ICompressProgressPtr progress) {
    std::string bytes;
    size_t have = 0;
    try {
        // One byte more than the stamp's size is asked for, so that one read
        // serves a file that has not changed: it stops short at the size the
        // stamp gives. A file that grew shows it by that byte; no more is read.
        bytes.resize(static_cast<size_t>(stamp.size) + 1);
        while (have < bytes.size()) {
            DWORD got = 0;
            DWORD asked = static_cast<DWORD>(bytes.size() - have);
            if (!ReadFile(source, &bytes[have], asked, &got, nullptr)) return false;
            have += got;
            if (got == 0 || (have == stamp.size && got < asked)) break;
        }
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    MemoryInStream memoryIn;
    InitMemoryInStream(memoryIn, bytes.data(), have);
    CountingInStream counted;
    InitCountingInStream(counted, &memoryIn.vt, stamp.size);
    bool encoded = EncodeLzma2Stream(&counted.vt, stream.output(), stamp.size, memory, progress, besideWorkers_);
    sourceBytes = counted.delivered;
    return encoded;
}

void EncodeTask::run(void *state, const volatile LONG *cancel) {
    completed = opened = encoded = changed = false;
    kind = SourceKind::Disk;
    error = 0;
    sourceBytes = 0;
    stamp = FileStamp();
    stream.clear();
    {
        // Nobody is kept out while the file is read (a host may write to it in
        // its own callback): a change made meanwhile shows in its stamp at the
        // file's turn, and the file is encoded again.
        Handles::File source(OpenSourceSharing(path_));
        if (!source.valid()) {
            error = GetLastError();
            completed = true;
            return;
        }
        opened = true;
        // A device or a pipe is not read at all: the writer names it.
        kind = KindOfSource(source.get());
        if (kind != SourceKind::Disk) {
            completed = true;
            return;
        }
        stamp = StampOfPath(path_);
        if (!stamp.known) stamp = StampOfHandle(source.get());
        CancelProgress progress = {{CheckCancel}, cancel};
        EncoderMemory *memory = static_cast<EncoderMemory *>(state);
        SetLastError(0);  // a failure without a system error must not show a stale one
        // No more than one byte beyond the stamp's size is read: that byte
        // tells that the file grew, and a file that never ends is not read on.
        if (stamp.known && stamp.size <= kReadWhole)
            encoded = encodeWhole(source.get(), memory, &progress.vt);
        else
            encoded = EncodeFileTo(source.get(), stream.output(), sourceBytes, memory, &progress.vt, besideWorkers_,
                                   stamp.known ? stamp.size : kUnknownSize,
                                   stamp.known ? stamp.size + 1 : kUnknownSize);
        if (!encoded) error = stream.failure() ? stream.failure() : GetLastError();
        // What was read is a state the file was in only when the file is, at
        // the end of the last read, still as its stamp says.
        if (encoded && stamp.known)
            changed = sourceBytes != stamp.size || !SameStamp(stamp, StampOfHandle(source.get()));
    }
    if (changed) {
        stream.clear();
        completed = true;
        return;
    }
    if (cancel && *cancel) return;
    // What waits for its turn is only the stream, not the room it was given.
    stream.trim();
    // A storage failure (no temporary file for a long stream) shows as a failed
    // encoding, as a temporary file that could not be made did.
    completed = true;
}

}  // namespace KX
