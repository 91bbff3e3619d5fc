// A small reader and writer of INI-format settings files:
//   [section]
//   key=value
// It reads and writes as the Windows private-profile functions do. Section and key names match
// without regard to ASCII case; whitespace around names and values is ignored; lines starting
// with ';' are comments; a value enclosed in a pair of the same quotation marks (" or ') reads
// without them, so `key = " a b "` reads as " a b ". A UTF-8 byte-order mark at the start of the
// file is skipped (values come back as UTF-8) and kept when the file is rewritten. Writing keeps
// every other line of the file as it was (line endings included) and adds the section or the key
// where they are missing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quellmar::ini {

// Values read are cut to this many characters (UTF-8 sequences are never split).
inline constexpr std::size_t kMaxValueChars = 99;

// The value of `key` in `section` of the INI text `text`, without enclosing quotation marks;
// nullopt when either is missing. The first matching section and the first matching key in it
// win.
std::optional<std::string> FindValue(std::string_view text, std::string_view section, std::string_view key);

// `text` with key=value stored in `section`: an existing key's line is replaced (keeping the
// key's spelling in the file; a key that already has this value leaves the text as it is), a
// missing key is added after the last entry of the section, a missing section is added at the
// end. The value is stored trimmed; one that starts and ends with the same quotation mark is
// stored inside another pair of double quotes, so that it reads back with its own.
std::string SetValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view value);

// True when section, key and value can be stored so that they read back unchanged: no line
// breaks anywhere, no '=' in the key, no ']' in the section, names not empty after trimming,
// and a key that does not start with ';' or '['.
bool CanStore(std::string_view section, std::string_view key, std::string_view value);

// FindValue on the file `path`, the value cut to kMaxValueChars after its quotation marks are
// removed; nullopt when the file cannot be read.
std::optional<std::string> ReadValue(const std::string& path, std::string_view section, std::string_view key);

// SetValue on the file `path` (created when absent). The new text is written to a temporary
// file beside it that then replaces it, so a failure leaves the old file whole. Returns 0 or
// an errno value.
int WriteValue(const std::string& path, std::string_view section, std::string_view key,
               std::string_view value);

} // namespace quellmar::ini
