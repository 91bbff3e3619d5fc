// Unit sizes as people write them: the command line's SIZE, the split page's size box, and the
// core both use. Accepted forms give their exact value; refused forms say why, and a size never
// wraps around 2^64.
#include "engine/format/unitfile.h"
#include "engine/text/sizes.h"
#include "testutil.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar {
namespace {

using test::PrintTo;

// One expected outcome per row, shared by the command-line parser and the size-box parser; every
// refused row expects 0 bytes, so a refusal must also leave the byte count at 0.
struct SizeCase {
    const char* label;
    const char* text;
    std::uint64_t bytes;
    SizeError error;
};

// 2^64 - 1, the largest size a uint64_t holds; the box's largest typed value below is kMax - 1023,
// that is 2^64 - 1024.
constexpr std::uint64_t kMax = UINT64_MAX;

// ---------------------------------------------------------------------------------------------
// The command line's SIZE: bytes, or a number with K, M or G.

class ParseSizeArgumentTest : public ::testing::TestWithParam<SizeCase> {};

// Both fields are compared on every row, so an accepted size must report SizeError::None and a
// refused one must report no bytes.
TEST_P(ParseSizeArgumentTest, GivesTheBytesOrTheReason) {
    const SizeCase& c = GetParam();
    const ParsedSize parsed = ParseSizeArgument(c.text);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.bytes, c.bytes);
}

// Units are powers of 1024 in either case: "250K" is 250 × 1024 = 256000 and "700M" is 700 ×
// 1048576 = 734003200. "17179869183G" is (2^34 - 1) × 2^30 = 2^64 - 2^30 and still fits, while
// 2^34 G does not. A bad character outranks overflow ("…999x" is Malformed, not TooLarge), and any
// count of zeros with a unit is Zero.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseSizeArgumentTest,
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
    test::LabelName());

// ---------------------------------------------------------------------------------------------
// The split page's size box: an item's text, or a typed number of KB.

class ParseSizeBoxTextTest : public ::testing::TestWithParam<SizeCase> {};

// The box parser is held to the same two-field rule; its accepted texts are the presets exactly as
// listed, or bare digits counted in KB.
TEST_P(ParseSizeBoxTextTest, GivesTheBytesOrTheReason) {
    const SizeCase& c = GetParam();
    const ParsedSize parsed = ParseSizeBoxText(c.text);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.bytes, c.bytes);
}

// A typed number is multiplied by 1024: "0064" gives 64 × 1024 = 65536. A preset's trailing note
// is part of its text, and " 4095 MB (FAT32)" gives 4095 × 1048576 = 4293918720.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSizeBoxTextTest,
    ::testing::Values(SizeCase{"preset_100_kb", " 100 KB", 102400, SizeError::None},
                      SizeCase{"preset_1_mb", " 1 MB", 1048576, SizeError::None},
                      SizeCase{"preset_700_mb", " 700 MB", 734003200, SizeError::None},
                      SizeCase{"preset_fat32", " 4095 MB (FAT32)", 4293918720, SizeError::None},
                      SizeCase{"preset_mail", " 25 MB (邮件附件)", 26214400, SizeError::None},
                      SizeCase{"preset_cd", " 650 MB (CD)", 681574400, SizeError::None},
                      SizeCase{"preset_dvd", " 4482 MB (DVD)", 4699717632, SizeError::None},
                      SizeCase{"typed_kilobytes", "100", 102400, SizeError::None},
                      SizeCase{"typed_one_kilobyte", "1", 1024, SizeError::None},
                      SizeCase{"typed_leading_zeros", "0064", 65536, SizeError::None},
                      // The largest number of KB that fits: 2^54 - 1 KB is 2^64 - 1024 bytes.
                      SizeCase{"typed_largest", "18014398509481983", kMax - 1023, SizeError::None},
                      SizeCase{"typed_zero", "0", 0, SizeError::Zero},
                      // 2^54 KB is exactly 2^64 bytes: one past the largest; a wrapping product would be 0.
                      SizeCase{"typed_overflow_to_zero", "18014398509481984", 0, SizeError::TooLarge},
                      SizeCase{"typed_overflow_wrapping_small", "18014398509481985", 0, SizeError::TooLarge},
                      SizeCase{"typed_far_too_many_digits", "99999999999999999999999", 0,
                               SizeError::TooLarge},
                      // The items' texts only as they stand: the box's own blanks are part of them.
                      SizeCase{"preset_without_its_blank", "100 KB", 0, SizeError::Malformed},
                      SizeCase{"preset_with_trailing_blank", " 100 KB ", 0, SizeError::Malformed},
                      SizeCase{"custom_item_itself", " 自定义", 0, SizeError::Malformed},
                      SizeCase{"typed_with_unit", "100K", 0, SizeError::Malformed},
                      SizeCase{"typed_fraction", "1.5", 0, SizeError::Malformed},
                      SizeCase{"typed_negative", "-1", 0, SizeError::Malformed},
                      SizeCase{"empty", "", 0, SizeError::Malformed}),
    test::LabelName());

