// Batch rename: the new name each tool gives, the plan of a batch (every conflict found before
// anything changes), carrying a batch out all or nothing (swaps and cycles included), and names that
// Windows cannot hold.
#include "engine/rename/rename.h"
#include "engine/text/messages.h"
#include "testutil.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <utility>

#if !defined(_WIN32)
#include <sched.h>
#include <sys/mount.h>
#endif

namespace quellmar {
namespace {

using test::PrintTo;
namespace fs = std::filesystem;
using test::ReadText;
using test::WriteText;

// Everything below `dir` as "name<-content" (a folder as "name/"), sorted: where each file's bytes
// ended up.
std::vector<std::string> Contents(const fs::path& dir) {
    std::vector<std::string> entries;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        const std::string name = test::Utf8Of(fs::relative(item.path(), dir));
        // Folders have no bytes to read, so they get an empty buffer and are listed only by name.
        const test::Bytes bytes = item.is_directory() ? test::Bytes() : test::ReadFile(item.path());
        entries.push_back(item.is_directory() ? name + "/"
                                              : name + "<-" + std::string(bytes.begin(), bytes.end()));
    }
    // Directory iteration order is unspecified, so the list is sorted to make comparisons with the
    // expected vectors independent of it.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Creates `names` below `dir`: a name ending in "/" is a folder, any other a file holding its name.
void Create(const fs::path& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        // A trailing "/" marks a folder; create_directories also makes any missing parents.
        if (name.back() == '/') {
            fs::create_directories(dir / test::Utf8Path(name));
        } else {
            // Each file holds its own name as content, so Contents() can later show which original
            // file sits under each name.
            test::WriteFile(dir / test::Utf8Path(name), test::Bytes(name.begin(), name.end()));
        }
    }
}

// One ReplaceFirst case: the whole path, the text searched for, what replaces it, and the expected
// path.
struct ReplaceCase {
    const char* label;
    const char* path;
    const char* search;
    const char* replacement;
    const char* result; // "" when the path has no match
};

class ReplaceFirstTest : public ::testing::TestWithParam<ReplaceCase> {};

// Only the first match anywhere in the path is replaced; "FirstOccurrenceOnly" turns "/d/aa.a"
// into "/d/xa.a", leaving the second and third "a".
TEST_P(ReplaceFirstTest, ReplacesTheFirstOccurrenceOnly) {
    const ReplaceCase& c = GetParam();
    EXPECT_EQ(ReplaceFirst(c.path, c.search, c.replacement), c.result);
}

// An empty search string finds nothing rather than matching everywhere, and a replacement that
// contains the search text is not searched again ("a" to "aa" gives "/d/aa", not an endless
// expansion).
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

// What each tool makes of one path ("" keeps the name), and the note it gives.
struct ToolCase {
    // The note is expected only from the encoding fix, naming the code page that read the name
    // correctly.
    const char* label;
    RenameTool tool;
    const char* text; // the search|replacement, the suffix, or the code page ("GBK", "Big5", "SJIS")
    std::string path;
    std::string to;
    std::string note;
};

void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.label;
}

class ToolTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolTest, GivesTheNewName) {
    const ToolCase& c = GetParam();
    // A tool that needs a conversion neither the build nor the system provides is skipped rather
    // than failed.
    if (!RenameToolAvailable(c.tool)) {
        GTEST_SKIP() << "neither this build nor the system converts "
                     << (c.tool == RenameTool::FixEncoding ? "code pages" : "between the scripts");
    }
    RenameOptions options;
    options.tool = c.tool;
    const std::string text = c.text;
    // The text is split at its first '|': ".jpg|.gif" gives search ".jpg" and replacement ".gif",
    // while ".jpg|" gives an empty replacement, which the cases expect to leave the name as it is.
    if (c.tool == RenameTool::Replace) {
        options.search = text.substr(0, text.find('|'));
        options.replacement = text.substr(text.find('|') + 1);
    } else if (c.tool == RenameTool::Suffix) {
        options.suffix = text;
    } else if (text == "GBK") {
        options.encoding = text::Encoding::Gbk;
    } else if (text == "Big5") {
        options.encoding = text::Encoding::Big5;
    } else if (text == "SJIS") {
        options.encoding = text::Encoding::ShiftJis;
    }
    // The item always echoes the input path as `from`; an empty `to` means the tool leaves the
    // name as it is.
    const RenameItem item = RenameTarget(options, c.path);
    EXPECT_EQ(item.from, c.path);
    EXPECT_EQ(item.to, c.to);
    EXPECT_EQ(item.note, c.note);
}

