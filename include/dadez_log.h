/*
 * dadez_log.h - dadez.dll's diagnostic records through one plain C callback,
 * each record's text already formatted.
 *
 * Header-only C (C89 and later; also compiles as C++) for any Windows
 * compiler: MSVC, mingw-w64, clang. It includes dadez.h and <stdarg.h> and
 * calls no run-time library function: the formatting is done here, so the
 * text is the same with every compiler and run-time.
 *
 * The library hands a record to a variadic LogCallback, or to a logger object
 * whose 14th table slot is a variadic method (see dadez.h), and never formats
 * it. This header provides both receivers; each formats the record and calls
 *
 *   void my_log(void *context, int level, const wchar_t *module,
 *               const wchar_t *tag, const wchar_t *text);
 *
 * Use:
 *   static DadezLog receiver;    (keep it alive while it is installed)
 *   dadezLogInit(&receiver, my_log, my_context);
 *   dadezSetLogger(dadezLogCallback(&receiver), dadezLogObject(&receiver));
 * or the same through the dadezSetLogger that GetProcAddress gives.
 *
 * How the module reaches my_log: the library names the module to a
 * LogCallback (L"DADEZ" for KX archives and the mode-1 packing call,
 * L"ReziZodar" for standard archives and the shared utilities), and the
 * callback of dadezLogCallback passes it on. The library gives the logger
 * object no module name, but it calls the object only on the "ReziZodar"
 * route, and only while no LogCallback is installed; so the object's receiver
 * passes L"ReziZodar". Install the callback to receive every record (the
 * object is then never called, and serves as nothing more than a fallback);
 * the object alone, dadezSetLogger(NULL, dadezLogObject(&receiver)), receives
 * the "ReziZodar" records only, since "DADEZ" records go to a LogCallback or
 * nowhere.
 *
 * The text is the record's format with its arguments in place: "%s" a UTF-16
 * string, read as wide text whatever a compiler's printf would make of it
 * (mingw-w64's ISO mode reads it as bytes, the Microsoft run-time as wide; a
 * null pointer gives "(null)"), "%d" an int, "%u" an unsigned int, "%%" a
 * percent sign (also "%ls" as a UTF-16 string); anything else after a percent
 * sign is copied as it stands and takes no argument. The library's formats use
 * "%s", "%d" and "%u" only. A text is at most DADEZ_LOG_TEXT_MAX - 1
 * characters (define DADEZ_LOG_TEXT_MAX, at least 16, before including this
 * header to change the default of 1024); a longer one is cut and ends in "...".
 *
 * Threads: records arrive on the threads that call the library, at the same
 * time when calls run at once on several threads, so my_log must accept that;
 * the formatting itself uses the stack only.
 *
 * One receiver per translation unit for the callback: a LogCallback carries no
 * context, so dadezLogCallback keeps the receiver it is given in a variable of
 * the translation unit that includes this header, and the callback it returns
 * reads it. Call it before starting operations, as dadezSetLogger, not while
 * any runs; calling it again with another receiver redirects that callback.
 *
 * Stopping: the library keeps a LogCallback for the KX records as long as it
 * stays loaded, once it has been given one (see dadezSetLogger in dadez.h).
 * Before a receiver goes away, install
 *   dadezSetLogger(dadezLogCallback(NULL), NULL);
 * whose callback drops every record.
 */
#ifndef DADEZ_LOG_H
#define DADEZ_LOG_H

#include <stdarg.h>

#include "dadez.h"

#ifndef DADEZ_LOG_TEXT_MAX
#define DADEZ_LOG_TEXT_MAX 1024
#endif
#if DADEZ_LOG_TEXT_MAX < 16
#error "DADEZ_LOG_TEXT_MAX must be at least 16"
#endif

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define DADEZ_LOG_INLINE static inline
#elif defined(_MSC_VER) || defined(__GNUC__)
#define DADEZ_LOG_INLINE static __inline
#else
#define DADEZ_LOG_INLINE static
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The host's callback: one formatted record. */
typedef void (*DadezLogFunction)(void *context, int level, const wchar_t *module, const wchar_t *tag,
                                 const wchar_t *text);

/* An entry of the logger object's table of functions. */
typedef void (DADEZ_CALL *DadezLogSlot)(void);

/* The receiver, which is also the logger object: its first member points at
   the table whose 14th entry the library calls. */
typedef struct DadezLog {
    const DadezLogSlot *table;
    DadezLogFunction function;
    void *context;
} DadezLog;

/* ---- Formatting ---------------------------------------------------------- */

/* Appends one character; 0 once the text is full. */
DADEZ_LOG_INLINE int dadezLogPut_(wchar_t *text, size_t *length, wchar_t c)
{
    if (*length + 1 >= DADEZ_LOG_TEXT_MAX) return 0;
    text[(*length)++] = c;
    return 1;
}

DADEZ_LOG_INLINE int dadezLogPutText_(wchar_t *text, size_t *length, const wchar_t *s)
{
    if (!s) s = L"(null)";
    for (; *s; ++s)
        if (!dadezLogPut_(text, length, *s)) return 0;
    return 1;
}

