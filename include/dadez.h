/*
 * dadez.h - public interface of dadez.dll, a Windows library that packs a
 * folder tree into a ZIP archive and unpacks an archive into a folder.
 *
 * Usable from C and C++ with any Windows compiler (MSVC, mingw-w64, clang).
 * Link with dadez.lib (MSVC, clang-cl) or libdadez.dll.a (mingw-w64), or with
 * the CMake target dadez::dadez from find_package(dadez); or load the DLL with
 * LoadLibraryW and take the functions with GetProcAddress by their plain
 * names ("dadezCompressFolder", "dadezDecompressFile", "dadezSetLogger", and
 * since 1.1 "dadezListArchive", "dadezTestArchive", "dadezSetWorkerCount",
 * "dadezGetVersion").
 *
 * Architectures: the DLL comes in two builds of the same code, x86 (32-bit,
 * the primary one) and x64 (64-bit), with the same exports, the same
 * behaviour and byte-identical archives. A process loads only a DLL of its
 * own kind: ship the x86 dadez.dll with a 32-bit host and the x64 one with a
 * 64-bit host, each with the import library of the same architecture. This
 * one header serves both. Neither DLL needs any other DLL than the system's.
 *
 * Calling convention: on x86, every function and callback here uses __cdecl
 * (the caller removes the arguments) and C linkage. Declare your callbacks
 * with DADEZ_CALL (or __cdecl) too; a compiler set to another default
 * convention (/Gz, /Gr) needs it. x64 has one calling convention only (the
 * Microsoft x64 one, the first four arguments in registers); DADEZ_CALL is
 * then empty, and a __cdecl that a host writes anyway is ignored by every
 * x64 compiler.
 *
 * Texts: NUL-terminated UTF-16 (wchar_t on Windows). The library reads the
 * texts it is given during the call only and keeps no pointer to them; the
 * texts it hands to callbacks are valid during the callback only. Paths may
 * be as long as the system's own limits: 32,767 characters in all and 255 a
 * component; MAX_PATH (260) limits nothing. A path may be given with or
 * without the "\\?\" prefix; a relative path is taken relative to the
 * process's current folder. Inside, the library reaches paths of 248
 * characters or more through the "\\?\" form ("\\?\UNC\" for shares). The
 * paths it hands over (itemPath, log records) are always in the form they
 * were built in: the folder, archive or destination as the host gave it,
 * joined with the entry's name, never given a prefix the host did not write,
 * at any length; a host that opens such a path of 260 characters or more
 * itself adds the prefix. Entry names inside both formats are UTF-8 with the
 * backslash as separator, up to the 65,535 bytes a ZIP name field holds.
 *
 * Formats (the `mode` argument):
 *   0  standard archive (DADEZ_MODE_STANDARD): an ordinary ZIP of deflated
 *      entries. Its names use backslashes and carry UTF-8 without the ZIP
 *      UTF-8 flag, so some tools show them differently (the README's table
 *      says which tool reads what). Packing writes it beside the folder,
 *      named after the folder with the folder's own extension replaced:
 *      C:\data\photos gives C:\data\photos.zip, and so does
 *      C:\data\photos.2020; a final backslash (C:\data\photos\) makes it a
 *      file named ".zip" inside the folder, so pass folders without one.
 *      `archivePath` must not be null but is not used. Entry names are
 *      relative to the archive's folder, so they start with the packed
 *      folder's name (photos\2019\a.jpg). Files and folders whose names
 *      begin with a dot are left out; folders get no entries of their own, so
 *      empty folders are not kept.
 *   1  KX archive (DADEZ_MODE_KX): a ZIP container whose entries are all
 *      stored; each file entry holds a one-byte LZMA2 dictionary property and
 *      an LZMA2 stream, and the file's length as decimal text in its local
 *      extra field. Every subfolder has a directory entry. Written to
 *      `archivePath`; entry names are relative to the packed folder.
 *      docs/kx-format.md describes the layout in full.
 *   Any other mode returns 1 at once, touching nothing.
 *
 * Results: every packing and unpacking call returns 0 for success and 1 for
 * failure; no exception ever leaves the library (running out of memory fails
 * the call with 1).
 *   Packing returns 0 when everything the folder walk found is in the
 *   archive, but for what the progress callback skipped or stopped. Anything
 *   the writer itself leaves out (a file that cannot be read, a name the
 *   extractors would refuse, a size or path beyond the format's limits) gets
 *   a level-50 record naming it, the walk goes on, the archive is finished
 *   with the rest, and the call returns 1. A file that gets a stage-1 report
 *   but no stage-3 report was not packed. Files and folders whose names the
 *   extractors would refuse (a device name such as nul.txt or COM1.log, a
 *   colon, a component of dots and blanks, one ending in a dot or a blank)
 *   are never opened, and get a "Skipped file" or "Skipped folder" record; a
 *   link to a folder the walk is already in (a cycle) is not followed, with
 *   a level-40 "Skipped folder" record, and does not fail the call; nor is a
 *   link to a folder the walk already packed through another link (as links
 *   that fan out level by level would make it pack 2^N copies of N levels):
 *   it gets a level-40 "Skipped folder" record naming where the folder was
 *   packed. A tree holding more than 65,535 items is listed only that far,
 *   and the archive-full record names where the walk stopped. Only disk
 *   files are read: a device (a link to /dev/zero, say), a pipe or FIFO and a
 *   socket are left out with a record saying what each is. No more is read
 *   of a file than its size as measured before the read, and one byte that
 *   tells it grew; a file that changed while it was read (its size,
 *   last-write or change time, asked again through the open handle after
 *   the last read) is read once more, and if it changes again it is left
 *   out with the record "...: it changed while it was read". (A standard
 *   entry of 16 MiB or more is deflated as it is read, opened to no other
 *   writer; where such a change still shows, the entry holds no more than the
 *   size measured, and the record names it.) Of two names in one folder that
 *   differ only in case (a folder shared with Linux can hold both), the
 *   later is left out with a record naming both, as the extractors would
 *   refuse it.
 *   An existing archive is replaced. An archive that was created is
 *   always finished (its central directory written) before the call returns.
 *   Unpacking creates the destination folder and its parents as needed,
 *   overwrites files of the same names there, and gives every file its entry's
 *   attributes and date. It fails at the first entry that fails or that the
 *   progress callback stops; what was extracted before stays on disk.
 *
 * Safety: the extractors never write outside the destination. An entry is
 * refused, and the call fails, when its name has a ".." component, is an
 * absolute or drive path, holds a colon, names a device (CON, NUL, COM1...),
 * or would give an output path past the system's limits (a component over
 * 255 characters, a path over 32,767), each with its own reason. Under Wine
 * on Linux the file system beneath holds less (255 bytes of UTF-8 a
 * component, 4,095 bytes a path): an entry past that is refused with that
 * limit as its reason, before anything of it is written.
 * Links already in the destination that lead outside refuse the entry.
 * Nothing another process plants while the call runs redirects a write: each
 * folder and file is created by its own name inside a handle to its parent
 * folder that the call holds (sharing everything) and checked when first
 * opened, so a path swapped meanwhile leads no creation outside; an existing
 * name is opened without following a link it has become, and an existing
 * file is never written in place but made anew under its name.
 * An entry's read-only and other attributes are set last, through that
 * handle. A short (8.3) alias of a folder or file an earlier entry made
 * collides with it as a name in other case does.
 *
 * Limits: no ZIP64, so every file, every entry and the archive stay below
 * 4 GiB, and an archive holds at most 65,535 entries.
 *
 * Threads: each call runs on the caller's thread and calls the progress
 * callback and the logger synchronously on that thread, before it returns;
 * the other threads, the packing workers and the LZMA2 encoder's helpers,
 * never call the host and all end before the call returns. Calls share no
 * state except the logger slots and the workers' budget, so separate calls
 * may run on separate threads at once; the logger then receives records from
 * all of them. Install the logger before starting operations and do not
 * change it while any runs.
 *
 * Packing workers: dadezCompressFolder compresses files on worker threads
 * ahead of their turn, and writes the archive, reports and records on the
 * calling thread in the walk's order, exactly as with one thread: the archive
 * is byte for byte the same for any thread count. A file is packed as it
 * stands at its turn (after its stage-1 report): work a worker did on it
 * earlier is done again when the file's size, last-write or change time has
 * changed since, or when the worker could not read it. A worker holds a
 * source open only while it reads it, sharing read, write and delete, so
 * neither the host nor another program is locked out of it. The count:
 * the environment variable DADEZ_THREADS, read at each call, a number from
 * 1 to 16 (1 does all the work on the calling thread, with no workers);
 * without it, one worker per processor in the process's affinity mask, at
 * most 16. All calls of the process together run at most that many workers
 * (or the largest DADEZ_THREADS asked for), and a call starts workers only
 * as its files need them. What the tasks hold at once, the calling thread's
 * own included, is bounded: KX encoders and the streams they made 240 MiB,
 * and the encoders' memory kept between files 48 MiB besides (288 MiB in
 * all; measured: 237-239 MiB above the idle host with 8 threads); mode 0
 * sources read whole and their deflated forms 16 MiB, or one file of up to
 * 16 MiB alone, 32 MiB (measured: 33 MiB). KX streams made ahead wait in
 * temporary files of at most 64 MiB together (one longer stream only when
 * nothing else waits) and 32 MiB for the shorter ones moved out of memory,
 * beside the stream of the file at its turn; a host that keeps the calling
 * thread in its callback holds the workers back there.
 *
 * Unpacking (dadezDecompressFile) uses workers too, with the same count:
 * they decode file entries ahead of their turns in memory, and the calling
 * thread makes every report, record and file in central-directory order,
 * exactly as with one thread. A decoded entry is used only when it went to
 * its end and its CRC-32 and sizes matched; everything else is extracted
 * at its turn as with one thread. Where the host passes no progress
 * callback, one more thread writes each extracted file of up to 4 MiB,
 * sets its time and attributes and closes it (the calling thread has
 * created it and decoded and checked its data), in the walk's order, while
 * the calling thread goes on with the next entries: the tree, the records
 * (still all on the calling thread) and the result are one thread's, a
 * failed write ends the call at that entry as it would there, and what the
 * files waiting for that thread hold is bounded (8 MiB, 256 files).
 * Otherwise workers never touch the destination; what
 * they hold is bounded (32 MiB in mode 0, 80 MiB in mode 1), beside what the
 * calling thread's own decoding of an entry takes (measured with 8 threads:
 * 38-39 MiB and 97 MiB above the idle host).
 *
 * Ownership: the library never frees, copies or keeps host objects beyond the
 * logger slots; the host keeps an installed callback and logger object alive
 * for as long as any call may run. The library allocates nothing that the
 * host must free.
 */
