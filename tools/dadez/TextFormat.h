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

// The columns a text takes on a console: two for East Asian wide characters,
// none for combining marks and zero-width characters, one for the rest.
size_t Columns(const std::wstring &text);
// The text in at most `columns` columns: whole, or shortened in the middle
// ("docs\Über...Notizen.txt"), the end kept longer than the start; empty when
// not even a few characters fit.
std::wstring FitMiddle(const std::wstring &text, size_t columns);
// The text filled with blanks to `columns` columns, so that it covers a
// line drawn before it.
std::wstring Padded(const std::wstring &text, size_t columns);

// One reading of what dadez.dll's LZMA2 encoders have done in this process
// (the counter the DLL keeps for dadez.exe), with the time it was taken.
struct EncoderReading {
    bool known = false;       // false: the DLL gave none
    double seconds = 0;       // when it was taken, from any fixed start
    uint64_t consumed = 0;    // source bytes the encoders consumed, ever
    uint64_t total = 0;       // the sizes of the inputs begun (an ended one: what it consumed)
    long running = 0;         // encodings running now
    double busySeconds = 0;   // the encoders' time, summed over them, ever
};

// The encoders' pace between two readings, and what it says of the file
// whose compression the call waits for.
struct EncoderPace {
    double bytesPerSecond = -1;  // source bytes consumed a second, all encoders together; negative: none yet
    double secondsLeft = -1;     // the estimate of the file's rest; negative: none
};

// From a reading taken earlier in the file's compression (PaceWindow says
// which) and one taken now. One encoder's pace is the bytes consumed per second of the encoders' time
// (with workers compressing other files at once, the pace of each of them,
// averaged); the file's rest is at most its size and at most what the running
// encodings still have to consume, which is its own rest exactly once it runs
// alone. The estimate is that rest at that pace (at least a second): long
// rather than short while others run beside it at a like pace, and the
// encoder's own measure when it runs alone. No pace before a fifth of a second and some bytes; no
// estimate while no encoding runs.
EncoderPace EncoderPaceOf(uint64_t fileBytes, const EncoderReading &from, const EncoderReading &now);

// The readings the pace of one file's compression is measured between. An
// encoder slows as its window fills (over a file's first 16 MiB, most in its
// first second), so an average since the turn would run ahead: the pace is
// that of the last second or so, from a reading between one and two spans
// old, taken a span or more after the turn; none before. Two readings are all
// it keeps. Where no reading came between (no bar redraws), it is measured
// from the turn's, once that is two spans old.
class PaceWindow {
public:
    static constexpr double kSpan = 0.75;  // seconds
    void start(const EncoderReading &atTurn);
    EncoderPace measure(uint64_t fileBytes, const EncoderReading &now);

private:
    EncoderReading turn_, from_, next_;
    int spans_ = 0;
};

struct ProgressSnapshot {
    uint32_t filesDone = 0;
    uint32_t filesTotal = 0;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    bool totalsFinal = true;  // false while the totals are still being counted
    double seconds = 0;
    std::wstring current;  // the item being handled
    bool currentSizeKnown = false;
    uint64_t currentSize = 0;
    double currentSeconds = -1;  // time spent on the current item; negative: not shown
    // Packing KX: the current file is being compressed (whole, before any
    // of it is stored, so no bytes move meanwhile). The bytes and seconds
    // before it give the pace: the rate shown is theirs, and they estimate
    // what is left of the compression.
    bool compressing = false;
    uint64_t bytesBefore = 0;
    double secondsBefore = 0;
    // While compressing: the encoders' pace since the file's turn. When it
    // has one, the rate shown is theirs and so is the estimate.
    EncoderPace encoders;
};

// One line of at most `width` columns: bar, share, counts, bytes, rate,
// then the current item as "name (size, time spent)"; the name is shortened
// in the middle to fit, its size and time are kept while there is room.
// Totals still being counted show as "12+ files" with no share yet.
std::wstring ProgressLine(const ProgressSnapshot &snapshot, size_t width);

