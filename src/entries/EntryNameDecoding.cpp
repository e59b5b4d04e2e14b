/*
 * Turns stored name bytes into UTF-16 units and back into UTF-8. DecodeEntryName tries a matching
 * Unicode path field, then strict UTF-8, then either refuses the name or falls back to code page
 * 437, depending on the flag. The strict and the lenient decoder share Utf8Sequence, so they agree
 * on what a valid sequence is and differ only in what they do with a bad byte. A refused name
 * still gets readable text, so callers must look at the refusal and not at whether the name is
 * empty.
 */
#include "entries/EntryNameDecoding.h"

#include <cstring>

#include "entries/ExtraFields.h"
#include "zlib.h"

namespace NameDecoding {

namespace {

// Stands for undecodable bytes in DecodeLeniently and for lone surrogates in EncodeUtf8.
const wchar_t kReplacement = 0xFFFD;

// Code page 437 from 0x80 on.
const uint16_t kCodePage437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The length of the valid sequence at `p` (at most `left` bytes) and its code
// point; 0 when no valid sequence starts there.
size_t Utf8Sequence(const unsigned char *p, size_t left, uint32_t &code) {
    // Reads one byte before looking at left, so callers must have at least one byte remaining;
    // their loop conditions see to that.
    unsigned c = p[0];
    if (c < 0x80) {
        code = c;
        return 1;
    }
    size_t length;
    uint32_t lowest;
    // The lead bytes C0 and C1 are left out because they could only begin overlong forms, and
    // those from F5 up because they would exceed U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2, code = c & 0x1F, lowest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, code = c & 0x0F, lowest = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4, code = c & 0x07, lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is invalid, and this test keeps the loop below
    // from reading past it.
    if (left < length) return 0;
    // Each further byte adds six bits: E2 82 AC starts with 2, grows to 0x82 and ends as 0x20AC,
    // the euro sign.
    for (size_t k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[k] & 0x3F);
    }
    // Catches sequences of the right shape but a forbidden value: E0 80 80 gives 0, below the
    // 0x800 that three bytes require, and ED A0 80 gives the surrogate 0xD800.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Writes a surrogate pair above 0xFFFF even where wchar_t has 32 bits, so a name has the same
// units on each platform. U+1F600 leaves 0xF600 after the subtraction and becomes D83D DE00.
void AppendUnits(std::wstring &out, uint32_t code) {
    if (code < 0x10000) {
        out += static_cast<wchar_t>(code);
        return;
    }
    code -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (code >> 10));
    out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
}

// The whole length when there is no NUL, or when bytes is null.
size_t UpToNul(const char *bytes, size_t length) {
    const void *nul = bytes ? std::memchr(bytes, '\0', length) : nullptr;
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) - bytes) : length;
}

void UseBackslashes(std::wstring &name) {
    for (wchar_t &c : name)
        if (c == L'/') c = L'\\';
}

}  // namespace

bool DecodeUtf8(const char *bytes, size_t length, std::wstring &out) {
    out.clear();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < length;) {
        uint32_t code = 0;
        size_t n = Utf8Sequence(p + i, length - i, code);
        // out keeps what was decoded before the bad byte; DecodeEntryName overwrites it with one
        // of the other two decoders.
        if (n == 0) return false;
        AppendUnits(out, code);
        i += n;
    }
    return true;
}

// Cannot fail, as each byte has a character: 0x82 takes table index 2, which is 0x00E9.
std::wstring DecodeCodePage437(const char *bytes, size_t length) {
    std::wstring out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        out += static_cast<wchar_t>(c < 0x80 ? c : kCodePage437High[c - 0x80]);
    }
    return out;
}

std::wstring DecodeLeniently(const char *bytes, size_t length) {
    std::wstring out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < length;) {
        uint32_t code = 0;
        size_t n = Utf8Sequence(p + i, length - i, code);
        // Skips a single byte and tries again at the next, so valid text after an error survives:
        // C3 28 becomes U+FFFD followed by "(".
        if (n == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        AppendUnits(out, code);
        i += n;
    }
    return out;
}

std::string EncodeUtf8(const std::wstring &units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        // Cuts each element to one UTF-16 unit, which also removes the sign extension of a
        // negative wchar_t.
        uint32_t code = static_cast<uint32_t>(units[i]) & 0xFFFF;
        // Joins a high surrogate with the low one after it: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600, and the extra increment consumes the second unit. A high surrogate at
        // the end of the string, or before anything else, stays unpaired and is replaced below.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size()) {
            uint32_t low = static_cast<uint32_t>(units[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (code >= 0xD800 && code <= 0xDFFF) code = kReplacement;  // a lone surrogate
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

Decoded DecodeEntryName(const char *name, size_t length, unsigned long flags, const unsigned char *extra,
                        size_t extraLength) {
    Decoded decoded;
    // A null name is treated as empty, so no decoder below reads through the pointer.
    if (!name) length = 0;
    ExtraFields::UnicodePath path;
    // The checksum covers the full header name, before any cut at a NUL. A mismatch means that the
    // field belongs to another name, as when a tool renamed the entry without updating it, and the
    // field is then ignored.
    if (ExtraFields::FindUnicodePath(extra, extraLength, path) &&
        path.nameCrc == crc32(0L, reinterpret_cast<const Bytef *>(name), static_cast<uInt>(length))) {
        const char *utf8 = reinterpret_cast<const char *>(path.name);
        size_t used = UpToNul(utf8, path.length);
        // Set before the bytes are checked, so a refused name also tells where it came from.
        decoded.source = Source::UnicodePathField;
        if (!DecodeUtf8(utf8, used, decoded.name)) {
            decoded.refusal = Refusal::UnicodePathNotUtf8;
            decoded.name = DecodeLeniently(utf8, used);
        }
        UseBackslashes(decoded.name);
        return decoded;
    }
    size_t used = UpToNul(name, length);
    // Tried whatever the flag says, so a pure ASCII name reports Utf8 and not CodePage437. The
    // bytes C3 A9 without the flag are read as one accented letter, though code page 437 has two
    // characters for them.
    if (DecodeUtf8(name, used, decoded.name)) {
        decoded.source = Source::Utf8;
    } else if (flags & kUtf8Flag) {
        decoded.source = Source::Utf8;
        decoded.refusal = Refusal::FlaggedButNotUtf8;
        decoded.name = DecodeLeniently(name, used);
    } else {
        decoded.source = Source::CodePage437;
        decoded.name = DecodeCodePage437(name, used);
    }
    // Done after decoding, on whole units, and for refused names too, so that the separators are
    // uniform in each result.
    UseBackslashes(decoded.name);
    return decoded;
}

const wchar_t *DescribeRefusal(Refusal refusal) {
    switch (refusal) {
    case Refusal::None: return L"";
    case Refusal::FlaggedButNotUtf8: return L"the name is marked as UTF-8 but is not valid UTF-8";
    case Refusal::UnicodePathNotUtf8: return L"its Unicode path field holds no valid UTF-8";
    }
    return L"";
}

}  // namespace NameDecoding