using T = RenameTool;
// "ReplaceInAFolderGivesThatPath" shows a search across a separator producing a path in another
// folder; the planner must catch such a result, as "OutOfItsFolder" below does.
// "HalfWidthKeepsTheSolidus" keeps the full-width slash and backslash, which would otherwise
// become separators. Names that are not valid UTF-8 are left alone by the script conversion.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolTest,
    ::testing::Values(
        ToolCase{"ReplaceInTheName", T::Replace, ".jpg|.gif", "/d/a.jpg", "/d/a.gif", ""},
        ToolCase{"ReplaceWithNothingKeeps", T::Replace, ".jpg|", "/d/a.jpg", "", ""},
        ToolCase{"ReplaceInAFolderGivesThatPath", T::Replace, "ren/|.gif", "/x/ren/a.txt", "/x/.gifa.txt",
                 ""},
        ToolCase{"Suffix", T::Suffix, ".bak", "/d/a.txt", "/d/a.txt.bak", ""},
        ToolCase{"EmptySuffixKeeps", T::Suffix, "", "/d/a.txt", "", ""},
        ToolCase{"ToTraditional", T::ToTraditional, "", "/d/简体中文 文件.txt", "/d/簡體中文 文件.txt", ""},
        ToolCase{"ToTraditionalLeavesTheFolder", T::ToTraditional, "", "/简体/x.txt", "", ""},
        ToolCase{"ToTraditionalLeavesLatin", T::ToTraditional, "", "/d/readme.txt", "", ""},
        ToolCase{"ToTraditionalLeavesTraditional", T::ToTraditional, "", "/d/繁體.txt", "", ""},
        ToolCase{"ToSimplified", T::ToSimplified, "", "/d/繁體中文.txt", "/d/繁体中文.txt", ""},
        ToolCase{"ToSimplifiedLeavesSimplified", T::ToSimplified, "", "/d/简体.txt", "", ""},
        ToolCase{"ToSimplifiedLeavesANameThatIsNotUtf8", T::ToSimplified, "", "/d/\xD6\xD0.txt", "", ""},
        ToolCase{"HalfWidth", T::HalfWidth, "", "/d/ＡＢＣ１２３！（ｘ）.txt", "/d/ABC123!(x).txt", ""},
        ToolCase{"HalfWidthIdeographicSpace", T::HalfWidth, "", "/d/全角　空格.txt", "/d/全角 空格.txt", ""},
        ToolCase{"HalfWidthKeepsTheSolidus", T::HalfWidth, "", "/d/ａ／ｂ＼ｃ", "/d/a／b＼c", ""},
        ToolCase{"HalfWidthLeavesChinese", T::HalfWidth, "", "/d/中文，句号。.txt", "/d/中文,句号。.txt", ""},
        ToolCase{"HalfWidthLeavesPlainNames", T::HalfWidth, "", "/d/plain.txt", "", ""},
        ToolCase{"FixGbkReadAsWindows1252", T::FixEncoding, "", "/d/ÖÐÎÄ.txt", "/d/中文.txt",
                 "（GBK，曾被当作 Windows-1252 读出）"},
        ToolCase{"FixGbkBytes", T::FixEncoding, "", "/d/\xD6\xD0\xCE\xC4.txt", "/d/中文.txt", "（GBK）"},
        ToolCase{"FixBig5Bytes", T::FixEncoding, "Big5", "/d/\xA4\xA4\xA4\xE5.txt", "/d/中文.txt",
                 "（Big5）"},
        ToolCase{"FixShiftJisBytes", T::FixEncoding, "SJIS", "/d/\x93\xFA\x96\x7B\x8C\xEA.txt",
                 "/d/日本語.txt", "（Shift-JIS）"},
        ToolCase{"FixLeavesACorrectName", T::FixEncoding, "", "/d/中文.txt", "", ""},
        ToolCase{"FixLeavesAccentedLatin", T::FixEncoding, "", "/d/Café crème.txt", "", ""},
        ToolCase{"FixLeavesAscii", T::FixEncoding, "", "/d/readme.txt", "", ""},
        ToolCase{"FixLeavesBytesNoCodePageReads", T::FixEncoding, "GBK", "/d/\xFF\xFF.txt", "", ""}),
    test::LabelName());

