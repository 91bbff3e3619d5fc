/*
 * Writes, parses and reads the header of a recovery file: a fixed part of little-endian fields at
 * set offsets, then the base name, one digest per member, and a SHA-256 of everything before it.
 * Encode lays that out from a RecoveryHeader. DecodeRecoveryHeader checks it in stages (magic,
 * version, code, the fixed fields, the full length, the checksum, then the name and set id) and
 * reports the first fault it meets. ReadRecoveryFile reads the fixed part, then the rest of the
 * header once the fixed part has given its length, and can then stream the payload through SHA-256
 * to compare it with the header's digest.
 */
#include "engine/recovery/recoveryfile.h"

#include "engine/format/unitfile.h"
#include "engine/recovery/gf256.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace quellmar::recovery {

namespace {

constexpr std::size_t kDigestSize = sizeof(Digest);
// The payload is hashed in reads of at most this many bytes (1 MiB), so the buffer stays bounded
// whatever the piece length.
constexpr std::size_t kPayloadStep = std::size_t{1} << 20;

// Field offsets in the fixed part.
constexpr std::size_t kOffVersion = 8;
constexpr std::size_t kOffCode = 10;
constexpr std::size_t kOffHeaderSize = 12;
constexpr std::size_t kOffSourceLength = 16;
constexpr std::size_t kOffUnitSize = 24;
constexpr std::size_t kOffPayloadLength = 32;
constexpr std::size_t kOffLastIndex = 40;
constexpr std::size_t kOffIndex = 42;
constexpr std::size_t kOffCount = 44;
constexpr std::size_t kOffNameLength = 46;
constexpr std::size_t kOffSetId = 48;
constexpr std::size_t kOffPayloadDigest = 80;
constexpr std::size_t kOffReserved = 112;

// Little-endian, low byte first: value 0x0102 with width 2 puts 0x02 at `at` and 0x01 at `at + 1`.
// `out` must already hold `at + width` bytes.
void Put(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFU);
    }
}

// The inverse of Put: it walks from the highest byte down, shifting left each time, so bytes 02 01
// read back as 0x0102. Width is at most 8.
std::uint64_t Get(std::span<const std::uint8_t> in, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
        value = (value << 8) | in[at + i];
    }
    return value;
}

Digest GetDigest(std::span<const std::uint8_t> in, std::size_t at) {
    Digest digest{};
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), digest.size(), digest.begin());
    return digest;
}

