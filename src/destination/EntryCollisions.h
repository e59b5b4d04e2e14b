// Within one extraction call: which output names earlier entries already
// wrote, so that a later entry that lands on the same file (names that differ
// only in case, or that decode to the same name) or that needs a folder where
// a file was written, or a file where a folder was made, is refused instead
// of silently replacing what came before. Names are compared as the file
// system compares them: by components, empty and "." components left out,
// after the file system's case folding, which the caller supplies. Plain
// strings only, no system calls.
//
// Each name is held by a 128-bit fingerprint of its folded form, one per
// file and per folder, with the place of the entry that wrote it (the
// caller's number for the entry: the extractors give its central header's
// offset, from which the record of a clash reads the earlier name again):
// some 50 bytes a name. Equal names always have equal fingerprints; two
// different names that shared one would refuse an entry with a record,
// never let one be lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class EntryCollisions {
public:
    // Maps a name to the form in which the file system compares it; it must
    // keep the name's length.
    typedef std::wstring (*Fold)(const std::wstring &name);

    explicit EntryCollisions(Fold fold) : fold_(fold) {}

    // Forgets every name: the next call starts afresh.
    void reset();

    enum class Clash {
        None,
        SameFile,        // a file entry where an earlier entry wrote a file
        FileOverFolder,  // a file entry where an earlier entry made a folder
        FolderOverFile,  // a folder the entry needs (its own or a parent) where an earlier entry wrote a file
    };

    // Before anything is created for the entry (`name`: UTF-16, backslash-
    // separated, inside the destination). On a clash, `earlier` is the place
    // of the entry that came first and `where` the part of this entry's name
    // that meets it.
    Clash check(const std::wstring &name, bool isFolder, uint32_t &earlier, std::wstring &where);

    // The folders of the entry at `place` exist now: its parents, and itself
    // for a folder entry.
    void foldersMade(const std::wstring &name, bool isFolder, uint32_t place);
    // The file of the entry at `place` was created.
    void fileMade(const std::wstring &name, uint32_t place);

private:
    struct Fingerprint {
        uint64_t first, second;
        bool operator==(const Fingerprint &other) const { return first == other.first && second == other.second; }
    };
    struct FingerprintHash {
        size_t operator()(const Fingerprint &f) const { return static_cast<size_t>(f.first ^ (f.second >> 7)); }
    };
    struct Written {
        uint32_t place;  // of the entry that wrote it
        bool folder;
    };

    // Splits a name into its components and fingerprints each prefix (kept
    // for the calls that follow on the same name).
    void split(const std::wstring &name);

    Fold fold_;
    std::unordered_map<Fingerprint, Written, FingerprintHash> written_;
    std::wstring last_;             // the name last split, as given
    std::wstring plain_;            // its components joined
    std::vector<size_t> ends_;      // where each component ends in plain_
    std::vector<Fingerprint> prefixes_;  // of the folded plain_, up to each end
};

// Text for a clash, to follow "Refused entry '%s': " in its record.
std::wstring DescribeClash(EntryCollisions::Clash clash, const std::wstring &earlier, const std::wstring &where);
