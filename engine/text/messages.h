// The program's texts, in one place for every front end: the windows, the command line and the
// screenshots all show these. Plain UTF-8, no Qt, so that the command line can use them too.
#pragma once

#include "engine/progress.h"
#include "engine/text/sizes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar::msg {

// ---- reasons ----
// Why an operation on a file failed, for the errno value `err`: the reason in Chinese, then the
// system's own English text in brackets, "磁盘空间不足（No space left on device）"; the same in every
// language the system runs in.
std::string ErrorReason(int err);
// The same for a file that was to be opened for reading: a device, a pipe or a socket (which the
// platform layer refuses with EINVAL) is "不是普通文件".
std::string OpenReason(int err);

// An operation stopped because memory ran out: "操作未能完成：<reason>". What it had written is
// undone as after any failure.
std::string OperationAborted(std::string_view reason);

// ---- split ----
inline constexpr char kSplitConditions[] = "文件分割条件不符!";
inline constexpr char kSourceUnreadable[] = "无法读取源文件!";
inline constexpr char kUnitSizeInvalid[] = "单元大小无效!";
inline constexpr char kUnitSizeTooLarge[] = "单元大小不能大于源文件!";
inline constexpr char kSplitFailed[] = "文件分割失败!";
inline constexpr char kReplaceExisting[] = "目标文件夹中已有同名的单元文件，是否替换？";
inline constexpr char kDeleteSource[] = "文件分割成功!是否删除源文件！";
inline constexpr char kSplitNotOnDisk[] = "单元文件未能写入磁盘，源文件没有删除!";
inline constexpr char kSourceNotDeleted[] = "源文件删除失败!";
inline constexpr char kSourceChanged[] = "源文件在分割后被修改或替换了，没有删除!";
// Below kSourceUnreadable: "“<path>”：<reason>" (OpenReason).
std::string SourceUnreadableDetail(std::string_view path, int err);
inline constexpr char kSizeNote[] = "注意:分割单元大小不能大于源文件";
inline constexpr char kUnitSizeMissing[] = "请选择或输入单元大小!";
inline constexpr char kUnitSizeZero[] = "单元大小不能为0!";
// Below the 254 message: "按此单元大小需要 N 个单元文件，请选择更大的单元大小。"
std::string TooManyMembersDetail(std::uint64_t count);
// What a split wrote, for the page and the status bar: "分割完成：N 个单元文件已写入 <folder>"
// ("N 个单元文件和 M 个恢复文件" with recovery files), with "，校验和文件 <name>" when it wrote one
// and "；源文件已删除" when the source went.
std::string SplitDone(std::uint64_t count, std::string_view folder, std::string_view sidecarName,
                      bool sourceDeleted, std::uint64_t recoveryFiles = 0);
// "分割成(N)个子文件！"
std::string SplitCount(std::uint64_t count);
// "系统最大支持254个单元文件!"
std::string MaxMembers();
// "大小：N 字节"
std::string SourceSize(std::uint64_t bytes);

// ---- split into a number of parts ----
inline constexpr char kTooFewParts[] = "至少要分成2份!";
// "源文件的 10 字节分不成 6 份（每份 2 字节是 5 份）"
std::string PartsImpossible(std::uint64_t srcLen, std::uint64_t parts, std::uint64_t unitSize,
                            std::uint64_t count);
// "每份 20971520 字节（20.0 MiB）": the unit size that a number of parts gives.
std::string PartSize(std::uint64_t unitSize);
// What is wrong with the number given to --parts.
std::string PartsErrorText(SizeError error);
// split given both SIZE and --parts, or neither.
inline constexpr char kSizeOrParts[] = "split 需要 SIZE 或 --parts N，二者只能给出一个";
// What the size box's custom mode takes.
inline constexpr char kCustomSizeHint[] = "输入单元大小的 KB 数，或输入份数加“份”（如 5份）";

// ---- room where the files go ----
// "目标磁盘剩余 3.2 GiB，需要 4.4 GiB" (with the exact bytes when both would read the same)
std::string NoRoom(std::uint64_t freeBytes, std::uint64_t neededBytes);
// A unit of 4 GiB or more for a FAT file system, and the largest unit size that fits.
std::string UnitTooLargeForFat(std::uint64_t largestUnit);
// A joined file of 4 GiB or more for a FAT file system, and the largest file it holds.
std::string JoinTooLargeForFat(std::uint64_t size, std::uint64_t limit);
// Beside a size item that the destination's file system cannot hold.
inline constexpr char kItemTooLargeForFat[] = "目标文件夹在 FAT 文件系统上，容纳不了 4 GiB 或更大的文件";

