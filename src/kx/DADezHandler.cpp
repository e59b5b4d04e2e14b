#include "kx/DADezHandler.h"

namespace KX {

// Placeholder until the KX writer lands.
DADezHandler::DADezHandler() : progress(Progress::InitialRecord()), archive_(nullptr) {}
DADezHandler::~DADezHandler() { finish(); }
void DADezHandler::finish() {}
bool DADezHandler::open(const wchar_t *, const wchar_t *) { return false; }
bool DADezHandler::addFolder(const wchar_t *, bool) { return false; }
bool DADezHandler::addFile(const wchar_t *) { return false; }

}  // namespace KX
