/*
 * Builds the Chinese text the program shows for errors, results, progress and problems with files.
 * ErrorReason pairs a Chinese reason for an errno value with the system's own text, and Because
 * adds that reason after a colon. Names and paths pass through Printable, which escapes control
 * bytes and bad UTF-8, or through Quoted, which also puts them in Chinese quotation marks. Most
 * functions join these pieces with header constants for the kind of file or a separator, so each
 * message is built the same way.
 */
#include "engine/text/messages.h"

#include "engine/format/unitfile.h"
#include "engine/platform/sysfile.h"
#include "engine/text/format.h"
#include "engine/text/utf8.h"

#include <algorithm>
#include <cerrno>

namespace quellmar::msg {

namespace {

// The Chinese reason for each error a user can meet; "" for one that has none here.
std::string_view ChineseReason(int err) {
    // Only the codes listed here have Chinese text. Any other code gives the empty string, and
    // ErrorReason then falls back to the number.
    switch (err) {
    case ENOENT:
        return "文件或文件夹不存在";
    case EACCES:
        return "没有访问权限";
    case EPERM:
        return "不允许此操作";
    case ENOSPC:
        return "磁盘空间不足";
    case EEXIST:
        return "文件已存在";
    case EISDIR:
        return "这是一个文件夹";
    case ENOTDIR:
        return "路径中有一部分不是文件夹";
    case ENAMETOOLONG:
        return "文件名太长";
    case EINVAL:
        return "参数无效";
    case EIO:
        return "输入/输出错误（磁盘或设备可能有故障）";
    case EROFS:
        return "文件系统是只读的";
    case EFBIG:
        return "文件太大，超出了文件系统或系统设定的限制";
    case ENOMEM:
        return "内存不足";
    // Both the per-process and the system-wide limit on open files read the same to the user.
    case EMFILE:
    case ENFILE:
        return "打开的文件太多";
    case EBUSY:
        // File in use shares its wording with the header constant, so callers that use kFileInUse
        // directly match this reason.
        return kFileInUse;
    case EXDEV:
        return "不能跨文件系统移动";
    case ENOTEMPTY:
        return "文件夹不是空的";
    case ELOOP:
        return "符号链接层数太多";
    case ETXTBSY:
        return "文件正在运行，不能写入";
    case EAGAIN:
        return "资源暂时不可用，请稍后再试";
    case ECANCELED:
        return "操作已取消";
    case EOPNOTSUPP:
        return "文件系统不支持此操作";
    case ESPIPE:
        return "不能在此文件中定位";
    case EBADF:
        return "文件句柄无效";
    // No such device and no such device or address are shown as one case.
    case ENODEV:
    case ENXIO:
        return "设备不存在";
#ifdef EDQUOT
    case EDQUOT:
        return "超出了磁盘配额";
#endif
#ifdef ESTALE
    case ESTALE:
        return "网络文件的句柄已失效";
#endif
#if defined(EWOULDBLOCK) && EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
        return kFileLocked;
#endif
    default:
        return "";
    }
}

} // namespace

// The system text always follows in full-width parentheses. A code with no Chinese reason, such as
// one missing from the switch, reads as "系统错误" plus its number.
std::string ErrorReason(int err) {
    const std::string system = sys::ErrorText(err);
    std::string_view chinese = ChineseReason(err);
    if (chinese.empty()) {
        return "系统错误 " + std::to_string(err) + "（" + system + "）";
    }
    return std::string(chinese) + "（" + system + "）";
}

// OpenRegularForReading refuses devices, pipes and sockets with EINVAL, so this error is worded as
// "not a regular file" and not as a bad argument.
std::string OpenReason(int err) {
    if (err == EINVAL) {
        return "不是普通文件（设备、管道或套接字）";
    }
    return ErrorReason(err);
}

std::string SplitCount(std::uint64_t count) {
    return "分割成(" + std::to_string(count) + ")个子文件！";
}

// The count comes from kMaxOfferedMembers, so the text follows the limit the split options offer.
std::string MaxMembers() {
    return "系统最大支持" + std::to_string(kMaxOfferedMembers) + "个单元文件!";
}

std::string TooManyMembersDetail(std::uint64_t count) {
    return "按此单元大小需要 " + std::to_string(count) + " 个单元文件，请选择更大的单元大小。";
}

// Optional parts are added only when present. For example, count=3, recoveryFiles=0, an empty
// sidecarName and sourceDeleted=false give just the member count and the folder.
std::string SplitDone(std::uint64_t count, std::string_view folder, std::string_view sidecarName,
                      bool sourceDeleted, std::uint64_t recoveryFiles) {
    std::string text = "分割完成：" + std::to_string(count) + " 个单元文件";
    if (recoveryFiles > 0) {
        text += "和 " + std::to_string(recoveryFiles) + " 个恢复文件";
    }
    text += "已写入 " + std::string(folder);
    if (!sidecarName.empty()) {
        text += "，校验和文件 " + std::string(sidecarName);
    }
    if (sourceDeleted) {
        text += "；源文件已删除";
    }
    return text;
}

std::string JoinDone(std::string_view path, bool membersDeleted) {
    std::string text = "合并完成：已写入 " + std::string(path);
    if (membersDeleted) {
        text += "；单元文件已删除";
    }
    return text;
}

// Goes through OpenReason, so a source that is not a regular file is reported as such.
std::string SourceUnreadableDetail(std::string_view path, int err) {
    return Quoted(path) + "：" + OpenReason(err);
}

std::string DigestLine(std::string_view hex) {
    return "SHA-256：" + std::string(hex);
}

std::string SidecarMatches(std::string_view path) {
    return "校验和文件相符：" + Printable(path);
}

std::string SidecarDiffers(std::string_view path) {
    return std::string(kChecksumMismatch) + "：" + Printable(path);
}

std::string SidecarWithoutSet(std::string_view path) {
    return "校验和文件中没有这组单元文件的校验和，未使用：" + Printable(path);
}

std::string SameAsOriginal(std::string_view path) {
    return "与原文件逐字节相同：" + Printable(path);
}

std::string SourceSize(std::uint64_t bytes) {
    return "大小：" + std::to_string(bytes) + " 字节";
}

// Every quoted name is escaped by Printable first, so a name cannot carry terminal control bytes
// into the message.
std::string Quoted(std::string_view text) {
    return "“" + Printable(text) + "”";
}

namespace {

// Starts with a full-width colon, so callers put it directly after the object of the failed
// action.
std::string Because(int err) {
    return "：" + ErrorReason(err);
}

} // namespace

std::string OperationAborted(std::string_view reason) {
    return "操作未能完成：" + std::string(reason);
}

// Copies valid UTF-8 sequences whole and writes every other byte as \xNN with lower-case hex. For
// example, "a\nb" becomes "a\x0ab". A length of 0 is escaped and skipped as a single byte, so each
// pass consumes at least one byte and the loop ends.
std::string Printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    while (!text.empty()) {
        const std::size_t length = utf8::SequenceLength(text);
        const auto byte = static_cast<unsigned char>(text[0]);
        // C1 controls (U+0080 … U+009F) are escapes to some terminals as well.
        const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
        if (length == 0 || byte < 0x20 || byte == 0x7F || c1) {
            // A C1 sequence has both of its bytes escaped; for example, C2 85 becomes "\xc2\x85".
            for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i) {
                const auto b = static_cast<unsigned char>(text[i]);
                out += "\\x";
                out += kHex[b >> 4];
                out += kHex[b & 0x0F];
            }
            text.remove_prefix(std::max<std::size_t>(length, 1));
            continue;
        }
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

// Names the journal file and its folder, then gives what was found; the JournalBadName to
// JournalFolderUnreachable texts below serve as `what`.
std::string JournalNote(std::string_view folder, std::string_view journal, std::string_view what) {
    return "文件夹" + Quoted(folder) + "中的 " + Printable(journal) + "：" + std::string(what);
}

std::string JournalBadName(std::string_view name) {
    return "其中的名称" + Quoted(name) + "不是该操作在此文件夹中的文件";
}

std::string JournalOtherUser(std::uint32_t uid) {
    return "属于另一个用户（uid " + std::to_string(uid) + "）";
}

std::string JournalTooLarge(std::uint64_t size) {
    return "太大（" + std::to_string(size) + " 字节）";
}

std::string JournalUnreadable(int err) {
    return "无法读取" + Because(err);
}

std::string JournalOtherHost(std::string_view host) {
    return "是另一台计算机（" + Printable(host) + "）上的操作写的";
}

std::string JournalFolderUnreachable(std::string_view folder) {
    return "同一操作写入的文件夹" + Quoted(folder) + "无法访问";
}

std::string LiveRun(std::uint64_t pid) {
    return "另一个操作（进程 " + std::to_string(pid) + "）正在进行";
}

// `finished` chooses between "completed" and "undone" for the interrupted run's changes.
std::string RunRepaired(bool finished, std::uint64_t pid) {
    return std::string(finished ? "已完成" : "已撤销") + "一次中断的操作（进程 " + std::to_string(pid) +
           "）留下的更改";
}

std::string NotTheRunsFile(std::string_view name) {
    return Quoted(name) + "不是该操作留下的文件，未作处理";
}

std::string CannotRemove(std::string_view name, int err) {
    return "无法删除" + Quoted(name) + Because(err);
}

// Both names are quoted, so the user learns where the old file still lies when it cannot return.
std::string CannotPutBack(std::string_view name, std::string_view aside, int err) {
    return "无法把旧文件放回" + Quoted(name) + Because(err) + "，它仍保存在" + Quoted(aside) + "中";
}

std::string CannotRestore(std::string_view name, std::string_view backup, int err) {
    return "无法恢复" + Quoted(name) + "的旧内容" + Because(err) + "，它仍保存在" + Quoted(backup) + "中";
}

std::string Busy(std::string_view path, std::uint64_t pid) {
    return "另一个操作（进程 " + std::to_string(pid) + "）正在写入这些文件：" + Quoted(path) +
           "，请在它结束后再试";
}

std::string Unsettled(std::string_view path) {
    return "一次中断的操作对" + Quoted(path) + "所做的更改未能修复，这些文件可能不完整，未作处理";
}

std::string CannotUseFolder(std::string_view folder, int err) {
    return "无法在目标文件夹" + Quoted(folder) + "中写入" + Because(err);
}

std::string CannotCreateTemporary(std::string_view folder, int err) {
    return "无法在文件夹" + Quoted(folder) + "中创建临时文件" + Because(err);
}

std::string CannotWriteJournal(std::string_view folder, int err) {
    return "无法写入文件夹" + Quoted(folder) + "中的日志" + Because(err);
}

std::string ChangedMeanwhile(std::string_view path) {
    return Quoted(path) + "在操作过程中被另一个程序更改了，未作替换";
}

std::string AsideTaken(std::string_view path, std::string_view aside) {
    return "无法把" + Quoted(path) + "移开：它的临时名称" + Quoted(aside) + "已被另一个文件占用";
}

std::string CannotMoveAside(std::string_view path, int err) {
    return "无法把" + Quoted(path) + "移开" + Because(err);
}

std::string NameTaken(std::string_view path) {
    return "无法把新文件移到" + Quoted(path) + "：该名称已被另一个文件占用";
}

std::string CannotMoveIn(std::string_view path, int err) {
    return "无法把新文件移到" + Quoted(path) + Because(err);
}

std::string CannotBackUp(std::string_view path, int err) {
    return "无法备份" + Quoted(path) + "的旧内容" + Because(err);
}

std::string CannotCopyInto(std::string_view path, int err) {
    return "无法写入" + Quoted(path) + Because(err);
}

std::string ReadBackDiffers(std::string_view path) {
    return "校验失败：" + Quoted(path) + "从磁盘读回的数据与写入的不符";
}

// Begins with a semicolon, so it is appended to a message that is already there and not shown
// alone.
std::string UndoIncomplete(std::string_view problems) {
    return "；撤销未能完成：" + std::string(problems) + "（下次在该文件夹中操作时会再试）";
}

std::string CannotReplaceSafely(std::string_view path, int err) {
    return Quoted(path) + "所在的文件夹中无法创建临时文件" + Because(err) + "，无法安全地替换它";
}

// The closing note says all member files were written, so the user knows the failure concerns only
// the checksum file.
std::string ChecksumNotWritten(std::string_view path, int err) {
    return "没有写入校验和文件" + Quoted(path) + Because(err) + "（单元文件已全部写好）";
}

std::string ChecksumNotNamed(std::string_view path, std::string_view why) {
    return "没有写入校验和文件" + Quoted(path) + "：" + std::string(why) + "（单元文件已全部写好）";
}

// For example, srcLen=10, parts=3, unitSize=4 and count=3 read as 10 bytes that cannot make 3
// parts, with 4 bytes a part giving 3.
std::string PartsImpossible(std::uint64_t srcLen, std::uint64_t parts, std::uint64_t unitSize,
                            std::uint64_t count) {
    return "源文件的 " + std::to_string(srcLen) + " 字节分不成 " + std::to_string(parts) + " 份（每份 " +
           std::to_string(unitSize) + " 字节是 " + std::to_string(count) + " 份）";
}

std::string PartSize(std::uint64_t unitSize) {
    return "每份 " + std::to_string(unitSize) + " 字节（" + FormatBytes(unitSize) + "）";
}

// None gives an empty string. The return after the switch covers a value outside the enumerators.
std::string PartsErrorText(SizeError error) {
    switch (error) {
    case SizeError::None:
        return "";
    case SizeError::Malformed:
        return "应为 2 到 " + std::to_string(kMaxOfferedMembers) + " 之间的整数";
    case SizeError::Zero:
        return "份数不能为 0";
    case SizeError::TooLarge:
        return "超出 64 位所能表示的数";
    }
    return "";
}

std::string NoRoom(std::uint64_t freeBytes, std::uint64_t neededBytes) {
    std::string free = FormatBytes(freeBytes);
    std::string needed = FormatBytes(neededBytes);
    if (free == needed) {
        free += "（" + std::to_string(freeBytes) + " 字节）";
        needed += "（" + std::to_string(neededBytes) + " 字节）";
    }
    return "目标磁盘剩余 " + free + "，需要 " + needed;
}

// The limit is named in bytes so that the user can type it back as a unit size.
std::string UnitTooLargeForFat(std::uint64_t largestUnit) {
    return "目标文件夹在 FAT 文件系统上，容纳不了 4 GiB 或更大的文件：单元大小最大为 " +
           std::to_string(largestUnit) + " 字节";
}

std::string JoinTooLargeForFat(std::uint64_t size, std::uint64_t limit) {
    return "目标文件夹在 FAT 文件系统上，容纳不了 4 GiB 或更大的文件：合并后的文件有 " +
           std::to_string(size) + " 字节，最大只能有 " + std::to_string(limit) + " 字节";
}

// Names the -f and --force options that let the command line replace the output file.
std::string OutputExists(std::string_view path) {
    return "输出文件已存在：" + std::string(path) + "（加 -f 或 --force 替换）";
}

std::string MembersExist(std::string_view firstName) {
    return "目标文件夹中已有同名的单元文件：" + std::string(firstName) + "（加 -f 或 --force 替换）";
}

std::string SidecarUnreadable(std::string_view path, std::string_view reason) {
    return "无法读取校验和文件" + Quoted(path) + "：" + std::string(reason);
}

std::string SidecarTooLarge(std::string_view path) {
    return "校验和文件" + Quoted(path) + "太大，不是校验和文件";
}

std::string SidecarMalformed(std::string_view path) {
    return "校验和文件" + Quoted(path) + "中没有一行是校验和（格式无法识别）";
}

std::string SidecarDamagedLine(std::string_view path, std::string_view name) {
    return "校验和文件" + Quoted(path) + "中" + Quoted(name) + "的那一行不完整或已损坏";
}

std::string SidecarConflicting(std::string_view path, std::string_view name) {
    return "校验和文件" + Quoted(path) + "中" + Quoted(name) + "有两个不同的校验和";
}

std::string SidecarNoLine(std::string_view path, std::string_view name) {
    return "校验和文件" + Quoted(path) + "中没有" + Quoted(name) + "的校验和，未使用";
}

std::string NameReserved(std::string_view device) {
    return "Windows 把" + Quoted(device) + "留作设备名，不能用作文件名";
}

// A control character (below 0x20, or 0x7F) is named by code, taking the two hex digits from its
// low byte. For example, 0x1B gives "U+001B", since the raw character would not show.
std::string NameBadCharacter(char32_t character) {
    if (character < 0x20 || character == 0x7F) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string code = "U+00";
        code += kHex[(character >> 4) & 0x0F];
        code += kHex[character & 0x0F];
        return "文件名中不能有控制字符 " + code;
    }
    return "文件名中不能有字符" + Quoted(std::string(1, static_cast<char>(character)));
}