// ---- join ----
inline constexpr char kJoinConditions[] = "文件合并条件不符!";
inline constexpr char kJoinFailed[] = "文件合并失败!";
inline constexpr char kJoinMemberMissing[] = "文件合并失败！合并目录下单元文件丢失！";
inline constexpr char kDeleteMembers[] = "文件合并成功!是否删除源单元文件！";
inline constexpr char kDeleteMembersAndChecksum[] = "文件合并成功!是否删除源单元文件和校验和文件！";
// What a join wrote: "合并完成：已写入 <path>", with "；单元文件已删除" when the members went.
std::string JoinDone(std::string_view path, bool membersDeleted);
inline constexpr char kJoinNotOnDisk[] = "合并后的文件未能写入磁盘，单元文件没有删除!";
inline constexpr char kMembersNotDeleted[] = "部分单元文件删除失败!";

inline constexpr char kReplaceOutput[] = "目标文件已存在，是否替换？";

// ---- both ----
inline constexpr char kCancelled[] = "操作已取消";
inline constexpr char kInterrupted[] = "操作已中断，未留下任何文件";
inline constexpr char kVerifyFailed[] = "校验失败，未删除任何文件!";
inline constexpr char kChecksumMismatch[] = "校验和不符";
inline constexpr char kQuitDuringOperation[] = "正在进行分割或合并，是否取消并退出？";
inline constexpr char kFilesNotOpened[] = "以下文件无法打开：";
inline constexpr char kIsFolder[] = "这是一个文件夹";
inline constexpr char kPathUnresolved[] = "相对路径无法确定（当前文件夹已不存在）";

// ---- names and descriptions that screen readers read ----
inline constexpr char kWebAddressName[] = "软件网址";
inline constexpr char kFeedbackAddressName[] = "反馈邮箱";
inline constexpr char kPagesName[] = "分割与合并";
inline constexpr char kExitDescription[] = "退出程序";
inline constexpr char kRenameToolDescription[] = "打开文件批量更名窗口";
inline constexpr char kHelpDescription[] = "显示关于窗口";

// ---- checking a set ----
inline constexpr char kVerifyGood[] = "单元文件校验通过。";
inline constexpr char kVerifyBad[] = "单元文件校验未通过!";
inline constexpr char kVerifyConditions[] = "校验条件不符!";
// The lines beneath the verdict; each path made printable (Printable).
// "SHA-256：<hex>"
std::string DigestLine(std::string_view hex);
// "校验和文件相符：<path>"
std::string SidecarMatches(std::string_view path);
// "校验和不符：<path>"
std::string SidecarDiffers(std::string_view path);
// "校验和文件中没有这组单元文件的校验和，未使用：<path>"
std::string SidecarWithoutSet(std::string_view path);
// "与原文件逐字节相同：<path>"
std::string SameAsOriginal(std::string_view path);

// ---- the checksum file beside a set (each names the file) ----
// Why a checksum file that is there cannot be used: the check cannot be made, and the operation
// fails. "无法读取校验和文件“<path>”：<reason>"
std::string SidecarUnreadable(std::string_view path, std::string_view reason);
// "校验和文件“<path>”太大，不是校验和文件"
std::string SidecarTooLarge(std::string_view path);
// "校验和文件“<path>”中没有一行是校验和（格式无法识别）"
std::string SidecarMalformed(std::string_view path);
// "校验和文件“<path>”中“<name>”的那一行不完整或已损坏"
std::string SidecarDamagedLine(std::string_view path, std::string_view name);
// "校验和文件“<path>”中“<name>”有两个不同的校验和"
std::string SidecarConflicting(std::string_view path, std::string_view name);
// A checksum file without a line for the set is only noted:
// "校验和文件“<path>”中没有“<name>”的校验和，未使用"
std::string SidecarNoLine(std::string_view path, std::string_view name);

// ---- names of new files: why the system cannot take one ----
// "Windows 把“CON”留作设备名，不能用作文件名"
std::string NameReserved(std::string_view device);
// "文件名中不能有字符“?”" (a control character as U+0001)
std::string NameBadCharacter(char32_t character);
// "文件名去掉末尾的点和空格后是空的"
inline constexpr char kNameEmpty[] = "文件名去掉末尾的点和空格后是空的";
// "文件名太长（256 字节，最多 255 字节）"; on Windows counted in characters (UTF-16 units)
std::string NameTooLong(std::uint64_t length, std::uint64_t max, bool inCharacters);
// "文件夹中已有只是大小写不同的“<other>”，Windows 分不清这两个名称"
std::string NameCaseVariant(std::string_view other);

// ---- reasons ----
inline constexpr char kNotRegularFile[] = "不是普通文件";
inline constexpr char kFileInUse[] = "文件正被另一个程序使用";
inline constexpr char kFileLocked[] = "文件已被另一个程序锁定";

