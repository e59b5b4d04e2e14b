#include "TextFormat.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "dadez.h"

namespace TextFormat {

namespace {

// For short pieces: a result beyond 127 characters is cut. _snwprintf then returns a negative
// number and may write no terminator, which is why the last element is set by hand. Text of
// unknown length, such as paths and messages, is appended by the callers instead of being passed
// through here.
template <class... A> std::wstring Printed(const wchar_t *format, A... args) {
    wchar_t buffer[128];
    int n = _snwprintf(buffer, 127, format, args...);
    buffer[127] = L'\0';
    return n < 0 ? std::wstring(buffer) : std::wstring(buffer, static_cast<size_t>(n));
}

}  // namespace

std::wstring Count(uint32_t count, const wchar_t *one, const wchar_t *many) {
    return Printed(L"%u %ls", count, count == 1 ? one : many);
}

std::wstring Bytes(uint64_t count) {
    static const wchar_t *units[] = {L"KiB", L"MiB", L"GiB", L"TiB"};
    if (count < 1024) return Printed(L"%u B", static_cast<unsigned>(count));
    double value = static_cast<double>(count) / 1024;
    int unit = 0;
    // 1572864 bytes are 1536 KiB, so one more division gives "1.5 MiB". The unit stops at TiB, and
    // larger amounts just show a larger number.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return Printed(L"%.1f %ls", value, units[unit]);
}

std::wstring Duration(double seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds < 60) return Printed(seconds < 10 ? L"%.2f s" : L"%.1f s", seconds);
    // Rounding comes before the split into minutes, so 119.6 gives "2 min 00 s" and never 60
    // seconds.
    unsigned whole = static_cast<unsigned>(seconds + 0.5);
    return Printed(L"%u min %02u s", whole / 60, whole % 60);
}

std::wstring Rate(uint64_t bytes, double seconds) {
    // No time spent means no rate, and no division by zero.
    if (seconds <= 0) return L"-";
    return Bytes(static_cast<uint64_t>(static_cast<double>(bytes) / seconds)) + L"/s";
}

// The archive's size as a share of the data's: 25 bytes for 100 give "25.0%". It passes 100% when
// the archive is larger than its data.
std::wstring Ratio(uint64_t archiveBytes, uint64_t dataBytes) {
    if (dataBytes == 0) return L"-";
    return Printed(L"%.1f%%", 100.0 * static_cast<double>(archiveBytes) / static_cast<double>(dataBytes));
}

namespace {

bool InRanges(uint32_t c, const uint32_t (*ranges)[2], size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (c >= ranges[i][0] && c <= ranges[i][1]) return true;
    return false;
}

// Columns of one code point.
size_t CodePointColumns(uint32_t c) {
    // Inclusive ranges that take no column of their own, such as the combining accents from
    // U+0300.
    static const uint32_t kNone[][2] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
        {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
        {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    };
    static const uint32_t kWide[][2] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
    };
    if (c < 0x20) return 0;
    if (InRanges(c, kNone, sizeof kNone / sizeof kNone[0])) return 0;
    if (InRanges(c, kWide, sizeof kWide / sizeof kWide[0])) return 2;
    return 1;
}

// The code point at `at` and how many UTF-16 units it takes.
uint32_t CodePointAt(const std::wstring &text, size_t at, size_t &units) {
    wchar_t c = text[at];
    units = 1;
    // Two surrogates make one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
    // which is two columns wide. A surrogate without its partner is returned as it is and counts
    // as one unit.
    if (c >= 0xD800 && c <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
        units = 2;
        return 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (static_cast<uint32_t>(text[at + 1]) - 0xDC00);
    }
    return static_cast<uint32_t>(c);
}

// The longest start of `text` within `columns` columns.
std::wstring Head(const std::wstring &text, size_t columns) {
    size_t at = 0, used = 0;
    while (at < text.size()) {
        size_t units = 1;
        size_t width = CodePointColumns(CodePointAt(text, at, units));
        // A wide character that would cross the limit is left out whole, so the result can be one
        // column short. Characters of no width still fit when the columns are used up.
        if (used + width > columns) break;
        used += width;
        at += units;
    }
    return text.substr(0, at);
}

// The longest end of `text` within `columns` columns.
std::wstring Tail(const std::wstring &text, size_t columns) {
    // The starts are gathered from the front, so that the walk back from the end cannot split a
    // surrogate pair.
    std::vector<size_t> starts;
    for (size_t at = 0, units = 1; at < text.size(); at += units) {
        CodePointAt(text, at, units);
        starts.push_back(at);
    }
    size_t used = 0, from = text.size();
    for (size_t i = starts.size(); i-- > 0;) {
        size_t units = 1;
        size_t width = CodePointColumns(CodePointAt(text, starts[i], units));
        if (used + width > columns) break;
        used += width;
        from = starts[i];
    }
    return text.substr(from);
}

}  // namespace

