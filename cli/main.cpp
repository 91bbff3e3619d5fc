// quellmar-cli: the command-line front end of the unit-file engine. This file only wires the
// command line to the commands (commands.h).
#include "cli/commands.h"
#include "engine/format/unitfile.h"
#include "engine/platform/sysfile.h"
#include "engine/text/messages.h"
#include "engine/version.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Builds the help footer that CLI11 prints under the options. kMaxOfferedMembers is spliced in
// twice, so the limits stated for --parts and SIZE follow that constant instead of being written
// into the text.
std::string Footer() {
    return "用法:\n"
           "  quellmar-cli split [-f] [--verify] [--checksum] [--recovery N] SOURCE DESTDIR SIZE\n"
           "      把 SOURCE 分割成 DESTDIR 下的单元文件 <文件名>.fs00、.fs01、……，\n"
           "      每个单元文件含 SIZE 字节的数据（最后一个含余下的部分）。\n"
           "  quellmar-cli split [-f] [--verify] [--checksum] [--recovery N] --parts N SOURCE DESTDIR\n"
           "      把 SOURCE 分成 N 个单元文件（N 为 2 到 " +
           std::to_string(quellmar::kMaxOfferedMembers) +
           "），单元大小取能分成 N 份的最小值，\n"
           "      最后一个单元文件可能较短。\n"
           "      --recovery N 同时写出 N 个恢复文件 <文件名>.fsr0、.fsr1、……和记录每个单元文件\n"
           "      SHA-256 的 <文件名>.sha256（单元文件和恢复文件合计最多 256 个）；任意 N 个单元文件\n"
           "      丢失或损坏时，可由其余的文件重建。\n"
           "  quellmar-cli join [-f] [--verify] MEMBER [OUTPUT]\n"
           "      由一组单元文件中的任意一个 MEMBER 合并出原文件 OUTPUT；OUTPUT 缺省为\n"
           "      MEMBER 去掉最后一个扩展名（out/movie.avi.fs03 -> out/movie.avi）。\n"
           "  quellmar-cli verify MEMBER [FILE]\n"
           "      检查一组单元文件：读出每个单元文件，显示合并后数据的 SHA-256（sha256sum 的格式），\n"
           "      核对旁边的校验和文件；给出 FILE 时与它逐字节比较。\n"
           "  quellmar-cli repair MEMBER\n"
           "      由恢复文件重建 MEMBER 所在的一组中丢失或损坏的单元文件，并重写损坏或丢失的恢复文件；\n"
           "      重建的文件与分割时写出的逐字节相同。恢复文件不够时不写入任何文件，并说明还需要几个。\n"
           "  quellmar-cli rename [--dry-run] 工具 FILE...\n"
           "      批量更名，工具为 --replace OLD NEW、--suffix SUFFIX、--s2t、--t2s、--halfwidth、\n"
           "      --fix-encoding [--encoding gbk|big5|sjis] "
           "之一。先检查整批：有冲突（已有同名文件、两个文件同名、\n"
           "      会移到其他文件夹、文件已不存在）时不更名任何文件；否则全部更名，中途失败则全部恢复原名。\n"
           "  quellmar-cli rename --undo\n"
           "      撤销上次更名（窗口中的更名也算）；此后被修改、移走或替换的文件保持不动。\n"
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
           "  repair：0 已修复或无需修复，1 失败（包括恢复文件不够），3 缺少单元文件且无法重建\n"
           "  rename：0 完成，1 有冲突而未更名、更名失败（已全部恢复原名）或没有可撤销的更名，2 用法错误\n"
           "  被信号中断时，进程以该信号结束。\n"
           "\n"
           "在终端上运行时，标准错误上显示进度条。";
}

} // namespace