// ---- recovery files, per-member checksums and rebuilding members ----
// What a member or a recovery file is found to be.
inline constexpr char kPieceIntact[] = "完好";
inline constexpr char kPieceDamaged[] = "已损坏";
inline constexpr char kPieceMissing[] = "丢失";
inline constexpr char kPieceFoundElsewhere[] = "在别处找到";
inline constexpr char kPieceRebuildable[] = "可重建";
inline constexpr char kPieceOtherSet[] = "属于另一组单元文件";
// Why (besides kNotRegularFile).
inline constexpr char kNoUnitHeader[] = "不是单元文件";
inline constexpr char kContentMismatch[] = "内容与记录的 SHA-256 不符";
inline constexpr char kNotRecoveryFile[] = "不是恢复文件";
inline constexpr char kRecoveryHeaderDamaged[] = "恢复文件头已损坏";
inline constexpr char kRecoveryNewerFormat[] = "恢复文件的格式较新，本程序无法使用";
inline constexpr char kRecoveryOfOtherSet[] = "属于另一组单元文件（或同名文件的另一次分割）";
inline constexpr char kRecoveryDuplicate[] = "与另一个恢复文件重复";
inline constexpr char kRecoverySetsDisagree[] =
    "文件夹中的恢复文件属于不同的几组单元文件，无法确定哪一组属于这组单元文件";
inline constexpr char kRecoveryUnconfirmed[] = "恢复文件与文件夹中的任何单元文件都不符，没有使用";
inline constexpr char kSidecarSetDisagrees[] =
    "校验和文件中的单元文件校验和与恢复文件记录的不符，以恢复文件为准";
inline constexpr char kNoMemberChecksums[] =
    "没有记录各单元文件的校验和（没有可用的恢复文件，校验和文件中也没有单元文件的行）";
// "长度为 A 字节，应为 B 字节"
std::string LengthMismatch(std::uint64_t have, std::uint64_t want);
// "单元头的序号为 A、最后序号为 B，应为 C、D"
std::string UnitHeaderMismatch(unsigned index, unsigned lastIndex, unsigned wantIndex,
                               unsigned wantLastIndex);
// "无法读取：<reason>"
std::string Unreadable(std::string_view reason);
// "以“<path>”的名字找到"
std::string FoundUnder(std::string_view path);
// "<member>：以“<path>”的名字找到"
std::string MemberFoundUnder(std::string_view member, std::string_view path);
// "恢复文件“<path>”的序号为 A，与文件名不符"
std::string RecoveryIndexMismatch(std::string_view path, unsigned index);
// "单元文件 A、B 丢失或损坏，可用的恢复文件有 K 个，还需要 M 个"
std::string NotEnoughRecovery(std::string_view lostMembers, unsigned usable, unsigned more);
// "重建的“<path>”与记录的 SHA-256 不符"
std::string RebuiltMismatch(std::string_view path);
// A split asked for more recovery files than its members leave room for in the code:
// "一组 n 个单元文件最多可以有 M 个恢复文件（单元文件和恢复文件合计最多 256 个），不能写 N 个"
std::string TooManyRecoveryFiles(std::uint64_t members, std::uint64_t most, std::uint64_t asked);
// "无法创建恢复文件“<path>”：<why>"
std::string CannotCreateRecoveryFile(std::string_view path, std::string_view why);
// "写入恢复文件“<path>”失败：<reason>"
std::string RecoveryWriteFailed(std::string_view path, int err);
// The repair of a set.
inline constexpr char kRepairFailed[] = "修复失败!";
inline constexpr char kRepairNothing[] = "这组单元文件完好，无需修复";
inline constexpr char kRepairCancelled[] = "修复已取消";
// "找不到“<base>”的单元文件"
std::string SetNotFound(std::string_view base);
// "单元文件 A、B 丢失或损坏；没有记录各单元文件的校验和，无法重建"
std::string LostWithoutRecord(std::string_view lostMembers);
// "无法创建单元文件“<path>”：<why>"
std::string CannotCreateMember(std::string_view path, std::string_view why);
// "无法设置“<path>”的权限：<reason>", or with a kind "无法设置<kind>“<path>”的权限：<reason>"
std::string CannotSetMode(std::string_view path, int err, std::string_view kind = {});
// "无法把文件夹“<folder>”中的新文件名写入磁盘：<reason>"
std::string NamesNotOnDisk(std::string_view folder, int err);
// "“<path>”不是单元文件、恢复文件或校验和文件的名字"
std::string NotASetFileName(std::string_view path);
// "无法替换“<path>”：它不是普通文件"
std::string CannotReplaceNonFile(std::string_view path);
// "已由恢复文件重建单元文件 “<path>”" (for a join only: nothing is written at the name)
std::string MemberRebuiltForJoin(std::string_view path);
// "已重建单元文件：<path>"
std::string MemberRebuilt(std::string_view path);
// "已重写恢复文件：<path>"
std::string RecoveryRewritten(std::string_view path);
// "修复完成：重建了 A 个单元文件，重写了 B 个恢复文件"
std::string RepairDone(std::uint64_t members, std::uint64_t recoveryFiles);
// The window's 工具 menu: how many recovery files every split from the window writes, and the
// repair of a set. "分割时写入恢复文件(&E)…", with a count "分割时写入恢复文件：N 个(&E)…".
std::string RecoveryMenuText(std::uint64_t count);
inline constexpr char kRecoveryMenuTip[] = "每次分割时在单元文件旁写入几个恢复文件（0 表示不写）";
inline constexpr char kRecoveryCountPrompt[] =
    "每次分割时写入几个恢复文件？\n0 表示不写；丢失或损坏的单元文件不多于恢复文件时可以重建。";
