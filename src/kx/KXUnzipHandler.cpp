#include "kx/KXUnzipHandler.h"

namespace KX {

// Placeholder until the KX extractor lands.
KXUnzipHandler::KXUnzipHandler() : progress(Progress::InitialRecord()), archive_(nullptr) {}
KXUnzipHandler::~KXUnzipHandler() { close(); }
bool KXUnzipHandler::open(const wchar_t *) { return false; }
bool KXUnzipHandler::close() { return false; }
bool KXUnzipHandler::extractAll(const wchar_t *) { return false; }
bool KXUnzipHandler::extractCurrent(const wchar_t *) { return false; }
bool KXUnzipHandler::goToNext() { return GoToNextEntry(archive_); }
bool KXUnzipHandler::getCurrentInfo(EntryInfo &info) { return ReadEntryInfo(archive_, info); }

}  // namespace KX
