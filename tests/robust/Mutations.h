// Deterministic mutations of seed archives: the same seed and case number give
// the same bytes on every run. Each mutation names what it did, so a failing
// case can be told and repeated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZipBytes.h"

namespace robust {

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    // The state moves on by an odd constant modulo 2^64, so it passes through all 2^64 values
    // before one repeats; the shifts and multiplications only mix a copy of it for output.
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. For n = 0 it returns 0 without a division and without a draw, so the state
    // stays where it was.
    size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }

private:
    // All that a sequence depends on. A draw added, removed or moved in Mutate changes every later
    // case made from the same generator.
    uint64_t state_;
};

// Names an extractor must never write outside its destination; the final
// component is always the marker, so an escape can be looked for by name.
inline const std::vector<std::string> &HostileNames() {
    // Names are picked by index, so inserting or reordering them changes what an old seed and case
    // number produce. The 259-character name fits MAX_PATH with its terminator, but no longer does
    // once a destination stands before it.
    static const std::vector<std::string> names = {
        "../dadez_x", "a/../../dadez_x", "..\\dadez_x", "\\dadez_x", "C:\\dadez_x", "C:dadez_x",
        "\\\\server\\share\\dadez_x", "\\\\?\\C:\\dadez_x", "a\\..\\..\\dadez_x", ".. \\dadez_x",
        ".. .\\dadez_x", "...\\dadez_x", "CON", "NUL", "COM1.txt", "a:b", "", std::string(300, 'n'),
        "../../../../../../dadez_x", "..", "../", "/dadez_x", "Z:\\dadez_x", "Z:dadez_x",
        "a/..\\..\\dadez_x", "\\\\.\\C:\\dadez_x", "dadez_x::$DATA", std::string(259, 'n'), " ", "a\\ ",
        "dadez_x. ", "..\\dadez_x. ",
        "a/" + std::string(250, 'b') + "/dadez_x"};
    return names;
}

// Decimal texts at and around integer limits, such as 4294967295 (2^32 - 1) and 4294901760 (2^32 -
// 65536), beside signs, blanks and non-digits. The single NUL is built with a count, because a
// string made from the literal "\0" would be empty.
inline const std::vector<std::string> &HostileSizeTexts() {
    static const std::vector<std::string> texts = {
        std::string(), std::string(1, '\0'), "0", "-1", "4294967295", "4294901760", "4294901759",
        "4294967296", "18446744073709551615", "9223372036854775807", "-9223372036854775808",
        "99999999999999999999999999", " 12", "12abc", "+5", "abc", std::string(300, '9'),
        "2147483647", "65535", "1"};
    return texts;
}

// Offsets of the numeric fields of every header found by signature.
inline std::vector<std::pair<size_t, int>> HeaderFields(const std::string &bytes) {
    // Each pair is an offset from the signature and a width in bytes: {14, 4} is the CRC-32 of a
    // local header.
    static const int kLocal[][2] = {{4, 2}, {6, 2}, {8, 2}, {14, 4}, {18, 4}, {22, 4}, {26, 2}, {28, 2}};
    static const int kCentral[][2] = {{8, 2},  {10, 2}, {16, 4}, {20, 4}, {24, 4}, {28, 2},
                                      {30, 2}, {32, 2}, {34, 2}, {38, 4}, {42, 4}};
    static const int kEnd[][2] = {{4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 4}, {16, 4}, {20, 2}};
    std::vector<std::pair<size_t, int>> fields;
    // Looks at every position instead of following the archive's structure, so it also works on
    // bytes that do not parse, and takes a signature inside packed data for a header.
    for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
        if (bytes[at] != 'P' || bytes[at + 1] != 'K') continue;
        uint32_t signature = Get32(bytes, at);
        auto add = [&](const int (*table)[2], size_t count, size_t headerSize) {
            // A header cut off by the end of the data adds nothing. Every field returned therefore
            // lies wholly inside the bytes, which FieldExtreme relies on when it writes without a
            // bounds check.
            if (at + headerSize > bytes.size()) return;
            for (size_t i = 0; i < count; ++i) fields.push_back({at + table[i][0], table[i][1]});
        };
        // The counts must match the rows of the tables above; 30, 46 and 22 are the sizes of the
        // fixed header parts.
        if (signature == 0x04034B50) add(kLocal, 8, 30);
        if (signature == 0x02014B50) add(kCentral, 11, 46);
        if (signature == 0x06054B50) add(kEnd, 7, 22);
    }
    return fields;
}

enum class MutationKind { BitFlips, Truncation, FieldExtreme, HostileName, SizeText, PropertyByte, PayloadBytes };
// Kept by hand: a new kind needs this count, a name in KindName and a case in Mutate.
const int kMutationKinds = 7;

inline const char *KindName(MutationKind kind) {
    switch (kind) {
    case MutationKind::BitFlips: return "bit-flips";
    case MutationKind::Truncation: return "truncation";
    case MutationKind::FieldExtreme: return "field-extreme";
    case MutationKind::HostileName: return "hostile-name";
    case MutationKind::SizeText: return "size-text";
    case MutationKind::PropertyByte: return "property-byte";
    case MutationKind::PayloadBytes: return "payload-bytes";
    }
    return "?";
}

// An empty detail means that the mutation could not be applied and bytes is still the seed. A
// filled one does not prove a difference, since a value written may equal the one already there.
struct Mutation {
    MutationKind kind;
    std::string bytes;
    std::string detail;
};

