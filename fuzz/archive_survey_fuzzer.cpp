// The command line's reading of an archive (tools/dadez/ZipSurvey.cpp) over
// the fuzzer's input, held against the extractors' own: the survey must
// accept exactly the archives that the extractors open and walk to the end of
// their central directory, list the same entries in the same order with the
// same names and kinds, and count them as it lists them. A refused archive
// always gets a reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "EntryWalk.h"
#include "MemoryArchive.h"
#include "ZipSurvey.h"
#include "container/ArchiveChecks.h"

namespace {

struct MemorySource : ZipSurvey::ByteSource {
    const uint8_t *data;
    size_t length;
    MemorySource(const uint8_t *d, size_t n) : data(d), length(n) {}
    uint64_t size() const override { return length; }
    bool read(uint64_t offset, void *buffer, size_t count) override {
        if (offset > length || count > length - offset) return false;
        if (count) std::memcpy(buffer, data + offset, count);
        return true;
    }
};

void Check(bool condition, const char *what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The extractors' walk: every entry's information, and whether the walk
// reached as many entries as the end record counts.
bool WalkAsTheExtractors(unzFile archive, std::vector<EntryInfo> &entries) {
    unz_global_info global;
    if (unzGetGlobalInfo(archive, &global) != UNZ_OK) return false;
    if (global.number_entry == 0) return true;
    if (unzGoToFirstFile(archive) != UNZ_OK) return false;
    for (;;) {
        fuzz::Entry entry;
        if (!fuzz::ReadCurrentEntry(archive, entry)) break;
        entries.push_back(entry.info);
        if (unzGoToNextFile(archive) != UNZ_OK) break;
    }
    return ArchiveChecks::WalkIsComplete(entries.size(), global.number_entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MemorySource source(data, size);
    ZipSurvey::Survey survey = ZipSurvey::SurveyArchive(source);
    if (survey.kind == ZipSurvey::Kind::NotZip) Check(!survey.problem.empty(), "a refusal without a reason");

    fuzz::MemoryFile file = {data, size, 0, false};
    unzFile archive = fuzz::OpenMemoryArchive(file);
    std::vector<EntryInfo> walked;
    bool whole = archive && WalkAsTheExtractors(archive, walked);
    if (archive) unzClose(archive);

    Check(whole == (survey.kind != ZipSurvey::Kind::NotZip), "the survey and the extractors disagree on the archive");
    if (!whole) return 0;
    Check(survey.entries.size() == walked.size(), "the survey lists another number of entries");
    uint32_t files = 0, folders = 0;
    for (size_t i = 0; i < walked.size(); ++i) {
        const ZipSurvey::Entry &listed = survey.entries[i];
        Check(listed.name == NameDecoding::EncodeUtf8(walked[i].wideName), "the survey lists another name");
        Check(listed.isFolder == walked[i].isDirectory, "the survey lists another kind");
        (listed.isFolder ? folders : files) += 1;
    }
    Check(survey.files == files && survey.folders == folders, "the counts differ from the list");
    return 0;
}
