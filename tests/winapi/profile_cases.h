// Settings-file cases with the result the Windows private-profile functions give for each:
// GetPrivateProfileStringA with a buffer of 100 bytes (so at most 99 characters), and
// WritePrivateProfileStringA. The same rows run through the platform's own functions
// (profile_probe.cpp, a Windows program) and through the engine's reader and writer
// (tests/engine/profile_table_test.cpp), which holds the engine to the platform's results.
//
// Plain C++ without the platform's headers or the engine's, so that both a native compiler and
// a compiler for Windows build it. Rows keep to ASCII: the platform's "A" functions pass text
// through the ANSI code page, which changes non-ASCII text of a file that has a UTF-8
// byte-order mark (the engine returns it as UTF-8, its own tests cover that).
//
// One difference is deliberate and has no row: the platform writes a value that starts and ends
// with the same quotation mark as it is and then reads it back without the marks; the engine
// stores such a value inside another pair of double quotes so that it reads back unchanged. The
// rows OnlyOnePairRemoved, QuotedQuotes and OtherMarksInsideKept show that the platform reads
// that form back as the engine does.
#pragma once

namespace quellmar::profile {

enum class Op {
    Read,  // read `key` of `section`; `expected` is the value, or nullptr when the file has none
    Write, // write key=value in `section`, then read the whole file; `expected` is its text
};

struct Case {
    const char* label; // names the row (letters and digits only)
    const char* file;  // the file's bytes before the operation
    Op op;
    const char* section;
    const char* key;
    const char* value;    // the value written (Write rows)
    const char* expected; // see Op
    // Not null when Wine, the only Windows implementation at hand, gives another result than
    // the documented Windows behaviour, which `expected` follows: says how and why. The probe
    // runs such a row but does not count its result.
    const char* wineDiffers;
};

constexpr Case Read(const char* label, const char* file, const char* section, const char* key,
                    const char* expected, const char* wineDiffers = nullptr) {
    return Case{label, file, Op::Read, section, key, nullptr, expected, wineDiffers};
}

constexpr Case Write(const char* label, const char* file, const char* section, const char* key,
                     const char* value, const char* expected, const char* wineDiffers = nullptr) {
    return Case{label, file, Op::Write, section, key, value, expected, wineDiffers};
}

// Runs of 'x' for the rows about the 99-character cut.
#define QUELLMAR_X10 "xxxxxxxxxx"
#define QUELLMAR_X49 QUELLMAR_X10 QUELLMAR_X10 QUELLMAR_X10 QUELLMAR_X10 "xxxxxxxxx"
#define QUELLMAR_X98 QUELLMAR_X49 QUELLMAR_X49
#define QUELLMAR_X99 QUELLMAR_X98 "x"
#define QUELLMAR_X150 QUELLMAR_X99 QUELLMAR_X49 "xx"

// The UTF-8 byte-order mark (a literal of its own, so that no hex digit can follow it).
#define QUELLMAR_BOM "\xEF\xBB\xBF"

inline constexpr const char* kWineRebuildsTheFile =
    "Wine writes the whole file anew from what it parsed: blank lines dropped, every line ended "
    "with CR LF, other entries as key=value and section lines as [name]; Windows rewrites only "
    "the line of the value and keeps the other lines as they were";

inline constexpr Case kCases[] = {
    // Names and values.
    Read("Plain", "[a]\r\nk=v\r\n", "a", "k", "v"),
    Read("NamesIgnoreCase", "[Main]\r\nKey=v\r\n", "mAIN", "kEY", "v"),
    Read("BlanksAroundNamesAndValues", "  [ main ]  \r\n  key \t=  some value \t\r\n", "main", "key",
         "some value"),
    Read("ArgumentsTrimmed", "[main]\r\nkey=v\r\n", " main ", " key ", "v"),
    Read("LfLines", "[a]\nk=v\n", "a", "k", "v"),
    Read("LastLineWithoutLineBreak", "[a]\r\nk=v", "a", "k", "v"),
    Read("EmptyValue", "[a]\r\nk=\r\n", "a", "k", ""),
    Read("ValueKeepsInnerEquals", "[a]\r\nk=x=y\r\n", "a", "k", "x=y"),
    Read("ValueKeepsInlineSemicolon", "[a]\r\nk=a ;c\r\n", "a", "k", "a ;c"),
    Read("MissingKey", "[a]\r\nk=v\r\n", "a", "other", nullptr),
    Read("MissingSection", "[a]\r\nk=v\r\n", "b", "k", nullptr),
    Read("KeyOfAnotherSection", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n", "a", "k", nullptr),
    Read("KeyBeforeAnySection", "k=v\r\n[a]\r\n", "a", "k", nullptr),
    Read("LineWithoutEquals", "[a]\r\nk\r\n", "a", "k", nullptr),
    Read("FirstOfTwoEqualKeys", "[a]\r\nk=1\r\nK=2\r\n", "a", "k", "1"),
    Read("FirstOfTwoEqualSections", "[a]\r\nx=1\r\n[A]\r\nk=2\r\n", "a", "k", nullptr),
    Read("CommentIgnored", "[a]\r\n;k=1\r\nk=2\r\n", "a", "k", "2"),
    Read("UnclosedSectionLineIsNoSection", "[a]\r\n[b\r\nk=v\r\n", "a", "k", "v"),
    Read("LongValueCut", "[a]\r\nk=" QUELLMAR_X150 "\r\n", "a", "k", QUELLMAR_X99),

    // Quotation marks: one pair of the same mark around the whole value is taken off.
    Read("DoubleQuotesRemoved", "[a]\r\nk=\"a b\"\r\n", "a", "k", "a b"),
    Read("SingleQuotesRemoved", "[a]\r\nk='a b'\r\n", "a", "k", "a b"),
    Read("BlanksInsideQuotesKept", "[a]\r\nk = \" a b \" \r\n", "a", "k", " a b "),
    Read("QuotedBlank", "[a]\r\nk=\" \"\r\n", "a", "k", " "),
    Read("EmptyDoubleQuotes", "[a]\r\nk=\"\"\r\n", "a", "k", ""),
    Read("EmptySingleQuotes", "[a]\r\nk=''\r\n", "a", "k", ""),
    Read("OnlyOnePairRemoved", "[a]\r\nk=\"\"a\"\"\r\n", "a", "k", "\"a\""),
    Read("QuotedQuotes", "[a]\r\nk=\"\"\"\"\r\n", "a", "k", "\"\""),
    Read("OtherMarksInsideKept", "[a]\r\nk=\"'a'\"\r\n", "a", "k", "'a'"),
    Read("InnerQuoteKept", "[a]\r\nk=\"a\"\"\r\n", "a", "k", "a\""),
    Read("LoneDoubleQuote", "[a]\r\nk=\"\r\n", "a", "k", "\""),
    Read("LoneSingleQuote", "[a]\r\nk='\r\n", "a", "k", "'"),
    Read("QuoteAtStartOnly", "[a]\r\nk=\"a\r\n", "a", "k", "\"a"),
    Read("QuoteAtEndOnly", "[a]\r\nk=a\"\r\n", "a", "k", "a\""),
    Read("QuotedPartThenText", "[a]\r\nk=\"a\"b\r\n", "a", "k", "\"a\"b"),
    Read("TextThenQuotedPart", "[a]\r\nk=a\"b\"\r\n", "a", "k", "a\"b\""),
    Read("MismatchedQuotes", "[a]\r\nk='a\"\r\n", "a", "k", "'a\""),
    Read("QuotesBeforeAComment", "[a]\r\nk=\"a\" ;c\r\n", "a", "k", "\"a\" ;c"),

    // The cut to 99 characters comes after the quotation marks are taken off.
    Read("QuotedValueCut", "[a]\r\nk=\"" QUELLMAR_X150 "\"\r\n", "a", "k", QUELLMAR_X99),
    Read("Quoted98Characters", "[a]\r\nk=\"" QUELLMAR_X98 "\"\r\n", "a", "k", QUELLMAR_X98),
    Read("Quoted99Characters", "[a]\r\nk=\"" QUELLMAR_X99 "\"\r\n", "a", "k", QUELLMAR_X99,
         "Wine returns 98 characters: it counts the closing quotation mark against the buffer and "
         "then drops the last character; the 99 characters fit the 100-byte buffer, and Windows "
         "truncates only a string that does not fit"),
    Read("DoublyQuoted99Characters", "[a]\r\nk=\"\"" QUELLMAR_X99 "\"\"\r\n", "a", "k", "\"" QUELLMAR_X98),

    // A UTF-8 byte-order mark at the very start is not part of the first line.
    Read("ByteOrderMarkSkipped", QUELLMAR_BOM "[a]\r\nk=v\r\n", "a", "k", "v"),
    Read("ByteOrderMarkThenBlankLine", QUELLMAR_BOM "\r\n[a]\r\nk=v\r\n", "a", "k", "v"),
    Read("ByteOrderMarkThenQuotedValue", QUELLMAR_BOM "[a]\r\nk=\" a \"\r\n", "a", "k", " a "),
    Read("ByteOrderMarkThenKeyBeforeAnySection", QUELLMAR_BOM "k=v\r\n[a]\r\n", "a", "k", nullptr),
    Read("SecondByteOrderMarkIsText", QUELLMAR_BOM QUELLMAR_BOM "[a]\r\nk=v\r\n", "a", "k", nullptr),
    Read("ByteOrderMarkAfterABlank", " " QUELLMAR_BOM "[a]\r\nk=v\r\n", "a", "k", nullptr),

    // Writing a key that is there.
    Write("Replace", "[a]\r\nk=old\r\nz=2\r\n", "a", "k", "new", "[a]\r\nk=new\r\nz=2\r\n"),
    Write("ReplaceKeepsTheKeysSpelling", "[a]\r\nK=old\r\n", "a", "k", "new", "[a]\r\nK=new\r\n"),
    Write("ReplaceKeepsTheSectionsSpelling", "[A]\r\nk=old\r\n", "a", "K", "new", "[A]\r\nk=new\r\n"),
    Write("ReplaceWritesTheWholeLine", "[a]\r\n  K  =  old  \r\n", "a", "k", "new", "[a]\r\nK=new\r\n"),
    Write("ReplaceFirstOfTwoEqualKeys", "[a]\r\nk=1\r\nk=2\r\n", "a", "k", "3", "[a]\r\nk=3\r\nk=2\r\n"),
    Write("ArgumentsTrimmedWhenWriting", "[a]\r\nk=old\r\n", " a ", " k ", "v", "[a]\r\nk=v\r\n"),
    Write("SameValueLeavesTheFile", "; note\r\n[a]\r\nx = 1\r\n\r\n", "a", "x", "1",
          "; note\r\n[a]\r\nx = 1\r\n\r\n"),
    Write("ValueWithEqualsAndSemicolon", "[a]\r\nk=old\r\n", "a", "k", "x=y ;c", "[a]\r\nk=x=y ;c\r\n"),
    Write("WriteEmptyValue", "[a]\r\nk=old\r\n", "a", "k", "", "[a]\r\nk=\r\n"),
    Write("LoneQuoteAsItIs", "[a]\r\nk=old\r\n", "a", "k", "\"", "[a]\r\nk=\"\r\n"),
    Write("QuoteAtOneEndAsItIs", "[a]\r\nk=old\r\n", "a", "k", "'a", "[a]\r\nk='a\r\n"),
    Write("OtherLinesKept", "; note\r\n[a]\r\nx = 1\r\nk=old\r\n\r\n[b] more\r\ny = 2\r\n", "a", "k", "new",
          "; note\r\n[a]\r\nx = 1\r\nk=new\r\n\r\n[b] more\r\ny = 2\r\n", kWineRebuildsTheFile),

    // Writing a key that is not there.
    Write("AddKeyAfterLastEntry", "[a]\r\nx=1\r\n[b]\r\ny=2\r\n", "a", "k", "v",
          "[a]\r\nx=1\r\nk=v\r\n[b]\r\ny=2\r\n"),
    Write("AddKeyAfterAComment", "[a]\r\n;c\r\n", "a", "k", "v", "[a]\r\n;c\r\nk=v\r\n"),
    Write("AddKeyToEmptySection", "[a]\r\n[b]\r\n", "a", "k", "v", "[a]\r\nk=v\r\n[b]\r\n"),
    Write("AddKeyToFirstOfTwoEqualSections", "[a]\r\nx=1\r\n[a]\r\ny=2\r\n", "a", "y", "3",
          "[a]\r\nx=1\r\ny=3\r\n[a]\r\ny=2\r\n"),
    Write("KeyBeforeAnySectionIsAnother", "k=top\r\n[a]\r\nx=1\r\n", "a", "k", "3",
          "k=top\r\n[a]\r\nx=1\r\nk=3\r\n"),
    Write("AddKeyBeforeABlankLine", "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", "a", "k", "v",
          "[a]\r\nx=1\r\nk=v\r\n\r\n[b]\r\ny=2\r\n", kWineRebuildsTheFile),
    Write("AddSectionAtEnd", "[a]\r\nx=1\r\n", "b", "k", "v", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"),
    Write("AddSectionAfterUnterminatedLine", "[a]\r\nx=1", "b", "k", "v", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"),
    Write("LfLinesKept", "[a]\nx=1\n", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n", kWineRebuildsTheFile),

    // A UTF-8 byte-order mark stays in front when the file is rewritten.
    Write("ByteOrderMarkKept", QUELLMAR_BOM "[a]\r\nx=1\r\n", "A", "X", "2", QUELLMAR_BOM "[a]\r\nx=2\r\n"),
    Write("ByteOrderMarkKeptWhenASectionIsAdded", QUELLMAR_BOM "[a]\r\nx=1\r\n", "b", "x", "2",
          QUELLMAR_BOM "[a]\r\nx=1\r\n[b]\r\nx=2\r\n"),
};

#undef QUELLMAR_X10
#undef QUELLMAR_X49
#undef QUELLMAR_X98
#undef QUELLMAR_X99
#undef QUELLMAR_X150
#undef QUELLMAR_BOM

} // namespace quellmar::profile
