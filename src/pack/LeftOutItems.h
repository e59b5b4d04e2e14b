// The items a packing call leaves out through a failure of its own: a name the
// extractors would refuse, a limit of the format, a source that cannot be
// read, an entry that cannot be stored. Each has its failure record; the
// count makes the call report failure once the archive is finished, so that a
// result of 0 always means that everything the walk found is in the archive.
// A host's own skips and stops are not counted, nor a link the walk does not
// follow round a cycle.
//
// The count belongs to the calling thread, where every record of a call is
// made. A packing call made from inside a progress callback, on that same
// thread, counts for itself and leaves the outer call's count as it was.
#pragma once

namespace LeftOutItems {

class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

    unsigned count() const { return count_; }

private:
    friend void Count();
    Scope *outer_;
    unsigned count_ = 0;
};

// One more item left out, for the thread's current scope (none: nothing).
void Count();

}  // namespace LeftOutItems
