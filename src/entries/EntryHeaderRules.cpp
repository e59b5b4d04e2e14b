/*
 * Classifies an entry and decides whether its data can be read, from header numbers alone and
 * without keeping state. KindOf picks the reading of the external attributes by the system that
 * made the archive. JudgeData checks encryption before the compression method, and
 * DescribeDataRefusal turns its result into text, given the same method and accepted set.
 */
#include "entries/EntryHeaderRules.h"

namespace HeaderRules {

namespace {

// Systems in the high byte of "version made by".
bool KeepsDosAttributes(unsigned system) {
    switch (system) {
    case 0:   // MS-DOS and FAT file systems
    case 6:   // OS/2 HPFS
    case 10:  // Windows NTFS, as the format's own list numbers it
    case 11:  // Windows NTFS, as Info-ZIP and 7-Zip number it
    case 14:  // VFAT
        return true;
    default:
        return false;
    }
}

// For these systems KindOf reads the high 16 bits of the external attributes as a file mode.
bool KeepsUnixMode(unsigned system) { return system == 3 || system == 19; }  // Unix, macOS

const unsigned long kDosFolder = 0x10;
const unsigned long kModeType = 0170000, kModeFolder = 0040000, kModeLink = 0120000;

// Null for a number not listed; the caller then prints the number without a name in brackets.
const wchar_t *MethodName(unsigned long method) {
    switch (method) {
    case 0: return L"stored";
    case 1: return L"shrunk";
    case 6: return L"imploded";
    case 8: return L"deflate";
    case 9: return L"Deflate64";
    case 12: return L"bzip2";
    case 14: return L"LZMA";
    case 93: return L"Zstandard";
    case 95: return L"xz";
    case 96: return L"JPEG";
    case 97: return L"WavPack";
    case 98: return L"PPMd";
    default: return nullptr;
    }
}

}  // namespace

Kind KindOf(bool nameEndsInSeparator, unsigned long versionMadeBy, unsigned long externalAttributes,
            unsigned long compressedSize, unsigned long uncompressedSize) {
    if (nameEndsInSeparator) return Kind::Folder;
    // A value of 0x0314 gives system 3, Unix; the low byte, here 0x14, is a format version and
    // plays no part.
    unsigned system = (versionMadeBy >> 8) & 0xFF;
    // Folder attributes count only together with this, so an entry marked as a folder that holds
    // bytes comes out as a file.
    bool empty = compressedSize == 0 && uncompressedSize == 0;
    if (KeepsDosAttributes(system)) {
        // All-ones is what a writer records when it could not read the attributes.
        if (externalAttributes != 0xFFFFFFFFul && (externalAttributes & kDosFolder) && empty) return Kind::Folder;
        return Kind::File;
    }
    if (KeepsUnixMode(system)) {
        // External attributes 0x41ED0000 shift down to 0x41ED, octal 040755, whose type bits
        // 040000 mark a folder.
        unsigned long type = (externalAttributes >> 16) & kModeType;
        // No test for emptiness here, since a link's target path is stored as the entry's data.
        if (type == kModeLink) return Kind::SymbolicLink;
        if (type == kModeFolder && empty) return Kind::Folder;
    }
    // Reached for systems of neither group, whose attributes are ignored, and for Unix modes of
    // any other type.
    return Kind::File;
}

DataRefusal JudgeData(unsigned long method, unsigned long flags, Methods accepted) {
    // Comes first because AES entries also set the encrypted flag and would otherwise be reported
    // as traditional encryption.
    if (method == kAesMethod) return DataRefusal::AesEncryption;
    // Flags 0x41 give StrongEncryption and 0x01 gives Encrypted further down; 0x40 without bit 0
    // is not taken as encryption.
    if ((flags & kEncryptedFlag) && (flags & kStrongEncryptionFlag)) return DataRefusal::StrongEncryption;
    if (flags & kMaskedDirectoryFlag) return DataRefusal::StrongEncryption;
    if (flags & kEncryptedFlag) return DataRefusal::Encrypted;
    if (method == 0) return DataRefusal::None;
    // Deflate under StoredOnly falls through to the Method refusal.
    if (method == 8 && accepted == Methods::StoredOrDeflated) return DataRefusal::None;
    return DataRefusal::Method;
}

std::wstring DescribeDataRefusal(DataRefusal refusal, unsigned long method, Methods accepted) {
    switch (refusal) {
    case DataRefusal::None: return L"";
    case DataRefusal::Encrypted: return L"it is encrypted (traditional PKWARE encryption); encrypted entries are not read";
    case DataRefusal::StrongEncryption: return L"it is encrypted (PKWARE strong encryption); encrypted entries are not read";
    case DataRefusal::AesEncryption: return L"it is encrypted (AES, method 99); encrypted entries are not read";
    case DataRefusal::Method: break;
    }
    // Only a Method refusal gets this far. Method 12 reads "its compression method 12 (bzip2)", an
    // unlisted 5 just "its compression method 5".
    const wchar_t *name = MethodName(method);
    std::wstring text = L"its compression method " + std::to_wstring(method);
    if (name) text += std::wstring(L" (") + name + L")";
    if (accepted == Methods::StoredOnly) return text + L" is not that of a KX entry, which is stored (method 0)";
    return text + L" is not supported: only stored (0) and deflated (8) entries are read";
}

}  // namespace HeaderRules