// One unit word serves both numbers, so length and maximum are always in the same unit.
std::string NameTooLong(std::uint64_t length, std::uint64_t max, bool inCharacters) {
    const char* unit = inCharacters ? " 个字符" : " 字节";
    return "文件名太长（" + std::to_string(length) + unit + "，最多 " + std::to_string(max) + unit + "）";
}

std::string NameCaseVariant(std::string_view other) {
    return "文件夹中已有只是大小写不同的" + Quoted(other) + "，Windows 分不清这两个名称";
}

std::string LengthMismatch(std::uint64_t have, std::uint64_t want) {
    return "长度为 " + std::to_string(have) + " 字节，应为 " + std::to_string(want) + " 字节";
}

std::string UnitHeaderMismatch(unsigned index, unsigned lastIndex, unsigned wantIndex,
                               unsigned wantLastIndex) {
    return "单元头的序号为 " + std::to_string(index) + "、最后序号为 " + std::to_string(lastIndex) +
           "，应为 " + std::to_string(wantIndex) + "、" + std::to_string(wantLastIndex);
}

std::string Unreadable(std::string_view reason) {
    return "无法读取：" + std::string(reason);
}

std::string FoundUnder(std::string_view path) {
    return "以" + Quoted(path) + "的名字找到";
}

std::string RecoveryIndexMismatch(std::string_view path, unsigned index) {
    return "恢复文件" + Quoted(path) + "的序号为 " + std::to_string(index) + "，与文件名不符";
}