// Walks every entry of kUnitSizePresets, so any preset added there must parse back to its own
// bytes field. The custom item must still be refused.
TEST(ParseSizeBoxText, EveryPresetGivesItsOwnSize) {
    for (const UnitSizePreset& preset : kUnitSizePresets) {
        const ParsedSize parsed = ParseSizeBoxText(preset.text);
        EXPECT_EQ(parsed.error, SizeError::None) << preset.text;
        EXPECT_EQ(parsed.bytes, preset.bytes) << preset.text;
    }
    EXPECT_EQ(ParseSizeBoxText(kCustomSizeItem).error, SizeError::Malformed);
}

// The classic items keep their places; the common limits follow them. The largest file of FAT32
// (4 GiB - 1 byte) takes a member of the FAT32 item with its header, and a single-layer DVD
// (4.7 GB) one of the DVD item.
TEST(SizePresets, KeepTheClassicItemsFirstThenTheLimits) {
    // The exact texts in order; the checks below rely on index 9 being the FAT32 item and index 12
    // the DVD item.
    const std::vector<std::string_view> texts{" 100 KB",
                                              " 500 KB",
                                              " 1 MB",
                                              " 5 MB",
                                              " 10 MB",
                                              " 50 MB",
                                              " 100 MB",
                                              " 300 MB",
                                              " 700 MB",
                                              " 4095 MB (FAT32)",
                                              " 25 MB (邮件附件)",
                                              " 650 MB (CD)",
                                              " 4482 MB (DVD)"};
    // ASSERT ends the test on a count mismatch, so neither the loop nor the fixed indices 9 and 12
    // read past the array.
    ASSERT_EQ(kUnitSizePresets.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(kUnitSizePresets[i].text, texts[i]) << i;
    }
    // 4095 MB is 4293918720 and 0xFFFFFFFF is 4294967295, so this holds while kUnitHeaderSize is
    // at most 1048575 bytes.
    EXPECT_LE(kUnitSizePresets[9].bytes + kUnitHeaderSize, 0xFFFFFFFFu);
    // 4482 MB is 4699717632, leaving 282368 bytes for the header below 4700000000.
    EXPECT_LE(kUnitSizePresets[12].bytes + kUnitHeaderSize, 4700000000u);
}

// ---------------------------------------------------------------------------------------------
// A number of parts: the size box's "N份" and the command line's --parts N.

struct PartsCase {
    // Expected IsPartsText result, checked apart from the parse: "5 份" and "份份" count as parts
    // text yet fail to parse, while "份5" is not parts text at all.
    const char* label;
    const char* text;
    bool isParts; // IsPartsText
    std::uint64_t parts;
    SizeError error;
};

class ParsePartsTextTest : public ::testing::TestWithParam<PartsCase> {};

// IsPartsText is checked on every row, including rows that parse. Rows where it is false still
// expect Malformed from ParsePartsText, so the parser refuses non-parts text on its own.
TEST_P(ParsePartsTextTest, GivesTheNumberOrTheReason) {
    const PartsCase& c = GetParam();
    EXPECT_EQ(IsPartsText(c.text), c.isParts);
    const ParsedParts parsed = ParsePartsText(c.text);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.parts, c.parts);
}

// Only 0 and an overflowing count are refused by value; "1000份" passes, and leading zeros are read
// as decimal, so "0254份" gives 254.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParsePartsTextTest,
    ::testing::Values(PartsCase{"five", "5份", true, 5, SizeError::None},
                      PartsCase{"leading_zeros", "0254份", true, 254, SizeError::None},
                      PartsCase{"beyond_a_set", "1000份", true, 1000, SizeError::None},
                      PartsCase{"zero", "0份", true, 0, SizeError::Zero},
                      PartsCase{"suffix_alone", "份", true, 0, SizeError::Malformed},
                      PartsCase{"blank_before_suffix", "5 份", true, 0, SizeError::Malformed},
                      PartsCase{"suffix_twice", "5份份", true, 0, SizeError::Malformed},
                      PartsCase{"too_many_digits", "99999999999999999999999份", true, 0, SizeError::TooLarge},
                      PartsCase{"no_suffix", "5", false, 0, SizeError::Malformed},
                      PartsCase{"suffix_first", "份5", false, 0, SizeError::Malformed},
                      PartsCase{"an_item", " 1 MB", false, 0, SizeError::Malformed}),
    test::LabelName());

