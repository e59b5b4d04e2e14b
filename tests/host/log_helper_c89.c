/* dadez_log.h compiled as C89, with its formatting reached from the helper's
   host test: the header must build as plain C of every standard. */
#include <stdarg.h>

#include "dadez_log.h"

void LogHelperC89Format(wchar_t *text, const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    dadezLogFormat(text, format, args);
    va_end(args);
}
