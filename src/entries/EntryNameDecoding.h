// How an entry's stored name becomes the name that is written and listed:
// the one decoding that both extractors and the command line use, so that
// what `list` shows is what `unpack` writes. Plain bytes in, UTF-16 code
// units out (held in std::wstring whatever its width), no system calls.
//
// Names are read as their makers meant them:
// - a Unicode path field (0x7075) whose CRC-32 matches the header's name
//   holds the name in UTF-8, which then stands for the entry's name;
// - a name that is valid UTF-8 is UTF-8 (our own writers write UTF-8 without
//   the UTF-8 flag, general purpose bit 11);
// - a name that is not valid UTF-8 and lacks the flag is in code page 437,
//   the ZIP convention for names written by DOS-era tools;
// - a name that is not valid UTF-8 but carries the flag is refused.
// Slashes become backslashes, and a name ends at its first NUL byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace NameDecoding {

const unsigned long kUtf8Flag = 0x800;  // general purpose bit 11

// Strict UTF-8 (shortest forms only, no surrogate code points, nothing above
// U+10FFFF) to UTF-16; false, with `out` unspecified, for anything else.
bool DecodeUtf8(const char *bytes, size_t length, std::wstring &out);

// Code page 437 to UTF-16: bytes below 0x80 as ASCII, the upper half as the
// code page's characters.
std::wstring DecodeCodePage437(const char *bytes, size_t length);

// UTF-8 in which every byte that does not begin a valid sequence stands for
// U+FFFD: for naming a refused entry in a record.
std::wstring DecodeLeniently(const char *bytes, size_t length);

// UTF-16 code units (a name this decoding produced) to UTF-8.
std::string EncodeUtf8(const std::wstring &units);

enum class Source { Utf8, CodePage437, UnicodePathField };

enum class Refusal {
    None,
    FlaggedButNotUtf8,      // bit 11 set, the bytes are not UTF-8
    UnicodePathNotUtf8,     // the Unicode path field matches the name, but holds no UTF-8
};

struct Decoded {
    std::wstring name;  // backslash-separated; for a refused name, a lenient rendering for the record
    Source source = Source::Utf8;
    Refusal refusal = Refusal::None;
};

// `name` is the central header's name field, `length` bytes (a NUL inside
// ends the name), `flags` its general purpose flags, `extra` its central
// extra field.
Decoded DecodeEntryName(const char *name, size_t length, unsigned long flags, const unsigned char *extra,
                        size_t extraLength);

// The reason a refused name gives in its record.
const wchar_t *DescribeRefusal(Refusal refusal);

}  // namespace NameDecoding