// `lostMembers` is inserted as given, so the caller formats the list of names.
std::string NotEnoughRecovery(std::string_view lostMembers, unsigned usable, unsigned more) {
    return "单元文件 " + std::string(lostMembers) + " 丢失或损坏，可用的恢复文件有 " +
           std::to_string(usable) + " 个，还需要 " + std::to_string(more) + " 个";
}

// The 256 in the text is the combined limit on member and recovery files; `most` is what remains
// of it for this set.
std::string TooManyRecoveryFiles(std::uint64_t members, std::uint64_t most, std::uint64_t asked) {
    return "一组 " + std::to_string(members) + " 个单元文件最多可以有 " + std::to_string(most) +
           " 个恢复文件（单元文件和恢复文件合计最多 256 个），不能写 " + std::to_string(asked) + " 个";
}

std::string CannotCreateRecoveryFile(std::string_view path, std::string_view why) {
    return "无法创建恢复文件" + Quoted(path) + "：" + std::string(why);
}

std::string RecoveryWriteFailed(std::string_view path, int err) {
    return "写入恢复文件" + Quoted(path) + "失败" + Because(err);
}

std::string SetNotFound(std::string_view base) {
    return "找不到" + Quoted(base) + "的单元文件";
}

namespace {

// The "can be rebuilt from recovery files" suffix is added only when `rebuildable` is true.
std::string MemberLine(std::string_view name, std::string_view what, bool rebuildable) {
    return "单元文件 " + Quoted(name) + "：" + std::string(what) + (rebuildable ? "，可由恢复文件重建" : "");
}

} // namespace

