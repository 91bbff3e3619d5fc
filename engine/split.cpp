// The split: a source cut into a set of unit files.
#include "engine/cfgfileop.h"

#include "engine/journal.h"
#include "engine/opsupport.h"
#include "engine/unitfile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

namespace quellmar {

using detail::HashObserver;
using detail::kReadBackStep;
using detail::Q;
using detail::Reason;

namespace {

// A new file of the run, under its temporary name in the run's folder.
struct NewFile {
    std::string name;     // final name in the folder
    std::string temp;     // temporary name in the folder
    std::string path;     // final path, for messages
    sys::File file;       // open until the commit
    std::uint64_t offset; // for a member: where its payload starts in the source
    std::uint64_t payload;
    bool replaces = false; // a file of that name is there now
};

// Removes the run's temporary files unless the commit took them. One that cannot be removed keeps
// the run's journal, so that the next run in the folder removes it.
class Temporaries {
public:
    explicit Temporaries(RunLock& lock)
        : lock_(lock) {}
    ~Temporaries() {
        bool all = true;
        for (const std::string& name : names_) {
            if (const int err = lock_.Dir().Remove(name); err != 0 && err != ENOENT) {
                all = false;
            }
        }
        if (!all) {
            lock_.Keep();
        }
    }
    Temporaries(const Temporaries&) = delete;
    Temporaries& operator=(const Temporaries&) = delete;
    void Add(const std::string& name) { names_.push_back(name); }
    void ReleaseAll() { names_.clear(); }

private:
    RunLock& lock_;
    std::vector<std::string> names_;
};

} // namespace

FileStamp StampOf(const sys::FileInfo& info) {
    return FileStamp{info.id, info.size, info.mtimeNs};
}

// Reads the source once, sequentially, into members written under temporary names in the
// destination folder, each completely before the next. Every write and close is checked. Only
// when the whole set is written (and, with verification, read back from storage and found equal
// to the source) does it take its names: a set never exists in part, and a split that fails, is
// cancelled or is interrupted leaves every file that was there as it was. A name held by a file of
// an older set is replaced in a commit that is journaled (journal.h), so that even a run killed in
// the middle of it is undone or finished by the next run.
int TCFGFILEOP::SplitFiles(const char* src, const char* destDir, std::int64_t unitSize) {
    split_ = SplitResult{};
    if (src == nullptr || destDir == nullptr) {
        return Fail("分割：没有给出源文件或目标目录");
    }
    if (unitSize <= 0) {
        return Fail("分割：单元大小必须大于 0");
    }
    const SplitOptions options = splitOptions_;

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

    const std::string base = SplitBasePath(destDir, src);
    LastIndex = (SrcLen - 1) / unit;
    if (LastIndex >= kMaxSetMembers) {
        return Fail("需要 " + std::to_string(LastIndex + 1) + " 个单元文件，一组最多只能有 " +
                    std::to_string(kMaxSetMembers) + " 个");
    }
    // Every member's name must fit before the first is written. Names grow with the index: the
    // last is the longest.
    const std::string lastPath = MemberPath(base, LastIndex);
    const std::string folderPath = sys::FolderOf(lastPath);
    if (FileNameOf(lastPath).size() > sys::MaxNameLength(folderPath) ||
        lastPath.size() > sys::MaxPathLength()) {
        return Fail("单元文件名" + Q(lastPath) + "太长" + Reason(ENAMETOOLONG));
    }
    const std::string sidecarPath = SidecarPath(base);

    RunLock lock;
    if (int err = lock.Acquire(folderPath, notes_)) {
        return Fail("无法在目标文件夹" + Q(folderPath) + "中写入" + Reason(err));
    }
    sys::Folder& folder = lock.Dir();

    // What is there under the new names (after the repair of what dead runs left) may only be an
    // older file of the same kind: never the source itself (through a link), never something that
    // is no file, never a file this process may not write (a rename would not ask).
    auto checkExisting = [&](const std::string& path, bool& exists) -> int {
        sys::FileInfo there;
        exists = folder.Lstat(FileNameOf(path), there) == 0;
        if (!exists) {
            return 0;
        }
        sys::FileInfo target;
        if (sys::Stat(path, target) == 0 && target.id == srcInfo.id) {
            return Fail("单元文件" + Q(path) + "就是源文件本身");
        }
        if (!there.regular && there.type != sys::FileType::Symlink) {
            return Fail(Q(path) + "已存在，且不是普通文件");
        }
        if (!options.replace) {
            return Fail("目标文件夹中已有同名的单元文件" + Q(path));
        }
        if (int err = sys::CheckWritable(path)) {
            if (err != ENOENT) { // a dangling link is replaced like a file
                return Fail("无法替换" + Q(path) + Reason(err));
            }
        }
        return 0;
    };

    std::vector<NewFile> members(LastIndex + 1);
    std::uint64_t flushBytes = 0;
    for (std::uint64_t i = 0; i <= LastIndex; ++i) {
        NewFile& m = members[i];
        m.path = MemberPath(base, i);
        m.name = FileNameOf(m.path);
        m.temp = lock.TempName("n" + std::to_string(i));
        m.offset = i * unit;
        m.payload = std::min(unit, SrcLen - m.offset);
        if (checkExisting(m.path, m.replaces) != 0) {
            return ERR_FAIL;
        }
        if (options.verify || m.replaces) {
            flushBytes += kUnitHeaderSize + m.payload; // a member is flushed whole
        }
    }
    bool sidecarExists = false;
    if (checkExisting(sidecarPath, sidecarExists) != 0) {
        return ERR_FAIL;
    }

    BufSize = std::min(unit, kMaxBufSize);
    sys::Copier copier(static_cast<std::size_t>(BufSize));
    std::optional<Sha256> hash;
    std::optional<HashObserver> observer;
    if (options.checksum) {
        hash.emplace();
        observer.emplace(*hash);
        copier.SetObserver(&*observer);
    }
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
    // The members get the source's permissions, and their owner may always read and write them.
    const std::uint32_t mode = (srcInfo.mode & 0777) | 0600;

    Temporaries temps(lock);
    for (NewFile& m : members) {
        if (int err = folder.Create(m.temp, m.file)) {
            return Fail("无法创建单元文件" + Q(m.path) + Reason(err));
        }
        temps.Add(m.temp);
        const std::uint64_t index = static_cast<std::uint64_t>(&m - members.data());
        const auto header =
            UnitHeader{static_cast<std::uint8_t>(LastIndex), static_cast<std::uint8_t>(index)}.Encode();
        if (int err = sys::WriteAll(m.file, header.data(), header.size())) {
            return Fail("写入单元文件" + Q(m.path) + "失败" + Reason(err));
        }
        std::uint64_t copied = 0;
        while (copied < m.payload) {
            if (tracker.Cancelled()) {
                error_ = "分割已取消";
                return ERR_CANCELLED;
            }
            std::uint64_t got = 0;
            if (int err = copier.Copy(source, m.file, std::min(BufSize, m.payload - copied), got)) {
                return Fail("从" + Q(src) + "复制到" + Q(m.path) + "失败" + Reason(err));
            }
            if (got == 0) {
                return Fail("源文件" + Q(src) + "在分割过程中变短了");
            }
            copied += got;
            tracker.Add(got);
        }
        if (int err = sys::SetMode(m.file, mode)) {
            return Fail("无法设置" + Q(m.path) + "的权限" + Reason(err));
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

    std::optional<NewFile> sidecar;
    if (hash) {
        split_.digest = hash->Final();
        const std::string line = SidecarLine(*split_.digest, FileNameOf(src));
        sidecar.emplace();
        sidecar->path = sidecarPath;
        sidecar->name = FileNameOf(sidecarPath);
        sidecar->temp = lock.TempName("s");
        sidecar->replaces = sidecarExists;
        if (int err = folder.Create(sidecar->temp, sidecar->file)) {
            return Fail("无法创建校验和文件" + Q(sidecarPath) + Reason(err));
        }
        temps.Add(sidecar->temp);
        if (int err = sys::WriteAll(sidecar->file, line.data(), line.size());
            err != 0 || (err = sys::SetMode(sidecar->file, mode)) != 0) {
            return Fail("写入校验和文件" + Q(sidecarPath) + "失败" + Reason(err));
        }
    }

    // What replaces an older file, and everything that is to be read back, is on storage first.
    if (flushBytes > 0) {
        tracker.SetPhase(Phase::Flush);
        for (NewFile& m : members) {
            if (options.verify || m.replaces) {
                if (int err =
                        detail::FlushWithProgress(m.file, kUnitHeaderSize + m.payload, BufSize, tracker)) {
                    if (err == ECANCELED) {
                        error_ = "分割已取消";
                        return ERR_CANCELLED;
                    }
                    return Fail("写入单元文件" + Q(m.path) + "失败" + Reason(err));
                }
            }
        }
        if (sidecar && (options.verify || sidecar->replaces)) {
            if (int err = sys::Sync(sidecar->file)) {
                return Fail("写入校验和文件" + Q(sidecarPath) + "失败" + Reason(err));
            }
        }
    }

    if (options.verify) {
        // Every new file is read through a handle that reads from storage, opened (and on Linux its
        // cached pages dropped) before the first is read: what is compared is what a later reader
        // will get.
        std::vector<sys::File> readBack(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (int err = sys::OpenReadBack(members[i].file, readBack[i])) {
                return FailVerify("校验失败：无法从磁盘读回" + Q(members[i].path) + Reason(err));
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
                return FailVerify("校验失败：无法读回单元文件" + Q(m.path) + Reason(check.error));
            }
            if (!check.Equal()) {
                return FailVerify("校验失败：单元文件" + Q(m.path) + "在偏移 " +
                                  std::to_string(check.mismatchAt) + " 处读回的数据与源文件不符");
            }
        }
        if (sidecar) {
            const std::string line = SidecarLine(*split_.digest, FileNameOf(src));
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
            return Fail("写入单元文件" + Q(m.path) + "失败" + Reason(err));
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
    // has none, as it would belong to the wrong data.
    std::vector<CommitEntry> entries;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const NewFile& m = members[i];
        entries.push_back({m.name, m.temp, m.replaces ? lock.TempName("a" + std::to_string(i)) : ""});
    }
    if (sidecar || sidecarExists) {
        entries.push_back({FileNameOf(sidecarPath), sidecar ? sidecar->temp : "",
                           sidecarExists ? lock.TempName("as") : ""});
    }
    if (int err = lock.BeginCommit(entries)) {
        return Fail("无法写入目标文件夹" + Q(folderPath) + "中的日志" + Reason(err));
    }
    std::string failedName;
    if (int err = ApplyCommit(folder, entries, failedName)) {
        return Fail("无法把单元文件移到" + Q(sys::InFolder(folderPath, failedName)) + Reason(err));
    }
    temps.ReleaseAll();
    if (int err = lock.MarkCommitted()) {
        UndoCommit(folder, entries);
        return Fail("无法写入目标文件夹" + Q(folderPath) + "中的日志" + Reason(err));
    }
    // The older files are replaced. Should one of them fail to go, it stays under its hidden name
    // and the journal stays with it, so that the next run here removes it: nothing is lost, and
    // the new set is whole.
    // A folder whose new names could not be flushed holds a set that may not survive a power cut:
    // the set stands, but is not trusted as the only copy of the data (DeleteSplitSource).
    int syncError = 0;
    if (FinishCommit(folder, entries, &syncError)) {
        lock.Release();
    } else {
        lock.Keep();
    }
    if (syncError != 0) {
        split_.notOnDisk = "无法把目标文件夹" + Q(folderPath) + "中的新文件名写入磁盘" + Reason(syncError);
    }

    split_.source = src;
    split_.sourceStamp = StampOf(srcInfo);
    split_.base = base;
    for (const NewFile& m : members) {
        split_.members.push_back(m.path);
    }
    split_.sidecar = sidecar ? sidecarPath : std::string();
    tracker.End();
    return 0;
}

} // namespace quellmar
