/*
 * Keeps an extractor whose open and extract calls answer false without looking at their arguments,
 * while goToNext and getCurrentInfo pass archive_, which the constructor sets to null, on to the
 * container helpers.
 */
#include "standard/UnzipHandler.h"

// Placeholder until the standard extractor lands.
UnzipHandler::UnzipHandler() : progress(Progress::InitialRecord()), archive_(nullptr) {}
UnzipHandler::~UnzipHandler() { close(); }
bool UnzipHandler::open(const wchar_t *) { return false; }
void UnzipHandler::close() {}
bool UnzipHandler::extractAll(const wchar_t *) { return false; }
bool UnzipHandler::extractCurrent(const wchar_t *) { return false; }
bool UnzipHandler::goToNext() { return GoToNextEntry(archive_); }
bool UnzipHandler::getCurrentInfo(EntryInfo &info) { return ReadEntryInfo(archive_, info); }