inline constexpr char kRepairMenuText[] = "修复单元文件(&P)…";
inline constexpr char kRepairMenuTip[] = "用恢复文件重建丢失或损坏的单元文件，并重写损坏的恢复文件";
inline constexpr char kRepairFileFilter[] = "单元文件、恢复文件或校验和文件 (*.fs* *.fsr* *.sha256)";
inline constexpr char kRepairChooseCaption[] = "选择要修复的单元文件、恢复文件或校验和文件";
// After a join that did not read every member from its own file: kJoinOtherwiseRead above the
// lines of JoinRecoveredText. "已由恢复文件重建：“<path>”、“<path>”"
inline constexpr char kJoinOtherwiseRead[] = "文件合并成功，但有的单元文件不是从它原来的文件读取的：";
std::string JoinRebuiltMembers(const std::vector<std::string>& paths);
// "恢复文件：N 个（<first> … <last>）"
std::string RecoveryFilesWritten(std::uint64_t count, std::string_view first, std::string_view last);
inline constexpr char kRebuildBadTarget[] = "重建：要重建的文件无效";
inline constexpr char kNoSetName[] = "没有给出单元文件的名字";
// "无法打开文件夹“<path>”：<reason>"
std::string CannotOpenFolder(std::string_view path, std::string_view reason);
// "无法读取“<path>”：<reason>", or with a kind "无法读取<kind>“<path>”：<reason>"
std::string CannotRead(std::string_view path, std::string_view reason, std::string_view kind = {});
// "写入重建的“<path>”失败：<reason>"
std::string RebuiltWriteFailed(std::string_view path, std::string_view reason);
// "重建失败：<reason>"
std::string RebuildFailed(std::string_view reason);
// The check of a set with a record of its members' digests, a line per member not intact:
// "单元文件 “<name>”：已损坏（<problem>）", "单元文件 “<name>”：丢失", each with
// "，可由恢复文件重建" when it can be; "单元文件 “<name>”：以“<found>”的名字找到".
std::string MemberDamaged(std::string_view name, std::string_view problem, bool rebuildable);
std::string MemberMissing(std::string_view name, bool rebuildable);
std::string MemberElsewhere(std::string_view name, std::string_view found);
// "N 个单元文件完好"
std::string MembersIntact(std::uint64_t count);
// "这组单元文件完整，其中 N 个单元文件是在别的文件名下按内容找到的"
std::string WholeWithMembersElsewhere(std::uint64_t count);
// "单元文件不完整：丢失 M 个，损坏 D 个" (a count of 0 is left out)
std::string MembersLost(std::uint64_t missing, std::uint64_t damaged);
// "可用的恢复文件有 K 个，足以重建丢失或损坏的单元文件"
std::string RecoveryEnough(unsigned usable);
// "可用的恢复文件有 K 个，还需要 M 个才能重建丢失或损坏的单元文件"
std::string RecoveryShort(unsigned usable, unsigned more);
inline constexpr char kNoRecoveryToRebuild[] = "没有可用的恢复文件，丢失或损坏的单元文件无法重建";

// Between the items of a list ("A、B") and the clauses of a note ("A；B").
inline constexpr char kListSeparator[] = "、";
// Between the first and the last of a run of files: "A … B".
inline constexpr char kRangeGap[] = " … ";
inline constexpr char kClauseSeparator[] = "；";

