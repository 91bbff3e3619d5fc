// Batch rename: the new name of each file, the preview of a run, and the run itself, which never
// replaces a file and stops at the first rename that fails.
#include "engine/messages.h"
#include "engine/rename.h"
#include "testutil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <utility>

namespace quellmar {
namespace {

using test::PrintTo;

using test::ReadText;
using test::WriteText;

struct ReplaceCase {
    const char* label;
    const char* path;
    const char* search;
    const char* replacement;
    const char* result; // "" when the path has no match
};

class ReplaceFirstTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceFirstTest, ReplacesTheFirstOccurrenceOnly) {
    const ReplaceCase& c = GetParam();
    EXPECT_EQ(ReplaceFirst(c.path, c.search, c.replacement), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ReplaceFirstTest,
    ::testing::Values(ReplaceCase{"InTheName", "/d/a1.txt", "a1", "b2", "/d/b2.txt"},
                      ReplaceCase{"FirstOccurrenceOnly", "/d/aa.a", "a", "x", "/d/xa.a"},
                      // The whole path is searched: a folder's name can match first.
                      ReplaceCase{"InAFolderName", "/data/data.txt", "data", "info", "/info/data.txt"},
                      ReplaceCase{"NoMatch", "/d/a.txt", "zz", "y", ""},
                      ReplaceCase{"NothingToSearchFor", "/d/a.txt", "", "y", ""},
                      ReplaceCase{"CaseMatters", "/d/A.txt", "a", "b", ""},
                      ReplaceCase{"ReplacedByNothing", "/d/abc", "b", "", "/d/ac"},
                      ReplaceCase{"ReplacementHoldsTheSearch", "/d/a", "a", "aa", "/d/aa"},
                      ReplaceCase{"Chinese", "/d/文件1.txt", "文件", "file", "/d/file1.txt"}),
    test::LabelName());

class Renames : public test::TempDirTest {};

TEST_F(Renames, PreviewMarksWhatARunWouldMeet) {
    WriteText(Path("a"), "a");
    WriteText(Path("b"), "b");
    WriteText(Path("c"), "c");
    WriteText(Path("taken"), "taken");
    const std::vector<RenameItem> items = {
        {Path("a"), ""},                // keeps its name
        {Path("b"), Path("b2")},        // free
        {Path("c"), Path("taken")},     // something has that name
        {Path("a"), Path("b2")},        // an earlier item takes that name
        {Path("c"), Path("missing/c")}, // no such folder
        {Path("c"), Path("c")},         // its own name: that name is taken too
        {Path("taken"), Path("a/x")},   // a file where the folder should be
    };
    const auto before = test::Snapshot(dir_);
    EXPECT_EQ(PreviewRenames(items),
              (std::vector<RenameMark>{RenameMark::Unchanged, RenameMark::Ok, RenameMark::TargetExists,
                                       RenameMark::SameTarget, RenameMark::FolderMissing,
                                       RenameMark::TargetExists, RenameMark::FolderMissing}));
    EXPECT_EQ(test::Snapshot(dir_), before) << "a preview renames nothing";
}

TEST_F(Renames, RunRenamesInOrderAndStopsAtTheFirstFailureWithoutReplacing) {
    WriteText(Path("a"), "a");
    WriteText(Path("b"), "b");
    WriteText(Path("c"), "c");
    WriteText(Path("d"), "d");
    const std::vector<RenameItem> items = {
        {Path("a"), Path("a2")},
        {Path("b"), ""},         // skipped
        {Path("c"), Path("a2")}, // taken by the first rename: fails, nothing replaced
        {Path("d"), Path("d2")}, // never reached
    };
    const RenameRun run = RenameAll(items);
    EXPECT_EQ(run.renamed, 1U);
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(run.failedAt, 2U);
    EXPECT_EQ(run.error, EEXIST);
    EXPECT_EQ(FailureDetail(items, run), "“" + Path("c") + "”无法改名为“" + Path("a2") + "”：" +
                                             msg::ErrorReason(EEXIST) +
                                             "\n在此之前已有 1 个文件改名，其余文件未改动");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a2", "b", "c", "d"}));
    EXPECT_EQ(ReadText(Path("a2")), "a");
    EXPECT_EQ(ReadText(Path("c")), "c");
}

TEST_F(Renames, RunOntoTheOldNameItselfFails) {
    WriteText(Path("a"), "a");
    const RenameRun run = RenameAll({{Path("a"), Path("a")}});
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(run.failedAt, 0U);
    EXPECT_EQ(run.renamed, 0U);
    EXPECT_EQ(Entries(), std::vector<std::string>{"a"});
}

TEST_F(Renames, RunOfAMissingFileFailsWithTheSystemsReason) {
    const RenameRun run = RenameAll({{Path("gone"), Path("new")}});
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(run.error, ENOENT);
    EXPECT_EQ(FailureDetail({{Path("gone"), Path("new")}}, run),
              "“" + Path("gone") + "”无法改名为“" + Path("new") + "”：" + msg::ErrorReason(ENOENT) +
                  "\n没有文件被改名");
    EXPECT_TRUE(Entries().empty());
}

TEST_F(Renames, RunWithNothingToDoSucceeds) {
    WriteText(Path("a"), "a");
    const RenameRun run = RenameAll({{Path("a"), ""}});
    EXPECT_FALSE(run.failed);
    EXPECT_EQ(run.renamed, 0U);
    EXPECT_EQ(FailureDetail({{Path("a"), ""}}, run), "");
    EXPECT_EQ(Entries(), std::vector<std::string>{"a"});
}

// A preview of a list whose files depend on each other (one takes the name another gives up),
// and the run over the same list in the same folder of files a, b and c: the run stops exactly
// at the first file the preview marks as a conflict, and renames everything when it marks none.
struct OrderCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> renames; // names in the folder; "" keeps
    std::vector<RenameMark> marks;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.label;
}

class PreviewFollowsTheRun : public test::TempDirTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PreviewFollowsTheRun, MarksWhatTheRunMeets) {
    const OrderCase& c = GetParam();
    for (const char* name : {"a", "b", "c"}) {
        WriteText(Path(name), name);
    }
    std::vector<RenameItem> items;
    for (const auto& [from, to] : c.renames) {
        items.push_back({Path(from), to.empty() ? std::string() : Path(to)});
    }
    ASSERT_EQ(PreviewRenames(items), c.marks);

