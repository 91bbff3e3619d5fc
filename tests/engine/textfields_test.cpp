// The engine's two hand-written text helpers: names as fields of its own files, and UTF-8 read a
// sequence at a time (the boundaries of well-formed UTF-8 decide what is printed raw, what reaches
// Windows and what the name tools take).
#include "engine/text/fieldtext.h"
#include "engine/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quellmar {
namespace {

TEST(FieldText, EveryByteButNulComesBackAndNoFieldHoldsABlank) {
    std::string all;
    for (int byte = 1; byte < 256; ++byte) {
        all += static_cast<char>(byte);
    }
    const std::string field = EscapeField(all + "%41");
    EXPECT_EQ(field.find_first_of(std::string(" \t\n\r\x7F", 5)), std::string::npos) << field;
    std::string back;
    ASSERT_TRUE(UnescapeField(field, back));
    EXPECT_EQ(back, all + "%41");
}

TEST(FieldText, AFieldItNeverWritesIsRefused) {
    for (const char* field : {"a b", "a\tb", "%", "%4", "%4g", "%4a", "x%", "\x7F"}) {
        std::string out;
        EXPECT_FALSE(UnescapeField(field, out)) << field;
    }
}

struct SequenceCase {
    const char* label;
    std::string bytes;
    std::size_t length; // of the sequence at the start; 0 when it is none
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.label;
}

class Utf8Sequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Utf8Sequence, IsReadWhenWellFormedOnly) {
    const SequenceCase& c = GetParam();
    EXPECT_EQ(utf8::SequenceLength(c.bytes), c.length);
    std::size_t i = 0;
    char32_t cp = 0;
    EXPECT_EQ(utf8::NextCodePoint(c.bytes, i, cp), c.length != 0);
    EXPECT_EQ(i, c.length);
    if (c.length != 0) {
        std::string again;
        utf8::Append(again, cp);
        EXPECT_EQ(again, c.bytes.substr(0, c.length));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, Utf8Sequence,
    ::testing::Values(
        SequenceCase{"ascii", "A", 1}, SequenceCase{"two_bytes", "\xC3\xA9", 2},
        SequenceCase{"chinese", "\xE4\xB8\xAD", 3}, SequenceCase{"four_bytes", "\xF0\x9F\x98\x80", 4},
        SequenceCase{"highest", "\xF4\x8F\xBF\xBF", 4}, SequenceCase{"past_highest", "\xF4\x90\x80\x80", 0},
        SequenceCase{"overlong_two", "\xC1\xBF", 0}, SequenceCase{"overlong_three", "\xE0\x9F\xBF", 0},
        SequenceCase{"surrogate", "\xED\xA0\x80", 0}, SequenceCase{"cut_short", "\xE4\xB8", 0},
        SequenceCase{"lone_continuation", "\x80", 0}, SequenceCase{"bad_continuation", "\xE4\x41\xAD", 0}),
    [](const ::testing::TestParamInfo<SequenceCase>& row) { return std::string(row.param.label); });

} // namespace
} // namespace quellmar
