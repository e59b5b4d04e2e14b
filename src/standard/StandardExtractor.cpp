#include "standard/StandardExtractor.h"

#include "platform/FailureText.h"
#include "platform/Handles.h"
#include "standard/EntryDataCopy.h"
#include "standard/InflateTask.h"

namespace {

struct UnzipRoute {
    template <class... A> static void Fail(const wchar_t *format, A... args) {
        Log::Shared(Log::Failure, L"UnzipHandler", format, args...);
    }
    template <class... A> static void Note(const wchar_t *format, A... args) {
        Log::Shared(Log::Trace, L"UnzipHandler", format, args...);
    }
};

// A file's write that failed, here or on the finishing thread.
void RecordWriteFailure(const std::wstring &outputPath, DWORD error) {
    UnzipRoute::Fail(L"Failed to write file '%s': %s", outputPath.c_str(),
                     FailureText::ForCode(error, L"the disk took fewer bytes than it was given"));
}

// Through the open handle: the file was made with ordinary attributes, so its
// own (read-only among them) go on last, with its times. A failed entry leaves
// nothing; the host's stop leaves what was written so far.
void EndOutput(EntryStart &start, EntryDataCopy::Outcome outcome) {
    if (outcome == EntryDataCopy::Outcome::Complete)
        FinishOutputFile(start.sink(), start.info, true);
    else if (outcome == EntryDataCopy::Outcome::Stopped)
        FinishOutputFile(start.sink(), start.info, false);
    else
        RemoveUnfinishedOutput(start.output);
}

}  // namespace

UnzipHandler::UnzipHandler() : progress(Progress::InitialRecord()), archive_(nullptr) {}

UnzipHandler::~UnzipHandler() { close(); }

bool UnzipHandler::open(const wchar_t *archivePath) {
    close();
    if (!archivePath) return false;
    archive_ = OpenArchiveReporting<UnzipRoute>(archivePath);
    archivePath_ = archive_ ? archivePath : L"";
    if (archive_ && !FailureText::FileBytes(archivePath, archiveBytes_)) archiveBytes_ = ~0ull;
    return archive_ != nullptr;
}

void UnzipHandler::close() {
    // Closing the archive closes its open entry first.
    if (archive_) unzClose(archive_);
    archive_ = nullptr;
}

bool UnzipHandler::goToNext() { return GoToNextEntry(archive_); }

bool UnzipHandler::getCurrentInfo(EntryInfo &info) { return ReadEntryInfo(archive_, info); }

bool UnzipHandler::extractAll(const wchar_t *destinationFolder) { return walkAll(destinationFolder, Output::Files); }

ListingResult UnzipHandler::listAll(const ListingVisit &visit) {
    EntryListing::Rules rules = {HeaderRules::Methods::StoredOrDeflated, FoldLikeTheFileSystem, nullptr};
    return ListArchive<UnzipRoute>(archive_, archivePath_, rules, visit);
}

bool UnzipHandler::testAll(const wchar_t *destinationFolder) { return walkAll(destinationFolder, Output::Nothing); }

bool UnzipHandler::walkAll(const wchar_t *destinationFolder, Output to) {
    to_ = to;
    // Each call looks at the destination afresh; an archive whose entries
    // overlap is refused before anything is extracted.
    guard_.reset();
    collisions_.reset();
    // Without a callback, files are finished on a thread of their own.
    OutputFinisher finisher(FinishesFilesAside(to, progress), RecordWriteFailure);
    OutputFinisher::Gate gate(finisher);
    finisher_ = &finisher;
    bool extracted = ExtractAllDecodingAhead<UnzipRoute>(
        archive_, archivePath_, destinationFolder, ahead_, StandardUnpack::kAheadBudget,
        StandardUnpack::MakeInflateTask, [this](const wchar_t *destination) { return extractCurrent(destination); },
        to, &finisher);
    finisher_ = nullptr;
    return extracted;
}

