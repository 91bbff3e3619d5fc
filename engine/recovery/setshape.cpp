/*
 * Derives a split's member count and payload sizes from the source length and unit size. Of()
 * admits only shapes that CheckSetShape reports as fitting, and Valid() rebuilds through Of(), so
 * a hand-filled lastIndex is checked against the same rule.
 */
#include "engine/recovery/setshape.h"

#include "engine/format/unitfile.h"
#include "engine/recovery/gf256.h"

namespace quellmar::recovery {

std::optional<SetShape> SetShape::Of(std::uint64_t sourceLength, std::uint64_t unitSize) {
    if (CheckSetShape(sourceLength, unitSize) != SetShapeCheck::Fits) {
        return std::nullopt;
    }
    // Example: 1073741824 bytes at 104857600 give 1073741823 / 104857600 = 10, so 11 members.
    return SetShape{sourceLength, unitSize, static_cast<std::uint32_t>((sourceLength - 1) / unitSize)};
}

bool SetShape::Valid() const {
    const std::optional<SetShape> made = Of(sourceLength, unitSize);
    return made && made->lastIndex == lastIndex;
}

std::uint64_t SetShape::PayloadOf(std::uint32_t index) const {
    if (index < lastIndex) {
        return unitSize;
    }
    if (index == lastIndex) {
        return sourceLength - std::uint64_t{lastIndex} * unitSize;
    }
    return 0;
}

std::uint64_t SetShape::MemberFileSize(std::uint32_t index) const {
    return kUnitHeaderSize + PayloadOf(index);
}

std::uint32_t MaxRecoveryFiles(std::uint32_t members) {
    return members >= kMaxCodePieces ? 0 : kMaxCodePieces - members;
}

} // namespace quellmar::recovery
