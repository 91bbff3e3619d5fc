// quellmar-cli: the command-line front end of the unit-file engine. This file only wires the
// command line to the commands (commands.h).
#include "cli/commands.h"
#include "engine/messages.h"
#include "engine/sysfile.h"
#include "engine/unitfile.h"
#include "engine/version.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

std::string Footer() {
    return "用法:\n"
           "  quellmar-cli split [-f] [--verify] [--checksum] SOURCE DESTDIR SIZE\n"
           "      把 SOURCE 分割成 DESTDIR 下的单元文件 <文件名>.fs00、.fs01、……，\n"
           "      每个单元文件含 SIZE 字节的数据（最后一个含余下的部分）。\n"
           "  quellmar-cli split [-f] [--verify] [--checksum] --parts N SOURCE DESTDIR\n"
           "      把 SOURCE 分成 N 个单元文件（N 为 2 到 " +
           std::to_string(quellmar::kMaxOfferedMembers) +
           "），单元大小取能分成 N 份的最小值，\n"
           "      最后一个单元文件可能较短。\n"
           "  quellmar-cli join [-f] [--verify] MEMBER [OUTPUT]\n"
           "      由一组单元文件中的任意一个 MEMBER 合并出原文件 OUTPUT；OUTPUT 缺省为\n"
           "      MEMBER 去掉最后一个扩展名（out/movie.avi.fs03 -> out/movie.avi）。\n"
           "  quellmar-cli verify MEMBER [FILE]\n"
           "      检查一组单元文件：读出每个单元文件，显示合并后数据的 SHA-256（sha256sum 的格式），\n"
           "      核对旁边的校验和文件；给出 FILE 时与它逐字节比较。\n"
           "\n"
           "SIZE: 字节数，或数字后跟 K、M、G（1K = 1024 字节，1M = 1024K，1G = 1024M，\n"
           "      大小写均可），如 700M、250K、1G。SIZE 必须小于源文件，且至多分成 " +
           std::to_string(quellmar::kMaxOfferedMembers) +
           " 个单元文件。\n"
           "\n"
           "写入之前先核对目标磁盘的剩余空间；目标在 FAT 文件系统上时，单元文件和合并后的文件\n"
           "都必须小于 4 GiB。放不下时不写入任何文件，并说明原因。\n"
           "\n"
           "已存在的文件不会被替换，除非加 -f（--force）。失败、中断（Ctrl-C）时不留下任何新文件，\n"
           "原有的文件保持原样；被强行终止的操作由下一次写入同一文件夹的操作修复。\n"
           "\n"
           "退出状态:\n"
           "  0  成功\n"
           "  1  失败（包括不符合条件而未执行、校验发现不符）\n"
           "  2  用法错误（参数有误、SIZE 无效）\n"
           "  3  缺少某个单元文件\n"
           "  被信号中断时，进程以该信号结束。\n"
           "\n"
           "在终端上运行时，标准错误上显示进度条。";
}

} // namespace

int main(int argc, char** argv) {
    quellmar::sys::PrepareConsole();
    // UTF-8 arguments on every system (Windows hands them over as UTF-16).
    std::vector<std::string> args = quellmar::sys::Arguments(argc, argv);
    std::vector<char*> argPointers;
    for (std::string& arg : args) {
        argPointers.push_back(arg.data());
    }
    argPointers.push_back(nullptr);

    CLI::App app("quellmar-cli: 把大文件分割成单元文件，或把一组单元文件合并还原。", "quellmar-cli");
    app.set_help_flag("-h,--help", "显示帮助并退出");
    app.set_help_all_flag("--help-all", "显示帮助及每个命令的选项并退出");
    app.set_version_flag("--version", std::string("quellmar-cli ") + quellmar::kVersion, "显示版本并退出");
    app.require_subcommand(1);
    app.footer(Footer());

    quellmar::cli::SplitArgs splitArgs;
    CLI::App* split = app.add_subcommand("split", "SOURCE DESTDIR SIZE: 把 SOURCE 分割成单元文件");
    split->add_flag("-f,--force", splitArgs.force, "替换目标文件夹中同名的单元文件");
    split->add_flag("--verify", splitArgs.verify, "写完后从磁盘读回并与源文件比较，相符才保留");
    split->add_flag("--checksum", splitArgs.checksum, "在单元文件旁写出 <文件名>.sha256（sha256sum 的格式）");
    split->add_option("SOURCE", splitArgs.source, "要分割的文件")->required();
    split->add_option("DESTDIR", splitArgs.destDir, "单元文件的保存目录")->required();
    std::string parts;
    CLI::Option* partsOption = split->add_option(
        "--parts", parts,
        "分成 N 个单元文件（2 到 " + std::to_string(quellmar::kMaxOfferedMembers) + "），代替 SIZE");
    partsOption->type_name("N");
    CLI::Option* sizeOption =
        split->add_option("SIZE", splitArgs.size, "每个单元文件的数据字节数，如 700M、250K、1G、4096");

    quellmar::cli::JoinArgs joinArgs;
    std::string output;
    CLI::App* join = app.add_subcommand("join", "MEMBER [OUTPUT]: 把一组单元文件合并成原文件");
    join->add_flag("-f,--force", joinArgs.force, "替换已存在的 OUTPUT");
    join->add_flag("--verify", joinArgs.verify, "写完后从磁盘读回并与单元文件比较，相符才保留");
    join->add_option("MEMBER", joinArgs.member, "该组中的任意一个单元文件")->required();
    CLI::Option* outputOption =
        join->add_option("OUTPUT", output, "合并后的文件（缺省为 MEMBER 去掉最后一个扩展名）");

    quellmar::cli::VerifyArgs verifyArgs;
    std::string original;
    CLI::App* verify = app.add_subcommand("verify", "MEMBER [FILE]: 检查一组单元文件");
    verify->add_option("MEMBER", verifyArgs.member, "该组中的任意一个单元文件")->required();
    CLI::Option* originalOption = verify->add_option("FILE", original, "与合并后的数据比较的原文件");

    try {
        app.parse(static_cast<int>(args.size()), argPointers.data());
    } catch (const CLI::ParseError& e) {
        // Help and version end with status 0; every other parse error is a usage error.
        const int status = app.exit(e);
        return quellmar::cli::CheckStdout(status == 0 ? 0 : quellmar::cli::kExitUsage);
    }

    int status = quellmar::cli::kExitUsage;
    if (split->parsed()) {
        // Either a unit size or a number of parts, never both.
        if ((sizeOption->count() > 0) == (partsOption->count() > 0)) {
            quellmar::cli::PrintUsageError(quellmar::msg::kSizeOrParts);
            return quellmar::cli::kExitUsage;
        }
        if (partsOption->count() > 0) {
            splitArgs.parts = parts;
        }
        status = quellmar::cli::RunSplit(splitArgs);
    } else if (join->parsed()) {
        if (outputOption->count() > 0) {
            joinArgs.output = output;
        }
        status = quellmar::cli::RunJoin(joinArgs);
    } else if (verify->parsed()) {
        if (originalOption->count() > 0) {
            verifyArgs.original = original;
        }
        status = quellmar::cli::RunVerify(verifyArgs);
    }
    return quellmar::cli::CheckStdout(status);
}
