/*
 * Turns a reason for leaving an item out into one log record. The writer passes a path with a
 * reason or a system error; the Describe overloads or FailureText supply the wording, and Fail
 * counts the item before logging it as a failure. The two records about links go around Fail, so
 * they are logged at their own level and not counted. The bool functions return false whatever
 * they are given, which lets a caller record and give up in one statement.
 */
#include "standard/WriterRecords.h"

#include "core/Log.h"
#include "pack/FolderWay.h"
#include "pack/LeftOutItems.h"
#include "platform/FailureText.h"
#include "platform/FileUtils.h"

namespace WriterRecords {

namespace {

const wchar_t kTag[] = L"ZipHandler";

// Every failure record of the writer names an item that is not in the archive.
template <class... A> void Fail(const wchar_t *format, A... args) {
    // A failure record sent straight to Log::Shared would miss this count, so new ones have to go
    // through Fail.
    LeftOutItems::Count();
    Log::Shared(Log::Failure, kTag, format, args...);
}

}  // namespace

const wchar_t *Describe(LeftOut why) {
    switch (why) {
    case LeftOut::PathTooLong: return DescribePathLength(PathLength::PathTooLong);
    case LeftOut::ComponentTooLong: return DescribePathLength(PathLength::ComponentTooLong);
    case LeftOut::NameTooLong: return L"its entry name is longer than 65535 bytes, the most a ZIP entry holds";
    case LeftOut::NameNotUtf8: return L"its name cannot be converted to UTF-8";
    // The limit itself is already refused: ZipHandler takes 4,294,967,294 bytes (0xFFFFFFFE) and
    // leaves out a file one byte larger.
    case LeftOut::SourceTooLarge: return L"it is 4,294,967,295 bytes or larger, more than a ZIP entry without ZIP64 holds";
    case LeftOut::ArchiveFull: return L"the archive is full: it holds 65535 entries, the most a ZIP archive without ZIP64 lists";
    }
    // Reached just for a value outside the enumeration. With no default case above, a compiler can
    // warn about an enumerator that has no text.
    return L"";
}

const wchar_t *Describe(WriterPaths::NameRule rule) {
    switch (rule) {
    // Accepted gives no reason, and a record made with it would end after the colon, so callers
    // test for it first, as ZipHandler::addFile does.
    case WriterPaths::NameRule::Accepted: return L"";
    case WriterPaths::NameRule::ParentPrefix: return L"its path begins with ..\\";
    case WriterPaths::NameRule::Outside: return L"it lies outside the archive's folder";
    case WriterPaths::NameRule::Empty: return L"its entry name would be empty";
    case WriterPaths::NameRule::DotDotComponent: return L"its entry name would have a '..' component";
    case WriterPaths::NameRule::TooLong:
        return L"its entry name is longer than a path may be (255 characters a component, 32767 in all)";
    }
    return L"";
}

bool Skipped(const std::wstring &path, LeftOut why) {
    Fail(L"Skipped file '%s': %s", path.c_str(), Describe(why));
    return false;
}

bool Skipped(const std::wstring &path, WriterPaths::NameRule rule) {
    Fail(L"Skipped file '%s': %s", path.c_str(), Describe(rule));
    return false;
}

bool Skipped(const std::wstring &path, const std::wstring &reason) {
    Fail(L"Skipped file '%s': %s", path.c_str(), reason.c_str());
    return false;
}

bool FolderSkipped(const std::wstring &path, const std::wstring &reason) {
    Fail(L"Skipped folder '%s': %s", path.c_str(), reason.c_str());
    return false;
}

void LinkNotFollowed(const std::wstring &path) {
    Log::Shared(Log::LinkNotFollowed, kTag, L"Skipped folder '%s': %s", path.c_str(), kLeadsBack);
}

void FolderPackedBefore(const std::wstring &path, const std::wstring &earlier) {
    Log::Shared(Log::LinkNotFollowed, kTag, L"Skipped folder '%s': %s '%s'", path.c_str(), kReachedAgain,
                earlier.c_str());
}

bool FolderSkipped(const std::wstring &path, LeftOut why) {
    Fail(L"Skipped folder '%s': %s", path.c_str(), Describe(why));
    return false;
}

bool FolderSkipped(const std::wstring &path, WriterPaths::NameRule rule) {
    Fail(L"Skipped folder '%s': %s", path.c_str(), Describe(rule));
    return false;
}

// One record speaks for the named file and those after it, so it must be written once per archive;
// ZipHandler::roomForEntry sees to that with firstRefusal.
bool ArchiveFull(const std::wstring &path) {
    Fail(L"Archive full: '%s' and everything after it were not packed; %s",
                path.c_str(), Describe(LeftOut::ArchiveFull));
    return false;
}

// The caller fetches the error code before the call, because counting and logging may overwrite
// the thread's last error.
void CannotRead(const std::wstring &path, DWORD error) {
    Fail(L"Cannot read file '%s': %s", path.c_str(),
                FailureText::ForCode(error, L"the read failed"));
}

// The code can be 0: ZipHandler clears the last error before it opens, writes or closes an entry,
// and a container failure need not set one.
void CannotStore(const std::wstring &path, DWORD error) {
    Fail(L"Failed to store file '%s' in the zip: %s", path.c_str(),
                FailureText::ForCode(error, L"the archive could not be written"));
}

void CannotList(const std::wstring &folder, DWORD error) {
    Fail(L"Cannot list folder '%s': %s", folder.c_str(),
                FailureText::ForCode(error, L"the listing failed"));
}

}  // namespace WriterRecords