// ---- batch rename ----
inline constexpr char kRenameFailed[] = "更改文件名时发生错误！";
inline constexpr char kRenameDone[] = "文件更名完成！";
inline constexpr char kRenameRefused[] = "预览中有冲突，没有更改任何文件名！";
// What the preview says under a file.
inline constexpr char kRenameUnchanged[] = "不变";
inline constexpr char kRenameArrow[] = "→ ";
inline constexpr char kMarkTargetExists[] = "冲突：已有同名文件";
inline constexpr char kMarkSimilarExists[] = "冲突：已有只差大小写或 Unicode 写法的文件";
inline constexpr char kMarkSameTarget[] = "冲突：与前面的文件同名";
inline constexpr char kMarkSimilarTarget[] = "冲突：与前面的文件只差大小写或 Unicode 写法";
inline constexpr char kMarkOtherFolder[] = "冲突：会移到其他文件夹";
inline constexpr char kMarkBadName[] = "冲突：新文件名无效";
inline constexpr char kMarkNameTooLong[] = "冲突：新文件名过长";
inline constexpr char kMarkSourceMissing[] = "冲突：文件已不存在";
inline constexpr char kMarkFolderMissing[] = "冲突：文件夹已不存在";
inline constexpr char kMarkListedTwice[] = "冲突：文件重复列出";
// A new name that Windows or FAT cannot hold: the prefix, then the reasons joined by "、".
// Between a preview line and its warning: an ideographic space.
inline constexpr char kWarnGap[] = "　";
// Below a refused batch: "“<from>”：<preview line>"
std::string ConflictLine(std::string_view from, std::string_view preview);
inline constexpr char kWarnPrefix[] = "注意：Windows 或 U 盘（FAT）不能用此名称：";
inline constexpr char kWarnWindowsChar[] = "含 < > : \" \\ | ? * 之一";
inline constexpr char kWarnControlChar[] = "含控制字符";
inline constexpr char kWarnReservedName[] = "是设备保留名";
inline constexpr char kWarnTrailing[] = "以点或空格结尾";
inline constexpr char kWarnLong[] = "超过 255 字节";
// How the repair of a garbled name read it: "（GBK）", or "（GBK，曾被当作 Windows-1252 读出）".
std::string RepairNote(std::string_view encoding, std::string_view readAs);
// Below a refused batch: one line per conflict, at most `shown` of them, then how many more.
std::string MoreConflicts(std::size_t more);
// Below a failed batch: the file that could not take its new name and why, then what became of
// the others.
std::string RenameFailure(std::string_view from, std::string_view to, std::string_view reason);
inline constexpr char kRenameInterrupted[] = "更名已中断";
inline constexpr char kRenameAllRestored[] = "所有文件已恢复原名，没有文件被改名";
inline constexpr char kRenameNotRestored[] = "以下文件未能恢复原名：";
inline constexpr char kRenameExtraNames[] = "以下多余的文件名未能删除（它们与列表中的文件是同一个文件）：";
// "“<now>”（原名“<old>”）"
std::string StrandedFile(std::string_view now, std::string_view old);
// The window's status line: "将更名 N 个文件", "有 N 个冲突，不能更名", "N 个新名称有注意事项".
std::string RenameSummary(std::size_t renames, std::size_t conflicts, std::size_t warned);
// "已更名 N 个文件"
std::string RenamedCount(std::size_t renamed);
// A tool this build does not have.
inline constexpr char kToolMissing[] = "此版本不含该工具（缺少 OpenCC 或 ICU 库）";
inline constexpr char kScriptDataMissing[] = "无法载入简繁转换数据（OpenCC）";

// ---- undoing a batch ----
inline constexpr char kUndoLast[] = "撤销上次更名";
inline constexpr char kUndoDone[] = "已恢复上次更名前的文件名！";
inline constexpr char kUndoNothing[] = "没有可以撤销的更名。";
inline constexpr char kUndoFailed[] = "撤销更名时发生错误！";
inline constexpr char kUndoNotRecorded[] = "文件已更名，但未能记下这次更名，无法撤销";
inline constexpr char kHistoryDamaged[] = "更名记录已损坏，未使用";
inline constexpr char kHistoryNoFolder[] = "找不到存放设置的文件夹";
// Files an undo leaves alone, and why.
inline constexpr char kUndoChanged[] = "已被修改或替换";
inline constexpr char kUndoGone[] = "已不存在";
inline constexpr char kUndoNameTaken[] = "原名已被占用";
// "以下 N 个文件未恢复原名：" before their lines "“<path>”：<why>".
std::string UndoLeftAlone(std::size_t count);
std::string UndoLeftAloneLine(std::string_view path, std::string_view why);
// "已恢复 N 个文件的原名"
std::string UndoRestored(std::size_t count);