size_t Columns(const std::wstring &text) {
    size_t columns = 0;
    for (size_t at = 0, units = 1; at < text.size(); at += units) columns += CodePointColumns(CodePointAt(text, at, units));
    return columns;
}

std::wstring FitMiddle(const std::wstring &text, size_t columns) {
    if (Columns(text) <= columns) return text;
    const size_t kMark = 3;  // "..."
    // Below five columns there is no room for the dots and two columns of text, and the caller
    // gets an empty string.
    if (columns < kMark + 2) return L"";
    size_t room = columns - kMark;
    size_t front = room / 3;
    // The end of a name gets about two thirds of the room. For 20 columns, room is 17, front 5 and
    // the tail up to 12. The head is measured against the tail's real width, so a column the tail
    // could not fill goes to the head.
    std::wstring tail = Tail(text, room - front);
    std::wstring head = Head(text, columns - kMark - Columns(tail));
    return head + L"..." + tail;
}

// Text already too wide comes back uncut. The bar relies on the padding to overwrite what an
// earlier, longer line left behind.
std::wstring Padded(const std::wstring &text, size_t columns) {
    size_t used = Columns(text);
    return used >= columns ? text : text + std::wstring(columns - used, L' ');
}

namespace {

// The counts part of the bar: the bar of `barCells` cells (none: no bar),
// the share, the files (the count done as wide as the total, so that the
// line does not shift as it grows), the bytes and the rate when asked for.
std::wstring CountsPart(const ProgressSnapshot &s, const std::wstring &rate, size_t barCells, bool withRate,
                       bool withBytes = true) {
    double fraction = !s.totalsFinal ? 0.0
                      : s.bytesTotal ? static_cast<double>(s.bytesDone) / static_cast<double>(s.bytesTotal)
                      : s.filesTotal ? static_cast<double>(s.filesDone) / s.filesTotal
                                     : 0.0;
    if (fraction > 1) fraction = 1;
    size_t filled = static_cast<size_t>(fraction * barCells);
    std::wstring line;
    if (barCells) line = L"[" + std::wstring(filled, L'#') + std::wstring(barCells - filled, L'.') + L"] ";
    line += s.totalsFinal ? Printed(L"%3u%%", static_cast<unsigned>(fraction * 100)) : std::wstring(L"   -");
    const wchar_t *more = s.totalsFinal ? L"" : L"+";
    int digits = static_cast<int>(std::to_wstring(s.filesTotal).size());
    line += Printed(L"  %*u/%u", digits, s.filesDone, s.filesTotal) + more + L" files";
    if (!withBytes) return line;
    line += L"  " + Bytes(s.bytesDone) + L"/" + Bytes(s.bytesTotal) + more;
    if (withRate) line += L"  " + rate;
    return line;
}

}  // namespace

