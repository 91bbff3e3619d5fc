// The reasons the messages give for a failure: Chinese for every error a user can meet, with the
// system's English text in brackets, the same whatever language the process was set to; and the
// progress texts a display builds from an operation's steps.
#include "engine/ops/present.h"
#include "engine/platform/sysfile.h"
#include "engine/text/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quellmar {
namespace {

// One row of the error table. The label becomes the test's name through the lambda at the
// instantiation, and the Chinese text is what must come before the bracketed system text.
struct ReasonCase {
    const char* label;
    int err;
    const char* chinese;
};

class ErrorReasonTest : public ::testing::TestWithParam<ReasonCase> {};

// ErrorReason is expected to be exactly the Chinese text followed by sys::ErrorText in full-width
// brackets. For ENOENT that is "文件或文件夹不存在" + "（" + the system's text + "）". The brackets are
// full-width characters, not ASCII parentheses.
TEST_P(ErrorReasonTest, IsChineseWithTheSystemsTextInBrackets) {
    const ReasonCase& c = GetParam();
    const std::string english = sys::ErrorText(c.err);
    // With an empty system text the comparison below would still pass on the Chinese part and
    // empty brackets, so the test stops here rather than prove nothing about the bracketed part.
    ASSERT_FALSE(english.empty());
    EXPECT_EQ(msg::ErrorReason(c.err), std::string(c.chinese) + "（" + english + "）");
}

// The errors the users met, and the others the engine passes on.
INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorReasonTest,
    ::testing::Values(
        ReasonCase{"Missing", ENOENT, "文件或文件夹不存在"}, ReasonCase{"Denied", EACCES, "没有访问权限"},
        ReasonCase{"DiskFull", ENOSPC, "磁盘空间不足"}, ReasonCase{"Exists", EEXIST, "文件已存在"},
        ReasonCase{"Folder", EISDIR, "这是一个文件夹"}, ReasonCase{"NameTooLong", ENAMETOOLONG, "文件名太长"},
        ReasonCase{"Invalid", EINVAL, "参数无效"},
        ReasonCase{"NotAFolder", ENOTDIR, "路径中有一部分不是文件夹"},
        ReasonCase{"ReadOnly", EROFS, "文件系统是只读的"},
        ReasonCase{"TooLarge", EFBIG, "文件太大，超出了文件系统或系统设定的限制"},
        ReasonCase{"InputOutput", EIO, "输入/输出错误（磁盘或设备可能有故障）"},
        ReasonCase{"Busy", EBUSY, "文件正被另一个程序使用"},
        ReasonCase{"Cancelled", ECANCELED, "操作已取消"}),
    [](const ::testing::TestParamInfo<ReasonCase>& row) { return std::string(row.param.label); });

// EDOM has no row in the table above. It shows the fallback: "系统错误 ", the decimal errno value,
// then the same bracketed system text.
TEST(ErrorReason, AnErrorWithoutAChineseTextGivesItsNumberAndTheSystemsText) {
    const std::string reason = msg::ErrorReason(EDOM);
    EXPECT_EQ(reason, "系统错误 " + std::to_string(EDOM) + "（" + sys::ErrorText(EDOM) + "）");
}

// OpenReason gives its own text for EINVAL, where opening met something that is not a regular
// file. For ENOENT it hands the error on to ErrorReason unchanged.
TEST(ErrorReason, AFileThatIsNoRegularFileIsSaidSoWhenItWasToBeOpened) {
    EXPECT_EQ(msg::OpenReason(EINVAL), "不是普通文件（设备、管道或套接字）");
    EXPECT_EQ(msg::OpenReason(ENOENT), msg::ErrorReason(ENOENT));
}

