#include "kx/TemporaryFile.h"

#include <windows.h>
#include <objbase.h>

#include "platform/FileUtils.h"

namespace KX {

bool NewGuidText(std::wstring &text) {
    GUID guid;
    if (FAILED(CoCreateGuid(&guid))) return false;
    wchar_t buffer[40];
    int length = StringFromGUID2(guid, buffer, 40);
    // The length counts the closing null, so 39 gives 38 characters; 0 means the buffer was too
    // small.
    if (length <= 1) return false;
    text.assign(buffer, static_cast<size_t>(length - 1));
    return true;
}

bool TemporaryFile::choosePath() {
    remove();
    wchar_t folder[MAX_PATH + 1];  // the system gives the temporary folder in at most MAX_PATH units
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return false;
    std::wstring guid;
    if (!NewGuidText(guid)) return false;
    std::wstring joined(folder, length);
    if (!FileUtils::AppendPath(joined, guid)) return false;
    path_ = joined;
    return true;
}

bool TemporaryFile::create() {
    if (!choosePath()) return false;
    file_.reset(CreateFileW(SystemPath(path_).get(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                            nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return file_.valid();
}

bool TemporaryFile::rewind() {
    LARGE_INTEGER start = {};
    return file_.valid() && SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN);
}

void TemporaryFile::remove() {
    // Closing the handle from create() deletes the file; asking for it by name
    // afterwards would only cost a search of the folder under Wine.
    bool deletedOnClose = file_.valid() && file_.close();
    if (!path_.empty() && !deletedOnClose) FileUtils::RemoveFile(path_.c_str());
    path_.clear();
}

}  // namespace KX
