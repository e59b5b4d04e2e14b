#include "standard/DeflateTask.h"

#include <new>

#include "libdeflate.h"
#include "pack/FileStamp.h"
#include "platform/Handles.h"

namespace StandardPack {

Compressor::~Compressor() {
    if (compressor_) libdeflate_free_compressor(compressor_);
}

bool Compressor::deflate(const char *data, size_t size, std::string &out) {
    // An empty file gets the two-byte stream (one final fixed block) that the
    // container's deflate writes; libdeflate would give a stored block.
    if (size == 0) {
        out.assign("\x03\x00", 2);
        return true;
    }
    if (!compressor_) compressor_ = libdeflate_alloc_compressor(kLevel);
    if (!compressor_) return false;
    size_t bound = libdeflate_deflate_compress_bound(compressor_, size);
    out.resize(bound);
    size_t length = libdeflate_deflate_compress(compressor_, data, size, &out[0], bound);
    if (length == 0) return false;
    out.resize(length);
    // What waits for its turn is only the stream, not the room it was given.
    out.shrink_to_fit();
    return true;
}

uint32_t Crc32(const char *data, size_t size) { return libdeflate_crc32(0, data, size); }

size_t DeflateTask::memoryToRun() const {
    if (listedSize_ >= kWholeFileBound) return 64u << 10;
    // The source and its deflated form, which is at most a little larger.
    return 2 * static_cast<size_t>(listedSize_) + (64u << 10);
}

void DeflateTask::run(void *state, const volatile LONG *cancel) {
    completed = opened = whole = readFailed = changed = false;
    kind = SourceKind::Disk;
    openError = 0;
    stamp = FileStamp();
    std::string().swap(source);
    std::string().swap(deflated);
    crc = 0;
    {
        // Nobody is kept out while the file is read: a change made meanwhile
        // shows in its stamp, and the file is read again at its turn.
        Handles::File file(OpenSourceSharing(path_));
        if (!file.valid()) {
            openError = GetLastError();
            completed = true;
            return;
        }
        opened = true;
        // A device or a pipe is not read at all: the writer names it.
        kind = KindOfSource(file.get());
        if (kind != SourceKind::Disk) {
            completed = true;
            return;
        }
        // The stamp gives the size to read: should the file change meanwhile,
        // its stamp at the file's turn differs and the file is read again.
        stamp = StampOfPath(path_);
        if (!stamp.known) stamp = StampOfHandle(file.get());
        if (!stamp.known || stamp.size >= kWholeFileBound) {
            completed = true;  // the writer streams it at its turn
            return;
        }
        // One byte more than the stamp's size is asked for: a file that has
        // not changed stops short of it, one that grew shows it has.
        source.resize(static_cast<size_t>(stamp.size) + 1);
        size_t have = 0;
        while (have < source.size()) {
            DWORD piece = 0;
            DWORD asked = static_cast<DWORD>(source.size() - have);
            if (!ReadFile(file.get(), &source[have], asked, &piece, nullptr)) {
                readFailed = true;
                break;
            }
            have += piece;
            // A disk file's read stops short only at its end: one read serves
            // a file that has not changed.
            if (piece == 0 || (have == stamp.size && piece < asked)) break;
        }
        // What was read is a state the file was in only when the file is, at
        // the end of the last read, still as its stamp says.
        if (!readFailed) changed = have != stamp.size || !SameStamp(stamp, StampOfHandle(file.get()));
        source.resize(have);
    }
    if (cancel && *cancel) return;
    // A read that failed part way is left to the writer's streamed copy at the
    // file's turn, which reports what it read and names the failure.
    if (readFailed) {
        std::string().swap(source);
        completed = true;
        return;
    }
    if (changed) {
        std::string().swap(source);
        completed = true;
        return;
    }
    Compressor local;
    Compressor *compressor = state ? static_cast<Compressor *>(state) : &local;
    if (!compressor->deflate(source.data(), source.size(), deflated)) return;
    crc = Crc32(source.data(), source.size());
    whole = true;
    completed = true;
}

}  // namespace StandardPack
