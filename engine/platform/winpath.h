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

// What Windows makes of a file name (one component of a path).

// The name a file created as `name` gets: Windows drops trailing dots and blanks.
std::u16string_view StoredName(std::u16string_view name);

// Why Windows cannot give a file the name `name`, which the caller has passed through StoredName:
// none; an empty name; a character no name may hold (< > : " / \ | ? * and the control characters
// U+0001 to U+001F; `character` says which); or a name the system keeps for a device (CON, PRN,
// AUX, NUL, COM1 to COM9, LPT1 to LPT9, COM and LPT with the superscripts ¹ ² ³), in any case and
// also with an extension or with blanks before it ("con.txt", "NUL .tar.gz"; `device` says which).
struct NameFault {
    enum class Kind { None, Empty, Character, Reserved } kind = Kind::None;
    char16_t character = 0;
    std::u16string device;
};
NameFault FindNameFault(std::u16string_view name);

} // namespace quellmar::winpath
