/*
 * Builds the user-facing Chinese texts that need a number, a path or an error filled in; the fixed
 * texts are constants in the header. An error reason joins a Chinese phrase for the errno value
 * with the system's own text from sys::ErrorText. The progress texts wrap the byte, rate and
 * duration formatters. No function keeps state between calls, so front ends may call them in any
 * order.
 */
#include "engine/messages.h"

#include "engine/format.h"
#include "engine/sysfile.h"
#include "engine/unitfile.h"

#include <cerrno>

namespace quellmar::msg {

namespace {

// The Chinese reason for each error a user can meet; "" for one that has none here.
std::string_view ChineseReason(int err) {
    // Two errno values share a phrase where they mean the same to a user (EMFILE/ENFILE,
    // ENODEV/ENXIO). EDQUOT and ESTALE are guarded because not every platform defines them.
    // EWOULDBLOCK gets its own case only where it differs from EAGAIN, since a duplicate case
    // label would not compile.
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
    case EMFILE:
    case ENFILE:
        return "打开的文件太多";
    case EBUSY:
        return "文件正被使用";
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
        return "文件被另一个程序锁定";
#endif
    // The empty view is the signal ErrorReason uses to fall back to the bare number.
    default:
        return "";
    }
}

} // namespace

std::string ErrorReason(int err) {
    const std::string system = sys::ErrorText(err);
    std::string_view chinese = ChineseReason(err);
    if (chinese.empty()) {
        // For an errno with no phrase, such as 123, the result reads "系统错误 123（<system text>）", so
        // the value is never lost.
        return "系统错误 " + std::to_string(err) + "（" + system + "）";
    }
    return std::string(chinese) + "（" + system + "）";
}

std::string OpenReason(int err) {
    // Tested before ErrorReason, so an open that fails with EINVAL never shows the generic "参数无效".
    if (err == EINVAL) {
        return "不是普通文件（设备、管道或套接字）";
    }
    return ErrorReason(err);
}

std::string SplitCount(std::uint64_t count) {
    return "分割成(" + std::to_string(count) + ")个子文件！";
}

std::string MaxMembers() {
    return "系统最大支持" + std::to_string(kMaxOfferedMembers) + "个单元文件!";
}

std::string TooManyMembersDetail(std::uint64_t count) {
    return "按此单元大小需要 " + std::to_string(count) + " 个单元文件，请选择更大的单元大小。";
}

std::string SplitDone(std::uint64_t count, std::string_view folder, std::string_view sidecarName,
                      bool sourceDeleted) {
    std::string text = "分割完成：" + std::to_string(count) + " 个单元文件已写入 " + std::string(folder);
    // An empty name means no checksum file was written, and the clause is left out.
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

std::string SourceSize(std::uint64_t bytes) {
    return "大小：" + std::to_string(bytes) + " 字节";
}

std::string OutputExists(std::string_view path) {
    return "输出文件已存在：" + std::string(path) + "（加 -f 或 --force 替换）";
}

std::string MembersExist(std::string_view firstName) {
    return "目标文件夹中已有同名的单元文件：" + std::string(firstName) + "（加 -f 或 --force 替换）";
}

std::string_view PhaseText(Phase phase) {
    switch (phase) {
    case Phase::Copy:
        return "正在复制";
    case Phase::Flush:
        return "正在写入磁盘";
    case Phase::ReadBack:
        return "正在读回校验";
    }
    // Reached only if `phase` holds a value outside the three enumerators, since every case
    // returns.
    return "";
}

std::string BytesOfTotal(std::uint64_t done, std::uint64_t total) {
    return FormatBytes(done) + " / " + FormatBytes(total);
}

std::string RateText(double bytesPerSecond) {
    // A rate of zero or below means nothing has been timed yet, and it shows dashes rather than a
    // speed of 0.
    return bytesPerSecond > 0 ? "速度 " + FormatRate(bytesPerSecond) : std::string("速度 --");
}

std::string TimeLeftText(double seconds) {
    // Only a negative value means unknown; zero is still formatted as a time.
    return seconds >= 0 ? "剩余 " + FormatDuration(seconds) : std::string("剩余 --:--");
}

std::string StepText(int number, int count, Phase phase) {
    // A count of 0 or 1 drops the step counter and ignores `number`.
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

} // namespace quellmar::msg
