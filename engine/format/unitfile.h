// The unit-file format: the four-byte unit header, the member naming rule and the base paths of a
// set. Every place that needs one of these rules calls it from here.
#pragma once

#include "engine/text/pathparts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quellmar {

inline constexpr std::uint8_t kSignature0 = 0xCC;
inline constexpr std::uint8_t kSignature1 = 0xDD;
inline constexpr std::size_t kUnitHeaderSize = 4;

// The header's one-byte index fields can describe at most this many members.
inline constexpr std::uint64_t kMaxSetMembers = 256;
// The split page and the command line offer sets of at most this many members.
inline constexpr std::uint64_t kMaxOfferedMembers = 254;

// The largest copy buffer an operation allocates (10 MiB).
inline constexpr std::uint64_t kMaxBufSize = 10485760;

// The four bytes at the start of every member: the two signature bytes, the index of the set's
// last member, and the member's own index.
struct UnitHeader {
    std::uint8_t lastIndex = 0;
    std::uint8_t index = 0;

    std::array<std::uint8_t, kUnitHeaderSize> Encode() const;
    // The header at the start of `bytes`; none when there are fewer than four bytes or the
    // signature is wrong (then it is no unit file, whatever its name).
    static std::optional<UnitHeader> Decode(std::span<const std::uint8_t> bytes);

    friend bool operator==(const UnitHeader&, const UnitHeader&) = default;
};

// Every member's name ends in ".fs0" and its index in decimal: index 10 gives ".fs010", never
// ".fs10".
inline constexpr std::string_view kMemberSuffixStart = ".fs0";
std::string MemberSuffix(std::uint64_t index);
// The shell pattern that matches every member's name: the desktop's file type of members is
// declared with it (the build reads it from here).
inline constexpr std::string_view kMemberNameGlob = "*.fs0*";

// The path of member `index` of the set whose base path is `base`.
std::string MemberPath(std::string_view base, std::uint64_t index);

// drive + dir + name: `path` without its last extension. For a member of a set this is the
// set's base path; it is also the joined file that the join page proposes.
std::string JoinBasePath(std::string_view memberPath, PathStyle style = kNativePathStyle);

// The base path of the set a split writes: the destination directory text exactly as given,
// one separator, then the source's file name.
std::string SplitBasePath(std::string_view destDir, std::string_view srcPath,
                          PathStyle style = kNativePathStyle);

// The checksum file beside a set: one line in the format of sha256sum for the set's data.
std::string SidecarPath(std::string_view base);

// Whether the file name `name` is one of the set whose base path has the file name `baseName`: a
// member's name (any index) or the set's checksum file.
bool IsNameOfSet(std::string_view name, std::string_view baseName);

// Number of members a source of `srcLen` bytes needs at `unitSize` payload bytes each:
// ceil(srcLen / unitSize). 0 when either is 0.
std::uint64_t UnitCount(std::uint64_t srcLen, std::uint64_t unitSize);

// The format's rule for the shape of a set: a source of at least one byte, a unit of 1 to the
// source's length, and no more members than the header can count. What a front end offers is
// narrower (at least two members, at most kMaxOfferedMembers: the split's plan).
enum class SetShapeCheck { Fits, EmptySource, NoUnit, UnitLargerThanSource, TooManyMembers };
SetShapeCheck CheckSetShape(std::uint64_t srcLen, std::uint64_t unitSize);

} // namespace quellmar
