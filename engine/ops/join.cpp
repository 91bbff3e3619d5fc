// The join: a set of unit files back into the file that was split.
#include "engine/ops/cfgfileop.h"

#include "engine/format/newnames.h"
#include "engine/format/unitfile.h"
#include "engine/format/unitset.h"
#include "engine/ops/opsupport.h"
#include "engine/ops/pipeline.h"
#include "engine/ops/room.h"
#include "engine/recovery/planner.h"
#include "engine/recovery/setsidecar.h"
#include "engine/text/messages.h"
#include "engine/transaction/transaction.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

namespace quellmar {

using detail::kReadBackStep;

namespace {

// Where the data goes: the output, or the file a symbolic link there points to.
struct Output {
    std::string target;
    sys::FileInfo info;
    bool exists = false;
};

} // namespace

// One join, from the set opened to the output committed: Run() calls the phases in order, and each
// keeps what it found for the later ones. The members are declared in the order in which things
// may go away: the output's temporary closes before the transaction takes it away, and the set's
// members close last.
class TCFGFILEOP::JoinRun {
public:
    JoinRun(TCFGFILEOP& op, const char* unitPath, std::string outPath)
        : op_(op)
        , unitPath_(unitPath)
        , outPath_(std::move(outPath))
        , options_(op.joinOptions_)
        , tx_(op.notes_)
        , tracker_(op.progress_, op.cancel_) {}

    // The members the set lent the run (a rebuilt one is a temporary of the transaction) are
    // closed before the transaction takes its temporaries away.
    ~JoinRun() { set_.members.clear(); }
    JoinRun(const JoinRun&) = delete;
    JoinRun& operator=(const JoinRun&) = delete;

    // The set's last index, or an error code.
    int Run();

private:
    int OpenSet();
    int FindSidecar();
    bool MemberRecordBeside() const;
    int PlanSet();
    int PlanNow();
    int HealAndCopyAgain();
    int RefuseLost(const recovery::SetPlan& plan);
    int OpenRefused();
    int TakePlan();
    int OpenFromPlan(SetMember& member, std::uint32_t index);
    int Rebuild();
    int Resolve(Output& o);
    int ResolveOutput();
    int CheckOutput();
    int Claim();
    int CreateTemp();
    int StartCopy();
    int CopyMembers();
    int CheckDigest();
    int TakeIdentity();
    int Flush();
    int ReadBack();
    int Close();
    int Commit();
    void Report();
    int Cancelled();

    TCFGFILEOP& op_;
    const char* const unitPath_;
    const std::string outPath_; // as the system stores it; messages name it, never the temporary
    const JoinOptions options_;