// Bare decimal digits only: the 份 suffix, a unit, a sign, a fraction or a blank makes it
// Malformed. "0" is Zero, and 2^64 is TooLarge.
TEST(ParsePartsArgument, TakesDigitsOnly) {
    EXPECT_EQ(ParsePartsArgument("254").parts, 254u);
    EXPECT_EQ(ParsePartsArgument("254").error, SizeError::None);
    for (const char* text : {"", "5份", "5K", "-5", "+5", "2.5", " 5"}) {
        EXPECT_EQ(ParsePartsArgument(text).error, SizeError::Malformed) << text;
    }
    EXPECT_EQ(ParsePartsArgument("0").error, SizeError::Zero);
    EXPECT_EQ(ParsePartsArgument("18446744073709551616").error, SizeError::TooLarge);
}

// ---------------------------------------------------------------------------------------------
// The core: decimal digits times a unit, exactly.

struct ScaledCase {
    // The digit text and the unit it is multiplied by; bytes is the exact product, or 0 when
    // refused.
    const char* label;
    const char* digits;
    std::uint64_t unit;
    std::uint64_t bytes;
    SizeError error;
};

class ParseScaledTest : public ::testing::TestWithParam<ScaledCase> {};

// Exercises the core directly with units the two front ends never pass, such as 3 and kMax, so
// that the overflow check is tested on its own.
TEST_P(ParseScaledTest, MultipliesExactlyOrSaysWhyNot) {
    const ScaledCase& c = GetParam();
    const ParsedSize parsed = ParseScaled(c.digits, c.unit);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.bytes, c.bytes);
}

// 2^64 - 1 is divisible by 5, so 5 × (kMax / 5) lands exactly on kMax, while 6 × (kMax / 5)
// exceeds it and must be TooLarge. Zero is judged before the product, so "000" times kMax is Zero.
// A unit of 0 is Malformed rather than Zero.
INSTANTIATE_TEST_SUITE_P(
    Products, ParseScaledTest,
    ::testing::Values(ScaledCase{"unit_of_one", "12345", 1, 12345, SizeError::None},
                      ScaledCase{"odd_unit", "7", 3, 21, SizeError::None},
                      ScaledCase{"largest_value", "18446744073709551615", 1, kMax, SizeError::None},
                      ScaledCase{"largest_unit", "1", kMax, kMax, SizeError::None},
                      ScaledCase{"product_exactly_the_largest", "5", kMax / 5, kMax, SizeError::None},
                      ScaledCase{"product_one_unit_too_many", "6", kMax / 5, 0, SizeError::TooLarge},
                      ScaledCase{"digits_overflow", "18446744073709551616", 1, 0, SizeError::TooLarge},
                      ScaledCase{"zero", "0", 1024, 0, SizeError::Zero},
                      // Zero times any unit is zero, not an overflow.
                      ScaledCase{"zero_times_largest_unit", "000", kMax, 0, SizeError::Zero},
                      ScaledCase{"no_digits", "", 1, 0, SizeError::Malformed},
                      ScaledCase{"unit_zero", "5", 0, 0, SizeError::Malformed},
                      ScaledCase{"letter", "5a", 1, 0, SizeError::Malformed},
                      ScaledCase{"blank", " 5", 1, 0, SizeError::Malformed},
                      // A long number with a stray letter is malformed, not too large.
                      ScaledCase{"overflow_then_letter", "99999999999999999999999x", 1, 0,
                                 SizeError::Malformed}),
    test::LabelName());

// None maps to an empty reason, and each of the three refusals used in this file maps to a
// non-empty one.
TEST(SizeErrorText, EveryRefusalHasAReasonAndSuccessHasNone) {
    EXPECT_TRUE(SizeErrorText(SizeError::None).empty());
    for (const SizeError e : {SizeError::Malformed, SizeError::Zero, SizeError::TooLarge}) {
        EXPECT_FALSE(SizeErrorText(e).empty());
    }
}

} // namespace
} // namespace quellmar
