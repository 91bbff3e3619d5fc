// Paths as Windows takes them: UTF-16, "\" separators, and the "\\?\" form that lifts the
// 260-character limit. Pure text functions, compiled on every platform so that the rules can be
// tested anywhere; the Windows platform layer uses them for every path it hands to the system.
#pragma once

#include <string>
#include <string_view>

namespace quellmar::winpath {

// UTF-8 to UTF-16 and back; an invalid sequence becomes U+FFFD.
std::u16string Widen(std::string_view utf8);
std::string Narrow(std::u16string_view utf16);

// Paths from this length on need the "\\?\" form (MAX_PATH counts the terminating NUL).
inline constexpr std::size_t kMaxPlainPath = 260;

// "X:\..." or "X:/...", or a UNC path "\\server\share..." (either separator).
bool IsAbsolute(std::u16string_view path);

// `path` as handed to the system: "/" become "\"; an absolute path of kMaxPlainPath characters or
// more gets the "\\?\" prefix ("\\?\UNC\server\share\..." for a UNC path) with "." and ".." resolved
// and repeated separators removed, since that form turns off the system's own clean-up. A path that
// already has the prefix is left as it is; a relative path only gets its separators changed.
std::u16string ForSystem(std::u16string_view path);

} // namespace quellmar::winpath