// The problem goes inside full-width parentheses after the header's damaged wording.
std::string MemberDamaged(std::string_view name, std::string_view problem, bool rebuildable) {
    return MemberLine(name, std::string(kPieceDamaged) + "（" + std::string(problem) + "）", rebuildable);
}

std::string MemberMissing(std::string_view name, bool rebuildable) {
    return MemberLine(name, kPieceMissing, rebuildable);
}

// A member found under another name is never marked rebuildable.
std::string MemberElsewhere(std::string_view name, std::string_view found) {
    return MemberLine(name, FoundUnder(found), false);
}

std::string MembersIntact(std::uint64_t count) {
    return std::to_string(count) + " 个单元文件完好";
}

std::string WholeWithMembersElsewhere(std::uint64_t count) {
    return "这组单元文件完整，其中 " + std::to_string(count) + " 个单元文件是在别的文件名下按内容找到的";
}

// The comma appears only when both counts are nonzero. For example, missing=2 and damaged=0 give
// just "丢失 2 个"; both zero leave only the heading.
std::string MembersLost(std::uint64_t missing, std::uint64_t damaged) {
    std::string text = "单元文件不完整：";
    if (missing > 0) {
        text += "丢失 " + std::to_string(missing) + " 个";
    }
    if (missing > 0 && damaged > 0) {
        text += "，";
    }
    if (damaged > 0) {
        text += "损坏 " + std::to_string(damaged) + " 个";
    }
    return text;
}

