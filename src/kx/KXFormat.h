// The rules of a KX entry that the writer and the extractor share: the
// dictionary property byte, the size text of the local extra field and the
// room it gives the extractor's output. Plain values only, no system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KX {

// Dictionary of every entry the writer makes; its property byte is 24 (0x18).
const uint32_t kDictionarySize = 1u << 24;
const uint8_t kHighestPropertyByte = 40;  // declares 0xFFFFFFFF bytes

// Entry data moves in chunks of this size, and an entry may decode to this
// many bytes beyond its declared size.
const uint32_t kChunkBytes = 65536;
const uint32_t kBufferSlack = 65536;

// The smallest property byte whose declared size holds `dictionarySize`.
uint8_t PropertyByteFor(uint32_t dictionarySize);

// The dictionary size a property byte declares; false for a byte above 40.
bool DeclaredDictionarySize(uint8_t propertyByte, uint32_t &size);

// The source's length as decimal digits, without sign, grouping or terminator.
std::string SizeText(uint64_t length);

// The declared size from the bytes of a local extra field: the text up to its
// first NUL (never past `fieldLength`), read as the C library's atoll reads it
// (leading white space, an optional sign, digits; saturating at the 64-bit
// bounds), of which the low 32 bits are used.
uint32_t ParseSizeText(const char *field, size_t fieldLength);

// The most bytes an entry may decode to: its declared size plus the slack,
// without wrapping.
uint64_t OutputRoom(uint32_t declaredSize);

}  // namespace KX