// The plan of a batch in a folder of files, and what carrying it out leaves: every file in its
// place when the plan has no conflict, nothing changed when it has one.
struct PlanCase {
    const char* label;
    // Plain names relative to the test folder, in the form Create() takes.
    std::vector<std::string> files;                           // names in the folder
    // Each pair becomes a RenameItem under the test folder; an empty target keeps the file's name.
    std::vector<std::pair<std::string, std::string>> renames; // names; "" keeps
    // The mark expected for each entry of the plan, in the order the renames are listed.
    std::vector<RenameMark> marks;
    std::vector<std::string> after; // Contents() after the run; ignored when refused
};

void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.label;
}

// dir_, a fresh folder for each case, comes from TempDirTest.
class PlanTest : public test::TempDirTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(PlanTest, MarksEveryConflictAndCarriesOutOnlyAPlanWithout) {
    const PlanCase& c = GetParam();
    // Cases are picked out by label: every Unicode-form case has "UnicodeForm" in its name, and
    // without encoding repair the forms are not compared, so those marks would differ.
    if (std::string(c.label).find("UnicodeForm") != std::string::npos && !text::HaveEncodingRepair()) {
        GTEST_SKIP() << "without ICU the Unicode forms of names are not compared";
    }
    Create(dir_, c.files);
    // Paths in UTF-8, as the program takes them.
    auto path = [&](const std::string& name) {
        return test::Utf8Of(dir_) + "/" + name;
    };
    std::vector<RenameItem> items;
    for (const auto& [from, to] : c.renames) {
        // The third member is the item's note, left empty here.
        items.push_back({path(from), to.empty() ? std::string() : path(to), {}});
    }
    // The snapshot taken before planning lets the next checks prove that PlanRenames only looks at
    // the disk.
    const auto before = Contents(dir_);
    const RenamePlan plan = PlanRenames(items);
    std::vector<RenameMark> marks;
    for (const PlannedRename& entry : plan.entries) {
        marks.push_back(entry.mark);
    }
    // ASSERT stops here on a wrong mark, since the checks that follow assume the plan's verdict is
    // the expected one.
    ASSERT_EQ(marks, c.marks);
    EXPECT_EQ(Contents(dir_), before) << "a plan renames nothing";
    // A plan is Ok exactly when no mark is a conflict; "RenamedAndKept" shows Unchanged is not a
    // conflict.
    EXPECT_EQ(plan.Ok(), std::none_of(marks.begin(), marks.end(), IsConflict));

