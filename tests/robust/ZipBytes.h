// ZIP archives as bytes, written and read without the library: stored entries
// laid out as minizip lays them out, KX entries whose data is a hand-made
// LZMA2 stream of uncompressed chunks, and a lenient reader of the central
// directory for re-writing seed archives with other names or fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace robust {

inline uint32_t Crc32(const std::string &bytes) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// 2021-06-15 10:30:44 as MS-DOS date (high 16 bits) and time.
const uint32_t kDosDateTime = ((41u << 9 | 6u << 5 | 15u) << 16) | (10u << 11 | 30u << 5 | 22u);

struct ZipEntry {
    std::string name;  // bytes as stored (UTF-8 by convention)
    std::string data;  // entry data as stored
    std::string localExtra;
    uint16_t method = 0;
    uint32_t attributes = 0x20;
    uint32_t dosDateTime = kDosDateTime;
    uint32_t uncompressedSize = 0;  // of a deflated entry; stored entries use data.size()
    uint32_t crc = 0;
    bool crcGiven = false;  // false: computed from `data` (stored entries)
};

inline void Put16(std::string &out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string &out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
inline uint32_t Get16(const std::string &in, size_t at) {
    return static_cast<unsigned char>(in[at]) | static_cast<unsigned char>(in[at + 1]) << 8;
}
inline uint32_t Get32(const std::string &in, size_t at) { return Get16(in, at) | Get16(in, at + 2) << 16; }

inline std::string ZipArchive(const std::vector<ZipEntry> &entries) {
    std::string out, central;
    for (const ZipEntry &e : entries) {
        uint32_t offset = static_cast<uint32_t>(out.size());
        uint32_t crc = e.crcGiven ? e.crc : Crc32(e.data);
        uint32_t size = static_cast<uint32_t>(e.data.size());
        uint32_t full = e.method == 0 ? size : e.uncompressedSize;
        Put32(out, 0x04034B50);
        Put16(out, 20);
        Put16(out, 0);
        Put16(out, e.method);
        Put32(out, e.dosDateTime);  // time, then date
        Put32(out, crc);
        Put32(out, size);
        Put32(out, full);
        Put16(out, static_cast<uint32_t>(e.name.size()));
        Put16(out, static_cast<uint32_t>(e.localExtra.size()));
        out += e.name + e.localExtra + e.data;

        Put32(central, 0x02014B50);
        Put16(central, 0);
        Put16(central, 20);
        Put16(central, 0);
        Put16(central, e.method);
        Put32(central, e.dosDateTime);
        Put32(central, crc);
        Put32(central, size);
        Put32(central, full);
        Put16(central, static_cast<uint32_t>(e.name.size()));
        Put16(central, 0);  // extra
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        Put32(central, e.attributes);
        Put32(central, offset);
        central += e.name;
    }
    uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put32(out, static_cast<uint32_t>(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}

// An LZMA2 stream of uncompressed chunks: the first resets the dictionary,
// the others keep it; the end byte closes the stream.
inline std::string Lzma2CopyStream(const std::string &content) {
    std::string out;
    for (size_t i = 0; i < content.size(); i += 65536) {
        std::string part = content.substr(i, 65536);
        out += static_cast<char>(i == 0 ? 1 : 2);
        out += static_cast<char>((part.size() - 1) >> 8);
        out += static_cast<char>((part.size() - 1) & 0xFF);
        out += part;
    }
    out += '\0';
    return out;
}

inline ZipEntry StoredEntry(const std::string &name, const std::string &content) {
    ZipEntry e;
    e.name = name;
    e.data = content;
    return e;
}

// A KX file entry: property byte 24, the stream, the size text with its NUL.
inline ZipEntry KxFileEntry(const std::string &name, const std::string &content) {
    ZipEntry e;
    e.name = name;
    e.data = std::string(1, '\x18') + Lzma2CopyStream(content);
    e.localExtra = std::to_string(content.size()) + std::string(1, '\0');
    return e;
}

inline ZipEntry FolderEntry(const std::string &name) {
    ZipEntry e;
    e.name = name;
    e.attributes = 0x10;
    return e;
}

// The entries of an archive as its central directory lists them, with each
// entry's local extra field and data taken from its local header. False when
// the layout is not one this reader follows (no end record, fields outside
// the file).
inline bool ParseZip(const std::string &bytes, std::vector<ZipEntry> &entries) {
    entries.clear();
    if (bytes.size() < 22) return false;
    size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > bytes.size()) return false;
    uint32_t count = Get16(bytes, end + 10);
    size_t at = Get32(bytes, end + 16);
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > bytes.size() || Get32(bytes, at) != 0x02014B50) return false;
        ZipEntry e;
        e.method = static_cast<uint16_t>(Get16(bytes, at + 10));
        e.dosDateTime = Get32(bytes, at + 12);
        e.crc = Get32(bytes, at + 16);
        e.crcGiven = true;
        uint32_t size = Get32(bytes, at + 20);
        e.uncompressedSize = Get32(bytes, at + 24);
        uint32_t nameLength = Get16(bytes, at + 28);
        uint32_t skip = Get16(bytes, at + 30) + Get16(bytes, at + 32);
        e.attributes = Get32(bytes, at + 38);
        size_t local = Get32(bytes, at + 42);
        if (at + 46 + nameLength > bytes.size()) return false;
        e.name = bytes.substr(at + 46, nameLength);
        at += 46 + nameLength + skip;
        if (local + 30 > bytes.size() || Get32(bytes, local) != 0x04034B50) return false;
        size_t localName = Get16(bytes, local + 26), localExtra = Get16(bytes, local + 28);
        size_t data = local + 30 + localName + localExtra;
        if (data + size > bytes.size()) return false;
        e.localExtra = bytes.substr(local + 30 + localName, localExtra);
        e.data = bytes.substr(data, size);
        entries.push_back(e);
    }
    return true;
}

}  // namespace robust
