// The program's texts, in one place for every front end: the windows, the command line and the
// screenshots all show these. Plain UTF-8, no Qt, so that the command line can use them too.
#pragma once

#include "engine/progress.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quellmar::msg {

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
inline constexpr char kSizeNote[] = "注意:分割单元大小不能大于源文件";
// "分割成(N)个子文件！"
std::string SplitCount(std::uint64_t count);
// "系统最大支持254个单元文件!"
std::string MaxMembers();
// "大小：N 字节"
std::string SourceSize(std::uint64_t bytes);

// ---- join ----
inline constexpr char kJoinConditions[] = "文件合并条件不符!";
inline constexpr char kJoinFailed[] = "文件合并失败!";
inline constexpr char kJoinMemberMissing[] = "文件合并失败！合并目录下单元文件丢失！";
inline constexpr char kDeleteMembers[] = "文件合并成功!是否删除源单元文件！";
inline constexpr char kJoinNotOnDisk[] = "合并后的文件未能写入磁盘，单元文件没有删除!";
inline constexpr char kMembersNotDeleted[] = "部分单元文件删除失败!";

// ---- both ----
inline constexpr char kCancelled[] = "操作已取消";
inline constexpr char kInterrupted[] = "操作已中断，未留下任何文件";
inline constexpr char kVerifyFailed[] = "校验失败，未删除任何文件!";
inline constexpr char kChecksumMismatch[] = "校验和不符";
inline constexpr char kQuitDuringOperation[] = "正在进行分割或合并，是否取消并退出？";

// ---- checking a set ----
inline constexpr char kVerifyGood[] = "单元文件校验通过。";
inline constexpr char kVerifyBad[] = "单元文件校验未通过!";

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

// ---- the command line ----
// "输出文件已存在：<path>（加 -f 或 --force 替换）"
std::string OutputExists(std::string_view path);
// "目标文件夹中已有同名的单元文件：<name>（加 -f 或 --force 替换）"
std::string MembersExist(std::string_view firstName);

// ---- progress ----
// What an operation is doing: "正在复制", "正在写入磁盘", "正在读回校验".
std::string_view PhaseText(Phase phase);
// "12.5 MiB / 1.0 GiB"
std::string BytesOfTotal(std::uint64_t done, std::uint64_t total);
// "速度 35.2 MiB/s", or "速度 --" before there is a rate.
std::string RateText(double bytesPerSecond);
// "剩余 0:42", or "剩余 --:--" when it cannot be told.
std::string TimeLeftText(double seconds);

} // namespace quellmar::msg
