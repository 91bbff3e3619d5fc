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
    return "“" + std::string(from) + "”无法改名为“" + std::string(to) + "”：" + std::string(reason);
}

std::string StrandedFile(std::string_view now, std::string_view old) {
    return "“" + std::string(now) + "”（原名“" + std::string(old) + "”）";
}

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
    return "“" + std::string(path) + "”：" + std::string(why);
}

std::string UndoRestored(std::size_t count) {
    return "已恢复 " + std::to_string(count) + " 个文件的原名";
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