#ifndef _WIN32
// The system's text stays English in a process set to the user's language (the windowed program
// takes the desktop's); the C library here may have no other language installed, and then this
// shows only that switching changes nothing.
TEST(ErrorReason, StaysTheSameInAnyLanguage) {
    // Taken in the locale the test starts in, and compared against after each switch below.
    const std::string before = msg::ErrorReason(ENOSPC);
    EXPECT_EQ(sys::ErrorText(ENOSPC), "No space left on device");
    // A null name only queries the current locale. The returned string may be null, hence the "C"
    // fallback, and it may be overwritten by the next setlocale call, so it is copied before any
    // switch.
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old != nullptr ? old : "C";
    // The empty name selects the locale from the environment, so at least that switch usually
    // succeeds even where no named locale is installed.
    for (const char* name : {"zh_CN.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", ""}) {
        // A locale that is not installed makes setlocale return null and leaves the locale
        // unchanged, so that name is skipped rather than failed.
        if (std::setlocale(LC_ALL, name) == nullptr) {
            continue;
        }
        EXPECT_EQ(msg::ErrorReason(ENOSPC), before) << "in the locale \"" << name << "\"";
    }
    // The locale is process-wide. Restoring it keeps the later tests in this binary from running
    // under whichever locale the loop set last.
    std::setlocale(LC_ALL, saved.c_str());
}
#endif

// The "第 n 步，共 m 步：" prefix appears only when the total exceeds one: (1, 1) gives the bare phase
// text. RunStatus puts "进度 45%：" in front of any step text.
TEST(StepText, NamesTheStepAmongTheStepsOnlyWhenThereAreSeveral) {
    EXPECT_EQ(msg::StepText(2, 3, Phase::ReadBack), "第 2 步，共 3 步：正在读回校验");
    EXPECT_EQ(msg::StepText(1, 2, Phase::Copy), "第 1 步，共 2 步：正在复制");
    EXPECT_EQ(msg::StepText(1, 1, Phase::ReadBack), "正在读回校验");
    EXPECT_EQ(msg::StepText(1, 4, Phase::Rebuild), "第 1 步，共 4 步：正在由恢复文件重建单元文件");
    EXPECT_EQ(msg::RunStatus(45, msg::StepText(3, 3, Phase::ReadBack)),
              "进度 45%：第 3 步，共 3 步：正在读回校验");
}

// The texts the operations compose, word for word: each path quoted, with a control character
// or a byte that is not UTF-8 shown as \xNN, never passed to a terminal or a window as it is.
struct ComposedCase {
    // The label names the case in test output; the other two fields are compared byte for byte.
    const char* label;
    // Built by calling the message function while the parameter list is assembled, not inside the
    // test body.
    std::string text;
    std::string expected;
};

// googletest prints a parameter with this overload in test names and failures. Printing only the
// label keeps raw control bytes of the texts out of that output.
void PrintTo(const ComposedCase& c, std::ostream* os) {
    *os << c.label;
}

class ComposedTextTest : public ::testing::TestWithParam<ComposedCase> {};

// The function under test already ran when the case was built, so the body only compares the two
// strings.
TEST_P(ComposedTextTest, ReadsAsWritten) {
    EXPECT_EQ(GetParam().text, GetParam().expected);
}

// Defined above the instantiation so it holds the ENOENT reason before the cases that append it
// are built. Every "cannot open" or "write failed" expectation ends with it.
const std::string kMissing = msg::ErrorReason(ENOENT);

