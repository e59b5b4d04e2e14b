// Keeps an extraction call from writing through links that already sit in its
// destination. Before anything is created for an entry, every existing folder
// from the destination down to the entry (the entry's own name included) is
// looked at without following links; a link counts only when the final path of
// what it leads to lies in the destination's own final path. Folders found
// sound, or created by the call, are remembered for the rest of the call, so a
// folder is looked at once per call; a file costs one look at its own name.
//
// A link planted after the look (another process racing the extraction) is
// caught where it would be used: every file and folder created or opened for
// an entry is checked by the final path of its own handle before a byte, a
// time or an attribute is written through it or anything is created inside
// it. What was created outside is removed again through that handle; what
// already existed there is left as it was.
#pragma once

#include <windows.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "destination/DestinationRules.h"
#include "platform/Handles.h"

class DestinationGuard {
public:
    enum class Verdict { Inside, LinkOutside };
    enum class Creation { Created, LinkOutside, Failed };  // Failed: the system's error is the last error

    // Forgets everything: the next entry takes the destination's final path anew.
    void reset();

    // Checks the existing part of `outputPath` (the full output path of an entry
    // whose name passed the name rules) below `destination`. Afterwards
    // foldersExist() says whether the entry's folders are all there already and
    // folderIsLink() whether a folder entry's own folder is a link inside.
    Verdict check(const wchar_t *destination, const std::wstring &outputPath, bool isDirectory);
    bool foldersExist() const { return foldersExist_; }
    bool folderIsLink() const { return folderIsLink_; }

    // Creates the missing folders of the entry last checked, down to `folder`
    // (its parent folder, or a folder entry's own folder), from the top. With
    // `ownAttributes`, a folder entry's own folder, when this call creates
    // it, gets them through the handle that created it; ownAttributesSet()
    // then says so, else setFolderAttributes is still to be called.
    Creation createFolders(const std::wstring &folder, DWORD ownAttributes = 0);
    bool ownAttributesSet() const { return ownAttributesSet_; }

    // Sets the attributes of a folder entry's folder through its own handle.
    Creation setFolderAttributes(const std::wstring &folder, DWORD attributes);

    // Creates the file of the entry last checked, as the check decided: anew
    // where nothing was there, over a sound existing file (emptied only once
    // its handle is known to lie inside), or after removing one with other
    // names or one the check could not look into.
    Creation createFile(const std::wstring &outputPath, DWORD attributes, Handles::File &output);

private:
    bool prepare(const wchar_t *destination);
    bool lookAtFile(const std::wstring &path);
    void lookInto(const std::wstring &path, DWORD attributes, DestinationRules::ExistingItem &item,
                  bool rootItself) const;
    // Whether what `handle` was opened on lies in the destination (below it,
    // or the destination itself when `rootItself`).
    bool liesInside(HANDLE handle, bool rootItself) const;
    // A file created anew: kept when it lies inside, else removed through its handle.
    Creation keepIfInside(Handles::File &output);
    Creation overwrite(const std::wstring &outputPath, DWORD attributes, Handles::File &output);
    Creation removeExisting(const std::wstring &outputPath);
    Creation createFoldersBelow(const std::vector<std::wstring> &parts, bool trustKnown, DWORD ownAttributes);

    std::wstring destination_;   // as the caller gave it
    std::wstring root_;          // its full path
    std::wstring finalRoot_;     // the final path of what it leads to
    bool finalPaths_ = false;    // whether the system gives final paths here
    DestinationRules::VolumeNaming volume_;  // final paths from names within the destination's volume
    bool prepared_ = false;
    struct KnownFolder {
        bool link;  // a link leading inside
        bool made;  // created by this call: nothing is in it but what the call wrote
    };
    std::unordered_map<std::wstring, KnownFolder> folders_;  // by folder key
    std::vector<std::wstring> parts_;                 // components of the entry last checked
    size_t folderCount_ = 0;                          // how many of them are folders
    bool foldersExist_ = false;
    bool folderIsLink_ = false;
    bool fileExists_ = false;
    bool ownAttributesSet_ = false;
    DestinationRules::FileStep fileStep_ = DestinationRules::FileStep::Overwrite;
};