    UnitSet set_;
    int openResult_ = 0;    // why the set could not be opened whole by its names, or 0
    std::string openError_; // and in words
    std::string sidecarText_;
    std::optional<Digest> sidecarDigest_;
    std::optional<recovery::SetPlan> plan_; // the set as planned, when it is joined from the plan
    std::vector<std::uint32_t> lost_;       // members rebuilt for the join, in index order
    bool healLater_ = false; // a whole set with a record: planned only if its data proves wrong
    Output output_;
    std::string folderPath_; // where the data is written, and under which name
    std::string targetName_;
    bool inPlace_ = false;
    Transaction tx_;
    std::vector<std::size_t> txFolder_;
    std::string tempName_;
    sys::File out_;
    sys::FileInfo outOpen_;
    bool flush_ = false;
    detail::Tracker tracker_;
    std::optional<sys::Copier> copier_;
    std::optional<Sha256> hash_;
    // The hash of the joined data, made on a thread of its own beside the copy.
    std::optional<PipelineObserver> observer_;
};

int TCFGFILEOP::JoinRun::Run() {
    if (const int result = detail::RunPhases(
            *this, {&JoinRun::OpenSet, &JoinRun::FindSidecar, &JoinRun::PlanSet, &JoinRun::ResolveOutput,
                    &JoinRun::CheckOutput, &JoinRun::Claim, &JoinRun::CreateTemp, &JoinRun::StartCopy,
                    &JoinRun::Rebuild, &JoinRun::CopyMembers, &JoinRun::CheckDigest, &JoinRun::TakeIdentity,
                    &JoinRun::Flush, &JoinRun::ReadBack, &JoinRun::Close, &JoinRun::Commit});
        result != 0) {
        return result;
    }
    Report();
    return static_cast<int>(set_.lastIndex);
}

int TCFGFILEOP::JoinRun::Cancelled() {
    op_.error_ = msg::kJoinCancelled;
    return ERR_CANCELLED;
}

// The output's folder put right, then the whole set opened and checked (its folder put right
// first), and room for the joined file where it goes, before anything is written there. A set
// that cannot be opened whole by its names is kept for the plan (PlanSet), when the name given is
// one of a set's.
int TCFGFILEOP::JoinRun::OpenSet() {
    RepairFolders({FolderOf(outPath_)}, op_.notes_);
    if (const int r = OpenUnitSet(unitPath_, set_, openError_, op_.notes_); r != 0) {
        const std::optional<std::string> base = recovery::SetBaseOf(unitPath_);
        if (!base) {
            op_.error_ = openError_;
            return r;
        }
        openResult_ = r;
        set_ = UnitSet{};
        set_.base = *base;
        return 0;
    }
    if (const RoomCheck room = CheckJoinRoom(outPath_, set_.totalPayload); !room.Fits()) {
        return op_.Fail(RoomRefusalText(room));
    }
    return 0;
}

// A checksum file that is there but cannot be used makes a check that cannot be made: the join
// fails before it writes anything. One without a line for the set is only noted.
int TCFGFILEOP::JoinRun::FindSidecar() {
    if (!options_.useSidecar) {
        return 0;
    }
    const detail::SidecarFinding sidecar = detail::FindSidecarText(set_.base, false, sidecarText_);
    if (sidecar.state == detail::SidecarFinding::State::Unusable) {
        return op_.Fail(sidecar.text);
    }
    if (sidecar.state == detail::SidecarFinding::State::NoLine) {
        op_.join_.sidecarNote = sidecar.text;
    }
    if (sidecar.state == detail::SidecarFinding::State::Found) {
        sidecarDigest_ = sidecar.digest;
    }
    return 0;
}

// Whether the set records its members' checksums beside it: a recovery file, or member lines in
// the checksum file already read. Only a name is looked up: a set without such a record is
// joined as fast as ever.
bool TCFGFILEOP::JoinRun::MemberRecordBeside() const {
    sys::FileInfo info;
    if (sys::Lstat(recovery::RecoveryPath(set_.base, 0), info) == 0) {
        return true;
    }
    return !sidecarText_.empty() &&
           recovery::ParseSidecarSet(sidecarText_, FileNameOf(set_.base)).AnyMember();
}

// A set that could not be opened whole, or one with a record of its members' checksums, is
// planned: every member is checked against the record (hashed once, here) and one that is lost is
// looked for under other names. A set the plan finds whole at its names is joined as it was
// opened; one it cannot make whole is refused, before anything is written.
int TCFGFILEOP::JoinRun::PlanSet() {
    if (!MemberRecordBeside()) {
        return openResult_ != 0 ? OpenRefused() : 0;
    }
    // A set whole at its names whose joined data has a checksum needs no plan beforehand: the
    // checksum proves it as it is copied, and only a set that fails it is planned (CheckDigest).
    // Its members are then read once, not hashed a second time first.
    if (openResult_ == 0 && sidecarDigest_) {
        healLater_ = true;
        return 0;
    }
    return PlanNow();
}

int TCFGFILEOP::JoinRun::PlanNow() {
    recovery::SetPlan plan;
    std::string error;
    recovery::PlanOptions planOptions;
    planOptions.cancel = op_.cancel_;
    if (const int err = recovery::PlanSet(set_.base, plan, error, planOptions)) {
        if (err == ECANCELED) {
            return Cancelled();
        }
        return openResult_ != 0 ? OpenRefused() : op_.Fail(error);
    }
    const bool elsewhere = std::any_of(plan.members.begin(), plan.members.end(), [](const auto& m) {
        return m.state == recovery::MemberState::FoundElsewhere;
    });
    if (plan.members.empty() || (plan.Lost() == 0 && (!elsewhere || !plan.shape))) {
        return openResult_ != 0 ? OpenRefused() : 0;
    }
    if (plan.record == recovery::RecordSource::None && openResult_ == 0) {
        return 0; // nothing recorded to judge by: the set stands as it was opened
    }
    if (!plan.shape || (plan.Lost() > 0 && !plan.Rebuildable())) {
        return RefuseLost(plan);
    }
    plan_ = std::move(plan);
    return TakePlan();
}

// The refusal of the set as its names showed it: what opening it found wrong.
int TCFGFILEOP::JoinRun::OpenRefused() {
    op_.error_ = openError_;
    return openResult_;
}

// The lost members named, and what more it would take; a member not there makes the refusal the
// one of a missing member.
int TCFGFILEOP::JoinRun::RefuseLost(const recovery::SetPlan& plan) {
    const bool anyMissing = std::any_of(plan.members.begin(), plan.members.end(), [](const auto& m) {
        return m.state == recovery::MemberState::Missing;
    });
    op_.error_ = plan.record == recovery::RecordSource::None
                     ? msg::LostWithoutRecord(plan.LostNames())
                     : msg::NotEnoughRecovery(plan.LostNames(), plan.UsableRecovery(), plan.MoreNeeded());
    return anyMissing ? ERR_UNIT_MISSING : ERR_FAIL;
}

// The set as the plan found it: each member read from its own name or from the file that holds it
// under another, and a lost one from its rebuilt temporary (Rebuild). The temporaries take room
// beside the output too.
int TCFGFILEOP::JoinRun::TakePlan() {
    const recovery::SetShape& shape = *plan_->shape;
    set_.members.clear();
    set_.lastIndex = plan_->lastIndex;
    set_.unitPayload = shape.unitSize;
    set_.totalPayload = shape.sourceLength;
    std::vector<std::uint64_t> files{shape.sourceLength};
    for (const recovery::MemberCheck& m : plan_->members) {
        SetMember member;
        member.payload = shape.PayloadOf(m.index);
        if (m.state == recovery::MemberState::Intact || m.state == recovery::MemberState::FoundElsewhere) {
            member.path = m.state == recovery::MemberState::Intact ? m.path : m.foundPath;
            if (const int r = OpenFromPlan(member, m.index); r != 0) {
                return r;
            }
        } else {
            member.path = m.path;
            lost_.push_back(m.index);
            files.push_back(shape.MemberFileSize(m.index));
        }
        set_.members.push_back(std::move(member));
    }
    if (const RoomCheck room = CheckJoinRoom(outPath_, files); !room.Fits()) {
        return op_.Fail(RoomRefusalText(room));
    }
    return 0;
}

// A member the plan found sound, opened again for the copy: it must still be the file of the
// plan's length and header.
int TCFGFILEOP::JoinRun::OpenFromPlan(SetMember& member, std::uint32_t index) {
    if (const int err = sys::OpenRegularForReading(member.path, member.file, member.info)) {
        return op_.Fail(msg::CannotRead(member.path, msg::ErrorReason(err), msg::kKindMember));
    }
    std::optional<UnitHeader> header;
    if (const int err = ReadUnitHeader(member.file, header)) {
        return op_.Fail(msg::CannotRead(member.path, msg::ErrorReason(err), msg::kKindMember));
    }
    if (member.info.size != plan_->shape->MemberFileSize(index) || !header || header->index != index ||
        header->lastIndex != plan_->lastIndex) {
        return op_.Fail(msg::ChangedMeanwhile(member.path));
    }
    return 0;
}

int TCFGFILEOP::JoinRun::Resolve(Output& o) {
    o = Output{outPath_, {}, false};
    if (sys::Lstat(outPath_, o.info) != 0) {
        return 0;
    }
    if (o.info.type == sys::FileType::Symlink) {
        if (int err = sys::ResolvePath(outPath_, o.target)) {
            return op_.Fail(msg::OutputLinkDangling(outPath_, err));
        }
        if (int err = sys::Lstat(o.target, o.info)) {
            return op_.Fail(msg::CannotRead(o.target, msg::ErrorReason(err)));
        }
    }
    o.exists = true;
    return 0;
}

// Where the data goes; the folder of a link's target is put right before the target is looked at.
int TCFGFILEOP::JoinRun::ResolveOutput() {
    if (Resolve(output_) != 0) {
        return ERR_FAIL;
    }
    if (output_.target != outPath_) {
        RepairFolders({FolderOf(output_.target)}, op_.notes_);
        if (Resolve(output_) != 0) {
            return ERR_FAIL;
        }
    }
    folderPath_ = FolderOf(output_.target);
    targetName_ = FileNameOf(output_.target);
    return 0;
}

// A device, a pipe or a folder is never replaced by a regular file; a file this process may not
// write is not replaced either (a rename would not ask); a member is never the output.
int TCFGFILEOP::JoinRun::CheckOutput() {
    if (output_.exists) {
        if (!output_.info.regular) {
            return op_.Fail(msg::ExistsNotAFile(msg::kKindOutput, outPath_));
        }
        if (!options_.replace) {
            return op_.Fail(msg::OutputExistsAlready(outPath_));
        }
        if (int err = sys::CheckWritable(output_.target)) {
            return op_.Fail(msg::CannotWrite(msg::kKindOutput, outPath_, err));
        }
        for (const SetMember& m : set_.members) {
            if (m.info.id == output_.info.id) {
                return op_.Fail(msg::OutputIsMember(outPath_, m.path));
            }
        }
    }
    // Another name of the file would keep the old data after a rename: it gets the data in place.
    inPlace_ = output_.exists && output_.info.links > 1;
    if (const std::string why = NewNames(folderPath_).Problem(targetName_); !why.empty()) {
        return op_.Fail(msg::CannotCreate(msg::kKindOutput, outPath_, why));
    }
    return 0;
}

// The output's name claimed against other runs; it must then still lead where it led.
int TCFGFILEOP::JoinRun::Claim() {
    if (const int err = tx_.Claim({FolderClaim{folderPath_, {targetName_}}}, txFolder_); err != 0) {
        if (err == EBUSY || err == EAGAIN) {
            return op_.Fail(tx_.Error());
        }
        // A folder that refuses new files: an existing output cannot be replaced without a
        // temporary beside it, and is not written in place either (a failure there would lose it).
        if (output_.exists) {
            return op_.Fail(msg::CannotReplaceSafely(outPath_, err));
        }
        return op_.Fail(msg::CannotCreateBeside(outPath_, err));
    }
    Output claimed;
    if (Resolve(claimed) != 0) {
        return ERR_FAIL;
    }
    const sys::FileInfo& was = output_.info;
    if (claimed.target != output_.target || claimed.exists != output_.exists ||
        (output_.exists && (claimed.info.id != was.id || claimed.info.links != was.links))) {
        return op_.Fail(msg::ChangedMeanwhile(outPath_));
    }
    return 0;
}

// The temporary the data is written to; whatever a member's name leads to, it must not be it.
int TCFGFILEOP::JoinRun::CreateTemp() {
    if (const int err = tx_.CreateTemp(txFolder_.front(), "j", out_, tempName_); err != 0) {
        if (output_.exists && (err == EACCES || err == EPERM)) {
            return op_.Fail(msg::CannotReplaceSafely(outPath_, err));
        }
        return op_.Fail(tx_.Error());
    }
    if (int err = sys::Stat(out_, outOpen_)) {
        return op_.Fail(msg::CannotRead(output_.target, msg::ErrorReason(err)));
    }
    for (const SetMember& m : set_.members) {
        if (m.info.id == outOpen_.id) {
            return op_.Fail(msg::MemberIsOutput(m.path));
        }
    }
    return 0;
}

// The new data is flushed before it replaces a file, and before it is read back; written into a
// file in place it is copied from the temporary, which is then only read. Copying into a file in
// place is a step of its own: the older content into a backup, the new data into the file, and
// its reading back.
int TCFGFILEOP::JoinRun::StartCopy() {
    const std::uint64_t payload = set_.totalPayload;
    flush_ = (output_.exists && !inPlace_) || options_.verify;
    std::vector<detail::Tracker::Step> steps;
    if (!lost_.empty()) {
        steps.push_back({Phase::Rebuild, plan_->shape->PieceLength()});
    }
    steps.push_back({Phase::Copy, payload});
    if (flush_) {
        steps.push_back({Phase::Flush, payload});
    }
    if (options_.verify) {
        steps.push_back({Phase::ReadBack, payload});
    }
    if (inPlace_) {
        steps.push_back({Phase::Replace, output_.info.size + payload + (options_.verify ? payload : 0)});
    }
    tracker_.Begin(steps);
    op_.BufSize = kMaxBufSize;
    observer_.reset(); // a copy made again (HealAndCopyAgain) hashes anew
    copier_.emplace(static_cast<std::size_t>(kMaxBufSize));
    if (sidecarDigest_) {
        hash_.emplace();
        observer_.emplace();
        if (int err = observer_->Start({HashInto(*hash_)})) {
            return op_.Fail(msg::CopyFailed(set_.members.front().path, outPath_, err));
        }
        copier_->SetObserver(&*observer_);
    }
    return 0;
}

// The lost members rebuilt into temporaries of the run beside the output, each checked against its
// recorded checksum as it is written; nothing is written at their own names. They are then read
// like any member, and go with the run's other temporaries whatever its end.
int TCFGFILEOP::JoinRun::Rebuild() {
    if (lost_.empty()) {
        return 0;
    }
    std::vector<sys::File> files(lost_.size());
    std::vector<recovery::RebuildTarget> targets;
    for (std::size_t k = 0; k < lost_.size(); ++k) {
        const std::string& path = set_.members[lost_[k]].path;
        std::string temp;
        if (tx_.CreateTemp(txFolder_.front(), "m" + std::to_string(lost_[k]), files[k], temp) != 0) {
            return op_.Fail(msg::CannotCreateMember(path, tx_.Error()));
        }
        targets.push_back(recovery::RebuildTarget{false, lost_[k], &files[k]});
    }
    recovery::RebuildOptions options;
    options.cancel = op_.cancel_;
    options.progress = detail::AddGrowthTo(tracker_);
    std::string error;
    if (const int err = recovery::RebuildFromPlan(*plan_, targets, error, options)) {
        return err == ECANCELED ? Cancelled() : op_.Fail(error);
    }
    for (std::size_t k = 0; k < lost_.size(); ++k) {
        SetMember& member = set_.members[lost_[k]];
        if (int err = sys::Seek(files[k], kUnitHeaderSize);
            err != 0 || (err = sys::Stat(files[k], member.info)) != 0) {
            return op_.Fail(msg::RebuiltWriteFailed(member.path, msg::ErrorReason(err)));
        }
        member.file = std::move(files[k]);
    }
    tracker_.SetPhase(Phase::Copy);
    return tracker_.Cancelled() ? Cancelled() : 0;
}

int TCFGFILEOP::JoinRun::CopyMembers() {
    for (SetMember& m : set_.members) {
        std::uint64_t copied = 0;
        while (copied < m.payload) {
            if (tracker_.Cancelled()) {
                return Cancelled();
            }
            std::uint64_t got = 0;
            if (int err = copier_->Copy(m.file, out_, std::min(kMaxBufSize, m.payload - copied), got)) {
                return op_.Fail(msg::CopyFailed(m.path, outPath_, err));
            }
            if (got == 0) {
                return op_.Fail(msg::ShrankDuring(msg::kKindMember, m.path, msg::kJoining));
            }
            copied += got;
            tracker_.Add(got);
        }
    }
    return 0;
}

int TCFGFILEOP::JoinRun::CheckDigest() {
    if (observer_) {
        observer_->Finish(); // the hash has seen every byte (its consumer cannot fail)
    }
    if (hash_ && hash_->Final() != *sidecarDigest_) {
        if (healLater_) {
            healLater_ = false;
            return HealAndCopyAgain();
        }
        return op_.Fail(msg::ChecksumDiffers(msg::kJoinedData, SidecarPath(set_.base)));
    }
    return 0;
}

// The joined data of a set with a record did not match its checksum: the output is emptied, the set
// planned against the record of its members, the members it lost rebuilt (or read where they were
// found under other names) and the whole copied again (a new run of steps for the display). A plan
// that finds every member sound leaves the checksum's refusal; one that cannot make the set whole
// refuses with what it lacks.
int TCFGFILEOP::JoinRun::HealAndCopyAgain() {
    if (int err = sys::Truncate(out_, 0); err != 0 || (err = sys::Seek(out_, 0)) != 0) {
        return op_.Fail(msg::WriteFailed({}, outPath_, err));
    }
    if (const int r = PlanNow(); r != 0) {
        return r;
    }
    if (!plan_) {
        return op_.Fail(msg::ChecksumDiffers(msg::kJoinedData, SidecarPath(set_.base)));
    }
    if (const int r =
            detail::RunPhases(*this, {&JoinRun::StartCopy, &JoinRun::Rebuild, &JoinRun::CopyMembers});
        r != 0) {
        return r;
    }
    return CheckDigest();
}

// A replaced file keeps its permissions and, where this process may set them, its owner and group;
// a new file gets the permissions of the member chosen, readable and writable by its owner. (A file
// written in place keeps its own.)
int TCFGFILEOP::JoinRun::TakeIdentity() {
    if (inPlace_) {
        return 0;
    }
    const bool exists = output_.exists;
    const sys::FileInfo& outInfo = output_.info;
    sys::FileInfo chosen = set_.members.front().info;
    sys::Stat(unitPath_, chosen);
    const std::uint32_t mode = exists ? outInfo.mode : ((chosen.mode & 0777) | 0600);
    if (int err = sys::SetMode(out_, mode)) {
        return op_.Fail(msg::CannotSetMode(outPath_, err));
    }
    if (exists && (outInfo.uid != outOpen_.uid || outInfo.gid != outOpen_.gid)) {
        if (int err = sys::SetOwner(out_, outInfo.uid, outInfo.gid); err != 0 && err != EPERM) {
            return op_.Fail(msg::CannotSetOwner({}, outPath_, err));
        }
    }
    return 0;
}

// Replacing a file that was there: its data goes only once the new data is on storage, so a crash
// right after the rename cannot leave neither.
int TCFGFILEOP::JoinRun::Flush() {
    if (!flush_) {
        return 0;
    }
    tracker_.SetPhase(Phase::Flush);
    if (int err = detail::FlushWithProgress(out_, set_.totalPayload, kMaxBufSize, tracker_)) {
        return err == ECANCELED ? Cancelled() : op_.Fail(msg::WriteFailed({}, outPath_, err));
    }
    return 0;
}

// What is read back comes from storage, as a later reader will get it, and is compared with the
// joined data again, straight from the members.
int TCFGFILEOP::JoinRun::ReadBack() {
    if (!options_.verify) {
        return 0;
    }
    sys::File outBack;
    if (int err = sys::OpenReadBack(out_, outBack)) {
        return op_.FailVerify(msg::CannotFlushForReadBack(outPath_, err));
    }
    tracker_.SetPhase(Phase::ReadBack);
    const std::uint64_t payload = set_.totalPayload;
    std::vector<std::uint64_t> starts;
    std::uint64_t at = 0;
    for (const SetMember& m : set_.members) {
        starts.push_back(at);
        at += m.payload;
    }
    const detail::ReadBack check = detail::ReadBackAndCompare(
        outBack, 0, payload,
        [&](std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got) {
            got = 0;
            auto* bytes = static_cast<unsigned char*>(buffer);
            while (got < size && offset < payload) {
                const std::size_t i = static_cast<std::size_t>(
                    std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1);
                const std::uint64_t within = offset - starts[i];
                const std::size_t want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(size - got, set_.members[i].payload - within));
                std::size_t read = 0;
                if (int err = sys::ReadAt(set_.members[i].file, kUnitHeaderSize + within, bytes + got, want,
                                          read)) {
                    return err;
                }
                if (read == 0) {
                    break;
                }
                got += read;
                offset += read;
            }
            return 0;
        },
        kReadBackStep, tracker_);
    if (check.error == ECANCELED) {
        return Cancelled();
    }
    if (check.error != 0) {
        return op_.FailVerify(msg::CannotReadBack({}, outPath_, check.error));
    }
    if (!check.Equal()) {
        return op_.FailVerify(msg::ReadBackMismatchAt(
            msg::kKindOutput, outPath_, static_cast<std::uint64_t>(check.mismatchAt), msg::kKindMember));
    }
    return 0;
}

