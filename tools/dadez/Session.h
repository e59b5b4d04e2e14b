// One packing or unpacking call as the user watches it: the progress and log
// callbacks given to the library, the tracker that answers them, and the
// display on standard error (a bar on a console, a line per item otherwise).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CommandLine.h"
#include "ProgressTracker.h"
#include "dadez.h"

namespace Cli {

class Display;

class Session {
public:
    // `itemSize` gives the size of the item a first report names, for the
    // bar's current-item text (false when not known).
    using ItemSize = std::function<bool(const std::wstring &name, const std::wstring &path, uint64_t &size)>;
    Session(const Options &options, Direction direction, Format format, const std::wstring &folder,
            uint32_t filesTotal, uint64_t bytesTotal, ItemSize itemSize = ItemSize());
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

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

    const ProgressTracker &tracker() const { return tracker_; }
    ProgressTracker &tracker() { return tracker_; }
    double seconds() const;
    uint32_t logFailures() const { return logFailures_; }

private:
    int onProgress(const ProgressRecord &record);
    void onLog(int level, const std::wstring &tag, const std::wstring &text);

    bool verbose_;
    ProgressTracker tracker_;
    std::unique_ptr<Display> display_;
    uint32_t filesTotal_;
    uint64_t bytesTotal_;
    std::wstring current_;
    ItemSize itemSize_;
    bool currentSizeKnown_ = false;
    uint64_t currentSize_ = 0;
    ULONGLONG startTick_ = 0;
    uint32_t logFailures_ = 0;
};

}  // namespace Cli
