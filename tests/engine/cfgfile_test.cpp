/*
 * Tests the INI text functions and the TCFGFILEOP object's settings and byte operations. Tables of
 * cases drive ini::FindValue and ini::SetValue, and every text SetValue produces is read back
 * through FindValue. ini::CanStore is checked against names and values that would not read back.
 * The CfgFile fixture then works on real files in a temporary folder. OpenFile remembers a name
 * and tries to open a stream; the three-argument WriteCfgFile and ReadCfgFile use the remembered
 * name, ByteRead and ByteWrite need the stream, and the two-argument WriteCfgFile closes that
 * stream after writing.
 */
#include "engine/ops/cfgfileop.h"
#include "engine/text/inifile.h"
#include "testutil.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace quellmar {
namespace {

using test::PrintTo;

using test::ReadText;
using test::WriteText;

// ---------------------------------------------------------------------------------------------
// INI text: reading.

struct ReadCase {
    const char* label;
    const char* text;
    const char* section;
    const char* key;
    // std::nullopt means FindValue must report no value at all. That differs from an empty string,
    // which EmptyValue expects for a present key with nothing after "=".
    std::optional<std::string> value;
};

class IniRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FindsTheValue) {
    const ReadCase& c = GetParam();
    // Comparing two optionals checks presence first and then the text, so "" and std::nullopt do
    // not match.
    EXPECT_EQ(ini::FindValue(c.text, c.section, c.key), c.value);
}

// Only the first section with a matching name is searched. In FirstSectionWins the key sits in a
// second "[a]" block, so it is not found. Names on both sides are trimmed and compared ignoring
// case. Only one UTF-8 byte-order mark at the very start of the text is skipped; a second one, or
// one after a blank, is part of the line and hides the "[a]" header.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    ::testing::Values(
        ReadCase{"Plain", "[a]\nk=v\n", "a", "k", "v"},
        ReadCase{"NamesIgnoreCase", "[Main]\nKey=v\n", "mAIN", "kEY", "v"},
        ReadCase{"BlanksAroundNamesAndValues", "  [ main ]  \n  key  =  some value \t\n", "main", "key",
                 "some value"},
        ReadCase{"ArgumentsTrimmedToo", "[main]\nkey=v\n", " main ", " key ", "v"},
        ReadCase{"CrLfLines", "[a]\r\nk=v\r\n", "a", "k", "v"},
        ReadCase{"EmptyValue", "[a]\nk=\n", "a", "k", ""},
        ReadCase{"ValueKeepsInnerEquals", "[a]\nk=x=y\n", "a", "k", "x=y"},
        ReadCase{"MissingKey", "[a]\nk=v\n", "a", "other", std::nullopt},
        ReadCase{"MissingSection", "[a]\nk=v\n", "b", "k", std::nullopt},
        ReadCase{"KeyOfAnotherSection", "[a]\nx=1\n[b]\nk=v\n", "a", "k", std::nullopt},
        ReadCase{"KeyBeforeAnySection", "k=v\n[a]\n", "a", "k", std::nullopt},
        ReadCase{"FirstKeyWins", "[a]\nk=1\nk=2\n", "a", "k", "1"},
        ReadCase{"FirstSectionWins", "[a]\nx=1\n[a]\nk=2\n", "a", "k", std::nullopt},
        ReadCase{"CommentIgnored", "[a]\n;k=1\nk=2\n", "a", "k", "2"},
        ReadCase{"LastLineWithoutNewline", "[a]\nk=v", "a", "k", "v"},
        ReadCase{"ChineseText", "[设置]\n名称=分割文件\n", "设置", "名称", "分割文件"},
        // A pair of the same quotation marks around the whole value is taken off, once; blanks
        // inside the pair stay.
        ReadCase{"DoubleQuotesRemoved", "[a]\nk=\"a b\"\n", "a", "k", "a b"},
        ReadCase{"SingleQuotesRemoved", "[a]\nk='a b'\n", "a", "k", "a b"},
        ReadCase{"BlanksInsideQuotesKept", "[a]\nk = \" a b \" \n", "a", "k", " a b "},
        ReadCase{"EmptyQuotes", "[a]\nk=''\n", "a", "k", ""},
        ReadCase{"OnlyOnePairRemoved", "[a]\nk=\"\"a\"\"\n", "a", "k", "\"a\""},
        ReadCase{"InnerQuoteKept", "[a]\nk=\"a\"\"\n", "a", "k", "a\""},
        ReadCase{"LoneQuoteKept", "[a]\nk=\"\n", "a", "k", "\""},
        ReadCase{"QuoteAtOneEndKept", "[a]\nk=\"a\n", "a", "k", "\"a"},
        ReadCase{"QuotedPartThenTextKept", "[a]\nk=\"a\"b\n", "a", "k", "\"a\"b"},
        ReadCase{"MismatchedQuotesKept", "[a]\nk='a\"\n", "a", "k", "'a\""},
        ReadCase{"QuotesBeforeACommentKept", "[a]\nk=\"a\" ;c\n", "a", "k", "\"a\" ;c"},
        // A UTF-8 byte-order mark is not part of the first line.
        ReadCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF[设置]\n名称=分割文件\n", "设置", "名称", "分割文件"},
        ReadCase{"ByteOrderMarkBeforeABlankLine", "\xEF\xBB\xBF\r\n[a]\r\nk=v\r\n", "a", "k", "v"},
        ReadCase{"SecondByteOrderMarkIsText", "\xEF\xBB\xBF\xEF\xBB\xBF[a]\nk=v\n", "a", "k", std::nullopt},
        ReadCase{"ByteOrderMarkOnlyAtTheStart", " \xEF\xBB\xBF[a]\nk=v\n", "a", "k", std::nullopt}),
    test::LabelName());