std::string RecoveryEnough(unsigned usable) {
    return "可用的恢复文件有 " + std::to_string(usable) + " 个，足以重建丢失或损坏的单元文件";
}

std::string RecoveryShort(unsigned usable, unsigned more) {
    return "可用的恢复文件有 " + std::to_string(usable) + " 个，还需要 " + std::to_string(more) +
           " 个才能重建丢失或损坏的单元文件";
}

std::string LostWithoutRecord(std::string_view lostMembers) {
    return "单元文件 " + std::string(lostMembers) + " 丢失或损坏；没有记录各单元文件的校验和，无法重建";
}

std::string CannotCreateMember(std::string_view path, std::string_view why) {
    return "无法创建单元文件" + Quoted(path) + "：" + std::string(why);
}

std::string CannotSetMode(std::string_view path, int err, std::string_view kind) {
    return "无法设置" + std::string(kind) + Quoted(path) + "的权限" + Because(err);
}

std::string NamesNotOnDisk(std::string_view folder, int err) {
    return "无法把文件夹" + Quoted(folder) + "中的新文件名写入磁盘" + Because(err);
}

std::string NotASetFileName(std::string_view path) {
    return Quoted(path) + "不是单元文件、恢复文件或校验和文件的名字";
}

std::string CannotReplaceNonFile(std::string_view path) {
    return "无法替换" + Quoted(path) + "：它不是普通文件";
}

std::string MemberRebuiltForJoin(std::string_view path) {
    return "已由恢复文件重建单元文件 " + Quoted(path);
}

std::string MemberRebuilt(std::string_view path) {
    return "已重建单元文件：" + std::string(path);
}

std::string RecoveryRewritten(std::string_view path) {
    return "已重写恢复文件：" + std::string(path);
}

std::string RepairDone(std::uint64_t members, std::uint64_t recoveryFiles) {
    return "修复完成：重建了 " + std::to_string(members) + " 个单元文件，重写了 " +
           std::to_string(recoveryFiles) + " 个恢复文件";
}

// "(&E)" follows the usual menu-text convention of marking E as the access key. The count is shown
// only when it is nonzero.
std::string RecoveryMenuText(std::uint64_t count) {
    if (count == 0) {
        return "分割时写入恢复文件(&E)…";
    }
    return "分割时写入恢复文件：" + std::to_string(count) + " 个(&E)…";
}

// The separator goes before every name but the first; an empty list leaves only the heading.
std::string JoinRebuiltMembers(const std::vector<std::string>& paths) {
    std::string text = "已由恢复文件重建：";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        text += (i > 0 ? kListSeparator : "") + Quoted(paths[i]);
    }
    return text;
}

// A single file is named alone; more are shown as first, kRangeGap, last.
std::string RecoveryFilesWritten(std::uint64_t count, std::string_view first, std::string_view last) {
    if (count == 1) {
        return "恢复文件：1 个（" + std::string(first) + "）";
    }
    return "恢复文件：" + std::to_string(count) + " 个（" + std::string(first) + kRangeGap +
           std::string(last) + "）";
}