#ifndef DADEZ_H
#define DADEZ_H

#include <stddef.h>
#include <wchar.h>

#if (defined(_MSC_VER) || defined(__MINGW32__) || defined(__CYGWIN__)) && \
    (defined(_M_IX86) || defined(__i386__))
#define DADEZ_CALL __cdecl
#else /* x64, and compilers for other systems: no convention to name */
#define DADEZ_CALL
#endif

#ifdef DADEZ_BUILDING_LIBRARY
#define DADEZ_API __declspec(dllexport)
#else
#define DADEZ_API __declspec(dllimport)
#endif

/*
 * Version of this interface and of the DLL built with it: the DLL's and
 * dadez.exe's VERSIONINFO carry the same numbers (FileVersion
 * "MAJOR.MINOR.PATCH"), and so does the CMake package, where
 * find_package(dadez 1) accepts any kit of major version 1.
 */
#define DADEZ_VERSION_MAJOR 1
#define DADEZ_VERSION_MINOR 1
#define DADEZ_VERSION_PATCH 0
/* The three as one number, as dadezGetVersion returns them. */
#define DADEZ_VERSION_NUMBER ((DADEZ_VERSION_MAJOR << 16) | (DADEZ_VERSION_MINOR << 8) | DADEZ_VERSION_PATCH)

