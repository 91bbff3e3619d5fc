// quellmar-cli rename: the tools, the plan printed by --dry-run, a refused batch, usage errors and
// --undo, run as a user runs the program, with a settings folder of the test's own.
#include "clitest.h"

#include "engine/rename/rename.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>

namespace quellmar::test {
namespace {

// One row of the rename table: the files to make, the arguments after "rename", the status, stdout
// and stderr expected, and the sorted listing of the work folder afterwards.
struct RenameCase {
    const char* label;
    std::vector<std::string> files; // made in the work folder; "x/" is a folder
    std::vector<std::string> args;  // after "rename"; "@name" is that file's path
    int status;
    // Compared whole after At has expanded every '@', so an extra or missing line fails the case.
    std::string out;                // all of standard output ("@" as above), or "*" for any
    std::string err;                // a piece of standard error, "" for none at all
    std::vector<std::string> after; // the work folder afterwards
};

// Makes a failing case print only its label, not the whole struct.
void PrintTo(const RenameCase& c, std::ostream* os) {
    *os << c.label;
}

class CliRename : public CliTest, public ::testing::WithParamInterface<RenameCase> {
protected:
    // The variable is set after CliTest::SetUp so it can point into that test's root_;
    // NothingToUndo and the undo test expect a batch record that holds only their own batches.
    void SetUp() override {
        CliTest::SetUp();
        // The record of batches goes to a settings folder of the test's own.
#if defined(_WIN32)
        ::_putenv_s("APPDATA", (root_ / "config").string().c_str());
#else
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").string().c_str(), 1);
#endif
    }
    // Turns every '@' in the text, not just a leading one, into the work folder followed by '/':
    // "@a.jpg" becomes "<work>/a.jpg". On Windows every '/' then becomes '\\', so expected
    // messages match the paths the program prints.
    std::string At(const std::string& text) const {
        std::string out;
        for (const char c : text) {
            out += c == '@' ? Work().string() + "/" : std::string(1, c);
        }
#if defined(_WIN32)
        std::replace(out.begin(), out.end(), '/', '\\');
#endif
        return out;
    }
    // Only arguments that start with '@' are expanded. On Windows every argument has its slashes
    // turned, options included, so "--replace ren/ .gif" searches for "ren\\" as it appears in the
    // path.
    std::vector<std::string> Rename(const std::vector<std::string>& args) const {
        std::vector<std::string> full = {"rename"};
        for (const std::string& arg : args) {
            full.push_back(arg.rfind('@', 0) == 0 ? At(arg) : arg);
#if defined(_WIN32)
            std::replace(full.back().begin(), full.back().end(), '/', '\\');
#endif
        }
        return full;
    }
    // A name ending in '/' becomes a folder. A file's content is its own name's bytes. Utf8Path
    // keeps names such as "ＡＢ１.txt" intact on every platform.
    void Make(const std::vector<std::string>& names) const {
        for (const std::string& name : names) {
            if (name.back() == '/') {
                fs::create_directories(Work() / Utf8Path(name));
            } else {
                WriteFile(Work() / Utf8Path(name), Bytes(name.begin(), name.end()));
            }
        }
    }
    // Lists the work folder recursively, relative to it, with a trailing '/' on folders, then
    // sorts the list so it compares equal to the sorted `after` lists.
    std::vector<std::string> Folder() const {
        std::vector<std::string> names;
        for (const auto& item : fs::recursive_directory_iterator(Work())) {
            names.push_back(Utf8Of(fs::relative(item.path(), Work())) + (item.is_directory() ? "/" : ""));
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Makes the files, runs the program once and checks status, both streams and the folder. For a
// refused batch, `after` equals `files`, so a refusal that renamed anything fails here.
TEST_P(CliRename, DoesWhatThePlanSays) {
    const RenameCase& c = GetParam();
    Make(c.files);
    const CliRun run = Run(Rename(c.args));
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.out != "*") {
        EXPECT_EQ(run.out, At(c.out));
    }
    // An empty `err` means stderr must be empty, not just free of some text.
    if (c.err.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        // Only a piece of stderr is checked, after the same '@' expansion.
        EXPECT_NE(run.err.find(At(c.err)), std::string::npos) << run.err;
    }
    // Holds for every row, whether it succeeds or is refused.
    EXPECT_EQ(Folder(), c.after);
}

// The first stdout line of a successful rename; each row adds its count line.
const std::string kDone = "文件更名完成！\n";
// Usage errors exit 2 and refusals 1. In Replace, b.png has no ".jpg", so only one file counts. In
// ConflictRefusesTheWholeBatch, b.jpg → b.gif hits an existing file, so a.jpg stays too. In
// ANameInAnotherFolderIsRefused, replacing "ren/" in "<work>/ren/a.txt" gives "<work>/.gifa.txt",
// which lies outside the file's folder.
INSTANTIATE_TEST_SUITE_P(
    Runs, CliRename,
    ::testing::Values(RenameCase{"Replace",
                                 {"a.jpg", "b.png"},
                                 {"--replace", ".jpg", ".gif", "@a.jpg", "@b.png"},
                                 0,
                                 kDone + "已更名 1 个文件\n",
                                 "",
                                 {"a.gif", "b.png"}},
                      RenameCase{"Suffix",
                                 {"a", "b"},
                                 {"--suffix", ".bak", "@a", "@b"},
                                 0,
                                 kDone + "已更名 2 个文件\n",
                                 "",
                                 {"a.bak", "b.bak"}},
                      RenameCase{"ConflictRefusesTheWholeBatch",
                                 {"a.jpg", "b.jpg", "b.gif"},
                                 {"--replace", ".jpg", ".gif", "@a.jpg", "@b.jpg"},
                                 1,
                                 "",
                                 "预览中有冲突，没有更改任何文件名！\n“@b.jpg”：冲突：已有同名文件 → b.gif",
                                 {"a.jpg", "b.gif", "b.jpg"}},
                      RenameCase{"ANameInAnotherFolderIsRefused",
                                 {"ren/", "ren/a.txt"},
                                 {"--replace", "ren/", ".gif", "@ren/a.txt"},
                                 1,
                                 "",
                                 "冲突：会移到其他文件夹 → @.gifa.txt",
                                 {"ren/", "ren/a.txt"}},
                      RenameCase{"DryRunPrintsThePlan",
                                 {"a.jpg", "b.jpg", "b.gif", "c.png"},
                                 {"--dry-run", "--replace", ".jpg", ".gif", "@a.jpg", "@b.jpg", "@c.png"},
                                 1,
                                 "@a.jpg\n  → a.gif\n@b.jpg\n  冲突：已有同名文件 → b.gif\n@c.png\n  "
                                 "不变\n有 1 个冲突，不能更名\n",
                                 "",
                                 {"a.jpg", "b.gif", "b.jpg", "c.png"}},
                      RenameCase{
                          "DryRunWarnsOfNamesWindowsCannotHold",
                          {"a"},
                          {"--dry-run", "--suffix", "?", "@a"},
                          0,
                          "@a\n  → a?　注意：Windows 或 U 盘（FAT）不能用此名称：含 < > : \" \\ | ? * 之一\n"
                          "将更名 1 个文件，其中 1 个新名称 Windows 不能用\n",
                          "",
                          {"a"}},
                      RenameCase{"AFileThatIsNotThere",
                                 {"a"},
                                 {"--suffix", ".x", "@a", "@gone"},
                                 1,
                                 "",
                                 "冲突：文件已不存在",
                                 {"a"}},
                      RenameCase{"HalfWidth",
                                 {"ＡＢ１.txt", "ok.txt"},
                                 {"--halfwidth", "@ＡＢ１.txt", "@ok.txt"},
                                 0,
                                 kDone + "已更名 1 个文件\n",
                                 "",
                                 {"AB1.txt", "ok.txt"}},
                      RenameCase{"NoTool", {"a"}, {"@a"}, 2, "", "请给出且只给出一个工具", {"a"}},
                      RenameCase{"TwoTools",
                                 {"a"},
                                 {"--halfwidth", "--suffix", "x", "@a"},
                                 2,
                                 "",
                                 "请给出且只给出一个工具",
                                 {"a"}},
                      RenameCase{"NoFiles", {}, {"--halfwidth"}, 2, "", "请给出要更名的文件", {}},
                      RenameCase{"UndoWithFiles", {"a"}, {"--undo", "@a"}, 2, "", "--undo 不能", {"a"}},
                      RenameCase{"EncodingWithoutTheRepair",
                                 {"a"},
                                 {"--halfwidth", "--encoding", "gbk", "@a"},
                                 2,
                                 "",
                                 "--encoding",
                                 {"a"}},
                      RenameCase{"NothingToUndo", {"a"}, {"--undo"}, 1, "", "没有可以撤销的更名。", {"a"}}),
    [](const ::testing::TestParamInfo<RenameCase>& row) { return std::string(row.param.label); });

// The text tools, where this build (or, on Windows, the system) has them.
struct TextToolCase {
    // Passed to SCOPED_TRACE so a failure names the conversion.
    const char* label;
    const char* option;
    // Asked of RenameToolAvailable to choose which outcome to expect.
    RenameTool tool;
    std::string name;
    // The expected new name of `name`; plain.txt is expected to keep its name.
    std::string renamed;
};

// Reuses CliRename's SetUp and helpers with a plain TEST_F; GetParam is never called.
class CliTextTool : public CliRename {};

TEST_F(CliTextTool, ConvertsTheNamesOrSaysItCannot) {
    const TextToolCase cases[] = {
        {"ToTraditional", "--s2t", RenameTool::ToTraditional, "简体.txt", "簡體.txt"},
        {"ToSimplified", "--t2s", RenameTool::ToSimplified, "繁體.txt", "繁体.txt"},
        {"GarbledName", "--fix-encoding", RenameTool::FixEncoding, "ÖÐÎÄ.txt", "中文.txt"}};
    for (const TextToolCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each conversion starts from an empty folder; otherwise the previous case's renamed file
        // would show up in this case's listing.
        fs::remove_all(Work());
        fs::create_directories(Work());
        Make({c.name, "plain.txt"});
        const CliRun run = Run(Rename({c.option, "@" + c.name, "@plain.txt"}));
        // Without the tool the run must fail with status 1 and leave both names as made.
        // `continue` skips the success checks.
        if (!RenameToolAvailable(c.tool)) {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("此版本不含该工具"), std::string::npos) << run.err;
            std::vector<std::string> unchanged = {c.name, "plain.txt"};
            std::sort(unchanged.begin(), unchanged.end());
            EXPECT_EQ(Folder(), unchanged);
            continue;
        }
        // The listing is sorted before comparing because Folder returns a sorted list.
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> expected = {c.renamed, "plain.txt"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Folder(), expected);
    }
}

TEST_F(CliRename, UndoRestoresBatchAfterBatchAndLeavesChangedFilesAlone) {
    Make({"a", "b", "c"});
    // Batch one: a → a1, b → b1.
    ASSERT_EQ(Run(Rename({"--suffix", "1", "@a", "@b"})).status, 0);
    // Batch two renames a1 from batch one again: a1 → a12, c → c2.
    ASSERT_EQ(Run(Rename({"--suffix", "2", "@a1", "@c"})).status, 0);
    EXPECT_EQ(Folder(), (std::vector<std::string>{"a12", "b1", "c2"}));
    // Appending after the rename changes c2, so undoing batch two must leave it alone.
    std::ofstream(Work("c2"), std::ios::app) << "changed";

    // The first undo reverts only the latest batch: a12 goes back to a1, and c2 is reported as
    // modified.
    CliRun run = Run(Rename({"--undo"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, At("已恢复上次更名前的文件名！\n已恢复 1 个文件的原名\n以下 1 "
                          "个文件未恢复原名：\n“@c2”：已被修改或替换\n"));
    EXPECT_EQ(Folder(), (std::vector<std::string>{"a1", "b1", "c2"}));

    // The second undo reverts batch one, a1 → a and b1 → b; c2 is untouched.
    run = Run(Rename({"--undo"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Folder(), (std::vector<std::string>{"a", "b", "c2"}));
    // Both batches are used up even though c2 was not restored, so a third undo has nothing left
    // and exits 1.
    EXPECT_EQ(Run(Rename({"--undo"})).status, 1);
}

} // namespace
} // namespace quellmar::test
