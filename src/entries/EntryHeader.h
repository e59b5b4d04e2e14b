// The current entry's information as both extractors and the command line
// read it from the central directory, through the container: its numbers, its
// name as it is written (entries/EntryNameDecoding.h), what kind of entry it is
// and its exact last-write time where its extra field carries one. Container
// calls only, no system calls.
#pragma once

#include <cstdint>
#include <string>

#include "unzip.h"
#include "entries/EntryHeaderRules.h"
#include "entries/EntryNameDecoding.h"

// The longest name a ZIP entry holds: its length is a 16-bit field.
const size_t kEntryNameBytes = 65535;
const size_t kEntryCommentBytes = 255;

struct EntryInfo {
    std::string name;  // the stored bytes, whole (see wideName for the name itself)
    char comment[kEntryCommentBytes + 1];
    unsigned long versionMadeBy;
    unsigned long versionNeeded;
    unsigned long flag;
    unsigned long compressionMethod;
    unsigned long dosDateTime;  // DOS date in the high 16 bits, time in the low 16
    unsigned long crc;
    unsigned long compressedSize;
    unsigned long uncompressedSize;
    unsigned long internalAttributes;
    unsigned long externalAttributes;
    bool isDirectory;  // kind is Folder
    // The name as it is written: UTF-16, backslash-separated, a folder's with
    // a final backslash (also for a folder marked only by its attributes).
    std::wstring wideName;
    NameDecoding::Source nameSource;
    NameDecoding::Refusal nameRefusal;
    HeaderRules::Kind kind;
    bool hasExactTime;      // the extra field gave the last-write time
    uint64_t lastWriteTime;  // then: a FILETIME value, UTC
    unsigned long directoryOffset;  // where its central header lies, for EntryNameAt
};

// getCurrentInfo: clears `info`, then reads the current entry.
bool ReadEntryInfo(unzFile archive, EntryInfo &info);

// The name (EntryInfo::wideName) of the entry whose central header lies at
// `directoryOffset`, read again; the current entry stays the current one.
std::wstring EntryNameAt(unzFile archive, unsigned long directoryOffset);
