// The names a writer has put in one archive, compared as the extractors
// compare them (by components, after the file system's case folding), so that
// no archive holds two names the extractors would take for one: from a folder
// whose file system tells case apart (one shared with Linux, or with case
// sensitivity turned on), `a.txt` and `A.txt` can both be listed, and an
// extractor refuses the second. The later twin is left out, with a record
// naming both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "destination/EntryCollisions.h"

class CaseTwins {
public:
    CaseTwins();

    // Forgets every name: a new archive.
    void reset();

    // Empty when an entry named `entryName` (backslash-separated) fits beside
    // those added; otherwise the reason a writer's record gives, naming the
    // source of the earlier entry.
    std::wstring whyNot(const std::wstring &entryName, bool isFolder);

    // The entry `entryName` is in the archive, packed from `sourcePath`.
    void added(const std::wstring &entryName, bool isFolder, const std::wstring &sourcePath);

private:
    EntryCollisions collisions_;
    struct Source {
        std::wstring path;
        bool folder;
    };
    std::vector<Source> sources_;  // by the place the collision set keeps
};