// The Quoted case shows the escaping rule. The newline becomes \x0a, the escape byte \x1b, and the
// lone 0xff byte, which is not UTF-8, \xff. The printable characters are kept, and the whole is
// wrapped in curly quotes.
INSTANTIATE_TEST_SUITE_P(
    Operations, ComposedTextTest,
    ::testing::Values(
        ComposedCase{"Quoted", msg::Quoted("a\nb\x1b[31m\xff.bin"), "“a\\x0ab\\x1b[31m\\xff.bin”"},
        ComposedCase{"CannotOpen", msg::CannotOpen(msg::kKindSource, "/d/a.bin", ENOENT),
                     "无法打开源文件“/d/a.bin”：" + kMissing},
        ComposedCase{"WriteFailedWithoutKind", msg::WriteFailed({}, "/d/a.bin", ENOENT),
                     "写入“/d/a.bin”失败：" + kMissing},
        ComposedCase{"CannotSetModeOfAKind", msg::CannotSetMode("/d/a.sha256", ENOENT, msg::kKindChecksum),
                     "无法设置校验和文件“/d/a.sha256”的权限：" + kMissing},
        ComposedCase{"UnitLargerThanSource", msg::UnitLargerThanSource(2048, "/d/a.bin", 1000),
                     "单元大小 2048 字节大于源文件“/d/a.bin”的 1000 字节"},
        ComposedCase{"ShrankDuring", msg::ShrankDuring(msg::kKindMember, "a.fs01", msg::kJoining),
                     "单元文件“a.fs01”在合并过程中变短了"},
        ComposedCase{"ReadBackMismatchAt",
                     msg::ReadBackMismatchAt(msg::kKindOutput, "/d/a.bin", 77, msg::kKindMember),
                     "校验失败：合并后的文件“/d/a.bin”在偏移 77 处读回的数据与单元文件不符"},
        ComposedCase{"MemberDiffersFromOriginal",
                     msg::MemberDiffersFromOriginal("a.fs01", 508, "a.bin", 1500),
                     "单元文件“a.fs01”在偏移 508 处与原文件“a.bin”（偏移 1500）不符"},
        ComposedCase{"MemberOfOtherSet", msg::MemberOfOtherSet("a.fs01", 4, "a.fs00", 3),
                     "单元文件“a.fs01”所属的一组最后序号为 4，与“a.fs00”的 3 不符（不是同一组单元文件）"},
        ComposedCase{"MemberShort", msg::MemberShort("a.fs01", 900, 1000),
                     "单元文件“a.fs01”的数据长度为 900 字节，应为 1000 字节（单元文件不完整或被修改了）"},
        ComposedCase{"ChecksumDiffers", msg::ChecksumDiffers(msg::kJoinedData, "a.sha256"),
                     "校验和不符：合并的数据与校验和文件“a.sha256”中的校验和不同"},
        ComposedCase{"SourceUnreadableDetail", msg::SourceUnreadableDetail("/d/a\tb", EINVAL),
                     "“/d/a\\x09b”：不是普通文件（设备、管道或套接字）"},
        ComposedCase{"MemberRebuiltForJoin", msg::MemberRebuiltForJoin("/d/a.fs01"),
                     "已由恢复文件重建单元文件 “/d/a.fs01”"},
        ComposedCase{"SidecarMatches", msg::SidecarMatches("/d/a\x1b.sha256"),
                     "校验和文件相符：/d/a\\x1b.sha256"},
        ComposedCase{"SplitDoneWithRecoveryFiles", msg::SplitDone(3, "/d", "a.sha256", false, 2),
                     "分割完成：3 个单元文件和 2 个恢复文件已写入 /d，校验和文件 a.sha256"},
        ComposedCase{"SplitDoneWithoutRecoveryFiles", msg::SplitDone(3, "/d", "", true),
                     "分割完成：3 个单元文件已写入 /d；源文件已删除"},
        ComposedCase{"RecoveryMenuTextNone", msg::RecoveryMenuText(0), "分割时写入恢复文件(&E)…"},
        ComposedCase{"RecoveryMenuTextCount", msg::RecoveryMenuText(2), "分割时写入恢复文件：2 个(&E)…"},
        ComposedCase{"JoinRebuiltMembers", msg::JoinRebuiltMembers({"/d/a.fs01", "/d/a\n.fs03"}),
                     "已由恢复文件重建：“/d/a.fs01”、“/d/a\\x0a.fs03”"},
        // The check of a set with a record of its members.
        ComposedCase{"MemberDamaged", msg::MemberDamaged("x.fs02", msg::kContentMismatch, true),
                     "单元文件 “x.fs02”：已损坏（内容与记录的 SHA-256 不符），可由恢复文件重建"},
        ComposedCase{"MemberDamagedNotRebuildable",
                     msg::MemberDamaged("x.fs02", "长度为 1 字节，应为 5 字节", false),
                     "单元文件 “x.fs02”：已损坏（长度为 1 字节，应为 5 字节）"},
        ComposedCase{"MemberMissing", msg::MemberMissing("x.fs00", false), "单元文件 “x.fs00”：丢失"},
        ComposedCase{"MemberMissingRebuildable", msg::MemberMissing("x.fs00", true),
                     "单元文件 “x.fs00”：丢失，可由恢复文件重建"},
        ComposedCase{"MemberElsewhere", msg::MemberElsewhere("x.fs01", "x (1).fs01"),
                     "单元文件 “x.fs01”：以“x (1).fs01”的名字找到"},
        ComposedCase{"MembersIntact", msg::MembersIntact(12), "12 个单元文件完好"},
        ComposedCase{"WholeWithMembersElsewhere", msg::WholeWithMembersElsewhere(2),
                     "这组单元文件完整，其中 2 个单元文件是在别的文件名下按内容找到的"},
        ComposedCase{"MembersLost", msg::MembersLost(1, 2), "单元文件不完整：丢失 1 个，损坏 2 个"},
        ComposedCase{"MembersLostOnlyMissing", msg::MembersLost(3, 0), "单元文件不完整：丢失 3 个"},
        ComposedCase{"MembersLostOnlyDamaged", msg::MembersLost(0, 1), "单元文件不完整：损坏 1 个"},
        ComposedCase{"RecoveryEnough", msg::RecoveryEnough(2),
                     "可用的恢复文件有 2 个，足以重建丢失或损坏的单元文件"},
        ComposedCase{"RecoveryShort", msg::RecoveryShort(1, 2),
                     "可用的恢复文件有 1 个，还需要 2 个才能重建丢失或损坏的单元文件"}),
    [](const ::testing::TestParamInfo<ComposedCase>& row) { return std::string(row.param.label); });

