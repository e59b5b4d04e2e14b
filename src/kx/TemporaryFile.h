// The writer's temporary file for one compressed file: named by a new GUID in
// the system's temporary folder, and deleted when the owner goes away.
#pragma once

#include <string>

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
    const std::wstring &path() const { return path_; }
    // Deletes the file if it exists (a failure is logged by FileUtils::RemoveFile).
    void remove();

private:
    std::wstring path_;
};

// The registry form of a new GUID: 38 characters in braces.
bool NewGuidText(std::wstring &text);

}  // namespace KX
