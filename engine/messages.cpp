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

namespace {

std::string Quoted(std::string_view text) {
    return "“" + std::string(text) + "”";
}

} // namespace

namespace {

std::string QuotedList(const std::vector<std::string>& items) {
    std::string list;
    for (const std::string& item : items) {
        list += Quoted(item);
    }
    return list;
}

} // namespace

std::string KeptAside(const std::vector<std::string>& paths) {
    return "（原有的文件没能放回原处，仍保存在" + QuotedList(paths) + "）";
}

std::string UndoKeptAside(std::string_view journal, const std::vector<std::string>& names) {
    return "一次中断的操作（" + std::string(journal) + "）无法撤销：原有的文件没能放回原处，仍保存在" +
           QuotedList(names) + "，未作处理";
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

std::string NameTooLong(std::uint64_t length, std::uint64_t max, bool inCharacters) {
    const char* unit = inCharacters ? " 个字符" : " 字节";
    return "文件名太长（" + std::to_string(length) + unit + "，最多 " + std::to_string(max) + unit + "）";
}

std::string NameCaseVariant(std::string_view other) {
    return "文件夹中已有只是大小写不同的" + Quoted(other) + "，Windows 分不清这两个名称";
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