// A split plan's refusal in the words both front ends show, by how the split was asked for.
struct RefusalCase {
    // Which refusal the plan carries. The same check can yield different words depending on
    // `asked`.
    const char* label;
    SplitCheck check;
    // How the user asked: an empty size field, a zero size, or a number of parts. The cases below
    // set these fields with designated initialisers.
    SplitAsked asked;
    std::string text;
    // The second line shown under the text. It is empty where the refusal needs none.
    std::string detail;
};

// Prints only the label, for the same reason as ComposedCase's printer.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class SplitRefusalTextTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SplitRefusalTextTest, SaysWhyInTheCatalogueWords) {
    const RefusalCase& c = GetParam();
    // Every case shares one plan. Only `check` differs, so the numbers below feed whichever
    // message a case expects.
    SplitPlan plan;
    plan.check = c.check;
    plan.sourceError = ENOENT;
    // These values reappear in the expectations: PartsImpossible(10, 6, 2, 300) and
    // TooManyMembersDetail(300).
    plan.srcLen = 10;
    plan.unitSize = 2;
    plan.count = 300;
    // The path contains a newline, so the SourceUnreadable detail also shows that the path is
    // escaped as \x0a.
    const std::optional<Shown> shown = SplitRefusalText(plan, "/d/a\nb", c.asked);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->text, c.text);
    EXPECT_EQ(shown->detail, c.detail);
}