bool UnzipHandler::extractCurrent(const wchar_t *destinationFolder) {
    Handles::HeapBlock<char> buffer = Handles::AllocateBlock<char>(EntryDataCopy::kChunkBytes);
    if (!buffer) {
        UnzipRoute::Fail(L"Not enough memory to extract the entries of %s", destinationFolder);
        return false;
    }
    EntryStart start = BeginEntry<UnzipRoute>(archive_, progress, destinationFolder, guard_, collisions_,
                                              HeaderRules::Methods::StoredOrDeflated, to_, finisher_);
    if (!start.proceed) return start.result;
    const EntryOverlap::EntryPlace *place = ahead_.place();
    bool fromPlace = place && place->localRead && place->localNameDiffers;
    bool handOver = !fromPlace && finisher_ && finisher_->takes(start.info.uncompressedSize);
    // A file written here, at its turn, comes after every file handed over
    // before it: none of them may have failed.
    if (finisher_ && !handOver && !finisher_->settle()) {
        RemoveUnfinishedOutput(start.output);
        return false;
    }
    if (fromPlace) return extractFromPlace(start, *place, buffer.get());

    if (!OpenEntryReporting<UnzipRoute>(archive_, start.outputPath)) {
        RemoveUnfinishedOutput(start.output);
        return false;
    }
    if (!EntryDataFitsArchive<UnzipRoute>(archive_, start.info.compressedSize, archiveBytes_,
                                          start.outputPath)) {
        unzCloseCurrentFile(archive_);
        RemoveUnfinishedOutput(start.output);
        return false;
    }

    Progress::BeginData(progress);
    DWORD writeError = 0;
    auto report = [this](unsigned written) { return Progress::ReportData(progress, written); };
    DecodeAhead::EntrySeen seen = {unzGetCurrentFileZStreamPos64(archive_), start.info.compressedSize,
                                   start.info.uncompressedSize, start.info.crc, start.info.compressionMethod};
    DecodeAhead::EntryTask *decoded = ahead_.take(seen);
    EntryDataCopy::Outcome outcome = EntryDataCopy::Outcome::Complete;
    if (handOver) {
        // The whole entry in memory, checked; its file finished elsewhere.
        std::string data;
        if (decoded) {
            data.swap(static_cast<StandardUnpack::InflateTask *>(decoded)->data);
            unzCloseCurrentFile(archive_);
        } else {
            outcome = EntryDataCopy::ReadEntryData(archive_, data, buffer.get(), start.info);
        }
        if (outcome != EntryDataCopy::Outcome::Complete) return endEntry(start, outcome, writeError);
        finisher_->handOver(start.output, data, FinishingInfo(start.info, true), start.outputPath);
        Progress::ReportItem(progress, 3, start.name.c_str(), start.outputPath.c_str());
        return true;
    }
    if (decoded) {
        outcome = EntryDataCopy::WriteDecoded(static_cast<StandardUnpack::InflateTask *>(decoded)->data,
                                              start.sink(), report, writeError);
        unzCloseCurrentFile(archive_);
    } else {
        outcome = EntryDataCopy::CopyEntryData(archive_, start.sink(), buffer.get(), start.info, report,
                                               writeError);
    }
    return endEntry(start, outcome, writeError);
}

// An entry whose local name has another length than its central one, which
// the container will not open: its data read from where the layout check
// found them, with every report, record and check of the container's copy.
bool UnzipHandler::extractFromPlace(EntryStart &start, const EntryOverlap::EntryPlace &place, char *buffer) {
    if (!ArchiveChecks::DataFitsArchive(place.dataStart, place.compressedSize, archiveBytes_)) {
        UnzipRoute::Fail(L"Corrupt data in file '%s': %s", start.outputPath.c_str(),
                         L"its compressed size of " + std::to_wstring(place.compressedSize) + L" bytes from offset " +
                             std::to_wstring(place.dataStart) + L" runs past the end of the archive at " +
                             std::to_wstring(archiveBytes_) + L" bytes");
        RemoveUnfinishedOutput(start.output);
        return false;
    }
    Progress::BeginData(progress);
    DWORD writeError = 0;
    auto report = [this](unsigned written) { return Progress::ReportData(progress, written); };
    EntryDataCopy::PlaceData data(archivePath_, place);
    EntryDataCopy::Outcome outcome = EntryDataCopy::CopyPlaceData(data, start.sink(), buffer, report, writeError);
    return endEntry(start, outcome, writeError);
}

// The end of a file entry's data, copied or not: its records, its file
// finished or removed, its stage-3 report.
bool UnzipHandler::endEntry(EntryStart &start, EntryDataCopy::Outcome outcome, DWORD writeError) {
    const wchar_t *fault = EntryDataCopy::DescribeDataFault(outcome);
    if (fault) UnzipRoute::Fail(L"Corrupt data in file '%s': %s", start.outputPath.c_str(), fault);
    if (outcome == EntryDataCopy::Outcome::WriteFailed) RecordWriteFailure(start.outputPath, writeError);
    EndOutput(start, outcome);
    start.output.close();
    Progress::ReportItem(progress, 3, start.name.c_str(), start.outputPath.c_str());
    return outcome == EntryDataCopy::Outcome::Complete;
}