void PutDigest(std::vector<std::uint8_t>& out, std::size_t at, const Digest& digest) {
    std::copy(digest.begin(), digest.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// The fixed part, the name, one 32-byte digest per member, and the trailing header checksum. With
// a 10-byte name and 3 members, that is kRecoveryFixedSize + 10 + 96 + 32.
std::uint64_t HeaderSizeFor(std::size_t nameLength, std::uint32_t members) {
    return kRecoveryFixedSize + nameLength + kDigestSize * members + kDigestSize;
}

// A base name is one name, without a folder: no separator, no NUL, not "." or "..".
bool ValidBaseName(std::string_view name) {
    // The two-character string_view puts the NUL among the characters searched for; a plain "/\0"
    // literal would end at the NUL and search only for '/'.
    return !name.empty() && name.size() <= kMaxRecoveryBaseName && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// There is at least one recovery file, the index falls within the count, and the count stays
// within what the member count allows.
bool ValidCounts(const SetShape& shape, std::uint64_t index, std::uint64_t count) {
    return count >= 1 && index < count && count <= MaxRecoveryFiles(shape.Members());
}

} // namespace

std::string RecoverySuffix(std::uint32_t index) {
    return ".fsr" + std::to_string(index);
}

std::string RecoveryPath(std::string_view base, std::uint32_t index) {
    std::string path(base);
    path += RecoverySuffix(index);
    return path;
}

// Maps "<baseName>.fsr<digits>" to its index. Example: with baseName "a", "a.fsr12" gives 12.
std::optional<std::uint32_t> RecoveryIndexOf(std::string_view fileName, std::string_view baseName) {
    const std::string_view suffix = ".fsr";
    // The `<=` requires at least one character after the suffix.
    if (fileName.size() <= baseName.size() + suffix.size() ||
        fileName.substr(0, baseName.size()) != baseName ||
        fileName.substr(baseName.size(), suffix.size()) != suffix) {
        return std::nullopt;
    }
    const std::string_view digits = fileName.substr(baseName.size() + suffix.size());
    // Up to three digits, with no leading zero unless the index is just "0". So "a.fsr07" is
    // rejected and each index has exactly one spelling. Three digits cannot overflow the index.
    if (digits.size() > 3 || (digits.size() > 1 && digits.front() == '0')) {
        return std::nullopt;
    }
    std::uint32_t index = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        index = index * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (index >= kMaxCodePieces) {
        return std::nullopt;
    }
    return index;
}

// Hashes the magic, then sourceLength (8 bytes), unitSize (8 bytes) and lastIndex (2 bytes),
// little-endian, then each member digest in order. A change in the shape, in any member's digest
// or in their order gives another id.
Digest SetIdOf(const SetShape& shape, std::span<const Digest> memberDigests) {
    std::vector<std::uint8_t> fields(8 + 8 + 2);
    Put(fields, 0, shape.sourceLength, 8);
    Put(fields, 8, shape.unitSize, 8);
    Put(fields, 16, shape.lastIndex, 2);
    Sha256 hash;
    hash.Update(kRecoveryMagic.data(), kRecoveryMagic.size());
    hash.Update(fields.data(), fields.size());
    for (const Digest& digest : memberDigests) {
        hash.Update(digest.data(), digest.size());
    }
    return hash.Final();
}

std::uint64_t RecoveryHeader::Size() const {
    return HeaderSizeFor(baseName.size(), shape.Members());
}

bool RecoveryHeader::Valid() const {
    return shape.Valid() && ValidCounts(shape, index, count) && ValidBaseName(baseName) &&
           memberDigests.size() == shape.Members();
}

std::vector<std::uint8_t> RecoveryHeader::Encode() const {
    // An invalid header encodes to an empty vector, which the caller has to check for.
    if (!Valid()) {
        return {};
    }
    const std::uint64_t size = Size();
    // The vector is zero-filled, so the reserved bytes from kOffReserved to the end of the fixed
    // part stay zero, as decoding requires.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size), 0);
    std::copy(kRecoveryMagic.begin(), kRecoveryMagic.end(), out.begin());
    Put(out, kOffVersion, kRecoveryVersion, 2);
    Put(out, kOffCode, kRecoveryCodeCauchy, 2);
    Put(out, kOffHeaderSize, size, 4);
    Put(out, kOffSourceLength, shape.sourceLength, 8);
    Put(out, kOffUnitSize, shape.unitSize, 8);
    Put(out, kOffPayloadLength, shape.PieceLength(), 8);
    Put(out, kOffLastIndex, shape.lastIndex, 2);
    Put(out, kOffIndex, index, 2);
    Put(out, kOffCount, count, 2);
    Put(out, kOffNameLength, baseName.size(), 2);
    PutDigest(out, kOffSetId, SetId());
    PutDigest(out, kOffPayloadDigest, payloadDigest);
    std::copy(baseName.begin(), baseName.end(), out.begin() + kRecoveryFixedSize);
    std::size_t at = kRecoveryFixedSize + baseName.size();
    for (const Digest& digest : memberDigests) {
        PutDigest(out, at, digest);
        at += kDigestSize;
    }
    // The checksum covers the fixed part (set id and payload digest included), the name and every
    // member digest.
    Sha256 hash;
    hash.Update(out.data(), at);
    // `at` now equals Size() minus one digest, so the checksum fills the header's last 32 bytes.
    PutDigest(out, at, hash.Final());
    return out;
}

HeaderFault DecodeRecoveryHeader(std::span<const std::uint8_t> bytes, RecoveryHeader& header,
                                 std::uint64_t& size) {
    // `size` stays 0 on every fault found before the fixed fields pass, so a nonzero size tells
    // the caller that the fixed part was sound.
    size = 0;
    if (bytes.size() < kRecoveryMagic.size()) {
        // Too short to tell; a file of these few bytes is no recovery file either way.
        return std::equal(bytes.begin(), bytes.end(), kRecoveryMagic.begin()) ? HeaderFault::TooShort
                                                                              : HeaderFault::NotRecoveryFile;
    }
    if (!std::equal(kRecoveryMagic.begin(), kRecoveryMagic.end(), bytes.begin())) {
        return HeaderFault::NotRecoveryFile;
    }
    if (bytes.size() < kRecoveryFixedSize) {
        return HeaderFault::TooShort;
    }
    if (Get(bytes, kOffVersion, 2) != kRecoveryVersion) {
        return HeaderFault::NewerVersion;
    }
    if (Get(bytes, kOffCode, 2) != kRecoveryCodeCauchy) {
        return HeaderFault::UnknownCode;
    }
    // Every field of the fixed part is checked before any length in it is used.
    const std::uint64_t headerSize = Get(bytes, kOffHeaderSize, 4);
    const std::uint64_t nameLength = Get(bytes, kOffNameLength, 2);
    SetShape shape;
    shape.sourceLength = Get(bytes, kOffSourceLength, 8);
    shape.unitSize = Get(bytes, kOffUnitSize, 8);
    shape.lastIndex = static_cast<std::uint32_t>(Get(bytes, kOffLastIndex, 2));
    const std::uint64_t index = Get(bytes, kOffIndex, 2);
    const std::uint64_t count = Get(bytes, kOffCount, 2);
    const bool reservedZero = std::all_of(bytes.begin() + kOffReserved, bytes.begin() + kRecoveryFixedSize,
                                          [](std::uint8_t b) { return b == 0; });
    // The header size must be exactly what the name length and member count imply. That keeps the
    // later reads of the name and digests inside `headerSize`.
    if (!shape.Valid() || Get(bytes, kOffPayloadLength, 8) != shape.PieceLength() ||
        !ValidCounts(shape, index, count) || nameLength == 0 || nameLength > kMaxRecoveryBaseName ||
        headerSize != HeaderSizeFor(static_cast<std::size_t>(nameLength), shape.Members()) || !reservedZero) {
        return HeaderFault::BadField;
    }
    // This is set before the TooShort return so the caller knows how many bytes to read for the
    // whole header (see ReadRecoveryFile).
    size = headerSize;
    if (bytes.size() < headerSize) {
        return HeaderFault::TooShort;
    }
    const std::size_t checked = static_cast<std::size_t>(headerSize) - kDigestSize;
    Sha256 hash;
    hash.Update(bytes.data(), checked);
    if (hash.Final() != GetDigest(bytes, checked)) {
        return HeaderFault::BadChecksum;
    }
    // The header is decoded into a local and moved out only on success. On any fault, the caller's
    // `header` is left as it was.
    RecoveryHeader decoded;
    decoded.shape = shape;
    decoded.index = static_cast<std::uint32_t>(index);
    decoded.count = static_cast<std::uint32_t>(count);
    decoded.baseName.assign(reinterpret_cast<const char*>(bytes.data()) + kRecoveryFixedSize,
                            static_cast<std::size_t>(nameLength));
    decoded.payloadDigest = GetDigest(bytes, kOffPayloadDigest);
    std::size_t at = kRecoveryFixedSize + static_cast<std::size_t>(nameLength);
    decoded.memberDigests.reserve(shape.Members());
    for (std::uint32_t i = 0; i < shape.Members(); ++i) {
        decoded.memberDigests.push_back(GetDigest(bytes, at));
        at += kDigestSize;
    }
    // A checksum that matches proves only that the header is as its writer made it; the writer's
    // fields must still make sense.
    if (!ValidBaseName(decoded.baseName) || GetDigest(bytes, kOffSetId) != decoded.SetId()) {
        return HeaderFault::BadField;
    }
    header = std::move(decoded);
    return HeaderFault::None;
}

RecoveryFileCheck ReadRecoveryFile(sys::File& file, std::uint64_t fileSize, bool checkPayload) {
    RecoveryFileCheck check;
    // Only the fixed part is read first, because the header's full length is stored in it.
    std::vector<std::uint8_t> bytes(kRecoveryFixedSize);
    std::size_t got = 0;
    if ((check.error = sys::ReadAt(file, 0, bytes.data(), bytes.size(), got)) != 0) {
        return check;
    }
    std::uint64_t headerSize = 0;
    RecoveryHeader header;
    check.fault = DecodeRecoveryHeader(std::span<const std::uint8_t>(bytes.data(), got), header, headerSize);
    // TooShort with a nonzero `headerSize` beyond `got` can only come from a fixed part that was
    // read in full and passed every field check. A file shorter than the fixed part stays TooShort
    // here.
    if (check.fault == HeaderFault::TooShort && headerSize > got && got == kRecoveryFixedSize) {
        // The fixed part is sound and names the header's length (bounded by the format); read it.
        bytes.resize(static_cast<std::size_t>(headerSize));
        std::size_t more = 0;
        if ((check.error = sys::ReadAt(file, got, bytes.data() + got, bytes.size() - got, more)) != 0) {
            return check;
        }
        // If the file ends before `headerSize`, `got + more` falls short and the decode reports
        // TooShort again.
        check.fault =
            DecodeRecoveryHeader(std::span<const std::uint8_t>(bytes.data(), got + more), header, headerSize);
    }
    if (check.fault != HeaderFault::None) {
        return check;
    }
    check.header = std::move(header);
    const std::uint64_t payloadLength = check.header.shape.PieceLength();
    // The file must be exactly header plus one piece. Comparing `fileSize >= headerSize` first
    // keeps the subtraction from wrapping.
    check.sizeRight = fileSize >= headerSize && fileSize - headerSize == payloadLength;
    // Without a payload check, or with a wrong length, the payload is not read and
    // `payloadChecked` is not set here.
    if (!checkPayload || !check.sizeRight) {
        return check;
    }
    // With an empty payload the step is 0: nothing is read, and the empty hash is compared with
    // the recorded digest.
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(kPayloadStep, payloadLength));
    // With nothrow, a failed allocation becomes ENOMEM in `check.error` instead of an exception.
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[step]);
    if (!buffer) {
        check.error = ENOMEM;
        return check;
    }
    Sha256 hash;
    std::uint64_t done = 0;
    while (done < payloadLength) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(step, payloadLength - done));
        std::size_t n = 0;
        if ((check.error = sys::ReadAt(file, headerSize + done, buffer.get(), want, n)) != 0) {
            return check;
        }
        if (n == 0) {
            break; // the file became shorter while it was read
        }
        hash.Update(buffer.get(), n);
        done += n;
    }
    check.payloadChecked = true;
    // A file cut short mid-read leaves `done` below the payload length. The payload then counts as
    // checked but not right.
    check.payloadRight = done == payloadLength && hash.Final() == check.header.payloadDigest;
    return check;
}

} // namespace quellmar::recovery