/* Formats: the `mode` argument of dadezCompressFolder and dadezDecompressFile. */
#define DADEZ_MODE_STANDARD 0 /* the standard archive, deflated entries */
#define DADEZ_MODE_KX 1       /* the KX archive, one LZMA2 stream per stored entry */

/* Progress stages: the record's `stage` (see ProgressCallback below). */
#define DADEZ_STAGE_START 1 /* an item starts */
#define DADEZ_STAGE_DATA 2  /* data moved; `byteCount` says how much */
#define DADEZ_STAGE_END 3   /* an item ends; when unpacking, also a directory entry's one report */

/* Progress answers: what the callback returns (see ProgressCallback below). */
#define DADEZ_PROGRESS_CONTINUE 0 /* handle the item; during data, go on */
#define DADEZ_PROGRESS_STOP 1     /* first report: do not handle it, fail its step;
                                     during data (as any non-zero answer): stop it */
#define DADEZ_PROGRESS_SKIP 2     /* first report: skip the item, its step succeeds */

/* Log levels: the first argument of every record (see LogCallback below). */
#define DADEZ_LOG_TRACE 30        /* the KX writer's trace of its folder walk */
#define DADEZ_LOG_WARNING 40      /* a text conversion failed; a link cycle or repeat not followed */
#define DADEZ_LOG_FAILURE 50      /* any other failure */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProgressRecord ProgressRecord;

