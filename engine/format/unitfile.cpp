/*
 * Encodes and decodes the four-byte header, builds member and checksum-file paths from a base
 * path, recognises a set's file names, and checks a set's size. Every function here is stateless
 * and depends only on its arguments.
 */
#include "engine/format/unitfile.h"

namespace quellmar {

std::array<std::uint8_t, kUnitHeaderSize> UnitHeader::Encode() const {
    return {kSignature0, kSignature1, lastIndex, index};
}

std::optional<UnitHeader> UnitHeader::Decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kUnitHeaderSize || bytes[0] != kSignature0 || bytes[1] != kSignature1) {
        return std::nullopt;
    }
    // Bytes past the fourth are ignored. Byte 2 is the last index and byte 3 the member's own
    // index, in the order Encode writes them.
    return UnitHeader{bytes[2], bytes[3]};
}

std::string MemberSuffix(std::uint64_t index) {
    return std::string(kMemberSuffixStart) + std::to_string(index);
}

std::string MemberPath(std::string_view base, std::uint64_t index) {
    std::string path(base);
    path += MemberSuffix(index);
    return path;
}

std::string JoinBasePath(std::string_view memberPath, PathStyle style) {
    PathParts parts = SplitPath(memberPath, style);
    return parts.drive + parts.dir + parts.name;
}

std::string SplitBasePath(std::string_view destDir, std::string_view srcPath, PathStyle style) {
    std::string base(destDir);
    base += PathSeparator(style);
    base += FileNameOf(srcPath, style);
    return base;
}

std::string SidecarPath(std::string_view base) {
    std::string path(base);
    path += ".sha256";
    return path;
}

bool IsNameOfSet(std::string_view name, std::string_view baseName) {
    if (!name.starts_with(baseName)) {
        return false;
    }
    name.remove_prefix(baseName.size());
    if (name == ".sha256") {
        return true;
    }
    // After the base name must come ".fs0" plus one to three digits. So ".fs0" alone and
    // ".fs01000" are refused, while ".fs0255" passes.
    if (!name.starts_with(".fs0") || name.size() == 4 || name.size() > 4 + 3) {
        return false;
    }
    name.remove_prefix(4);
    if (name.size() > 1 && name.front() == '0') {
        return false; // ".fs00" is index 0; ".fs001" is no member's name
    }
    return name.find_first_not_of("0123456789") == std::string_view::npos;
}

std::uint64_t UnitCount(std::uint64_t srcLen, std::uint64_t unitSize) {
    if (srcLen == 0 || unitSize == 0) {
        return 0;
    }
    // E.g. 10 bytes at unit 4 gives 2 full members plus 1 for the 2 bytes left over, so 3.
    return srcLen / unitSize + (srcLen % unitSize != 0 ? 1 : 0);
}

SetShapeCheck CheckSetShape(std::uint64_t srcLen, std::uint64_t unitSize) {
    if (srcLen == 0) {
        return SetShapeCheck::EmptySource;
    }
    if (unitSize == 0) {
        return SetShapeCheck::NoUnit;
    }
    if (unitSize > srcLen) {
        return SetShapeCheck::UnitLargerThanSource;
    }
    // (srcLen - 1) / unitSize is the last member's index. 256 bytes at unit 1 gives index 255 and
    // fits; 257 bytes gives 256, which is too many.
    return (srcLen - 1) / unitSize >= kMaxSetMembers ? SetShapeCheck::TooManyMembers : SetShapeCheck::Fits;
}

} // namespace quellmar
