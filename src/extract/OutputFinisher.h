// The last steps of extracted files, done on a thread of their own for a walk
// whose host passes no progress callback: writing an entry's decoded bytes,
// giving its file the entry's attributes and times, and closing it.
//
// With a callback, each file's steps lie between its own reports, so the
// calling thread takes them. Without one nothing ties them to it: the calling
// thread goes on with the next entries' checks, the creation of their files
// and their decoding while the files before them are written (under Wine a
// small file's write, attributes and close cost about as much as all the
// rest of its entry).
//
// One thread finishes the files one at a time, in the order they were handed
// over. The first write that fails ends the work: that file and every file
// handed over after it are removed through their handles. The failure waits
// for the calling thread, which settles before anything of a later entry can
// be seen (a record, through the thread's log gate; a folder made; an
// existing file replaced) and at the walk's end: the failure's record is
// logged there, every later record of the walk is held back, and the walk
// ends as it would have at that entry. So the records, the result and the
// tree are those of finishing each file at its turn.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <string>

#include "core/Log.h"
#include "platform/Handles.h"

class OutputFinisher {
public:
    // How a failed write is recorded: the file's output path and the system's
    // error (0: the disk took fewer bytes than it was given, without one).
    typedef void (*RecordFailure)(const std::wstring &outputPath, DWORD error);

    // Files up to this size are handed over; their bytes wait in memory until
    // written, at most kHeldBytes of them (or one file) and kHeldFiles files
    // (each an open handle) at once.
    static const uint64_t kLargestFile = 4u << 20;
    static const size_t kHeldBytes = 8u << 20;
    static const size_t kHeldFiles = 256;

    // `active`: the walk may hand files over. Inactive, it takes none and
    // every settle succeeds.
    OutputFinisher(bool active, RecordFailure record);
    // Finishes what was handed over and ends the thread.
    ~OutputFinisher();
    OutputFinisher(const OutputFinisher &) = delete;
    OutputFinisher &operator=(const OutputFinisher &) = delete;

    // Whether a file of `size` bytes is handed over rather than finished at its turn.
    bool takes(uint64_t size) const { return active_ && size <= kLargestFile; }
    // Takes the open file, its entry's whole decoded bytes (both left empty)
    // and the attributes and times it gets last (FinishingInfo); waits while
    // the files held fill what may be held. Where no thread can be started
    // the file is finished here and now.
    void handOver(Handles::File &output, std::string &data, const FILE_BASIC_INFO &finish,
                  const std::wstring &outputPath);
    // Whether a file handed over has failed (the calling thread has not settled yet).
    bool failed() const;
    // Waits until every file handed over is finished: true when all were
    // written; false once one failed, its record logged the first time.
    bool settle();

    // While one stands, every record of the calling thread settles first, and
    // none passes once a file failed; the thread's gate before it comes back
    // after it (a call made from inside another's record keeps that one's).
    class Gate {
    public:
        explicit Gate(OutputFinisher &finisher);
        ~Gate();
        Gate(const Gate &) = delete;
        Gate &operator=(const Gate &) = delete;

    private:
        bool set_ = false;
        Log::Gate previous_ = nullptr;
        void *previousContext_ = nullptr;
    };

    // Files finished on the thread of their own so far in this process (for
    // the library's own tests, through the export that no header names).
    static long FinishedAside();

private:
    struct Held {
        Handles::File output;
        std::string data;
        FILE_BASIC_INFO finish;
        std::wstring outputPath;
    };
    static DWORD WINAPI ThreadMain(void *self);
    static bool GateSettles(void *self);
    void run();
    // The file's last steps; false with the error of a failed write.
    static bool Finish(Held &held, DWORD &error);

    bool active_;
    RecordFailure record_;
    HANDLE thread_ = nullptr;
    bool threadFailed_ = false;
    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE work_;     // what the thread waits on
    CONDITION_VARIABLE settled_;  // what the calling thread waits on
    std::deque<Held> held_;
    size_t heldBytes_ = 0;
    bool busy_ = false;           // the thread is finishing a file it took
    bool ending_ = false;
    volatile LONG failed_ = 0;
    bool told_ = false;           // the failure's record was logged
    std::wstring failedPath_;
    DWORD failedError_ = 0;
};