/*
 * Progress callback, called with the call's one record for every report (the
 * same record, at the same address, for the whole call). Reports per item:
 *   stage 1 (DADEZ_STAGE_START)  a file starts: before packing touches its
 *             data, or when unpacking, after its parent folders exist;
 *   stage 2 (DADEZ_STAGE_DATA)   a chunk of data moved (any number of times,
 *             none for some empty files): byteCount tells how many bytes
 *             since the previous report; itemName and itemPath are null;
 *   stage 3 (DADEZ_STAGE_END)    a file ends; or, when unpacking, the one
 *             report of a directory entry (isFolder non-zero), made after the
 *             folder was created.
 * Answer at the first report of an item (stage 1 for a file, stage 3 for a
 * directory entry):
 *   1 (DADEZ_PROGRESS_STOP)  do not handle the item, and fail its step:
 *      packing goes on with the next file (the call's result is not
 *      changed by it); unpacking
 *      stops and returns 1
 *   2 (DADEZ_PROGRESS_SKIP)  skip the item; the step succeeds and the call
 *      goes on
 *   any other value (DADEZ_PROGRESS_CONTINUE, 0, and negative ones too):
 *      handle the item
 * Answer at stage 2: 0 goes on; any other value stops moving that item's data
 * and fails its step. When packing, the entry then stays in the archive,
 * holding only the data moved so far; when unpacking, the output file stays
 * as far as it was written (a KX file stays empty) and the call returns 1.
 * The answer to a closing stage-3 report is ignored.
 * A file that fails after its stage-1 report may end without stage 3.
 * Treat the record as read-only: a change to `stage` during stage 2 would
 * persist into the following reports.
 *
 * Layout (natural alignment, as every Windows compiler lays it out; for hosts
 * that declare the record in another language), byte offsets:
 *   member       x86   x64
 *   stage          0     0   (4 bytes)
 *   byteCount      4     4   (4 bytes)
 *   context        8     8   (pointer)
 *   itemName      12    16   (pointer)
 *   itemPath      16    24   (pointer)
 *   isFolder      20    32   (1 byte, then padding)
 *   callback      24    40   (pointer)
 *   size          28    48
 */
typedef int (DADEZ_CALL *ProgressCallback)(ProgressRecord *record);

