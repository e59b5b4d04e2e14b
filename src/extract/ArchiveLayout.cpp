/*
 * Runs the overlap check over an archive file opened just for it. EntryOverlap::CheckArchive asks
 * for bytes through a callback, which WindowedFile serves from a buffer that it refills when an
 * offset falls outside it. A file that cannot be opened or measured is Unreadable, which
 * ArchiveLayoutIsSound lets pass.
 */
#include "extract/ArchiveLayout.h"
#include "platform/FileUtils.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/Handles.h"

namespace {

// Reads through a window of 64 KiB: the central directory is read header by
// header, and the search for the end record in chunks of 1 KiB from the end.
class WindowedFile {
public:
    explicit WindowedFile(HANDLE file) : file_(file) {}

    // The context must be the WindowedFile that was handed over together with this callback.
    static bool ReadAt(void *context, uint64_t offset, void *buffer, uint32_t length) {
        return static_cast<WindowedFile *>(context)->read(offset, static_cast<uint8_t *>(buffer), length);
    }

private:
    static const uint32_t kWindowBytes = 65536;

    bool read(uint64_t offset, uint8_t *out, uint32_t length) {
        // A read may cross the window's end: 10 bytes at 65530 of a full window starting at 0 copy
        // 6, refill at 65536 and copy the other 4.
        while (length) {
            if (offset < windowStart_ || offset >= windowStart_ + windowLength_) {
                if (!fill(offset)) return false;
            }
            uint32_t at = static_cast<uint32_t>(offset - windowStart_);
            uint32_t take = std::min(length, windowLength_ - at);
            std::memcpy(out, window_ + at, take);
            out += take;
            offset += take;
            length -= take;
        }
        return true;
    }

    // The window begins at the offset asked for, so a step backwards past its start refills it.
    // Fewer bytes than asked for are fine near the end of the file; none at all is a failure.
    bool fill(uint64_t offset) {
        uint64_t start = offset;
        LARGE_INTEGER position;
        position.QuadPart = static_cast<LONGLONG>(start);
        DWORD got = 0;
        if (!SetFilePointerEx(file_, position, nullptr, FILE_BEGIN) ||
            !ReadFile(file_, window_, kWindowBytes, &got, nullptr) || got == 0) {
            // Forgets the old window, whose bytes the failed read may have overwritten.
            windowLength_ = 0;
            return false;
        }
        windowStart_ = start;
        windowLength_ = got;
        return true;
    }

    HANDLE file_;
    uint8_t window_[kWindowBytes];
    uint64_t windowStart_ = 0;
    uint32_t windowLength_ = 0;
};

}  // namespace

EntryOverlap::Layout CheckArchiveLayout(const std::wstring &archivePath,
                                        std::vector<EntryOverlap::EntryPlace> *places) {
    Handles::File file(CreateFileW(SystemPath(archivePath).get(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size;
    if (!file.valid() || !GetFileSizeEx(file.get(), &size)) return EntryOverlap::Layout::Unreadable;
    // The object carries its whole window, so it lives on the heap; too little memory gives
    // Unreadable instead of an exception.
    std::unique_ptr<WindowedFile> reader(new (std::nothrow) WindowedFile(file.get()));
    if (!reader) return EntryOverlap::Layout::Unreadable;
    return EntryOverlap::CheckArchive(static_cast<uint64_t>(size.QuadPart), WindowedFile::ReadAt, reader.get(),
                                      nullptr, places);
}
