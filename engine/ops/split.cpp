// The split: a source cut into a set of unit files.
#include "engine/ops/cfgfileop.h"

#include "engine/format/newnames.h"
#include "engine/format/unitfile.h"
#include "engine/ops/opsupport.h"
#include "engine/ops/pipeline.h"
#include "engine/ops/room.h"
#include "engine/ops/splitplan.h"
#include "engine/recovery/encoder.h"
#include "engine/recovery/recoveryfile.h"
#include "engine/recovery/setsidecar.h"
#include "engine/text/messages.h"
#include "engine/transaction/transaction.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

namespace quellmar {

using detail::kReadBackStep;

namespace {

// Where the data of one name of the set goes: the name itself, or (a symbolic link to a file) the
// file the link points to, which keeps its name and its folder.
struct Target {
    std::string path;                   // the name in the set's folder, for messages
    std::string folder;                 // the folder whose name changes
    std::string name;                   // the name that changes in it
    std::optional<sys::FileInfo> older; // what is there now; none when the name is free
    bool SameAs(const Target& other) const {
        return folder == other.folder && name == other.name && older.has_value() == other.older.has_value() &&
               (!older || older->id == other.older->id);
    }
};

// A new file of the run, under its temporary name.
struct NewFile {
    Target target;
    std::size_t folder = 0; // the transaction's folder of target.folder
    std::string temp;
    sys::File file;       // open until the commit
    std::uint64_t offset; // for a member: where its payload starts in the source
    std::uint64_t payload;
};

// Where the data for `path` (a name in `setFolder`) goes, as things are now; with `follow` false
// (a name that is only taken away) the name itself. 0, or an errno value with `error`.
int Resolve(const std::string& path, const std::string& setFolder, bool follow, Target& target,
            std::string& error) {
    target = Target{path, setFolder, FileNameOf(path), std::nullopt};
    sys::FileInfo there;
    if (sys::Lstat(path, there) != 0) {
        return 0; // a free name (or one that cannot be looked at, which the creation reports)
    }
    if (follow && there.type == sys::FileType::Symlink) {
        std::string resolved;
        if (const int err = sys::ResolvePath(path, resolved)) {
            if (err == ENOENT) {
                target.older = there; // a dangling link is replaced like a file
                return 0;
            }
            error = msg::CannotReadLink(path, err);
            return err;
        }
        sys::FileInfo file;
        if (const int err = sys::Lstat(resolved, file)) {
            error = msg::CannotRead(resolved, msg::ErrorReason(err));
            return err;
        }
        there = file;
        target.folder = FolderOf(resolved);
        target.name = FileNameOf(resolved);
    }
    if (!there.regular && there.type != sys::FileType::Symlink) {
        error = msg::ExistsNotAFile({}, path);
        return EINVAL;
    }
    target.older = there;
    return 0;
}

} // namespace

FileStamp StampOf(const sys::FileInfo& info) {
    return FileStamp{info.id, info.size, info.mtimeNs};
}

// One split, from the source opened to the set committed: Run() calls the phases in order, and
// each keeps what it found for the later ones. The members are declared in the order in which
// things may go away: the new files close before the transaction takes their temporaries away, and
// the copy's observer goes before what it shows the bytes to.
class TCFGFILEOP::SplitRun {
public:
    SplitRun(TCFGFILEOP& op, const char* src, const char* destDir, std::uint64_t unit)
        : op_(op)
        , src_(src)
        , options_(op.splitOptions_)
        , unit_(unit)
        , base_(SplitBasePath(destDir, src))
        , folderPath_(FolderOf(MemberPath(base_, 0)))
        , tx_(op.notes_)
        , tracker_(op.progress_, op.cancel_) {}

    int Run();

private:
    int Open();
    int NameTheSet();
    bool Fits(const std::string& path) const;
    int CheckRoom();
    int ResolveAll(std::vector<Target>& all);
    int Claim();
    int CheckReplaced();
    int CheckExisting(const std::string& path, const std::optional<sys::FileInfo>& older,
                      const std::string& file);
    int LayOut();
    int StartCopy();
    int CopyMembers();
    int CopyMember(NewFile& m, std::uint64_t index);
    int TakeIdentity(NewFile& f, const std::string& what);
    int CheckSourceUnchanged();
    int FinishRecovery();
    int WriteSidecar();
    int Flush();
    int ReadBack();
    int ReadBackMember(sys::File& back, std::size_t index);
    int ReadBackSidecar(sys::File& back);
    int Close();
    int Commit();
    void Report();
    int Cancelled();
    std::string RecoveryNames() const;

