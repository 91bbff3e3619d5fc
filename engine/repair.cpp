// The repair of a set: its lost members rebuilt at their names, its damaged or missing recovery
// files written anew, from the pieces the planner found, and committed like a split's files.
#include "engine/cfgfileop.h"

#include "engine/messages.h"
#include "engine/opsupport.h"
#include "engine/recovery/planner.h"
#include "engine/transaction.h"
#include "engine/unitfile.h"

#include <cerrno>
#include <optional>
#include <vector>

namespace quellmar {

namespace {

// A file the repair writes: a member or a recovery file, at its own name in the set's folder.
struct RepairTarget {
    bool recoveryFile = false;
    std::uint32_t index = 0;
    std::string path;
    std::string name;
    std::optional<sys::FileInfo> older; // what is at the name now; none when it is free
    std::string temp;
    sys::File file;
};

} // namespace

// Plans first (the folder repaired of dead runs before), then claims the names it writes, checks
// they still hold what the plan saw, and rebuilds into temporaries of the run. Every piece read is
// checked against what the plan found and every rebuilt member against its recorded digest while
// it is written; the new files are flushed, then take their names in one commit. A damaged member
// is replaced (moved aside until the commit completes), never written in place; a name that holds
// something other than a regular file is not touched and stops the repair.
int TCFGFILEOP::RepairFiles(const char* path) {
    repair_ = RepairResult{};
    if (path == nullptr || *path == '\0') {
        return Fail(msg::kNoSetName);
    }
    const std::optional<std::string> base = recovery::SetBaseOf(path);
    if (!base) {
        return Fail(msg::NotASetFileName(path));
    }
    repair_.base = *base;
    const std::string folderPath = sys::FolderOf(*base);
    RepairFolders({folderPath}, notes_);

    recovery::SetPlan plan;
    std::string error;
    recovery::PlanOptions planOptions;
    planOptions.cancel = cancel_;
    if (const int err = recovery::PlanSet(*base, plan, error, planOptions)) {
        if (err == ECANCELED) {
            error_ = msg::kRepairCancelled;
            return ERR_CANCELLED;
        }
        return Fail(error);
    }
    repair_.notes = plan.notes;
    repair_.noRecord = plan.record == recovery::RecordSource::None;

    bool anyMissing = false;
    std::vector<RepairTarget> targets;
    for (const recovery::MemberCheck& m : plan.members) {
        if (m.state == recovery::MemberState::Damaged || m.state == recovery::MemberState::Missing) {
            anyMissing = anyMissing || m.state == recovery::MemberState::Missing;
            RepairTarget t;
            t.index = m.index;
            t.path = m.path;
            targets.push_back(std::move(t));
        } else if (m.state == recovery::MemberState::FoundElsewhere) {
            repair_.notes.push_back(MemberPath(*base, m.index) + "：" + msg::FoundUnder(m.foundPath));
        }
    }
    if (plan.members.empty()) {
        error_ = msg::SetNotFound(*base);
        return ERR_UNIT_MISSING;
    }
    if (plan.Lost() > 0 && !plan.Rebuildable()) {
        repair_.lostNames = plan.LostNames();
        repair_.more = plan.MoreNeeded();
        error_ = repair_.noRecord
                     ? msg::LostWithoutRecord(plan.LostNames())
                     : msg::NotEnoughRecovery(plan.LostNames(), plan.UsableRecovery(), plan.MoreNeeded());
        return anyMissing ? ERR_UNIT_MISSING : ERR_FAIL;
    }
    // Recovery files the set's record tells of that are damaged or not there are written anew
    // (from a sound header of the set's); one of another set keeps its name and is left alone.
    if (plan.Rebuildable() && plan.recordHeader) {
        for (const recovery::RecoveryCheck& c : plan.recovery) {
            if (c.state == recovery::RecoveryState::Damaged || c.state == recovery::RecoveryState::Missing) {
                RepairTarget t;
                t.recoveryFile = true;
                t.index = c.index;
                t.path = c.path;
                targets.push_back(std::move(t));
            }
        }
    }
    if (targets.empty()) {
        return 0;
    }

    // The names, as they are before the claim and after it.
    const auto look = [&](std::vector<RepairTarget>& all) {
        for (RepairTarget& t : all) {
            t.name = sys::NameOf(t.path);
            sys::FileInfo there;
            t.older.reset();
            if (sys::Lstat(t.path, there) == 0) {
                if (!there.regular) {
                    return Fail(msg::CannotReplaceNonFile(t.path));
                }
                t.older = there;
            }
        }
        return 0;
    };
    if (look(targets) != 0) {
        return ERR_FAIL;
    }
    const std::vector<std::optional<sys::FileInfo>> seen = [&] {
        std::vector<std::optional<sys::FileInfo>> v;
        for (const RepairTarget& t : targets) {
            v.push_back(t.older);
        }
        return v;
    }();
    FolderClaim claim{folderPath, {}};
    for (const RepairTarget& t : targets) {
        claim.names.push_back(t.name);
    }
    Transaction tx(notes_);
    std::vector<std::size_t> txFolder;
    if (tx.Claim({claim}, txFolder) != 0) {
        return Fail(tx.Error());
    }
    if (look(targets) != 0) {
        return ERR_FAIL;
    }
    for (std::size_t k = 0; k < targets.size(); ++k) {
        const bool same = seen[k].has_value() == targets[k].older.has_value() &&
                          (!seen[k] || seen[k]->id == targets[k].older->id);
        if (!same) {
            return Fail(msg::ChangedMeanwhile(targets[k].path));
        }
    }

    // New files take the permissions of the file they replace, or of an intact member.
    std::uint32_t newMode = 0644;
    for (const recovery::MemberCheck& m : plan.members) {
        sys::FileInfo info;
        if (m.state == recovery::MemberState::Intact && sys::Lstat(m.path, info) == 0) {
            newMode = (info.mode & 0777) | 0600;
            break;
        }
    }
    std::vector<recovery::RebuildTarget> rebuild;
    for (RepairTarget& t : targets) {
        const std::string role = (t.recoveryFile ? "r" : "m") + std::to_string(t.index);
        if (tx.CreateTemp(txFolder.front(), role, t.file, t.temp) != 0) {
            return Fail(t.recoveryFile ? msg::CannotCreateRecoveryFile(t.path, tx.Error())
                                       : msg::CannotCreateMember(t.path, tx.Error()));
        }
        if (int err = sys::SetMode(t.file, t.older ? t.older->mode : newMode)) {
            return Fail(msg::CannotSetMode(t.path, err));
        }
        rebuild.push_back(recovery::RebuildTarget{t.recoveryFile, t.index, &t.file});
    }

    detail::Tracker tracker(progress_, cancel_);
    tracker.Begin(plan.shape->PieceLength());
    std::uint64_t reported = 0;
    recovery::RebuildOptions options;
    options.cancel = cancel_;
    options.progress = [&](std::uint64_t done) {
        if (done > reported) {
            tracker.Add(done - reported);
            reported = done;
        }
    };
    if (const int err = recovery::RebuildFromPlan(plan, rebuild, error, options)) {
        if (err == ECANCELED) {
            error_ = msg::kRepairCancelled;
            return ERR_CANCELLED;
        }
        return Fail(error);
    }
    // On storage before the names change: a damaged file is only given up for a sound one.
    for (RepairTarget& t : targets) {
        if (int err = sys::Sync(t.file); err != 0 || (err = t.file.Close()) != 0) {
            return Fail(t.recoveryFile ? msg::RecoveryWriteFailed(t.path, err)
                                       : msg::RebuiltWriteFailed(t.path, msg::ErrorReason(err)));
        }
    }
    if (tracker.Cancelled()) {
        error_ = msg::kRepairCancelled;
        return ERR_CANCELLED;
    }
    for (const RepairTarget& t : targets) {
        tx.Replace(txFolder.front(), t.name, t.temp,
                   t.older ? std::optional<sys::FileId>(t.older->id) : std::nullopt);
    }
    if (tx.Commit(nullptr) != 0) {
        return Fail(tx.Error());
    }
    if (const int err = tx.SyncError()) {
        repair_.notOnDisk = msg::NamesNotOnDisk(folderPath, err);
    }
    for (const RepairTarget& t : targets) {
        (t.recoveryFile ? repair_.rewritten : repair_.rebuilt).push_back(t.path);
    }
    tracker.End();
    return 0;
}

} // namespace quellmar
