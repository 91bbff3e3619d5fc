// The split: a source cut into a set of unit files.
#include "engine/cfgfileop.h"

#include "engine/messages.h"
#include "engine/newnames.h"
#include "engine/opsupport.h"
#include "engine/recovery/encoder.h"
#include "engine/recovery/recoveryfile.h"
#include "engine/recovery/setsidecar.h"
#include "engine/room.h"
#include "engine/splitplan.h"
#include "engine/transaction.h"
#include "engine/unitfile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

namespace quellmar {

using detail::kReadBackStep;
using detail::Q;
using detail::Reason;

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
            error = "无法读取符号链接" + Q(path) + Reason(err);
            return err;
        }
        sys::FileInfo file;
        if (const int err = sys::Lstat(resolved, file)) {
            error = "无法读取" + Q(resolved) + Reason(err);
            return err;
        }
        there = file;
        target.folder = sys::FolderOf(resolved);
        target.name = sys::NameOf(resolved);
    }
    if (!there.regular && there.type != sys::FileType::Symlink) {
        error = Q(path) + "已存在，且不是普通文件";
        return EINVAL;
    }
    target.older = there;
    return 0;
}

// What the split's copy shows the source's bytes to: the hash of the whole source and the
// recovery files' writer (which also makes the members' digests), each when the split writes what
// needs it. The first error of the writer is kept for the copy to report.
class SplitObserver : public sys::Copier::Observer {
public:
    SplitObserver(Sha256* hash, recovery::RecoveryWriter* writer)
        : hash_(hash)
        , writer_(writer) {}
    void Bytes(const unsigned char* data, std::size_t size) override {
        if (hash_ != nullptr) {
            hash_->Update(data, size);
        }
        if (writer_ != nullptr && error_ == 0) {
            error_ = writer_->Add(data, size);
        }
    }
    int Error() const { return error_; }

private:
    Sha256* hash_;
    recovery::RecoveryWriter* writer_;
    int error_ = 0;
};

} // namespace

