// Whether what a split or a join is about to write fits where it goes: the room left on the file
// system that receives it, and the largest file that file system holds. Asked once, before the
// first byte is written, by the split's plan, the split and the join alike. Where the file system
// does not say how much room it has, the answer is that everything fits: the run then goes on and
// meets a full disk as it always could.
#pragma once

#include "engine/platform/sysfile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar {

// The largest file a FAT file system holds: its lengths are 32 bits, so 4 GiB less one byte.
inline constexpr std::uint64_t kFatMaxFileSize = 0xFFFFFFFFu;

struct RoomCheck {
    enum class Verdict {
        Fits,
        FileTooLarge, // a file is larger than the file system holds
        NoRoom,       // the files need more room than is left
    };
    Verdict verdict = Verdict::Fits;
    std::uint64_t freeBytes = 0;   // NoRoom: the room left
    std::uint64_t neededBytes = 0; // NoRoom: the room the files take, in whole blocks
    std::uint64_t largestFile = 0; // FileTooLarge: the largest file asked for
    std::uint64_t fileLimit = 0;   // FileTooLarge: the largest file the file system holds
    // FileTooLarge for a split: the largest unit size whose members fit; 0 for a join.
    std::uint64_t largestUnit = 0;

    bool Fits() const { return verdict == Verdict::Fits; }
};

// The rule itself: files of the sizes `files`, all written into one file system described by
// `volume`. The largest file is checked first, then the room they take together, each file
// counted in whole blocks.
RoomCheck CheckRoom(const sys::VolumeInfo& volume, const std::vector<std::uint64_t>& files);

// What a split of `srcLen` bytes into members of `unitSize` payload bytes writes into `folder`:
// the members, `recovery` recovery files and, with `checksum`, the checksum file of the source
// named `srcName` (its line, the set's shape line and a line for each member).
RoomCheck CheckSplitRoom(const std::string& folder, std::uint64_t srcLen, std::uint64_t unitSize,
                         bool checksum, std::string_view srcName, std::uint32_t recovery = 0);
// What a join of `bytes` bytes into `outPath` writes (into the folder of the file a symbolic link
// at `outPath` names, where it is one).
RoomCheck CheckJoinRoom(const std::string& outPath, std::uint64_t bytes);
// The same for a join that also writes other files beside the output (members it rebuilds into
// temporaries): `files` are the sizes of all of them, the output's included.
RoomCheck CheckJoinRoom(const std::string& outPath, const std::vector<std::uint64_t>& files);

// The largest file the file system that holds `folder` takes, where it sets a limit this program
// knows of (FAT); none elsewhere, or when it cannot be asked.
std::optional<std::uint64_t> MaxFileSizeIn(const std::string& folder);
// The largest unit size whose members (header and payload) are files of at most `maxFileSize`.
std::uint64_t LargestUnitFor(std::uint64_t maxFileSize);

// The refusal in the user's words: both figures, or the limit and the largest size that fits.
std::string RoomRefusalText(const RoomCheck& check);

} // namespace quellmar
