/*
 * Computes SHA-256 digests through libgcrypt and reads and writes them in the line format of
 * sha256sum. The library is set up once per process before any Sha256 opens its handle, which
 * State holds; Update feeds bytes and Final reads the digest and resets the handle, so one object
 * can hash again. ToHex and FromHex convert digests, and SidecarLine escapes a name the way that
 * Unescape undoes. The two parsers walk the text line by line and skip blank, '#' and malformed
 * lines.
 */
#include "engine/sha256.h"

#include <gcrypt.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quellmar {

namespace {

// call_once keeps concurrent constructors from initialising twice; gcry_check_version has to come
// before any other libgcrypt call, and INITIALIZATION_FINISHED comes last.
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

// Returns -1 for anything that is not a hex digit, so FromHex can reject the whole string; both
// cases of letter are accepted.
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

// The first character of each pair is the high nibble: "a7" gives 10*16+7 = 167. A string of the
// wrong length or with any non-hex character yields nullopt, not a partial digest.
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
        // A backslash as the last character has nothing to escape, so the name is rejected.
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
    // When opening fails, the constructor throws, and the unique_ptr frees State; the destructor
    // never runs on a null handle.
    if (gcry_md_open(&state_->handle, GCRY_MD_SHA256, 0) != 0) {
        throw std::runtime_error("SHA-256 is not available");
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
    // gcry_md_read points into the handle's own buffer, so the bytes are copied out before
    // gcry_md_reset clears it.
    const unsigned char* bytes = gcry_md_read(state_->handle, GCRY_MD_SHA256);
    std::copy(bytes, bytes + digest.size(), digest.begin());
    gcry_md_reset(state_->handle);
    return digest;
}

std::string ToHex(const Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : digest) {
        // The high nibble comes first: the byte 0x3C gives "3c".
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0F];
    }
    return hex;
}

std::string SidecarLine(const Digest& digest, std::string_view fileName) {
    std::string escaped;
    bool needsEscape = false;
    for (const char c : fileName) {
        if (c == '\\') {
            escaped += "\\\\";
            needsEscape = true;
        } else if (c == '\n') {
            escaped += "\\n";
            needsEscape = true;
        } else {
            escaped += c;
        }
    }
    // The leading backslash marks the line as escaped, and it is there only when the name needed
    // an escape. The name "a\nb" becomes "\<hex>  a\\nb" plus a newline.
    return (needsEscape ? "\\" : "") + ToHex(digest) + "  " + escaped + "\n";
}

SidecarEntry ParseSidecar(std::string_view text, std::string_view fileName) {
    // As sha256sum -c does: a line that is no checksum line is passed over; only a text without a
    // single checksum line is no checksum list.
    SidecarEntry result;
    bool anyLine = false;
    bool anyMalformed = false;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A final line with no newline takes the rest of the text, so the loop always ends.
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
        // "<64 hex><space><space or *><name>"
        std::optional<Digest> digest;
        std::optional<std::string> name;
        // The minimum length is 67: 64 hex digits, a space, the mode character (' ' or '*') and at
        // least one character of name, which starts at 66.
        if (line.size() >= 67 && line[64] == ' ' && (line[65] == ' ' || line[65] == '*')) {
            digest = FromHex(line.substr(0, 64));
            name = escaped ? Unescape(line.substr(66))
                           : std::optional<std::string>(std::string(line.substr(66)));
        }
        if (!digest || !name) {
            anyMalformed = true;
            continue;
        }
        anyLine = true;
        // The first valid line for fileName wins; later lines with the same name are ignored.
        if (*name == fileName && result.status != SidecarEntry::Status::Found) {
            result = SidecarEntry{SidecarEntry::Status::Found, *digest};
        }
    }
    // Malformed is set only when not one line was valid; otherwise an unmatched name keeps
    // SidecarEntry's default status.
    if (!anyLine && anyMalformed) {
        result.status = SidecarEntry::Status::Malformed;
    }
    return result;
}

// Unlike ParseSidecar, it strips a UTF-8 byte order mark first and returns every valid line in
// order, duplicates included.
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
    // Passing null for malformed is allowed when the caller does not ask.
    if (malformed != nullptr) {
        *malformed = anyMalformed;
    }
    return listings;
}

} // namespace quellmar
