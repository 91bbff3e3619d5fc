// The SIZE argument alone: accepted forms and their values, refused forms and why.
#include "engine/sizes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace quellmar::cli {
namespace {

// Names a row of a table of cases after its `name` field.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
        return row.param.name;
    }
};

struct SizeCase {
    const char* name;
    const char* text;
    std::uint64_t bytes;
    SizeError error;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ParseSizeTest, GivesTheBytesOrTheReason) {
    const SizeCase& c = GetParam();
    const ParsedSize parsed = ParseSize(c.text);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.bytes, c.bytes);
}

constexpr std::uint64_t kMax = UINT64_MAX;

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseSizeTest,
    ::testing::Values(
        SizeCase{"plain_bytes", "4096", 4096, SizeError::None}, SizeCase{"one_byte", "1", 1, SizeError::None},
        SizeCase{"leading_zeros", "007", 7, SizeError::None},
        SizeCase{"kilobytes", "250K", 256000, SizeError::None},
        SizeCase{"kilobytes_lower", "250k", 256000, SizeError::None},
        SizeCase{"megabytes", "700M", 734003200, SizeError::None},
        SizeCase{"megabytes_lower", "700m", 734003200, SizeError::None},
        SizeCase{"gigabytes", "1G", 1073741824, SizeError::None},
        SizeCase{"gigabytes_lower", "3g", 3221225472, SizeError::None},
        SizeCase{"largest_plain", "18446744073709551615", kMax, SizeError::None},
        SizeCase{"largest_in_gigabytes", "17179869183G", 18446744072635809792u, SizeError::None},
        SizeCase{"empty", "", 0, SizeError::Malformed}, SizeCase{"unit_alone", "M", 0, SizeError::Malformed},
        SizeCase{"unknown_unit", "5T", 0, SizeError::Malformed},
        SizeCase{"two_units", "5KK", 0, SizeError::Malformed},
        SizeCase{"unit_word", "5KB", 0, SizeError::Malformed},
        SizeCase{"unit_first", "K5", 0, SizeError::Malformed},
        SizeCase{"plus_sign", "+5", 0, SizeError::Malformed},
        SizeCase{"minus_sign", "-5", 0, SizeError::Malformed},
        SizeCase{"fraction", "1.5M", 0, SizeError::Malformed},
        SizeCase{"hexadecimal", "0x10", 0, SizeError::Malformed},
        SizeCase{"leading_blank", " 5", 0, SizeError::Malformed},
        SizeCase{"trailing_blank", "5 ", 0, SizeError::Malformed},
        SizeCase{"blank_before_unit", "5 K", 0, SizeError::Malformed},
        SizeCase{"long_and_malformed", "99999999999999999999999x", 0, SizeError::Malformed},
        SizeCase{"zero", "0", 0, SizeError::Zero}, SizeCase{"zero_kilobytes", "0K", 0, SizeError::Zero},
        SizeCase{"many_zeros", "0000G", 0, SizeError::Zero},
        SizeCase{"two_to_the_64", "18446744073709551616", 0, SizeError::TooLarge},
        SizeCase{"far_too_many_digits", "99999999999999999999999", 0, SizeError::TooLarge},
        SizeCase{"overflow_through_kilo", "18014398509481984K", 0, SizeError::TooLarge},
        SizeCase{"overflow_through_giga", "17179869184G", 0, SizeError::TooLarge},
        // 2^54 + 1 K is 2^64 + 1024: a wrapping multiplication would give 1024.
        SizeCase{"overflow_that_would_wrap_small", "18014398509481985K", 0, SizeError::TooLarge}),
    CaseName());

} // namespace
} // namespace quellmar::cli