std::string RebuiltMismatch(std::string_view path) {
    return "重建的" + Quoted(path) + "与记录的 SHA-256 不符";
}

std::string CannotOpenFolder(std::string_view path, std::string_view reason) {
    return "无法打开文件夹" + Quoted(path) + "：" + std::string(reason);
}

std::string CannotRead(std::string_view path, std::string_view reason, std::string_view kind) {
    return "无法读取" + std::string(kind) + Quoted(path) + "：" + std::string(reason);
}

std::string RebuiltWriteFailed(std::string_view path, std::string_view reason) {
    return "写入重建的" + Quoted(path) + "失败：" + std::string(reason);
}

std::string RebuildFailed(std::string_view reason) {
    return "重建失败：" + std::string(reason);
}

// The "was read as" clause is added only when readAs is not empty.
std::string RepairNote(std::string_view encoding, std::string_view readAs) {
    std::string note = "（" + std::string(encoding);
    if (!readAs.empty()) {
        note += "，曾被当作 " + std::string(readAs) + " 读出";
    }
    return note + "）";
}

std::string MoreConflicts(std::size_t more) {
    return "……另有 " + std::to_string(more) + " 个冲突";
}

std::string RenameFailure(std::string_view from, std::string_view to, std::string_view reason) {
    return Quoted(from) + "无法改名为" + Quoted(to) + "：" + std::string(reason);
}

std::string StrandedFile(std::string_view now, std::string_view old) {
    return Quoted(now) + "（原名" + Quoted(old) + "）";
}

// Conflicts take precedence: with any conflict the rename count and the warned count are not
// shown.
std::string RenameSummary(std::size_t renames, std::size_t conflicts, std::size_t warned) {
    if (conflicts > 0) {
        return "有 " + std::to_string(conflicts) + " 个冲突，不能更名";
    }
    std::string text = "将更名 " + std::to_string(renames) + " 个文件";
    if (warned > 0) {
        text += "，其中 " + std::to_string(warned) + " 个新名称 Windows 不能用";
    }
    return text;
}

std::string RenamedCount(std::size_t renamed) {
    return "已更名 " + std::to_string(renamed) + " 个文件";
}

std::string UndoLeftAlone(std::size_t count) {
    return "以下 " + std::to_string(count) + " 个文件未恢复原名：";
}

std::string UndoLeftAloneLine(std::string_view path, std::string_view why) {
    return Quoted(path) + "：" + std::string(why);
}

std::string UndoRestored(std::size_t count) {
    return "已恢复 " + std::to_string(count) + " 个文件的原名";
}

// The return after the switch covers a value outside the enumerators and gives an empty string.
std::string_view PhaseText(Phase phase) {
    switch (phase) {
    case Phase::Copy:
        return "正在复制";
    case Phase::Flush:
        return "正在写入磁盘";
    case Phase::ReadBack:
        return "正在读回校验";
    case Phase::Replace:
        return "正在写入原有文件（旧内容已备份）";
    case Phase::Rebuild:
        return "正在由恢复文件重建单元文件";
    }
    return "";
}

std::string BytesOfTotal(std::uint64_t done, std::uint64_t total) {
    return FormatBytes(done) + " / " + FormatBytes(total);
}

// A rate of zero or less, as at the start before any bytes are measured, shows as "--".
std::string RateText(double bytesPerSecond) {
    return bytesPerSecond > 0 ? "速度 " + FormatRate(bytesPerSecond) : std::string("速度 --");
}

// A negative estimate stands for unknown time and shows as "--:--".
std::string TimeLeftText(double seconds) {
    return seconds >= 0 ? "剩余 " + FormatDuration(seconds) : std::string("剩余 --:--");
}

// With one step or none, the step numbering is left out and only the phase text is shown.
std::string StepText(int number, int count, Phase phase) {
    if (count <= 1) {
        return std::string(PhaseText(phase));
    }
    return "第 " + std::to_string(number) + " 步，共 " + std::to_string(count) + " 步：" +
           std::string(PhaseText(phase));
}

std::string TimeTakenText(double seconds) {
    return "用时 " + FormatDuration(seconds);
}

std::string RunStatus(int percent, std::string_view step) {
    return "进度 " + std::to_string(percent) + "%：" + std::string(step);
}

// ---- what an operation tells of its files ----

namespace {

// S and N only shorten the string building below; they change no text.
std::string S(std::string_view text) {
    return std::string(text);
}

std::string N(std::uint64_t number) {
    return std::to_string(number);
}

} // namespace

// `kind` is a noun for the file, placed before the quoted path, and the errno reason follows.
std::string CannotOpen(std::string_view kind, std::string_view path, int err) {
    return "无法打开" + S(kind) + Quoted(path) + Because(err);
}

