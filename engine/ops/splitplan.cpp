/*
 * Builds the plan for a split in two stages. MeasureSource checks that both paths were given,
 * repairs the source's and the destination's folders, and measures the source. PlanMembers then
 * checks the unit size, the member count, the recovery count and the destination's room, and lists
 * the member, recovery and checksum paths along with every path already there. PlanSplit takes a
 * unit size as given, while PlanSplitIntoParts derives one from a part count. Each check records
 * its refusal in plan.check and returns, so the fields later checks would fill stay empty.
 */
#include "engine/ops/splitplan.h"

#include "engine/format/unitfile.h"
#include "engine/recovery/recoveryfile.h"
#include "engine/transaction/transaction.h"

namespace quellmar {

namespace {

// The checks that need no unit size yet: the fields, then the source, measured now. False when
// the plan is refused already.
bool MeasureSource(std::string_view src, std::string_view destDir, SplitPlan& plan) {
    if (src.empty() || destDir.empty()) {
        plan.check = SplitCheck::Conditions;
        return false;
    }
    // Runs before the source is opened, and also when the open then fails, so its notes are kept
    // either way.
    RepairFolders({FolderOf(src), std::string(destDir)}, plan.notes);
    sys::File file;
    sys::FileInfo info;
    if (int err = sys::OpenRegularForReading(std::string(src), file, info)) {
        plan.check = SplitCheck::SourceUnreadable;
        plan.sourceError = err;
        return false;
    }
    plan.srcLen = info.size;
    plan.source = StampOf(info);
    // An empty source is refused only after measuring, so srcLen and the source stamp are still
    // filled.
    if (plan.srcLen == 0) {
        plan.check = SplitCheck::Conditions;
        return false;
    }
    return true;
}

// The checks of a unit size, the names, what exists under them, and the room where they go.
void PlanMembers(std::string_view src, std::string_view destDir, bool checksum, std::uint32_t recovery,
                 SplitPlan& plan) {
    // A unit size equal to the source length is refused too: 100 bytes in units of 100 would make
    // one member.
    if (plan.unitSize == 0 || plan.unitSize >= plan.srcLen) {
        plan.check = SplitCheck::UnitTooLarge;
        return;
    }
    plan.count = UnitCount(plan.srcLen, plan.unitSize);
    if (plan.count > kMaxOfferedMembers) {
        plan.check = SplitCheck::TooManyMembers;
        return;
    }
    plan.recoveryAsked = recovery;
    // By now count is at most kMaxOfferedMembers, and the recovery limit is derived from that
    // member count.
    plan.maxRecovery = recovery::MaxRecoveryFiles(static_cast<std::uint32_t>(plan.count));
    if (recovery > plan.maxRecovery) {
        plan.check = SplitCheck::TooManyRecovery;
        return;
    }
    const std::string base = SplitBasePath(destDir, src);
    // Asking for recovery files brings the checksum file, so the room check counts a sidecar even
    // when checksum is false.
    const bool sidecar = checksum || recovery > 0;
    plan.room =
        CheckSplitRoom(FolderOf(base), plan.srcLen, plan.unitSize, sidecar, FileNameOf(src), recovery);
    switch (plan.room.verdict) {
    case RoomCheck::Verdict::Fits:
        break;
    case RoomCheck::Verdict::FileTooLarge:
        plan.check = SplitCheck::FileTooLarge;
        return;
    case RoomCheck::Verdict::NoRoom:
        plan.check = SplitCheck::NoRoom;
        return;
    }
    plan.base = base;
    plan.sidecar = SidecarPath(plan.base);
    for (std::uint64_t i = 0; i < plan.count; ++i) {
        plan.members.push_back(MemberPath(plan.base, i));
    }
    // Anything Lstat finds at a member name is listed, of whatever type, unlike the
    // regular-file-or-link filter of OlderMembersBeyond.
    for (const std::string& path : plan.members) {
        sys::FileInfo there;
        if (sys::Lstat(path, there) == 0) {
            plan.existing.push_back(path);
        }
    }
    // Adds the members with an index of count or higher that an older, larger set left behind.
    const std::vector<std::string> beyond = OlderMembersBeyond(plan.base, plan.count);
    plan.existing.insert(plan.existing.end(), beyond.begin(), beyond.end());
    for (std::uint32_t r = 0; r < recovery; ++r) {
        plan.recovery.push_back(recovery::RecoveryPath(plan.base, r));
    }
    // Every recovery file there is replaced or, beyond the new set's, taken away.
    const std::vector<std::string> olderRecovery = OlderRecoveryFiles(plan.base, 0);
    plan.existing.insert(plan.existing.end(), olderRecovery.begin(), olderRecovery.end());
    sys::FileInfo there;
    if (sys::Lstat(plan.sidecar, there) == 0) {
        plan.existing.push_back(plan.sidecar);
    }
}

} // namespace

SplitPlan PlanSplit(std::string_view src, std::string_view destDir, std::optional<std::uint64_t> unitSize,
                    bool checksum, std::uint32_t recovery) {
    SplitPlan plan;
    if (!MeasureSource(src, destDir, plan)) {
        return plan;
    }
    // A missing unit size is refused after measuring, so the caller still gets srcLen to suggest
    // one.
    if (!unitSize) {
        plan.check = SplitCheck::UnitSizeInvalid;
        return plan;
    }
    plan.unitSize = *unitSize;
    PlanMembers(src, destDir, checksum, recovery, plan);
    return plan;
}

std::vector<std::string> OlderMembersBeyond(std::string_view base, std::uint64_t count) {
    std::vector<std::string> paths;
    // Probes every index up to kMaxSetMembers. A directory at a member name is left out.
    for (std::uint64_t i = count; i < kMaxSetMembers; ++i) {
        const std::string path = MemberPath(base, i);
        sys::FileInfo there;
        if (sys::Lstat(path, there) == 0 && (there.regular || there.type == sys::FileType::Symlink)) {
            paths.push_back(path);
        }
    }
    return paths;
}

std::vector<std::string> OlderRecoveryFiles(std::string_view base, std::uint32_t from) {
    std::vector<std::string> paths;
    // Starts at `from`, so PlanMembers' call with 0 lists every existing recovery file, including
    // those the new set overwrites.
    for (std::uint32_t r = from; r < kMaxSetMembers; ++r) {
        const std::string path = recovery::RecoveryPath(base, r);
        sys::FileInfo there;
        if (sys::Lstat(path, there) == 0 && (there.regular || there.type == sys::FileType::Symlink)) {
            paths.push_back(path);
        }
    }
    return paths;
}

SplitPlan PlanSplitIntoParts(std::string_view src, std::string_view destDir, std::uint64_t parts,
                             bool checksum, std::uint32_t recovery) {
    SplitPlan plan;
    if (!MeasureSource(src, destDir, plan)) {
        return plan;
    }
    // Zero or one part is no split.
    if (parts < 2) {
        plan.check = SplitCheck::TooFewParts;
        return plan;
    }
    if (parts > kMaxOfferedMembers) {
        plan.check = SplitCheck::TooManyMembers;
        // The count reported is the one asked for, since no unit size was derived.
        plan.count = parts;
        return plan;
    }
    plan.unitSize = UnitSizeForParts(plan.srcLen, parts);
    // For 10 bytes in 6 parts, the unit is ceil(10/6) = 2, which gives 5 members, not 6. The plan
    // is refused with count 5 and unitSize 2.
    if (const std::uint64_t count = UnitCount(plan.srcLen, plan.unitSize); count != parts) {
        plan.check = SplitCheck::PartsImpossible;
        plan.count = count;
        return plan;
    }
    PlanMembers(src, destDir, checksum, recovery, plan);
    return plan;
}

std::optional<std::uint64_t> PartsUnitSize(std::uint64_t srcLen, std::uint64_t parts) {
    // Applies the same checks as PlanSplitIntoParts, without opening any file.
    if (srcLen == 0 || parts < 2 || parts > kMaxOfferedMembers) {
        return std::nullopt;
    }
    const std::uint64_t unit = UnitSizeForParts(srcLen, parts);
    return UnitCount(srcLen, unit) == parts ? std::optional(unit) : std::nullopt;
}

// For 10 bytes in 3 parts: 10 / 3 = 3 with remainder 1, so the unit is 4.
std::uint64_t UnitSizeForParts(std::uint64_t srcLen, std::uint64_t parts) {
    // Guards the division below. A result of 0 is refused by PlanMembers' UnitTooLarge check.
    if (parts == 0) {
        return 0;
    }
    // ceil(srcLen / parts), without overflow near 2^64.
    return srcLen / parts + (srcLen % parts != 0 ? 1 : 0);
}

} // namespace quellmar