    // ApplyRenames is called on refused plans too; it must return Refused and leave every file
    // where it was.
    const RenameOutcome outcome = ApplyRenames(plan);
    if (plan.Ok()) {
        EXPECT_EQ(outcome.status, RenameOutcome::Status::Done);
        EXPECT_EQ(outcome.renamed, plan.renames);
        EXPECT_EQ(Contents(dir_), c.after);
    } else {
        EXPECT_EQ(outcome.status, RenameOutcome::Status::Refused);
        EXPECT_EQ(Contents(dir_), before);
        // A refused plan has at least one conflicting mark, as the check above requires, so
        // find_if finds an entry; the refusal text must contain that entry's preview line.
        EXPECT_NE(RefusalDetail(plan).find(
                      PreviewLine(*std::find_if(plan.entries.begin(), plan.entries.end(),
                                                [](const PlannedRename& e) { return IsConflict(e.mark); }))),
                  std::string::npos);
    }
}

// NFC and NFD forms of "café".
const std::string kCafeNfc = "caf\xC3\xA9";
// The same text in two byte forms: the composed é versus e followed by a combining accent. A file
// system that stores names as given holds them as two distinct files.
const std::string kCafeNfd = "cafe\xCC\x81";

using M = RenameMark;
// Order in the list does not matter: a name taken before or after it is given up plans Ok either
// way, and swaps and cycles are Ok. A file that stays blocks a cycle through it, and that one
// conflict refuses the whole batch, so nothing is renamed. A target ending in "/" has no file name
// (BadName), and 300 characters exceeds what the test folder's file system accepts. A file's own
// name in another Unicode form is no conflict, but another file's is.
INSTANTIATE_TEST_SUITE_P(
    Batches, PlanTest,
    ::testing::Values(
        PlanCase{
            "RenamedAndKept", {"a", "b"}, {{"a", "x"}, {"b", ""}}, {M::Ok, M::Unchanged}, {"b<-b", "x<-a"}},
        PlanCase{"TheSameNameIsUnchanged", {"a"}, {{"a", "a"}}, {M::Unchanged}, {"a<-a"}},
        PlanCase{"TargetTakenByAFileThatStays", {"a", "b"}, {{"a", "b"}}, {M::TargetExists}, {}},
        PlanCase{"TargetTakenByAListedFileThatStays",
                 {"a", "b"},
                 {{"a", "b"}, {"b", ""}},
                 {M::TargetExists, M::Unchanged},
                 {}},
        PlanCase{"TwoFilesOneName", {"a", "b"}, {{"a", "x"}, {"b", "x"}}, {M::Ok, M::SameTarget}, {}},
        PlanCase{"AFileListedTwice", {"a"}, {{"a", "x"}, {"a", "y"}}, {M::Ok, M::ListedTwice}, {}},
        PlanCase{"AFileThatIsGone", {"a"}, {{"a", "x"}, {"gone", "y"}}, {M::Ok, M::SourceMissing}, {}},
        PlanCase{"AFolderThatIsGone",
                 {"a"},
                 {{"a", "x"}, {"nofolder/b", "nofolder/c"}},
                 {M::Ok, M::FolderMissing},
                 {}},
        PlanCase{"IntoAnotherFolder", {"a", "sub/"}, {{"a", "sub/a"}}, {M::OtherFolder}, {}},
        PlanCase{"OutOfItsFolder", {"sub/", "sub/a"}, {{"sub/a", ".gifa"}}, {M::OtherFolder}, {}},
        PlanCase{"NoName", {"sub/", "sub/a"}, {{"sub/a", "sub/"}}, {M::BadName}, {}},
        PlanCase{"TooLongForTheFileSystem", {"a"}, {{"a", std::string(300, 'n')}}, {M::NameTooLong}, {}},
        PlanCase{"NameGivenUpBeforeItIsTaken",
                 {"a", "b"},
                 {{"b", "x"}, {"a", "b"}},
                 {M::Ok, M::Ok},
                 {"b<-a", "x<-b"}},
        PlanCase{"NameTakenBeforeItIsGivenUp",
                 {"a", "b"},
                 {{"a", "b"}, {"b", "x"}},
                 {M::Ok, M::Ok},
                 {"b<-a", "x<-b"}},
        PlanCase{"ASwap", {"a", "b"}, {{"a", "b"}, {"b", "a"}}, {M::Ok, M::Ok}, {"a<-b", "b<-a"}},
        PlanCase{"ACycleOfThree",
                 {"a", "b", "c"},
                 {{"a", "b"}, {"b", "c"}, {"c", "a"}},
                 {M::Ok, M::Ok, M::Ok},
                 {"a<-c", "b<-a", "c<-b"}},
        PlanCase{"ACycleWithAFileThatStaysInIt",
                 {"a", "b", "c"},
                 {{"a", "b"}, {"b", ""}, {"c", "a"}},
                 {M::TargetExists, M::Unchanged, M::Ok},
                 {}},
        PlanCase{"CaseOnlyWhereCaseCounts",
                 {"photo.JPG"},
                 {{"photo.JPG", "photo.jpg"}},
                 {M::Ok},
                 {"photo.jpg<-photo.JPG"}},
        PlanCase{"InTwoFolders",
                 {"p/", "q/", "p/a", "p/b", "q/a"},
                 {{"p/a", "p/b"}, {"p/b", "p/a"}, {"q/a", "q/b"}},
                 {M::Ok, M::Ok, M::Ok},
                 {"p/", "p/a<-p/b", "p/b<-p/a", "q/", "q/b<-q/a"}},
        PlanCase{
            "ANameThatDiffersOnlyInUnicodeForm", {"a", kCafeNfd}, {{"a", kCafeNfc}}, {M::SimilarExists}, {}},
        PlanCase{"TwoNamesThatDifferOnlyInUnicodeForm",
                 {"a", "b"},
                 {{"a", kCafeNfc}, {"b", kCafeNfd}},
                 {M::Ok, M::SimilarTarget},
                 {}},
        PlanCase{"ItsOwnNameInAnotherUnicodeForm",
                 {kCafeNfd},
                 {{kCafeNfd, kCafeNfc}},
                 {M::Ok},
                 {kCafeNfc + "<-" + kCafeNfd}},
        PlanCase{"AUnicodeFormGivenUpInTheBatch",
                 {"a", kCafeNfd},
                 {{"a", kCafeNfc}, {kCafeNfd, "b"}},
                 {M::Ok, M::Ok},
                 {"b<-" + kCafeNfd, kCafeNfc + "<-a"}},
        PlanCase{"ChineseNames",
                 {"照片 1.jpg", "照片 2.jpg"},
                 {{"照片 1.jpg", "照片 2.jpg"}, {"照片 2.jpg", "照片 1.jpg"}},
                 {M::Ok, M::Ok},
                 {"照片 1.jpg<-照片 2.jpg", "照片 2.jpg<-照片 1.jpg"}}),
    test::LabelName());

