// The most entries an archive of ours can list. Without ZIP64 the end record
// counts entries in 16 bits, and a writer must not go past 65,535: past it the
// container writes a ZIP64 end record that common readers call broken, and
// ours would not list the entries beyond the count. Each writer asks before
// it adds an entry; once the archive is full it stops adding, finishes a valid
// archive of what it holds and fails the call.
#pragma once

class EntryCap {
public:
    static const unsigned long kMostEntries = 65535;

    // True while one more entry fits. The first call that finds the archive
    // full sets `firstRefusal` (the writer logs it, once); every call from then
    // on answers false.
    bool roomForOne(bool &firstRefusal) {
        firstRefusal = false;
        if (count_ < kMostEntries) return true;
        firstRefusal = !full_;
        full_ = true;
        return false;
    }
    // An entry was opened in the archive, so its central header will be written.
    void added() { ++count_; }
    bool full() const { return full_; }
    unsigned long count() const { return count_; }

private:
    unsigned long count_ = 0;
    bool full_ = false;
};
