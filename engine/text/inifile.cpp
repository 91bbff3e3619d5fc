#include "engine/text/inifile.h"

#include "engine/platform/sysfile.h"
#include "engine/text/pathparts.h"

#include <cerrno>
#include <vector>

namespace quellmar::ini {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

// The UTF-8 byte-order mark some editors put at the start of a file.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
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

// One line of the file: its content and its terminator ("\n", "\r\n" or "" for a last line
// without one).
struct Line {
    std::string_view content;
    std::string_view ending;
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back({text, {}});
            break;
        }
        std::size_t end = nl;
        if (end > 0 && text[end - 1] == '\r') {
            --end;
        }
        lines.push_back({text.substr(0, end), text.substr(end, nl + 1 - end)});
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The section name of a "[name]" line.
std::optional<std::string_view> SectionName(std::string_view content) {
    const std::string_view t = Trim(content);
    if (t.empty() || t.front() != '[') {
        return std::nullopt;
    }
    const std::size_t close = t.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(t.substr(1, close - 1));
}

struct Entry {
    std::string_view key;
    std::string_view value;
};

std::optional<Entry> EntryOf(std::string_view content) {
    const std::string_view t = Trim(content);
    if (t.empty() || t.front() == ';') {
        return std::nullopt;
    }
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    return Entry{Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))};
}

// A value of two or more characters whose first is a quotation mark and whose last is the same
// mark: it reads without that pair.
bool IsQuoted(std::string_view value) {
    return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front();
}

std::string_view Unquoted(std::string_view value) {
    return IsQuoted(value) ? value.substr(1, value.size() - 2) : value;
}

// The text after '=' that reads back as `value` (already trimmed): a value that would lose its
// own pair of quotation marks on reading is put inside another pair.
std::string StoredForm(std::string_view value) {
    return IsQuoted(value) ? "\"" + std::string(value) + "\"" : std::string(value);
}

std::string CutToChars(std::string_view value, std::size_t maxChars) {
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < value.size()) {
        if (chars == maxChars) {
            break;
        }
        // Step over one UTF-8 sequence: a lead byte and its continuation bytes.
        ++i;
        while (i < value.size() && (static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) {
            ++i;
        }
        ++chars;
    }
    return std::string(value.substr(0, i));
}

int ReadWholeFile(const std::string& path, std::string& text) {
    sys::File file;
    sys::FileInfo info;
    if (int err = sys::OpenRegularForReading(path, file, info)) {
        return err;
    }
    return sys::ReadToEnd(file, text);
}

} // namespace

std::optional<std::string> FindValue(std::string_view text, std::string_view section, std::string_view key) {
    if (text.starts_with(kUtf8Bom)) {
        text.remove_prefix(kUtf8Bom.size());
    }
    section = Trim(section);
    key = Trim(key);
    bool inSection = false;
    bool seenSection = false;
    for (const Line& line : SplitLines(text)) {
        if (auto name = SectionName(line.content)) {
            if (inSection) {
                return std::nullopt; // the first matching section had no such key
            }
            inSection = !seenSection && SameName(*name, section);
            seenSection = seenSection || inSection;
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (auto entry = EntryOf(line.content); entry && SameName(entry->key, key)) {
            return std::string(Unquoted(entry->value));
        }
    }
    return std::nullopt;
}

bool CanStore(std::string_view section, std::string_view key, std::string_view value) {
    auto hasBreak = [](std::string_view s) {
        return s.find_first_of("\r\n") != std::string_view::npos;
    };
    if (hasBreak(section) || hasBreak(key) || hasBreak(value)) {
        return false;
    }
    if (key.find('=') != std::string_view::npos || section.find(']') != std::string_view::npos) {
        return false;
    }
    // A key line starting with ';' reads as a comment, one starting with '[' as a section.
    return !Trim(section).empty() && !Trim(key).empty() && Trim(key).front() != ';' &&
           Trim(key).front() != '[';
}

namespace {

// Where a value goes in a file's lines: the first section of the name, the key's line in it (with
// the key as the file spells it and whether it holds the value already), the section's last entry.
struct Place {
    std::optional<std::size_t> sectionLine;
    std::optional<std::size_t> keyLine;
    std::string_view keySpelling;
    bool holdsValue = false;
    std::size_t lastInSection = 0;
};

Place FindPlace(const std::vector<Line>& lines, std::string_view section, std::string_view key,
                const std::string& stored) {
    Place place;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto name = SectionName(lines[i].content)) {
            if (place.sectionLine) {
                break;
            }
            if (SameName(*name, section)) {
                place.sectionLine = i;
                place.lastInSection = i;
            }
            continue;
        }
        if (!place.sectionLine) {
            continue;
        }
        if (!Trim(lines[i].content).empty()) {
            place.lastInSection = i;
        }
        if (auto e = EntryOf(lines[i].content); e && SameName(e->key, key)) {
            place.keyLine = i;
            place.keySpelling = e->key;
            place.holdsValue = e->value == stored;
            break;
        }
    }
    return place;
}

} // namespace

