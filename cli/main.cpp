// quellmar-cli: the command-line front end of the unit-file engine. This file only wires the
// command line to the commands (commands.h).
#include "commands.h"
#include "unitfile.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace {

std::string Footer() {
    return "用法:\n"
           "  quellmar-cli split SOURCE DESTDIR SIZE\n"
           "      把 SOURCE 分割成 DESTDIR 下的单元文件 <文件名>.fs00、.fs01、……，\n"
           "      每个单元文件含 SIZE 字节的数据（最后一个含余下的部分）。\n"
           "  quellmar-cli join MEMBER [OUTPUT]\n"
           "      由一组单元文件中的任意一个 MEMBER 合并出原文件 OUTPUT；OUTPUT 缺省为\n"
           "      MEMBER 去掉最后一个扩展名（out/movie.avi.fs03 -> out/movie.avi）。\n"
           "\n"
           "SIZE: 字节数，或数字后跟 K、M、G（1K = 1024 字节，1M = 1024K，1G = 1024M，\n"
           "      大小写均可），如 700M、250K、1G。SIZE 必须小于源文件，且至多分成 " +
           std::to_string(quellmar::kMaxOfferedMembers) +
           " 个单元文件。\n"
           "\n"
           "退出状态:\n"
           "  0  成功\n"
           "  1  失败（包括不符合分割或合并条件而未执行）\n"
           "  2  用法错误（参数有误、SIZE 无效）\n"
           "  3  合并时缺少某个单元文件\n"
           "\n"
           "在终端上运行时，标准错误上显示进度条。";
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app("quellmar-cli: 把大文件分割成单元文件，或把一组单元文件合并还原。", "quellmar-cli");
    app.set_help_flag("-h,--help", "显示帮助并退出");
    app.set_version_flag("--version", std::string("quellmar-cli ") + QUELLMAR_VERSION, "显示版本并退出");
    app.require_subcommand(1);
    app.footer(Footer());

    std::string source;
    std::string destDir;
    std::string size;
    CLI::App* split = app.add_subcommand("split", "SOURCE DESTDIR SIZE: 把 SOURCE 分割成单元文件");
    split->add_option("SOURCE", source, "要分割的文件")->required();
    split->add_option("DESTDIR", destDir, "单元文件的保存目录")->required();
    split->add_option("SIZE", size, "每个单元文件的数据字节数，如 700M、250K、1G、4096")->required();

    std::string member;
    std::string output;
    CLI::App* join = app.add_subcommand("join", "MEMBER [OUTPUT]: 把一组单元文件合并成原文件");
    join->add_option("MEMBER", member, "该组中的任意一个单元文件")->required();
    CLI::Option* outputOption =
        join->add_option("OUTPUT", output, "合并后的文件（缺省为 MEMBER 去掉最后一个扩展名）");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version end with status 0; every other parse error is a usage error.
        const int status = app.exit(e);
        return quellmar::cli::CheckStdout(status == 0 ? 0 : quellmar::cli::kExitUsage);
    }

    int status = quellmar::cli::kExitUsage;
    if (split->parsed()) {
        status = quellmar::cli::RunSplit(source, destDir, size);
    } else if (join->parsed()) {
        status =
            quellmar::cli::RunJoin(member, outputOption->count() > 0 ? std::optional(output) : std::nullopt);
    }
    return quellmar::cli::CheckStdout(status);
}
