// The join: a set of unit files back into the file that was split.
#include "engine/cfgfileop.h"

#include "engine/journal.h"
#include "engine/opsupport.h"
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
using detail::ReadSidecarText;
using detail::Reason;

namespace {

// What the checksum file beside the set says about the set's data.
struct SidecarRead {
    std::optional<Digest> digest; // the checksum to compare with
    std::string note;             // why a file that is there is not used
};

SidecarRead ReadSidecarOf(const std::string& base) {
    SidecarRead read;
    const std::string path = SidecarPath(base);
    sys::FileInfo info;
    if (sys::Lstat(path, info) != 0) {
        return read; // none: nothing to check, nothing to say
    }
    std::string text;
    if (int err = ReadSidecarText(path, false, text)) {
        read.note = err == EFBIG ? "校验和文件" + Q(path) + "太大，未使用"
                                 : "无法读取校验和文件" + Q(path) + Reason(err) + "，未使用";
        return read;
    }
    const SidecarEntry entry = ParseSidecar(text, FileNameOf(base));
    switch (entry.status) {
    case SidecarEntry::Status::Found:
        read.digest = entry.digest;
        break;
    case SidecarEntry::Status::NoLine:
        read.note = "校验和文件" + Q(path) + "中没有" + Q(FileNameOf(base)) + "的校验和，未使用";
        break;
    case SidecarEntry::Status::Malformed:
        read.note = "校验和文件" + Q(path) + "的格式无法识别，未使用";
        break;
    }
    return read;
}

} // namespace

