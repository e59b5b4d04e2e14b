// One packing or unpacking call as the user watches it: the progress and log
// callbacks given to the library, the tracker that answers them, and the
// display on standard error (a bar on a console, a line per item otherwise).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CommandLine.h"
#include "DadezLibrary.h"
#include "ProgressTracker.h"
#include "TextFormat.h"
#include "dadez.h"

namespace Cli {

class Display;

class Session {
public:
    // `itemSize` gives the size of the item a first report names (by its
    // item name and the report's path; false when not known): for the bar's
    // current-item text, and for the bytes done of a KX pack.
    using ItemSize = ProgressTracker::SizeOf;
    // The files and bytes the call will meet, as far as they are known yet.
    struct Totals {
        uint32_t files = 0;
        uint64_t bytes = 0;
        bool final = true;  // false while a survey is still counting
    };
    using TotalsNow = std::function<Totals()>;
    Session(const Options &options, Direction direction, Format format, const std::wstring &folder,
            TotalsNow totals, ItemSize itemSize = ItemSize());
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Packing KX: the DLL's encoder counter, read for the pace of the
    // compression a file's turn waits for (the bar's rate and estimate, and
    // the second Ctrl-C's); before begin().
    void watchEncoders(DadezLibrary::EncoderCounters counters) { encoders_ = counters; }
    // Makes this session the receiver of log records and starts its clock.
    void begin();
    // Ends the display; the tracker closes an item left open.
    void end();

    static int __cdecl OnProgress(ProgressRecord *record);
    static void __cdecl OnLog(int level, const wchar_t *module, const wchar_t *tag,
                              const wchar_t *reserved1, const wchar_t *reserved2,
                              const wchar_t *format, ...);

    // A line of the host's own on standard error, between bar redraws.
    void note(const std::wstring &line);
    // When the process ends at once (from the Ctrl-C handler): records that
    // the call writes from then on are not shown, nor is anything after the
    // last line.
    void silence() { silenced_ = true; }
    void lastNote(const std::wstring &line);
    // The file or entry being handled, for the Ctrl-C handler's thread.
    std::wstring currentItem() const;

    const ProgressTracker &tracker() const { return tracker_; }
    ProgressTracker &tracker() { return tracker_; }
    double seconds() const;
    uint32_t logFailures() const { return logFailures_; }
    // The text of the last failure record, formatted.
    const std::wstring &lastFailure() const { return lastFailure_; }
    // With --json: the object of the last item, once its outcome is known
    // (after the call and what follows it); items go out as the next starts.
    void flushItems();
    // Entries the extractors wrote as files holding a symbolic link's target.
    uint32_t linksAsFiles() const { return linksAsFiles_; }

private:
    // What a press of Ctrl-C needs to know of the item under way, kept for
    // the handler's thread under a lock of its own.
    struct PressState {
        std::wstring item;
        bool awaitingData = false;  // started, no data reported yet
        bool sizeKnown = false;
        uint64_t size = 0;
        ULONGLONG itemTick = 0;
        uint64_t bytesBefore = 0;  // the bytes done when it started
        TextFormat::PaceWindow pace;  // the encoders' counter since it started
    };
    struct Locked {
        explicit Locked(SRWLOCK &lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
        ~Locked() { ReleaseSRWLockExclusive(&lock_); }
        SRWLOCK &lock_;
    };

    int onProgress(const ProgressRecord &record);
    void onLog(int level, const std::wstring &tag, const std::wstring &text);
    static void OnPress(int presses, void *context);
    void onPress(int presses);
    // The encoder counter now (unknown without one), and the encoders' pace
    // over the last seconds of the current file's compression, for that file.
    TextFormat::EncoderReading readEncoders() const;
    TextFormat::EncoderPace encoderPace();
    // Fills in the encoders' pace of a snapshot drawn while a file is compressed.
    void freshen(TextFormat::ProgressSnapshot &snapshot);

    bool verbose_;
    Direction direction_;
    Format format_;
    ProgressTracker tracker_;
    std::unique_ptr<Display> display_;
    TotalsNow totals_;
    Totals lastTotals_;  // final once the survey is done: not asked again
    std::wstring current_;
    bool currentSizeKnown_ = false;
    uint64_t currentSize_ = 0;
    ULONGLONG startTick_ = 0;
    uint32_t logFailures_ = 0;
    std::wstring lastFailure_;
    uint32_t linksAsFiles_ = 0;
    // What the lines and the bar put before an item's name so that it reads
    // as its entry does: a standard archive's names begin with the folder's.
    std::wstring entryPrefix_;
    void itemJson(const std::wstring &shown, bool isFolder, const wchar_t *result);
    void flushPending();
    bool json_ = false;
    std::wstring pendingName_, pendingShown_;  // the file whose outcome is not yet known
    bool traceHeadingShown_ = false;
    std::atomic<bool> silenced_{false};
    mutable SRWLOCK pressLock_ = SRWLOCK_INIT;
    PressState press_;
    DadezLibrary::EncoderCounters encoders_ = nullptr;
};

}  // namespace Cli
