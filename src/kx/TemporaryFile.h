// The writer's temporary file for one compressed file: named by a new GUID in
// the system's temporary folder, written by the encoder, read back into the
// archive entry through the same handle, and deleted when the owner goes away.
#pragma once

#include <windows.h>

#include <string>

#include "platform/Handles.h"

namespace KX {

class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile() { remove(); }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    // Chooses a new name; false when there is no temporary folder, no GUID or
    // the joined path does not fit.
    bool choosePath();
    // Chooses a new name and creates the file there, open for writing and
    // reading, other readers allowed. It is marked temporary and deleted when
    // its handle closes, so nothing stays behind even if the process ends
    // early; one handle for both directions saves the close, the second open
    // and the separate delete, which cost about 0.15 ms per file under Wine.
    bool create();
    HANDLE handle() const { return file_.get(); }
    // Back to the start, to read what was written.
    bool rewind();
    const std::wstring &path() const { return path_; }
    // Closes the file made by create(), which deletes it; a file only named
    // (or whose handle would not close) is deleted by name, a failure being
    // logged by FileUtils::RemoveFile.
    void remove();

private:
    std::wstring path_;
    Handles::File file_;
};

// The registry form of a new GUID: 38 characters in braces.
bool NewGuidText(std::wstring &text);

}  // namespace KX