// ---- the runs of other processes, and what killed runs left (transaction.h) ----
// Above the lines of a window's notes.
inline constexpr char kFolderNotes[] = "注意：文件夹中有以前中断的操作留下的文件，或其他操作正在使用的文件";
// `text` as one printable line: control characters, and bytes that are not UTF-8, as \xNN (a
// backslash stays as it is: it separates folders on Windows).
std::string Printable(std::string_view text);
// One line about the journal `journal` found in the folder `folder`: "文件夹“F”中的 J：<what>".
std::string JournalNote(std::string_view folder, std::string_view journal, std::string_view what);
// What makes a journal not this user's own, in this folder, of this program.
inline constexpr char kJournalUnrecognised[] = "内容无法识别";
inline constexpr char kJournalLinked[] = "有多个名称";
inline constexpr char kJournalOtherFolder[] = "不是在此文件夹中写的";
std::string JournalBadName(std::string_view name);
std::string JournalOtherUser(std::uint32_t uid);
std::string JournalTooLarge(std::uint64_t size);
std::string JournalUnreadable(int err);
std::string JournalOtherHost(std::string_view host);
inline constexpr char kJournalPrimaryMissing[] = "同一操作在另一个文件夹中的日志找不到了";
std::string JournalFolderUnreachable(std::string_view folder);
// A journal that is not acted on ends so: "，未作处理".
inline constexpr char kLeftAlone[] = "，未作处理";
std::string LiveRun(std::uint64_t pid);
// A dead run's changes finished ("已完成") or undone ("已撤销").
std::string RunRepaired(bool finished, std::uint64_t pid);
// What a repair or an undo could not do, one piece each.
std::string NotTheRunsFile(std::string_view name);
std::string CannotRemove(std::string_view name, int err);
std::string CannotPutBack(std::string_view name, std::string_view aside, int err);
std::string CannotRestore(std::string_view name, std::string_view backup, int err);
// A run that cannot go on because of another one.
std::string Busy(std::string_view path, std::uint64_t pid);
std::string Unsettled(std::string_view path);
// Failures of a commit and of what prepares it.
std::string CannotUseFolder(std::string_view folder, int err);
std::string CannotCreateTemporary(std::string_view folder, int err);
std::string CannotWriteJournal(std::string_view folder, int err);
std::string ChangedMeanwhile(std::string_view path);
std::string AsideTaken(std::string_view path, std::string_view aside);
std::string CannotMoveAside(std::string_view path, int err);
std::string NameTaken(std::string_view path);
std::string CannotMoveIn(std::string_view path, int err);
std::string CannotBackUp(std::string_view path, int err);
std::string CannotCopyInto(std::string_view path, int err);
std::string ReadBackDiffers(std::string_view path);
// An undo that could not be completed: what stays, for the next run in the folder.
std::string UndoIncomplete(std::string_view problems);
// A join cannot replace a file with other names in a folder where no temporary can be made.
std::string CannotReplaceSafely(std::string_view path, int err);
// The checksum file of a split that could not be named: the set is written without it.
std::string ChecksumNotWritten(std::string_view path, int err);
// The same, when the system cannot take the name (`why` says what is wrong with it).
std::string ChecksumNotNamed(std::string_view path, std::string_view why);

