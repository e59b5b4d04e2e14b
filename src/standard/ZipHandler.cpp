#include "standard/ZipHandler.h"

// Placeholder until the standard writer lands.
ZipHandler::ZipHandler() : progress(Progress::InitialRecord()), archive_(nullptr) {}
ZipHandler::~ZipHandler() { finish(); }
void ZipHandler::finish() {}
bool ZipHandler::open(const wchar_t *) { return false; }
bool ZipHandler::addFolder(const wchar_t *) { return false; }
bool ZipHandler::addFile(const wchar_t *) { return false; }