FileStamp StampOf(const sys::FileInfo& info) {
    return FileStamp{info.id, info.size, info.mtimeNs};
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
        return Fail("分割：没有给出源文件或目标目录");
    }
    if (unitSize <= 0) {
        return Fail("分割：单元大小必须大于 0");
    }
    const SplitOptions options = splitOptions_;
    const std::string base = SplitBasePath(destDir, src);
    const std::string folderPath = sys::FolderOf(MemberPath(base, 0));
    // What dead runs left where the source is read and the set is written is put right first.
    RepairFolders({sys::FolderOf(src), folderPath}, notes_);

    sys::File source;
    sys::FileInfo srcInfo;
    if (int err = sys::OpenRegularForReading(src, source, srcInfo)) {
        return Fail("无法打开源文件" + Q(src) + Reason(err));
    }
    sys::AdviseSequential(source);
    SrcLen = srcInfo.size;
    UnitSize = unitSize;
    const auto unit = static_cast<std::uint64_t>(unitSize);
    if (unit > SrcLen) {
        return Fail("单元大小 " + std::to_string(unit) + " 字节大于源文件" + Q(src) + "的 " +
                    std::to_string(SrcLen) + " 字节");
    }

    LastIndex = (SrcLen - 1) / unit;
    if (LastIndex >= kMaxSetMembers) {
        return Fail("需要 " + std::to_string(LastIndex + 1) + " 个单元文件，一组最多只能有 " +
                    std::to_string(kMaxSetMembers) + " 个");
    }
    const std::uint32_t recoveryCount = options.recovery;
    const std::uint32_t mostRecovery = recovery::MaxRecoveryFiles(static_cast<std::uint32_t>(LastIndex + 1));
    if (recoveryCount > mostRecovery) {
        return Fail(msg::TooManyRecoveryFiles(LastIndex + 1, mostRecovery, recoveryCount));
    }
    const std::optional<recovery::SetShape> shape = recovery::SetShape::Of(SrcLen, unit);
    // Every name the set takes must be one the system can make, before the first is written.
    // Paths grow with the index: the last is the longest.
    const std::string lastPath = MemberPath(base, LastIndex);
    const auto fits = [&](const std::string& path) {
        return sys::NameLength(FileNameOf(path)) <= sys::MaxNameLength(folderPath) &&
               path.size() <= sys::MaxPathLength();
    };
    if (!fits(lastPath)) {
        return Fail("单元文件名" + Q(lastPath) + "太长" + Reason(ENAMETOOLONG));
    }
    std::vector<std::string> recoveryPaths;
    for (std::uint32_t r = 0; r < recoveryCount; ++r) {
        recoveryPaths.push_back(recovery::RecoveryPath(base, r));
    }
    if (!recoveryPaths.empty() && !fits(recoveryPaths.back())) {
        return Fail(msg::CannotCreateRecoveryFile(recoveryPaths.back(), msg::ErrorReason(ENAMETOOLONG)));
    }
    // The checksum file is an extra: a set whose checksum file cannot be named is written without
    // it, and says so.
    const std::string sidecarPath = SidecarPath(base);
    NewNames names(folderPath);
    for (std::uint64_t i = 0; i <= LastIndex; ++i) {
        const std::string path = MemberPath(base, i);
        if (const std::string why = names.Problem(FileNameOf(path)); !why.empty()) {
            return Fail("无法创建单元文件" + Q(path) + "：" + why);
        }
    }
    for (const std::string& path : recoveryPaths) {
        if (const std::string why = names.Problem(FileNameOf(path)); !why.empty()) {
            return Fail(msg::CannotCreateRecoveryFile(path, why));
        }
    }
    // Recovery files bring the checksum file with them: it records the members for any tool.
    const bool wantSidecar = options.checksum || recoveryCount > 0;
    const std::string sidecarWhy = fits(sidecarPath) ? names.Problem(FileNameOf(sidecarPath)) : "";
    const bool sidecarNamed = fits(sidecarPath) && sidecarWhy.empty();
    const bool writeSidecar = wantSidecar && sidecarNamed;
    if (wantSidecar && !sidecarNamed) {
        split_.sidecarNote = sidecarWhy.empty() ? msg::ChecksumNotWritten(sidecarPath, ENAMETOOLONG)
                                                : msg::ChecksumNotNamed(sidecarPath, sidecarWhy);
    }

    // Room for the set (and its checksum file) where it goes, before anything is written there.
    if (const RoomCheck room = CheckSplitRoom(folderPath, SrcLen, unit, writeSidecar, FileNameOf(src),
                                              recoveryCount, recoveryCount > 0);
        !room.Fits()) {
        return Fail(RoomRefusalText(room));
    }

    // Where each name's data goes, as things stand: the set's members, its recovery files, the
    // checksum file, and the older set's members beyond the new last and recovery files beyond
    // the new set's (taken away).
    std::vector<std::string> beyond = OlderMembersBeyond(base, LastIndex + 1);
    const std::vector<std::string> staleRecovery = OlderRecoveryFiles(base, recoveryCount);
    beyond.insert(beyond.end(), staleRecovery.begin(), staleRecovery.end());
    const std::size_t firstRecovery = LastIndex + 1;
    const std::size_t sidecarTarget = firstRecovery + recoveryCount;
    std::vector<Target> targets(sidecarTarget + (sidecarNamed ? 1 : 0));
    const auto resolveAll = [&](std::vector<Target>& all) {
        std::string error;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::string path = i <= LastIndex      ? MemberPath(base, i)
                                     : i < sidecarTarget ? recoveryPaths[i - firstRecovery]
                                                         : sidecarPath;
            // An older checksum file that is not replaced is taken away: a link, not its target.
            if (Resolve(path, folderPath, i < sidecarTarget || writeSidecar, all[i], error) != 0) {
                return Fail(error);
            }
        }
        return 0;
    };
    if (resolveAll(targets) != 0) {
        return ERR_FAIL;
    }
    // The names each folder changes: the set's folder first, then the folders of link targets.
    std::vector<FolderClaim> claims = {FolderClaim{folderPath, {}}};
    const auto claimOf = [&](const std::string& folder) {
        for (std::size_t k = 0; k < claims.size(); ++k) {
            if (claims[k].path == folder) {
                return k;
            }
        }
        claims.push_back(FolderClaim{folder, {}});
        return claims.size() - 1;
    };
    std::vector<std::size_t> claimIndex;
    for (const Target& t : targets) {
        claims[claimOf(t.folder)].names.push_back(t.name);
        claimIndex.push_back(claimOf(t.folder));
        // A link's own name stays as it is, but belongs to the set being changed: a reader of the
        // set sees it claimed.
        if (t.folder != folderPath || t.name != FileNameOf(t.path)) {
            claims.front().names.push_back(FileNameOf(t.path));
        }
    }
    for (const std::string& path : beyond) {
        claims.front().names.push_back(FileNameOf(path));
    }
    Transaction tx(notes_);
    std::vector<std::size_t> txFolder;
    if (tx.Claim(claims, txFolder) != 0) {
        return Fail(tx.Error());
    }
    // The names are this run's now: what they lead to must still be what was claimed.
    std::vector<Target> claimed(targets.size());
    if (resolveAll(claimed) != 0) {
        return ERR_FAIL;
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!claimed[i].SameAs(targets[i])) {
            return Fail(msg::ChangedMeanwhile(targets[i].path));
        }
    }
    std::vector<std::pair<std::string, sys::FileInfo>> away;
    for (const std::string& path : beyond) {
        sys::FileInfo there;
        if (sys::Lstat(path, there) == 0) {
            away.emplace_back(path, there);
        }
    }

    // What is there under the new names may only be an older file of the same kind: never the
    // source itself (through a link), never two names of one file, never a file this process may
    // not write (a rename would not ask).
    std::vector<sys::FileId> seen;
    const auto checkExisting = [&](const std::string& path, const std::optional<sys::FileInfo>& older,
                                   const std::string& file) {
        if (!older) {
            return 0;
        }
        if (older->id == srcInfo.id) {
            return Fail("单元文件" + Q(path) + "就是源文件本身");
        }
        if (std::find(seen.begin(), seen.end(), older->id) != seen.end()) {
            return Fail(Q(path) + "与这组单元文件中的另一个名称是同一个文件");
        }
        seen.push_back(older->id);
        if (!options.replace) {
            return Fail("目标文件夹中已有同名的单元文件" + Q(path));
        }
        if (int err = sys::CheckWritable(file)) {
            if (err != ENOENT) { // a dangling link is replaced like a file
                return Fail("无法替换" + Q(path) + Reason(err));
            }
        }
        return 0;
    };
    for (const Target& t : claimed) {
        if (checkExisting(t.path, t.older, sys::InFolder(t.folder, t.name)) != 0) {
            return ERR_FAIL;
        }
    }
    for (const auto& [path, there] : away) {
        if (checkExisting(path, there, path) != 0) {
            return ERR_FAIL;
        }
    }

    std::vector<NewFile> members(LastIndex + 1);
    std::uint64_t flushBytes = 0;
    for (std::uint64_t i = 0; i <= LastIndex; ++i) {
        NewFile& m = members[i];
        m.target = claimed[i];
        m.folder = txFolder[claimIndex[i]];
        m.offset = i * unit;
        m.payload = std::min(unit, SrcLen - m.offset);
        if (options.verify || m.target.older) {
            flushBytes += kUnitHeaderSize + m.payload; // a member is flushed whole
        }
    }

    // The recovery files: a header (the set's base name and a digest per member), then a unit.
    std::uint64_t recoveryHeaderSize = 0;
    if (recoveryCount > 0 && shape) {
        recovery::RecoveryHeader sized;
        sized.shape = *shape;
        sized.baseName = FileNameOf(base);
        sized.memberDigests.resize(shape->Members());
        recoveryHeaderSize = sized.Size();
    }
    std::vector<NewFile> recoveryFiles(recoveryCount);
    for (std::uint32_t r = 0; r < recoveryCount; ++r) {
        NewFile& f = recoveryFiles[r];
        f.target = claimed[firstRecovery + r];
        f.folder = txFolder[claimIndex[firstRecovery + r]];
        f.offset = 0;
        f.payload = recoveryHeaderSize + unit; // the whole file
        if (options.verify || f.target.older) {
            flushBytes += f.payload;
        }
    }

    BufSize = std::min(unit, kMaxBufSize);
    std::optional<Sha256> hash;
    if (wantSidecar) {
        hash.emplace();
    }
    recovery::RecoveryWriter writer;
    if (recoveryCount > 0) {
        std::vector<sys::File*> files;
        for (NewFile& f : recoveryFiles) {
            const auto r = static_cast<std::size_t>(&f - recoveryFiles.data());
            if (tx.CreateTemp(f.folder, "r" + std::to_string(r), f.file, f.temp) != 0) {
                return Fail(msg::CannotCreateRecoveryFile(f.target.path, tx.Error()));
            }
            files.push_back(&f.file);
        }
        if (!shape) {
            return Fail(
                msg::CannotCreateRecoveryFile(recoveryFiles.front().target.path, msg::ErrorReason(EINVAL)));
        }
        if (int err = writer.Start(*shape, FileNameOf(base), files)) {
            return Fail(
                msg::CannotCreateRecoveryFile(recoveryFiles.front().target.path, msg::ErrorReason(err)));
        }
    }
    // Made only when something is to see the bytes, and after what it shows them to, so that it is
    // gone before they are.
    std::optional<SplitObserver> observer;
    sys::Copier copier(static_cast<std::size_t>(BufSize));
    if (hash || recoveryCount > 0) {
        observer.emplace(hash ? &*hash : nullptr, recoveryCount > 0 ? &writer : nullptr);
        copier.SetObserver(&*observer);
    }
    // The recovery files as one, for a failure of their writer, which works on all of them at once.
    const auto recoveryNames = [&]() {
        return recoveryPaths.size() == 1 ? recoveryPaths.front()
                                         : recoveryPaths.front() + " … " + FileNameOf(recoveryPaths.back());
    };
    detail::Tracker tracker(progress_, cancel_);
    // Copying counts the source's bytes; flushing and reading back count the members whole, headers
    // included, so that the total is reached with the last byte of work and not before.
    if (options.verify) {
        tracker.Begin({{Phase::Copy, SrcLen},
                       {Phase::Flush, flushBytes},
                       {Phase::ReadBack, SrcLen + kUnitHeaderSize * members.size()}});
    } else if (flushBytes > 0) {
        tracker.Begin({{Phase::Copy, SrcLen}, {Phase::Flush, flushBytes}});
    } else {
        tracker.Begin(SrcLen);
    }
    // New files get the source's permissions, and their owner may always read and write them; a
    // file that replaces another takes that one's permissions and, where this process may set them,
    // its owner and group.
    const std::uint32_t newMode = (srcInfo.mode & 0777) | 0600;
    const auto takeIdentity = [&](NewFile& f, const std::string& what) {
        const bool replacesFile = f.target.older && f.target.older->regular;
        if (int err = sys::SetMode(f.file, replacesFile ? f.target.older->mode : newMode)) {
            return Fail("无法设置" + what + Q(f.target.path) + "的权限" + Reason(err));
        }
        if (replacesFile) {
            sys::FileInfo now;
            if (int err = sys::Stat(f.file, now)) {
                return Fail("无法读取" + what + Q(f.target.path) + Reason(err));
            }
            if (now.uid != f.target.older->uid || now.gid != f.target.older->gid) {
                if (int err = sys::SetOwner(f.file, f.target.older->uid, f.target.older->gid);
                    err != 0 && err != EPERM) {
                    return Fail("无法设置" + what + Q(f.target.path) + "的所有者" + Reason(err));
                }
            }
        }
        return 0;
    };

    for (NewFile& m : members) {
        const std::uint64_t index = static_cast<std::uint64_t>(&m - members.data());
        if (tx.CreateTemp(m.folder, "n" + std::to_string(index), m.file, m.temp) != 0) {
            return Fail("无法创建单元文件" + Q(m.target.path) + "：" + tx.Error());
        }
        const auto header =
            UnitHeader{static_cast<std::uint8_t>(LastIndex), static_cast<std::uint8_t>(index)}.Encode();
        if (int err = sys::WriteAll(m.file, header.data(), header.size())) {
            return Fail("写入单元文件" + Q(m.target.path) + "失败" + Reason(err));
        }
        std::uint64_t copied = 0;
        while (copied < m.payload) {
            if (tracker.Cancelled()) {
                error_ = "分割已取消";
                return ERR_CANCELLED;
            }
            std::uint64_t got = 0;
            if (int err = copier.Copy(source, m.file, std::min(BufSize, m.payload - copied), got)) {
                return Fail("从" + Q(src) + "复制到" + Q(m.target.path) + "失败" + Reason(err));
            }
            if (observer && observer->Error() != 0) {
                return Fail(msg::RecoveryWriteFailed(recoveryNames(), observer->Error()));
            }
            if (got == 0) {
                return Fail("源文件" + Q(src) + "在分割过程中变短了");
            }
            copied += got;
            tracker.Add(got);
        }
        if (takeIdentity(m, "单元文件") != 0) {
            return ERR_FAIL;
        }
    }

    // A source changed while it was read (in place, or grown) would give a set of neither its old
    // nor its new content.
    sys::FileInfo after;
    if (int err = sys::Stat(source, after)) {
        return Fail("无法读取源文件" + Q(src) + Reason(err));
    }
    if (after.size != SrcLen || after.mtimeNs != srcInfo.mtimeNs) {
        return Fail("源文件" + Q(src) + "在分割过程中被修改了");
    }

    if (recoveryCount > 0) {
        if (int err = writer.Finish()) {
            return Fail(msg::RecoveryWriteFailed(recoveryNames(), err));
        }
        for (NewFile& f : recoveryFiles) {
            if (takeIdentity(f, "恢复文件") != 0) {
                return ERR_FAIL;
            }
        }
    }

    std::optional<NewFile> sidecar;
    if (hash) {
        split_.digest = hash->Final();
    }
    // The checksum file: the line for the source and, with recovery files, the set's shape and a
    // line per member (the digests the recovery files record). Without recovery files it keeps its
    // one line, as the windows and the scripts that read it expect so far.
    std::string line;
    if (writeSidecar) {
        line = SidecarLine(*split_.digest, FileNameOf(src));
        if (recoveryCount > 0) {
            line += recovery::SidecarSetLines(FileNameOf(base), *shape, writer.MemberDigests());
        }
        sidecar.emplace();
        sidecar->target = claimed.back();
        sidecar->folder = txFolder[claimIndex.back()];
        if (tx.CreateTemp(sidecar->folder, "s", sidecar->file, sidecar->temp) != 0) {
            return Fail("无法创建校验和文件" + Q(sidecarPath) + "：" + tx.Error());
        }
        if (int err = sys::WriteAll(sidecar->file, line.data(), line.size())) {
            return Fail("写入校验和文件" + Q(sidecarPath) + "失败" + Reason(err));
        }
        if (takeIdentity(*sidecar, "校验和文件") != 0) {
            return ERR_FAIL;
        }
    }

    // What replaces an older file, and everything that is to be read back, is on storage first.
    if (flushBytes > 0) {
        tracker.SetPhase(Phase::Flush);
        for (NewFile& m : members) {
            if (options.verify || m.target.older) {
                if (int err =
                        detail::FlushWithProgress(m.file, kUnitHeaderSize + m.payload, BufSize, tracker)) {
                    if (err == ECANCELED) {
                        error_ = "分割已取消";
                        return ERR_CANCELLED;
                    }
                    return Fail("写入单元文件" + Q(m.target.path) + "失败" + Reason(err));
                }
            }
        }
    }
    for (NewFile& f : recoveryFiles) {
        if (options.verify || f.target.older) {
            if (int err = detail::FlushWithProgress(f.file, f.payload, BufSize, tracker)) {
                if (err == ECANCELED) {
                    error_ = "分割已取消";
                    return ERR_CANCELLED;
                }
                return Fail(msg::RecoveryWriteFailed(f.target.path, err));
            }
        }
    }
    if (sidecar && (options.verify || sidecar->target.older)) {
        if (int err = sys::Sync(sidecar->file)) {
            return Fail("写入校验和文件" + Q(sidecarPath) + "失败" + Reason(err));
        }
    }

    if (options.verify) {
        // Every new file is read through a handle that reads from storage, opened (and on Linux its
        // cached pages dropped) before the first is read: what is compared is what a later reader
        // will get.
        std::vector<sys::File> readBack(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (int err = sys::OpenReadBack(members[i].file, readBack[i])) {
                return FailVerify("校验失败：无法从磁盘读回" + Q(members[i].target.path) + Reason(err));
            }
        }
        std::vector<sys::File> recoveryBack(recoveryFiles.size());
        for (std::size_t r = 0; r < recoveryFiles.size(); ++r) {
            if (int err = sys::OpenReadBack(recoveryFiles[r].file, recoveryBack[r])) {
                return FailVerify("校验失败：无法从磁盘读回" + Q(recoveryFiles[r].target.path) + Reason(err));
            }
        }
        sys::File sidecarBack;
        if (sidecar) {
            if (int err = sys::OpenReadBack(sidecar->file, sidecarBack)) {
                return FailVerify("校验失败：无法从磁盘读回" + Q(sidecarPath) + Reason(err));
            }
        }
        tracker.SetPhase(Phase::ReadBack);
        for (std::size_t i = 0; i < members.size(); ++i) {
            NewFile& m = members[i];
            if (tracker.Cancelled()) {
                error_ = "分割已取消";
                return ERR_CANCELLED;
            }
            const auto header =
                UnitHeader{static_cast<std::uint8_t>(LastIndex), static_cast<std::uint8_t>(i)}.Encode();
            const detail::ReadBack check = detail::ReadBackAndCompare(
                readBack[i], 0, kUnitHeaderSize + m.payload,
                [&](std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got) {
                    auto* bytes = static_cast<unsigned char*>(buffer);
                    got = 0;
                    while (offset < kUnitHeaderSize && got < size) {
                        bytes[got++] = header[offset++];
                    }
                    std::size_t more = 0;
                    const int err = sys::ReadAt(source, m.offset + offset - kUnitHeaderSize, bytes + got,
                                                size - got, more);
                    got += more;
                    return err;
                },
                kReadBackStep, tracker);
            if (check.error == ECANCELED) {
                error_ = "分割已取消";
                return ERR_CANCELLED;
            }
            if (check.error != 0) {
                return FailVerify("校验失败：无法读回单元文件" + Q(m.target.path) + Reason(check.error));
            }
            if (!check.Equal()) {
                return FailVerify("校验失败：单元文件" + Q(m.target.path) + "在偏移 " +
                                  std::to_string(check.mismatchAt) + " 处读回的数据与源文件不符");
            }
        }
        // A recovery file read back must be whole and sound by its own digests, and the file
        // this split wrote.
        for (std::size_t r = 0; r < recoveryFiles.size(); ++r) {
            const recovery::RecoveryFileCheck check =
                recovery::ReadRecoveryFile(recoveryBack[r], recoveryFiles[r].payload, true);
            if (check.error != 0) {
                return FailVerify("校验失败：无法读回恢复文件" + Q(recoveryFiles[r].target.path) +
                                  Reason(check.error));
            }
            if (!check.Usable() || !(check.header == writer.Headers()[r])) {
                return FailVerify("校验失败：恢复文件" + Q(recoveryFiles[r].target.path) + "读回的内容不符");
            }
        }
        if (sidecar) {
            detail::Tracker quiet(nullptr, nullptr);
            quiet.Begin(line.size());
            const detail::ReadBack check = detail::ReadBackAndCompare(
                sidecarBack, 0, line.size(),
                [&](std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got) {
                    got = std::min<std::size_t>(size, line.size() - static_cast<std::size_t>(offset));
                    std::copy_n(line.data() + offset, got, static_cast<char*>(buffer));
                    return 0;
                },
                kReadBackStep, quiet);
            if (!check.Equal()) {
                return FailVerify("校验失败：校验和文件" + Q(sidecarPath) + "读回的内容不符");
            }
        }
        split_.verified = true;
    }

    for (NewFile& m : members) {
        if (int err = m.file.Close()) {
            return Fail("写入单元文件" + Q(m.target.path) + "失败" + Reason(err));
        }
    }
    for (NewFile& f : recoveryFiles) {
        if (int err = f.file.Close()) {
            return Fail(msg::RecoveryWriteFailed(f.target.path, err));
        }
    }
    if (sidecar) {
        if (int err = sidecar->file.Close()) {
            return Fail("写入校验和文件" + Q(sidecarPath) + "失败" + Reason(err));
        }
    }
    source.Close();
    if (tracker.Cancelled()) {
        error_ = "分割已取消";
        return ERR_CANCELLED;
    }

    // The commit: from here on the operation completes. An older file under a new name is moved
    // aside first, so that a failure can put it back; an older checksum file goes when this set
    // has none, as it would belong to the wrong data; so do the older set's members beyond this
    // set's last and its recovery files beyond this set's.
    const auto olderId = [](const Target& t) {
        return t.older ? std::optional<sys::FileId>(t.older->id) : std::nullopt;
    };
    for (const NewFile& m : members) {
        tx.Replace(m.folder, m.target.name, m.temp, olderId(m.target));
    }
    for (const NewFile& f : recoveryFiles) {
        tx.Replace(f.folder, f.target.name, f.temp, olderId(f.target));
    }
    if (sidecar) {
        tx.Replace(sidecar->folder, sidecar->target.name, sidecar->temp, olderId(sidecar->target));
    } else if (sidecarNamed && claimed.back().older) {
        tx.TakeAway(txFolder[claimIndex.back()], claimed.back().name, claimed.back().older->id);
    }
    for (const auto& [path, there] : away) {
        tx.TakeAway(txFolder.front(), FileNameOf(path), there.id);
    }
    if (tx.Commit(nullptr) != 0) {
        return Fail(tx.Error());
    }
    // A folder whose new names could not be flushed holds a set that may not survive a power cut:
    // the set stands, but is not trusted as the only copy of the data (DeleteSplitSource).
    if (const int err = tx.SyncError()) {
        split_.notOnDisk = "无法把目标文件夹" + Q(folderPath) + "中的新文件名写入磁盘" + Reason(err);
    }

    split_.source = src;
    split_.sourceStamp = StampOf(srcInfo);
    split_.base = base;
    for (const NewFile& m : members) {
        split_.members.push_back(m.target.path);
    }
    for (const NewFile& f : recoveryFiles) {
        split_.recovery.push_back(f.target.path);
    }
    split_.sidecar = sidecar ? sidecarPath : std::string();
    tracker.End();
    return 0;
}

} // namespace quellmar
