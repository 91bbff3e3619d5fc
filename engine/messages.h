// The program's texts, in one place for every front end: the windows, the command line and the
// screenshots all show these. Plain UTF-8, no Qt, so that the command line can use them too.
#pragma once

#include "engine/progress.h"
#include "engine/sizes.h"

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
