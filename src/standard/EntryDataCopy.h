// Copying one entry's data, as the container inflates it, into the output
// file chunk by chunk, and judging whether what arrived is the whole entry.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "extract/DecodeAhead.h"
#include "extract/EntryExtraction.h"

namespace EntryDataCopy {

const unsigned kChunkBytes = 65536;

enum class Outcome {
    Complete,
    Stopped,            // the progress callback answered non-zero
    WriteFailed,        // the output file took fewer bytes than it was given
    ArchiveUnreadable,  // the container could not read the archive file
    DataDamaged,        // the compressed data cannot be inflated
    EndsEarly,          // fewer bytes than the entry declares
    CrcMismatch,        // the container found a wrong CRC-32 when closing the entry
};

// How a copy that read to the end turned out, from the bytes delivered, the
// entry's declared size (32 bits: the low bits of a larger size) and the
// container's answer to closing the entry.
Outcome JudgeEnd(unsigned long long delivered, unsigned long declaredSize, int closeResult);

// The outcome of a failed container read.
Outcome JudgeReadError(int readResult);

// Text for the data faults that are logged; null for the other outcomes.
const wchar_t *DescribeDataFault(Outcome outcome);

// Writes all `length` bytes, going on after a short write (a nearly full disk
// can take part of a chunk); false with the system's error code, or 0 when a
// write took nothing without one. The sink (a null handle) takes every byte
// and keeps none.
inline bool WriteWhole(HANDLE output, const char *data, DWORD length, DWORD &written, DWORD &error) {
    if (!output) {
        written = length;
        return true;
    }
    written = 0;
    while (written < length) {
        DWORD part = 0;
        if (!WriteFile(output, data + written, length - written, &part, nullptr)) {
            error = GetLastError();
            return false;
        }
        if (part == 0) {
            error = 0;
            return false;
        }
        written += part;
    }
    return true;
}

// Reads the open entry to its end through `buffer` (kChunkBytes), handing
// each chunk to `take(chunk, length, delivered)`, which adds what it keeps to
// `delivered` and answers Outcome::Complete to go on; then judges the end.
// The entry is closed in the container on every path.
template <class Take>
Outcome ReadEntryThrough(unzFile archive, char *buffer, const EntryInfo &info, Take take) {
    unsigned long long delivered = 0;
    Outcome outcome = Outcome::Complete;
    for (;;) {
        int n = unzReadCurrentFile(archive, buffer, kChunkBytes);
        if (n == 0) break;
        if (n < 0) {
            outcome = JudgeReadError(n);
            break;
        }
        outcome = take(buffer, static_cast<DWORD>(n), delivered);
        if (outcome != Outcome::Complete) break;
    }
    int closed = unzCloseCurrentFile(archive);
    if (outcome != Outcome::Complete) return outcome;
    return JudgeEnd(delivered, info.uncompressedSize, closed);
}

// Reads the open entry to its end, writing each chunk to `output` and calling
// `report(bytesWritten)` after it; a non-zero answer stops the copy. A failed
// write leaves the system's error code in `writeError` (0 for a write that
// took nothing without one).
template <class Report>
Outcome CopyEntryData(unzFile archive, HANDLE output, char *buffer, const EntryInfo &info,
                      Report report, DWORD &writeError) {
    return ReadEntryThrough(archive, buffer, info, [&](const char *chunk, DWORD length, unsigned long long &delivered) {
        DWORD written = 0;
        if (!WriteWhole(output, chunk, length, written, writeError)) return Outcome::WriteFailed;
        delivered += written;
        return report(static_cast<unsigned>(written)) != 0 ? Outcome::Stopped : Outcome::Complete;
    });
}

// Reads the open entry to its end into `data` (its declared size at most,
// which the caller bounds), judged as CopyEntryData judges it; no reports.
inline Outcome ReadEntryData(unzFile archive, std::string &data, char *buffer, const EntryInfo &info) {
    data.reserve(info.uncompressedSize);
    return ReadEntryThrough(archive, buffer, info, [&](const char *chunk, DWORD length, unsigned long long &delivered) {
        data.append(chunk, length);
        delivered += length;
        return Outcome::Complete;
    });
}

// Writes an entry's bytes, decoded ahead and checked, to `output` as the
// copy above would: in chunks of kChunkBytes, `report(bytesWritten)` after
// each, a non-zero answer stopping it.
template <class Report>
Outcome WriteDecoded(const std::string &data, HANDLE output, Report report, DWORD &writeError) {
    for (size_t at = 0; at < data.size();) {
        size_t left = data.size() - at;
        DWORD length = static_cast<DWORD>(left < kChunkBytes ? left : kChunkBytes);
        DWORD written = 0;
        if (!WriteWhole(output, data.data() + at, length, written, writeError)) return Outcome::WriteFailed;
        at += written;
        if (report(static_cast<unsigned>(written)) != 0) return Outcome::Stopped;
    }
    return Outcome::Complete;
}

// An entry's data read from where the layout check found it, through a
// handle of its own on the archive, for an entry the container will not open
// although its data can be read (its local name has another length than its
// central one): stored bytes as they are, deflated ones inflated as the
// container inflates them, in chunks, checked against the central header's
// size and CRC-32 at the end.
class PlaceData {
public:
    PlaceData(const std::wstring &archivePath, const EntryOverlap::EntryPlace &place);
    ~PlaceData();
    PlaceData(const PlaceData &) = delete;
    PlaceData &operator=(const PlaceData &) = delete;

    // Up to `size` bytes of the entry into `buffer`: their number, 0 at the
    // end of the data, -1 when it cannot be read (see outcome()).
    int read(char *buffer, unsigned size);
    // After read() gave 0 or -1: how the entry turned out.
    Outcome outcome() const;

private:
    bool refill();

    DecodeAhead::ArchiveReader reader_;
    EntryOverlap::EntryPlace place_;
    std::unique_ptr<char[]> input_;
    void *stream_ = nullptr;  // the inflater of a deflated entry
    uint64_t consumed_ = 0;   // compressed bytes read from the archive
    uint64_t delivered_ = 0;
    uint32_t crc_ = 0;
    bool ended_ = false;
    Outcome failure_ = Outcome::Complete;
};

// Reads the entry to its end as CopyEntryData does, from `data`.
template <class Report>
Outcome CopyPlaceData(PlaceData &data, HANDLE output, char *buffer, Report report, DWORD &writeError) {
    for (;;) {
        int n = data.read(buffer, kChunkBytes);
        if (n <= 0) return data.outcome();
        DWORD written = 0;
        if (!WriteWhole(output, buffer, static_cast<DWORD>(n), written, writeError)) return Outcome::WriteFailed;
        if (report(static_cast<unsigned>(written)) != 0) return Outcome::Stopped;
    }
}

}  // namespace EntryDataCopy
