// The reasons the messages give for a failure: Chinese for every error a user can meet, with the
// system's English text in brackets, the same whatever language the process was set to; and the
// progress texts a display builds from an operation's steps.
#include "engine/platform/sysfile.h"
#include "engine/text/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>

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
    EXPECT_EQ(msg::RunStatus(45, msg::StepText(3, 3, Phase::ReadBack)),
              "进度 45%：第 3 步，共 3 步：正在读回校验");
}

} // namespace
} // namespace quellmar