    TCFGFILEOP& op_;
    const std::string src_;
    const SplitOptions options_;
    const std::uint64_t unit_;
    const std::string base_;       // the members' path without their suffix
    const std::string folderPath_; // the set's folder

    sys::File source_;
    sys::FileInfo srcInfo_;
    std::uint64_t last_ = 0; // the last member's index
    std::uint32_t recoveryCount_ = 0;
    std::optional<recovery::SetShape> shape_;
    std::vector<std::string> recoveryPaths_;
    std::string sidecarPath_;
    std::optional<NewNames> names_; // made once the folder is put right
    bool wantSidecar_ = false;      // the options ask for a checksum file
    bool sidecarNamed_ = false;     // its name can be made (an older one under it is then claimed)
    bool writeSidecar_ = false;

    // Where each name's data goes (the members, the recovery files, then the checksum file), as
    // it was before the names were claimed and as it is after; the older set's files beyond the
    // new one's, taken away.
    std::vector<Target> targets_;
    std::vector<Target> claimed_;
    std::vector<std::string> beyond_;
    std::vector<std::pair<std::string, sys::FileInfo>> away_;
    std::vector<sys::FileId> seen_; // the older files found under the new names
    std::size_t firstRecovery_ = 0;
    std::size_t sidecarTarget_ = 0;
    std::vector<std::size_t> claimIndex_; // a target's claim
    std::vector<FolderClaim> claims_;
    std::vector<std::size_t> txFolder_; // a claim's folder in the transaction

