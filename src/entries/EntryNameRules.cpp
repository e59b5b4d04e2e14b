/*
 * Judges an entry name by its text alone. The component tests share one splitter, which stops at
 * the first component a test objects to. JudgeEntryName runs them in a fixed order and gives the
 * first verdict that fits, and DescribeNameVerdict puts that verdict into words. The two
 * destination tests at the end stand apart from the verdict.
 */
#include "entries/EntryNameRules.h"

namespace {

std::wstring UpperAscii(std::wstring text) {
    for (wchar_t &c : text)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

// Empty components are visited too, so a visitor must cope with them: "a\\b" with a doubled
// backslash gives "a", "" and "b", and an empty name gives one empty component.
template <class Visit> bool AnyComponent(const std::wstring &name, Visit visit) {
    size_t start = 0;
    for (;;) {
        size_t end = name.find(L'\\', start);
        if (visit(name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start)))
            return true;
        // Tested after the visit, so that the last component, which no backslash follows, is
        // looked at as well.
        if (end == std::wstring::npos) return false;
        start = end + 1;
    }
}

}  // namespace

bool HasDotDotComponent(const std::wstring &name) {
    return AnyComponent(name, [](const std::wstring &part) { return part == L".."; });
}

bool HasDotsOnlyComponent(const std::wstring &name) {
    return AnyComponent(name, [](const std::wstring &part) {
        // The system drops trailing dots and blanks, so ".. " or "..." may
        // mean the parent folder; a lone "." is only the folder itself.
        return part.size() > 1 && part.find_first_not_of(L". ") == std::wstring::npos;
    });
}

bool HasReservedDeviceComponent(const std::wstring &name) {
    // Static, so the lambda below can read it without a capture.
    static const wchar_t *const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    return AnyComponent(name, [](const std::wstring &part) {
        // The system ignores an extension and trailing blanks and dots after a device name.
        std::wstring base = UpperAscii(part.substr(0, part.find(L'.')));
        while (!base.empty() && (base.back() == L' ' || base.back() == L'.')) base.pop_back();
        // The whole base must match: "nul .txt" is cut to "nul " and then to "NUL", a device,
        // while "console" matches nothing.
        for (const wchar_t *device : kDevices)
            if (base == device) return true;
        // COM and LPT with a digit, the superscript digits one to three included
        // (the system reserves COM with a superscript one just like COM1).
        if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0))
            return (base[3] >= L'0' && base[3] <= L'9') || base[3] == L'\u00B9' || base[3] == L'\u00B2' ||
                   base[3] == L'\u00B3';
        return false;
    });
}

bool HasTrailingDotOrBlankComponent(const std::wstring &name) {
    return AnyComponent(name, [](const std::wstring &part) {
        // A component of one blank is caught here, since HasDotsOnlyComponent asks for at least
        // two characters.
        return !part.empty() && part != L"." && (part.back() == L'.' || part.back() == L' ');
    });
}

// A colon is not looked for here, because JudgeEntryName has a verdict of its own for it.
bool HasForbiddenCharacter(const std::wstring &name) {
    for (wchar_t c : name)
        if (static_cast<unsigned long>(c) < 0x20 || c == L'<' || c == L'>' || c == L'"' || c == L'|' ||
            c == L'?' || c == L'*')
            return true;
    return false;
}

const wchar_t *DescribeNameVerdict(NameVerdict verdict) {
    switch (verdict) {
    case NameVerdict::Acceptable: return L"";
    case NameVerdict::DotDotComponent: return L"the name has a '..' component";
    case NameVerdict::Empty: return L"the name is empty";
    case NameVerdict::DriveOrColon: return L"the name has a drive or a colon";
    case NameVerdict::DeviceName: return L"the name has a device name component";
    case NameVerdict::DotsAndBlanks: return L"the name has a component of dots and blanks";
    case NameVerdict::TrailingDotOrBlank:
        return L"the name has a component that ends in a dot or a blank, which Windows would drop";
    case NameVerdict::ForbiddenCharacter:
        return L"the name has a character that Windows does not allow in names (a control character or one of < > \" | ? *)";
    }
    return L"";
}

// The order decides what a name with several faults is told: "..." also ends in a dot, but is
// reported as dots and blanks because that test comes first.
NameVerdict JudgeEntryName(const std::wstring &name) {
    if (HasDotDotComponent(name)) return NameVerdict::DotDotComponent;
    if (name.empty()) return NameVerdict::Empty;
    if (name.find(L':') != std::wstring::npos) return NameVerdict::DriveOrColon;
    if (HasDotsOnlyComponent(name)) return NameVerdict::DotsAndBlanks;
    if (HasReservedDeviceComponent(name)) return NameVerdict::DeviceName;
    if (HasTrailingDotOrBlankComponent(name)) return NameVerdict::TrailingDotOrBlank;
    if (HasForbiddenCharacter(name)) return NameVerdict::ForbiddenCharacter;
    return NameVerdict::Acceptable;
}

// Unlike the component tests this takes a forward slash as a separator too. An empty name gives
// false, and so does ".".
bool NamesTheDestination(const std::wstring &name) {
    if (name.empty()) return false;
    for (wchar_t c : name)
        if (c != L'\\' && c != L'/') return false;
    return true;
}

// An empty name gives true here, unlike in NamesTheDestination, and so does ".\.", whose
// components are both ".".
bool NamesOnlyTheDestination(const std::wstring &name) {
    for (size_t start = 0;;) {
        size_t end = name.find(L'\\', start);
        std::wstring part = name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!part.empty() && part != L".") return false;
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}