std::string SetValue(std::string_view text, std::string_view section, std::string_view key,
                     std::string_view value) {
    // A byte-order mark stays where it is, in front of everything else.
    const std::string_view bom = text.starts_with(kUtf8Bom) ? kUtf8Bom : std::string_view{};
    const std::string_view original = text;
    text.remove_prefix(bom.size());
    section = Trim(section);
    key = Trim(key);
    const std::string stored = StoredForm(Trim(value));
    const std::vector<Line> lines = SplitLines(text);
    const std::string_view newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const Place place = FindPlace(lines, section, key, stored);
    if (place.holdsValue) {
        return std::string(original); // nothing to change: the line keeps its layout
    }
    // A line replaced keeps the spelling the file gave its key.
    const std::string entry = std::string(place.keyLine ? place.keySpelling : key) + "=" + stored;

    std::string out(bom);
    out.reserve(original.size() + entry.size() + section.size() + 8);
    auto append = [&out](const Line& line) {
        out += line.content;
        out += line.ending;
    };
    if (!place.sectionLine) {
        for (const Line& line : lines) {
            append(line);
        }
        if (out.size() > bom.size() && out.back() != '\n') {
            out += newline;
        }
        out += "[" + std::string(section) + "]";
        out += newline;
        out += entry;
        out += newline;
        return out;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (place.keyLine && i == *place.keyLine) {
            out += entry;
            out += lines[i].ending;
            continue;
        }
        append(lines[i]);
        if (!place.keyLine && i == place.lastInSection) {
            if (lines[i].ending.empty()) {
                out += newline;
            }
            out += entry;
            out += lines[i].ending.empty() ? std::string_view{} : lines[i].ending;
        }
    }
    return out;
}

std::optional<std::string> ReadValue(const std::string& path, std::string_view section,
                                     std::string_view key) {
    std::string text;
    if (ReadWholeFile(path, text) != 0) {
        return std::nullopt;
    }
    auto value = FindValue(text, section, key);
    if (!value) {
        return std::nullopt;
    }
    return CutToChars(*value, kMaxValueChars);
}

int WriteValue(const std::string& path, std::string_view section, std::string_view key,
               std::string_view value) {
    if (path.empty() || !CanStore(section, key, value)) {
        return EINVAL;
    }
    // Replace the file a symbolic link points to, not the link.
    std::string target;
    if (sys::ResolvePath(path, target) != 0) {
        target = path;
    }

    std::string text;
    sys::FileInfo info;
    const bool exists = sys::Stat(target, info) == 0;
    if (exists) {
        if (int err = ReadWholeFile(target, text)) {
            return err;
        }
    }
    const std::string updated = SetValue(text, section, key, value);

    // The new text goes to a file beside the old one that then takes its name, so a failure
    // leaves the old file whole.
    sys::Folder folder;
    if (int err = folder.Open(FolderOf(target))) {
        return err;
    }
    const std::string name = FileNameOf(target);
    sys::File file;
    std::string temp;
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        temp = ".quellmar-ini-" + sys::RandomToken(8);
        err = folder.Create(temp, file);
    }
    if (err != 0) {
        return err;
    }
    err = sys::WriteAll(file, updated.data(), updated.size());
    if (err == 0) {
        err = exists ? sys::SetMode(file, info.mode) : sys::SetNewFileMode(file);
    }
    if (err == 0) {
        err = file.Close();
    }
    if (err == 0) {
        err = folder.Rename(temp, name);
    }
    if (err != 0) {
        folder.Remove(temp);
    }
    return err;
}

} // namespace quellmar::ini
