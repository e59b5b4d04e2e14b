#include "container/ArchiveStream.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace ArchiveIo {

size_t BytesInWindow(uint64_t start, size_t length, uint64_t position) {
    if (position < start || position - start >= length) return 0;
    return length - static_cast<size_t>(position - start);
}

uint64_t WindowStartFor(uint64_t position) { return position - position % kWindowBytes; }

bool FitsWriteBuffer(uint64_t start, size_t length, size_t capacity, uint64_t position, size_t size) {
    if (size > capacity) return false;
    if (length == 0) return true;
    if (position < start || position - start > length) return false;
    return position - start <= capacity - size;
}

namespace {

// Writes all of `length` bytes, or fails with the system's reason as the
// thread's last error. A disk that fills may take part of a write and report
// success; the write of the rest then fails with the reason (a full disk).
size_t WriteAll(FILE *file, const char *data, size_t length) {
    size_t done = 0;
    SetLastError(0);
    while (done < length) {
        size_t written = fwrite(data + done, 1, length - done, file);
        done += written;
        if (written == 0) break;
    }
    // A short write without a reason is a full disk.
    if (done < length && GetLastError() == 0) SetLastError(ERROR_DISK_FULL);
    return done;
}

}  // namespace

ArchiveStream::ArchiveStream(FILE *file)
    : file_(file), position_(0), filePosition_(0), fileKnown_(true), failed_(false), windows_(), uses_(0),
      pending_(nullptr), pendingStart_(0), pendingLength_(0) {
    // Every byte goes through this object's buffers; a second buffer below
    // them would only copy.
    setvbuf(file_, nullptr, _IONBF, 0);
}

ArchiveStream::~ArchiveStream() {
    if (file_) close();
    for (Window &window : windows_) std::free(window.data);
    std::free(pending_);
}

bool ArchiveStream::failed() const { return failed_ || (file_ && ferror(file_)); }

bool ArchiveStream::placeFile(uint64_t position) {
    if (fileKnown_ && filePosition_ == position) return true;
    if (_fseeki64(file_, static_cast<__int64>(position), SEEK_SET) != 0) {
        fileKnown_ = false;
        return false;
    }
    filePosition_ = position;
    fileKnown_ = true;
    return true;
}

bool ArchiveStream::flush() {
    if (pendingLength_ == 0) return true;
    size_t length = pendingLength_;
    pendingLength_ = 0;
    size_t written = placeFile(pendingStart_) ? WriteAll(file_, pending_, length) : 0;
    if (written != length) {
        // What was held is lost: the failure stays with the stream so that
        // closing it fails too.
        failed_ = true;
        fileKnown_ = false;
        return false;
    }
    filePosition_ += written;
    return true;
}

void ArchiveStream::dropWindows() {
    for (Window &window : windows_) window.length = 0;
}

size_t ArchiveStream::readDirect(char *out, size_t size) {
    if (!placeFile(position_)) return 0;
    size_t got = fread(out, 1, size, file_);
    filePosition_ += got;
    if (got < size && ferror(file_)) failed_ = true;
    return got;
}

ArchiveStream::Window *ArchiveStream::refill(uint64_t position) {
    // Windows sit on multiples of their size: a scan backwards from the end
    // (the search for the end records) then fills each one once.
    uint64_t start = WindowStartFor(position);
    Window *window = &windows_[0];
    for (Window &candidate : windows_)
        if (candidate.lastUse < window->lastUse) window = &candidate;
    if (!window->data) window->data = static_cast<char *>(std::malloc(kWindowBytes));
    if (!window->data) return nullptr;
    window->length = 0;
    if (!placeFile(start)) return nullptr;
    size_t got = fread(window->data, 1, kWindowBytes, file_);
    filePosition_ += got;
    if (got == 0 && ferror(file_)) failed_ = true;
    window->start = start;
    window->length = got;
    return BytesInWindow(start, got, position) ? window : nullptr;
}

size_t ArchiveStream::read(void *buffer, size_t size) {
    if (!file_ || size == 0 || !flush()) return 0;
    char *out = static_cast<char *>(buffer);
    size_t done = 0;
    while (done < size) {
        Window *found = nullptr;
        size_t available = 0;
        for (Window &window : windows_) {
            available = BytesInWindow(window.start, window.length, position_);
            if (available) {
                found = &window;
                break;
            }
        }
        if (!found) {
            size_t left = size - done;
            if (left < kWindowBytes) found = refill(position_);
            if (!found) {
                // A large read, or no window to be had: straight from the file.
                size_t got = readDirect(out + done, left);
                position_ += got;
                done += got;
                break;
            }
            available = BytesInWindow(found->start, found->length, position_);
        }
        size_t take = available < size - done ? available : size - done;
        std::memcpy(out + done, found->data + (position_ - found->start), take);
        found->lastUse = ++uses_;
        position_ += take;
        done += take;
    }
    return done;
}

size_t ArchiveStream::write(const void *data, size_t size) {
    if (!file_ || size == 0) return 0;
    dropWindows();
    if (!pending_) pending_ = static_cast<char *>(std::malloc(kWriteBufferBytes));
    if (pending_ && size <= kWriteBufferBytes) {
        // A write that does not join what is held sends that to the file first.
        if (!FitsWriteBuffer(pendingStart_, pendingLength_, kWriteBufferBytes, position_, size) && !flush())
            return 0;
        if (pendingLength_ == 0) pendingStart_ = position_;
        size_t offset = static_cast<size_t>(position_ - pendingStart_);
        std::memcpy(pending_ + offset, data, size);
        if (offset + size > pendingLength_) pendingLength_ = offset + size;
        position_ += size;
        return size;
    }
    // Larger than the buffer, or no buffer to be had.
    if (!flush() || !placeFile(position_)) {
        failed_ = true;
        return 0;
    }
    size_t written = WriteAll(file_, static_cast<const char *>(data), size);
    filePosition_ += written;
    position_ += written;
    if (written != size) {
        failed_ = true;
        fileKnown_ = false;
    }
    return written;
}

bool ArchiveStream::seek(int64_t offset, int origin) {
    if (!file_) return false;
    int64_t base;
    switch (origin) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(position_); break;
    case SEEK_END: {
        // The end includes what is still held.
        if (!flush() || _fseeki64(file_, 0, SEEK_END) != 0) {
            fileKnown_ = false;
            return false;
        }
        __int64 end = _ftelli64(file_);
        if (end < 0) {
            fileKnown_ = false;
            return false;
        }
        filePosition_ = static_cast<uint64_t>(end);
        fileKnown_ = true;
        base = end;
        break;
    }
    default: return false;
    }
    if (offset < 0 && base < -offset) return false;
    position_ = static_cast<uint64_t>(base + offset);
    return true;
}

bool ArchiveStream::close() {
    if (!file_) return false;
    bool ok = flush();
    ok = !failed() && ok;
    ok = fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok;
}

}  // namespace ArchiveIo