std::wstring ProgressLine(const ProgressSnapshot &given, size_t width) {
    ProgressSnapshot s = given;
    std::wstring details;
    if (s.currentSizeKnown) details = Bytes(s.currentSize);
    if (s.compressing) details = L"compressing" + (details.empty() ? L"" : L" " + details);
    if (s.currentSeconds >= 0) details += (details.empty() ? L"" : L", ") + Duration(s.currentSeconds);
    if (s.compressing && s.currentSizeKnown && s.currentSeconds >= 0) {
        double left =
            CompressionSecondsLeft(s.encoders, s.currentSize, s.currentSeconds, s.bytesBefore, s.secondsBefore);
        if (left >= 0)
            details += L", ~" + (left < 60 ? Printed(L"%u s", static_cast<unsigned>(left + 0.5)) : Duration(left)) +
                       L" left";
    }
    // While a file is compressed no bytes move: the rate is the encoders'
    // pace, or else that of the work before it, rather than one that falls
    // for as long as the file takes; with neither (the first file, before
    // its pace is measured) there is none to give.
    std::wstring rate = Rate(s.bytesDone, s.seconds);
    if (s.compressing && s.encoders.bytesPerSecond >= 0)
        rate = Bytes(static_cast<uint64_t>(s.encoders.bytesPerSecond)) + L"/s";
    else if (s.compressing)
        rate = s.bytesBefore ? Rate(s.bytesBefore, s.secondsBefore) : L"-";
    if (!details.empty()) details = L" (" + details + L")";
    const size_t kShortestName = 8, kReadableName = 24;
    // The current item's name, size and time tell what is being worked on,
    // and that work goes on while no report comes; to keep them in view the
    // rate and then half the bar give way. After that the middle of the
    // name goes (down to a few characters), and last the details. The counts
    // part is plain ASCII: one column a character.
    // What the name is given room for does not depend on the name itself,
    // so the layout stays the same from one item to the next.
    size_t wanted = s.current.empty() ? 0 : kReadableName + 2 + details.size();
    std::wstring line;
    struct Layout {
        size_t cells;
        bool rate, bytes;
    };
    // After the rate and half the bar, the bytes go (they stand still while a
    // file is compressed anyway), then the bar, then the bytes again.
    const Layout layouts[] = {{20, true, true}, {20, false, true}, {10, false, true}, {10, false, false},
                              {0, false, true}, {0, false, false}};
    for (size_t i = 0; i < sizeof layouts / sizeof layouts[0]; ++i) {
        if (i == 3 && !s.compressing) continue;  // moving bytes stay before the bar goes
        line = CountsPart(s, rate, layouts[i].cells, layouts[i].rate, layouts[i].bytes);
        if (line.size() + wanted <= width) break;
        // From the short bar on, a few characters of the name will do (with
        // its details while it is compressed: they are all that moves then).
        size_t least = s.current.empty() ? 0 : 2 + kShortestName + (s.compressing ? details.size() : 0);
        if (i >= 2 && line.size() + least <= width) break;
    }
    if (line.size() >= width) {
        // Narrower still: whole fields only, never a number cut in two.
        size_t cut = line.rfind(L"  ", width);
        while (cut != std::wstring::npos && cut > 0 && line[cut - 1] == L' ') --cut;
        return cut == std::wstring::npos || cut == 0 ? line.substr(0, width) : line.substr(0, cut);
    }
    size_t room = width - line.size();
    if (room <= 2 || s.current.empty()) return line;
    room -= 2;
    if (details.size() + kShortestName > room) details.clear();
    room -= details.size();
    std::wstring name = FitMiddle(s.current, room);
    if (!name.empty()) line += L"  " + name + details;
    return line;
}