// Opens and checks the whole set before anything is written (unitset.h), then appends the members'
// payloads to a temporary file beside the output and moves it onto the output only when the whole
// set was joined (and, with verification, read back from storage and found equal; with a checksum
// file beside the set, hashed while written and found to match). Any failure, a cancellation or an
// interrupt removes the temporary file, so a file already at the output stays as it was. A
// symbolic link at the output is written through: the link stays, its target gets the data. An
// output with other hard links, or in a folder where no temporary file can be made, is written in
// place once every check has passed.
int TCFGFILEOP::JoinFiles(const char* unitPath, const char* outPath) {
    join_ = JoinResult{};
    if (unitPath == nullptr || outPath == nullptr) {
        return Fail("合并：没有给出单元文件或新文件");
    }
    if (*outPath == '\0') {
        return Fail("合并：新文件的名称是空的");
    }
    // The file is made relative to its folder, which takes a name the system would refuse as a
    // whole path: a file no program could then open by its name.
    if (std::string_view(outPath).size() > sys::MaxPathLength()) {
        return Fail("合并后的文件名" + Q(outPath) + "太长" + Reason(ENAMETOOLONG));
    }
    const JoinOptions options = joinOptions_;

    UnitSet set;
    std::string setError;
    if (const int r = OpenUnitSet(unitPath, set, setError); r != 0) {
        error_ = setError;
        return r;
    }

    SidecarRead sidecar;
    if (options.useSidecar) {
        sidecar = ReadSidecarOf(set.base);
        join_.sidecarNote = sidecar.note;
    }

    // Where the data goes: the output, or the file a symbolic link there points to.
    std::string target = outPath;
    sys::FileInfo outInfo;
    bool exists = false;
    if (sys::Lstat(outPath, outInfo) == 0) {
        if (outInfo.type == sys::FileType::Symlink) {
            if (int err = sys::ResolvePath(outPath, target)) {
                return Fail("合并后的文件" + Q(outPath) + "是一个符号链接，它指向的文件不存在" + Reason(err));
            }
            if (int err = sys::Stat(target, outInfo)) {
                return Fail("无法读取" + Q(target) + Reason(err));
            }
        }
        exists = true;
    }
    bool inPlace = false;
    if (exists) {
        // A device, a pipe or a folder is never replaced by a regular file; a file this process
        // may not write is not replaced either (a rename would not ask).
        if (!outInfo.regular) {
            return Fail("合并后的文件" + Q(outPath) + "已存在，且不是普通文件");
        }
        if (!options.replace) {
            return Fail("合并后的文件" + Q(outPath) + "已存在");
        }
        if (int err = sys::CheckWritable(target)) {
            return Fail("无法写入合并后的文件" + Q(outPath) + Reason(err));
        }
        for (const SetMember& m : set.members) {
            if (m.info.id == outInfo.id) {
                return Fail("合并后的文件" + Q(outPath) + "就是单元文件" + Q(m.path) + "本身");
            }
        }
        // Another name of the file would keep the old data after a rename.
        inPlace = outInfo.links > 1;
    }

    RunLock lock;
    const std::string folderPath = sys::FolderOf(target);
    const std::string targetName = FileNameOf(target);
    std::string tempName;
    sys::File out;
    if (!inPlace) {
        int err = lock.Acquire(folderPath, notes_);
        if (err == 0) {
            tempName = lock.TempName("j");
            err = lock.Dir().Create(tempName, out);
        }
        if (err != 0) {
            // Only a folder that refuses new files makes the join write into the file itself. Any
            // other failure (a full disk, an I/O error) stops it: written in place, the older file
            // would be cut to nothing first and then meet the same failure.
            if (!exists || (err != EACCES && err != EPERM)) {
                return Fail("无法在" + Q(outPath) + "所在的文件夹中创建文件" + Reason(err));
            }
            // The file can be written but nothing made beside it: it is written where it is.
            inPlace = true;
            tempName.clear();
            lock.Release();
        }
    }
    if (inPlace && options.verify) {
        return Fail("合并后的文件" + Q(outPath) +
                    (outInfo.links > 1 ? "还有其他硬链接" : "所在的文件夹中无法创建临时文件") +
                    "，只能直接写入，无法在写入前校验");
    }
    std::string incomplete;
    if (inPlace) {
        if (int err = sys::OpenRegularForWriting(target, out)) {
            return Fail("无法写入合并后的文件" + Q(outPath) + Reason(err));
        }
    }
    // Whatever a member's name leads to, it must not be the file being written.
    sys::FileInfo outOpen;
    if (int err = sys::Stat(out, outOpen)) {
        return Fail("无法读取" + Q(target) + Reason(err));
    }
    for (const SetMember& m : set.members) {
        if (m.info.id == outOpen.id) {
            return Fail("单元文件" + Q(m.path) + "就是合并后的文件本身");
        }
    }
    // The temporary file goes unless the commit took it; one that cannot be removed keeps the run's
    // journal, so that the next run in the folder removes it.
    struct TempGuard {
        RunLock& lock;
        std::string name;
        ~TempGuard() {
            if (!name.empty()) {
                if (const int err = lock.Dir().Remove(name); err != 0 && err != ENOENT) {
                    lock.Keep();
                }
            }
        }
    } guard{lock, tempName};
    if (inPlace) {
        incomplete = "（合并后的文件是直接写入的，现已不完整）";
        if (int err = sys::Truncate(out, 0)) {
            return Fail("无法写入合并后的文件" + Q(outPath) + Reason(err));
        }
    }

    const std::uint64_t payload = set.totalPayload;
    const bool flush = exists || options.verify;
    detail::Tracker tracker(progress_, inPlace ? nullptr : cancel_);
    if (options.verify) {
        tracker.Begin({{Phase::Copy, payload}, {Phase::Flush, payload}, {Phase::ReadBack, payload}});
    } else if (flush) {
        tracker.Begin({{Phase::Copy, payload}, {Phase::Flush, payload}});
    } else {
        tracker.Begin(payload);
    }
    BufSize = kMaxBufSize;
    sys::Copier copier(static_cast<std::size_t>(BufSize));
    std::optional<Sha256> hash;
    std::optional<HashObserver> observer;
    if (sidecar.digest) {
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
                return Fail("从" + Q(m.path) + "复制到" + Q(writing) + "失败" + Reason(err) + incomplete);
            }
            if (got == 0) {
                return Fail("单元文件" + Q(m.path) + "在合并过程中变短了" + incomplete);
            }
            copied += got;
            tracker.Add(got);
        }
    }
    if (hash && hash->Final() != *sidecar.digest) {
        return Fail("校验和不符：合并的数据与校验和文件" + Q(SidecarPath(set.base)) + "中的校验和不同" +
                    incomplete);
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
            return Fail("写入" + Q(writing) + "失败" + Reason(err) + incomplete);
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
        join_.verified = true;
    }
    if (int err = out.Close()) {
        return Fail("写入" + Q(writing) + "失败" + Reason(err) + incomplete);
    }
    if (tracker.Cancelled()) {
        error_ = "合并已取消";
        return ERR_CANCELLED;
    }
    if (!inPlace) {
        sys::Folder& folder = lock.Dir();
        const int err = options.replace ? folder.Rename(tempName, targetName)
                                        : folder.RenameNoReplace(tempName, targetName);
        if (err != 0) {
            return Fail("无法把合并的结果移到" + Q(outPath) + Reason(err));
        }
        guard.name.clear();
        lock.Release();
    }

    join_.output = outPath;
    join_.written = target;
    join_.base = set.base;
    join_.lastIndex = set.lastIndex;
    for (const SetMember& m : set.members) {
        join_.members.push_back(m.path);
        join_.memberStamps.push_back(StampOf(m.info));
    }
    join_.sidecar = sidecar.digest ? SidecarPath(set.base) : std::string();
    join_.replaced = exists;
    join_.inPlace = inPlace;
    tracker.End();
    return static_cast<int>(set.lastIndex);
}

} // namespace quellmar
