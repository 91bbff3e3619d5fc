// The rows of tests/winapi/profile_cases.h, whose results the Windows private-profile functions
// give (profile_probe checks them against those functions), run through the engine's reader and
// writer on real files: the engine gives the same results, including the rows where Wine
// differs from the documented behaviour.
#include "engine/text/inifile.h"
#include "tests/winapi/profile_cases.h"
#include "testutil.h"

#include <optional>
#include <ostream>
#include <string>

namespace quellmar {
namespace profile {

void PrintTo(const Case& row, std::ostream* os) {
    *os << row.label;
}

} // namespace profile

namespace {

using test::ReadText;
using test::WriteText;

class ProfileTable : public test::TempDirTest, public ::testing::WithParamInterface<profile::Case> {};

TEST_P(ProfileTable, EngineGivesThePlatformsResult) {
    const profile::Case& row = GetParam();
    const std::string file = Path("settings.ini");
    WriteText(file, row.file);
    if (row.op == profile::Op::Read) {
        const std::optional<std::string> expected =
            row.expected == nullptr ? std::nullopt : std::optional<std::string>(row.expected);
        EXPECT_EQ(ini::ReadValue(file, row.section, row.key), expected);
    } else {
        ASSERT_EQ(ini::WriteValue(file, row.section, row.key, row.value), 0);
        EXPECT_EQ(ReadText(file), row.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ProfileTable, ::testing::ValuesIn(profile::kCases), test::LabelName());

} // namespace
} // namespace quellmar
