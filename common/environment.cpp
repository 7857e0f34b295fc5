/*
 * Turns an environment variable's text into a length in milliseconds, giving the caller's fallback
 * for text it cannot use.
 */
#include "common/environment.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/text.h"

namespace vt {

DWORD MillisecondsFromEnvironment(const wchar_t* name, DWORD fallback) {
    wchar_t text[16] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, text, 16);
    // At 16 or more the return is the size needed, not a length copied.
    if (length == 0 || length >= 16) return fallback;
    constexpr std::uint64_t kBeyond = std::uint64_t{MAXDWORD} + 1;
    const std::optional<std::uint64_t> value = DecimalNumber(std::wstring_view(text, length), kBeyond);
    if (!value || *value == kBeyond) return fallback;
    return static_cast<DWORD>(*value);
}

}  // namespace vt