    Transaction tx_;
    std::vector<NewFile> members_;
    std::vector<NewFile> recoveryFiles_;
    std::optional<NewFile> sidecar_;
    std::string sidecarText_;
    std::uint64_t flushBytes_ = 0;
    std::uint64_t bufSize_ = 0;
    std::optional<Sha256> hash_;
    std::optional<recovery::MemberDigester> digester_; // checksum file without recovery files
    recovery::RecoveryWriter writer_;
    // What the copy shows the source's bytes to, beside it: the hash of the whole source on one
    // thread, the members' digests (or the recovery files' writer, which makes them itself) on
    // another. Made only when something is to see the bytes, and after what it shows them to, so
    // that its threads are gone before they are.
    std::optional<PipelineObserver> observer_;
    std::optional<sys::Copier> copier_;
    detail::Tracker tracker_;
};

int TCFGFILEOP::SplitRun::Run() {
    if (const int result = detail::RunPhases(
            *this, {&SplitRun::Open, &SplitRun::NameTheSet, &SplitRun::CheckRoom, &SplitRun::Claim,
                    &SplitRun::CheckReplaced, &SplitRun::LayOut, &SplitRun::StartCopy, &SplitRun::CopyMembers,
                    &SplitRun::CheckSourceUnchanged, &SplitRun::FinishRecovery, &SplitRun::WriteSidecar,
                    &SplitRun::Flush, &SplitRun::ReadBack, &SplitRun::Close, &SplitRun::Commit});
        result != 0) {
        return result;
    }
    Report();
    return 0;
}

int TCFGFILEOP::SplitRun::Cancelled() {
    op_.error_ = msg::kSplitCancelled;
    return ERR_CANCELLED;
}

// The folders put right, the source opened, and the set's size within the format's limits.
int TCFGFILEOP::SplitRun::Open() {
    // What dead runs left where the source is read and the set is written is put right first.
    RepairFolders({FolderOf(src_), folderPath_}, op_.notes_);
    if (int err = sys::OpenRegularForReading(src_, source_, srcInfo_)) {
        return op_.Fail(msg::CannotOpen(msg::kKindSource, src_, err));
    }
    sys::AdviseSequential(source_);
    op_.SrcLen = srcInfo_.size;
    op_.UnitSize = static_cast<std::int64_t>(unit_);
    // The format's limits; the narrower ones a front end offers are its plan's.
    switch (CheckSetShape(srcInfo_.size, unit_)) {
    case SetShapeCheck::Fits:
        break;
    case SetShapeCheck::EmptySource:
    case SetShapeCheck::NoUnit:
    case SetShapeCheck::UnitLargerThanSource:
        return op_.Fail(msg::UnitLargerThanSource(unit_, src_, srcInfo_.size));
    case SetShapeCheck::TooManyMembers:
        return op_.Fail(msg::TooManyMembersForSet(UnitCount(srcInfo_.size, unit_), kMaxSetMembers));
    }
    last_ = (srcInfo_.size - 1) / unit_;
    op_.LastIndex = last_;
    recoveryCount_ = options_.recovery;
    const std::uint32_t mostRecovery = recovery::MaxRecoveryFiles(static_cast<std::uint32_t>(last_ + 1));
    if (recoveryCount_ > mostRecovery) {
        return op_.Fail(msg::TooManyRecoveryFiles(last_ + 1, mostRecovery, recoveryCount_));
    }
    shape_ = recovery::SetShape::Of(srcInfo_.size, unit_);
    return 0;
}

bool TCFGFILEOP::SplitRun::Fits(const std::string& path) const {
    return sys::NameLength(FileNameOf(path)) <= sys::MaxNameLength(folderPath_) &&
           path.size() <= sys::MaxPathLength();
}

// Every name the set takes must be one the system can make, before the first is written. The
// checksum file is an extra: a set whose checksum file cannot be named is written without it, and
// says so.
int TCFGFILEOP::SplitRun::NameTheSet() {
    // Paths grow with the index: the last is the longest.
    const std::string lastPath = MemberPath(base_, last_);
    if (!Fits(lastPath)) {
        return op_.Fail(msg::FileNameTooLong(msg::kKindMember, lastPath));
    }
    for (std::uint32_t r = 0; r < recoveryCount_; ++r) {
        recoveryPaths_.push_back(recovery::RecoveryPath(base_, r));
    }
    if (!recoveryPaths_.empty() && !Fits(recoveryPaths_.back())) {
        return op_.Fail(msg::CannotCreateRecoveryFile(recoveryPaths_.back(), msg::ErrorReason(ENAMETOOLONG)));
    }
    sidecarPath_ = SidecarPath(base_);
    names_.emplace(folderPath_);
    for (std::uint64_t i = 0; i <= last_; ++i) {
        const std::string path = MemberPath(base_, i);
        if (const std::string why = names_->Problem(FileNameOf(path)); !why.empty()) {
            return op_.Fail(msg::CannotCreateMember(path, why));
        }
    }
    for (const std::string& path : recoveryPaths_) {
        if (const std::string why = names_->Problem(FileNameOf(path)); !why.empty()) {
            return op_.Fail(msg::CannotCreateRecoveryFile(path, why));
        }
    }
    // Recovery files bring the checksum file with them: it records the members for any tool.
    wantSidecar_ = options_.checksum || recoveryCount_ > 0;
    const std::string sidecarWhy = Fits(sidecarPath_) ? names_->Problem(FileNameOf(sidecarPath_)) : "";
    sidecarNamed_ = Fits(sidecarPath_) && sidecarWhy.empty();
    writeSidecar_ = wantSidecar_ && sidecarNamed_;
    if (wantSidecar_ && !sidecarNamed_) {
        op_.split_.sidecarNote = sidecarWhy.empty() ? msg::ChecksumNotWritten(sidecarPath_, ENAMETOOLONG)
                                                    : msg::ChecksumNotNamed(sidecarPath_, sidecarWhy);
    }
    return 0;
}

// Room for the set (and its checksum file) where it goes, before anything is written there.
int TCFGFILEOP::SplitRun::CheckRoom() {
    if (const RoomCheck room = CheckSplitRoom(folderPath_, srcInfo_.size, unit_, writeSidecar_,
                                              FileNameOf(src_), recoveryCount_);
        !room.Fits()) {
        return op_.Fail(RoomRefusalText(room));
    }
    return 0;
}

// Where each name's data goes, as things stand: the set's members, its recovery files, the
// checksum file.
int TCFGFILEOP::SplitRun::ResolveAll(std::vector<Target>& all) {
    std::string error;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string path = i <= last_           ? MemberPath(base_, i)
                                 : i < sidecarTarget_ ? recoveryPaths_[i - firstRecovery_]
                                                      : sidecarPath_;
        // An older checksum file that is not replaced is taken away: a link, not its target.
        if (Resolve(path, folderPath_, i < sidecarTarget_ || writeSidecar_, all[i], error) != 0) {
            return op_.Fail(error);
        }
    }
    return 0;
}