int TCFGFILEOP::JoinRun::Close() {
    if (int err = out_.Close()) {
        return op_.Fail(msg::WriteFailed({}, outPath_, err));
    }
    return tracker_.Cancelled() ? Cancelled() : 0;
}

// In place, the older content is kept (flushed) before the first byte of the file changes;
// otherwise the temporary takes the output's name.
int TCFGFILEOP::JoinRun::Commit() {
    if (inPlace_) {
        tracker_.SetPhase(Phase::Replace);
        if (const int err = tx_.CopyInto(txFolder_.front(), targetName_, output_.info.id, tempName_,
                                         CopyIntoOptions{.readBack = options_.verify}, tracker_)) {
            return err == ECANCELED ? Cancelled() : op_.Fail(tx_.Error());
        }
        if (tracker_.Cancelled()) {
            return Cancelled();
        }
    } else {
        tx_.Replace(txFolder_.front(), targetName_, tempName_,
                    output_.exists ? std::optional<sys::FileId>(output_.info.id) : std::nullopt);
    }
    if (tx_.Commit(&tracker_) != 0) {
        return tx_.ReadBackFailed() ? op_.FailVerify(tx_.Error()) : op_.Fail(tx_.Error());
    }
    // A folder whose new name could not be flushed holds an output that may not survive a power
    // cut: it stands, but is not trusted as the only copy of the data (DeleteJoinedMembers).
    if (const int err = tx_.SyncError()) {
        op_.join_.notOnDisk = msg::NamesNotOnDisk(folderPath_, err);
    }
    return 0;
}

