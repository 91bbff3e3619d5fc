// The repair of a set: its lost members rebuilt at their names, its damaged or missing recovery
// files written anew, from the pieces the planner found, and committed like a split's files.
#include "engine/ops/cfgfileop.h"

#include "engine/format/unitfile.h"
#include "engine/ops/opsupport.h"
#include "engine/recovery/planner.h"
#include "engine/text/messages.h"
#include "engine/transaction/transaction.h"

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

// One repair, from the plan to the commit: Run() calls the phases in order, and each keeps what it
// found for the later ones.
//
// A run that may `trust` plans without reading the pieces' contents (PlanOptions::deferContent)
// when something is lost and the set looks rebuildable: the rebuild reads and checks every piece
// once. If a piece then proves not to be what was recorded, the run gives up before anything is
// committed and asks for a run that reads everything first (Untrusted()).
class TCFGFILEOP::RepairRun {
public:
    RepairRun(TCFGFILEOP& op, std::string base, bool trust)
        : op_(op)
        , base_(std::move(base))
        , folderPath_(FolderOf(base_))
        , trust_(trust)
        , tx_(op.notes_)
        , tracker_(op.progress_, op.cancel_) {}

    int Run();
    // The run stopped because a piece it took on trust was not as recorded.
    bool Untrusted() const { return untrusted_; }

private:
    int Plan();
    int ChooseTargets();
    int Look();
    int Claim();
    int CreateTemps();
    int Rebuild();
    int Commit();
    int Cancelled();

    TCFGFILEOP& op_;
    const std::string base_;
    const std::string folderPath_;
    bool trust_;
    bool untrusted_ = false;
    recovery::SetPlan plan_;
    std::vector<RepairTarget> targets_; // the members first, then the recovery files
    Transaction tx_;
    std::vector<std::size_t> txFolder_;
    detail::Tracker tracker_;
};

int TCFGFILEOP::RepairRun::Cancelled() {
    op_.error_ = msg::kRepairCancelled;
    return ERR_CANCELLED;
}

int TCFGFILEOP::RepairRun::Run() {
    if (const int result = detail::RunPhases(*this, {&RepairRun::Plan, &RepairRun::ChooseTargets});
        result != 0) {
        return result;
    }
    if (targets_.empty()) {
        return 0; // whole already
    }
    if (const int result = detail::RunPhases(
            *this, {&RepairRun::Claim, &RepairRun::CreateTemps, &RepairRun::Rebuild, &RepairRun::Commit});
        result != 0) {
        return result;
    }
    for (const RepairTarget& t : targets_) {
        (t.recoveryFile ? op_.repair_.rewritten : op_.repair_.rebuilt).push_back(t.path);
    }
    tracker_.End();
    return 0;
}

// The folder put right of dead runs, then every member and recovery file looked at.
int TCFGFILEOP::RepairRun::Plan() {
    RepairFolders({folderPath_}, op_.notes_);
    std::string error;
    recovery::PlanOptions planOptions;
    planOptions.cancel = op_.cancel_;
    planOptions.deferContent = trust_;
    if (const int err = recovery::PlanSet(base_, plan_, error, planOptions)) {
        return err == ECANCELED ? Cancelled() : op_.Fail(error);
    }
    // Only a rebuild checks what a plan took on trust: with nothing lost, or too much, the set is
    // judged by its contents.
    if (trust_ && (plan_.Lost() == 0 || !plan_.Rebuildable())) {
        trust_ = false;
        planOptions.deferContent = false;
        if (const int err = recovery::PlanSet(base_, plan_, error, planOptions)) {
            return err == ECANCELED ? Cancelled() : op_.Fail(error);
        }
    }
    op_.repair_.notes = plan_.notes;
    op_.repair_.noRecord = plan_.record == recovery::RecordSource::None;
    return 0;
}

// The files to write: the damaged and missing members, when the set has enough to rebuild them,
// and the recovery files the set's record tells of that are damaged or not there (written anew
// from a sound header of the set's; one of another set keeps its name and is left alone).
int TCFGFILEOP::RepairRun::ChooseTargets() {
    RepairResult& result = op_.repair_;
    bool anyMissing = false;
    for (const recovery::MemberCheck& m : plan_.members) {
        if (m.state == recovery::MemberState::Damaged || m.state == recovery::MemberState::Missing) {
            anyMissing = anyMissing || m.state == recovery::MemberState::Missing;
            RepairTarget t;
            t.index = m.index;
            t.path = m.path;
            targets_.push_back(std::move(t));
        } else if (m.state == recovery::MemberState::FoundElsewhere) {
            result.notes.push_back(msg::MemberFoundUnder(MemberPath(base_, m.index), m.foundPath));
        }
    }
    if (plan_.members.empty()) {
        op_.error_ = msg::SetNotFound(base_);
        return ERR_UNIT_MISSING;
    }
    if (plan_.Lost() > 0 && !plan_.Rebuildable()) {
        result.lostNames = plan_.LostNames();
        result.more = plan_.MoreNeeded();
        op_.error_ = result.noRecord ? msg::LostWithoutRecord(plan_.LostNames())
                                     : msg::NotEnoughRecovery(plan_.LostNames(), plan_.UsableRecovery(),
                                                              plan_.MoreNeeded());
        return anyMissing ? ERR_UNIT_MISSING : ERR_FAIL;
    }
    if (plan_.Rebuildable() && plan_.recordHeader) {
        for (const recovery::RecoveryCheck& c : plan_.recovery) {
            if (c.state == recovery::RecoveryState::Damaged || c.state == recovery::RecoveryState::Missing) {
                RepairTarget t;
                t.recoveryFile = true;
                t.index = c.index;
                t.path = c.path;
                targets_.push_back(std::move(t));
            }
        }
    }
    return 0;
}

