// The join: a set of unit files back into the file that was split.
#include "engine/cfgfileop.h"

#include "engine/messages.h"
#include "engine/newnames.h"
#include "engine/opsupport.h"
#include "engine/room.h"
#include "engine/transaction.h"
#include "engine/unitfile.h"
#include "engine/unitset.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

namespace quellmar {

using detail::HashObserver;
using detail::kReadBackStep;
using detail::Q;
using detail::Reason;

// Opens and checks the whole set before anything is written (unitset.h: its folder repaired first),
// then appends the members' payloads to a temporary file beside the output and gives it the
// output's name only when the whole set was joined (and, with verification, read back from storage
// and found equal; with a checksum file beside the set, hashed while written and found to match).
// Any failure, a cancellation or an interrupt removes the temporary file, so a file already at the
// output stays as it was. A symbolic link at the output is written through: the link stays, its
// target gets the data. An output with other hard links keeps its identity: the joined data is
// written into it, in a commit (transaction.h) that keeps its older content in a flushed backup
// until the new content is complete and flushed, so that a failure, a limit or a kill loses
// neither. A folder where no temporary file can be made is not written into at all.
int TCFGFILEOP::JoinFiles(const char* unitPath, const char* outPath) {
    join_ = JoinResult{};
    if (unitPath == nullptr || outPath == nullptr) {
        return Fail("合并：没有给出单元文件或新文件");
    }
    if (*outPath == '\0') {
        return Fail("合并：新文件的名称是空的");
    }
    // The file the system makes under the name given (on Windows without trailing dots and
    // blanks) is the one written, and the one named from here on.
    const std::string storedOutPath = StoredPath(outPath);
    outPath = storedOutPath.c_str();
    // The file is made relative to its folder, which takes a name the system would refuse as a
    // whole path: a file no program could then open by its name.
    if (std::string_view(outPath).size() > sys::MaxPathLength()) {
        return Fail("合并后的文件名" + Q(outPath) + "太长" + Reason(ENAMETOOLONG));
    }
    const JoinOptions options = joinOptions_;
    // The output's folder is put right before the output is looked at; the set's, by the opening.
    RepairFolders({sys::FolderOf(outPath)}, notes_);

    UnitSet set;
    std::string setError;
    if (const int r = OpenUnitSet(unitPath, set, setError, notes_); r != 0) {
        error_ = setError;
        return r;
    }

    // Room for the joined file where it goes, before anything is written there.
    if (const RoomCheck room = CheckJoinRoom(outPath, set.totalPayload); !room.Fits()) {
        return Fail(RoomRefusalText(room));
    }

    // A checksum file that is there but cannot be used makes a check that cannot be made: the
    // join fails before it writes anything. One without a line for the set is only noted.
    std::optional<Digest> sidecarDigest;
    if (options.useSidecar) {
        const detail::SidecarFinding sidecar = detail::FindSidecar(set.base, false);
        if (sidecar.state == detail::SidecarFinding::State::Unusable) {
            return Fail(sidecar.text);
        }
        if (sidecar.state == detail::SidecarFinding::State::NoLine) {
            join_.sidecarNote = sidecar.text;
        }
        if (sidecar.state == detail::SidecarFinding::State::Found) {
            sidecarDigest = sidecar.digest;
        }
    }

    // Where the data goes: the output, or the file a symbolic link there points to.
    struct Output {
        std::string target;
        sys::FileInfo info;
        bool exists = false;
    };
    const auto resolve = [&](Output& o) {
        o = Output{outPath, {}, false};
        if (sys::Lstat(outPath, o.info) != 0) {
            return 0;
        }
        if (o.info.type == sys::FileType::Symlink) {
            if (int err = sys::ResolvePath(outPath, o.target)) {
                return Fail("合并后的文件" + Q(outPath) + "是一个符号链接，它指向的文件不存在" + Reason(err));
            }
            if (int err = sys::Lstat(o.target, o.info)) {
                return Fail("无法读取" + Q(o.target) + Reason(err));
            }
        }
        o.exists = true;
        return 0;
    };
    Output output;
    if (resolve(output) != 0) {
        return ERR_FAIL;
    }
    if (output.target != outPath) {
        RepairFolders({sys::FolderOf(output.target)}, notes_);
        if (resolve(output) != 0) {
            return ERR_FAIL;
        }
    }
    const std::string folderPath = sys::FolderOf(output.target);
    const std::string targetName = sys::NameOf(output.target);
    const bool exists = output.exists;
    const sys::FileInfo outInfo = output.info;
    if (exists) {
        // A device, a pipe or a folder is never replaced by a regular file; a file this process
        // may not write is not replaced either (a rename would not ask).
        if (!outInfo.regular) {
            return Fail("合并后的文件" + Q(outPath) + "已存在，且不是普通文件");
        }
        if (!options.replace) {
            return Fail("合并后的文件" + Q(outPath) + "已存在");
        }
        if (int err = sys::CheckWritable(output.target)) {
            return Fail("无法写入合并后的文件" + Q(outPath) + Reason(err));
        }
        for (const SetMember& m : set.members) {
            if (m.info.id == outInfo.id) {
                return Fail("合并后的文件" + Q(outPath) + "就是单元文件" + Q(m.path) + "本身");
            }
        }
    }
    // Another name of the file would keep the old data after a rename: it gets the data in place.
    const bool inPlace = exists && outInfo.links > 1;
    if (const std::string why = NewNames(folderPath).Problem(targetName); !why.empty()) {
        return Fail("无法创建合并后的文件" + Q(outPath) + "：" + why);
    }

    Transaction tx(notes_);
    std::vector<std::size_t> txFolder;
    if (const int err = tx.Claim({FolderClaim{folderPath, {targetName}}}, txFolder); err != 0) {
        if (err == EBUSY || err == EAGAIN) {
            return Fail(tx.Error());
        }
        // A folder that refuses new files: an existing output cannot be replaced without a
        // temporary beside it, and is not written in place either (a failure there would lose it).
        if (exists) {
            return Fail(msg::CannotReplaceSafely(outPath, err));
        }
        return Fail("无法在" + Q(outPath) + "所在的文件夹中创建文件" + Reason(err));
    }
    // The name is this run's now: it must still lead where it led.
    {
        Output claimed;
        if (resolve(claimed) != 0) {
            return ERR_FAIL;
        }
        if (claimed.target != output.target || claimed.exists != exists ||
            (exists && (claimed.info.id != outInfo.id || claimed.info.links != outInfo.links))) {
            return Fail(msg::ChangedMeanwhile(outPath));
        }
    }

    std::string tempName;
    sys::File out;
    if (const int err = tx.CreateTemp(txFolder.front(), "j", out, tempName); err != 0) {
        if (exists && (err == EACCES || err == EPERM)) {
            return Fail(msg::CannotReplaceSafely(outPath, err));
        }
        return Fail(tx.Error());
    }
    // Whatever a member's name leads to, it must not be the file being written.
    sys::FileInfo outOpen;
    if (int err = sys::Stat(out, outOpen)) {
        return Fail("无法读取" + Q(output.target) + Reason(err));
    }
    for (const SetMember& m : set.members) {
        if (m.info.id == outOpen.id) {
            return Fail("单元文件" + Q(m.path) + "就是合并后的文件本身");
        }
    }

    const std::uint64_t payload = set.totalPayload;
    // The new data is flushed before it replaces a file, and before it is read back; written into
    // a file in place it is copied from the temporary, which is then only read. Copying into a file
    // in place is a step of its own: the older content into a backup, the new data into the file,
    // and its reading back.
    const bool flush = (exists && !inPlace) || options.verify;
    detail::Tracker tracker(progress_, cancel_);
    std::vector<detail::Tracker::Step> steps = {{Phase::Copy, payload}};
    if (flush) {
        steps.push_back({Phase::Flush, payload});
    }
    if (options.verify) {
        steps.push_back({Phase::ReadBack, payload});
    }
    if (inPlace) {
        steps.push_back({Phase::Replace, outInfo.size + payload + (options.verify ? payload : 0)});
    }
    tracker.Begin(steps);
    BufSize = kMaxBufSize;
    sys::Copier copier(static_cast<std::size_t>(BufSize));
    std::optional<Sha256> hash;
    std::optional<HashObserver> observer;
    if (sidecarDigest) {
        hash.emplace();
        observer.emplace(*hash);
        copier.SetObserver(&*observer);
    }
    // Messages name the file the user asked for, never the temporary name it is written under.
    const std::string writing = outPath;
    for (SetMember& m : set.members) {
        std::uint64_t copied = 0;
        while (copied < m.payload) {
            if (tracker.Cancelled()) {
                error_ = "合并已取消";
                return ERR_CANCELLED;
            }
            std::uint64_t got = 0;
            if (int err = copier.Copy(m.file, out, std::min(BufSize, m.payload - copied), got)) {
                return Fail("从" + Q(m.path) + "复制到" + Q(writing) + "失败" + Reason(err));
            }
            if (got == 0) {
                return Fail("单元文件" + Q(m.path) + "在合并过程中变短了");
            }
            copied += got;
            tracker.Add(got);
        }
    }
    if (hash && hash->Final() != *sidecarDigest) {
        return Fail("校验和不符：合并的数据与校验和文件" + Q(SidecarPath(set.base)) + "中的校验和不同");
    }

    if (!inPlace) {
        // A replaced file keeps its permissions and, where this process may set them, its owner
        // and group; a new file gets the permissions of the member chosen, readable and writable
        // by its owner.
        sys::FileInfo chosen = set.members.front().info;
        sys::Stat(unitPath, chosen);
        const std::uint32_t mode = exists ? outInfo.mode : ((chosen.mode & 0777) | 0600);
        if (int err = sys::SetMode(out, mode)) {
            return Fail("无法设置" + Q(writing) + "的权限" + Reason(err));
        }
        if (exists && (outInfo.uid != outOpen.uid || outInfo.gid != outOpen.gid)) {
            if (int err = sys::SetOwner(out, outInfo.uid, outInfo.gid); err != 0 && err != EPERM) {
                return Fail("无法设置" + Q(writing) + "的所有者" + Reason(err));
            }
        }
    }
    // Replacing a file that was there: its data goes only once the new data is on storage, so a
    // crash right after the rename cannot leave neither.
    if (flush) {
        tracker.SetPhase(Phase::Flush);
        if (int err = detail::FlushWithProgress(out, payload, BufSize, tracker)) {
            if (err == ECANCELED) {
                error_ = "合并已取消";
                return ERR_CANCELLED;
            }
            return Fail("写入" + Q(writing) + "失败" + Reason(err));
        }
    }
    if (options.verify) {
        // What is read back comes from storage, as a later reader will get it.
        sys::File outBack;
        if (int err = sys::OpenReadBack(out, outBack)) {
            return FailVerify("校验失败：无法从磁盘读回" + Q(writing) + Reason(err));
        }
        tracker.SetPhase(Phase::ReadBack);
        // The joined data again, straight from the members.
        std::vector<std::uint64_t> starts;
        std::uint64_t at = 0;
        for (const SetMember& m : set.members) {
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
                        std::min<std::uint64_t>(size - got, set.members[i].payload - within));
                    std::size_t read = 0;
                    if (int err = sys::ReadAt(set.members[i].file, kUnitHeaderSize + within, bytes + got,
                                              want, read)) {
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
            kReadBackStep, tracker);
        if (check.error == ECANCELED) {
            error_ = "合并已取消";
            return ERR_CANCELLED;
        }
        if (check.error != 0) {
            return FailVerify("校验失败：无法读回" + Q(writing) + Reason(check.error));
        }
        if (!check.Equal()) {
            return FailVerify("校验失败：合并后的文件" + Q(outPath) + "在偏移 " +
                              std::to_string(check.mismatchAt) + " 处读回的数据与单元文件不符");
        }
    }
    if (int err = out.Close()) {
        return Fail("写入" + Q(writing) + "失败" + Reason(err));
    }
    if (tracker.Cancelled()) {
        error_ = "合并已取消";
        return ERR_CANCELLED;
    }
    if (inPlace) {
        // The older content is kept (flushed) before the first byte of the file changes.
        tracker.SetPhase(Phase::Replace);
        if (const int err = tx.CopyInto(txFolder.front(), targetName, outInfo.id, tempName,
                                        CopyIntoOptions{options.verify}, tracker)) {
            if (err == ECANCELED) {
                error_ = "合并已取消";
                return ERR_CANCELLED;
            }
            return Fail(tx.Error());
        }
        if (tracker.Cancelled()) {
            error_ = "合并已取消";
            return ERR_CANCELLED;
        }
    } else {
        tx.Replace(txFolder.front(), targetName, tempName,
                   exists ? std::optional<sys::FileId>(outInfo.id) : std::nullopt);
    }
    if (tx.Commit(&tracker) != 0) {
        return tx.ReadBackFailed() ? FailVerify(tx.Error()) : Fail(tx.Error());
    }
    // A folder whose new name could not be flushed holds an output that may not survive a power
    // cut: it stands, but is not trusted as the only copy of the data (DeleteJoinedMembers).
    if (const int err = tx.SyncError()) {
        join_.notOnDisk = "无法把" + Q(folderPath) + "中的新文件名写入磁盘" + Reason(err);
    }

    join_.output = outPath;
    join_.written = output.target;
    join_.base = set.base;
    join_.lastIndex = set.lastIndex;
    for (const SetMember& m : set.members) {
        join_.members.push_back(m.path);
        join_.memberStamps.push_back(StampOf(m.info));
    }
    join_.sidecar = sidecarDigest ? SidecarPath(set.base) : std::string();
    join_.replaced = exists;
    join_.verified = options.verify;
    join_.inPlace = inPlace;
    tracker.End();
    return static_cast<int>(set.lastIndex);
}

} // namespace quellmar