// The names the set changes claimed against other runs, in the set's folder first, then in the
// folders of link targets; what they lead to must then still be what was claimed. The older set's
// members beyond the new last and its recovery files beyond the new set's are claimed too, to be
// taken away.
int TCFGFILEOP::SplitRun::Claim() {
    beyond_ = OlderMembersBeyond(base_, last_ + 1);
    const std::vector<std::string> staleRecovery = OlderRecoveryFiles(base_, recoveryCount_);
    beyond_.insert(beyond_.end(), staleRecovery.begin(), staleRecovery.end());
    firstRecovery_ = last_ + 1;
    sidecarTarget_ = firstRecovery_ + recoveryCount_;
    targets_.resize(sidecarTarget_ + (sidecarNamed_ ? 1 : 0));
    if (ResolveAll(targets_) != 0) {
        return ERR_FAIL;
    }
    claims_ = {FolderClaim{folderPath_, {}}};
    const auto claimOf = [&](const std::string& folder) {
        for (std::size_t k = 0; k < claims_.size(); ++k) {
            if (claims_[k].path == folder) {
                return k;
            }
        }
        claims_.push_back(FolderClaim{folder, {}});
        return claims_.size() - 1;
    };
    for (const Target& t : targets_) {
        claims_[claimOf(t.folder)].names.push_back(t.name);
        claimIndex_.push_back(claimOf(t.folder));
        // A link's own name stays as it is, but belongs to the set being changed: a reader of the
        // set sees it claimed.
        if (t.folder != folderPath_ || t.name != FileNameOf(t.path)) {
            claims_.front().names.push_back(FileNameOf(t.path));
        }
    }
    for (const std::string& path : beyond_) {
        claims_.front().names.push_back(FileNameOf(path));
    }
    if (tx_.Claim(claims_, txFolder_) != 0) {
        return op_.Fail(tx_.Error());
    }
    // The names are this run's now.
    claimed_.resize(targets_.size());
    if (ResolveAll(claimed_) != 0) {
        return ERR_FAIL;
    }
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (!claimed_[i].SameAs(targets_[i])) {
            return op_.Fail(msg::ChangedMeanwhile(targets_[i].path));
        }
    }
    for (const std::string& path : beyond_) {
        sys::FileInfo there;
        if (sys::Lstat(path, there) == 0) {
            away_.emplace_back(path, there);
        }
    }
    return 0;
}

// What is there under the new names may only be an older file of the same kind: never the source
// itself (through a link), never two names of one file, never a file this process may not write
// (a rename would not ask).
int TCFGFILEOP::SplitRun::CheckReplaced() {
    for (const Target& t : claimed_) {
        if (CheckExisting(t.path, t.older, sys::InFolder(t.folder, t.name)) != 0) {
            return ERR_FAIL;
        }
    }
    for (const auto& [path, there] : away_) {
        if (CheckExisting(path, there, path) != 0) {
            return ERR_FAIL;
        }
    }
    return 0;
}

int TCFGFILEOP::SplitRun::CheckExisting(const std::string& path, const std::optional<sys::FileInfo>& older,
                                        const std::string& file) {
    if (!older) {
        return 0;
    }
    if (older->id == srcInfo_.id) {
        return op_.Fail(msg::MemberIsSource(path));
    }
    if (std::find(seen_.begin(), seen_.end(), older->id) != seen_.end()) {
        return op_.Fail(msg::MemberSameAsAnother(path));
    }
    seen_.push_back(older->id);
    if (!options_.replace) {
        return op_.Fail(msg::MemberExistsAlready(path));
    }
    if (int err = sys::CheckWritable(file)) {
        if (err != ENOENT) { // a dangling link is replaced like a file
            return op_.Fail(msg::CannotReplace(path, err));
        }
    }
    return 0;
}

// The new files and what they hold: each member a run of the source after its header; each
// recovery file a header (the set's base name and a digest per member), then a unit. What replaces
// an older file, and everything that is to be read back, is flushed whole.
int TCFGFILEOP::SplitRun::LayOut() {
    members_.resize(last_ + 1);
    for (std::uint64_t i = 0; i <= last_; ++i) {
        NewFile& m = members_[i];
        m.target = claimed_[i];
        m.folder = txFolder_[claimIndex_[i]];
        m.offset = i * unit_;
        m.payload = std::min(unit_, srcInfo_.size - m.offset);
        if (options_.verify || m.target.older) {
            flushBytes_ += kUnitHeaderSize + m.payload;
        }
    }
    std::uint64_t recoveryHeaderSize = 0;
    if (recoveryCount_ > 0 && shape_) {
        recovery::RecoveryHeader sized;
        sized.shape = *shape_;
        sized.baseName = FileNameOf(base_);
        sized.memberDigests.resize(shape_->Members());
        recoveryHeaderSize = sized.Size();
    }
    recoveryFiles_.resize(recoveryCount_);
    for (std::uint32_t r = 0; r < recoveryCount_; ++r) {
        NewFile& f = recoveryFiles_[r];
        f.target = claimed_[firstRecovery_ + r];
        f.folder = txFolder_[claimIndex_[firstRecovery_ + r]];
        f.offset = 0;
        f.payload = recoveryHeaderSize + unit_; // the whole file
        if (options_.verify || f.target.older) {
            flushBytes_ += f.payload;
        }
    }
    return 0;
}