void TCFGFILEOP::JoinRun::Report() {
    JoinResult& result = op_.join_;
    result.output = outPath_;
    result.written = output_.target;
    result.base = set_.base;
    result.lastIndex = set_.lastIndex;
    for (std::uint32_t i = 0; i < set_.members.size(); ++i) {
        if (std::find(lost_.begin(), lost_.end(), i) != lost_.end()) {
            result.rebuilt.push_back(set_.members[i].path);
            continue; // read from a temporary, not from a file at a name
        }
        result.members.push_back(set_.members[i].path);
        result.memberStamps.push_back(StampOf(set_.members[i].info));
    }
    for (const recovery::MemberCheck& m : plan_ ? plan_->members : std::vector<recovery::MemberCheck>{}) {
        if (m.state == recovery::MemberState::FoundElsewhere) {
            result.foundElsewhere.push_back(msg::MemberFoundUnder(m.path, m.foundPath));
        }
    }
    result.sidecar = sidecarDigest_ ? SidecarPath(set_.base) : std::string();
    result.replaced = output_.exists;
    result.verified = options_.verify;
    result.inPlace = inPlace_;
    tracker_.End();
}

// Opens and checks the whole set before anything is written (unitset.h: its folder repaired first),
// then appends the members' payloads to a temporary file beside the output and gives it the
// output's name only when the whole set was joined (and, with verification, read back from storage
// and found equal; with a checksum file beside the set, hashed while written and found to match).
// Any failure, a cancellation or an interrupt removes the temporary file, so a file already at the
// output stays as it was. A symbolic link at the output is written through: the link stays, its
// target gets the data. An output with other hard links keeps its identity: the joined data is
// written into it, in a commit (transaction.h) that keeps its older content in a flushed backup
// until the new content is complete and flushed, so that a failure, a limit or a kill loses
// neither. A folder where no temporary file can be made is not written into at all. A set with a
// record of its members' checksums is planned before the output is looked at (PlanSet): the
// members it lost are rebuilt into temporaries of the same transaction, which go with it.
int TCFGFILEOP::JoinFiles(const char* unitPath, const char* outPath) {
    join_ = JoinResult{};
    if (unitPath == nullptr || outPath == nullptr) {
        return Fail(msg::kJoinNoPaths);
    }
    if (*outPath == '\0') {
        return Fail(msg::kJoinEmptyName);
    }
    // The file the system makes under the name given (on Windows without trailing dots and
    // blanks) is the one written, and the one named from here on.
    std::string stored = StoredPath(outPath);
    // The file is made relative to its folder, which takes a name the system would refuse as a
    // whole path: a file no program could then open by its name.
    if (stored.size() > sys::MaxPathLength()) {
        return Fail(msg::FileNameTooLong(msg::kKindOutput, stored));
    }
    JoinRun run(*this, unitPath, std::move(stored));
    return run.Run();
}

} // namespace quellmar
