// The listing of an open archive as the extractors would walk it: the same
// checks of the archive before the walk (its layout, its entry count), the
// same records on the extractor's route for an archive they refuse, and each
// entry handed to the visitor in central-directory order
// (extract/EntryListing.h). An archive without entries is listed, empty,
// when its end record is whole; the extractors refuse it all the same.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "extract/ArchiveLayout.h"
#include "extract/EntryListing.h"
#include "platform/StringUtils.h"

// Whether the file ends in a whole end record of an archive without entries
// (EntryListing::EndsInEmptyRecord); false when it cannot be read.
bool ArchiveEndsEmpty(const std::wstring &archivePath);

typedef std::function<bool(const EntryListing::Listed &)> ListingVisit;

enum class ListingResult { Listed, Stopped, Refused };

template <class Route>
ListingResult ListArchive(unzFile archive, const std::wstring &archivePath, const EntryListing::Rules &rules,
                          const ListingVisit &visit) {
    if (!archive) return ListingResult::Refused;
    std::vector<EntryOverlap::EntryPlace> places;
    if (!ArchiveLayoutIsSound<Route>(archivePath, &places)) return ListingResult::Refused;
    std::string lastName;
    size_t index = 0;
    EntryListing::Walked walked = EntryListing::ListEntries(archive, rules, [&](const EntryListing::Listed &entry) {
        lastName = entry.info.name;
        // A file entry whose data does not end where its central header says
        // is refused by the extractors before anything else is looked at.
        bool unended = index < places.size() && !places[index].endsAsRecorded && !entry.info.isDirectory;
        ++index;
        if (!unended) return visit(entry);
        EntryListing::Listed refused = entry;
        refused.refusal = ArchiveChecks::DescribeUnendedData();
        return visit(refused);
    });
    switch (walked.outcome) {
    case EntryListing::Outcome::Listed:
        if (walked.counted > 0 || ArchiveEndsEmpty(archivePath)) return ListingResult::Listed;
        Route::Fail(L"Failed to get file count.");
        return ListingResult::Refused;
    case EntryListing::Outcome::Stopped:
        return ListingResult::Stopped;
    case EntryListing::Outcome::NoCount:
        Route::Fail(L"Failed to get file count.");
        return ListingResult::Refused;
    case EntryListing::Outcome::NoFirst:
        Route::Fail(L"Failed to go to First File.");
        return ListingResult::Refused;
    case EntryListing::Outcome::Incomplete:
        break;
    }
    const wchar_t *reason = walked.nextResult == UNZ_ERRNO ? L"the archive cannot be read there"
                                                           : L"the next header is damaged or missing";
    Route::Fail(L"Damaged central directory: %d of the %d entries its end record counts were found, "
                L"the last '%s'; %s",
                static_cast<int>(walked.listed), static_cast<int>(walked.counted),
                StringUtils::ToWide(lastName.c_str()), reason);
    return ListingResult::Refused;
}