// The rows show how `asked` refines a check. UnitSizeInvalid gives kUnitSizeMissing when the field
// was empty and kUnitSizeInvalid otherwise. UnitTooLarge gives kUnitSizeZero for a zero size.
// TooManyMembers has a detail with the count only when a size, not a number of parts, was asked.
INSTANTIATE_TEST_SUITE_P(
    Checks, SplitRefusalTextTest,
    ::testing::Values(RefusalCase{"Conditions", SplitCheck::Conditions, {}, msg::kSplitConditions, ""},
                      RefusalCase{"SourceUnreadable",
                                  SplitCheck::SourceUnreadable,
                                  {},
                                  msg::kSourceUnreadable,
                                  "“/d/a\\x0ab”：" + msg::ErrorReason(ENOENT)},
                      RefusalCase{"NoSizeGiven",
                                  SplitCheck::UnitSizeInvalid,
                                  {.sizeEmpty = true, .sizeZero = false, .parts = std::nullopt},
                                  msg::kUnitSizeMissing,
                                  ""},
                      RefusalCase{"NoSize", SplitCheck::UnitSizeInvalid, {}, msg::kUnitSizeInvalid, ""},
                      RefusalCase{"SizeZero",
                                  SplitCheck::UnitTooLarge,
                                  {.sizeEmpty = false, .sizeZero = true, .parts = std::nullopt},
                                  msg::kUnitSizeZero,
                                  ""},
                      RefusalCase{"SizeTooLarge", SplitCheck::UnitTooLarge, {}, msg::kUnitSizeTooLarge, ""},
                      RefusalCase{"TooManyMembersOfASize",
                                  SplitCheck::TooManyMembers,
                                  {},
                                  msg::MaxMembers(),
                                  msg::TooManyMembersDetail(300)},
                      RefusalCase{
                          "TooManyParts", SplitCheck::TooManyMembers, {.parts = 300}, msg::MaxMembers(), ""},
                      RefusalCase{"PartsImpossible",
                                  SplitCheck::PartsImpossible,
                                  {.parts = 6},
                                  msg::PartsImpossible(10, 6, 2, 300),
                                  ""}),
    [](const ::testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.label); });

// A default-built plan is one that goes ahead, so there is no text to show and the optional is
// empty.
TEST(SplitRefusalText, NoneForAPlanThatGoesAhead) {
    EXPECT_FALSE(SplitRefusalText(SplitPlan{}, "a", {}).has_value());
}

// The lines beneath a check's verdict: the checksum file's verdict as a fact, a problem or a
// note, and a reason about the checksum file not told twice.
TEST(VerifyReportOf, TellsTheChecksumFileAndTheOriginal) {
    VerifyResult found;
    found.digest = Digest{};
    found.sidecar = "/d/a.sha256";
    found.sidecarCheck = VerifyResult::SidecarCheck::Match;
    found.compared = true;
    // Arguments: the result, whether the check passed, the operation's reason for failing, and the
    // original's path. A non-empty original with `compared` set adds the sameness line.
    VerifyReport report = VerifyReportOf(found, true, "", "/d/a");
    EXPECT_EQ(report.verdict, msg::kVerifyGood);
    EXPECT_EQ(report.digest, msg::DigestLine(std::string(64, '0')));
    // A Fact line for the matching checksum file, then the line naming the original.
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_EQ(report.lines[0].kind, ReportLine::Kind::Fact);
    EXPECT_EQ(report.lines[0].text, msg::SidecarMatches("/d/a.sha256"));
    EXPECT_EQ(report.lines[1].text, msg::SameAsOriginal("/d/a"));

    found.sidecarCheck = VerifyResult::SidecarCheck::Mismatch;
    // A failed check with a mismatch gives kVerifyBad and a single Problem line, although
    // `compared` is still set. The sameness line needs a passed check.
    report = VerifyReportOf(found, false, "x", "/d/a");
    EXPECT_EQ(report.verdict, msg::kVerifyBad);
    ASSERT_EQ(report.lines.size(), 1u) << "a check that failed tells no sameness";
    EXPECT_EQ(report.lines[0].kind, ReportLine::Kind::Problem);
    EXPECT_EQ(report.lines[0].text, msg::SidecarDiffers("/d/a.sha256"));

    // A checksum file with no line for this data is a Note, not a problem.
    found.sidecarCheck = VerifyResult::SidecarCheck::NoLine;
    report = VerifyReportOf(found, true, "", "");
    EXPECT_EQ(report.lines[0].kind, ReportLine::Kind::Note);

    // An unusable checksum file reports its own problem text as the line.
    found.sidecarCheck = VerifyResult::SidecarCheck::Unusable;
    found.sidecarProblem = msg::SidecarTooLarge("/d/a.sha256");
    // That line is dropped when the operation's reason is the same text, since it would otherwise
    // be told twice.
    EXPECT_TRUE(VerifyReportOf(found, false, found.sidecarProblem, "").lines.empty());
    report = VerifyReportOf(found, false, "another difference", "");
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_EQ(report.lines[0].text, found.sidecarProblem);

    // A mismatch with the checksum file that is the operation's own reason is not told again.
    found.sidecarCheck = VerifyResult::SidecarCheck::Mismatch;
    // The rule also holds for a mismatch: when the reason is the ChecksumDiffers text, no
    // checksum-file line is added.
    EXPECT_TRUE(VerifyReportOf(found, false, msg::ChecksumDiffers(msg::kMemberData, "/d/a.sha256"), "")
                    .lines.empty());
}

