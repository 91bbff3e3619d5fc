#include "engine/messages.h"

#include "engine/format.h"
#include "engine/unitfile.h"

namespace quellmar::msg {

std::string SplitCount(std::uint64_t count) {
    return "分割成(" + std::to_string(count) + ")个子文件！";
}

std::string MaxMembers() {
    return "系统最大支持" + std::to_string(kMaxOfferedMembers) + "个单元文件!";
}

std::string SourceSize(std::uint64_t bytes) {
    return "大小：" + std::to_string(bytes) + " 字节";
}

std::string PartsImpossible(std::uint64_t srcLen, std::uint64_t parts, std::uint64_t unitSize,
                            std::uint64_t count) {
    return "源文件的 " + std::to_string(srcLen) + " 字节分不成 " + std::to_string(parts) + " 份（每份 " +
           std::to_string(unitSize) + " 字节是 " + std::to_string(count) + " 份）";
}

std::string PartSize(std::uint64_t unitSize) {
    return "每份 " + std::to_string(unitSize) + " 字节（" + FormatBytes(unitSize) + "）";
}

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

std::string UnitTooLargeForFat(std::uint64_t largestUnit) {
    return "目标文件夹在 FAT 文件系统上，容纳不了 4 GiB 或更大的文件：单元大小最大为 " +
           std::to_string(largestUnit) + " 字节";
}

std::string JoinTooLargeForFat(std::uint64_t size, std::uint64_t limit) {
    return "目标文件夹在 FAT 文件系统上，容纳不了 4 GiB 或更大的文件：合并后的文件有 " +
           std::to_string(size) + " 字节，最大只能有 " + std::to_string(limit) + " 字节";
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
    return "";
}

std::string BytesOfTotal(std::uint64_t done, std::uint64_t total) {
    return FormatBytes(done) + " / " + FormatBytes(total);
}

std::string RateText(double bytesPerSecond) {
    return bytesPerSecond > 0 ? "速度 " + FormatRate(bytesPerSecond) : std::string("速度 --");
}

std::string TimeLeftText(double seconds) {
    return seconds >= 0 ? "剩余 " + FormatDuration(seconds) : std::string("剩余 --:--");
}

} // namespace quellmar::msg
