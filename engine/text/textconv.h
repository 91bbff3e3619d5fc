// Text tools for file names: Simplified and Traditional Chinese script (OpenCC), full-width forms
// to their ASCII forms, the repair of names whose bytes were read in another code page (ICU), and
// the key under which two names are the same name to a file system. The script conversion and the
// repair need their libraries; a build without them (the Windows cross build) uses the system's
// own conversions where it has them (sysfile.h), and says through Have*() when it has none.
#pragma once

#include <string>
#include <string_view>

namespace quellmar::text {

// Whether this build converts between the scripts (OpenCC) and repairs code pages (ICU).
bool HaveScriptConversion();
bool HaveEncodingRepair();

bool IsValidUtf8(std::string_view text);

enum class Script { ToTraditional, ToSimplified };

// `name` in the other script of Chinese, in `out` (the name itself when nothing in it changes).
// 0; ENOTSUP without the library or the system's tables; EILSEQ when `name` is not UTF-8; EIO when
// the library or its data cannot be loaded (`why` says what it said) or the system's conversion
// fails.
int ConvertScript(Script script, std::string_view name, std::string& out, std::string* why = nullptr);

// `name` with full-width letters, digits and punctuation (U+FF01 to U+FF5E) and the ideographic
// space (U+3000) in their ASCII forms. The full-width solidus and reverse solidus stay, since as
// ASCII they would separate folders. A name that is not UTF-8 is returned as it is.
std::string HalfWidth(std::string_view name);

// The code pages a garbled name may really be in.
enum class Encoding { Auto, Gbk, Big5, ShiftJis };

// The name of a code page as the interface shows it ("GBK", "Big5", "Shift-JIS"; "自动" for Auto).
std::string_view EncodingName(Encoding encoding);

struct Repaired {
    std::string name;    // the name in UTF-8
    Encoding encoding{}; // the code page its bytes are in
    std::string readAs;  // how they had been read: "Windows-1252", "ISO-8859-1", "CP437", or "" when
                         // the name's bytes are those of the code page themselves (not UTF-8)
};

// `name` as it reads when its bytes are taken in the code page they were written in: either the
// name's own bytes (a name that is not UTF-8) or the bytes that a Western code page gives back for
// its characters (a name that was read in that code page, "ÖÐÎÄ.txt" for the GBK bytes of
// "中文.txt"). Only a conversion without an error whose result is plain text with Chinese or
// Japanese characters counts; with Auto the first of GBK, Big5 and Shift-JIS that gives one. False
// when none does, or without the library.
bool RepairEncoding(std::string_view name, Encoding encoding, Repaired& out);

// The key under which two names in one folder are the same name: their NFC normal form, case-folded
// when the folder ignores case. Without ICU the system's form C and upper case (Windows), else the
// name itself with ASCII letters folded when ignoring case.
std::string NameKey(std::string_view name, bool ignoreCase);

} // namespace quellmar::text
