#include "kx/TemporaryFile.h"

#include <windows.h>
#include <objbase.h>

#include "util/FileUtils.h"

namespace KX {

bool NewGuidText(std::wstring &text) {
    GUID guid;
    if (FAILED(CoCreateGuid(&guid))) return false;
    wchar_t buffer[40];
    int length = StringFromGUID2(guid, buffer, 40);
    if (length <= 1) return false;
    text.assign(buffer, static_cast<size_t>(length - 1));
    return true;
}

bool TemporaryFile::choosePath() {
    remove();
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return false;
    std::wstring guid;
    if (!NewGuidText(guid)) return false;
    std::wstring joined(folder, length);
    if (!FileUtils::AppendPath(joined, guid)) return false;
    path_ = joined;
    return true;
}

void TemporaryFile::remove() {
    if (path_.empty()) return;
    FileUtils::RemoveFile(path_.c_str());
    path_.clear();
}

}  // namespace KX
