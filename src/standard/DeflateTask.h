// One file of a standard archive deflated whole in memory, by a packing worker
// ahead of the file's turn or by the writer at its turn, with libdeflate at
// level 6. Files from kWholeFileBound bytes on are left to the container's
// own deflate, streamed by the writer. The task touches nothing the host sees.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "pack/FileStamp.h"
#include "workers/OrderedWork.h"

struct libdeflate_compressor;

namespace StandardPack {

// Files below this size are read whole and deflated in memory.
const uint64_t kWholeFileBound = 16u << 20;
const int kLevel = 6;

// A thread's compressor, made on first use and kept for the thread's life.
class Compressor {
public:
    Compressor() = default;
    ~Compressor();
    Compressor(const Compressor &) = delete;
    Compressor &operator=(const Compressor &) = delete;
    // The raw deflate stream of `size` bytes; false when memory ran out.
    bool deflate(const char *data, size_t size, std::string &out);

private:
    libdeflate_compressor *compressor_ = nullptr;
};

// The CRC-32 of a buffer, as the ZIP format takes it.
uint32_t Crc32(const char *data, size_t size);

class DeflateTask : public OrderedWork::Task {
public:
    // `fullPath` must outlive the task (the writer's listed tree holds it).
    DeflateTask(const std::wstring &fullPath, uint64_t listedSize)
        : path_(fullPath.c_str()), listedSize_(listedSize) {}

    // `state` is the running thread's Compressor.
    void run(void *state, const volatile LONG *cancel) override;
    size_t memoryToRun() const override;
    size_t memoryKept() const override { return source.capacity() + deflated.capacity(); }
    void drop() override {
        std::string().swap(source);
        std::string().swap(deflated);
        completed = whole = false;
    }

    bool completed = false;  // the run went to its end
    bool opened = false;     // the source could be opened
    bool whole = false;      // read whole and deflated here (else: stream it at its turn)
    bool readFailed = false; // a read failed part way: the writer streams the file at its turn
    bool changed = false;    // the file changed while it was read: what was read is no state it was in
    SourceKind kind = SourceKind::Disk;  // what was opened: only a disk file is read
    DWORD openError = 0;     // why the source could not be opened
    FileStamp stamp;
    std::string source;
    std::string deflated;
    uint32_t crc = 0;

private:
    const wchar_t *path_;
    uint64_t listedSize_;
};

}  // namespace StandardPack