// ---- what an operation tells of its files (each path quoted and made printable: Quoted) ----
// "“<text>”", with control characters and bytes that are not UTF-8 as \xNN (Printable).
std::string Quoted(std::string_view text);
// What a file is, in the texts below that name its kind.
inline constexpr char kKindSource[] = "源文件";
inline constexpr char kKindOriginal[] = "原文件";
inline constexpr char kKindMember[] = "单元文件";
inline constexpr char kKindRecovery[] = "恢复文件";
inline constexpr char kKindChecksum[] = "校验和文件";
inline constexpr char kKindOutput[] = "合并后的文件";
// What an operation is, in the texts below that name it.
inline constexpr char kSplitting[] = "分割";
inline constexpr char kJoining[] = "合并";
inline constexpr char kChecking[] = "校验";
inline constexpr char kSplitCancelled[] = "分割已取消";
inline constexpr char kJoinCancelled[] = "合并已取消";
inline constexpr char kVerifyCancelled[] = "校验已取消";
inline constexpr char kSplitNoPaths[] = "分割：没有给出源文件或目标目录";
inline constexpr char kSplitZeroUnit[] = "分割：单元大小必须大于 0";
inline constexpr char kJoinNoPaths[] = "合并：没有给出单元文件或新文件";
inline constexpr char kJoinEmptyName[] = "合并：新文件的名称是空的";
inline constexpr char kVerifyNoMember[] = "校验：没有给出单元文件";
inline constexpr char kVerifyNoMemory[] = "校验：内存不足";
inline constexpr char kJoinKeptUnverified[] = "合并后的文件没有经过读回校验，单元文件没有删除";
// "无法打开<kind>“<path>”：<reason>"
std::string CannotOpen(std::string_view kind, std::string_view path, int err);
// "读取<kind>“<path>”失败：<reason>"
std::string ReadFailed(std::string_view kind, std::string_view path, int err);
// "无法从磁盘读取单元文件“<path>”：<reason>"
std::string CannotReadFromDisk(std::string_view path, int err);
// "写入<kind>“<path>”失败：<reason>" (no kind: "写入“<path>”失败：<reason>")
std::string WriteFailed(std::string_view kind, std::string_view path, int err);
// "无法写入<kind>“<path>”：<reason>"
std::string CannotWrite(std::string_view kind, std::string_view path, int err);
// "无法读取符号链接“<path>”：<reason>"
std::string CannotReadLink(std::string_view path, int err);
// "“<path>”已存在，且不是普通文件", or with a kind "<kind>“<path>”已存在，且不是普通文件"
std::string ExistsNotAFile(std::string_view kind, std::string_view path);
// "合并后的文件“<path>”已存在"
std::string OutputExistsAlready(std::string_view path);
// "合并后的文件“<path>”是一个符号链接，它指向的文件不存在：<reason>"
std::string OutputLinkDangling(std::string_view path, int err);
// "<kind>名“<path>”太长：<reason of ENAMETOOLONG>"
std::string FileNameTooLong(std::string_view kind, std::string_view path);
// "单元大小 N 字节大于源文件“<path>”的 M 字节"
std::string UnitLargerThanSource(std::uint64_t unit, std::string_view path, std::uint64_t size);
// "需要 N 个单元文件，一组最多只能有 M 个"
std::string TooManyMembersForSet(std::uint64_t count, std::uint64_t most);
// "单元文件“<path>”就是源文件本身"
std::string MemberIsSource(std::string_view path);
// "“<path>”与这组单元文件中的另一个名称是同一个文件"
std::string MemberSameAsAnother(std::string_view path);
// "目标文件夹中已有同名的单元文件“<path>”"
std::string MemberExistsAlready(std::string_view path);
// "无法替换“<path>”：<reason>"
std::string CannotReplace(std::string_view path, int err);
// "无法设置<kind>“<path>”的所有者：<reason>"
std::string CannotSetOwner(std::string_view kind, std::string_view path, int err);
// "从“<from>”复制到“<to>”失败：<reason>"
std::string CopyFailed(std::string_view from, std::string_view to, int err);
// "<kind>“<path>”在<operation>过程中变短了"
std::string ShrankDuring(std::string_view kind, std::string_view path, std::string_view operation);
// "源文件“<path>”在分割过程中被修改了"
std::string SourceChangedDuringSplit(std::string_view path);
// "无法创建<kind>“<path>”：<why>"
std::string CannotCreate(std::string_view kind, std::string_view path, std::string_view why);
// "无法在“<path>”所在的文件夹中创建文件：<reason>"
std::string CannotCreateBeside(std::string_view path, int err);
// "合并后的文件“<out>”就是单元文件“<member>”本身"
std::string OutputIsMember(std::string_view out, std::string_view member);
// "单元文件“<path>”就是合并后的文件本身"
std::string MemberIsOutput(std::string_view path);
// "校验和不符：<what>与校验和文件“<sidecar>”中的校验和不同"; `what` is "合并的数据" or
// "单元文件的数据" (kJoinedData, kMemberData).
inline constexpr char kJoinedData[] = "合并的数据";
inline constexpr char kMemberData[] = "单元文件的数据";
std::string ChecksumDiffers(std::string_view what, std::string_view sidecar);
// The read-back after writing: "校验失败：无法从磁盘读回“<path>”：<reason>"
std::string CannotFlushForReadBack(std::string_view path, int err);
// "校验失败：无法读回<kind>“<path>”：<reason>"
std::string CannotReadBack(std::string_view kind, std::string_view path, int err);
// "校验失败：<kind>“<path>”读回的内容不符"
std::string ReadBackWrong(std::string_view kind, std::string_view path);
// "校验失败：<kind>“<path>”在偏移 N 处读回的数据与<against>不符"
std::string ReadBackMismatchAt(std::string_view kind, std::string_view path, std::uint64_t offset,
                               std::string_view against);
// "原文件“<path>”有 N 字节，而单元文件的数据有 M 字节"
std::string OriginalSizeDiffers(std::string_view path, std::uint64_t size, std::uint64_t payload);
// "单元文件“<member>”在偏移 A 处与原文件“<original>”（偏移 B）不符"
std::string MemberDiffersFromOriginal(std::string_view member, std::uint64_t memberOffset,
                                      std::string_view original, std::uint64_t originalOffset);