// What is at each name now; a name that holds something other than a regular file is not touched
// and stops the repair.
int TCFGFILEOP::RepairRun::Look() {
    for (RepairTarget& t : targets_) {
        t.name = FileNameOf(t.path);
        sys::FileInfo there;
        t.older.reset();
        if (sys::Lstat(t.path, there) == 0) {
            if (!there.regular) {
                return op_.Fail(msg::CannotReplaceNonFile(t.path));
            }
            t.older = there;
        }
    }
    return 0;
}

// The names claimed against other runs; they must then still hold what they held.
int TCFGFILEOP::RepairRun::Claim() {
    if (Look() != 0) {
        return ERR_FAIL;
    }
    std::vector<std::optional<sys::FileInfo>> seen;
    FolderClaim claim{folderPath_, {}};
    for (const RepairTarget& t : targets_) {
        seen.push_back(t.older);
        claim.names.push_back(t.name);
    }
    if (tx_.Claim({claim}, txFolder_) != 0) {
        return op_.Fail(tx_.Error());
    }
    if (Look() != 0) {
        return ERR_FAIL;
    }
    for (std::size_t k = 0; k < targets_.size(); ++k) {
        const bool same = seen[k].has_value() == targets_[k].older.has_value() &&
                          (!seen[k] || seen[k]->id == targets_[k].older->id);
        if (!same) {
            return op_.Fail(msg::ChangedMeanwhile(targets_[k].path));
        }
    }
    return 0;
}

// The temporaries of the run; new files take the permissions of the file they replace, or of an
// intact member.
int TCFGFILEOP::RepairRun::CreateTemps() {
    std::uint32_t newMode = 0644;
    for (const recovery::MemberCheck& m : plan_.members) {
        sys::FileInfo info;
        if (m.state == recovery::MemberState::Intact && sys::Lstat(m.path, info) == 0) {
            newMode = (info.mode & 0777) | 0600;
            break;
        }
    }
    for (RepairTarget& t : targets_) {
        std::string role(1, t.recoveryFile ? 'r' : 'm');
        role += std::to_string(t.index);
        if (tx_.CreateTemp(txFolder_.front(), role, t.file, t.temp) != 0) {
            return op_.Fail(t.recoveryFile ? msg::CannotCreateRecoveryFile(t.path, tx_.Error())
                                           : msg::CannotCreateMember(t.path, tx_.Error()));
        }
        if (int err = sys::SetMode(t.file, t.older ? t.older->mode : newMode)) {
            return op_.Fail(msg::CannotSetMode(t.path, err));
        }
    }
    return 0;
}

// Every piece read is checked against what the plan found and every rebuilt member against its
// recorded digest while it is written; the new files are then on storage before the names change:
// a damaged file is only given up for a sound one.
int TCFGFILEOP::RepairRun::Rebuild() {
    std::vector<recovery::RebuildTarget> rebuild;
    for (RepairTarget& t : targets_) {
        rebuild.push_back(recovery::RebuildTarget{t.recoveryFile, t.index, &t.file});
    }
    tracker_.Begin(plan_.shape->PieceLength());
    recovery::RebuildOptions options;
    options.cancel = op_.cancel_;
    options.progress = detail::AddGrowthTo(tracker_);
    std::string error;
    if (const int err = recovery::RebuildFromPlan(plan_, rebuild, error, options)) {
        if (err == EIO && trust_) {
            untrusted_ = true; // a piece is not what the plan took it for
            return ERR_FAIL;
        }
        return err == ECANCELED ? Cancelled() : op_.Fail(error);
    }
    for (RepairTarget& t : targets_) {
        if (int err = sys::Sync(t.file); err != 0 || (err = t.file.Close()) != 0) {
            return op_.Fail(t.recoveryFile ? msg::RecoveryWriteFailed(t.path, err)
                                           : msg::RebuiltWriteFailed(t.path, msg::ErrorReason(err)));
        }
    }
    return tracker_.Cancelled() ? Cancelled() : 0;
}

// A damaged file is replaced (moved aside until the commit completes), never written in place.
int TCFGFILEOP::RepairRun::Commit() {
    for (const RepairTarget& t : targets_) {
        tx_.Replace(txFolder_.front(), t.name, t.temp,
                    t.older ? std::optional<sys::FileId>(t.older->id) : std::nullopt);
    }
    if (tx_.Commit(nullptr) != 0) {
        return op_.Fail(tx_.Error());
    }
    if (const int err = tx_.SyncError()) {
        op_.repair_.notOnDisk = msg::NamesNotOnDisk(folderPath_, err);
    }
    return 0;
}

// Plans first (the folder repaired of dead runs before), then claims the names it writes, checks
// they still hold what the plan saw, and rebuilds into temporaries of the run, which take their
// names in one commit. The first plan takes the pieces there by their lengths and headers, so that
// a rebuild reads each once; when one proves damaged, that run is undone and the repair starts
// again from a plan that reads them all.
int TCFGFILEOP::RepairFiles(const char* path) {
    repair_ = RepairResult{};
    if (path == nullptr || *path == '\0') {
        return Fail(msg::kNoSetName);
    }
    const std::optional<std::string> base = recovery::SetBaseOf(path);
    if (!base) {
        return Fail(msg::NotASetFileName(path));
    }
    for (const bool trust : {true, false}) {
        repair_ = RepairResult{};
        repair_.base = *base;
        RepairRun run(*this, *base, trust);
        const int result = run.Run();
        if (!run.Untrusted()) {
            return result;
        }
    }
    return ERR_FAIL; // not reached: a run that trusts nothing is never untrusted
}

} // namespace quellmar