// Path() and Entries() used below come from TempDirTest.
class Renames : public test::TempDirTest {};

TEST_F(Renames, TheSwapGoesThroughTemporaryNamesAndLeavesNone) {
    Create(dir_, {"a", "b", "c"});
    // c wants "d", which no file holds, so only a and b form the swap.
    const RenamePlan plan =
        PlanRenames({{Path("a"), Path("b"), {}}, {Path("b"), Path("a"), {}}, {Path("c"), Path("d"), {}}});
    ASSERT_TRUE(plan.Ok());
    // A swap cannot move either file straight onto the other's name, so both entries go through a
    // temporary name.
    EXPECT_TRUE(plan.entries[0].viaTemp);
    EXPECT_TRUE(plan.entries[1].viaTemp);
    EXPECT_FALSE(plan.entries[2].viaTemp) << "a file whose name nobody wants moves at once";
    ASSERT_EQ(ApplyRenames(plan).status, RenameOutcome::Status::Done);
    // Exactly the three final names remain: no temporary name is left in the folder.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a", "b", "d"}));
}

// A batch that meets what its plan did not foresee (a file removed, a name taken after the plan)
// puts every file it renamed back, and says which file failed and that all are back.
struct ChangeCase {
    const char* label;
    // The change is made to the folder after the plan is made and before it is carried out.
    const char* change; // "remove NAME" or "create NAME"
    const char* failed; // the file whose rename failed
    // The errno value the failed rename is expected to report.
    int error;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.label;
}

