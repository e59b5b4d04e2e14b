// Rules on an entry name alone (UTF-16, backslash-separated), before it is
// joined to a destination: which names could reach outside the destination or
// a device. Plain strings only, no system calls.
#pragma once

#include <string>

bool HasDotDotComponent(const std::wstring &name);
bool HasDotsOnlyComponent(const std::wstring &name);
bool HasReservedDeviceComponent(const std::wstring &name);

enum class NameVerdict {
    Acceptable,       // may still be refused once joined to a destination
    DotDotComponent,  // a component of exactly two dots
    Unsafe,           // empty, a colon, a dots-only component or a device name
};

NameVerdict JudgeEntryName(const std::wstring &name);
