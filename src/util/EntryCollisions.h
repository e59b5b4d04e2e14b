// Within one extraction call: which output names earlier entries already
// wrote, so that a later entry that lands on the same file (names that differ
// only in case, or that decode to the same name) or that needs a folder where
// a file was written, or a file where a folder was made, is refused instead
// of silently replacing what came before. Names are compared as the file
// system compares them: by components, empty and "." components left out,
// after the file system's case folding, which the caller supplies. Plain
// strings only, no system calls.
#pragma once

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
    // separated, inside the destination). On a clash, `earlier` is the name of
    // the entry that came first and `where` the part of this entry's name
    // that meets it.
    Clash check(const std::wstring &name, bool isFolder, std::wstring &earlier, std::wstring &where);

    // The entry's folders exist now: its parents, and itself for a folder entry.
    void foldersMade(const std::wstring &name, bool isFolder);
    // The entry's file was created.
    void fileMade(const std::wstring &name);

private:
    struct Written {
        bool folder;
        size_t entry;  // index into names_
    };
    // Splits a name into its components (kept for the calls that follow on the same name).
    void split(const std::wstring &name);
    // The index of `name` in names_, added when it is not the last one there.
    size_t entryIndex(const std::wstring &name);

    Fold fold_;
    std::unordered_map<std::wstring, Written> written_;
    std::vector<std::wstring> names_;  // the entries that wrote something, by index
    std::wstring last_;                 // the name last split, as given
    std::wstring key_, plain_;          // its components joined, folded and as they are
    std::vector<size_t> ends_;          // where each component ends in them
};

// Text for a clash, to follow "Refused entry '%s': " in its record.
std::wstring DescribeClash(EntryCollisions::Clash clash, const std::wstring &earlier, const std::wstring &where);