// Prepares the console before anything can be printed, including CLI11's help and error text.
int main(int argc, char** argv) {
    quellmar::sys::PrepareConsole();
    // UTF-8 arguments on every system (Windows hands them over as UTF-16).
    std::vector<std::string> args = quellmar::sys::Arguments(argc, argv);
    // CLI11 wants a mutable argv, so this takes pointers into the buffers of `args` itself. `args`
    // must outlive the parse and must not grow or change size after this loop, or these pointers
    // would dangle.
    std::vector<char*> argPointers;
    for (std::string& arg : args) {
        argPointers.push_back(arg.data());
    }
    // Keeps the argv convention of a terminating null. parse is given args.size(), so this entry
    // is never counted as an argument.
    argPointers.push_back(nullptr);

    CLI::App app("quellmar-cli: 把大文件分割成单元文件，或把一组单元文件合并还原。", "quellmar-cli");
    app.set_help_flag("-h,--help", "显示帮助并退出");
    app.set_help_all_flag("--help-all", "显示帮助及每个命令的选项并退出");
    app.set_version_flag("--version", std::string("quellmar-cli ") + quellmar::kVersion, "显示版本并退出");
    // A positive count sets both the minimum and the maximum number of subcommands. A bare
    // `quellmar-cli` or two subcommands therefore become parse errors, which end with kExitUsage.
    app.require_subcommand(1);
    app.footer(Footer());

    quellmar::cli::SplitArgs splitArgs;
    CLI::App* split = app.add_subcommand("split", "SOURCE DESTDIR SIZE: 把 SOURCE 分割成单元文件");
    split->add_flag("-f,--force", splitArgs.force, "替换目标文件夹中同名的单元文件");
    split->add_flag("--verify", splitArgs.verify, "写完后从磁盘读回并与源文件比较，相符才保留");
    split->add_flag("--checksum", splitArgs.checksum, "在单元文件旁写出 <文件名>.sha256（sha256sum 的格式）");
    split
        ->add_option("--recovery", splitArgs.recovery,
                     "同时写出 N 个恢复文件 <文件名>.fsr0、.fsr1、……：任意 N 个单元文件丢失或损坏时可重建")
        ->type_name("N");
    split->add_option("SOURCE", splitArgs.source, "要分割的文件")->required();
    split->add_option("DESTDIR", splitArgs.destDir, "单元文件的保存目录")->required();
    // --parts is kept as text, not a number, so that RunSplit can parse it itself and report a bad
    // value with its own message.
    std::string parts;
    CLI::Option* partsOption = split->add_option(
        "--parts", parts,
        "分成 N 个单元文件（2 到 " + std::to_string(quellmar::kMaxOfferedMembers) + "），代替 SIZE");
    partsOption->type_name("N");
    // SIZE is not marked required because --parts may take its place. The rule that exactly one of
    // the two is given is checked after parsing, at the split branch.
    CLI::Option* sizeOption =
        split->add_option("SIZE", splitArgs.size, "每个单元文件的数据字节数，如 700M、250K、1G、4096");

    quellmar::cli::JoinArgs joinArgs;
    // OUTPUT goes into a plain string and is copied into the optional only when it was given. An
    // explicit empty OUTPUT therefore stays distinct from an absent one, and RunJoin refuses the
    // empty one.
    std::string output;
    CLI::App* join = app.add_subcommand("join", "MEMBER [OUTPUT]: 把一组单元文件合并成原文件");
    join->add_flag("-f,--force", joinArgs.force, "替换已存在的 OUTPUT");
    join->add_flag("--verify", joinArgs.verify, "写完后从磁盘读回并与单元文件比较，相符才保留");
    join->add_option("MEMBER", joinArgs.member, "该组中的任意一个单元文件")->required();
    CLI::Option* outputOption =
        join->add_option("OUTPUT", output, "合并后的文件（缺省为 MEMBER 去掉最后一个扩展名）");

    quellmar::cli::VerifyArgs verifyArgs;
    // This works the same way as `output` above. A given but empty FILE reaches RunVerify as an
    // empty optional value, and RunVerify refuses it.
    std::string original;
    CLI::App* verify = app.add_subcommand("verify", "MEMBER [FILE]: 检查一组单元文件");
    verify->add_option("MEMBER", verifyArgs.member, "该组中的任意一个单元文件")->required();
    CLI::Option* originalOption = verify->add_option("FILE", original, "与合并后的数据比较的原文件");

    quellmar::cli::RepairArgs repairArgs;
    CLI::App* repair =
        app.add_subcommand("repair", "MEMBER: 由恢复文件重建一组中丢失或损坏的单元文件（及损坏的恢复文件）");
    repair->add_option("MEMBER", repairArgs.member, "该组中的任意一个单元文件、恢复文件或校验和文件")
        ->required();

    quellmar::cli::RenameArgs renameArgs;
    std::vector<std::string> replace;
    std::string encoding;
    CLI::App* rename = app.add_subcommand("rename", "FILE...: 批量更名（或 --undo 撤销上次更名）");
    // expected(2) makes --replace take exactly two values, OLD then NEW. allow_extra_args(false)
    // stops it from swallowing the FILE arguments that follow. That is why replace[0] and
    // replace[1] can be read without a size check.
    CLI::Option* replaceOption = rename->add_option("--replace", replace, "把路径中第一次出现的 OLD 换成 NEW")
                                     ->expected(2)
                                     ->allow_extra_args(false)
                                     ->type_name("OLD NEW");
    CLI::Option* suffixOption =
        rename->add_option("--suffix", renameArgs.options.suffix, "在文件名后添加 SUFFIX")
            ->type_name("SUFFIX");
    bool s2tOn = false;
    bool t2sOn = false;
    bool halfwidthOn = false;
    CLI::Option* s2t = rename->add_flag("--s2t", s2tOn, "简体转繁体");
    CLI::Option* t2s = rename->add_flag("--t2s", t2sOn, "繁体转简体");
    CLI::Option* halfwidth = rename->add_flag("--halfwidth", halfwidthOn, "全角字母、数字和标点转半角");
    bool fixOn = false;
    CLI::Option* fixEncoding = rename->add_flag(
        "--fix-encoding", fixOn, "修复乱码文件名（GBK、Big5、Shift-JIS 字节被当作别的编码读出）");
    // The value is limited to the four names, and needs() rejects --encoding without
    // --fix-encoding. When --encoding is left out, `encoding` stays empty and maps to Auto below.
    rename
        ->add_option("--encoding", encoding,
                     "--fix-encoding 的原编码：auto（缺省，依次试 GBK、Big5、Shift-JIS）、gbk、big5 或 sjis")
        ->check(CLI::IsMember({"auto", "gbk", "big5", "sjis"}))
        ->needs(fixEncoding)
        ->type_name("ENC");
    rename->add_flag("--dry-run", renameArgs.dryRun, "只显示每个文件将得到的新名称和冲突，不更名");
    rename->add_flag("--undo", renameArgs.undo, "撤销上次更名");
    rename->add_option("FILE", renameArgs.files, "要更名的文件");

    try {
        app.parse(static_cast<int>(args.size()), argPointers.data());
    } catch (const CLI::ParseError& e) {
        // Help and version end with status 0; every other parse error is a usage error.
        const int status = app.exit(e);
        return quellmar::cli::CheckStdout(status == 0 ? 0 : quellmar::cli::kExitUsage);
    }

    // Starts at kExitUsage, which is returned if no branch below matches. The single required
    // subcommand should always make one of them match.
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
    } else if (repair->parsed()) {
        status = quellmar::cli::RunRepair(repairArgs);
    } else if (rename->parsed()) {
        // Exactly one tool and some files, or --undo alone.
        const std::vector<CLI::Option*> tools = {replaceOption, suffixOption, s2t,
                                                 t2s,           halfwidth,    fixEncoding};
        // Counts how many of the six tool options appeared. A repeated --suffix still counts as
        // one option, so only different tools push this above 1.
        const auto chosen =
            std::count_if(tools.begin(), tools.end(), [](CLI::Option* o) { return o->count() > 0; });
        std::string usage;
        if (renameArgs.undo) {
            // In --undo mode, any tool, any file or --dry-run is a usage error. Otherwise exactly
            // one tool and at least one file are required.
            if (chosen > 0 || !renameArgs.files.empty() || renameArgs.dryRun) {
                usage = "--undo 不能与工具、--dry-run 或文件一起使用";
            }
        } else if (chosen != 1) {
            usage =
                "请给出且只给出一个工具：--replace、--suffix、--s2t、--t2s、--halfwidth 或 --fix-encoding";
        } else if (renameArgs.files.empty()) {
            usage = "请给出要更名的文件";
        }
        if (!usage.empty()) {
            // This message is written directly rather than through PrintUsageError, so that it
            // carries the `quellmar-cli rename:` prefix.
            std::fputs(
                ("quellmar-cli rename: " + usage + "\nRun with --help for more information.\n").c_str(),
                stderr);
            return quellmar::cli::kExitUsage;
        }
        using quellmar::RenameTool;
        quellmar::RenameOptions& options = renameArgs.options;
        // At most one tool reaches this point, because `chosen` was 1; the order of this chain
        // only picks which option is tested first. With --undo none of them matches, and
        // options.tool keeps its default.
        if (replaceOption->count() > 0) {
            options.tool = RenameTool::Replace;
            options.search = replace[0];
            options.replacement = replace[1];
        } else if (suffixOption->count() > 0) {
            // The suffix needs no copying here, because --suffix was bound straight to
            // options.suffix.
            options.tool = RenameTool::Suffix;
        } else if (s2t->count() > 0) {
            options.tool = RenameTool::ToTraditional;
        } else if (t2s->count() > 0) {
            options.tool = RenameTool::ToSimplified;
        } else if (halfwidth->count() > 0) {
            options.tool = RenameTool::HalfWidth;
        } else if (fixEncoding->count() > 0) {
            options.tool = RenameTool::FixEncoding;
            // "gbk", "big5" and "sjis" map to their encodings. Both "auto" and an --encoding that
            // was never given fall through to Auto.
            options.encoding = encoding == "gbk"    ? quellmar::text::Encoding::Gbk
                               : encoding == "big5" ? quellmar::text::Encoding::Big5
                               : encoding == "sjis" ? quellmar::text::Encoding::ShiftJis
                                                    : quellmar::text::Encoding::Auto;
        }
        // RunRename itself checks that the tool is available before it touches any file.
        status = quellmar::cli::RunRename(renameArgs);
    }
    // Every command's status passes through CheckStdout. A failed write to stdout turns a success
    // into kExitFailure and leaves failure statuses unchanged.
    return quellmar::cli::CheckStdout(status);
}
