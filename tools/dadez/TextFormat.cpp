#include "TextFormat.h"

#include <cstdio>
#include <cwchar>

namespace TextFormat {

namespace {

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
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return Printed(L"%.1f %ls", value, units[unit]);
}

std::wstring Duration(double seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds < 60) return Printed(seconds < 10 ? L"%.2f s" : L"%.1f s", seconds);
    unsigned whole = static_cast<unsigned>(seconds + 0.5);
    return Printed(L"%u min %02u s", whole / 60, whole % 60);
}

std::wstring Rate(uint64_t bytes, double seconds) {
    if (seconds <= 0) return L"-";
    return Bytes(static_cast<uint64_t>(static_cast<double>(bytes) / seconds)) + L"/s";
}

std::wstring Ratio(uint64_t archiveBytes, uint64_t dataBytes) {
    if (dataBytes == 0) return L"-";
    return Printed(L"%.1f%%", 100.0 * static_cast<double>(archiveBytes) / static_cast<double>(dataBytes));
}

namespace {

std::wstring CountsPart(const ProgressSnapshot &s, size_t barCells, bool withRate) {
    double fraction = s.bytesTotal ? static_cast<double>(s.bytesDone) / static_cast<double>(s.bytesTotal)
                      : s.filesTotal ? static_cast<double>(s.filesDone) / s.filesTotal
                                     : 0.0;
    if (fraction > 1) fraction = 1;
    size_t filled = static_cast<size_t>(fraction * barCells);
    std::wstring line = L"[" + std::wstring(filled, L'#') + std::wstring(barCells - filled, L'.') + L"] ";
    line += Printed(L"%3u%%", static_cast<unsigned>(fraction * 100));
    line += Printed(L"  %u/%u files  ", s.filesDone, s.filesTotal);
    line += Bytes(s.bytesDone) + L"/" + Bytes(s.bytesTotal);
    if (withRate) line += L"  " + Rate(s.bytesDone, s.seconds);
    return line;
}

}  // namespace

std::wstring ProgressLine(const ProgressSnapshot &s, size_t width) {
    std::wstring details;
    if (s.currentSizeKnown) details = Bytes(s.currentSize);
    if (s.currentSeconds >= 0) details += (details.empty() ? L"" : L", ") + Duration(s.currentSeconds);
    if (!details.empty()) details = L" (" + details + L")";
    const size_t kShortestName = 8;
    // The current item's size and time tell that work goes on while no report
    // comes; to keep them in view the rate and then half the bar give way.
    // After that the front of the name goes (down to a few characters), and
    // last the details.
    size_t itemNeeds = s.current.empty() || details.empty() ? 0 : 2 + kShortestName + details.size();
    std::wstring line = CountsPart(s, 20, true);
    if (itemNeeds && line.size() + itemNeeds > width) line = CountsPart(s, 20, false);
    if (itemNeeds && line.size() + itemNeeds > width) line = CountsPart(s, 10, false);
    if (line.size() >= width) return line.substr(0, width);
    size_t room = width - line.size();
    if (room <= 2 || s.current.empty()) return line;
    room -= 2;
    if (details.size() + kShortestName > room) details.clear();
    room -= details.size();
    std::wstring name = s.current;
    if (name.size() > room) name = room > 3 ? L"..." + name.substr(name.size() - (room - 3)) : L"";
    if (!name.empty()) line += L"  " + name + details;
    return line;
}

std::wstring SummaryLine(const Summary &s) {
    if (s.packing && (s.unfinished || s.previousKept)) {
        // No new archive stands where it was asked for: say so, not "packed".
        std::wstring line = s.interrupted ? L"stopped: " : L"";
        line += L"not packed: ";
        line += s.unfinished ? L"the archive could not be finished"
                : s.interrupted ? L"stopped before the end"
                                : L"items were left out";
        line += L" (" + Count(s.files, L"file", L"files") + L" compressed";
        if (s.failed) line += Printed(L", %u left out", s.failed);
        line += L"); ";
        line += s.previousKept ? L"the previous archive is kept" : L"no archive is left";
        line += L": " + Bytes(s.bytesIn) + L" in, " + Duration(s.seconds);
        if (!s.destination.empty()) line += L" -> " + s.destination;
        return line;
    }
    std::wstring line = s.interrupted ? L"stopped: " : L"";
    line += s.packing ? L"packed " : s.testing ? L"tested " : L"unpacked ";
    line += Count(s.files, L"file", L"files");
    if (!s.packing) line += L", " + Count(s.folders, L"folder", L"folders");
    if (s.skipped || s.failed) {
        line += L" (";
        if (s.skipped) line += Printed(L"%u skipped", s.skipped);
        if (s.skipped && s.failed) line += L", ";
        if (s.failed) line += Printed(s.packing ? L"%u left out" : L"%u failed", s.failed);
        line += L")";
    }
    uint64_t archiveBytes = s.packing ? s.bytesOut : s.bytesIn;
    uint64_t dataBytes = s.packing ? s.bytesIn : s.bytesOut;
    line += L": " + Bytes(s.bytesIn) + L" in, " + Bytes(s.bytesOut) + L" out, ratio " +
            Ratio(archiveBytes, dataBytes) + L", " + Duration(s.seconds);
    if (!s.destination.empty()) line += L" -> " + s.destination;
    return line;
}

}  // namespace TextFormat

namespace TextFormat {

bool ShowsLogLevel(int level, bool verbose) { return level >= 40 || verbose; }

std::wstring LogLine(int level, const std::wstring &tag, const std::wstring &text) {
    std::wstring message = text;
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    const wchar_t *kind = level >= 40 ? L"error" : L"trace";
    return Printed(L"%ls[%d] ", kind, level) + tag + L": " + message;
}

}  // namespace TextFormat