std::wstring SummaryLine(const Summary &s) {
    std::wstring counts;
    auto add = [&counts](uint32_t count, const wchar_t *what) {
        if (count) counts += (counts.empty() ? L"" : L", ") + Printed(L"%u ", count) + what;
    };
    if (s.packing && (s.unfinished || s.previousKept || s.interrupted)) {
        // No new archive stands where it was asked for: say so, not "packed".
        std::wstring line = s.interrupted ? L"stopped: not packed: " : L"not packed: ";
        if (s.unfinished)
            line += L"the archive could not be finished" + (s.reason.empty() ? L"" : L" (" + s.reason + L")") + L": ";
        else if (!s.interrupted) line += L"items were left out: ";
        line += Count(s.files, L"file", L"files") + L" compressed";
        add(s.failed, L"left out");
        add(s.notReached, L"never reached");
        if (!counts.empty()) line += L", " + counts;
        if (s.previousKept) line += L"; the previous archive " + s.destination + L" is kept";
        else line += L"; no archive is left" + (s.destination.empty() ? L"" : L" at " + s.destination);
        return line + L": " + Bytes(s.bytesIn) + L" in, " + Duration(s.seconds);
    }
    std::wstring line = s.interrupted ? L"stopped: " : L"";
    line += s.packing ? L"packed " : s.testing ? L"tested " : L"unpacked ";
    line += Count(s.files, L"file", L"files");
    if (!s.packing) line += L", " + Count(s.folders, L"folder", L"folders");
    add(s.skipped, L"skipped");
    add(s.failed, s.packing ? L"left out" : L"failed");
    add(s.notReached, L"never reached");
    if (!counts.empty()) line += L" (" + counts + L")";
    uint64_t archiveBytes = s.packing ? s.bytesOut : s.bytesIn;
    uint64_t dataBytes = s.packing ? s.bytesIn : s.bytesOut;
    if (s.packing && (s.entriesPacked || s.entriesSize)) {
        archiveBytes = s.entriesPacked;
        dataBytes = s.entriesSize;
    }
    line += L": " + Bytes(s.bytesIn) + L" in, " + Bytes(s.bytesOut) + L" out, ratio " +
            Ratio(archiveBytes, dataBytes) + L", " + Duration(s.seconds);
    if (!s.testing && !s.destination.empty()) line += L" -> " + s.destination;
    if (!s.packing && s.linksAsFiles)
        line += L"; " + Count(s.linksAsFiles, L"link", L"links") + L" written as files holding their targets";
    if (s.packing && (s.dotNames || s.emptyFolders)) {
        // Not failures: the format's own rules, said so that nobody misses them.
        std::wstring kept;
        if (s.dotNames) kept += Printed(L"%u ", s.dotNames) + (s.dotNames == 1 ? L"name" : L"names") + L" beginning with a dot";
        if (s.emptyFolders)
            kept += (kept.empty() ? L"" : L", ") + Count(s.emptyFolders, L"empty folder", L"empty folders");
        line += L"; left out by the zip format: " + kept + L"; --format kx keeps them";
    }
    return line;
}

std::wstring PressLine(const Press &p) {
    const wchar_t *item = p.packing ? L"file" : L"entry";
    const std::wstring third = L"; press Ctrl-C a third time to end dadez at once";
    if (p.count <= 1)
        return std::wstring(L"dadez: stopping after the current ") + item + L"; press Ctrl-C again to stop it now";
    if (p.count == 2) {
        std::wstring line = std::wstring(L"dadez: stopping the current ") + item + L" now";
        // A test gets no offer of a third press; a further one is answered below with the word on
        // its temporary folder.
        if (p.testing) return line;
        if (p.compressing) {
            line += L"; it is being compressed, and the stop comes when that ends";
            // A negative estimate means that there is none, and the sentence goes without it.
            if (p.secondsLeft >= 0)
                line += L" (" + (p.secondsLeft < 60 ? Printed(L"in about %u s", static_cast<unsigned>(p.secondsLeft + 0.5))
                                                    : L"in about " + Duration(p.secondsLeft)) + L")";
        } else if (!p.packing) {
            line += L", which leaves its file incomplete";
        }
        return line + third;
    }
    if (p.testing) return L"dadez: stopping; the test's temporary folder is removed before dadez ends";
    // Session writes no line for an empty answer.
    return L"";
}

