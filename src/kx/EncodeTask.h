// One file's LZMA2 stream, made by a packing worker ahead of the file's turn
// or by the writer at its turn. A stream up to kStreamInMemory bytes stays in
// memory until it is copied into the entry; a longer one goes on into a
// temporary file. The task touches nothing the host sees: no reports, no
// records (a temporary file is only closed, which deletes it, when the
// writer's thread destroys the task).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "kx/EncoderMemory.h"
#include "kx/SpillFile.h"
#include "kx/TemporaryFile.h"
#include "pack/FileStamp.h"
#include "workers/OrderedWork.h"

namespace KX {

// Streams up to this many bytes go into the entry from memory.
const size_t kStreamInMemory = 4u << 20;

// Sources up to this many bytes are read whole, in one read, and encoded from
// memory; larger ones are read as the encoder asks.
const uint64_t kReadWhole = 1u << 20;

// The stream's bytes: in memory until they pass `limit`, then in a temporary
// file (what was held moves there first). Read back from the start with read().
class StreamBuffer {
public:
    explicit StreamBuffer(size_t limit = kStreamInMemory) : limit_(limit) {}
    ~StreamBuffer() {
        if (spill_) spill_->giveBack(static_cast<size_t>(size_));
    }
    StreamBuffer(const StreamBuffer &) = delete;
    StreamBuffer &operator=(const StreamBuffer &) = delete;
    ISeqOutStreamPtr output() { return &out_.vt; }
    bool inFile() const { return file_.handle() != INVALID_HANDLE_VALUE && file_.handle() != nullptr; }
    const std::string &held() const { return held_; }
    uint64_t size() const { return size_; }
    // Back to the start for reading; false when the file cannot be rewound.
    bool rewind();
    bool read(uint8_t *buffer, uint32_t capacity, uint32_t &got);
    void clear();
    // Gives back the room a stream held in memory was given beyond its bytes.
    void trim() { held_.shrink_to_fit(); }
    // Moves a stream held in memory into `file`; false (the stream stays in
    // memory) when it cannot be written there.
    bool spill(SpillFile &file);
    bool spilled() const { return spill_ != nullptr; }
    // Why the stream's storage last refused bytes (0: it never did).
    DWORD failure() const { return failure_; }

private:
    static size_t Write(ISeqOutStreamPtr self, const void *data, size_t size);
    size_t write(const void *data, size_t size);

    struct Out {
        ISeqOutStream vt;
        StreamBuffer *owner;
    } out_ = {{Write}, this};
    size_t limit_;
    std::string held_;
    uint64_t size_ = 0;
    size_t readAt_ = 0;
    DWORD failure_ = 0;
    TemporaryFile file_;
    SpillFile *spill_ = nullptr;  // where the stream was moved, at spillAt_
    uint64_t spillAt_ = 0;
};

class EncodeTask : public OrderedWork::Task {
public:
    // `fullPath` must outlive the task (the writer's listed tree holds it);
    // `besideWorkers`: other workers share the cores (see EncoderProps);
    // `spillTo`, when given, takes the stream of a task done far ahead (it
    // must outlive the task).
    EncodeTask(const std::wstring &fullPath, uint64_t listedSize, bool besideWorkers = false,
               SpillFile *spillTo = nullptr)
        : path_(fullPath.c_str()), listedSize_(listedSize), besideWorkers_(besideWorkers), spillTo_(spillTo) {}

    // `state` is the running thread's EncoderMemory.
    void run(void *state, const volatile LONG *cancel) override;
    size_t memoryToRun() const override;
    size_t memoryKept() const override {
        return stream.inFile() || stream.spilled() ? 0 : stream.held().capacity();
    }
    uint64_t workSize() const override { return listedSize_; }
    // A stream that may pass kStreamInMemory goes into a temporary file of
    // about the source's size while it is made, and keeps it until its turn.
    uint64_t diskToRun() const override;
    uint64_t diskKept() const override { return stream.inFile() ? stream.size() : 0; }
    unsigned threadsToRun() const override;
    void spill() override;
    void drop() override {
        stream.clear();
        completed = false;
    }

    // What the last run found.
    bool completed = false;  // the run went to its end (cancelled or thrown ones did not)
    bool opened = false;     // the source and the stream's storage could be opened
    bool encoded = false;
    bool changed = false;    // the file changed while it was read: the stream holds no state it was in
    SourceKind kind = SourceKind::Disk;  // what was opened: only a disk file is read
    DWORD error = 0;         // the system's reason when opening or encoding failed
    uint64_t sourceBytes = 0;
    FileStamp stamp;         // the source as it was read
    StreamBuffer stream;

private:
    bool encodeWhole(HANDLE source, EncoderMemory *memory, ICompressProgressPtr progress);

    const wchar_t *path_;
    uint64_t listedSize_;
    bool besideWorkers_;
    SpillFile *spillTo_;
};

}  // namespace KX
