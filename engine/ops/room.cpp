/*
 * Sums the bytes that a split or a join will write, then sets them against the volume that
 * receives them. CheckSplitRoom and CheckJoinRoom build the list of file sizes and find the target
 * volume. CheckRoom applies the single rule to that list. RoomRefusalText turns the verdict into
 * the user's message. A FileTooLarge split verdict also carries the largest unit size that would
 * fit.
 */
#include "engine/ops/room.h"

#include "engine/format/sha256.h"
#include "engine/format/unitfile.h"
#include "engine/recovery/recoveryfile.h"
#include "engine/recovery/setsidecar.h"
#include "engine/text/messages.h"

#include <algorithm>
#include <limits>

namespace quellmar {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Sums that would pass the 64-bit maximum stay at the maximum, so a huge total still compares as
// larger than any free space instead of wrapping to a small number.
std::uint64_t AddCapped(std::uint64_t a, std::uint64_t b) {
    return a > kMax - b ? kMax : a + b;
}

// `size` rounded up to whole blocks of `block` bytes (unchanged when the block is not known).
std::uint64_t InBlocks(std::uint64_t size, std::uint64_t block) {
    // Example: size 5000 with 4096-byte blocks is 5000 - 904 + 4096 = 8192.
    if (block <= 1 || size % block == 0) {
        return size;
    }
    return AddCapped(size - size % block, block);
}

// The volume of `folder`; one that cannot be asked says nothing, and so limits nothing.
sys::VolumeInfo VolumeOf(const std::string& folder) {
    sys::VolumeInfo volume;
    if (sys::QueryVolume(folder, volume) != 0) {
        volume = sys::VolumeInfo{};
    }
    return volume;
}

} // namespace

RoomCheck CheckRoom(const sys::VolumeInfo& volume, const std::vector<std::uint64_t>& files) {
    RoomCheck check;
    // The per-file limit is checked before free space, and only on FAT; an empty list gives
    // largest 0 and needed 0, which always fits.
    if (volume.fat) {
        const std::uint64_t largest = files.empty() ? 0 : *std::max_element(files.begin(), files.end());
        if (largest > kFatMaxFileSize) {
            check.verdict = RoomCheck::Verdict::FileTooLarge;
            check.largestFile = largest;
            check.fileLimit = kFatMaxFileSize;
            return check;
        }
    }
    // With free space unknown, only the FAT limit above can refuse.
    if (!volume.freeKnown) {
        return check;
    }
    std::uint64_t needed = 0;
    for (const std::uint64_t size : files) {
        needed = AddCapped(needed, InBlocks(size, volume.blockSize));
    }
    if (needed > volume.freeBytes) {
        check.verdict = RoomCheck::Verdict::NoRoom;
        check.freeBytes = volume.freeBytes;
        check.neededBytes = needed;
    }
    return check;
}

RoomCheck CheckSplitRoom(const std::string& folder, std::uint64_t srcLen, std::uint64_t unitSize,
                         bool checksum, std::string_view srcName, std::uint32_t recovery) {
    std::vector<std::uint64_t> files;
    if (unitSize > 0) {
        // One size per member, each header plus its payload; 10 bytes in units of 4 give payloads
        // 4, 4 and 2.
        for (std::uint64_t offset = 0; offset < srcLen; offset += std::min(unitSize, srcLen - offset)) {
            files.push_back(kUnitHeaderSize + std::min(unitSize, srcLen - offset));
            // The list stops at kMaxSetMembers + 1 entries, which bounds the work for an absurd
            // unit size while still exceeding the limit.
            if (files.size() > kMaxSetMembers) {
                break; // no set is that large: the split refuses it for its count
            }
        }
    }
    const std::optional<recovery::SetShape> shape = recovery::SetShape::Of(srcLen, unitSize);
    // A recovery file is its header (the base name and a digest per member) and a unit of payload.
    if (recovery > 0 && shape) {
        // The header is sized with default digests, one per member, so its size matches the real
        // header.
        recovery::RecoveryHeader header;
        header.shape = *shape;
        header.baseName = std::string(srcName);
        header.memberDigests.resize(shape->Members());
        for (std::uint32_t r = 0; r < recovery; ++r) {
            files.push_back(header.Size() + unitSize);
        }
    }
    if (checksum) {
        std::uint64_t bytes = SidecarLine(Digest{}, srcName).size(); // every digest has one length
        if (shape) {
            const std::vector<Digest> digests(shape->Members());
            // The set lines are sized from placeholder digests of the right count.
            bytes += recovery::SidecarSetLines(srcName, *shape, digests).size();
        }
        files.push_back(bytes);
    }
    RoomCheck check = CheckRoom(VolumeOf(folder), files);
    // Only a split fills largestUnit, so RoomRefusalText can tell it apart from a join.
    if (check.verdict == RoomCheck::Verdict::FileTooLarge) {
        check.largestUnit = LargestUnitFor(check.fileLimit);
    }
    return check;
}

RoomCheck CheckJoinRoom(const std::string& outPath, std::uint64_t bytes) {
    return CheckJoinRoom(outPath, std::vector<std::uint64_t>{bytes});
}

RoomCheck CheckJoinRoom(const std::string& outPath, const std::vector<std::uint64_t>& files) {
    // The data goes where a symbolic link at the output leads.
    std::string target = outPath;
    sys::FileInfo info;
    if (sys::Lstat(outPath, info) == 0 && info.type == sys::FileType::Symlink &&
        sys::ResolvePath(outPath, target) != 0) {
        // A link that cannot be resolved is measured at its own folder instead.
        target = outPath;
    }
    return CheckRoom(VolumeOf(FolderOf(target)), files);
}

std::optional<std::uint64_t> MaxFileSizeIn(const std::string& folder) {
    // An empty folder is answered without asking any volume.
    if (folder.empty() || !VolumeOf(folder).fat) {
        return std::nullopt;
    }
    return kFatMaxFileSize;
}

std::uint64_t LargestUnitFor(std::uint64_t maxFileSize) {
    // 0 when the header alone reaches the limit; RoomRefusalText then words the refusal as a
    // join's.
    return maxFileSize > kUnitHeaderSize ? maxFileSize - kUnitHeaderSize : 0;
}

std::string RoomRefusalText(const RoomCheck& check) {
    switch (check.verdict) {
    case RoomCheck::Verdict::Fits:
        return "";
    case RoomCheck::Verdict::NoRoom:
        return msg::NoRoom(check.freeBytes, check.neededBytes);
    case RoomCheck::Verdict::FileTooLarge:
        return check.largestUnit > 0 ? msg::UnitTooLargeForFat(check.largestUnit)
                                     : msg::JoinTooLargeForFat(check.largestFile, check.fileLimit);
    }
    // Reached only for a verdict outside the three named values.
    return "";
}

} // namespace quellmar