struct ProgressRecord {
    int stage;               /* 1 item starts, 2 data moved, 3 item ends (see above) */
    unsigned int byteCount;  /* stage 2: bytes since the previous report (packing KX: of the
                                compressed entry data; otherwise of the file's data); else 0 */
    void *context;           /* the callbackContext given to the call */
    const wchar_t *itemName; /* packing: the file's path as the folder walk produced it;
                                unpacking: the entry's name. Null during stage 2. */
    const wchar_t *itemPath; /* packing: the file's full path; unpacking: its output path.
                                Null during stage 2. */
    unsigned char isFolder;  /* unpacking: non-zero for a directory entry; packing: 0 */
    ProgressCallback callback; /* the function receiving the record */
};

/*
 * Log callback. Records are never formatted by the library: `format` is a
 * printf-style UTF-16 format whose "%s" arguments are UTF-16 strings, whose
 * "%d" arguments are ints and whose "%u" arguments are unsigned ints. Format
 * them with the Microsoft run-time's wide functions (_vsnwprintf, vswprintf in
 * its default mode), which read "%s" as wide text; a formatter that reads "%s"
 * as bytes (mingw-w64's ANSI stdio, ISO-mode wide printf) needs "%ls" instead,
 * so convert the format first. dadez_log.h, beside this header, does all of
 * it: it hands a plain C callback each record's text already formatted.
 *   level      30 (DADEZ_LOG_TRACE) trace of the KX writer's folder walk,
 *              40 (DADEZ_LOG_WARNING) a text conversion that failed, or a
 *              link back into a folder the writers are already in, or to a
 *              folder they already packed through another link, which
 *              they do not follow (the rest is packed),
 *              50 (DADEZ_LOG_FAILURE) any other failure
 *   module     L"DADEZ" (KX archives) or L"ReziZodar" (standard archives and
 *              shared utilities)
 *   tag        the writing component, e.g. L"KXUnzipHandler", L"UnzipHandler",
 *              L"DAdezHandler", L"StringUtils", L"FileUtils"
 *   reserved1, reserved2  always empty strings
 * The result, if any, is ignored. Each failure is logged once where it is
 * found and also reported by the call's result.
 */
typedef void (DADEZ_CALL *LogCallback)(int level, const wchar_t *module, const wchar_t *tag,
                                       const wchar_t *reserved1, const wchar_t *reserved2,
                                       const wchar_t *format, ...);

/*
 * Logger object, an alternative receiver for the "ReziZodar" records only:
 * any object whose first member points at a table of function pointers. Only
 * the 14th entry (index 13: byte offset 52 in the x86 table, 104 in the x64
 * one) is used, called as
 *   void DADEZ_CALL log(Logger *self, int level, const wchar_t *reserved,
 *                       const wchar_t *tag, const wchar_t *format, ...);
 * which matches a C++ class whose 14th virtual function is that variadic
 * method (with MSVC and mingw-w64 alike, a variadic member function takes
 * `this` as its first argument: on x86 the first stacked one, on x64 the
 * first register one, as for a plain function). `reserved` is always an empty
 * string; no module name is passed. In C:
 *   static void *table[14] = { ..., [13] = (void *)my_log };
 *   struct { void **table; } logger = { table };
 *   dadezSetLogger(NULL, (Logger *)&logger);
 * dadez_log.h builds such an object (and a LogCallback) around a plain C
 * callback.
 */
typedef struct Logger Logger;

/*
 * Packs `sourceFolder` and everything below it into an archive of the given
 * mode (see Formats above for where the archive goes and how entries are
 * named). `archivePath` must not be null in either mode. `progressCallback`
 * may be null (every item is then handled); `callbackContext` is passed back
 * in the record's `context`. Returns 0 or 1 (see Results above); a null text
 * argument or an unknown mode returns 1 without touching anything.
 */
DADEZ_API int DADEZ_CALL dadezCompressFolder(const wchar_t *sourceFolder, const wchar_t *archivePath,
                                             int mode, ProgressCallback progressCallback,
                                             void *callbackContext);