// ---------------------------------------------------------------------------------------------
// INI text: writing keeps every other line as it was.

struct WriteCase {
    const char* label;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    // The whole text SetValue must return, byte for byte, including line endings and any
    // byte-order mark.
    const char* after;
};

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, StoresTheValue) {
    const WriteCase& c = GetParam();
    const std::string after = ini::SetValue(c.before, c.section, c.key, c.value);
    EXPECT_EQ(after, c.after);
    // Reading back must give exactly the value passed in. This is what forces an extra pair of
    // quotes around a value that already starts and ends with the same quote mark: FindValue takes
    // off one pair again.
    EXPECT_EQ(ini::FindValue(after, c.section, c.key), std::string(c.value));
}

// A replaced line is written as "key=value" with the key spelled as it already was in the file. A
// new key goes after the section's last entry, ahead of any blank line. A new section goes at the
// end. New lines take the file's CrLf or LF ending. An unterminated last line gets a line break
// before an added section. In AddKeyToUnterminatedLastLine the added key line is itself left
// without one: "[a]\nx=1" becomes "[a]\nx=1\nk=v".
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWrite,
    ::testing::Values(
        WriteCase{"EmptyFile", "", "a", "k", "v", "[a]\nk=v\n"},
        WriteCase{"ReplaceKeepsOtherLinesAndTheKeysSpelling", "; note\n[a]\nx = 1\nK = old\n\n[b]\nk=2\n",
                  "A", "k", "new", "; note\n[a]\nx = 1\nK=new\n\n[b]\nk=2\n"},
        WriteCase{"SameValueLeavesTheLineAsItWas", "[a]\n  K = v \n", "a", "k", "v", "[a]\n  K = v \n"},
        WriteCase{"AddKeyAfterLastEntryOfSection", "[a]\nx=1\n\n[b]\ny=2\n", "a", "k", "v",
                  "[a]\nx=1\nk=v\n\n[b]\ny=2\n"},
        WriteCase{"AddSectionAtEnd", "[a]\nx=1\n", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
        WriteCase{"AddSectionAfterUnterminatedLine", "[a]\nx=1", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
        WriteCase{"AddKeyToUnterminatedLastLine", "[a]\nx=1", "a", "k", "v", "[a]\nx=1\nk=v"},
        WriteCase{"KeepsCrLf", "[a]\r\nx=1\r\n", "a", "k", "v", "[a]\r\nx=1\r\nk=v\r\n"},
        WriteCase{"ReplaceKeepsCrLf", "[a]\r\nk=1\r\nz=2\r\n", "a", "k", "v", "[a]\r\nk=v\r\nz=2\r\n"},
        WriteCase{"EmptySection", "[a]\n[b]\n", "a", "k", "v", "[a]\nk=v\n[b]\n"},
        // A value that would lose its own pair of quotation marks on reading goes inside another.
        WriteCase{"QuotedValueInsideAnotherPair", "[a]\nk=1\n", "a", "k", "\" a \"", "[a]\nk=\"\" a \"\"\n"},
        WriteCase{"SingleQuotedValueInsideDoubleQuotes", "[a]\nk=1\n", "a", "k", "''", "[a]\nk=\"''\"\n"},
        WriteCase{"QuotedValueAlreadyStored", "[a]\nk = \"\"a\"\"\n", "a", "k", "\"a\"",
                  "[a]\nk = \"\"a\"\"\n"},
        WriteCase{"UnquotedValueOverAQuotedOne", "[a]\nk=\"a\"\n", "a", "k", "a", "[a]\nk=a\n"},
        WriteCase{"LoneQuoteAsItIs", "[a]\nk=1\n", "a", "k", "\"", "[a]\nk=\"\n"},
        WriteCase{"QuoteAtOneEndAsItIs", "[a]\nk=1\n", "a", "k", "'a", "[a]\nk='a\n"},
        // A byte-order mark stays in front of the first line.
        WriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[a]\nk=1\n", "a", "k", "2", "\xEF\xBB\xBF[a]\nk=2\n"},
        WriteCase{"ByteOrderMarkKeptWhenASectionIsAdded", "\xEF\xBB\xBF[a]\r\nk=1\r\n", "b", "k", "2",
                  "\xEF\xBB\xBF[a]\r\nk=1\r\n[b]\r\nk=2\r\n"},
        WriteCase{"ByteOrderMarkOnly", "\xEF\xBB\xBF", "a", "k", "v", "\xEF\xBB\xBF[a]\nk=v\n"}),
    test::LabelName());

// Every refusal is a name or value that would change meaning when read back: a line break splits
// the line, "]" ends the section name, "=" ends the key, an all-blank key trims to nothing, a
// leading ";" makes a comment, and a leading "[" makes a header.
TEST(IniStore, RefusesWhatWouldNotReadBack) {
    EXPECT_TRUE(ini::CanStore("a", "k", "v"));
    EXPECT_TRUE(ini::CanStore("a", "k", ""));
    EXPECT_TRUE(ini::CanStore("a", "k", "\"quoted\"")); // stored inside another pair
    EXPECT_FALSE(ini::CanStore("a", "k", "line\nbreak"));
    EXPECT_FALSE(ini::CanStore("a", "k\r", "v"));
    EXPECT_FALSE(ini::CanStore("a]b", "k", "v"));
    EXPECT_FALSE(ini::CanStore("a", "k=x", "v"));
    EXPECT_FALSE(ini::CanStore("a", " ", "v"));
    EXPECT_FALSE(ini::CanStore("a", ";k", "v"));
    EXPECT_FALSE(ini::CanStore("a", "[x]k", "v")); // would read back as a section header
}

// ---------------------------------------------------------------------------------------------
// The object's settings-file and byte-access operations on real files.

class CfgFile : public test::TempDirTest {
protected:
    // A fresh object for each test, so no remembered name or open stream carries over.
    TCFGFILEOP op;
};

// Lookups ignore case, but the rewrite keeps the file's own spelling "Name" and the comment line.
// A section missing from the file is added at the end.
TEST_F(CfgFile, ReadAndWriteValuesOfTheRememberedFile) {
    const std::string ini = Path("a.ini");
    WriteText(ini, "; settings\n[Main]\nName = first\n");
    ASSERT_EQ(op.OpenFile(ini.c_str()), 0);
    EXPECT_EQ(op.ReadCfgFile("main", "name"), "first");
    EXPECT_EQ(op.ReadCfgFile("main", "missing"), "");
    EXPECT_EQ(op.WriteCfgFile("Main", "Name", "second"), 0);
    EXPECT_EQ(op.WriteCfgFile("Other", "Size", "10"), 0);
    EXPECT_EQ(ReadText(ini), "; settings\n[Main]\nName=second\n[Other]\nSize=10\n");
    EXPECT_EQ(op.ReadCfgFile("other", "size"), "10");
}

TEST_F(CfgFile, WritingCreatesAMissingFileWithTheModeOfANewFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "no umask and no permission bits on Windows";
#else
    const std::string ini = Path("new.ini");
    // The remembered name alone is enough for the three-argument WriteCfgFile, which then creates
    // the file.
    EXPECT_EQ(op.OpenFile(ini.c_str()), ERR_FAIL); // no stream, but the name is remembered
    // With umask 022 a file created with the usual 0666 comes out as 0644. The old mask is put
    // back at once so other tests are not affected.
    const mode_t old = ::umask(022);
    EXPECT_EQ(op.WriteCfgFile("s", "k", "v"), 0);
    ::umask(old);
    EXPECT_EQ(ReadText(ini), "[s]\nk=v\n");
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644U);
#endif
}

