// Paths as Windows takes them, as pure text: the "\\?\" form for long absolute paths (drive
// letters and UNC paths), "/" and "\" both separators, relative paths left relative, and UTF-8 to
// UTF-16 and back. Runs on every system; under Wine a round trip alone proves little, since Wine
// opens long paths without the prefix.
#include "engine/platform/winpath.h"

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

// ---------------------------------------------------------------------------------------------
// File names Windows refuses or changes. The rule is pure text and runs everywhere; only the
// Windows build applies it (newnames.h), and the tests under Wine check that it does.

struct NameRow {
    const char* label;
    const char16_t* name;
    const char16_t* stored; // what StoredName keeps
    winpath::NameFault::Kind fault;
    char16_t character = 0;       // Character: the one named
    const char16_t* device = u""; // Reserved: the device named
};

void PrintTo(const NameRow& row, std::ostream* os) {
    *os << row.label;
}

class WindowsName : public ::testing::TestWithParam<NameRow> {};

TEST_P(WindowsName, IsRefusedOrStoredAsWindowsDoes) {
    const NameRow& row = GetParam();
    const std::u16string_view stored = winpath::StoredName(row.name);
    EXPECT_EQ(std::u16string(stored), std::u16string(row.stored)) << Shown(std::u16string(stored));
    const winpath::NameFault fault = winpath::FindNameFault(stored);
    EXPECT_EQ(fault.kind, row.fault);
    EXPECT_EQ(fault.character, row.character);
    EXPECT_EQ(fault.device, std::u16string(row.device)) << Shown(fault.device);
}

using Fault = winpath::NameFault::Kind;

INSTANTIATE_TEST_SUITE_P(
    Names, WindowsName,
    ::testing::Values(
        NameRow{"Plain", u"movie.avi.fs00", u"movie.avi.fs00", Fault::None},
        NameRow{"Chinese", u"\u89c6\u9891 1.mp4", u"\u89c6\u9891 1.mp4", Fault::None},
        NameRow{"DotsInside", u"a..b", u"a..b", Fault::None},
        NameRow{"LeadingBlank", u" a", u" a", Fault::None},
        // Trailing dots and blanks are dropped; the name that is left is judged.
        NameRow{"TrailingDot", u"out.", u"out", Fault::None},
        NameRow{"TrailingBlanksAndDots", u"out . .", u"out", Fault::None},
        NameRow{"OnlyDots", u"...", u"", Fault::Empty}, NameRow{"Empty", u"", u"", Fault::Empty},
        // The device names, in any case, with an extension, with blanks before the extension.
        NameRow{"Con", u"CON", u"CON", Fault::Reserved, 0, u"CON"},
        NameRow{"NulLowerCase", u"nul", u"nul", Fault::Reserved, 0, u"nul"},
        NameRow{"AuxWithExtension", u"aux.fs00", u"aux.fs00", Fault::Reserved, 0, u"aux"},
        NameRow{"ConWithTwoExtensions", u"con.txt.fs00", u"con.txt.fs00", Fault::Reserved, 0, u"con"},
        NameRow{"PrnBlankBeforeExtension", u"Prn .sha256", u"Prn .sha256", Fault::Reserved, 0, u"Prn"},
        NameRow{"Com1", u"COM1.txt", u"COM1.txt", Fault::Reserved, 0, u"COM1"},
        NameRow{"Com9", u"com9", u"com9", Fault::Reserved, 0, u"com9"},
        NameRow{"Lpt1", u"Lpt1.fs03", u"Lpt1.fs03", Fault::Reserved, 0, u"Lpt1"},
        NameRow{"ComSuperscriptOne", u"COM\u00B9", u"COM\u00B9", Fault::Reserved, 0, u"COM\u00B9"},
        NameRow{"LptSuperscriptThree", u"lpt\u00B3.x", u"lpt\u00B3.x", Fault::Reserved, 0, u"lpt\u00B3"},
        NameRow{"TrailingDotLeavesADevice", u"nul.", u"nul", Fault::Reserved, 0, u"nul"},
        // Not devices: a longer stem, a device name later in the name, COM0, COM10.
        NameRow{"Console", u"console.txt", u"console.txt", Fault::None},
        NameRow{"DeviceAfterADot", u"movie.con", u"movie.con", Fault::None},
        NameRow{"Com0", u"COM0", u"COM0", Fault::None}, NameRow{"Com10", u"COM10", u"COM10", Fault::None},
        NameRow{"ConPrefix", u"CONx.fs00", u"CONx.fs00", Fault::None},
        // Characters no name may hold.
        NameRow{"LessThan", u"a<b", u"a<b", Fault::Character, u'<'},
        NameRow{"GreaterThan", u"a>b", u"a>b", Fault::Character, u'>'},
        NameRow{"Colon", u"file.txt:stream", u"file.txt:stream", Fault::Character, u':'},
        NameRow{"Quote", u"a\"b", u"a\"b", Fault::Character, u'"'},
        NameRow{"Bar", u"a|b", u"a|b", Fault::Character, u'|'},
        NameRow{"Question", u"out?.bin", u"out?.bin", Fault::Character, u'?'},
        NameRow{"Star", u"*.fs00", u"*.fs00", Fault::Character, u'*'},
        NameRow{"Backslash", u"a\\b", u"a\\b", Fault::Character, u'\\'},
        NameRow{"Slash", u"a/b", u"a/b", Fault::Character, u'/'},
        NameRow{"Tab", u"a\tb", u"a\tb", Fault::Character, u'\t'},
        NameRow{"Escape", u"a\x1B[31mb", u"a\x1B[31mb", Fault::Character, u'\x1B'},
        // A character before a device name is found first.
        NameRow{"BadCharacterInADeviceName", u"con?.txt", u"con?.txt", Fault::Character, u'?'}),
    [](const ::testing::TestParamInfo<NameRow>& row) { return std::string(row.param.label); });

} // namespace
} // namespace quellmar
