// The checks before a split, in the order the split page makes them, shared by every front end:
// each turns the plan's refusal into its own words, and the count, the names and what already
// exists under them come from here. The source is measured anew each time a plan is made, so
// that a path edited by hand is judged by the file it names now; and the folders of the source
// and of the set are repaired first (transaction.h), so that what exists is what a dead run's
// repair leaves, not what it was in the middle of.
#pragma once

#include "engine/ops/cfgfileop.h"
#include "engine/ops/room.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar {

enum class SplitCheck {
    Ok,
    Conditions,       // no source or no destination given, or an empty source
    SourceUnreadable, // the source cannot be opened and measured (sourceError says why)
    UnitSizeInvalid,  // the size given is no size (nullopt)
    UnitTooLarge,     // a unit size of 0, or not smaller than the source
    TooManyMembers,   // more members than a set offers (count says how many)
    TooFewParts,      // a number of parts below two
    PartsImpossible,  // no unit size gives exactly that number of parts (unitSize and count say
                      // what the nearest does)
    FileTooLarge,     // a member larger than the destination's file system holds (room says more)
    NoRoom,           // the set needs more room than the destination has left (room says how much)
    TooManyRecovery,  // more recovery files than the set's members leave room for (maxRecovery)
};

struct SplitPlan {
    SplitCheck check = SplitCheck::Ok;
    int sourceError = 0;
    std::uint64_t srcLen = 0;
    std::uint64_t unitSize = 0;
    std::uint64_t count = 0; // known from TooManyMembers on
    std::string base;
    std::vector<std::string> members;  // the paths the set will have, in index order
    std::string sidecar;               // the checksum file's path beside the set
    std::vector<std::string> recovery; // the recovery files the split writes, in index order
    std::uint32_t recoveryAsked = 0;   // how many recovery files the split is to write
    std::uint32_t maxRecovery = 0;     // the most recovery files a set of `count` members can have
    // The paths of those (members, recovery files and the checksum file) that exist already, and
    // of the older set's members beyond the new set's last and its recovery files beyond the new
    // set's; a split replaces or takes away all of them, so the front ends ask first.
    std::vector<std::string> existing;
    FileStamp source;               // the source as measured now
    RoomCheck room;                 // the destination's room for the set (and its checksum file)
    std::vector<std::string> notes; // what the repair of the folders found, one line each
};

// The plan of a split into members of `unitSize` payload bytes (none: the size given is no size),
// with a checksum file beside them when `checksum`, and `recovery` recovery files (which bring
// the checksum file with them).
SplitPlan PlanSplit(std::string_view src, std::string_view destDir, std::optional<std::uint64_t> unitSize,
                    bool checksum = false, std::uint32_t recovery = 0);
// The plan of a split into `parts` members: the unit size is the one that gives that many, the
// last member possibly shorter (UnitSizeForParts).
SplitPlan PlanSplitIntoParts(std::string_view src, std::string_view destDir, std::uint64_t parts,
                             bool checksum = false, std::uint32_t recovery = 0);

// The unit size that cuts `srcLen` bytes into exactly `parts` members, the last possibly shorter:
// the smallest unit size that needs no more than `parts` members. It gives fewer when the source
// has fewer bytes than parts, or when it is so short that the count jumps over `parts` (10 bytes
// make 5 members of 2 bytes or 10 of 1, never 6); UnitCount() tells.
std::uint64_t UnitSizeForParts(std::uint64_t srcLen, std::uint64_t parts);
// The unit size of a split of `srcLen` bytes into `parts` members, where PlanSplitIntoParts would
// take that number (2 to 254 members, and exactly that many); none where it would refuse it.
std::optional<std::uint64_t> PartsUnitSize(std::uint64_t srcLen, std::uint64_t parts);

// The members of an older set of the base path `base` beyond a new set of `count` members: every
// file (or symbolic link) there at a member name of the base with a higher index. They are pieces
// of the set the new one replaces, and go with it.
std::vector<std::string> OlderMembersBeyond(std::string_view base, std::uint64_t count);
// The recovery files of an older set of the base path `base` from index `from` on: every file (or
// symbolic link) there at a recovery file's name with that index or a higher one. A split that
// writes fewer takes them away: they belong to the set it replaces.
std::vector<std::string> OlderRecoveryFiles(std::string_view base, std::uint32_t from);

} // namespace quellmar