std::string ReadFailed(std::string_view kind, std::string_view path, int err) {
    return "读取" + S(kind) + Quoted(path) + "失败" + Because(err);
}

std::string CannotReadFromDisk(std::string_view path, int err) {
    return "无法从磁盘读取单元文件" + Quoted(path) + Because(err);
}

std::string WriteFailed(std::string_view kind, std::string_view path, int err) {
    return "写入" + S(kind) + Quoted(path) + "失败" + Because(err);
}

std::string CannotWrite(std::string_view kind, std::string_view path, int err) {
    return "无法写入" + S(kind) + Quoted(path) + Because(err);
}

std::string CannotReadLink(std::string_view path, int err) {
    return "无法读取符号链接" + Quoted(path) + Because(err);
}

std::string ExistsNotAFile(std::string_view kind, std::string_view path) {
    return S(kind) + Quoted(path) + "已存在，且不是普通文件";
}

std::string OutputExistsAlready(std::string_view path) {
    return kKindOutput + Quoted(path) + "已存在";
}

std::string OutputLinkDangling(std::string_view path, int err) {
    return kKindOutput + Quoted(path) + "是一个符号链接，它指向的文件不存在" + Because(err);
}

// The reason is always that of ENAMETOOLONG, whatever call found the name too long.
std::string FileNameTooLong(std::string_view kind, std::string_view path) {
    return S(kind) + "名" + Quoted(path) + "太长" + Because(ENAMETOOLONG);
}

std::string UnitLargerThanSource(std::uint64_t unit, std::string_view path, std::uint64_t size) {
    return "单元大小 " + N(unit) + " 字节大于源文件" + Quoted(path) + "的 " + N(size) + " 字节";
}

std::string TooManyMembersForSet(std::uint64_t count, std::uint64_t most) {
    return "需要 " + N(count) + " 个单元文件，一组最多只能有 " + N(most) + " 个";
}

std::string MemberIsSource(std::string_view path) {
    return kKindMember + Quoted(path) + "就是源文件本身";
}

std::string MemberSameAsAnother(std::string_view path) {
    return Quoted(path) + "与这组单元文件中的另一个名称是同一个文件";
}

std::string MemberExistsAlready(std::string_view path) {
    return "目标文件夹中已有同名的单元文件" + Quoted(path);
}

std::string CannotReplace(std::string_view path, int err) {
    return "无法替换" + Quoted(path) + Because(err);
}

std::string CannotSetOwner(std::string_view kind, std::string_view path, int err) {
    return "无法设置" + S(kind) + Quoted(path) + "的所有者" + Because(err);
}

std::string CopyFailed(std::string_view from, std::string_view to, int err) {
    return "从" + Quoted(from) + "复制到" + Quoted(to) + "失败" + Because(err);
}

std::string ShrankDuring(std::string_view kind, std::string_view path, std::string_view operation) {
    return S(kind) + Quoted(path) + "在" + S(operation) + "过程中变短了";
}

std::string SourceChangedDuringSplit(std::string_view path) {
    return kKindSource + Quoted(path) + "在分割过程中被修改了";
}

std::string CannotCreate(std::string_view kind, std::string_view path, std::string_view why) {
    return "无法创建" + S(kind) + Quoted(path) + "：" + S(why);
}

std::string CannotCreateBeside(std::string_view path, int err) {
    return "无法在" + Quoted(path) + "所在的文件夹中创建文件" + Because(err);
}

std::string OutputIsMember(std::string_view out, std::string_view member) {
    return kKindOutput + Quoted(out) + "就是单元文件" + Quoted(member) + "本身";
}

std::string MemberIsOutput(std::string_view path) {
    return kKindMember + Quoted(path) + "就是合并后的文件本身";
}

std::string ChecksumDiffers(std::string_view what, std::string_view sidecar) {
    return "校验和不符：" + S(what) + "与校验和文件" + Quoted(sidecar) + "中的校验和不同";
}

std::string CannotFlushForReadBack(std::string_view path, int err) {
    return "校验失败：无法从磁盘读回" + Quoted(path) + Because(err);
}

std::string CannotReadBack(std::string_view kind, std::string_view path, int err) {
    return "校验失败：无法读回" + S(kind) + Quoted(path) + Because(err);
}

std::string ReadBackWrong(std::string_view kind, std::string_view path) {
    return "校验失败：" + S(kind) + Quoted(path) + "读回的内容不符";
}

// `against` names what the data was compared with, and the byte offset of the first difference is
// included.
std::string ReadBackMismatchAt(std::string_view kind, std::string_view path, std::uint64_t offset,
                               std::string_view against) {
    return "校验失败：" + S(kind) + Quoted(path) + "在偏移 " + N(offset) + " 处读回的数据与" + S(against) +
           "不符";
}

std::string OriginalSizeDiffers(std::string_view path, std::uint64_t size, std::uint64_t payload) {
    return kKindOriginal + Quoted(path) + "有 " + N(size) + " 字节，而单元文件的数据有 " + N(payload) +
           " 字节";
}