// The recovery files created and their writer started, the copy and what sees its bytes made, and
// the progress's steps laid out.
int TCFGFILEOP::SplitRun::StartCopy() {
    bufSize_ = std::min(unit_, kMaxBufSize);
    op_.BufSize = bufSize_;
    if (wantSidecar_) {
        hash_.emplace();
        if (recoveryCount_ == 0 && shape_) {
            digester_.emplace(*shape_);
        }
    }
    if (recoveryCount_ > 0) {
        std::vector<sys::File*> files;
        for (std::uint32_t r = 0; r < recoveryCount_; ++r) {
            NewFile& f = recoveryFiles_[r];
            if (tx_.CreateTemp(f.folder, "r" + std::to_string(r), f.file, f.temp) != 0) {
                return op_.Fail(msg::CannotCreateRecoveryFile(f.target.path, tx_.Error()));
            }
            files.push_back(&f.file);
        }
        const std::string& first = recoveryFiles_.front().target.path;
        if (!shape_) {
            return op_.Fail(msg::CannotCreateRecoveryFile(first, msg::ErrorReason(EINVAL)));
        }
        if (int err = writer_.Start(*shape_, FileNameOf(base_), files)) {
            return op_.Fail(msg::CannotCreateRecoveryFile(first, msg::ErrorReason(err)));
        }
    }
    copier_.emplace(static_cast<std::size_t>(bufSize_));
    std::vector<BlockPipeline::Consumer> consumers;
    if (hash_) {
        consumers.push_back(HashInto(*hash_));
    }
    if (digester_) {
        consumers.emplace_back([this](const std::uint8_t* data, std::size_t size) {
            digester_->Add(data, size);
            return 0;
        });
    }
    if (recoveryCount_ > 0) {
        consumers.emplace_back(
            [this](const std::uint8_t* data, std::size_t size) { return writer_.Add(data, size); });
    }
    if (!consumers.empty()) {
        observer_.emplace();
        if (int err = observer_->Start(std::move(consumers))) {
            return op_.Fail(msg::CopyFailed(src_, members_.front().target.path, err));
        }
        copier_->SetObserver(&*observer_);
    }
    // Copying counts the source's bytes; flushing and reading back count the members whole, headers
    // included, so that the total is reached with the last byte of work and not before.
    const std::uint64_t length = srcInfo_.size;
    if (options_.verify) {
        tracker_.Begin({{Phase::Copy, length},
                        {Phase::Flush, flushBytes_},
                        {Phase::ReadBack, length + kUnitHeaderSize * members_.size()}});
    } else if (flushBytes_ > 0) {
        tracker_.Begin({{Phase::Copy, length}, {Phase::Flush, flushBytes_}});
    } else {
        tracker_.Begin(length);
    }
    return 0;
}

// The recovery files as one, for a failure of their writer, which works on all of them at once.
std::string TCFGFILEOP::SplitRun::RecoveryNames() const {
    return recoveryPaths_.size() == 1
               ? recoveryPaths_.front()
               : recoveryPaths_.front() + msg::kRangeGap + FileNameOf(recoveryPaths_.back());
}

// New files get the source's permissions, and their owner may always read and write them; a file
// that replaces another takes that one's permissions and, where this process may set them, its
// owner and group.
int TCFGFILEOP::SplitRun::TakeIdentity(NewFile& f, const std::string& what) {
    const std::uint32_t newMode = (srcInfo_.mode & 0777) | 0600;
    const bool replacesFile = f.target.older && f.target.older->regular;
    if (int err = sys::SetMode(f.file, replacesFile ? f.target.older->mode : newMode)) {
        return op_.Fail(msg::CannotSetMode(f.target.path, err, what));
    }
    if (!replacesFile) {
        return 0;
    }
    sys::FileInfo now;
    if (int err = sys::Stat(f.file, now)) {
        return op_.Fail(msg::CannotRead(f.target.path, msg::ErrorReason(err), what));
    }
    if (now.uid != f.target.older->uid || now.gid != f.target.older->gid) {
        if (int err = sys::SetOwner(f.file, f.target.older->uid, f.target.older->gid);
            err != 0 && err != EPERM) {
            return op_.Fail(msg::CannotSetOwner(what, f.target.path, err));
        }
    }
    return 0;
}

// The source read once, sequentially, into the members, each written completely before the next.
int TCFGFILEOP::SplitRun::CopyMembers() {
    for (std::uint64_t i = 0; i <= last_; ++i) {
        if (const int result = CopyMember(members_[i], i); result != 0) {
            return result;
        }
    }
    // What sees the bytes is done with them before their digests are read.
    if (observer_) {
        if (const int err = observer_->Finish()) {
            return op_.Fail(msg::RecoveryWriteFailed(RecoveryNames(), err));
        }
    }
    return 0;
}

