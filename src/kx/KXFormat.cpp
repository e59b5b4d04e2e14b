/*
 * Converts between dictionary sizes and their property byte, and between lengths and their decimal
 * text. The functions share no state.
 */
#include "kx/KXFormat.h"

namespace KX {

namespace {

// Gives 2 or 3 times a power of two: p = 24 gives 2 << 23, 16 MiB, and p = 25 gives 3 << 23, 24
// MiB. At p = 40 the result would no longer fit 32 bits.
uint32_t SizeForPropertyBelow40(unsigned p) { return (2u | (p & 1u)) << (p / 2 + 11); }

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

uint8_t PropertyByteFor(uint32_t dictionarySize) {
    // Sizes rise with p, so the first fit is the smallest.
    for (unsigned p = 0; p < kHighestPropertyByte; ++p)
        if (dictionarySize <= SizeForPropertyBelow40(p)) return static_cast<uint8_t>(p);
    return kHighestPropertyByte;
}

bool DeclaredDictionarySize(uint8_t propertyByte, uint32_t &size) {
    if (propertyByte > kHighestPropertyByte) return false;
    size = propertyByte == kHighestPropertyByte ? 0xFFFFFFFFu : SizeForPropertyBelow40(propertyByte);
    return true;
}

std::string SizeText(uint64_t length) { return std::to_string(length); }

uint32_t ParseSizeText(const char *field, size_t fieldLength) {
    size_t i = 0;
    auto more = [&] { return i < fieldLength && field[i] != '\0'; };
    while (more() && IsCSpace(field[i])) ++i;
    bool negative = false;
    if (more() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';

    // Magnitude kept as unsigned so that the saturation points are exact.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t magnitude = 0;
    bool saturated = false;
    while (more() && field[i] >= '0' && field[i] <= '9') {
        unsigned digit = static_cast<unsigned>(field[i++] - '0');
        if (saturated) continue;
        // Tested before multiplying, so nothing wraps: at 922337203685477580 a positive text still
        // takes a 7 but saturates on an 8.
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            saturated = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    uint64_t value = negative ? uint64_t(0) - magnitude : magnitude;  // two's complement
    // "-1" becomes 0xFFFFFFFF here, and "4294967296" becomes 0.
    return static_cast<uint32_t>(value);
}

uint64_t OutputRoom(uint32_t declaredSize) { return uint64_t(declaredSize) + kBufferSlack; }

}  // namespace KX
