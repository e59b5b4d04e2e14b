// Rules on an entry name alone (UTF-16, backslash-separated), before it is
// joined to a destination: which names could reach outside the destination or
// a device, and which the system would not write under the name itself.
// Plain strings only, no system calls.
#pragma once

#include <string>

bool HasDotDotComponent(const std::wstring &name);
bool HasDotsOnlyComponent(const std::wstring &name);
bool HasReservedDeviceComponent(const std::wstring &name);
// A component other than "." that ends in a dot or a blank: the system drops
// those and would write under another name ("notes." becomes "notes").
bool HasTrailingDotOrBlankComponent(const std::wstring &name);
// A control character or one of < > " | ? *, which no Windows name holds.
bool HasForbiddenCharacter(const std::wstring &name);

enum class NameVerdict {
    Acceptable,       // may still be refused once joined to a destination
    DotDotComponent,  // a component of exactly two dots
    Empty,            // no name at all: the destination itself
    DriveOrColon,     // a colon: a drive, a device path or a stream
    DotsAndBlanks,    // a component of dots and blanks that the system may read as ".."
    DeviceName,       // a component the system takes as a device (CON, COM1, LPT with a superscript digit, ...)
    TrailingDotOrBlank,
    ForbiddenCharacter,
};

NameVerdict JudgeEntryName(const std::wstring &name);

// Why a name is refused, as a refusal's record says it ("the name has a
// device name component"); empty for an acceptable name. The extractors
// refuse entries with it, and the writers leave out the files and folders
// whose entry names it refuses, so that what they pack, the extractors restore.
const wchar_t *DescribeNameVerdict(NameVerdict verdict);

// Whether an entry name names the destination itself (`/`, `\`): a folder
// entry of that name has nothing to make.
bool NamesTheDestination(const std::wstring &name);

// Whether a name is made of empty and "." components only: its output path
// is the destination itself, which no file entry may be.
bool NamesOnlyTheDestination(const std::wstring &name);
