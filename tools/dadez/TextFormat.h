// The texts dadez.exe shows: sizes, times, the progress bar and the summary.
#pragma once

#include <cstdint>
#include <string>

namespace TextFormat {

std::wstring Count(uint32_t count, const wchar_t *one, const wchar_t *many);  // "1 file", "3 files"
std::wstring Bytes(uint64_t count);                  // "512 B", "20.1 MiB"
std::wstring Duration(double seconds);               // "0.42 s", "2 min 05 s"
std::wstring Rate(uint64_t bytes, double seconds);   // "3.2 MiB/s"
// The archive's size as a share of the data's: "26.2%", or "-" without data.
std::wstring Ratio(uint64_t archiveBytes, uint64_t dataBytes);

struct ProgressSnapshot {
    uint32_t filesDone = 0;
    uint32_t filesTotal = 0;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    double seconds = 0;
    std::wstring current;  // the item being handled
    bool currentSizeKnown = false;
    uint64_t currentSize = 0;
    double currentSeconds = -1;  // time spent on the current item; negative: not shown
};

// One line of at most `width` characters: bar, share, counts, bytes, rate,
// then the current item as "name (size, time spent)"; the name is cut from
// the left to fit, its size and time are kept while there is room.
std::wstring ProgressLine(const ProgressSnapshot &snapshot, size_t width);

struct Summary {
    bool packing = true;
    bool testing = false;      // an unpack into a temporary folder, to check the archive
    bool interrupted = false;
    bool unfinished = false;   // packing: the archive could not be finished and is gone
    bool previousKept = false; // packing with --force: the old archive was put back
    uint32_t files = 0;
    uint32_t folders = 0;
    uint32_t skipped = 0;
    uint32_t failed = 0;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    double seconds = 0;
    std::wstring destination;  // the archive written or the folder filled
};

// "packed 3 files (1 skipped): 1.2 MiB in, 310.0 KiB out, ratio 25.2%, 0.84 s -> C:\x.kx";
// "failed" counts items that did not come through ("left out" when packing).
// An unfinished archive: "not packed: the archive could not be finished ...".
std::wstring SummaryLine(const Summary &summary);

}  // namespace TextFormat

namespace TextFormat {

// Whether a log record of this level is shown: failures always, traces and
// anything else below level 40 with --verbose only.
bool ShowsLogLevel(int level, bool verbose);

// "error[50] KXUnzipHandler: Cannot open file ..." from a formatted record;
// final line breaks and blanks of the record are dropped.
std::wstring LogLine(int level, const std::wstring &tag, const std::wstring &text);

}  // namespace TextFormat
