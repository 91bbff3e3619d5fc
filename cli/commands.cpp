#include "commands.h"

#include "cfgfileop.h"
#include "progressbar.h"
#include "sizearg.h"
#include "sysfile.h"
#include "unitfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include <unistd.h>

namespace quellmar::cli {

namespace {

void PrintErr(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
}

// The reason of the first failed write to stdout; 0 while none failed.
int stdoutError = 0;

void PrintOut(const std::string& text) {
    // Announcements come before long copies: flushed, so that a reader of a pipe sees them
    // in time.
    if ((std::fputs(text.c_str(), stdout) < 0 || std::fputc('\n', stdout) == EOF ||
         std::fflush(stdout) != 0) &&
        stdoutError == 0) {
        stdoutError = errno != 0 ? errno : EIO;
    }
}

// A failure message of the engine, then its reason.
int EngineFailure(const char* message, const TCFGFILEOP& op, int status) {
    PrintErr(message);
    if (!op.LastError().empty()) {
        PrintErr(op.LastError());
    }
    return status;
}

// A bar on stderr when stderr is a terminal; none when a script or a test reads it.
std::unique_ptr<TerminalProgress> MakeProgress() {
    if (isatty(STDERR_FILENO) != 1) {
        return nullptr;
    }
    return std::make_unique<TerminalProgress>(stderr);
}

// Why GetFileLen could not measure `path`, in words for the user.
std::string WhyUnmeasurable(const std::string& path) {
    sys::FileInfo info;
    if (const int err = sys::Stat(path.c_str(), info); err != 0) {
        return sys::ErrorText(err);
    }
    if (!info.regular) {
        return "不是普通文件";
    }
    sys::File file;
    if (const int err = sys::OpenRegularForReading(path.c_str(), file, info); err != 0) {
        return sys::ErrorText(err);
    }
    return "无法读取";
}

// The payload bytes a join of the set `member` belongs to will copy, estimated before it
// starts from the last index in the member's header and the sizes of the members on disk. The
// engine decides the real extent as it goes; this only scales the progress bar.
std::uint64_t JoinPayloadEstimate(const std::string& member) {
    sys::File file;
    sys::FileInfo info;
    if (sys::OpenRegularForReading(member.c_str(), file, info) != 0) {
        return 0;
    }
    UnitHeader header{};
    std::size_t got = 0;
    if (sys::ReadFull(file, header.data(), header.size(), got) != 0 ||
        !IsUnitHeader(std::span<const std::uint8_t>(header.data(), got))) {
        return 0;
    }
    const std::string base = JoinBasePath(member);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i <= header[2]; ++i) {
        sys::FileInfo memberInfo;
        if (sys::Stat(MemberPath(base, i).c_str(), memberInfo) == 0 && memberInfo.regular &&
            memberInfo.size > kUnitHeaderSize) {
            total += memberInfo.size - kUnitHeaderSize;
        }
    }
    return total;
}

} // namespace

int RunSplit(const std::string& source, const std::string& destDir, const std::string& sizeText) {
    const ParsedSize size = ParseSize(sizeText);
    if (size.error != SizeError::None) {
        PrintErr("无效的单元大小 \"" + sizeText + "\"：" + SizeErrorText(size.error));
        PrintErr("Run with --help for more information.");
        return kExitUsage;
    }

    TCFGFILEOP op;
    // An empty SOURCE is a source not given, which the checks below refuse.
    const std::int64_t fileLen = source.empty() ? 0 : op.GetFileLen(source.c_str());
    if (fileLen < 0) {
        PrintErr("无法读取源文件 \"" + source + "\"：" + WhyUnmeasurable(source));
        return kExitFailure;
    }
    const auto srcLen = static_cast<std::uint64_t>(fileLen);
    if (srcLen == 0 || destDir.empty()) {
        PrintErr("文件分割条件不符!");
        return kExitFailure;
    }
    if (size.bytes == 0 || size.bytes >= srcLen) {
        PrintErr("单元大小不能大于源文件!");
        return kExitFailure;
    }
    const std::uint64_t count = UnitCount(srcLen, size.bytes);
    PrintOut("分割成(" + std::to_string(count) + ")个子文件！");
    if (count > kMaxOfferedMembers) {
        PrintErr("系统最大支持" + std::to_string(kMaxOfferedMembers) + "个单元文件!");
        return kExitFailure;
    }

    const std::unique_ptr<TerminalProgress> progress = MakeProgress();
    if (progress) {
        progress->SetTotalBytes(srcLen);
        op.SetProgress(progress.get());
    }
    // size.bytes < srcLen, which GetFileLen gave as a signed 64-bit value: the cast keeps it.
    const int result = op.Tarvosk(source.c_str(), destDir.c_str(), static_cast<std::int64_t>(size.bytes));
    if (progress) {
        progress->Finish();
    }
    if (result != 0) {
        return EngineFailure("文件分割失败!", op, kExitFailure);
    }
    return kExitSuccess;
}

int RunJoin(const std::string& member, const std::optional<std::string>& output) {
    if (member.empty() || (output && output->empty())) {
        PrintErr("文件合并条件不符!");
        return kExitFailure;
    }
    const std::string outPath = output ? *output : JoinBasePath(member);
    // A MEMBER without an extension would name itself (or a directory) as the joined file.
    if (!output && (outPath == member || FileNameOf(outPath).empty())) {
        PrintErr("无法由 \"" + member + "\" 得出合并后的文件名（它没有扩展名），请给出 OUTPUT。");
        return kExitUsage;
    }

    TCFGFILEOP op;
    const std::unique_ptr<TerminalProgress> progress = MakeProgress();
    if (progress) {
        progress->SetTotalBytes(JoinPayloadEstimate(member));
        op.SetProgress(progress.get());
    }
    const int result = op.FileJoin(member.c_str(), outPath.c_str());
    if (progress) {
        progress->Finish();
    }
    if (result == ERR_UNIT_MISSING) {
        return EngineFailure("文件合并失败！合并目录下单元文件丢失！", op, kExitMemberMissing);
    }
    if (result < 0) {
        return EngineFailure("文件合并失败!", op, kExitFailure);
    }
    PrintOut("合并完成：" + outPath + "（" + std::to_string(result + 1) + " 个单元文件）");
    return kExitSuccess;
}

int CheckStdout(int status) {
    if (std::fflush(stdout) != 0 && stdoutError == 0) {
        stdoutError = errno != 0 ? errno : EIO;
    }
    if (stdoutError == 0 && std::ferror(stdout) != 0) {
        stdoutError = EIO;
    }
    if (stdoutError != 0) {
        PrintErr("写入标准输出失败：" + sys::ErrorText(stdoutError));
        return status == kExitSuccess ? kExitFailure : status;
    }
    return status;
}

} // namespace quellmar::cli
