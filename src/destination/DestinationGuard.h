// Keeps an extraction call from writing through links that already sit in its
// destination. Before anything is created for an entry, every existing folder
// from the destination down to the entry (the entry's own name included) is
// looked at without following links; a link counts only when the final path of
// what it leads to lies in the destination's own final path. Folders found
// sound, or created by the call, are remembered for the rest of the call, so a
// folder is looked at once per call; a file costs one look at its own name.
//
// A link planted after the look (another process racing the extraction)
// cannot redirect a write: every folder and file is created or opened by its
// one name inside a handle to its parent folder, held open (with full
// sharing) from the destination down, so a path changed meanwhile leads the
// creation nowhere else. Each folder, when first opened, and each existing
// file opened for writing is checked by the final path of its own handle
// before anything is written through it or created inside it; a new file or
// folder made inside a checked folder needs no further check. An existing
// file is never written in place (its link count could change the moment
// after it was read): its name is removed and the file made anew. A bounded
// number of folder handles is held.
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
    // Failed: the system's error is the last error. LeftOutside: what the
    // call created outside could not be removed again (leftOutside() names it).
    enum class Creation { Created, LinkOutside, Failed, LeftOutside };

    // Forgets everything: the next entry takes the destination's final path anew.
    void reset();

    // Checks the existing part of `outputPath` (the full output path of an entry
    // whose name passed the name rules) below `destination`. Afterwards
    // foldersExist() says whether the entry's folders are all there already and
    // folderIsLink() whether a folder entry's own folder is a link inside.
    Verdict check(const wchar_t *destination, const std::wstring &outputPath, bool isDirectory);
    bool foldersExist() const { return foldersExist_; }
    bool folderIsLink() const { return folderIsLink_; }
    // Whether the entry's own name held something when it was checked.
    bool fileExists() const { return fileExists_; }
    // The entry's name as the collision set keys it: where a component of its
    // existing part may be a short (8.3) alias, its long form, so that an alias
    // of what an earlier entry made meets that entry's name; else `name`.
    const std::wstring &collisionName(const std::wstring &name) const { return longName_.empty() ? name : longName_; }
    // For Creation::LeftOutside: the path of what stayed outside.
    const std::wstring &leftOutside() const { return leftOutside_; }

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
    // where nothing was there, anew after removing an existing file's name
    // (once its handle is known to be what that name holds inside; a file a
    // link inside leads to is emptied in place while it has no other names),
    // or after removing one the check could not look into. The file gets ordinary attributes; the entry's own go on at the
    // end, through the same handle.
    Creation createFile(const std::wstring &outputPath, DWORD attributes, Handles::File &output);

private:
    bool prepare(const wchar_t *destination);
    void takeLongName();
    // The held handle of the entry's folder of `count` components (0: the
    // destination), opened and checked when not held yet.
    Creation heldFolder(size_t count, HANDLE &folder);
    Creation createFoldersIn(const std::vector<std::wstring> &parts, DWORD ownAttributes);
    Creation createFileIn(const std::wstring &outputPath, DWORD attributes, Handles::File &output);
    Creation overwriteIn(HANDLE folder, const std::wstring &name, DWORD attributes, Handles::File &output,
                         bool &removed);
    Creation removeIn(HANDLE folder, const std::wstring &name);
    Creation removeCreated(HANDLE handle);
    bool lookAtFile(const std::wstring &path);
    bool lookAgainAfterClash(const std::wstring &outputPath, int attempt, Creation &refusal);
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
    bool relative_ = false;      // whether names are created inside held folder handles
    Handles::File rootHandle_;   // the destination, held for the call
    std::unordered_map<std::wstring, Handles::File> held_;  // checked folders by folder key, a bounded number
    std::wstring longName_;      // see collisionName()
    std::wstring leftOutside_;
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
    bool fileIsLink_ = false;
    bool ownAttributesSet_ = false;
    DestinationRules::FileStep fileStep_ = DestinationRules::FileStep::Overwrite;
};
