// Recovery files: the extra files a split can write beside a set, from which any members that are
// lost or damaged, up to as many as there are recovery files, are rebuilt. Recovery file r of the
// set with base path B is named B + ".fsr" + r in decimal (movie.avi.fsr0, movie.avi.fsr1, …):
// never a member's name (".fs0…"), and its first bytes are no unit header, so that older programs
// and other tools pass it over.
//
// A recovery file is a header followed by the payload. All numbers are little-endian; a digest is
// a SHA-256 (32 bytes). n is the number of members (last index + 1), L the length of the base name.
//
//   Offset      Size   Field
//   0           8      magic 89 51 52 45 43 0D 0A 1A ("\x89QREC\r\n\x1A")
//   8           2      format version: 1
//   10          2      code: 1 = systematic Reed–Solomon over GF(2^8), polynomial 0x11D, Cauchy
//                      rows 1 / (i XOR j) (gf256.h)
//   12          4      header length H = 128 + L + 32 n + 32; the payload starts here
//   16          8      source length (bytes of the joined file)
//   24          8      unit size (payload bytes of every member but the last)
//   32          8      payload length: the unit size
//   40          2      last index of the set (n - 1, 0 … 255)
//   42          2      recovery index r of this file (0 … N - 1)
//   44          2      N: how many recovery files the split wrote (n + N <= 256)
//   46          2      L: length of the base name in bytes (1 … 1024)
//   48          32     set id (below)
//   80          32     digest of the payload (bytes H … H + unit size - 1)
//   112         16     reserved, zero
//   128         L      the set's base name, UTF-8: the source's file name, without a folder
//   128 + L     32 n   digest of each member file as a split writes it, unit header included,
//                      member 0 first (what `sha256sum movie.avi.fs00` prints)
//   H - 32      32     digest of the header's bytes 0 … H - 33
//   H           unit   payload: row n + r of the code applied to the members' payloads, each padded
//               size   with zeros to the unit size
//
// The set id is the digest of the magic, the source length (8 bytes), the unit size (8 bytes), the
// last index (2 bytes) and the n member digests, in that order: files of one set carry the same id
// whatever their N and base name; a set of another source, or another split of the same source at
// another unit size, has another one. Recovery file r is the same for every N > r, so the files of
// two splits of one source at one unit size can be used together.
//
// A file is used only when its header's own digest, its size (H + unit size) and its payload's
// digest all agree; one whose header is sound but whose payload is not still tells the members'
// digests. The reader takes the file as hostile input: no length is trusted before it was checked
// against the bounds above, and nothing but the file itself is read.
#pragma once

#include "engine/format/sha256.h"
#include "engine/platform/sysfile.h"
#include "engine/recovery/setshape.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar::recovery {

inline constexpr std::array<std::uint8_t, 8> kRecoveryMagic = {0x89, 'Q', 'R', 'E', 'C', '\r', '\n', 0x1A};
inline constexpr std::uint16_t kRecoveryVersion = 1;
inline constexpr std::uint16_t kRecoveryCodeCauchy = 1;
// The part of the header before the base name, of the same size in every file.
inline constexpr std::size_t kRecoveryFixedSize = 128;
inline constexpr std::size_t kMaxRecoveryBaseName = 1024;
// The largest header there can be: the longest base name and 256 members.
inline constexpr std::size_t kMaxRecoveryHeaderSize =
    kRecoveryFixedSize + kMaxRecoveryBaseName + 32 * 256 + 32;

// ".fsr" followed by the index in decimal.
std::string RecoverySuffix(std::uint32_t index);
// The path of recovery file `index` of the set whose base path is `base`.
std::string RecoveryPath(std::string_view base, std::uint32_t index);
// The index of the recovery file named `fileName` (no folder) of the set whose base file name is
// `baseName`: the name must be exactly baseName + ".fsr" + a decimal number without leading zeros
// below 256.
std::optional<std::uint32_t> RecoveryIndexOf(std::string_view fileName, std::string_view baseName);

// The set id of a set of this shape with these member digests.
Digest SetIdOf(const SetShape& shape, std::span<const Digest> memberDigests);

struct RecoveryHeader {
    SetShape shape;
    std::uint32_t index = 0; // r
    std::uint32_t count = 0; // N
    std::string baseName;
    std::vector<Digest> memberDigests; // one per member
    Digest payloadDigest{};

    // H: the header's length in bytes, where the payload starts.
    std::uint64_t Size() const;
    Digest SetId() const { return SetIdOf(shape, memberDigests); }
    // Whether every field is within the format's bounds and agrees with the others.
    bool Valid() const;
    // The header's bytes; empty when it is not Valid().
    std::vector<std::uint8_t> Encode() const;

    friend bool operator==(const RecoveryHeader&, const RecoveryHeader&) = default;
};

// What is wrong with a header, if anything.
enum class HeaderFault {
    None,
    TooShort,        // fewer bytes than the header needs (the file is cut off, or more must be read)
    NotRecoveryFile, // no magic: not a recovery file at all
    NewerVersion,    // a format version this program does not know
    UnknownCode,     // a code this program does not know
    BadField,        // a field outside its bounds or at odds with the others
    BadChecksum,     // the header's own digest does not match: damaged
};

// Decodes the header at the start of `bytes`. `size` receives H as soon as the fixed part is sound
// (so that a caller holding only the first kRecoveryFixedSize bytes learns how many to read; the
// fault is then TooShort), 0 before that.
HeaderFault DecodeRecoveryHeader(std::span<const std::uint8_t> bytes, RecoveryHeader& header,
                                 std::uint64_t& size);

// What reading a recovery file found.
struct RecoveryFileCheck {
    int error = 0;                         // an I/O error, or 0
    HeaderFault fault = HeaderFault::None; // what is wrong with the header
    bool sizeRight = false;                // the file is exactly H + unit size bytes long
    bool payloadChecked = false;           // the payload was read and hashed
    bool payloadRight = false;             // ... and matches the header's digest
    RecoveryHeader header;                 // when fault is None

    // Whether the header can be trusted (its digests and shape are the writer's).
    bool HeaderSound() const { return error == 0 && fault == HeaderFault::None; }
    // Whether the file can serve as a piece of the code.
    bool Usable() const { return HeaderSound() && sizeRight && payloadChecked && payloadRight; }
};

// Reads the header of the open file `file` of `fileSize` bytes and, with `checkPayload`, hashes
// the payload and compares it with the header's digest. Reads at most the file's bytes; a header
// longer than kMaxRecoveryHeaderSize is never read; the payload goes through a buffer of at most 1 MiB.
RecoveryFileCheck ReadRecoveryFile(sys::File& file, std::uint64_t fileSize, bool checkPayload);

} // namespace quellmar::recovery