class ChangedAfterThePlan : public test::TempDirTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedAfterThePlan, PutsEveryFileBack) {
    const ChangeCase& c = GetParam();
    Create(dir_, {"a", "b", "c", "x", "y"});
    // The batch mixes plain renames with a swap of x and y, so a failure partway must also undo a
    // swap that was carried out through temporary names.
    const std::vector<RenameItem> items = {{Path("a"), Path("a2"), {}},
                                           {Path("x"), Path("y"), {}},
                                           {Path("y"), Path("x"), {}},
                                           {Path("b"), Path("b2"), {}},
                                           {Path("c"), Path("c2"), {}}};
    const RenamePlan plan = PlanRenames(items);
    // The plan is made before the change, so it sees a consistent folder and passes.
    ASSERT_TRUE(plan.Ok());
    const std::string change = c.change;
    // The name is everything after the first space, e.g. "c2" in "create c2".
    const std::string name = change.substr(change.find(' ') + 1);
    // rfind with position 0 only matches at the start, so this is a prefix test for "remove".
    if (change.rfind("remove", 0) == 0) {
        fs::remove(Path(name));
    } else {
        WriteText(Path(name), "new");
    }
    // The snapshot is taken after the change, so "put back" means this changed folder, not the one
    // the plan saw.
    const auto before = Contents(dir_);
    const RenameOutcome outcome = ApplyRenames(plan);
    EXPECT_EQ(outcome.status, RenameOutcome::Status::Failed);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.failedFrom, Path(c.failed));
    EXPECT_EQ(Contents(dir_), before) << "every file has its old name again, and nothing else is there";
    // The detail is the message for the failed rename (its source, its target and the errno
    // reason), then a line saying every file was restored.
    EXPECT_EQ(FailureDetail(outcome),
              msg::RenameFailure(Path(c.failed), outcome.failedTo, msg::ErrorReason(c.error)) + "\n" +
                  msg::kRenameAllRestored);
}

// "ANameTaken" expects EEXIST on c to c2, so a new file under a planned target is not overwritten.
// "AFileOfTheSwapRemoved" expects the failure on y, the other half of the swap being undone with
// it.
INSTANTIATE_TEST_SUITE_P(Changes, ChangedAfterThePlan,
                         ::testing::Values(ChangeCase{"AFileRemoved", "remove c", "c", ENOENT},
                                           ChangeCase{"ANameTaken", "create c2", "c", EEXIST},
                                           ChangeCase{"AFileOfTheSwapRemoved", "remove y", "y", ENOENT}),
                         test::LabelName());

// Names that Windows or FAT cannot hold.
struct WarningCase {
    const char* label;
    std::string name;
    // A bitmask of kWarn* flags; 0 means the name is portable.
    unsigned warnings;
};

class WarningTest : public ::testing::TestWithParam<WarningCase> {};

TEST_P(WarningTest, MarksWhatWindowsCannotHold) {
    EXPECT_EQ(PortableNameWarnings(GetParam().name), GetParam().warnings);
}