/*
 * Unpacks the archive `archivePath`, written in the given mode, into
 * `destinationFolder`, creating it when missing. An archive that cannot be
 * opened, or holds no entries, returns 1; the mode must match the archive
 * (a standard archive unpacked as KX fails; a KX archive unpacked as standard
 * gives files holding the raw KX entry data). Returns 0 or 1.
 */
DADEZ_API int DADEZ_CALL dadezDecompressFile(const wchar_t *archivePath, const wchar_t *destinationFolder,
                                             int mode, ProgressCallback progressCallback,
                                             void *callbackContext);

/*
 * Installs the receivers of diagnostic records; always returns 0. Without a
 * receiver, records are dropped and nothing else changes.
 *   "DADEZ" records go to the last non-null logCallback ever given (once set,
 *   that slot can be replaced but not emptied).
 *   "ReziZodar" records go to the logCallback of the latest call; when that
 *   is null, to the logger object's log method; with neither, nowhere.
 * Call it before starting operations, not while any runs.
 */
DADEZ_API int DADEZ_CALL dadezSetLogger(LogCallback logCallback, Logger *logger);

/*
 * Entry record of the listing, one per entry (see dadezListArchive below).
 * The library fills it and hands it to the entry callback; it and its texts
 * are valid during that callback only (copy what you keep).
 *
 * Layout (natural alignment, as every Windows compiler lays it out), byte
 * offsets:
 *   member              x86   x64
 *   size                  0     0   (8 bytes)
 *   packedSize            8     8   (8 bytes)
 *   lastWriteTime        16    16   (8 bytes)
 *   context              24    24   (pointer)
 *   name                 28    32   (pointer)
 *   refusal              32    40   (pointer)
 *   index                36    48   (4 bytes)
 *   dosDateTime          40    52
 *   attributes           44    56
 *   externalAttributes   48    60
 *   crc32                52    64
 *   method               56    68
 *   isFolder             60    72   (1 byte)
 *   kxSizeText           61    73   (1 byte, then padding)
 *   size of the record   64    80
 */
/* An unsigned 64-bit number in every C and C++ dialect (C89 included). */
#if defined(_MSC_VER)
typedef unsigned __int64 DadezUInt64;
#elif defined(__GNUC__)
__extension__ typedef unsigned long long DadezUInt64;
#else
typedef unsigned long long DadezUInt64;
#endif

typedef struct DadezEntry {
    DadezUInt64 size;                 /* bytes the file unpacks to, in full (also 4 GiB and more):
                                         the central directory's size, or in mode 1 the size text
                                         of a KX entry (see kxSizeText); 0 for a folder */
    DadezUInt64 packedSize;           /* bytes its data takes in the archive (its compressed size) */
    DadezUInt64 lastWriteTime;        /* the time unpacking gives the file or folder, as a FILETIME
                                         value (100 ns units since 1601, UTC): the exact time of
                                         its extra field, else its DOS date and time taken as local
                                         time; 0 when the entry names no valid time */
    void *context;                    /* the callbackContext given to the call */
    const wchar_t *name;              /* the entry's name as unpacking writes it: UTF-16 after
                                         the extractors' decoding, backslash-separated, a
                                         folder's ending in a backslash */
    const wchar_t *refusal;           /* null, or why unpacking would refuse the entry and
                                         fail there (the text of its "Refused entry" record) */
    unsigned int index;               /* its place in the central directory, from 0 */
    unsigned int dosDateTime;         /* as stored: DOS date in the high 16 bits, time in the low */
    unsigned int attributes;          /* the Windows attributes unpacking gives it
                                         (FILE_ATTRIBUTE_*; a folder has FILE_ATTRIBUTE_DIRECTORY) */
    unsigned int externalAttributes;  /* as stored (a Unix mode in the high 16 bits for archives
                                         made there) */
    unsigned int crc32;               /* the CRC-32 as stored: of the file's data in mode 0; in a
                                         KX archive, of the stored entry data (the LZMA2 stream
                                         with its property byte), not of the file */
    unsigned int method;              /* the compression method as stored (0 stored, 8 deflated) */
    unsigned char isFolder;           /* non-zero for a folder */
    unsigned char kxSizeText;         /* listed in mode 1: non-zero when the entry is stored and its
                                         local extra field is a well-formed KX size text (decimal
                                         digits without leading zeros, then a NUL byte or the
                                         field's end), as every file entry of a KX archive has; 0 in
                                         mode 0. An archive whose file entries all have one is a KX
                                         archive; any other is unpacked in mode 0 */
} DadezEntry;