// The target starts at 0600. After the rewrite, the link must still be a link and the target must
// keep 0600, so the new text has to reach the real file rather than replace the link.
TEST_F(CfgFile, RewriteKeepsPermissionsAndWritesThroughASymbolicLink) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
    const std::string real = Path("real.ini");
    WriteText(real, "[s]\nk=1\n");
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(real.c_str(), Path("link.ini").c_str()), 0);
    op.OpenFile(Path("link.ini").c_str());
    EXPECT_EQ(op.WriteCfgFile("s", "k", "2"), 0);
    EXPECT_TRUE(test::fs::is_symlink(Path("link.ini")));
    EXPECT_EQ(ReadText(real), "[s]\nk=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
#endif
}

TEST_F(CfgFile, ValueIsCutAt99Characters) {
    const std::string ini = Path("a.ini");
    const std::string longAscii(150, 'x');
    std::string longChinese;
    for (int i = 0; i < 120; ++i) {
        longChinese += "字";
    }
    WriteText(ini, "[s]\na=" + longAscii + "\nb=" + longChinese + "\n");
    op.OpenFile(ini.c_str());
    EXPECT_EQ(op.ReadCfgFile("s", "a"), std::string(99, 'x'));
    // The cut counts characters, not bytes: each "字" is three UTF-8 bytes, so 99 characters are
    // 297 bytes.
    EXPECT_EQ(op.ReadCfgFile("s", "b"), longChinese.substr(0, 99 * 3));
}

