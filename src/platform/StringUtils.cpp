/*
 * Converts text between UTF-16 and UTF-8 in two passes: one call asks for the size, a second fills
 * a temporary heap block, and only then is the result assigned to the caller's string. The system
 * functions arrive through a Converters table, and the value forms wrap the same two functions.
 */
#include "platform/StringUtils.h"

#include <cwchar>

#include "core/Log.h"
#include "platform/Handles.h"

namespace StringUtils {

namespace {
const wchar_t kTag[] = L"StringUtils";
const UINT kUtf8 = CP_UTF8;
}  // namespace

const Converters &SystemConverters() {
    static const Converters calls = {WideCharToMultiByte, MultiByteToWideChar};
    return calls;
}

// The length -1 makes the count include the terminator: a single U+00E9 gives n = 3, two bytes and
// the NUL. Flags of 0 let unpaired surrogates become replacement characters instead of failing the
// call.
bool WideToUtf8(const wchar_t *in, std::string &out, const Converters &calls) {
    if (!in) in = L"";
    int n = calls.wideToMulti(kUtf8, 0, in, -1, nullptr, 0, nullptr, nullptr);
    if (n < 0) n = 0;
    Handles::HeapBlock<char> buffer = Handles::AllocateBlock<char>(static_cast<size_t>(n) + 1);
    if (!buffer) {
        Log::Shared(Log::Conversion, kTag,
                    L"Error allocating memory while converting Native string to UTF8 string");
        return false;
    }
    int written = calls.wideToMulti(kUtf8, 0, in, -1, buffer.get(), n + 1, nullptr, nullptr);
    if (written <= 0) {
        // Read before logging, which could overwrite the thread's last error.
        DWORD error = GetLastError();
        Log::Shared(Log::Conversion, kTag, L"Failed to convert WideCharToMultiByte. ErrorCode::%d %s",
                    static_cast<int>(error), Log::SystemErrorTextOf{error});
        return false;
    }
    // Index n is the spare element allocated beyond the count, so assign() finds an end in any
    // case.
    buffer[n] = '\0';
    out.assign(buffer.get());
    return true;
}

// Here n counts wchar_t units, not bytes. Malformed UTF-8 does not fail with flags of 0; it
// becomes U+FFFD.
bool Utf8ToWide(const char *in, std::wstring &out, const Converters &calls) {
    if (!in) in = "";
    int n = calls.multiToWide(kUtf8, 0, in, -1, nullptr, 0);
    if (n < 0) n = 0;
    Handles::HeapBlock<wchar_t> buffer = Handles::AllocateBlock<wchar_t>(static_cast<size_t>(n) + 1);
    if (!buffer) {
        Log::Shared(Log::Conversion, kTag,
                    L"Error allocating memory while converting UTF8 string to Native string");
        return false;
    }
    int written = calls.multiToWide(kUtf8, 0, in, -1, buffer.get(), n);
    if (written <= 0) {
        DWORD error = GetLastError();
        Log::Shared(Log::Conversion, kTag, L"Failed to convert MultiByteToWideChar. ErrorCode::%d %s",
                    static_cast<int>(error), Log::SystemErrorTextOf{error});
        return false;
    }
    buffer[n] = L'\0';
    out.assign(buffer.get());
    return true;
}

// An empty result can also mean a failed conversion; use the bool form where that matters. Text
// after an embedded NUL is dropped.
std::string ToUtf8(const std::wstring &in) {
    std::string out;
    WideToUtf8(in.c_str(), out);
    return out;
}

std::wstring ToWide(const std::string &in) {
    std::wstring out;
    Utf8ToWide(in.c_str(), out);
    return out;
}

}  // namespace StringUtils
