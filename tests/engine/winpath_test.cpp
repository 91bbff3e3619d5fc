// Paths as Windows takes them, as pure text: the "\\?\" form for long absolute paths (drive
// letters and UNC paths), "/" and "\" both separators, relative paths left relative, and UTF-8 to
// UTF-16 and back. Runs on every system; under Wine a round trip alone proves little, since Wine
// opens long paths without the prefix.
#include "engine/winpath.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quellmar {
namespace {

// "{n}" in a row stands for n letters 'd', so that a row can show a path of 260 characters and
// more without spelling it out.
std::u16string Expand(std::u16string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t close = text.find(u'}', i);
        if (text[i] == u'{' && close != std::u16string_view::npos) {
            std::size_t count = 0;
            for (std::size_t k = i + 1; k < close; ++k) {
                count = count * 10 + static_cast<std::size_t>(text[k] - u'0');
            }
            out.append(count, u'd');
            i = close;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Shown(const std::u16string& text) {
    std::string out;
    for (const char16_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

struct ForSystemRow {
    const char* label;
    const char16_t* path;
    const char16_t* expected;
};

void PrintTo(const ForSystemRow& row, std::ostream* os) {
    *os << row.label;
}

class ForSystem : public ::testing::TestWithParam<ForSystemRow> {};

TEST_P(ForSystem, GivesThePathTheSystemTakes) {
    const std::u16string path = Expand(GetParam().path);
    const std::u16string expected = Expand(GetParam().expected);
    const std::u16string got = winpath::ForSystem(path);
    EXPECT_EQ(got, expected) << "got      " << Shown(got) << "\nexpected " << Shown(expected);
    // What comes out is taken as it is when it goes in again.
    EXPECT_EQ(winpath::ForSystem(got), got);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ForSystem,
    ::testing::Values(
        // Short paths: only the separators change.
        ForSystemRow{"ShortDrivePath", u"C:\\dir\\file.txt", u"C:\\dir\\file.txt"},
        ForSystemRow{"ShortWithSlashes", u"C:/dir/file.txt", u"C:\\dir\\file.txt"},
        ForSystemRow{"ShortMixedSeparators", u"D:\\dir/sub\\file", u"D:\\dir\\sub\\file"},
        ForSystemRow{"ShortDotsLeftToTheSystem", u"C:\\a\\.\\b\\..\\f", u"C:\\a\\.\\b\\..\\f"},
        ForSystemRow{"ShortUnc", u"\\\\server\\share\\f", u"\\\\server\\share\\f"},
        ForSystemRow{"ShortUncWithSlashes", u"//server/share/f", u"\\\\server\\share\\f"},
        ForSystemRow{"Relative", u"dir/sub/file", u"dir\\sub\\file"},
        // 259 characters are still a plain path; from 260 on the long form.
        ForSystemRow{"Absolute259", u"C:\\{256}", u"C:\\{256}"},
        ForSystemRow{"Absolute260", u"C:\\{257}", u"\\\\?\\C:\\{257}"},
        ForSystemRow{"LongDrivePath", u"C:\\{250}\\file.txt", u"\\\\?\\C:\\{250}\\file.txt"},
        ForSystemRow{"LongWithSlashes", u"c:/{250}/file.txt", u"\\\\?\\c:\\{250}\\file.txt"},
        // The long form turns off the system's own clean-up, so it is done here.
        ForSystemRow{"LongDotsResolved", u"C:\\{250}\\.\\a\\..\\file.txt", u"\\\\?\\C:\\{250}\\file.txt"},
        ForSystemRow{"LongRepeatedSeparators", u"C:\\{250}\\\\//file.txt", u"\\\\?\\C:\\{250}\\file.txt"},
        ForSystemRow{"LongTrailingSeparator", u"C:\\{255}\\sub\\", u"\\\\?\\C:\\{255}\\sub"},
        ForSystemRow{"DotDotStopsAtTheDrive", u"C:\\..\\..\\{250}\\f", u"\\\\?\\C:\\{250}\\f"},
        ForSystemRow{"DotDotBackToTheDrive", u"C:\\{257}\\..", u"\\\\?\\C:\\"},
        ForSystemRow{"LongUnc", u"\\\\server\\share\\{250}\\f", u"\\\\?\\UNC\\server\\share\\{250}\\f"},
        ForSystemRow{"LongUncWithSlashes", u"//server/share/{250}/f", u"\\\\?\\UNC\\server\\share\\{250}\\f"},
        ForSystemRow{"DotDotStopsAtTheShare", u"\\\\server\\share\\..\\..\\{250}\\f",
                     u"\\\\?\\UNC\\server\\share\\{250}\\f"},
        // What has the prefix already is the caller's exact wish.
        ForSystemRow{"AlreadyLongForm", u"\\\\?\\C:\\a/./b", u"\\\\?\\C:\\a/./b"},
        ForSystemRow{"AlreadyLongUnc", u"\\\\?\\UNC\\server\\share\\{300}",
                     u"\\\\?\\UNC\\server\\share\\{300}"},
        // No drive and no server: relative to something only the system knows (the platform
        // layer makes such a path absolute before it needs the long form).
        ForSystemRow{"LongRelative", u"dir/{300}/file", u"dir\\{300}\\file"},
        ForSystemRow{"LongRootedWithoutDrive", u"/{300}/file", u"\\{300}\\file"},
        ForSystemRow{"LongDriveRelative", u"C:{300}", u"C:{300}"}),
    [](const ::testing::TestParamInfo<ForSystemRow>& row) { return std::string(row.param.label); });

struct AbsoluteRow {
    const char16_t* path;
    bool absolute;
};

TEST(IsAbsolute, DriveWithSeparatorOrUncOnly) {
    const AbsoluteRow rows[] = {
        {u"C:\\x", true},
        {u"C:/x", true},
        {u"z:\\", true},
        {u"\\\\server\\share", true},
        {u"//server/share", true},
        {u"\\/server/share", true},
        {u"C:", false},
        {u"C:x", false},
        {u"\\x", false},
        {u"/x", false},
        {u"\\\\\\x", false},
        {u"x\\y", false},
        {u"1:\\x", false},
        {u"", false},
        {u"\\\\", false},
    };
    for (const AbsoluteRow& row : rows) {
        EXPECT_EQ(winpath::IsAbsolute(row.path), row.absolute) << Shown(row.path);
    }
}

struct TextRow {
    const char* label;
    const char* utf8;
    const char16_t* utf16;
    bool roundTrip; // Narrow(Widen(utf8)) gives utf8 back
};

void PrintTo(const TextRow& row, std::ostream* os) {
    *os << row.label;
}

class Utf16 : public ::testing::TestWithParam<TextRow> {};

TEST_P(Utf16, WidensAndNarrows) {
    const TextRow& row = GetParam();
    EXPECT_EQ(winpath::Widen(row.utf8), std::u16string(row.utf16));
    if (row.roundTrip) {
        EXPECT_EQ(winpath::Narrow(row.utf16), std::string(row.utf8));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf16,
    ::testing::Values(TextRow{"Ascii", "C:\\dir\\a b.txt", u"C:\\dir\\a b.txt", true},
                      TextRow{"Chinese", "D:\\数据 文件\\合并.bin",
                              u"D:\\\u6570\u636E \u6587\u4EF6\\\u5408\u5E76.bin", true},
                      TextRow{"TwoByteForms", "caf\xC3\xA9", u"caf\u00E9", true},
                      // Outside the basic plane: a surrogate pair.
                      TextRow{"SurrogatePair", "\xF0\x9F\x98\x80.txt", u"\xD83D\xDE00.txt", true},
                      // What is no UTF-8 becomes U+FFFD, one per byte that starts nothing valid.
                      TextRow{"StrayByte",
                              "a\xFF"
                              "b",
                              u"a\xFFFD"
                              "b",
                              false},
                      TextRow{"Overlong", "\xC0\xAF", u"\xFFFD\xFFFD", false},
                      TextRow{"CutShort", "x\xE6\x95", u"x\xFFFD\xFFFD", false},
                      TextRow{"EncodedSurrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD", false},
                      TextRow{"PastTheLastCharacter", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD",
                              false}),
    [](const ::testing::TestParamInfo<TextRow>& row) { return std::string(row.param.label); });

TEST(Narrow, LoneSurrogateBecomesTheReplacementCharacter) {
    EXPECT_EQ(winpath::Narrow(u"a\xD800"
                              "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(winpath::Narrow(u"\xDC00"), "\xEF\xBF\xBD");
    EXPECT_EQ(winpath::Narrow(u"\xD83D"), "\xEF\xBF\xBD"); // a pair cut short at the end
}

} // namespace
} // namespace quellmar
