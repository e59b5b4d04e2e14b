#include "standard/ZipHandler.h"

#include "standard/SourceCopy.h"
#include "util/WriterPaths.h"
#include "util/EntryExtraction.h"
#include "util/FileUtils.h"
#include "util/Handles.h"
#include "util/StringUtils.h"

namespace {

const int kEntryFailed = -1;

// The container writes 32-bit sizes and has no ZIP64; all-ones is reserved.
const ULONGLONG kLargestSource = 0xFFFFFFFEull;

bool SourceSize(HANDLE source, ULONGLONG &size) {
    DWORD high = 0;
    DWORD low = GetFileSize(source, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    size = (static_cast<ULONGLONG>(high) << 32) | low;
    return true;
}

}  // namespace

ZipHandler::ZipHandler()
    : progress(Progress::InitialRecord()), archive_(nullptr), deflateMemory_(),
      previousKeeper_(DeflateKeeper_Install(&deflateMemory_)) {}

ZipHandler::~ZipHandler() {
    // Closing the archive ends any stream still drawing on the kept memory.
    finish();
    DeflateKeeper_Install(previousKeeper_);
    BlockKeeper_Release(&deflateMemory_);
}

bool ZipHandler::finish() {
    bool finished = !archive_ || zipClose(archive_, nullptr) == ZIP_OK;
    archive_ = nullptr;
    baseFolder_.clear();
    return finished;
}

bool ZipHandler::open(const wchar_t *archivePath) {
    finish();
    if (!archivePath || !*archivePath) return false;
    std::wstring full;
    if (!FullPathOf(archivePath, full)) return false;
    archive_ = CreateArchiveUtf16(full.c_str());
    if (!archive_) return false;
    baseFolder_ = WriterPaths::FolderOf(full);
    return true;
}

bool ZipHandler::addFolder(const wchar_t *folderPath) {
    if (!archive_ || !folderPath) return false;
    // Made full so that "." and ".." steps, doubled separators or forward
    // slashes in the caller's path never reach an entry name.
    std::wstring folder, relative;
    if (!FullPathOf(WriterPaths::Resolve(baseFolder_, folderPath).c_str(), folder)) return false;
    if (!WriterPaths::LiesInside(folder, baseFolder_, relative)) return false;

    WIN32_FIND_DATAW found;
    Handles::Find listing(FindFirstFileW(WriterPaths::Child(folder, L"*.*").c_str(), &found));
    if (!listing.valid()) return true;
    do {
        std::wstring name = found.cFileName;
        if (WriterPaths::IsLeftOut(name)) continue;
        std::wstring child = WriterPaths::Child(folder, name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            addFolder(child.c_str());
        else
            addFile(child.c_str());
    } while (FindNextFileW(listing.get(), &found));
    return true;
}

bool ZipHandler::addFile(const wchar_t *filePath) {
    if (!archive_ || !filePath) return false;
    std::wstring name;
    if (WriterPaths::EntryNameFor(baseFolder_, filePath, name) != WriterPaths::NameRule::Accepted)
        return false;
    std::wstring fullPath = WriterPaths::Resolve(baseFolder_, filePath);
    if (!FitsPathBuffer(fullPath)) return false;

    std::string entryName;
    StringUtils::WideToUtf8(name.c_str(), entryName);
    if (entryName.empty()) return false;  // the conversion failed and logged why
    // Extractors read names into a buffer of this size; a longer one would be cut.
    if (entryName.size() > kEntryNameBytes) return false;

    zip_fileinfo info = {};
    GetEntryFileInfo(fullPath.c_str(), info);

    switch (Progress::InterpretFirstAnswer(Progress::ReportItem(progress, 1, filePath, fullPath.c_str()))) {
    case Progress::FirstAnswer::SkipAsFailure: return false;
    case Progress::FirstAnswer::SkipAsSuccess: return true;
    case Progress::FirstAnswer::Handle: break;
    }

    if (!copyBuffer_) copyBuffer_ = Handles::AllocateBlock<char>(SourceCopy::kChunkBytes);
    if (!copyBuffer_) return false;
    Handles::File source(CreateFileW(fullPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_READONLY, nullptr));
    if (!source.valid()) return false;

    // A source the container cannot describe is left out rather than stored
    // with a wrapped size.
    ULONGLONG size = 0;
    int status = kEntryFailed;
    if (SourceSize(source.get(), size) && size <= kLargestSource) {
        status = zipOpenNewFileInZip(archive_, entryName.c_str(), &info, nullptr, 0, nullptr, 0,
                                     nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
        if (status == ZIP_OK) status = copyIntoEntry(source.get(), copyBuffer_.get());
        // Closing writes the final deflate block and the sizes; a failure there
        // leaves an entry that does not hold the file.
        int closed = zipCloseFileInZip(archive_);
        if (status == ZIP_OK) status = closed;
    }
    source.close();

    Progress::ReportItem(progress, 3, filePath, fullPath.c_str());
    return status == ZIP_OK;
}

int ZipHandler::copyIntoEntry(HANDLE source, char *buffer) {
    Progress::BeginData(progress);
    return SourceCopy::CopyChunks(
        buffer,
        [source](char *chunk, unsigned capacity, unsigned &got) {
            DWORD read = 0;
            bool ok = ReadFile(source, chunk, capacity, &read, nullptr) != FALSE;
            got = read;
            return ok;
        },
        [this](const char *chunk, unsigned length) { return zipWriteInFileInZip(archive_, chunk, length); },
        [this](unsigned length) { return Progress::ReportData(progress, length); });
}
