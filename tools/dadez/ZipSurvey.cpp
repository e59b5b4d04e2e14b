/*
 * Turns the library's listing of an archive into a Survey. SurveyArchive runs the listing with two
 * callbacks that write to one shared Collected: OnEntry appends a converted entry, OnRecord keeps
 * the first failure text. When the listing succeeds, KindOf judges the entries and the byte total
 * follows from that kind; when it fails, the entries gathered so far are dropped and ProblemOf
 * words the reason.
 */
#include "ZipSurvey.h"

#include <windows.h>

#include "FileSystem.h"
// Room for a record that names a path as long as the system's (32,767
// characters) beside its words: the reason dadez.exe prints is never cut.
#define DADEZ_LOG_TEXT_MAX 40000
#include "dadez_log.h"

namespace ZipSurvey {

namespace {

// Converts in two passes: the first call, without a buffer, returns the byte count with its
// terminator, so L"ab" gives n = 3 and a string of 2. Null, empty or unconvertible text gives an
// empty string.
std::string Utf8Of(const wchar_t *text) {
    if (!text || !*text) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

struct Collected {
    Survey *survey;
    std::wstring firstFailure;
};

int DADEZ_CALL OnEntry(const DadezEntry *record) {
    Collected *collected = static_cast<Collected *>(record->context);
    collected->survey->entries.push_back(EntryOf(*record));
    return 0;
}

void OnRecord(void *context, int level, const wchar_t *, const wchar_t *, const wchar_t *text) {
    Collected *collected = static_cast<Collected *>(context);
    // Later failures do not replace the first one, which becomes the reason shown to the user.
    if (level >= DADEZ_LOG_FAILURE && collected->firstFailure.empty() && text) collected->firstFailure = text;
}

bool BeginsWithLocalHeader(const std::wstring &path) {
    unsigned char head[4] = {};
    return FileSystem::ReadFileStart(path, head, sizeof head) && head[0] == 'P' && head[1] == 'K' && head[2] == 3 &&
           head[3] == 4;
}

}  // namespace

Entry EntryOf(const DadezEntry &record) {
    Entry entry;
    entry.name = Utf8Of(record.name);
    entry.isFolder = record.isFolder != 0;
    entry.method = static_cast<uint16_t>(record.method);
    entry.storedSize = record.packedSize;
    entry.uncompressedSize = record.size;
    entry.dosDateTime = record.dosDateTime;
    entry.externalAttributes = record.externalAttributes;
    entry.crc = record.crc32;
    if (record.refusal) entry.refusal = record.refusal;
    entry.hasSizeText = !entry.isFolder && record.kxSizeText != 0;
    // A size text of 0 is valid for an empty file, so hasSizeText, not a zero here, tells whether
    // there was one.
    entry.sizeText = entry.hasSizeText ? record.size : 0;
    return entry;
}

Kind KindOf(const std::vector<Entry> &entries) {
    // allKx starts true and stays so for a list without files; anyFile keeps such a list from
    // counting as KX.
    bool anyFile = false, allKx = true;
    for (const Entry &entry : entries) {
        if (entry.isFolder) continue;
        anyFile = true;
        if (entry.method != 0 || !entry.hasSizeText) allKx = false;
    }
    return anyFile && allKx ? Kind::Kx : Kind::Standard;
}

std::wstring ProblemOf(const std::wstring &record, bool beginsWithLocalHeader) {
    const std::wstring opening = L"Cannot open archive '";
    std::wstring problem = record;
    if (record.compare(0, opening.size(), opening) == 0) {
        // The search starts behind the opening words: "Cannot open archive 'a.zip': no access"
        // leaves "no access", the 3 skipping the quote, colon and blank.
        size_t cut = record.find(L"': ", opening.size());
        if (cut != std::wstring::npos) problem = record.substr(cut + 3);
    }
    if (problem.empty()) problem = L"it cannot be read";
    // The container opened it and counts no entries, yet its end record is
    // not the whole one of an empty archive.
    if (problem == L"Failed to get file count.")
        return L"its end record is damaged or cut short: no entry count can be read (the library: " + problem + L")";
    if (beginsWithLocalHeader && problem.find(L"no end-of-central-directory record") != std::wstring::npos)
        return L"it seems cut short (an unfinished download or copy?): it begins as a ZIP archive, but no "
               L"end-of-central-directory record was found";
    return problem;
}

Survey SurveyArchive(const std::wstring &path, decltype(&dadezListArchive) list,
                     decltype(&dadezSetLogger) setLogger) {
    Survey survey;
    Collected collected = {&survey, std::wstring()};
    // One receiver serves every call and is pointed anew at this call's Collected, so two surveys
    // must not run at the same time.
    static DadezLog receiver;
    dadezLogInit(&receiver, OnRecord, &collected);
    setLogger(dadezLogCallback(&receiver), nullptr);
    int result = list(path.c_str(), DADEZ_MODE_KX, OnEntry, &collected);
    // The receiver points at a local variable, so the logger is replaced before either return.
    setLogger(dadezLogCallback(nullptr), nullptr);
    if (result != 0) {
        survey = Survey();
        survey.kind = Kind::NotZip;
        survey.problem = ProblemOf(collected.firstFailure, BeginsWithLocalHeader(path));
        return survey;
    }
    for (const Entry &entry : survey.entries) (entry.isFolder ? survey.folders : survey.files) += 1;
    // The kind has to be settled before the sum below, as it chooses which size of each file
    // counts.
    survey.kind = KindOf(survey.entries);
    for (const Entry &entry : survey.entries)
        if (!entry.isFolder) survey.totalBytes += survey.kind == Kind::Kx ? entry.sizeText : entry.uncompressedSize;
    return survey;
}

}  // namespace ZipSurvey