DADEZ_LOG_INLINE int dadezLogPutNumber_(wchar_t *text, size_t *length, unsigned long value, int negative)
{
    wchar_t digits[24];
    int count = 0;
    do {
        digits[count++] = (wchar_t)(L'0' + value % 10);
        value /= 10;
    } while (value);
    if (negative && !dadezLogPut_(text, length, L'-')) return 0;
    while (count)
        if (!dadezLogPut_(text, length, digits[--count])) return 0;
    return 1;
}

/* Formats a record into `text`, which holds DADEZ_LOG_TEXT_MAX characters:
   the conversions the library uses, as described above. */
DADEZ_LOG_INLINE void dadezLogFormat(wchar_t *text, const wchar_t *format, va_list args)
{
    size_t length = 0;
    int room = 1;
    const wchar_t *p = format ? format : L"";
    while (*p && room) {
        if (*p != L'%') {
            room = dadezLogPut_(text, &length, *p++);
            continue;
        }
        ++p;
        if (p[0] == L'l' && p[1] == L's') ++p;
        switch (*p) {
        case L's':
            room = dadezLogPutText_(text, &length, va_arg(args, const wchar_t *));
            ++p;
            break;
        case L'd': {
            int value = va_arg(args, int);
            /* The magnitude in unsigned arithmetic, so that INT_MIN has one too. */
            unsigned long magnitude = value < 0 ? 0UL - (unsigned long)value : (unsigned long)value;
            room = dadezLogPutNumber_(text, &length, magnitude, value < 0);
            ++p;
            break;
        }
        case L'u':
            room = dadezLogPutNumber_(text, &length, va_arg(args, unsigned int), 0);
            ++p;
            break;
        case L'%':
            room = dadezLogPut_(text, &length, L'%');
            ++p;
            break;
        default: /* not a conversion of the library's: the percent sign as it stands */
            room = dadezLogPut_(text, &length, L'%');
            break;
        }
    }
    if (!room) {
        /* Cut: the text is full; its last three characters say so. */
        text[length - 1] = text[length - 2] = text[length - 3] = L'.';
    }
    text[length] = L'\0';
}

/* ---- The two receivers ------------------------------------------------- */

/* The receiver that the LogCallback of this translation unit reads. */
DADEZ_LOG_INLINE DadezLog **dadezLogCurrent_(void)
{
    static DadezLog *current;
    return &current;
}

DADEZ_LOG_INLINE void DADEZ_CALL dadezLogReceiveRecord_(int level, const wchar_t *module, const wchar_t *tag,
                                                        const wchar_t *reserved1, const wchar_t *reserved2,
                                                        const wchar_t *format, ...)
{
    DadezLog *log = *dadezLogCurrent_();
    wchar_t text[DADEZ_LOG_TEXT_MAX];
    va_list args;
    (void)reserved1;
    (void)reserved2;
    if (!log || !log->function) return;
    va_start(args, format);
    dadezLogFormat(text, format, args);
    va_end(args);
    log->function(log->context, level, module, tag, text);
}

/* The logger object's log method: called for "ReziZodar" records only. */
DADEZ_LOG_INLINE void DADEZ_CALL dadezLogReceiveObjectRecord_(Logger *self, int level, const wchar_t *reserved,
                                                              const wchar_t *tag, const wchar_t *format, ...)
{
    DadezLog *log = (DadezLog *)self;
    wchar_t text[DADEZ_LOG_TEXT_MAX];
    va_list args;
    (void)reserved;
    if (!log || !log->function) return;
    va_start(args, format);
    dadezLogFormat(text, format, args);
    va_end(args);
    log->function(log->context, level, L"ReziZodar", tag, text);
}

/* The object's table: only the 14th entry is ever called. */
DADEZ_LOG_INLINE const DadezLogSlot *dadezLogTable_(void)
{
    static const DadezLogSlot table[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           (DadezLogSlot)dadezLogReceiveObjectRecord_};
    return table;
}

/* ---- What a host calls ------------------------------------------------- */

/* Makes `log` a receiver that calls `function` with `context` for every record. */
DADEZ_LOG_INLINE void dadezLogInit(DadezLog *log, DadezLogFunction function, void *context)
{
    log->table = dadezLogTable_();
    log->function = function;
    log->context = context;
}

/* The LogCallback for dadezSetLogger's first argument, delivering to `log`:
   every record, with the module the library names. */
DADEZ_LOG_INLINE LogCallback dadezLogCallback(DadezLog *log)
{
    *dadezLogCurrent_() = log;
    return dadezLogReceiveRecord_;
}

/* The logger object for dadezSetLogger's second argument: "ReziZodar" records
   while no LogCallback is installed. */
DADEZ_LOG_INLINE Logger *dadezLogObject(DadezLog *log)
{
    return (Logger *)log;
}

#ifdef __cplusplus
}
#endif

#endif /* DADEZ_LOG_H */