int TCFGFILEOP::SplitRun::CopyMember(NewFile& m, std::uint64_t index) {
    if (tx_.CreateTemp(m.folder, "n" + std::to_string(index), m.file, m.temp) != 0) {
        return op_.Fail(msg::CannotCreateMember(m.target.path, tx_.Error()));
    }
    const auto header =
        UnitHeader{static_cast<std::uint8_t>(last_), static_cast<std::uint8_t>(index)}.Encode();
    if (int err = sys::WriteAll(m.file, header.data(), header.size())) {
        return op_.Fail(msg::WriteFailed(msg::kKindMember, m.target.path, err));
    }
    std::uint64_t copied = 0;
    while (copied < m.payload) {
        if (tracker_.Cancelled()) {
            return Cancelled();
        }
        std::uint64_t got = 0;
        if (int err = copier_->Copy(source_, m.file, std::min(bufSize_, m.payload - copied), got)) {
            return op_.Fail(msg::CopyFailed(src_, m.target.path, err));
        }
        if (observer_ && observer_->Error() != 0) {
            return op_.Fail(msg::RecoveryWriteFailed(RecoveryNames(), observer_->Error()));
        }
        if (got == 0) {
            return op_.Fail(msg::ShrankDuring(msg::kKindSource, src_, msg::kSplitting));
        }
        copied += got;
        tracker_.Add(got);
    }
    return TakeIdentity(m, msg::kKindMember);
}

// A source changed while it was read (in place, or grown) would give a set of neither its old nor
// its new content.
int TCFGFILEOP::SplitRun::CheckSourceUnchanged() {
    sys::FileInfo after;
    if (int err = sys::Stat(source_, after)) {
        return op_.Fail(msg::CannotRead(src_, msg::ErrorReason(err), msg::kKindSource));
    }
    if (after.size != srcInfo_.size || after.mtimeNs != srcInfo_.mtimeNs) {
        return op_.Fail(msg::SourceChangedDuringSplit(src_));
    }
    return 0;
}

int TCFGFILEOP::SplitRun::FinishRecovery() {
    if (recoveryCount_ == 0) {
        return 0;
    }
    if (int err = writer_.Finish()) {
        return op_.Fail(msg::RecoveryWriteFailed(RecoveryNames(), err));
    }
    for (NewFile& f : recoveryFiles_) {
        if (TakeIdentity(f, msg::kKindRecovery) != 0) {
            return ERR_FAIL;
        }
    }
    return 0;
}

// The checksum file: the line for the source, the set's shape and a line per member (the digests
// the recovery files record, or those made beside the copy without them).
int TCFGFILEOP::SplitRun::WriteSidecar() {
    if (hash_) {
        op_.split_.digest = hash_->Final();
    }
    if (!writeSidecar_) {
        return 0;
    }
    sidecarText_ = SidecarLine(*op_.split_.digest, FileNameOf(src_));
    if (recoveryCount_ > 0) {
        sidecarText_ += recovery::SidecarSetLines(FileNameOf(base_), *shape_, writer_.MemberDigests());
    } else if (digester_ && digester_->Complete()) {
        sidecarText_ += recovery::SidecarSetLines(FileNameOf(base_), *shape_, digester_->Digests());
    }
    sidecar_.emplace();
    sidecar_->target = claimed_.back();
    sidecar_->folder = txFolder_[claimIndex_.back()];
    if (tx_.CreateTemp(sidecar_->folder, "s", sidecar_->file, sidecar_->temp) != 0) {
        return op_.Fail(msg::CannotCreate(msg::kKindChecksum, sidecarPath_, tx_.Error()));
    }
    if (int err = sys::WriteAll(sidecar_->file, sidecarText_.data(), sidecarText_.size())) {
        return op_.Fail(msg::WriteFailed(msg::kKindChecksum, sidecarPath_, err));
    }
    return TakeIdentity(*sidecar_, msg::kKindChecksum);
}

// What replaces an older file, and everything that is to be read back, is on storage first.
// Every file's data goes out before any file is flushed: the first flush then commits what all of
// them changed in the file system's records, where one flush after each file would commit them once
// per file.
int TCFGFILEOP::SplitRun::Flush() {
    if (flushBytes_ > 0) {
        tracker_.SetPhase(Phase::Flush);
    }
    for (const bool writeOut : {true, false}) {
        const auto flush = [&](NewFile& f, std::uint64_t size) {
            return writeOut ? detail::WriteOutWithProgress(f.file, size, bufSize_, tracker_)
                            : sys::Sync(f.file);
        };
        for (NewFile& m : members_) {
            if (options_.verify || m.target.older) {
                if (int err = flush(m, kUnitHeaderSize + m.payload)) {
                    return err == ECANCELED
                               ? Cancelled()
                               : op_.Fail(msg::WriteFailed(msg::kKindMember, m.target.path, err));
                }
            }
        }
        for (NewFile& f : recoveryFiles_) {
            if (options_.verify || f.target.older) {
                if (int err = flush(f, f.payload)) {
                    return err == ECANCELED ? Cancelled()
                                            : op_.Fail(msg::RecoveryWriteFailed(f.target.path, err));
                }
            }
        }
    }
    if (sidecar_ && (options_.verify || sidecar_->target.older)) {
        if (int err = sys::Sync(sidecar_->file)) {
            return op_.Fail(msg::WriteFailed(msg::kKindChecksum, sidecarPath_, err));
        }
    }
    return 0;
}

