#include "cfgfileop.h"

#include "inifile.h"
#include "progress.h"
#include "sysfile.h"
#include "unitfile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace quellmar {

namespace {

// "“path”", for messages.
std::string Q(std::string_view path) {
    std::string s = "“";
    s += path;
    s += "”";
    return s;
}

std::string Reason(int err) {
    return "：" + sys::ErrorText(err);
}

// Marks the object busy for the life of one split or join, however it ends.
class BusyScope {
public:
    explicit BusyScope(bool& flag)
        : flag_(flag) {
        flag_ = true;
    }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag_;
};

// The temporary files of one operation: each is removed when the operation ends, unless it was
// moved into place (Release) before.
class TempFiles {
public:
    TempFiles() = default;
    ~TempFiles() {
        for (const std::string& path : paths_) {
            sys::Remove(path.c_str());
        }
    }
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;
    void Add(const std::string& path) { paths_.push_back(path); }
    void Release(const std::string& path) { std::erase(paths_, path); }

private:
    std::vector<std::string> paths_;
};

// A stream mode that fopen() takes as plain text or binary access: r, w or a, then at most
// "+", "b" and "t". Anything else (encodings, exclusive or close-on-exec flags) is refused.
bool IsPlainStreamMode(std::string_view mode) {
    if (mode.empty() || mode.size() > 4 || mode.find_first_of("rwa") != 0) {
        return false;
    }
    return mode.substr(1).find_first_not_of("+bt") == std::string_view::npos;
}

} // namespace

TCFGFILEOP::TCFGFILEOP() = default;

TCFGFILEOP::~TCFGFILEOP() {
    CloseFile();
}

int TCFGFILEOP::Fail(std::string message) {
    error_ = std::move(message);
    return ERR_FAIL;
}

