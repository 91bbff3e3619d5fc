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

std::string OutputExists(std::string_view path) {
    return "输出文件已存在：" + std::string(path) + "（加 -f 或 --force 替换）";
}

std::string MembersExist(std::string_view firstName) {
    return "目标文件夹中已有同名的单元文件：" + std::string(firstName) + "（加 -f 或 --force 替换）";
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
    return "以“" + std::string(path) + "”的名字找到";
}

std::string RecoveryIndexMismatch(std::string_view path, unsigned index) {
    return "恢复文件“" + std::string(path) + "”的序号为 " + std::to_string(index) + "，与文件名不符";
}

std::string NotEnoughRecovery(std::string_view lostMembers, unsigned usable, unsigned more) {
    return "单元文件 " + std::string(lostMembers) + " 丢失或损坏，可用的恢复文件有 " +
           std::to_string(usable) + " 个，还需要 " + std::to_string(more) + " 个";
}

std::string RebuiltMismatch(std::string_view path) {
    return "重建的“" + std::string(path) + "”与记录的 SHA-256 不符";
}

std::string CannotOpenFolder(std::string_view path, std::string_view reason) {
    return "无法打开文件夹“" + std::string(path) + "”：" + std::string(reason);
}

std::string CannotRead(std::string_view path, std::string_view reason) {
    return "无法读取“" + std::string(path) + "”：" + std::string(reason);
}

std::string RebuiltWriteFailed(std::string_view path, std::string_view reason) {
    return "写入重建的“" + std::string(path) + "”失败：" + std::string(reason);
}

std::string RebuildFailed(std::string_view reason) {
    return "重建失败：" + std::string(reason);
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