// Mutation `kind` of `seed` drawn from `random`. Mutations that rebuild the
// archive (names, size texts, property bytes, payload bytes) keep every CRC-32
// right, so the decoder meets the damage instead of the checksum.
inline Mutation Mutate(const std::string &seed, MutationKind kind, Random &random) {
    Mutation m{kind, seed, ""};
    std::vector<ZipEntry> entries;
    bool parsed = ParseZip(seed, entries) && !entries.empty();
    // Writes the whole archive anew from `entries`, so a case must change its entry before calling
    // this. Entries with a method other than 0 keep the CRC they were parsed with.
    auto rebuild = [&](size_t index) {
        ZipEntry &e = entries[index];
        if (e.method == 0) e.crcGiven = false;  // recomputed over the changed data
        m.bytes = ZipArchive(entries);
    };
    switch (kind) {
    case MutationKind::BitFlips: {
        // One to eight flips. Two may hit the same bit and cancel out, so the detail counts draws,
        // not changed bits.
        size_t flips = 1 + random.below(8);
        for (size_t i = 0; i < flips && !m.bytes.empty(); ++i) {
            size_t at = random.below(m.bytes.size());
            m.bytes[at] = static_cast<char>(m.bytes[at] ^ (1 << random.below(8)));
        }
        m.detail = std::to_string(flips) + " flips";
        break;
    }
    case MutationKind::Truncation: {
        size_t keep = random.below(seed.size());
        // Half of the cuts keep the end record, so the reader gets past opening.
        if (random.below(2) && seed.size() > 22) {
            // The 22 bytes are an end record without a comment. For a 1000-byte seed, keep = 400
            // gives 422 bytes whose end record still holds the old directory offset; keep = 990
            // gives 1012, with some of the tail doubled.
            m.bytes = seed.substr(0, keep) + seed.substr(seed.size() - 22);
            m.detail = "cut at " + std::to_string(keep) + ", end record kept";
        } else {
            m.bytes = seed.substr(0, keep);
            m.detail = "cut at " + std::to_string(keep);
        }
        break;
    }
    case MutationKind::FieldExtreme: {
        std::vector<std::pair<size_t, int>> fields = HeaderFields(seed);
        if (fields.empty()) break;
        std::pair<size_t, int> field = fields[random.below(fields.size())];
        static const uint32_t kValues[] = {0, 1, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu, 0x80000000u,
                                           0xFFFFu, 0x8000u, 0x7FFFu, 0x10000u};
        uint32_t value = kValues[random.below(sizeof kValues / sizeof kValues[0])];
        // One time in four the drawn value gives way to the field's own value in the seed plus
        // one.
        if (random.below(4) == 0)  // off by one
            value = (field.second == 4 ? Get32(seed, field.first) : Get16(seed, field.first)) + 1;
        // Little-endian, low byte first. A 2-byte field takes only the low half, so 0x10000 is
        // stored as 0 while the detail still says 65536.
        for (int i = 0; i < field.second; ++i) m.bytes[field.first + i] = static_cast<char>(value >> (8 * i));
        m.detail = "field at " + std::to_string(field.first) + " = " + std::to_string(value);
        break;
    }
    case MutationKind::HostileName: {
        if (!parsed) break;
        size_t index = random.below(entries.size());
        const std::vector<std::string> &names = HostileNames();
        entries[index].name = names[random.below(names.size())];
        rebuild(index);
        m.detail = "entry " + std::to_string(index) + " named '" + entries[index].name.substr(0, 40) + "'";
        break;
    }
    case MutationKind::SizeText: {
        if (!parsed) break;
        size_t index = random.below(entries.size());
        const std::vector<std::string> &texts = HostileSizeTexts();
        const std::string &text = texts[random.below(texts.size())];
        // Replaces the entry's whole local extra field. Two times in three the text ends with a
        // NUL; otherwise only the field's length ends it.
        entries[index].localExtra = random.below(3) ? text + std::string(1, '\0') : text;
        rebuild(index);
        m.detail = "entry " + std::to_string(index) + " size text '" + text.substr(0, 30) + "'";
        break;
    }
    case MutationKind::PropertyByte: {
        if (!parsed) break;
        size_t index = random.below(entries.size());
        static const unsigned char kBytes[] = {0, 23, 25, 39, 40, 41, 64, 128, 255};
        unsigned char value = kBytes[random.below(sizeof kBytes)];
        // An empty entry grows to one byte, so that there is a first byte to overwrite.
        if (entries[index].data.empty()) entries[index].data.assign(1, '\0');
        entries[index].data[0] = static_cast<char>(value);
        rebuild(index);
        m.detail = "entry " + std::to_string(index) + " property byte " + std::to_string(value);
        break;
    }
    case MutationKind::PayloadBytes: {
        if (!parsed) break;
        size_t index = random.below(entries.size());
        std::string &data = entries[index].data;
        size_t changes = 1 + random.below(6);
        for (size_t i = 0; i < changes && !data.empty(); ++i) {
            size_t at = random.below(data.size());
            // Half of the changes write a random byte, a quarter 0 and a quarter 0xFF. The
            // conditional operator fixes the order of the draws, so every compiler gives the same
            // bytes.
            data[at] = random.below(2) ? static_cast<char>(random.next()) : static_cast<char>(random.below(2) ? 0 : 0xFF);
        }
        // One time in four the data is also shortened, to between 1 and size - 1 bytes: 10 bytes
        // become 1 to 9, never none.
        if (random.below(4) == 0 && data.size() > 1) data.resize(1 + random.below(data.size() - 1));
        rebuild(index);
        m.detail = "entry " + std::to_string(index) + " " + std::to_string(changes) + " payload bytes";
        break;
    }
    }
    return m;
}

}  // namespace robust