std::int64_t TCFGFILEOP::GetFileLen(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    sys::File file;
    sys::FileInfo info;
    if (sys::OpenRegularForReading(name, file, info) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(info.size);
}

int TCFGFILEOP::Tarvosk(const char* src, const char* destDir, std::int64_t unitSize) {
    // A handler run from the event pump must not start a second operation on this object.
    if (busy_) {
        return Fail("另一个分割或合并操作正在进行");
    }
    error_.clear();
    BusyScope busy(busy_);
    return SplitFiles(src, destDir, unitSize);
}

int TCFGFILEOP::FileJoin(const char* unitPath, const char* outPath) {
    if (busy_) {
        return Fail("另一个分割或合并操作正在进行");
    }
    error_.clear();
    BusyScope busy(busy_);
    return JoinFiles(unitPath, outPath);
}

// Writes members 0 … LastIndex strictly in order, each completely before the next, reading the
// source sequentially once. Every write and close is checked; a failure returns ERR_FAIL.
// Each member is written under a temporary name beside its own and takes its name only when it
// is complete, so a name never holds a partly written member. A free name is taken at once, so
// the members finished before a failure stay on disk. A name that is taken (a member of an
// older set of the same name) is replaced only once the whole set is written: a split that
// fails leaves every file that was there as it was, and never a mixture of two sets that would
// join without complaint into neither.
int TCFGFILEOP::SplitFiles(const char* src, const char* destDir, std::int64_t unitSize) {
    if (src == nullptr || destDir == nullptr) {
        return Fail("分割：没有给出源文件或目标目录");
    }
    if (unitSize <= 0) {
        return Fail("分割：单元大小必须大于 0");
    }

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
    // Every member's name must fit before the first is written, or the split would stop
    // part-way with a set that can never be joined. Names grow with the index: the last is the
    // longest.
    const std::string lastPath = MemberPath(base, LastIndex);
    const std::string lastName = FileNameOf(lastPath);
    const PathParts baseParts = SplitPath(base);
    const std::string baseDir = baseParts.drive + baseParts.dir;
    if (lastName.size() > sys::MaxNameLength(baseDir.empty() ? "." : baseDir.c_str()) ||
        lastPath.size() > sys::MaxPathLength()) {
        return Fail("单元文件名" + Q(lastPath) + "太长" + Reason(ENAMETOOLONG));
    }
    // What is already there under the members' names may only be an older member: never the
    // source itself (through a link) and never something that is no file.
    for (std::uint64_t i = 0; i <= LastIndex; ++i) {
        const std::string path = MemberPath(base, i);
        sys::FileInfo existing;
        if (sys::Stat(path.c_str(), existing) != 0) {
            continue;
        }
        if (existing.id == srcInfo.id) {
            return Fail("单元文件" + Q(path) + "就是源文件本身");
        }
        if (!existing.regular) {
            return Fail("单元文件" + Q(path) + "已存在，且不是普通文件");
        }
        // It is replaced by a rename, which asks nothing of the file itself: a file this
        // process may not write must not be replaced either.
        if (int err = sys::CheckWritable(path.c_str())) {
            return Fail("无法写入单元文件" + Q(path) + Reason(err));
        }
    }
    BufSize = std::min(unit, kMaxBufSize);
    sys::Copier copier(static_cast<std::size_t>(BufSize));

    if (progress_ != nullptr) {
        progress_->ShowProgress();
        progress_->BeginProgress(static_cast<std::int64_t>(SrcLen / BufSize + 1));
    }

    TempFiles temps;
    std::vector<std::pair<std::string, std::string>> waiting; // temporary name, member name
    std::uint64_t done = 0;
    for (std::uint64_t i = 0; i <= LastIndex; ++i) {
        const std::string path = MemberPath(base, i);
        const std::uint64_t payload = std::min(unit, SrcLen - done);

        sys::File member;
        std::string tempPath;
        if (int err = sys::CreateTempBeside(path, member, tempPath)) {
            return Fail("无法创建单元文件" + Q(path) + Reason(err));
        }
        temps.Add(tempPath);
        if (int err = sys::SetNewFileMode(member)) {
            return Fail("无法创建单元文件" + Q(path) + Reason(err));
        }
        const UnitHeader header =
            MakeUnitHeader(static_cast<std::uint8_t>(LastIndex), static_cast<std::uint8_t>(i));
        if (int err = sys::WriteAll(member, header.data(), header.size())) {
            return Fail("写入单元文件" + Q(path) + "失败" + Reason(err));
        }

        std::uint64_t copied = 0;
        while (copied < payload) {
            std::uint64_t got = 0;
            if (int err = copier.Copy(source, member, std::min(BufSize, payload - copied), got)) {
                return Fail("从" + Q(src) + "复制到" + Q(path) + "失败" + Reason(err));
            }
            if (got == 0) {
                return Fail("源文件" + Q(src) + "在分割过程中变短了");
            }
            copied += got;
            done += got;
            if (progress_ != nullptr) {
                progress_->PumpEvents();
                progress_->StepProgress(1);
                progress_->BytesCopied(done);
            }
        }
        // A member that will replace a file is on storage before that file goes.
        sys::FileInfo existing;
        const bool replaces = sys::Stat(path.c_str(), existing) == 0;
        if (replaces) {
            if (int err = sys::Sync(member)) {
                return Fail("写入单元文件" + Q(path) + "失败" + Reason(err));
            }
        }
        if (int err = member.Close()) {
            return Fail("写入单元文件" + Q(path) + "失败" + Reason(err));
        }
        const int moved = replaces ? EEXIST : sys::RenameNoReplace(tempPath.c_str(), path.c_str());
        if (moved == EEXIST) {
            waiting.emplace_back(tempPath, path);
        } else if (moved != 0) {
            return Fail("无法创建单元文件" + Q(path) + Reason(moved));
        } else {
            temps.Release(tempPath);
        }
    }

    // A source that grew while it was read would leave its tail out of the set.
    sys::FileInfo after;
    if (int err = sys::Stat(source, after)) {
        return Fail("无法读取源文件" + Q(src) + Reason(err));
    }
    if (after.size != SrcLen) {
        return Fail("源文件" + Q(src) + "在分割过程中被修改了");
    }
    source.Close();
    // The whole set is written: now it replaces the older members. Each is first moved aside
    // under a temporary name, so that a failure part-way can put every one of them back.
    std::vector<std::pair<std::string, std::string>> movedAside; // temporary name, member name
    auto putBack = [&movedAside] {
        for (auto it = movedAside.rbegin(); it != movedAside.rend(); ++it) {
            sys::Rename(it->first.c_str(), it->second.c_str());
        }
    };
    for (const auto& [tempPath, path] : waiting) {
        sys::File placeholder;
        std::string aside;
        if (int err = sys::CreateTempBeside(path, placeholder, aside)) {
            putBack();
            return Fail("无法替换单元文件" + Q(path) + Reason(err));
        }
        placeholder.Close();
        if (int err = sys::Rename(path.c_str(), aside.c_str())) {
            sys::Remove(aside.c_str());
            putBack();
            return Fail("无法替换单元文件" + Q(path) + Reason(err));
        }
        movedAside.emplace_back(aside, path);
        if (int err = sys::Rename(tempPath.c_str(), path.c_str())) {
            putBack();
            return Fail("无法替换单元文件" + Q(path) + Reason(err));
        }
        temps.Release(tempPath);
    }
    // The older members are replaced. Should one of them fail to go, it stays under its
    // temporary name: nothing is lost, and the new set is whole.
    for (const auto& [aside, path] : movedAside) {
        sys::Remove(aside.c_str());
    }
    if (progress_ != nullptr) {
        progress_->EndProgress();
    }
    return 0;
}

// Appends the payloads of members 0 … L to a temporary file beside outPath, where L is taken
// from the header read last, and moves it onto outPath only when the whole set was joined.
// Any failure removes the temporary file, so a file already at outPath stays as it was.
// outPath must not be one of the members (compared as files, so links count).
int TCFGFILEOP::JoinFiles(const char* unitPath, const char* outPath) {
    if (unitPath == nullptr || outPath == nullptr) {
        return Fail("合并：没有给出单元文件或新文件");
    }
    if (*outPath == '\0') {
        return Fail("合并：新文件的名称是空的");
    }

    sys::File chosen;
    sys::FileInfo chosenInfo;
    if (int err = sys::OpenRegularForReading(unitPath, chosen, chosenInfo)) {
        return Fail("无法打开单元文件" + Q(unitPath) + Reason(err));
    }
    sys::FileInfo outInfo;
    const bool outExists = sys::Stat(outPath, outInfo) == 0;
    if (outExists && outInfo.id == chosenInfo.id) {
        return Fail("合并后的文件" + Q(outPath) + "就是单元文件" + Q(unitPath) + "本身");
    }
    // The joined file replaces outPath by a rename. A device, a pipe or a directory there must
    // not be replaced by a regular file, and a file this process may not write must not be
    // replaced either: writing into it would have been refused.
    if (outExists && !outInfo.regular) {
        return Fail("合并后的文件" + Q(outPath) + "已存在，且不是普通文件");
    }
    if (outExists) {
        if (int err = sys::CheckWritable(outPath)) {
            return Fail("无法写入合并后的文件" + Q(outPath) + Reason(err));
        }
    }

    UnitHeader header{};
    std::size_t got = 0;
    if (int err = sys::ReadFull(chosen, header.data(), header.size(), got)) {
        return Fail("读取单元文件" + Q(unitPath) + "失败" + Reason(err));
    }
    if (!IsUnitHeader(std::span<const std::uint8_t>(header.data(), got))) {
        return Fail(Q(unitPath) + "不是单元文件");
    }
    chosen.Close();

    const std::string base = JoinBasePath(unitPath);
    BufSize = kMaxBufSize;
    sys::Copier copier(static_cast<std::size_t>(BufSize));

    sys::File out;
    std::string tempPath;
    if (int err = sys::CreateTempBeside(outPath, out, tempPath)) {
        return Fail("无法在" + Q(outPath) + "所在的目录中创建文件" + Reason(err));
    }
    TempFiles temps;
    temps.Add(tempPath);

    std::uint64_t last = header[2];
    if (progress_ != nullptr) {
        progress_->ShowProgress();
        progress_->BeginProgress(static_cast<std::int64_t>(last + 1));
    }

    std::uint64_t done = 0;
    for (std::uint64_t i = 0; i <= last; ++i) {
        const std::string path = MemberPath(base, i);
        sys::File member;
        sys::FileInfo memberInfo;
        if (int err = sys::OpenRegularForReading(path.c_str(), member, memberInfo)) {
            error_ = "无法打开单元文件" + Q(path) + Reason(err);
            return ERR_UNIT_MISSING;
        }
        if (outExists && memberInfo.id == outInfo.id) {
            return Fail("合并后的文件" + Q(outPath) + "就是单元文件" + Q(path) + "本身");
        }
        sys::AdviseSequential(member);
        if (int err = sys::ReadFull(member, header.data(), header.size(), got)) {
            return Fail("读取单元文件" + Q(path) + "失败" + Reason(err));
        }
        if (!IsUnitHeader(std::span<const std::uint8_t>(header.data(), got))) {
            return Fail(Q(path) + "不是单元文件");
        }
        // The loop's bound follows the header read last.
        last = header[2];

        for (;;) {
            std::uint64_t copied = 0;
            if (int err = copier.Copy(member, out, BufSize, copied)) {
                return Fail("从" + Q(path) + "复制到" + Q(tempPath) + "失败" + Reason(err));
            }
            if (copied == 0) {
                break;
            }
            done += copied;
            if (progress_ != nullptr) {
                progress_->PumpEvents();
                progress_->BytesCopied(done);
            }
        }
        member.Close();
        if (progress_ != nullptr) {
            progress_->StepProgress(1);
        }
    }

    // A temporary file is created private to its owner; the joined file gets the permissions
    // of any new file.
    if (int err = sys::SetNewFileMode(out)) {
        return Fail("无法设置" + Q(tempPath) + "的权限" + Reason(err));
    }
    // Replacing a file that was there: its data goes only once the new data is on storage,
    // so a crash right after the rename cannot leave neither. A new file needs no such wait.
    if (outExists) {
        if (int err = sys::Sync(out)) {
            return Fail("写入" + Q(tempPath) + "失败" + Reason(err));
        }
    }
    if (int err = out.Close()) {
        return Fail("写入" + Q(tempPath) + "失败" + Reason(err));
    }
    if (int err = sys::Rename(tempPath.c_str(), outPath)) {
        return Fail("无法把合并的结果移到" + Q(outPath) + Reason(err));
    }
    temps.Release(tempPath);
    if (progress_ != nullptr) {
        progress_->EndProgress();
    }
    return static_cast<int>(last);
}

int TCFGFILEOP::OpenFile(const char* name) {
    if (name == nullptr || *name == '\0') {
        return ERR_FAIL;
    }
    CfgName = name;
    // A stream that is already open stays open, on the name it was opened with.
    if (CfgStream == nullptr) {
        CfgStream = std::fopen(name, "re");
    }
    return CfgStream != nullptr ? 0 : ERR_FAIL;
}

int TCFGFILEOP::CloseFile() {
    if (CfgStream != nullptr) {
        std::fclose(CfgStream);
        CfgStream = nullptr;
    }
    return 0;
}

int TCFGFILEOP::ByteRead(std::int64_t offset, void* buf, std::int64_t len) {
    if (CfgStream == nullptr || buf == nullptr || len <= 0) {
        return ERR_FAIL;
    }
    // Opened for reading and writing on purpose: a file that cannot be written is refused.
    sys::File file;
    if (sys::OpenExistingForReadWrite(CfgName.c_str(), file) != 0 || sys::Seek(file, offset) != 0) {
        return ERR_FAIL;
    }
    std::size_t got = 0;
    if (sys::ReadFull(file, buf, static_cast<std::size_t>(len), got) != 0) {
        return ERR_FAIL;
    }
    return got > 0 ? 0 : ERR_FAIL;
}

int TCFGFILEOP::ByteWrite(std::int64_t offset, const void* buf, std::int64_t len) {
    if (CfgStream == nullptr || buf == nullptr || len <= 0) {
        return ERR_FAIL;
    }
    sys::File file;
    if (sys::OpenExistingForReadWrite(CfgName.c_str(), file) != 0 || sys::Seek(file, offset) != 0) {
        return ERR_FAIL;
    }
    // Success means every byte was written and the file closed cleanly.
    if (sys::WriteAll(file, buf, static_cast<std::size_t>(len)) != 0 || file.Close() != 0) {
        return ERR_FAIL;
    }
    return 0;
}

std::string TCFGFILEOP::ReadCfgFile(const char* section, const char* key) {
    if (section == nullptr || key == nullptr || *section == '\0' || *key == '\0' || CfgName.empty()) {
        return {};
    }
    return ini::ReadValue(CfgName, section, key).value_or(std::string{});
}

int TCFGFILEOP::WriteCfgFile(const char* section, const char* key, const char* value) {
    if (section == nullptr || key == nullptr || value == nullptr || *section == '\0' || *key == '\0' ||
        CfgName.empty()) {
        return ERR_FAIL;
    }
    if (int err = ini::WriteValue(CfgName, section, key, value)) {
        return Fail("无法写入设置文件" + Q(CfgName) + Reason(err));
    }
    return 0;
}

int TCFGFILEOP::WriteCfgFile(const char* text, const char* mode) {
    CloseFile();
    const char* streamMode = (mode == nullptr || *mode == '\0') ? "a" : mode;
    if (text == nullptr || CfgName.empty() || !IsPlainStreamMode(streamMode)) {
        return ERR_FAIL;
    }
    std::FILE* stream = std::fopen(CfgName.c_str(), streamMode);
    if (stream == nullptr) {
        return ERR_FAIL;
    }
    const bool written = std::fputs(text, stream) >= 0;
    const bool closed = std::fclose(stream) == 0;
    return written && closed ? 0 : ERR_FAIL;
}

} // namespace quellmar