// The words of a repair, for the command line and the window alike: what was done, or why not, and
// the notes beside it kept apart from the verdict.
struct RepairCase {
    const char* label;
    // The operation's return code: 0, or an error code such as ERR_FAIL, ERR_UNIT_MISSING or
    // ERR_CANCELLED.
    int result;
    RepairResult repaired;
    // Compared field by field in the test, so a failure names the field that differs.
    RepairReport expected;
};

void PrintTo(const RepairCase& c, std::ostream* os) {
    *os << c.label;
}

class RepairReportTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(RepairReportTest, SaysWhatWasDoneOrWhyNot) {
    const RepairCase& c = GetParam();
    // The reason passed in must surface only in the failure rows. Successful and cancelled rows
    // expect an empty reason.
    const RepairReport report = RepairReportOf(c.repaired, c.result, "the reason");
    EXPECT_EQ(report.found, c.expected.found);
    EXPECT_EQ(report.verdict, c.expected.verdict);
    EXPECT_EQ(report.reason, c.expected.reason);
    EXPECT_EQ(report.done, c.expected.done);
    EXPECT_EQ(report.notes, c.expected.notes);
}

using Lines = std::vector<std::string>;

// Builds a repair result with empty notes, no missing record and an empty notOnDisk text unless a
// case gives them.
RepairResult Repaired(Lines rebuilt, Lines rewritten, Lines notes = {}, bool noRecord = false,
                      std::string notOnDisk = {}) {
    RepairResult repaired;
    repaired.rebuilt = std::move(rebuilt);
    repaired.rewritten = std::move(rewritten);
    repaired.notes = std::move(notes);
    repaired.noRecord = noRecord;
    repaired.notOnDisk = std::move(notOnDisk);
    return repaired;
}

// Takes the report's fields in the order the test compares them.
RepairReport Report(Lines found, std::string verdict, std::string reason, Lines done, Lines notes) {
    RepairReport report;
    report.found = std::move(found);
    report.verdict = std::move(verdict);
    report.reason = std::move(reason);
    report.done = std::move(done);
    report.notes = std::move(notes);
    return report;
}

