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

// ---- recovery files, per-member checksums and rebuilding members ----
// What a member or a recovery file is found to be.
inline constexpr char kPieceIntact[] = "完好";
inline constexpr char kPieceDamaged[] = "已损坏";
inline constexpr char kPieceMissing[] = "丢失";
inline constexpr char kPieceFoundElsewhere[] = "在别处找到";
inline constexpr char kPieceRebuildable[] = "可重建";
inline constexpr char kPieceOtherSet[] = "属于另一组单元文件";
// Why.
inline constexpr char kNotRegularFile[] = "不是普通文件";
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
// "恢复文件“<path>”的序号为 A，与文件名不符"
std::string RecoveryIndexMismatch(std::string_view path, unsigned index);
// "单元文件 A、B 丢失或损坏，可用的恢复文件有 K 个，还需要 M 个"
std::string NotEnoughRecovery(std::string_view lostMembers, unsigned usable, unsigned more);
// "重建的“<path>”与记录的 SHA-256 不符"
std::string RebuiltMismatch(std::string_view path);
inline constexpr char kRebuildBadTarget[] = "重建：要重建的文件无效";
inline constexpr char kNoSetName[] = "没有给出单元文件的名字";
// "无法打开文件夹“<path>”：<reason>"
std::string CannotOpenFolder(std::string_view path, std::string_view reason);
// "无法读取“<path>”：<reason>"
std::string CannotRead(std::string_view path, std::string_view reason);
// "写入重建的“<path>”失败：<reason>"
std::string RebuiltWriteFailed(std::string_view path, std::string_view reason);
// "重建失败：<reason>"
std::string RebuildFailed(std::string_view reason);

// ---- batch rename ----
inline constexpr char kRenameFailed[] = "更改文件名时发生错误！";
inline constexpr char kRenameDone[] = "文件更名完成！";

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