TEST_F(CfgFile, EmptyOrAbsentNamesAreRefused) {
    // Before any OpenFile, reads give an empty string and writes fail.
    EXPECT_EQ(op.ReadCfgFile("s", "k"), ""); // no file remembered
    EXPECT_EQ(op.WriteCfgFile("s", "k", "v"), ERR_FAIL);
    const std::string ini = Path("a.ini");
    WriteText(ini, "[s]\nk=v\n");
    op.OpenFile(ini.c_str());
    EXPECT_EQ(op.ReadCfgFile("", "k"), "");
    EXPECT_EQ(op.ReadCfgFile("s", ""), "");
    EXPECT_EQ(op.WriteCfgFile("", "k", "v"), ERR_FAIL);
    EXPECT_EQ(op.WriteCfgFile("s", "", "v"), ERR_FAIL);
    EXPECT_EQ(op.WriteCfgFile("s", "k", "two\nlines"), ERR_FAIL);
    // None of the refused writes touched the file.
    EXPECT_EQ(ReadText(ini), "[s]\nk=v\n");
    EXPECT_EQ(op.OpenFile(""), ERR_FAIL);
    EXPECT_EQ(op.OpenFile(nullptr), ERR_FAIL);
}

TEST_F(CfgFile, ByteAccessNeedsASuccessfulOpenFile) {
    const std::string f = Path("bytes");
    char buf[4] = {};
    // The file is created only after the failed OpenFile. The byte operations still fail, because
    // that call left no stream open.
    EXPECT_EQ(op.OpenFile(f.c_str()), ERR_FAIL); // remembers the name, opens nothing
    WriteText(f, "0123456789");
    EXPECT_EQ(op.ByteRead(0, buf, 4), ERR_FAIL);
    EXPECT_EQ(op.ByteWrite(0, "x", 1), ERR_FAIL);
    EXPECT_EQ(ReadText(f), "0123456789");
    ASSERT_EQ(op.OpenFile(f.c_str()), 0);
    EXPECT_EQ(op.ByteRead(0, buf, 4), 0);
}

TEST_F(CfgFile, ByteAccessOpensForReadingAndWriting) {
    // A directory opens for reading but never for writing, so even a read is refused.
    test::fs::create_directory(Path("d"));
    ASSERT_EQ(op.OpenFile(Path("d").c_str()), 0);
    char buf[1] = {};
    EXPECT_EQ(op.ByteRead(0, buf, 1), ERR_FAIL);
}

