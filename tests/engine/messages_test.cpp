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
#include <vector>

namespace quellmar {
namespace {

struct ReasonCase {
    const char* label;
    int err;
    const char* chinese;
};

class ErrorReasonTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ErrorReasonTest, IsChineseWithTheSystemsTextInBrackets) {
    const ReasonCase& c = GetParam();
    const std::string english = sys::ErrorText(c.err);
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

TEST(ErrorReason, AnErrorWithoutAChineseTextGivesItsNumberAndTheSystemsText) {
    const std::string reason = msg::ErrorReason(EDOM);
    EXPECT_EQ(reason, "系统错误 " + std::to_string(EDOM) + "（" + sys::ErrorText(EDOM) + "）");
}

TEST(ErrorReason, AFileThatIsNoRegularFileIsSaidSoWhenItWasToBeOpened) {
    EXPECT_EQ(msg::OpenReason(EINVAL), "不是普通文件（设备、管道或套接字）");
    EXPECT_EQ(msg::OpenReason(ENOENT), msg::ErrorReason(ENOENT));
}

#ifndef _WIN32
// The system's text stays English in a process set to the user's language (the windowed program
// takes the desktop's); the C library here may have no other language installed, and then this
// shows only that switching changes nothing.
TEST(ErrorReason, StaysTheSameInAnyLanguage) {
    const std::string before = msg::ErrorReason(ENOSPC);
    EXPECT_EQ(sys::ErrorText(ENOSPC), "No space left on device");
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old != nullptr ? old : "C";
    for (const char* name : {"zh_CN.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", ""}) {
        if (std::setlocale(LC_ALL, name) == nullptr) {
            continue;
        }
        EXPECT_EQ(msg::ErrorReason(ENOSPC), before) << "in the locale \"" << name << "\"";
    }
    std::setlocale(LC_ALL, saved.c_str());
}
#endif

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
    const char* label;
    std::string text;
    std::string expected;
};

void PrintTo(const ComposedCase& c, std::ostream* os) {
    *os << c.label;
}

class ComposedTextTest : public ::testing::TestWithParam<ComposedCase> {};

TEST_P(ComposedTextTest, ReadsAsWritten) {
    EXPECT_EQ(GetParam().text, GetParam().expected);
}

const std::string kMissing = msg::ErrorReason(ENOENT);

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
                     "校验和文件相符：/d/a\\x1b.sha256"}),
    [](const ::testing::TestParamInfo<ComposedCase>& row) { return std::string(row.param.label); });

// A split plan's refusal in the words both front ends show, by how the split was asked for.
struct RefusalCase {
    const char* label;
    SplitCheck check;
    SplitAsked asked;
    std::string text;
    std::string detail;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.label;
}

class SplitRefusalTextTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SplitRefusalTextTest, SaysWhyInTheCatalogueWords) {
    const RefusalCase& c = GetParam();
    SplitPlan plan;
    plan.check = c.check;
    plan.sourceError = ENOENT;
    plan.srcLen = 10;
    plan.unitSize = 2;
    plan.count = 300;
    const std::optional<Shown> shown = SplitRefusalText(plan, "/d/a\nb", c.asked);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->text, c.text);
    EXPECT_EQ(shown->detail, c.detail);
}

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
    VerifyReport report = VerifyReportOf(found, true, "", "/d/a");
    EXPECT_EQ(report.verdict, msg::kVerifyGood);
    EXPECT_EQ(report.digest, msg::DigestLine(std::string(64, '0')));
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_EQ(report.lines[0].kind, ReportLine::Kind::Fact);
    EXPECT_EQ(report.lines[0].text, msg::SidecarMatches("/d/a.sha256"));
    EXPECT_EQ(report.lines[1].text, msg::SameAsOriginal("/d/a"));

    found.sidecarCheck = VerifyResult::SidecarCheck::Mismatch;
    report = VerifyReportOf(found, false, "x", "/d/a");
    EXPECT_EQ(report.verdict, msg::kVerifyBad);
    ASSERT_EQ(report.lines.size(), 1u) << "a check that failed tells no sameness";
    EXPECT_EQ(report.lines[0].kind, ReportLine::Kind::Problem);
    EXPECT_EQ(report.lines[0].text, msg::SidecarDiffers("/d/a.sha256"));

    found.sidecarCheck = VerifyResult::SidecarCheck::NoLine;
    report = VerifyReportOf(found, true, "", "");
    EXPECT_EQ(report.lines[0].kind, ReportLine::Kind::Note);

    found.sidecarCheck = VerifyResult::SidecarCheck::Unusable;
    found.sidecarProblem = msg::SidecarTooLarge("/d/a.sha256");
    EXPECT_TRUE(VerifyReportOf(found, false, found.sidecarProblem, "").lines.empty());
    report = VerifyReportOf(found, false, "another difference", "");
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_EQ(report.lines[0].text, found.sidecarProblem);
}

} // namespace
} // namespace quellmar