std::string MemberDiffersFromOriginal(std::string_view member, std::uint64_t memberOffset,
                                      std::string_view original, std::uint64_t originalOffset) {
    return kKindMember + Quoted(member) + "在偏移 " + N(memberOffset) + " 处与原文件" + Quoted(original) +
           "（偏移 " + N(originalOffset) + "）不符";
}

std::string CannotWriteSettings(std::string_view path, int err) {
    return "无法写入设置文件" + Quoted(path) + Because(err);
}

std::string NotAMember(std::string_view path) {
    return Quoted(path) + "不是单元文件";
}

std::string MemberIndexWrong(std::string_view path, std::uint64_t index, std::uint64_t want) {
    return kKindMember + Quoted(path) + "的序号是 " + N(index) + "，应为 " + N(want) +
           "（单元文件被调换或覆盖了）";
}

// Shows both last indexes, since members whose last index differs cannot come from one set.
std::string MemberOfOtherSet(std::string_view path, std::uint64_t lastIndex, std::string_view chosen,
                             std::uint64_t chosenLastIndex) {
    return kKindMember + Quoted(path) + "所属的一组最后序号为 " + N(lastIndex) + "，与" + Quoted(chosen) +
           "的 " + N(chosenLastIndex) + " 不符（不是同一组单元文件）";
}

std::string MemberEmpty(std::string_view path) {
    return kKindMember + Quoted(path) + "没有数据（单元文件不完整）";
}

// MemberShort and MemberLong report the member's data length against the length the other members
// set.
std::string MemberShort(std::string_view path, std::uint64_t payload, std::uint64_t unitPayload) {
    return kKindMember + Quoted(path) + "的数据长度为 " + N(payload) + " 字节，应为 " + N(unitPayload) +
           " 字节（单元文件不完整或被修改了）";
}

std::string MemberLong(std::string_view path, std::uint64_t payload, std::uint64_t unitPayload) {
    return kKindMember + Quoted(path) + "的数据长度为 " + N(payload) + " 字节，超过了其他单元文件的 " +
           N(unitPayload) + " 字节";
}

std::string ChosenIndexWrong(std::string_view chosen, std::uint64_t index, std::string_view expected) {
    return Quoted(chosen) + "的序号是 " + N(index) + "，不是" + Quoted(expected) + "（不是同一组单元文件）";
}

std::string SourceKeptUnverified(std::string_view path) {
    return "单元文件没有经过读回校验，源文件" + Quoted(path) + "没有删除";
}

std::string NotWrittenToDisk(std::string_view path, int err) {
    return "无法把" + Quoted(path) + "写入磁盘" + Because(err);
}

std::string SourceChangedAfterSplit(std::string_view path) {
    return kKindSource + Quoted(path) + "在分割后被修改或替换了";
}

std::string MemberChangedAfterJoin(std::string_view path) {
    return kKindMember + Quoted(path) + "在合并后被修改或替换了，没有删除";
}

// ---- the command line's own ----

std::string BadArgument(std::string_view what, std::string_view given, std::string_view reason) {
    // The given text is escaped by Printable and put in ASCII quotation marks, for the command
    // line.
    return "无效的" + S(what) + " \"" + Printable(given) + "\"：" + S(reason);
}

std::string ChecksumFileWritten(std::string_view path) {
    return "校验和文件：" + Printable(path);
}

std::string NoJoinedName(std::string_view member) {
    return "无法由 \"" + Printable(member) + "\" 得出合并后的文件名（它没有扩展名），请给出 OUTPUT。";
}

// The checksum and read-back clauses are added only for checks that passed.
std::string JoinSummary(std::string_view path, std::uint64_t members, bool checksumMatched, bool verified) {
    std::string text = "合并完成：" + Printable(path) + "（" + N(members) + " 个单元文件）";
    if (checksumMatched) {
        text += "，与校验和文件相符";
    }
    if (verified) {
        text += "，已读回校验";
    }
    return text;
}

// `why` goes in full-width parentheses after the header's kUndoNotRecorded text.
std::string UndoNotRecorded(std::string_view why) {
    return std::string(kUndoNotRecorded) + "（" + S(why) + "）";
}

// Uses Printable without quotation marks, for a line that names a path and its errno reason.
std::string PathReason(std::string_view path, int err) {
    return Printable(path) + "：" + ErrorReason(err);
}

// Used when writing to standard output fails, so there is no file name to give.
std::string StdoutFailed(int err) {
    return "写入标准输出失败：" + ErrorReason(err);
}

std::string MemberFoundUnder(std::string_view member, std::string_view path) {
    return Printable(member) + "：" + FoundUnder(path);
}

// `from` is quoted and escaped; `preview` is appended as given.
std::string ConflictLine(std::string_view from, std::string_view preview) {
    return Quoted(from) + "：" + S(preview);
}

} // namespace quellmar::msg
