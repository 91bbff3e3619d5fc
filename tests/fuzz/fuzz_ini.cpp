// Fuzz target for the INI reader and writer. The input is a section, a key and a value (each
// preceded by its length in one byte) and then any INI text. Properties:
//   - reading never fails and gives a value without line breaks in it; a value with blanks at its
//     ends is one the text holds inside a pair of quotation marks;
//   - when CanStore says the triple can be stored: the stored value reads back (trimmed, and with
//     its own quotation marks), every other key of the text reads as before, the lines of the
//     text are kept (one line replaced, or one added, or a section added at the end), a UTF-8
//     byte-order mark at the start stays there, and storing the same again changes nothing;
//   - through a file: WriteValue writes exactly that text, and ReadValue gives the value back,
//     cut to 99 characters.
#include "engine/text/inifile.h"
#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using quellmar::ini::FindValue;

constexpr std::string_view kBlanks = " \t\r\n\f\v";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

struct Line {
    std::string content;
    std::string ending;
    bool operator==(const Line&) const = default;
};

std::vector<Line> Lines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back({std::string(text), ""});
            break;
        }
        const std::size_t end = nl > 0 && text[nl - 1] == '\r' ? nl - 1 : nl;
        lines.push_back({std::string(text.substr(0, end)), std::string(text.substr(end, nl + 1 - end))});
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Every (section, key) the text names: keys of entries below a "[section]" line.
std::vector<std::pair<std::string, std::string>> Names(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> names;
    std::optional<std::string> section;
    if (text.starts_with(kBom)) {
        text.remove_prefix(kBom.size());
    }
    for (const Line& line : Lines(text)) {
        const std::string_view t = Trim(line.content);
        if (!t.empty() && t.front() == '[' && t.find(']') != std::string_view::npos) {
            section = std::string(Trim(t.substr(1, t.find(']') - 1)));
            continue;
        }
        const std::size_t eq = t.find('=');
        if (section && !t.empty() && t.front() != ';' && eq != std::string_view::npos) {
            names.emplace_back(*section, std::string(Trim(t.substr(0, eq))));
        }
    }
    return names;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// `after` keeps the bytes of `before` but for one place, where at most part of one line was
// taken out (no line break) and no more than the new entry was put in, with a section line and
// three line breaks (of up to two bytes) around it: every other line is kept byte for byte.
bool KeepsTheOtherLines(std::string_view before, std::string_view after, std::size_t mostInserted) {
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    const std::string_view removed = before.substr(prefix, before.size() - prefix - suffix);
    const std::string_view inserted = after.substr(prefix, after.size() - prefix - suffix);
    std::size_t breaks = 0;
    for (const char c : inserted) {
        breaks += c == '\n' ? 1 : 0;
    }
    return removed.find('\n') == std::string_view::npos && breaks <= 3 && inserted.size() <= mostInserted;
}

// Characters of UTF-8 text: a byte and the continuation bytes after it (a stray continuation
// byte at the start counts as a character of its own).
std::size_t Chars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        n += i == 0 || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    auto take = [&rest](std::size_t n) {
        const std::string_view part = rest.substr(0, std::min(n, rest.size()));
        rest.remove_prefix(part.size());
        return std::string(part);
    };
    const std::size_t sectionLen = static_cast<unsigned char>(take(1).c_str()[0]);
    const std::size_t keyLen = static_cast<unsigned char>(take(1).c_str()[0]);
    const std::size_t valueLen = static_cast<unsigned char>(take(1).c_str()[0]);
    const std::string section = take(sectionLen);
    const std::string key = take(keyLen);
    const std::string value = take(valueLen);
    const std::string text(rest);

    const std::optional<std::string> found = FindValue(text, section, key);
    if (found) {
        FUZZ_CHECK(found->find('\n') == std::string::npos);
        if (Trim(*found) != *found) {
            FUZZ_CHECK(text.find('"' + *found + '"') != std::string::npos ||
                       text.find('\'' + *found + '\'') != std::string::npos);
        }
    }
    if (!quellmar::ini::CanStore(section, key, value)) {
        return 0;
    }

    const std::string updated = quellmar::ini::SetValue(text, section, key, value);
    FUZZ_CHECK(FindValue(updated, section, key) == std::string(Trim(value)));
    for (const auto& [otherSection, otherKey] : Names(text)) {
        if (SameName(Trim(otherSection), Trim(section)) && SameName(otherKey, Trim(key))) {
            continue;
        }
        FUZZ_CHECK(FindValue(updated, otherSection, otherKey) == FindValue(text, otherSection, otherKey));
    }
    // The entry: key, '=', the value and perhaps a pair of quotation marks around it.
    const std::size_t entry = Trim(key).size() + 1 + Trim(value).size() + 2;
    FUZZ_CHECK(KeepsTheOtherLines(text, updated, entry + Trim(section).size() + 2 + 3 * 2));
    FUZZ_CHECK(updated.starts_with(kBom) == text.starts_with(kBom));
    FUZZ_CHECK(quellmar::ini::SetValue(updated, section, key, value) == updated);

    // Through a file, as the settings operations use it.
    static const WorkDir work;
    const fs::path file = work.Path() / "settings.ini";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    FUZZ_CHECK(quellmar::ini::WriteValue(file.string(), section, key, value) == 0);
    std::ifstream in(file, std::ios::binary);
    FUZZ_CHECK(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) ==
               updated);
    const std::optional<std::string> read = quellmar::ini::ReadValue(file.string(), section, key);
    FUZZ_CHECK(read.has_value());
    const std::string_view trimmed = Trim(value);
    FUZZ_CHECK(trimmed.substr(0, read->size()) == *read);
    FUZZ_CHECK(Chars(*read) <= quellmar::ini::kMaxValueChars);
    if (Chars(trimmed) <= quellmar::ini::kMaxValueChars) {
        FUZZ_CHECK(*read == trimmed);
    } else {
        FUZZ_CHECK(Chars(*read) == quellmar::ini::kMaxValueChars);
    }
    return 0;
}