double CompressionSecondsLeft(uint64_t fileBytes, double secondsOnFile, uint64_t bytesBefore,
                              double secondsBefore) {
    // Below a mebibyte or a tenth of a second the pace says little.
    if (bytesBefore < (1u << 20) || secondsBefore < 0.1) return -1;
    // Assumes this file goes at the pace of the work before it. If 100 MiB took 10 s, a file of 50
    // MiB should take 5 s; after 2 s on it, 3 s are left.
    double left = static_cast<double>(fileBytes) * secondsBefore / static_cast<double>(bytesBefore) - secondsOnFile;
    if (left <= 0) return -1;  // slower than the files before it: no guess
    // At least one second, so that the user is never told "about 0 s".
    return left < 1 ? 1 : left;
}

double CompressionSecondsLeft(const EncoderPace &encoders, uint64_t fileBytes, double secondsOnFile,
                              uint64_t bytesBefore, double secondsBefore) {
    if (encoders.secondsLeft >= 0) return encoders.secondsLeft;
    return CompressionSecondsLeft(fileBytes, secondsOnFile, bytesBefore, secondsBefore);
}

void PaceWindow::start(const EncoderReading &atTurn) {
    turn_ = from_ = next_ = atTurn;
    spans_ = 0;
}

EncoderPace PaceWindow::measure(uint64_t fileBytes, const EncoderReading &now) {
    if (now.known && now.seconds - next_.seconds >= kSpan) {
        from_ = next_;
        next_ = now;
        ++spans_;
    }
    if (spans_ >= 2) return EncoderPaceOf(fileBytes, from_, now);
    if (now.seconds - turn_.seconds >= 2 * kSpan) return EncoderPaceOf(fileBytes, turn_, now);
    return EncoderPace();
}

EncoderPace EncoderPaceOf(uint64_t fileBytes, const EncoderReading &from, const EncoderReading &now) {
    EncoderPace pace;
    if (!from.known || !now.known) return pace;
    double seconds = now.seconds - from.seconds;
    double busy = now.busySeconds - from.busySeconds;
    if (seconds < 0.2 || busy <= 0 || now.consumed <= from.consumed) return pace;
    double consumed = static_cast<double>(now.consumed - from.consumed);
    pace.bytesPerSecond = consumed / seconds;
    if (now.running <= 0) return pace;
    uint64_t rest = now.total > now.consumed ? now.total - now.consumed : 0;
    if (rest > fileBytes) rest = fileBytes;
    double left = static_cast<double>(rest) * busy / consumed;
    pace.secondsLeft = left < 1 ? 1 : left;
    return pace;
}

}  // namespace TextFormat

namespace TextFormat {

// Session asks this before it formats a record and again before it shows one, so both must go by
// the same rule.
bool ShowsLogLevel(int level, bool verbose) { return level >= DADEZ_LOG_WARNING || verbose; }

std::wstring LogLine(int level, const std::wstring &tag, const std::wstring &text) {
    std::wstring message = text;
    // The display ends each line itself, so line breaks at the end of a record would leave empty
    // lines.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    const wchar_t *kind = level >= DADEZ_LOG_WARNING ? L"error" : L"trace";
    return Printed(L"%ls[%d] ", kind, level) + tag + L": " + message;
}

std::wstring TraceHeading() { return L"dadez: the trace of dadez.dll follows (its level-30 records, for --verbose):"; }

std::wstring RefusedEntryIn(const std::wstring &record) {
    const std::wstring start = L"Refused entry '";
    if (record.compare(0, start.size(), start) != 0) return std::wstring();
    size_t end = record.find(L"': ", start.size());
    if (end == std::wstring::npos) return std::wstring();
    return record.substr(start.size(), end - start.size());
}

std::wstring SystemReasonIn(const std::wstring &record) {
    for (size_t at = record.find(L"Error "); at != std::wstring::npos; at = record.find(L"Error ", at + 1)) {
        size_t digits = at + 6;
        if (digits >= record.size() || record[digits] < L'0' || record[digits] > L'9') continue;
        std::wstring reason = record.substr(at, record.find(L';', at) - at);
        while (!reason.empty() && (reason.back() == L' ' || reason.back() == L'\r' || reason.back() == L'\n'))
            reason.pop_back();
        return reason;
    }
    return std::wstring();
}

}  // namespace TextFormat