// With verification, every new file is read through a handle that reads from storage, opened (and
// on Linux its cached pages dropped) before the first is read: what is compared is what a later
// reader will get.
int TCFGFILEOP::SplitRun::ReadBack() {
    if (!options_.verify) {
        return 0;
    }
    const auto cannotReadBack = [&](const std::string& path, int err) {
        return op_.FailVerify(msg::CannotFlushForReadBack(path, err));
    };
    std::vector<sys::File> memberBack(members_.size());
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (int err = sys::OpenReadBack(members_[i].file, memberBack[i])) {
            return cannotReadBack(members_[i].target.path, err);
        }
    }
    std::vector<sys::File> recoveryBack(recoveryFiles_.size());
    for (std::size_t r = 0; r < recoveryFiles_.size(); ++r) {
        if (int err = sys::OpenReadBack(recoveryFiles_[r].file, recoveryBack[r])) {
            return cannotReadBack(recoveryFiles_[r].target.path, err);
        }
    }
    sys::File sidecarBack;
    if (sidecar_) {
        if (int err = sys::OpenReadBack(sidecar_->file, sidecarBack)) {
            return cannotReadBack(sidecarPath_, err);
        }
    }
    tracker_.SetPhase(Phase::ReadBack);
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (const int result = ReadBackMember(memberBack[i], i); result != 0) {
            return result;
        }
    }
    // A recovery file read back must be whole and sound by its own digests, and the file this split
    // wrote.
    for (std::size_t r = 0; r < recoveryFiles_.size(); ++r) {
        const recovery::RecoveryFileCheck check =
            recovery::ReadRecoveryFile(recoveryBack[r], recoveryFiles_[r].payload, true);
        if (check.error != 0) {
            return op_.FailVerify(
                msg::CannotReadBack(msg::kKindRecovery, recoveryFiles_[r].target.path, check.error));
        }
        if (!check.Usable() || !(check.header == writer_.Headers()[r])) {
            return op_.FailVerify(msg::ReadBackWrong(msg::kKindRecovery, recoveryFiles_[r].target.path));
        }
    }
    if (sidecar_ && ReadBackSidecar(sidecarBack) != 0) {
        return ERR_FAIL;
    }
    op_.split_.verified = true;
    return 0;
}

// A member read back against its header and its run of the source.
int TCFGFILEOP::SplitRun::ReadBackMember(sys::File& back, std::size_t index) {
    const NewFile& m = members_[index];
    if (tracker_.Cancelled()) {
        return Cancelled();
    }
    const auto header =
        UnitHeader{static_cast<std::uint8_t>(last_), static_cast<std::uint8_t>(index)}.Encode();
    const detail::ReadBack check = detail::ReadBackAndCompare(
        back, 0, kUnitHeaderSize + m.payload,
        [&](std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got) {
            auto* bytes = static_cast<unsigned char*>(buffer);
            got = 0;
            while (offset < kUnitHeaderSize && got < size) {
                bytes[got++] = header[offset++];
            }
            std::size_t more = 0;
            const int err =
                sys::ReadAt(source_, m.offset + offset - kUnitHeaderSize, bytes + got, size - got, more);
            got += more;
            return err;
        },
        kReadBackStep, tracker_);
    if (check.error == ECANCELED) {
        return Cancelled();
    }
    if (check.error != 0) {
        return op_.FailVerify(msg::CannotReadBack(msg::kKindMember, m.target.path, check.error));
    }
    if (!check.Equal()) {
        return op_.FailVerify(msg::ReadBackMismatchAt(
            msg::kKindMember, m.target.path, static_cast<std::uint64_t>(check.mismatchAt), msg::kKindSource));
    }
    return 0;
}