// The full-width colon in the Chinese name is not a Windows character. Reserved device names are
// matched without regard to case and before any extension or trailing blank ("Com1 .log"), but
// only the exact names ("com10" and "console.txt" pass). 255 x's pass and 256 warn. Flags for one
// name combine with OR.
INSTANTIATE_TEST_SUITE_P(
    Names, WarningTest,
    ::testing::Values(
        WarningCase{"Plain", "photo 1.jpg", 0}, WarningCase{"Chinese", "照片：一.jpg", 0},
        WarningCase{"Colon", "a:b", kWarnWindowsChar}, WarningCase{"Question", "why?.txt", kWarnWindowsChar},
        WarningCase{"Quote", "say \"hi\"", kWarnWindowsChar},
        WarningCase{"Backslash", "a\\b", kWarnWindowsChar},
        WarningCase{"AngleBarStar", "<a|b*>", kWarnWindowsChar}, WarningCase{"Tab", "a\tb", kWarnControlChar},
        WarningCase{"Newline", "a\nb", kWarnControlChar}, WarningCase{"Con", "CON", kWarnReservedName},
        WarningCase{"NulWithExtension", "nul.txt", kWarnReservedName},
        WarningCase{"Com1WithBlank", "Com1 .log", kWarnReservedName},
        WarningCase{"Lpt9", "lpt9", kWarnReservedName}, WarningCase{"Com10IsAllowed", "com10", 0},
        WarningCase{"Console", "console.txt", 0}, WarningCase{"TrailingDot", "a.", kWarnTrailingDotOrSpace},
        WarningCase{"TrailingSpace", "a ", kWarnTrailingDotOrSpace},
        WarningCase{"Long", std::string(256, 'x'), kWarnLongName},
        WarningCase{"JustLongEnough", std::string(255, 'x'), 0},
        WarningCase{"Several", "aux .t:t.", kWarnWindowsChar | kWarnReservedName | kWarnTrailingDotOrSpace}),
    test::LabelName());

TEST(RenamePreview, TellsTheNewNameTheConflictAndTheWarnings) {
    PlannedRename entry;
    entry.from = "/d/a.txt";
    entry.to = "/d/b:c.txt";
    // An Ok entry shows only the new file name, then an ideographic space and the warnings, joined
    // by "、".
    entry.mark = RenameMark::Ok;
    entry.warnings = kWarnWindowsChar | kWarnTrailingDotOrSpace;
    EXPECT_EQ(PreviewLine(entry), "→ b:c.txt　" + std::string(msg::kWarnPrefix) + msg::kWarnWindowsChar +
                                      "、" + msg::kWarnTrailing);
    // A conflict shows its reason and the whole target path, and no warnings, even though the
    // warning bits are still set.
    entry.mark = RenameMark::OtherFolder;
    entry.to = "/e/b.txt";
    EXPECT_EQ(PreviewLine(entry), "冲突：会移到其他文件夹 → /e/b.txt")
        << "no warning on a conflict, the whole path";
    // An unchanged entry shows no target at all.
    entry.mark = RenameMark::Unchanged;
    EXPECT_EQ(PreviewLine(entry), "不变");
}

// A folder whose file system ignores case: a change of case only goes through, and two new names
// that differ only in case are one name there. On Linux a small FAT image, mounted in a mount
// namespace of the test's own; on Windows (and under Wine) any folder.
class CaseInsensitiveFolder : public test::TempDirTest {
protected:
    // When SetUp skips, the test body does not run, and mounted_ stays false so TearDown does
    // nothing.
    void SetUp() override {
#if defined(_WIN32)
        // On Windows the temporary folder itself ignores case, so no image is needed.
        folder_ = dir_;
#else
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a FAT image needs root";
        }
        // vfat counts as available if the kernel already lists it or modprobe can load it.
        if (std::system("grep -qw vfat /proc/filesystems") != 0 &&
            std::system("modprobe vfat 2>/dev/null") != 0) {
            GTEST_SKIP() << "this kernel has no vfat file system";
        }
        if (std::system("command -v mkfs.vfat >/dev/null") != 0) {
            GTEST_SKIP() << "mkfs.vfat (dosfstools) is not installed";
        }
        // The new mount namespace keeps the loop mount out of the rest of the system; making "/"
        // recursively private stops mounts from propagating back to the parent namespace.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
        }
        // The image lives inside dir_, so it goes away with the test folder.
        const std::string image = Path("fat.img");
        folder_ = dir_ / "mnt";
        fs::create_directories(folder_);
        // -C creates the image file itself, with 2048 blocks, enough for a handful of small files.
        const std::string make = "mkfs.vfat -C '" + image + "' 2048 >/dev/null";
        // The utf8 option makes the mount store and compare names beyond ASCII, which the "Ä"/"ä"
        // check relies on.
        const std::string mount = "mount -o loop,utf8 '" + image + "' '" + folder_.string() + "' 2>/dev/null";
        if (std::system(make.c_str()) != 0 || std::system(mount.c_str()) != 0) {
            GTEST_SKIP() << "the FAT image could not be made and mounted";
        }
        // Set only once both commands succeed, so TearDown never unmounts something this fixture
        // did not mount.
        mounted_ = true;
