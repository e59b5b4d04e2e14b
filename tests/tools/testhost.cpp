// A plain host for tests driven from Linux: loads dadez.dll, runs one call and
// writes every progress report and log record, one per line, to an events file.
//   dadez_testhost pack|unpack|test MODE PATH1 PATH2 [EVENTS] [ANSWERS]
//   dadez_testhost list MODE ARCHIVE - [EVENTS]   (one "entry" line per entry)
// ANSWERS is a list like "1:2,3:1": answer 2 to the first-report of item 1, ...
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>

#include "RecordText.h"
#include "dadez.h"

namespace {

// The cast goes through void * so that the compiler does not warn of converting between unrelated
// function types. A missing export comes back as null, which wmain checks for before it makes any
// call.
template <class T> T ProcAddress(HMODULE module, const char *name) {
    return reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

// Stays null when no events path is given or the file cannot be opened. WriteLine then drops its
// lines, and only the exit code tells the outcome.
FILE *events = nullptr;
int itemCount = 0;
std::wstring answers;

void WriteLine(const wchar_t *format, ...) {
    if (!events) return;
    va_list args;
    va_start(args, format);
    std::wstring line = test::FormatRecord(format, args);
    va_end(args);
    // With length -1 the count includes the terminating null, so the string takes n - 1 bytes and
    // the second call's null lands on the string's own terminator.
    int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, &utf8[0], n, nullptr, nullptr);
    std::fprintf(events, "%s\n", utf8.c_str());
    // Flushed line by line, so that what was reported before a crash inside the library is still
    // in the file.
    std::fflush(events);
}

// The comma put before the list and the key keeps item 1 from matching inside "11:". For "1:2,3:1"
// and item 3, ",3:" is found at index 4 of ",1:2,3:1", and the number is read from 4 + 1 + 2 = 7,
// giving 1. _wtoi stops at the next comma.
int AnswerFor(int item) {
    wchar_t key[16];
    _snwprintf(key, 15, L"%d:", item);
    // _snwprintf writes no terminator when the text fills the given length.
    key[15] = L'\0';
    std::wstring list = L"," + answers;
    size_t at = list.find(std::wstring(L",") + key);
    if (at == std::wstring::npos) return DADEZ_PROGRESS_CONTINUE;
    return _wtoi(list.c_str() + at + 1 + wcslen(key));
}

int __cdecl OnProgress(ProgressRecord *record) {
    // A folder's end report also opens a new item number, so a folder that sent a start report as
    // well would be counted twice and shift the answers after it.
    bool first = record->stage == DADEZ_STAGE_START || (record->stage == DADEZ_STAGE_END && record->isFolder);
    if (first) ++itemCount;
    WriteLine(L"progress\t%d\t%u\t%d\t%s\t%s", record->stage, record->byteCount, record->isFolder,
              record->itemName ? record->itemName : L"-", record->itemPath ? record->itemPath : L"-");
    return first ? AnswerFor(itemCount) : DADEZ_PROGRESS_CONTINUE;
}

void __cdecl OnLog(int level, const wchar_t *module, const wchar_t *tag, const wchar_t *,
                   const wchar_t *, const wchar_t *format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring text = test::FormatRecord(format, args);
    va_end(args);
    // The finished text goes in as an argument, since a percent sign in it would be read again as
    // a format.
    WriteLine(L"log\t%d\t%s\t%s\t%s", level, module, tag, text.c_str());
}

int __cdecl OnEntry(const DadezEntry *entry) {
    WriteLine(L"entry\t%u\t%d\t%I64u\t%I64u\t%I64u\t%u\t%u\t%u\t%u\t%u\t%s\t%s", entry->index,
              entry->isFolder, entry->size, entry->packedSize, entry->lastWriteTime, entry->dosDateTime,
              entry->attributes, entry->externalAttributes, entry->crc32, entry->method,
              entry->refusal ? entry->refusal : L"-", entry->name);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 5) {
        std::fwprintf(stderr, L"usage: dadez_testhost pack|unpack|test|list MODE PATH1 PATH2 [EVENTS] [ANSWERS]\n");
        return 2;
    }
    // Binary mode keeps each line's end a bare \n. A "-" leaves the events out while ANSWERS can
    // still follow.
    if (argc > 5 && wcscmp(argv[5], L"-") != 0) events = _wfopen(argv[5], L"wb");
    if (argc > 6) answers = argv[6];

    HMODULE library = LoadLibraryW(L"dadez.dll");
    if (!library) return 3;
    auto compress = ProcAddress<decltype(&dadezCompressFolder)>(library, "dadezCompressFolder");
    auto decompress = ProcAddress<decltype(&dadezDecompressFile)>(library, "dadezDecompressFile");
    auto setLogger = ProcAddress<decltype(&dadezSetLogger)>(library, "dadezSetLogger");
    auto list = ProcAddress<decltype(&dadezListArchive)>(library, "dadezListArchive");
    auto test = ProcAddress<decltype(&dadezTestArchive)>(library, "dadezTestArchive");
    if (!compress || !decompress || !setLogger || !list || !test) return 3;
    setLogger(OnLog, nullptr);

    int mode = _wtoi(argv[2]);
    // Any verb other than pack, list or test runs the decompression.
    int result = wcscmp(argv[1], L"pack") == 0     ? compress(argv[3], argv[4], mode, OnProgress, nullptr)
                 : wcscmp(argv[1], L"list") == 0   ? list(argv[3], mode, OnEntry, nullptr)
                 : wcscmp(argv[1], L"test") == 0   ? test(argv[3], argv[4], mode, OnProgress, nullptr)
                                                   : decompress(argv[3], argv[4], mode, OnProgress, nullptr);
    WriteLine(L"result\t%d", result);
    if (events) std::fclose(events);
    FreeLibrary(library);
    return result;
}