int TCFGFILEOP::SplitRun::ReadBackSidecar(sys::File& back) {
    detail::Tracker quiet(nullptr, nullptr);
    quiet.Begin(sidecarText_.size());
    const detail::ReadBack check = detail::ReadBackAndCompare(
        back, 0, sidecarText_.size(),
        [&](std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got) {
            got = std::min<std::size_t>(size, sidecarText_.size() - static_cast<std::size_t>(offset));
            std::copy_n(sidecarText_.data() + offset, got, static_cast<char*>(buffer));
            return 0;
        },
        kReadBackStep, quiet);
    if (!check.Equal()) {
        return op_.FailVerify(msg::ReadBackWrong(msg::kKindChecksum, sidecarPath_));
    }
    return 0;
}

int TCFGFILEOP::SplitRun::Close() {
    for (NewFile& m : members_) {
        if (int err = m.file.Close()) {
            return op_.Fail(msg::WriteFailed(msg::kKindMember, m.target.path, err));
        }
    }
    for (NewFile& f : recoveryFiles_) {
        if (int err = f.file.Close()) {
            return op_.Fail(msg::RecoveryWriteFailed(f.target.path, err));
        }
    }
    if (sidecar_) {
        if (int err = sidecar_->file.Close()) {
            return op_.Fail(msg::WriteFailed(msg::kKindChecksum, sidecarPath_, err));
        }
    }
    source_.Close();
    return tracker_.Cancelled() ? Cancelled() : 0;
}

// The commit: from here on the operation completes. An older file under a new name is moved aside
// first, so that a failure can put it back; an older checksum file goes when this set has none, as
// it would belong to the wrong data; so do the older set's members beyond this set's last and its
// recovery files beyond this set's.
int TCFGFILEOP::SplitRun::Commit() {
    const auto olderId = [](const Target& t) {
        return t.older ? std::optional<sys::FileId>(t.older->id) : std::nullopt;
    };
    for (const NewFile& m : members_) {
        tx_.Replace(m.folder, m.target.name, m.temp, olderId(m.target));
    }
    for (const NewFile& f : recoveryFiles_) {
        tx_.Replace(f.folder, f.target.name, f.temp, olderId(f.target));
    }
    if (sidecar_) {
        tx_.Replace(sidecar_->folder, sidecar_->target.name, sidecar_->temp, olderId(sidecar_->target));
    } else if (sidecarNamed_ && claimed_.back().older) {
        tx_.TakeAway(txFolder_[claimIndex_.back()], claimed_.back().name, claimed_.back().older->id);
    }
    for (const auto& [path, there] : away_) {
        tx_.TakeAway(txFolder_.front(), FileNameOf(path), there.id);
    }
    if (tx_.Commit(nullptr) != 0) {
        return op_.Fail(tx_.Error());
    }
    // A folder whose new names could not be flushed holds a set that may not survive a power cut:
    // the set stands, but is not trusted as the only copy of the data (DeleteSplitSource).
    if (const int err = tx_.SyncError()) {
        op_.split_.notOnDisk = msg::NamesNotOnDisk(folderPath_, err);
    }
    return 0;
}

void TCFGFILEOP::SplitRun::Report() {
    SplitResult& result = op_.split_;
    result.source = src_;
    result.sourceStamp = StampOf(srcInfo_);
    result.base = base_;
    for (const NewFile& m : members_) {
        result.members.push_back(m.target.path);
    }
    for (const NewFile& f : recoveryFiles_) {
        result.recovery.push_back(f.target.path);
    }
    result.sidecar = sidecar_ ? sidecarPath_ : std::string();
    tracker_.End();
}

// Reads the source once, sequentially, into members written under temporary names in the
// destination folder, each completely before the next. Every write and close is checked. Only
// when the whole set is written (and, with verification, read back from storage and found equal
// to the source) does it take its names: a set never exists in part, and a split that fails, is
// cancelled or is interrupted leaves every file that was there as it was. The names change in one
// transaction (transaction.h): the folders are repaired before anything in them is looked at,
// the names are claimed against other runs, and a run killed in the middle of its commit is
// undone or finished by the next run. A replaced member keeps its permissions and owner, and a
// member that is a symbolic link stays one (its target gets the data). Members of the older set
// beyond the new set's last are taken away in the same commit, and so are its recovery files
// beyond the new set's. Recovery files (SplitOptions::recovery) are written in the same pass as
// the members, from the bytes the copy reads, and are new files of the run like the members.
int TCFGFILEOP::SplitFiles(const char* src, const char* destDir, std::int64_t unitSize) {
    split_ = SplitResult{};
    if (src == nullptr || destDir == nullptr) {
        return Fail(msg::kSplitNoPaths);
    }
    if (unitSize <= 0) {
        return Fail(msg::kSplitZeroUnit);
    }
    SplitRun run(*this, src, destDir, static_cast<std::uint64_t>(unitSize));
    return run.Run();
}

} // namespace quellmar
