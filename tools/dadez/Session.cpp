#include "Session.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <utility>

#include "Console.h"
#include "FileSystem.h"
#include "HostPaths.h"
#include "Listing.h"
#include "Spellings.h"
#include "TextFormat.h"

namespace Cli {

namespace {

Session *activeSession = nullptr;

std::wstring FormatRecord(const wchar_t *format, va_list args) {
    // The Microsoft run-time's wide printf reads "%s" as wide text, as the
    // library's records need. Whole at any length: a record may name a path
    // of tens of thousands of characters.
    va_list counted;
    va_copy(counted, args);
    int needed = _vscwprintf(format, counted);
    va_end(counted);
    if (needed < 0) return std::wstring();
    std::wstring text(static_cast<size_t>(needed) + 1, L'\0');
    int n = _vsnwprintf(&text[0], text.size(), format, args);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
}

}  // namespace

// Lines may come from the Ctrl-C handler's thread as well as the caller's.
class Display {
public:
    virtual ~Display() = default;
    virtual void begin(ULONGLONG) {}
    virtual void react(const Reaction &reaction, const TextFormat::ProgressSnapshot &snapshot) = 0;
    virtual void line(const std::wstring &text) { Console::Write(Console::Stream::Err, text + L"\n"); }
    virtual void finish() {}
    // The last line before the process ends at once: nothing is drawn after it.
    virtual void lastLine(const std::wstring &text) { line(text); }
    // What fills in a snapshot's figures that move while no report comes,
    // at each redraw (a display that draws only on reports needs none).
    using Freshen = std::function<void(TextFormat::ProgressSnapshot &)>;
    virtual void freshenWith(Freshen) {}
};

namespace {

// A stop that took effect in the middle of an item. An unpacked file stays
// as far as it got; a packed one goes with the archive, which is not kept,
// and a tested one with the test's folder.
std::wstring CutText(const Reaction &reaction, Direction direction) {
    if (reaction.event != Event::CutShort || direction != Direction::Unpack) return L"";
    return L"dadez: stopped at once (Ctrl-C): " + reaction.item + L" is left incomplete";
}

// Failures and stops only.
class SilentDisplay : public Display {
public:
    explicit SilentDisplay(Direction direction) : direction_(direction) {}
    void react(const Reaction &reaction, const TextFormat::ProgressSnapshot &) override {
        std::wstring cut = CutText(reaction, direction_);
        if (!cut.empty()) line(cut);
    }

private:
    Direction direction_;
};

const wchar_t *StartVerb(Direction direction) {
    switch (direction) {
    case Direction::Pack: return L"  adding ";
    case Direction::Unpack: return L"  extracting ";
    case Direction::Test: return L"  testing ";
    }
    return L"  ";
}

// One line per item, for logs and pipes.
class LineDisplay : public Display {
public:
    explicit LineDisplay(Direction direction) : direction_(direction) {}
    void react(const Reaction &reaction, const TextFormat::ProgressSnapshot &) override {
        switch (reaction.event) {
        case Event::FileStarted:
            line(StartVerb(direction_) + reaction.item);
            break;
        case Event::FolderCreated: line(L"  creating " + reaction.item); break;
        case Event::Skipped: line(L"  skipping " + reaction.item); break;
        default: {
            std::wstring cut = CutText(reaction, direction_);
            if (!cut.empty()) line(cut);
            break;
        }
        }
    }

private:
    Direction direction_;
};

// A bar redrawn in place at most ten times a second. While no report comes
// (one large file being compressed sends none until its data is copied) a
// clock thread redraws it four times a second with the time spent so far and
// the encoders' pace read then, so the bar never stands still. Each redraw
// fills the console's width as it is then, so no part of a longer line drawn
// before stays. Drawing is under one lock.
class BarDisplay : public Display {
public:
    explicit BarDisplay(Direction direction) : direction_(direction) {
        InitializeCriticalSection(&lock_);
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~BarDisplay() override {
        stopClock();
        if (stop_) CloseHandle(stop_);
        DeleteCriticalSection(&lock_);
    }
    void begin(ULONGLONG start) override {
        startTick_ = start;
        if (stop_ && !clock_) clock_ = CreateThread(nullptr, 64 << 10, &BarDisplay::Clock, this, 0, nullptr);
    }
    void react(const Reaction &reaction, const TextFormat::ProgressSnapshot &snapshot) override {
        Lock hold(lock_);
        std::wstring cut = CutText(reaction, direction_);
        if (!cut.empty()) line(cut);
        ULONGLONG now = GetTickCount64();
        if (reaction.event == Event::FileStarted || reaction.event == Event::FolderCreated) itemTick_ = now;
        snapshot_ = snapshot;
        if (!drawn_ || now - lastDraw_ >= 100) draw(now);
    }
    void line(const std::wstring &text) override {
        Lock hold(lock_);
        clear();
        Display::line(text);
        if (drawn_) draw(GetTickCount64());
    }
    void finish() override {
        stopClock();
        Lock hold(lock_);
        clear();
    }
    void lastLine(const std::wstring &text) override {
        Lock hold(lock_);
        clear();
        closed_ = true;
        Display::line(text);
    }
    void freshenWith(Freshen freshen) override {
        Lock hold(lock_);
        freshen_ = std::move(freshen);
    }

private:
    struct Lock {
        explicit Lock(CRITICAL_SECTION &section) : section_(section) { EnterCriticalSection(&section_); }
        ~Lock() { LeaveCriticalSection(&section_); }
        CRITICAL_SECTION &section_;
    };

    static DWORD WINAPI Clock(void *self) {
        BarDisplay *display = static_cast<BarDisplay *>(self);
        while (WaitForSingleObject(display->stop_, 250) == WAIT_TIMEOUT) display->tick();
        return 0;
    }
    void tick() {
        Lock hold(lock_);
        ULONGLONG now = GetTickCount64();
        if (drawn_ && now - lastDraw_ >= 250) draw(now);
    }
    void stopClock() {
        if (!clock_) return;
        SetEvent(stop_);
        WaitForSingleObject(clock_, INFINITE);
        CloseHandle(clock_);
        clock_ = nullptr;
    }
    void draw(ULONGLONG now) {
        if (closed_) return;
        // The clock's own figures: the time of the whole call and of the item.
        snapshot_.seconds = static_cast<double>(now - startTick_) / 1000.0;
        snapshot_.currentSeconds = itemTick_ ? static_cast<double>(now - itemTick_) / 1000.0 : -1;
        if (snapshot_.compressing && freshen_) freshen_(snapshot_);
        // The last column stays free: writing it makes some consoles wrap.
        size_t columns = Console::Width(Console::Stream::Err) - 1;
        std::wstring text = TextFormat::Padded(TextFormat::ProgressLine(snapshot_, columns), columns);
        Console::Write(Console::Stream::Err, L"\r" + text);
        drawnColumns_ = TextFormat::Columns(text);
        lastDraw_ = now;
        drawn_ = true;
        visible_ = true;
    }
    void clear() {
        if (!visible_) return;
        size_t columns = std::min(drawnColumns_, Console::Width(Console::Stream::Err) - 1);
        Console::Write(Console::Stream::Err, L"\r" + std::wstring(columns, L' ') + L"\r");
        visible_ = false;
    }

    Direction direction_;
    size_t drawnColumns_ = 0;
    CRITICAL_SECTION lock_;
    HANDLE stop_ = nullptr;
    HANDLE clock_ = nullptr;
    TextFormat::ProgressSnapshot snapshot_;
    Freshen freshen_;
    ULONGLONG startTick_ = 0, itemTick_ = 0;
    ULONGLONG lastDraw_ = 0;
    bool drawn_ = false;
    bool visible_ = false;
    bool closed_ = false;
};

std::unique_ptr<Display> DisplayFor(const Options &options, Direction direction) {
    if (options.quiet) return std::unique_ptr<Display>(new SilentDisplay(direction));
    if (Console::IsTerminal(Console::Stream::Err)) return std::unique_ptr<Display>(new BarDisplay(direction));
    return std::unique_ptr<Display>(new LineDisplay(direction));
}

}  // namespace

Session::Session(const Options &options, Direction direction, Format format, const std::wstring &folder,
                 TotalsNow totals, ItemSize itemSize)
    : verbose_(options.verbose), direction_(direction), format_(format),
      tracker_(direction, format, folder, options.skipPatterns, Console::StopRequests(), std::move(itemSize)),
      display_(DisplayFor(options, direction)), totals_(std::move(totals)) {
    lastTotals_.final = false;
    json_ = options.json;
    if (direction == Direction::Pack && format == Format::Standard) {
        std::wstring top = HostPaths::FinalComponent(HostPaths::TrimTrailingSeparators(folder));
        if (!top.empty()) entryPrefix_ = top + L"\\";
    }
}

Session::~Session() {
    Console::SetPressListener(nullptr, nullptr);
    if (activeSession == this) activeSession = nullptr;
}

void Session::begin() {
    activeSession = this;
    startTick_ = GetTickCount64();
    if (encoders_) display_->freshenWith([this](TextFormat::ProgressSnapshot &snapshot) { freshen(snapshot); });
    display_->begin(startTick_);
    Console::SetPressListener(&Session::OnPress, this);
}

void Session::end() {
    Console::SetPressListener(nullptr, nullptr);
    tracker_.finish();
    display_->finish();
    if (activeSession == this) activeSession = nullptr;
}

double Session::seconds() const { return static_cast<double>(GetTickCount64() - startTick_) / 1000.0; }

void Session::note(const std::wstring &line) { display_->line(line); }

void Session::itemJson(const std::wstring &shown, bool isFolder, const wchar_t *result) {
    Console::Write(Console::Stream::Out, L"{\"item\":" + Listing::JsonString(shown) + L",\"folder\":" +
                                             (isFolder ? L"true" : L"false") + L",\"result\":\"" + result + L"\"}\n");
}

void Session::flushPending() {
    if (pendingShown_.empty()) return;
    itemJson(pendingShown_, false, tracker_.completed(pendingName_) ? L"done" : L"failed");
    pendingName_.clear();
    pendingShown_.clear();
}

void Session::flushItems() {
    if (json_) flushPending();
}

void Session::lastNote(const std::wstring &line) { display_->lastLine(line); }

std::wstring Session::currentItem() const {
    Locked hold(pressLock_);
    return press_.item;
}

TextFormat::EncoderReading Session::readEncoders() const {
    TextFormat::EncoderReading reading;
    if (!encoders_) return reading;
    ULONGLONG now = GetTickCount64();
    unsigned long long consumed = 0, total = 0, busy = 0;
    long running = 0;
    encoders_(&consumed, &total, &running, &busy);
    reading.known = true;
    reading.seconds = static_cast<double>(now - startTick_) / 1000.0;
    reading.consumed = consumed;
    reading.total = total;
    reading.running = running;
    reading.busySeconds = static_cast<double>(busy) / 1000.0;
    return reading;
}

TextFormat::EncoderPace Session::encoderPace() {
    TextFormat::EncoderReading now = readEncoders();
    Locked hold(pressLock_);
    if (!press_.awaitingData) return TextFormat::EncoderPace();
    return press_.pace.measure(press_.sizeKnown ? press_.size : ~uint64_t(0), now);
}

void Session::freshen(TextFormat::ProgressSnapshot &snapshot) { snapshot.encoders = encoderPace(); }

void Session::OnPress(int presses, void *context) { static_cast<Session *>(context)->onPress(presses); }

void Session::onPress(int presses) {
    PressState state;
    {
        Locked hold(pressLock_);
        state = press_;
    }
    TextFormat::Press press;
    press.count = presses;
    press.packing = direction_ == Direction::Pack;
    press.testing = direction_ == Direction::Test;
    // The KX writer compresses a file whole before it stores it, and only
    // the storing sends reports that a stop can answer.
    press.compressing = press.packing && format_ == Format::Kx && state.awaitingData;
    if (press.compressing && state.sizeKnown) {
        // Stated as the bar states it: the encoders' pace, else the files' before it.
        ULONGLONG now = GetTickCount64();
        press.secondsLeft = TextFormat::CompressionSecondsLeft(
            encoderPace(), state.size, static_cast<double>(now - state.itemTick) / 1000.0, state.bytesBefore,
            static_cast<double>(state.itemTick - startTick_) / 1000.0);
    }
    std::wstring line = TextFormat::PressLine(press);
    if (!line.empty()) display_->line(line);
}

int __cdecl Session::OnProgress(ProgressRecord *record) {
    Session *session = static_cast<Session *>(record->context);
    return session ? session->onProgress(*record) : DADEZ_PROGRESS_CONTINUE;
}

int Session::onProgress(const ProgressRecord &record) {
    Report report;
    report.stage = record.stage;
    report.byteCount = record.byteCount;
    report.name = record.itemName;
    report.path = record.itemPath;
    report.isFolder = record.isFolder != 0;
    uint64_t bytesBefore = tracker_.bytesDone();
    Reaction reaction = tracker_.onReport(report);
    std::wstring tracked = reaction.item;
    if (!entryPrefix_.empty() && !reaction.item.empty()) reaction.item = entryPrefix_ + reaction.item;
    if (json_) {
        if (reaction.event == Event::FileStarted || reaction.event == Event::FolderCreated ||
            reaction.event == Event::Skipped)
            flushPending();
        if (reaction.event == Event::FileStarted) {
            pendingName_ = tracked;
            pendingShown_ = reaction.item;
        } else if (reaction.event == Event::FolderCreated) {
            itemJson(reaction.item, true, L"done");
        } else if (reaction.event == Event::Skipped) {
            itemJson(reaction.item, report.isFolder, L"skipped");
        }
    }
    if (reaction.event == Event::FileStarted || reaction.event == Event::FolderCreated) {
        current_ = reaction.item;
        currentSizeKnown_ = reaction.event == Event::FileStarted && tracker_.currentSizeKnown();
        currentSize_ = currentSizeKnown_ ? tracker_.currentSize() : 0;
    }
    if (!lastTotals_.final && totals_) lastTotals_ = totals_();
    {
        Locked hold(pressLock_);
        press_.item = tracker_.currentItem();
        if (reaction.event == Event::FileStarted) {
            press_.sizeKnown = currentSizeKnown_;
            press_.size = currentSize_;
            press_.itemTick = GetTickCount64();
            press_.bytesBefore = bytesBefore;
            press_.pace.start(readEncoders());
        }
        press_.awaitingData = tracker_.awaitingData();
    }

    TextFormat::ProgressSnapshot snapshot;
    snapshot.filesDone = tracker_.files() + tracker_.failed();
    snapshot.filesTotal = lastTotals_.files;
    snapshot.bytesDone = tracker_.bytesDone();
    snapshot.bytesTotal = lastTotals_.bytes;
    snapshot.totalsFinal = lastTotals_.final;
    snapshot.seconds = seconds();
    snapshot.current = current_;
    snapshot.currentSizeKnown = currentSizeKnown_;
    snapshot.currentSize = currentSize_;
    if (direction_ == Direction::Pack && format_ == Format::Kx && tracker_.awaitingData()) {
        Locked hold(pressLock_);
        snapshot.compressing = true;
        snapshot.bytesBefore = press_.bytesBefore;
        snapshot.secondsBefore = static_cast<double>(press_.itemTick - startTick_) / 1000.0;
    }
    display_->react(reaction, snapshot);
    return reaction.answer;
}

void __cdecl Session::OnLog(int level, const wchar_t *, const wchar_t *tag, const wchar_t *,
                            const wchar_t *, const wchar_t *format, ...) {
    if (!activeSession || !format) return;
    // Counted for the summary whether or not the trace is shown.
    static const wchar_t kLinkAsFile[] = L"Entry '%s' is a symbolic link: written as a file";
    if (wcsncmp(format, kLinkAsFile, wcslen(kLinkAsFile)) == 0 && !activeSession->silenced_)
        ++activeSession->linksAsFiles_;
    // A record that is not shown is not formatted either: the KX writer
    // traces every file it meets, which without --verbose nobody reads.
    if (!TextFormat::ShowsLogLevel(level, activeSession->verbose_)) return;
    va_list args;
    va_start(args, format);
    std::wstring text = FormatRecord(format, args);
    va_end(args);
    activeSession->onLog(level, tag ? tag : L"", text);
}

void Session::onLog(int level, const std::wstring &tag, const std::wstring &text) {
    if (silenced_) return;
    if (level >= DADEZ_LOG_WARNING) {
        ++logFailures_;
        lastFailure_ = text;
        tracker_.onFailureRecord();
    }
    if (!TextFormat::ShowsLogLevel(level, verbose_)) return;
    if (level < DADEZ_LOG_WARNING && !traceHeadingShown_) {
        display_->line(TextFormat::TraceHeading());
        traceHeadingShown_ = true;
    }
    display_->line(Spellings::ShownIn(TextFormat::LogLine(level, tag, text)));
}

}  // namespace Cli