/*
 * Entry callback of the listing, called once per entry on the calling thread.
 * Return 0 to go on; any other value stops the listing (the call then
 * returns 1, with no record).
 */
typedef int (DADEZ_CALL *EntryCallback)(const DadezEntry *entry);

/*
 * Lists the archive `archivePath`, read as the extractor of `mode` reads it,
 * without extracting anything: `entryCallback` (not null) gets every entry of
 * the central directory in its order, with `callbackContext` in the record's
 * `context`. The refusal texts cover every rule that does not depend on the
 * destination (the name's decoding and rules, the method and encryption, a
 * KX entry's size text, an entry clashing with an earlier one); the rules
 * that do (the output path's length, links in the destination) are tried by
 * dadezTestArchive and dadezDecompressFile. Returns 0 when every entry was
 * listed, and also for an archive without entries whose end record is whole
 * (no callback; unpacking and testing still refuse such an archive, with
 * their "Failed to get file count." record); 1 when the callback stopped the
 * listing, or for an archive unpacking would refuse as a whole (it cannot be
 * opened, its entries overlap, its end record or central directory is
 * damaged), with the same failure record as unpacking. Nothing is written.
 * Threads and records as for the other calls; calls may run at once.
 */
DADEZ_API int DADEZ_CALL dadezListArchive(const wchar_t *archivePath, int mode, EntryCallback entryCallback,
                                          void *callbackContext);

/*
 * Tests the archive `archivePath`, written in the given mode: goes through it
 * exactly as dadezDecompressFile would unpack it into `destinationFolder`
 * were that an empty folder (every check on the archive and its entries,
 * every decoding with its CRC-32 and sizes, the same progress reports with
 * the same itemName and itemPath, the same answers and the same records in
 * the same order, the same workers decoding ahead), but creates, opens and
 * changes nothing: not the destination, which is never looked at (it need
 * not exist; its links, which an empty folder would not have, are not
 * checked), nor any temporary file; decoded data is dropped. A stage-3
 * report closes each item as when unpacking. Returns 0 only when unpacking
 * into an empty folder of that name would succeed, else 1 (a stop or skip
 * answered to a report acts as it does when unpacking). `archivePath` and
 * `destinationFolder` must not be null.
 */
DADEZ_API int DADEZ_CALL dadezTestArchive(const wchar_t *archivePath, const wchar_t *destinationFolder, int mode,
                                          ProgressCallback progressCallback, void *callbackContext);

/*
 * Sets how many threads the calls of this process that start from now on use
 * (packing workers, the workers decoding ahead when unpacking and testing):
 * 1 to 16 (more is taken as 16; 1 does all the work on the calling thread),
 * or 0 to hand the choice back to DADEZ_THREADS and the default (see Packing
 * workers above). A count set here comes before DADEZ_THREADS. The count
 * changes speed only: the archives, reports, records and results are the
 * same for any count. Calls already running keep their count. Safe from any
 * thread. Returns the count set before (0 when none was), or -1 for a
 * negative count, which changes nothing.
 * (One process-wide setting, rather than variants of the three calls taking
 * an options record, keeps those calls and their arguments exactly as they
 * are, adds no record whose layout would have to stay fixed, and lets a host
 * that never calls it work as before.)
 */
DADEZ_API int DADEZ_CALL dadezSetWorkerCount(int count);

/*
 * The version of the DLL actually loaded, as DADEZ_VERSION_NUMBER gives the
 * header's: (MAJOR << 16) | (MINOR << 8) | PATCH. A host compares it with
 * its header's to know the DLL beside it matches.
 */
DADEZ_API int DADEZ_CALL dadezGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* DADEZ_H */