// On success the verdict counts rebuilt and rewritten files: RepairDone(1, 2) for one member and
// two recovery files. `done` lists the rebuilt members first, then the rewritten recovery files,
// and the result's notes go to `found`. noRecord adds kNoMemberChecksums and notOnDisk adds its
// text, both as notes. A cancelled repair lists nothing it rebuilt and gives no reason.
INSTANTIATE_TEST_SUITE_P(
    Repair, RepairReportTest,
    ::testing::Values(
        RepairCase{"Rebuilt", 0, Repaired({"/d/a.fs01"}, {"/d/a.fsr0", "/d/a.fsr1"}, {"n"}),
                   Report({"n"}, msg::RepairDone(1, 2), "",
                          {msg::MemberRebuilt("/d/a.fs01"), msg::RecoveryRewritten("/d/a.fsr0"),
                           msg::RecoveryRewritten("/d/a.fsr1")},
                          {})},
        RepairCase{"NothingToDo", 0, Repaired({}, {}), Report({}, msg::kRepairNothing, "", {}, {})},
        RepairCase{"NothingRecorded", 0, Repaired({}, {}, {}, true),
                   Report({}, msg::kRepairNothing, "", {}, {msg::kNoMemberChecksums})},
        RepairCase{"NotOnDisk", 0, Repaired({"/d/a.fs00"}, {}, {}, false, "x"),
                   Report({}, msg::RepairDone(1, 0), "", {msg::MemberRebuilt("/d/a.fs00")}, {"x"})},
        RepairCase{"TooFewRecoveryFiles", ERR_FAIL, Repaired({}, {}, {"n"}),
                   Report({"n"}, msg::kRepairFailed, "the reason", {}, {})},
        RepairCase{"MemberMissing", ERR_UNIT_MISSING, Repaired({}, {}),
                   Report({}, msg::kRepairFailed, "the reason", {}, {})},
        RepairCase{"Cancelled", ERR_CANCELLED, Repaired({"/d/a.fs01"}, {}),
                   Report({}, msg::kRepairCancelled, "", {}, {})}),
    [](const ::testing::TestParamInfo<RepairCase>& row) { return std::string(row.param.label); });

// A join tells the members it rebuilt in one line, then each it read under another name.
TEST(JoinRecoveredLines, TellsTheRebuiltMembersThenThoseFoundElsewhere) {
    JoinResult joined;
    // A join that rebuilt nothing and found nothing elsewhere adds no lines.
    EXPECT_TRUE(JoinRecoveredLines(joined).empty());
    joined.foundElsewhere = {"f1", "f2"};
    EXPECT_EQ(JoinRecoveredLines(joined), (std::vector<std::string>{"f1", "f2"}));
    // All rebuilt members share one line, joined with "、". That line comes before the
    // found-elsewhere lines, which pass through in their order.
    joined.rebuilt = {"/d/a.fs01", "/d/a.fs02"};
    EXPECT_EQ(JoinRecoveredLines(joined),
              (std::vector<std::string>{"已由恢复文件重建：“/d/a.fs01”、“/d/a.fs02”", "f1", "f2"}));
}

// With a record of the members: a line per member not intact, in order, how many are intact, and
// what the recovery files can do for the lost ones.
struct MemberLinesCase {
    const char* label;
    // Compared in order: a line per member not intact, following this list.
    std::vector<VerifyResult::MemberVerdict> members;
    VerifyResult::Record record;
    // Copied into usableRecovery, while `needed` goes to recoveryNeeded. Together they choose the
    // closing line about the recovery files.
    std::uint32_t usable;
    std::uint32_t needed;
    bool passed;
    // Expected kind and text of each report line, in order.
    std::vector<std::pair<ReportLine::Kind, std::string>> lines;
};

void PrintTo(const MemberLinesCase& c, std::ostream* os) {
    *os << c.label;
}

class MemberLinesTest : public ::testing::TestWithParam<MemberLinesCase> {};