#endif
    }
    void TearDown() override {
#if !defined(_WIN32)
        if (mounted_) {
            ::umount2(folder_.string().c_str(), MNT_DETACH);
        }
#endif
    }
    // Builds a UTF-8 path inside folder_, which is the FAT mount on Linux and dir_ on Windows.
    std::string In(const std::string& name) const {
        return test::Utf8Of(folder_ / test::Utf8Path(name));
    }

    fs::path folder_;
    bool mounted_ = false;
};

TEST_F(CaseInsensitiveFolder, ChangesCaseOnlyAndFindsNamesThatDifferInCase) {
    Create(folder_, {"photo.JPG", "b.txt", "C.txt"});
    // On this file system the old and new names are one name, so the planner must not report
    // TargetExists for the file itself.
    RenamePlan plan = PlanRenames({{In("photo.JPG"), In("photo.jpg"), {}}});
    ASSERT_EQ(plan.entries[0].mark, RenameMark::Ok);
    // Renaming straight to a name the file system treats as equal could leave the case unchanged,
    // so the change goes through a temporary name.
    EXPECT_TRUE(plan.entries[0].viaTemp) << "the same name to the file system goes through another";
    ASSERT_EQ(ApplyRenames(plan).status, RenameOutcome::Status::Done);
    EXPECT_EQ(test::Entries(folder_), (std::vector<std::string>{"C.txt", "b.txt", "photo.jpg"}));
    // The content shows it is still the original file, now under the new case.
    EXPECT_EQ(ReadText(In("photo.jpg")), "photo.JPG");

    // "c.TXT" differs from the existing "C.txt" only in case, which this file system ignores.
    plan = PlanRenames({{In("b.txt"), In("c.TXT"), {}}});
    EXPECT_EQ(plan.entries[0].mark, RenameMark::TargetExists) << "C.txt is c.TXT here";
    // Two targets that differ only in case are one name here; the second is marked SimilarTarget
    // and the first stays Ok.
    plan = PlanRenames({{In("photo.jpg"), In("X"), {}}, {In("b.txt"), In("x"), {}}});
    EXPECT_EQ(plan.entries[0].mark, RenameMark::Ok);
    EXPECT_EQ(plan.entries[1].mark, RenameMark::SimilarTarget);
    // Beyond ASCII too: "Ä" and "ä" are one name there.
    plan = PlanRenames({{In("photo.jpg"), In("Ä"), {}}, {In("b.txt"), In("ä"), {}}});
    EXPECT_EQ(plan.entries[0].mark, RenameMark::Ok);
    EXPECT_EQ(plan.entries[1].mark, RenameMark::SimilarTarget);

    // A swap of names that differ only in case.
    plan = PlanRenames({{In("b.txt"), In("B.TXT"), {}}, {In("C.txt"), In("c.txt"), {}}});
    ASSERT_TRUE(plan.Ok());
    ASSERT_EQ(ApplyRenames(plan).status, RenameOutcome::Status::Done);
    EXPECT_EQ(test::Entries(folder_), (std::vector<std::string>{"B.TXT", "c.txt", "photo.jpg"}));
}

} // namespace
} // namespace quellmar