    const auto conflict = std::find_if(c.marks.begin(), c.marks.end(), [](RenameMark mark) {
        return mark != RenameMark::Ok && mark != RenameMark::Unchanged;
    });
    const RenameRun run = RenameAll(items);
    EXPECT_EQ(run.failed, conflict != c.marks.end());
    if (run.failed) {
        EXPECT_EQ(run.failedAt, static_cast<std::size_t>(conflict - c.marks.begin()));
    }
}

using M = RenameMark;
INSTANTIATE_TEST_SUITE_P(
    Lists, PreviewFollowsTheRun,
    ::testing::Values(
        OrderCase{"NameGivenUpBeforeItIsTaken", {{"b", "x"}, {"a", "b"}}, {M::Ok, M::Ok}},
        OrderCase{"NameTakenBeforeItIsGivenUp", {{"a", "b"}, {"b", "x"}}, {M::TargetExists, M::Ok}},
        OrderCase{"ARenamedFileRenamedAgain", {{"a", "x"}, {"x", "y"}}, {M::Ok, M::Ok}},
        OrderCase{
            "ANameGivenUpInAChainIsFreeAgain", {{"a", "x"}, {"x", "y"}, {"b", "x"}}, {M::Ok, M::Ok, M::Ok}},
        OrderCase{"TwoFilesOneName", {{"a", "x"}, {"b", "x"}}, {M::Ok, M::SameTarget}},
        OrderCase{"AFileListedTwice", {{"a", "x"}, {"a", "y"}}, {M::Ok, M::SourceMissing}},
        OrderCase{"AFileThatIsNotThere", {{"c", ""}, {"gone", "x"}}, {M::Unchanged, M::SourceMissing}},
        OrderCase{"ASwap", {{"a", "b"}, {"b", "a"}}, {M::TargetExists, M::TargetExists}},
        OrderCase{"IntoAFolderThatIsAFile", {{"a", "c/x"}}, {M::FolderMissing}}),
    test::LabelName());

} // namespace
} // namespace quellmar