// "无法写入设置文件“<path>”：<reason>"
std::string CannotWriteSettings(std::string_view path, int err);
// The set as read from its members.
// "“<path>”不是单元文件"
std::string NotAMember(std::string_view path);
// "单元文件“<path>”的序号是 A，应为 B（单元文件被调换或覆盖了）"
std::string MemberIndexWrong(std::string_view path, std::uint64_t index, std::uint64_t want);
// "单元文件“<path>”所属的一组最后序号为 A，与“<chosen>”的 B 不符（不是同一组单元文件）"
std::string MemberOfOtherSet(std::string_view path, std::uint64_t lastIndex, std::string_view chosen,
                             std::uint64_t chosenLastIndex);
// "单元文件“<path>”没有数据（单元文件不完整）"
std::string MemberEmpty(std::string_view path);
// "单元文件“<path>”的数据长度为 A 字节，应为 B 字节（单元文件不完整或被修改了）"
std::string MemberShort(std::string_view path, std::uint64_t payload, std::uint64_t unitPayload);
// "单元文件“<path>”的数据长度为 A 字节，超过了其他单元文件的 B 字节"
std::string MemberLong(std::string_view path, std::uint64_t payload, std::uint64_t unitPayload);
// "“<chosen>”的序号是 A，不是“<expected>”（不是同一组单元文件）"
std::string ChosenIndexWrong(std::string_view chosen, std::uint64_t index, std::string_view expected);
// After a split or a join: what was not deleted, and why.
// "单元文件没有经过读回校验，源文件“<path>”没有删除"
std::string SourceKeptUnverified(std::string_view path);
// "无法把“<path>”写入磁盘：<reason>"
std::string NotWrittenToDisk(std::string_view path, int err);
// "源文件“<path>”在分割后被修改或替换了"
std::string SourceChangedAfterSplit(std::string_view path);
// "单元文件“<path>”在合并后被修改或替换了，没有删除"
std::string MemberChangedAfterJoin(std::string_view path);

// ---- the command line ----
// Before a line that is a note, not a failure: "注意：".
inline constexpr char kNotePrefix[] = "注意：";
// "输出文件已存在：<path>（加 -f 或 --force 替换）"
std::string OutputExists(std::string_view path);
// "目标文件夹中已有同名的单元文件：<name>（加 -f 或 --force 替换）"
std::string MembersExist(std::string_view firstName);
// An argument that is not what it should be: "无效的<what> \"<given>\"：<reason>".
inline constexpr char kPartsArgument[] = "份数";
inline constexpr char kSizeArgument[] = "单元大小";
std::string BadArgument(std::string_view what, std::string_view given, std::string_view reason);
// "校验和文件：<path>"
std::string ChecksumFileWritten(std::string_view path);
inline constexpr char kSplitReadBackGood[] = "已读回校验：单元文件与源文件一致";
// "无法由 \"<member>\" 得出合并后的文件名（它没有扩展名），请给出 OUTPUT。"
std::string NoJoinedName(std::string_view member);
// "合并完成：<path>（N 个单元文件）", then "，与校验和文件相符" and "，已读回校验" when so.
std::string JoinSummary(std::string_view path, std::uint64_t members, bool checksumMatched, bool verified);
// "<kUndoNotRecorded>（<why>）"
std::string UndoNotRecorded(std::string_view why);
// "<path>：<reason>"
std::string PathReason(std::string_view path, int err);
// "写入标准输出失败：<reason>"
std::string StdoutFailed(int err);

// ---- progress ----
// What an operation is doing: "正在复制", "正在写入磁盘", "正在读回校验".
std::string_view PhaseText(Phase phase);
// "12.5 MiB / 1.0 GiB"
std::string BytesOfTotal(std::uint64_t done, std::uint64_t total);
// "速度 35.2 MiB/s", or "速度 --" before there is a rate.
std::string RateText(double bytesPerSecond);
// "剩余 0:42", or "剩余 --:--" when it cannot be told.
std::string TimeLeftText(double seconds);
// The step under way: "第 2 步，共 3 步：正在读回校验", or the phase alone for a single step.
std::string StepText(int number, int count, Phase phase);
// "用时 0:42"
std::string TimeTakenText(double seconds);
// The status bar during an operation: "进度 45%：第 2 步，共 3 步：正在读回校验".
std::string RunStatus(int percent, std::string_view step);
inline constexpr char kProgressWaiting[] = "正在操作,请等待...";
inline constexpr char kProgressFinished[] = "已完成";
inline constexpr char kProgressStopped[] = "已停止";
inline constexpr char kCancelling[] = "正在取消...";
inline constexpr char kShowProgressHint[] = "单击或按 Esc 键显示进度窗口";

} // namespace quellmar::msg
