#include "engine/format/sha256.h"

#include <gcrypt.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace quellmar {

namespace {

void InitialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // No secure memory: nothing secret is hashed, and none is set up for a program that never
        // asks for it.
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<Digest> FromHex(std::string_view hex) {
    Digest digest{};
    if (hex.size() != digest.size() * 2) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        digest[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return digest;
}

// Undoes sha256sum's escapes of a name ("\\" and "\n"); nullopt for any other escape.
std::optional<std::string> Unescape(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        if (i + 1 >= name.size()) {
            return std::nullopt;
        }
        const char next = name[++i];
        if (next == '\\') {
            out += '\\';
        } else if (next == 'n') {
            out += '\n';
        } else {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

struct Sha256::State {
    gcry_md_hd_t handle = nullptr;
};

Sha256::Sha256()
    : state_(std::make_unique<State>()) {
    InitialiseOnce();
    // libgcrypt always has SHA-256: opening it fails only when memory runs out, which is told as
    // any allocation tells it.
    if (gcry_md_open(&state_->handle, GCRY_MD_SHA256, 0) != 0) {
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() {
    gcry_md_close(state_->handle);
}

void Sha256::Update(const void* data, std::size_t size) {
    gcry_md_write(state_->handle, data, size);
}

Digest Sha256::Final() {
    Digest digest{};
    const unsigned char* bytes = gcry_md_read(state_->handle, GCRY_MD_SHA256);
    std::copy(bytes, bytes + digest.size(), digest.begin());
    gcry_md_reset(state_->handle);
    return digest;
}

std::string ToHex(const Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0F];
    }
    return hex;
}

namespace {

// `fileName` as sha256sum writes it in a line: "\\" for a backslash, "\n" for a line break; whether
// anything was escaped in `escaped`.
std::string EscapeName(std::string_view fileName, bool* escaped = nullptr) {
    std::string out;
    bool any = false;
    for (const char c : fileName) {
        if (c == '\\') {
            out += "\\\\";
            any = true;
        } else if (c == '\n') {
            out += "\\n";
            any = true;
        } else {
            out += c;
        }
    }
    if (escaped != nullptr) {
        *escaped = any;
    }
    return out;
}

// Whether `line`, which is no checksum line, still names `fileName` where a line for it does (at
// its end after the checksum, or in the parentheses of the tagged form): a line for the file whose
// checksum was damaged.
bool NamesFile(std::string_view line, std::string_view fileName) {
    for (const std::string& name : {std::string(fileName), EscapeName(fileName)}) {
        if (line == name || line.find("(" + name + ")") != std::string_view::npos) {
            return true;
        }
        if (line.size() > name.size() && line.ends_with(name)) {
            const char before = line[line.size() - name.size() - 1];
            if (before == ' ' || before == '*') {
                return true;
            }
        }
    }
    return false;
}

// Whether `line`, the last of a text that does not end with a line break, is the beginning of a
// line for `fileName` that was cut off: hex digits, then the separator, then a part of the name.
bool CutLineFor(std::string_view line, std::string_view fileName) {
    const bool escaped = !line.empty() && line.front() == '\\';
    if (escaped) {
        line.remove_prefix(1);
    }
    const std::string name = escaped ? EscapeName(fileName) : std::string(fileName);
    const std::size_t digits = std::min<std::size_t>(line.size(), 64);
    for (std::size_t i = 0; i < digits; ++i) {
        if (HexValue(line[i]) < 0) {
            return false;
        }
    }
    if (line.size() <= 64) {
        return true;
    }
    if (line[64] != ' ') {
        return false;
    }
    if (line.size() == 65) {
        return true;
    }
    if (line[65] != ' ' && line[65] != '*') {
        return false;
    }
    const std::string_view rest = line.substr(66);
    return rest.size() < name.size() && std::string_view(name).starts_with(rest);
}

// Reads one line of a checksum list as sha256sum -c does: blanks before it are passed over; a
// leading "\\" says the name is escaped; then either "<64 hex> <name>" with " " or "*" before the
// name (or the name right after the one blank), or the tagged form "SHA256 (<name>) = <64 hex>".
// Leaves `digest` or `name` empty when the line is no checksum line.
void ParseLine(std::string_view line, std::optional<Digest>& digest, std::optional<std::string>& name) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    const bool escaped = !line.empty() && line.front() == '\\';
    if (escaped) {
        line.remove_prefix(1);
    }
    std::string_view rawName;
    if (line.starts_with("SHA256")) {
        std::string_view rest = line.substr(6);
        if (rest.starts_with(' ')) {
            rest.remove_prefix(1);
        }
        const std::size_t close = rest.rfind(')');
        if (!rest.starts_with('(') || close == std::string_view::npos || close < 1) {
            return;
        }
        rawName = rest.substr(1, close - 1);
        std::string_view value = rest.substr(close + 1);
        while (value.starts_with(' ') || value.starts_with('\t')) {
            value.remove_prefix(1);
        }
        if (!value.starts_with('=')) {
            return;
        }
        value.remove_prefix(1);
        while (value.starts_with(' ') || value.starts_with('\t')) {
            value.remove_prefix(1);
        }
        digest = FromHex(value);
    } else {
        if (line.size() < 66 || line[64] != ' ') {
            return;
        }
        digest = FromHex(line.substr(0, 64));
        rawName = line[65] == ' ' || line[65] == '*' ? line.substr(66) : line.substr(65);
    }
    if (rawName.empty()) {
        digest.reset();
        return;
    }
    name = escaped ? Unescape(rawName) : std::optional<std::string>(std::string(rawName));
}

} // namespace

std::string SidecarLine(const Digest& digest, std::string_view fileName) {
    bool needsEscape = false;
    const std::string escaped = EscapeName(fileName, &needsEscape);
    return (needsEscape ? "\\" : "") + ToHex(digest) + "  " + escaped + "\n";
}

SidecarEntry ParseSidecar(std::string_view text, std::string_view fileName) {
    // As sha256sum -c does: a line that is no checksum line is passed over; only a text without a
    // single checksum line is no checksum list. What makes the check impossible is told apart: two
    // different checksums for the file, and a line for it that is damaged or cut off.
    SidecarEntry result;
    bool found = false;
    bool conflicting = false;
    bool damaged = false;
    bool anyLine = false;
    bool anyMalformed = false;
    // A byte-order mark, as Windows editors write one before UTF-8 text.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const bool complete = nl != std::string_view::npos;
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(complete ? nl + 1 : text.size());
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::optional<Digest> digest;
        std::optional<std::string> name;
        ParseLine(line, digest, name);
        if (!digest || !name) {
            anyMalformed = true;
            damaged = damaged || NamesFile(line, fileName) || (!complete && CutLineFor(line, fileName));
            continue;
        }
        anyLine = true;
        if (*name == fileName) {
            if (found && *digest != result.digest) {
                conflicting = true;
            }
            if (!found) {
                result.digest = *digest;
                found = true;
            }
        } else if (!complete && CutLineFor(line, fileName)) {
            damaged = true; // a line for another name that is a beginning of this one's
        }
    }
    if (conflicting) {
        result.status = SidecarEntry::Status::Conflicting;
    } else if (damaged) {
        result.status = SidecarEntry::Status::DamagedLine;
    } else if (found) {
        result.status = SidecarEntry::Status::Found;
    } else if (!anyLine && anyMalformed) {
        result.status = SidecarEntry::Status::Malformed;
    } else {
        result.status = SidecarEntry::Status::NoLine;
    }
    return result;
}

std::vector<SidecarListing> ParseSidecarLines(std::string_view text, bool* malformed) {
    std::vector<SidecarListing> listings;
    bool anyMalformed = false;
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) {
        text.remove_prefix(kBom.size());
    }
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const bool escaped = line.front() == '\\';
        if (escaped) {
            line.remove_prefix(1);
        }
        std::optional<Digest> digest;
        std::optional<std::string> name;
        if (line.size() >= 67 && line[64] == ' ' && (line[65] == ' ' || line[65] == '*')) {
            digest = FromHex(line.substr(0, 64));
            name = escaped ? Unescape(line.substr(66))
                           : std::optional<std::string>(std::string(line.substr(66)));
        }
        if (!digest || !name) {
            anyMalformed = true;
            continue;
        }
        listings.push_back(SidecarListing{std::move(*name), *digest});
    }
    if (malformed != nullptr) {
        *malformed = anyMalformed;
    }
    return listings;
}

} // namespace quellmar
