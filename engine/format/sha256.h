// SHA-256 of the data of a set, and the checksum file beside a set: one line in the format of
// sha256sum ("<64 hex digits>  <file name>"), so that `sha256sum -c` checks the joined file with
// the standard tool. The hashing itself is libgcrypt's; this is the only place that calls it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, std::size_t size);
    // The digest of everything given so far; the object then starts over.
    Digest Final();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// 64 lower-case hex digits.
std::string ToHex(const Digest& digest);

// The line of the checksum file for `fileName` (no folder), with its line end. A name with a
// line break or a backslash is written as sha256sum writes it (a leading "\" and escapes).
std::string SidecarLine(const Digest& digest, std::string_view fileName);

// What a checksum file says about `fileName`.
struct SidecarEntry {
    enum class Status {
        Found,       // a line names the file: `digest` holds its checksum
        NoLine,      // readable, but no line names the file
        Malformed,   // text that is no checksum list
        Conflicting, // two lines name the file with different checksums
        DamagedLine  // a line for the file is no checksum line (its checksum damaged), or the
                     // text ends in the middle of what may be a line for it
    };
    Status status = Status::NoLine;
    Digest digest{};
};
// Reads the text of a checksum file as sha256sum -c does (lines "<hex>  <name>", "<hex> *<name>",
// "<hex> <name>" or "SHA256 (<name>) = <hex>", escaped names as sha256sum writes them, blank lines
// and "#" comments ignored), after a UTF-8 byte-order mark if there is one. Lines that are no
// checksum lines are passed over, as sha256sum -c does; a text with none at all is Malformed. The
// same checksum twice for the file is Found; two different ones are Conflicting.
SidecarEntry ParseSidecar(std::string_view text, std::string_view fileName);

// One checksum line of a checksum file: the file it names and its checksum.
struct SidecarListing {
    std::string name;
    Digest digest{};
};
// Every checksum line of the text of a checksum file, in order, read as ParseSidecar reads a line
// (a UTF-8 byte-order mark before the first line is passed over). Lines that are no checksum lines
// are passed over; `malformed` (when given) tells whether there were any.
std::vector<SidecarListing> ParseSidecarLines(std::string_view text, bool* malformed = nullptr);

} // namespace quellmar