TEST_P(MemberLinesTest, NameEveryMemberNotIntact) {
    const MemberLinesCase& c = GetParam();
    VerifyResult found;
    found.members = c.members;
    found.record = c.record;
    found.usableRecovery = c.usable;
    found.recoveryNeeded = c.needed;
    // A passed check gets an empty reason. The original's path is empty, so no sameness line is
    // added to the count.
    const VerifyReport report = VerifyReportOf(found, c.passed, c.passed ? "" : "reason", "");
    ASSERT_EQ(report.lines.size(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        // The streamed index names which line differs when the kinds or texts disagree.
        EXPECT_EQ(report.lines[i].kind, c.lines[i].first) << i;
        EXPECT_EQ(report.lines[i].text, c.lines[i].second) << i;
    }
}

using MV = VerifyResult::MemberVerdict;
using K = ReportLine::Kind;
// Going by the cases below: the index, the member's path, its state, the path it was found under,
// the damage text, and whether it can be rebuilt.
const MV kIntact0{0, "/d/x.fs00", MV::State::Intact, "", "", false};
const MV kIntact3{3, "/d/x.fs03", MV::State::Intact, "", "", false};

// Member lines name only the file name, so /d/x.fs01 becomes x.fs01. Damaged and missing members
// are Problems, and one found elsewhere is a Note. Then come the intact count and the closing
// line. That line is a Fact when the usable recovery files suffice, and a Problem when more are
// needed. It is kNoRecoveryToRebuild when there are none, and the found-elsewhere note when a
// passed set is whole thanks to such a member.
INSTANTIATE_TEST_SUITE_P(
    Reports, MemberLinesTest,
    ::testing::Values(
        MemberLinesCase{"AllIntact",
                        {kIntact0, kIntact3},
                        VerifyResult::Record::Sidecar,
                        0,
                        0,
                        true,
                        {{K::Fact, "2 个单元文件完好"}}},
        MemberLinesCase{"Rebuildable",
                        {kIntact0,
                         {1, "/d/x.fs01", MV::State::Damaged, "", "P", true},
                         {2, "/d/x.fs02", MV::State::Missing, "", "", true},
                         kIntact3},
                        VerifyResult::Record::RecoveryFiles,
                        2,
                        0,
                        false,
                        {{K::Problem, "单元文件 “x.fs01”：已损坏（P），可由恢复文件重建"},
                         {K::Problem, "单元文件 “x.fs02”：丢失，可由恢复文件重建"},
                         {K::Fact, "2 个单元文件完好"},
                         {K::Fact, "可用的恢复文件有 2 个，足以重建丢失或损坏的单元文件"}}},
        MemberLinesCase{"TooFewRecoveryFiles",
                        {kIntact0,
                         {1, "/d/x.fs01", MV::State::Missing, "", "", false},
                         {2, "/d/x.fs02", MV::State::Missing, "", "", false},
                         kIntact3},
                        VerifyResult::Record::RecoveryFiles,
                        1,
                        1,
                        false,
                        {{K::Problem, "单元文件 “x.fs01”：丢失"},
                         {K::Problem, "单元文件 “x.fs02”：丢失"},
                         {K::Fact, "2 个单元文件完好"},
                         {K::Problem, "可用的恢复文件有 1 个，还需要 1 个才能重建丢失或损坏的单元文件"}}},
        MemberLinesCase{"NoRecoveryFiles",
                        {kIntact0, {1, "/d/x.fs01", MV::State::Damaged, "", "P", false}},
                        VerifyResult::Record::Sidecar,
                        0,
                        1,
                        false,
                        {{K::Problem, "单元文件 “x.fs01”：已损坏（P）"},
                         {K::Fact, "1 个单元文件完好"},
                         {K::Note, msg::kNoRecoveryToRebuild}}},
        MemberLinesCase{"WholeThanksToAMemberFoundElsewhere",
                        {kIntact0, {1, "/d/x.fs01", MV::State::FoundElsewhere, "/d/x (1).fs01", "", false}},
                        VerifyResult::Record::Sidecar,
                        0,
                        0,
                        true,
                        {{K::Note, "单元文件 “x.fs01”：以“x (1).fs01”的名字找到"},
                         {K::Fact, "1 个单元文件完好"},
                         {K::Note, "这组单元文件完整，其中 1 个单元文件是在别的文件名下按内容找到的"}}}),
    [](const ::testing::TestParamInfo<MemberLinesCase>& row) { return std::string(row.param.label); });

} // namespace
} // namespace quellmar
