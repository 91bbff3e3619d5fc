// The program's texts, in one place for every front end: the windows, the command line and the
// screenshots all show these. Plain UTF-8, no Qt, so that the command line can use them too.
#pragma once

#include "engine/progress.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quellmar::msg {

// ---- reasons ----
// Why an operation on a file failed, for the errno value `err`: the reason in Chinese, then the
// system's own English text in brackets, "磁盘空间不足（No space left on device）"; the same in every
// language the system runs in.
std::string ErrorReason(int err);
// The same for a file that was to be opened for reading: a device, a pipe or a socket (which the
// platform layer refuses with EINVAL) is "不是普通文件".
std::string OpenReason(int err);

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
inline constexpr char kUnitSizeMissing[] = "请选择或输入单元大小!";
inline constexpr char kUnitSizeZero[] = "单元大小不能为0!";
// Below the 254 message: "按此单元大小需要 N 个单元文件，请选择更大的单元大小。"
std::string TooManyMembersDetail(std::uint64_t count);
// What a split wrote, for the page and the status bar: "分割完成：N 个单元文件已写入 <folder>",
// with "，校验和文件 <name>" when it wrote one and "；源文件已删除" when the source went.
std::string SplitDone(std::uint64_t count, std::string_view folder, std::string_view sidecarName,
                      bool sourceDeleted);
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
inline constexpr char kDeleteMembersAndChecksum[] = "文件合并成功!是否删除源单元文件和校验和文件！";
// What a join wrote: "合并完成：已写入 <path>", with "；单元文件已删除" when the members went.
std::string JoinDone(std::string_view path, bool membersDeleted);
inline constexpr char kJoinNotOnDisk[] = "合并后的文件未能写入磁盘，单元文件没有删除!";
inline constexpr char kMembersNotDeleted[] = "部分单元文件删除失败!";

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