struct Summary {
    bool packing = true;
    bool testing = false;      // an unpack into a temporary folder, to check the archive
    bool interrupted = false;  // packing: then no new archive is kept
    bool unfinished = false;   // packing: the archive could not be finished and is gone
    bool previousKept = false; // packing with --force: the old archive was put back
    std::wstring reason;       // packing: why the archive could not be finished ("Error 112 ..."), if known
    uint32_t dotNames = 0;     // packing zip: names beginning with a dot, which the format leaves out
    uint32_t emptyFolders = 0; // packing zip: folders holding nothing, which the format keeps no entry for
    uint32_t linksAsFiles = 0; // unpacking: symbolic-link entries written as files holding their targets
    // packing: the entries' packed and unpacked bytes, for the ratio as list
    // gives it (the entries' data, without the headers); 0 and 0: in and out.
    uint64_t entriesPacked = 0, entriesSize = 0;
    uint32_t files = 0;
    uint32_t folders = 0;
    uint32_t skipped = 0;
    uint32_t failed = 0;
    uint32_t notReached = 0;   // files the call never came to (after a stop or a failure)
    uint64_t bytesIn = 0;      // packing: the files' bytes; unpacking: the packed bytes of the files unpacked
    uint64_t bytesOut = 0;
    double seconds = 0;
    std::wstring destination;  // the archive written or the folder filled; a test names none
};

// "packed 3 files (1 skipped): 1.2 MiB in, 310.0 KiB out, ratio 25.2%, 0.84 s -> C:\x.kx";
// "failed" counts items that did not come through ("left out" when packing).
// When no new archive stands at the destination (stopped, unfinished, or
// the previous one put back): "[stopped: ]not packed: ...".
std::wstring SummaryLine(const Summary &summary);

// What a press of Ctrl-C will do, said at once.
struct Press {
    int count = 1;             // presses so far
    bool packing = true;
    bool testing = false;
    bool compressing = false;  // packing KX: the current file is still being compressed
    double secondsLeft = -1;   // an estimate of that compression's rest; negative: none
};
// The line to show, or empty when the press ends the process (what was
// done then is said by whoever cleans up).
std::wstring PressLine(const Press &press);

// How long the compression of a file may still take, at the pace of the
// files before it (bytes and seconds); negative when there is no pace yet.
double CompressionSecondsLeft(uint64_t fileBytes, double secondsOnFile, uint64_t bytesBefore,
                              double secondsBefore);
// The estimate the bar and the second Ctrl-C give: the encoders' own, from
// their measured pace, whenever they have one, else the pace of the files
// before it. The encoders' pace is that of the work waited for, measured
// while it is done, and counts what a worker compressed before the file's
// turn; the files before it paced opening, small files and storing too, and
// say nothing when the large file comes first.
double CompressionSecondsLeft(const EncoderPace &encoders, uint64_t fileBytes, double secondsOnFile,
                              uint64_t bytesBefore, double secondsBefore);

}  // namespace TextFormat

namespace TextFormat {

// Whether a log record of this level is shown: failures always, traces and
// anything else below DADEZ_LOG_WARNING with --verbose only.
bool ShowsLogLevel(int level, bool verbose);

// "error[50] KXUnzipHandler: Cannot open file ..." from a formatted record;
// final line breaks and blanks of the record are dropped.
std::wstring LogLine(int level, const std::wstring &tag, const std::wstring &text);

// The line above the first trace record that --verbose shows.
std::wstring TraceHeading();

// The system's reason a record gives ("Error 112 Disk full." of "... failed
// Error 112 Disk full.; the unfinished archive was removed"); empty when it
// gives none.
std::wstring SystemReasonIn(const std::wstring &record);

// The entry a "Refused entry '<name>': <reason>" record names; empty for any other record.
std::wstring RefusedEntryIn(const std::wstring &record);

}  // namespace TextFormat
