/*
 * dadez.h - public interface of dadez.dll, a 32-bit Windows library that packs
 * a folder tree into a ZIP archive and unpacks an archive into a folder.
 *
 * Usable from C and C++ with any Windows compiler (MSVC, mingw-w64, clang).
 *
 * Calling convention: every function and callback here uses __cdecl (the
 * caller removes the arguments) and C linkage. Texts are NUL-terminated
 * UTF-16 (wchar_t on Windows); the library reads them during the call only
 * and keeps no pointer to them afterwards.
 *
 * Formats (the `mode` argument):
 *   0  standard archive: an ordinary ZIP of deflated entries, readable by any
 *      ZIP tool. Packing writes it beside the folder, named after it
 *      (C:\data\photos gives C:\data\photos.zip); `archivePath` is only
 *      checked for null in this mode.
 *   1  KX archive: a ZIP of stored entries, each holding one LZMA2 stream, with
 *      the file's length as decimal text in the local extra field; every
 *      subfolder has a directory entry. Written to `archivePath`.
 *   Any other mode returns 1 at once.
 *
 * Results: 0 success, 1 failure. Packing succeeds when the archive was created
 * and the folder walked, even if single files failed or were skipped (their
 * failures are logged). Unpacking fails at the first entry that fails or that
 * the progress callback stops; what was extracted before stays on disk.
 *
 * Threads: each call runs on the caller's thread and calls the progress
 * callback and the logger synchronously on it. Calls share no state except the
 * logger slots, so separate calls may run on separate threads at once. Install
 * the logger before starting operations and do not change it while any runs.
 *
 * Ownership: the library never frees, copies or keeps host objects beyond the
 * logger slots; the host keeps an installed callback and logger alive for as
 * long as any call may run.
 */
#ifndef DADEZ_H
#define DADEZ_H

#include <stddef.h>
#include <wchar.h>

#if defined(_MSC_VER) || defined(__MINGW32__) || defined(__CYGWIN__)
#define DADEZ_CALL __cdecl
#else
#define DADEZ_CALL
#endif

#ifdef DADEZ_BUILDING_LIBRARY
#define DADEZ_API __declspec(dllexport)
#else
#define DADEZ_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressRecord ProgressRecord;

/*
 * Progress callback, called with the handler's one record for every report.
 * Answer at the first report of an item (stage 1 for a file, stage 3 for an
 * extractor's directory entry):
 *   1  skip the item and fail its step (packing goes on; unpacking stops, result 1)
 *   2  skip the item; the step succeeds
 *   other values (0, negative ones included): handle the item
 * Answer at stage 2: 0 goes on; any other value stops that item's data and
 * fails its step. The answer to a closing stage-3 report is ignored.
 */
typedef int (DADEZ_CALL *ProgressCallback)(ProgressRecord *record);

struct ProgressRecord {
    int stage;              /* 1 item starts, 2 data moved, 3 item ends */
    unsigned int byteCount; /* stage 2: bytes moved since the previous report; else 0 */
    void *context;          /* the callbackContext given to the call */
    const wchar_t *itemName; /* packing: the path handed to the writer; unpacking: entry
                                name. Null during stage 2; valid only during the call. */
    const wchar_t *itemPath; /* packing: the file's full path; unpacking: output path */
    unsigned char isFolder; /* unpacking: non-zero for a directory entry */
    ProgressCallback callback; /* the function receiving the record */
};

/*
 * Log callback. Records are never formatted by the library: `format` is a
 * printf-style UTF-16 format whose "%s" arguments are UTF-16 strings (read
 * them as wide text, e.g. with _vsnwprintf or %ls-aware code) and whose "%d"
 * arguments are ints. Levels: 30 trace, 40 text conversion failure, 50 other
 * failures. `module` is L"DADEZ" or L"ReziZodar"; `tag` names the writing
 * component; `reserved1` and `reserved2` are always empty strings.
 */
typedef void (DADEZ_CALL *LogCallback)(int level, const wchar_t *module, const wchar_t *tag,
                                       const wchar_t *reserved1, const wchar_t *reserved2,
                                       const wchar_t *format, ...);

/*
 * Logger object: any object whose first member points at a table of function
 * pointers. Only the 14th entry (index 13) is used and called as
 *   void __cdecl log(Logger *self, int level, const wchar_t *reserved,
 *                    const wchar_t *tag, const wchar_t *format, ...);
 * which matches a C++ class whose 14th virtual function is that variadic
 * method. `reserved` is always an empty string.
 */
typedef struct Logger Logger;

/*
 * Packs `sourceFolder` into an archive of the given mode. `progressCallback`
 * may be null; `callbackContext` is passed back in every record.
 */
DADEZ_API int DADEZ_CALL dadezCompressFolder(const wchar_t *sourceFolder, const wchar_t *archivePath,
                                             int mode, ProgressCallback progressCallback,
                                             void *callbackContext);

/* Unpacks `archivePath` into `destinationFolder`, creating it when missing. */
DADEZ_API int DADEZ_CALL dadezDecompressFile(const wchar_t *archivePath, const wchar_t *destinationFolder,
                                             int mode, ProgressCallback progressCallback,
                                             void *callbackContext);

/*
 * Installs the receivers of diagnostic records; always returns 0.
 * KX records (module "DADEZ") go to the last non-null logCallback ever given.
 * Other records (module "ReziZodar") go to logCallback of the latest call, or,
 * when that is null, to logger's log method; with neither they are dropped.
 */
DADEZ_API int DADEZ_CALL dadezSetLogger(LogCallback logCallback, Logger *logger);

#ifdef __cplusplus
}
#endif

#endif /* DADEZ_H */
