/*
 * Runs the pre-split checks in a fixed order and records the first failure in plan.check, leaving
 * the later fields unset. The source is opened to read its current size and stamp. The unit size
 * then gives the member count, and the base path gives the member and sidecar paths. Finally it
 * gathers the paths that already exist.
 */
#include "engine/splitplan.h"

#include "engine/transaction.h"
#include "engine/unitfile.h"

namespace quellmar {

SplitPlan PlanSplit(std::string_view src, std::string_view destDir, std::optional<std::uint64_t> unitSize) {
    SplitPlan plan;
    if (src.empty() || destDir.empty()) {
        plan.check = SplitCheck::Conditions;
        return plan;
    }
    RepairFolders({sys::FolderOf(std::string(src)), std::string(destDir)}, plan.notes);
    sys::File file;
    sys::FileInfo info;
    if (int err = sys::OpenRegularForReading(std::string(src), file, info)) {
        plan.check = SplitCheck::SourceUnreadable;
        plan.sourceError = err;
        return plan;
    }
    plan.srcLen = info.size;
    plan.source = StampOf(info);
    // An empty source is refused as Conditions, before the unit size is even looked at.
    if (plan.srcLen == 0) {
        plan.check = SplitCheck::Conditions;
        return plan;
    }
    if (!unitSize) {
        plan.check = SplitCheck::UnitSizeInvalid;
        return plan;
    }
    plan.unitSize = *unitSize;
    // A unit of at least the whole source makes no split: srcLen 100 with unitSize 100 is refused.
    if (plan.unitSize == 0 || plan.unitSize >= plan.srcLen) {
        plan.check = SplitCheck::UnitTooLarge;
        return plan;
    }
    plan.count = UnitCount(plan.srcLen, plan.unitSize);
    if (plan.count > kMaxOfferedMembers) {
        plan.check = SplitCheck::TooManyMembers;
        return plan;
    }
    plan.base = SplitBasePath(destDir, src);
    plan.sidecar = SidecarPath(plan.base);
    for (std::uint64_t i = 0; i < plan.count; ++i) {
        plan.members.push_back(MemberPath(plan.base, i));
    }
    for (const std::string& path : plan.members) {
        sys::FileInfo there;
        if (sys::Lstat(path, there) == 0) {
            plan.existing.push_back(path);
        }
    }
    // Existing paths list the planned members in index order, then higher-indexed ones, then the
    // sidecar.
    const std::vector<std::string> beyond = OlderMembersBeyond(plan.base, plan.count);
    plan.existing.insert(plan.existing.end(), beyond.begin(), beyond.end());
    sys::FileInfo there;
    if (sys::Lstat(plan.sidecar, there) == 0) {
        plan.existing.push_back(plan.sidecar);
    }
    return plan;
}

std::vector<std::string> OlderMembersBeyond(std::string_view base, std::uint64_t count) {
    std::vector<std::string> paths;
    // Indices from count up to kMaxSetMembers are probed; only regular files or symlinks count
    // here.
    for (std::uint64_t i = count; i < kMaxSetMembers; ++i) {
        const std::string path = MemberPath(base, i);
        sys::FileInfo there;
        if (sys::Lstat(path, there) == 0 && (there.regular || there.type == sys::FileType::Symlink)) {
            paths.push_back(path);
        }
    }
    return paths;
}

} // namespace quellmar