// Worked numbers for a 10-byte file. Writing 4 bytes at offset 8 overwrites "89" and grows the
// file to 12 bytes. Reading 8 bytes at 10 returns the last 2 bytes and still succeeds. At 12, the
// end, there is nothing to read, so it fails. A negative offset, a zero or negative length, and a
// null buffer all fail.
TEST_F(CfgFile, ByteReadAndWriteAtAnOffset) {
    const std::string f = Path("bytes");
    WriteText(f, "0123456789");
    ASSERT_EQ(op.OpenFile(f.c_str()), 0);
    char buf[4] = {};
    EXPECT_EQ(op.ByteRead(3, buf, 4), 0);
    EXPECT_EQ(std::string(buf, 4), "3456");
    EXPECT_EQ(op.ByteWrite(8, "ABCD", 4), 0);
    EXPECT_EQ(ReadText(f), "01234567ABCD");
    char tail[8] = {};
    EXPECT_EQ(op.ByteRead(10, tail, 8), 0); // fewer bytes than asked is still a read
    EXPECT_EQ(std::string(tail, 2), "CD");
    EXPECT_EQ(op.ByteRead(12, tail, 8), ERR_FAIL); // nothing there
    EXPECT_EQ(op.ByteRead(-1, tail, 8), ERR_FAIL);
    EXPECT_EQ(op.ByteRead(0, tail, 0), ERR_FAIL);
    EXPECT_EQ(op.ByteRead(0, nullptr, 4), ERR_FAIL);
    EXPECT_EQ(op.ByteWrite(0, "x", -1), ERR_FAIL);
}

TEST_F(CfgFile, TextWriteAppendsByDefaultAndClosesTheStream) {
    const std::string f = Path("log.txt");
    WriteText(f, "one\n");
    ASSERT_EQ(op.OpenFile(f.c_str()), 0);
    // An empty mode appends. The text is written as given, without a line break, hence "twothree".
    EXPECT_EQ(op.WriteCfgFile("two", ""), 0);
    EXPECT_EQ(op.WriteCfgFile("three", "a"), 0);
    EXPECT_EQ(ReadText(f), "one\ntwothree");
    // No stream is open any more, so the byte operations refuse until OpenFile succeeds again.
    char buf[2] = {};
    EXPECT_EQ(op.ByteRead(0, buf, 2), ERR_FAIL);
    ASSERT_EQ(op.OpenFile(f.c_str()), 0);
    EXPECT_EQ(op.ByteRead(0, buf, 2), 0);
    // Mode "w" replaces the whole file with the text.
    EXPECT_EQ(op.WriteCfgFile("new", "w"), 0);
    EXPECT_EQ(ReadText(f), "new");
}

TEST_F(CfgFile, TextWriteRefusesUnusualModesAndFailures) {
    const std::string f = Path("t.txt");
    WriteText(f, "keep");
    op.OpenFile(f.c_str());
    // A mode with a ccs= encoding and an unknown mode letter are both refused. "r" opens but
    // cannot take the text. The file stays as "keep" through all of these.
    EXPECT_EQ(op.WriteCfgFile("x", "w,ccs=UTF-16LE"), ERR_FAIL);
    EXPECT_EQ(op.WriteCfgFile("x", "q"), ERR_FAIL);
    EXPECT_EQ(op.WriteCfgFile("x", "r"), ERR_FAIL); // a read-only stream cannot take the text
    EXPECT_EQ(op.WriteCfgFile(nullptr, "a"), ERR_FAIL);
    EXPECT_EQ(ReadText(f), "keep");
    // A name in a folder that does not exist cannot be opened, so the text write fails.
    op.OpenFile(Path("no-dir/x").c_str());
    EXPECT_EQ(op.WriteCfgFile("x", "a"), ERR_FAIL);
}

TEST_F(CfgFile, OpenFileKeepsAnOpenStreamButRemembersTheNewName) {
    const std::string a = Path("a");
    const std::string b = Path("b");
    WriteText(a, "aaaa");
    WriteText(b, "bbbb");
    ASSERT_EQ(op.OpenFile(a.c_str()), 0);
    // The second OpenFile still returns 0, though the stream on "a" stays open.
    ASSERT_EQ(op.OpenFile(b.c_str()), 0);
    char buf[1] = {};
    ASSERT_EQ(op.ByteRead(0, buf, 1), 0);
    EXPECT_EQ(buf[0], 'b'); // the byte operations use the remembered name
    // CloseFile returns 0 even when no stream is open, and afterwards the byte operations refuse
    // again.
    EXPECT_EQ(op.CloseFile(), 0);
    EXPECT_EQ(op.CloseFile(), 0);
    EXPECT_EQ(op.ByteRead(0, buf, 1), ERR_FAIL);
}

} // namespace
} // namespace quellmar
