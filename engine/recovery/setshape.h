// The shape of a set of unit files as a split made it: the source's length and the unit size,
// which give the number of members and each member's payload. The recovery code treats each
// member's payload as one data piece, padded with zeros to the unit size.
#pragma once

#include <cstdint>
#include <optional>

namespace quellmar::recovery {

struct SetShape {
    std::uint64_t sourceLength = 0;
    std::uint64_t unitSize = 0;
    std::uint32_t lastIndex = 0;

    // The shape a split of `sourceLength` bytes at `unitSize` makes; none when no split makes one
    // (a length or unit size of 0, a unit larger than the source, more than 256 members).
    static std::optional<SetShape> Of(std::uint64_t sourceLength, std::uint64_t unitSize);
    // Whether the three fields agree with each other as Of() makes them.
    bool Valid() const;

    std::uint32_t Members() const { return lastIndex + 1; }
    // Payload bytes of member `index`: the unit size, the last the rest (at least one byte).
    std::uint64_t PayloadOf(std::uint32_t index) const;
    // Bytes of member `index` on disk: its unit header and its payload.
    std::uint64_t MemberFileSize(std::uint32_t index) const;
    // Bytes of every piece of the code (data and recovery): the unit size.
    std::uint64_t PieceLength() const { return unitSize; }

    friend bool operator==(const SetShape&, const SetShape&) = default;
};

// The most recovery files a set of `members` members can have: the code has at most 256 pieces.
std::uint32_t MaxRecoveryFiles(std::uint32_t members);

} // namespace quellmar::recovery
