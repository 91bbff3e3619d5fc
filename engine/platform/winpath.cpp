/*
 * Converts text between UTF-8 and UTF-16 and rewrites path text into the form Windows system calls
 * take, without calling the system. Widen puts U+FFFD in place of bytes it cannot decode, and
 * Narrow does the same for unpaired surrogates. ForSystem uses IsAbsolute to decide when a long
 * path is rebuilt under the "\\?\" prefix, with its "." and ".." parts resolved here. StoredName
 * and FindNameFault judge a single path component: the first trims what Windows drops, and the
 * second finds why the trimmed name would be refused.
 */
#include "engine/platform/winpath.h"

#include "engine/text/utf8.h"

#include <vector>

namespace quellmar::winpath {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool IsDriveLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Writes one code point as UTF-16, as a surrogate pair above U+FFFF: U+1F600 becomes 0xF600 after
// the subtraction, so 0xD800 + 0x3D and 0xDC00 + 0x200, giving D83D DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

} // namespace

std::u16string Widen(std::string_view text) {
    std::u16string out;
    // text.size() is an upper bound: a UTF-8 byte yields at most one UTF-16 unit, a four-byte
    // sequence yields two, and an invalid byte yields one replacement.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        if (utf8::NextCodePoint(text, i, cp)) {
            AppendUtf16(out, cp);
        } else {
            // A byte that starts no valid sequence becomes one U+FFFD and is skipped on its own,
            // so decoding resumes at the next byte; the loop relies on NextCodePoint moving i
            // forward when it succeeds.
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

std::string Narrow(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        // A high surrogate followed by a low one is a pair: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = U+1F600, and i also steps over the low half.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            utf8::Append(out,
                         0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            utf8::Append(out, kReplacement);
        } else {
            utf8::Append(out, unit);
        }
    }
    return out;
}

bool IsAbsolute(std::u16string_view path) {
    // The drive form needs a separator after the colon: "C:\x" counts as absolute, while the
    // drive-relative "C:x" does not.
    if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == u':' && IsSeparator(path[2])) {
        return true;
    }
    // Two separators must be followed by a character that is not one: "\\server" counts, "\\\x"
    // does not.
    return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]);
}

std::u16string ForSystem(std::u16string_view path) {
    // A path already in "\\?\" form is returned untouched, and its "/" characters are not
    // converted.
    if (path.starts_with(u"\\\\?\\")) {
        return std::u16string(path);
    }
    std::u16string plain(path);
    for (char16_t& c : plain) {
        if (c == u'/') {
            c = u'\\';
        }
    }
    // Short paths and relative ones come back with only their separators changed.
    if (plain.size() < kMaxPlainPath || !IsAbsolute(plain)) {
        return plain;
    }
    // The root that ".." never climbs above: "X:" or "\\server\share".
    const bool unc = plain[0] == u'\\';
    std::u16string_view rest = plain;
    std::u16string root;
    // fixedParts counts the leading components that ".." may not pop: for UNC these are the server
    // and the share, which the loop collects as ordinary parts.
    std::size_t fixedParts = 0;
    if (unc) {
        rest.remove_prefix(2);
        fixedParts = 2; // server and share
    } else {
        root = plain.substr(0, 2);
        rest.remove_prefix(3);
    }
    std::vector<std::u16string_view> parts;
    while (!rest.empty()) {
        const std::size_t sep = rest.find(u'\\');
        const std::u16string_view part = rest.substr(0, sep);
        // npos means this is the last component, so the whole remainder is consumed; otherwise the
        // separator after the part is dropped too.
        rest.remove_prefix(sep == std::u16string_view::npos ? rest.size() : sep + 1);
        // Empty parts come from repeated or trailing separators.
        if (part.empty() || part == u".") {
            continue;
        }
        // Example: "C:\a\.\b\..\c" collects a, skips ".", collects b, pops b, collects c, and ends
        // as "\\?\C:\a\c".
        if (part == u".." && parts.size() > fixedParts) {
            parts.pop_back();
            continue;
        }
        // A ".." with nothing left above the root is dropped, so "C:\..\x" becomes "\\?\C:\x".
        if (part == u"..") {
            continue;
        }
        parts.push_back(part);
    }
    // UNC paths start as "\\?\UNC" and get "\server\share\..." from the parts; drive paths start
    // as "\\?\X:".
    std::u16string out = unc ? u"\\\\?\\UNC" : u"\\\\?\\" + root;
    for (const std::u16string_view part : parts) {
        out += u'\\';
        out += part;
    }
    // When every part has been resolved away, the added separator keeps the result at the drive's
    // root, "\\?\C:\", rather than a bare drive.
    if (!unc && parts.empty()) {
        out += u'\\';
    }
    return out;
}

std::u16string_view StoredName(std::u16string_view name) {
    // Dots and blanks are trimmed in any mix: "a. ." gives "a", and "..." gives an empty name,
    // which FindNameFault reports as Empty.
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) {
        name.remove_suffix(1);
    }
    return name;
}

NameFault FindNameFault(std::u16string_view name) {
    NameFault fault;
    if (name.empty()) {
        fault.kind = NameFault::Kind::Empty;
        return fault;
    }
    static constexpr std::u16string_view kForbidden = u"<>:\"/\\|?*";
    for (const char16_t c : name) {
        // Every unit below 0x20 is refused, as is each character in kForbidden; the first one
        // found is the one reported.
        if (c < 0x20 || kForbidden.find(c) != std::u16string_view::npos) {
            fault.kind = NameFault::Kind::Character;
            fault.character = c;
            return fault;
        }
    }
    // The device names are matched on the part before the first dot, blanks at its end ignored.
    std::u16string_view stem = name.substr(0, name.find(u'.'));
    while (!stem.empty() && stem.back() == u' ') {
        stem.remove_suffix(1);
    }
    // Only ASCII letters are upper-cased; the superscript digits are compared as they are.
    std::u16string upper(stem);
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    bool reserved = upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL";
    // A four-character stem starting with COM or LPT is reserved only with a digit from 1 to 9 or
    // a superscript one, two or three, so "COM0" and "LPTX" pass.
    if (upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT"))) {
        const char16_t digit = upper[3];
        reserved = (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
                   digit == u'\u00B3';
    }
    if (reserved) {
        fault.kind = NameFault::Kind::Reserved;
        // device holds the stem as written, in its original case with trailing blanks removed:
        // "con .txt" gives "con".
        fault.device = std::u16string(stem);
    }
    return fault;
}

} // namespace quellmar::winpath
