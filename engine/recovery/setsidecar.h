// The set in the checksum file beside it ("<base>.sha256"): besides the line for the joined file, a
// split records the set's shape in a comment line and the SHA-256 of every member file (unit header
// included) in a line of sha256sum's format, so that
//   sha256sum -c --ignore-missing movie.avi.sha256
// checks the members and the joined file with the standard tool, which passes the comment over:
//   # quellmar-set source-length=1073741824 unit-size=104857600 last-index=10
//   <64 hex digits>  movie.avi.fs00
//   …
//   <64 hex digits>  movie.avi.fs010
#pragma once

#include "engine/format/sha256.h"
#include "engine/recovery/setshape.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar::recovery {

// The largest checksum file read. A split writes the line for the joined file, the shape line and
// one line per member: 256 members with the longest names make about 82 KiB.
constexpr std::uint64_t kMaxSidecarFileSize = 256 * 1024;

// The shape line, with its line end.
std::string SidecarShapeLine(const SetShape& shape);
// The shape line and one line per member of the set with base file name `baseName` (no folder),
// member 0 first; empty when the digests are not one per member.
std::string SidecarSetLines(std::string_view baseName, const SetShape& shape,
                            std::span<const Digest> memberDigests);

// The index of the member named `fileName` (no folder) of the set with base file name `baseName`:
// exactly baseName + ".fs0" + a decimal number without leading zeros below 256.
std::optional<std::uint32_t> MemberIndexOf(std::string_view fileName, std::string_view baseName);

// What a checksum file says about a set.
struct SidecarSet {
    std::optional<SetShape> shape;              // from the shape line, when there is one sound line
    std::vector<std::optional<Digest>> members; // by index, as far as the highest index named
    std::vector<std::uint32_t> conflicting;     // members named by lines with different digests:
                                                // none of their lines is believed
    bool shapeDoubtful = false;                 // a shape line that cannot be read, or shape lines
                                                // that disagree: none is believed

    // Whether the file records a digest for any member.
    bool AnyMember() const;
    std::optional<Digest> DigestOf(std::uint32_t index) const;
};
SidecarSet ParseSidecarSet(std::string_view text, std::string_view baseName);

} // namespace quellmar::recovery
