// Rules on an entry's header values, shared by both extractors and the
// command line: what an entry is (a file, a folder, a symbolic link) and
// whether its data can be read at all. Plain numbers only, no system calls.
#pragma once

#include <string>

namespace HeaderRules {

enum class Kind { File, Folder, SymbolicLink };

// A name ending in a separator is a folder. Beyond that the system that made
// the archive (the high byte of "version made by") says how to read the
// external attributes: from MS-DOS, OS/2 and Windows the low byte is an
// MS-DOS attribute byte, whose folder bit marks a folder when the entry holds
// no data; from Unix and macOS the high 16 bits are a file mode, whose type
// marks a folder (again without data) or a symbolic link.
Kind KindOf(bool nameEndsInSeparator, unsigned long versionMadeBy, unsigned long externalAttributes,
            unsigned long compressedSize, unsigned long uncompressedSize);

// The compression methods an extractor reads: a standard archive's entries
// are stored or deflated; a KX entry is always stored.
enum class Methods { StoredOrDeflated, StoredOnly };

enum class DataRefusal {
    None,
    Encrypted,         // general purpose bit 0: traditional PKWARE encryption
    StrongEncryption,  // bit 6 (with bit 0), or bit 13: the central directory itself is encrypted
    AesEncryption,     // method 99
    Method,            // any other method the extractor does not read
};

const unsigned long kEncryptedFlag = 0x0001;
const unsigned long kStrongEncryptionFlag = 0x0040;
const unsigned long kMaskedDirectoryFlag = 0x2000;
const unsigned long kAesMethod = 99;

DataRefusal JudgeData(unsigned long method, unsigned long flags, Methods accepted);

// The reason of a refused entry's record: the method's number (and name,
// where it has a common one), or the kind of encryption.
std::wstring DescribeDataRefusal(DataRefusal refusal, unsigned long method, Methods accepted);

}  // namespace HeaderRules
