#include "engine/text/textconv.h"

#include "engine/platform/sysfile.h"
#include "engine/text/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#if defined(QUELLMAR_HAVE_OPENCC)
#include <opencc.h>
#endif
#if defined(QUELLMAR_HAVE_ICU)
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#endif

namespace quellmar::text {

namespace {

#if defined(QUELLMAR_HAVE_OPENCC)
// One converter per direction for the whole process: loading the dictionaries takes a while. A
// converter is not documented as safe for two threads at once, so conversions take turns.
class ScriptConverter {
public:
    explicit ScriptConverter(const char* config)
        : config_(config) {}
    ~ScriptConverter() {
        if (Loaded()) {
            opencc_close(handle_);
        }
    }
    ScriptConverter(const ScriptConverter&) = delete;
    ScriptConverter& operator=(const ScriptConverter&) = delete;

    int Convert(std::string_view text, std::string& out, std::string* why) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!tried_) {
            tried_ = true;
            handle_ = opencc_open(config_);
            if (!Loaded()) {
                const char* error = opencc_error();
                error_ = std::string(config_) + "：" + (error != nullptr ? error : "");
            }
        }
        if (!Loaded()) {
            if (why != nullptr) {
                *why = error_;
            }
            return EIO;
        }
        char* converted = opencc_convert_utf8(handle_, text.data(), text.size());
        if (converted == nullptr) {
            if (why != nullptr) {
                const char* error = opencc_error();
                *why = error != nullptr ? error : "";
            }
            return EIO;
        }
        out = converted;
        opencc_convert_utf8_free(converted);
        return 0;
    }

private:
    bool Loaded() const { return handle_ != nullptr && handle_ != reinterpret_cast<opencc_t>(-1); }

    const char* config_;
    std::mutex mutex_;
    bool tried_ = false;
    opencc_t handle_ = nullptr;
    std::string error_;
};
#endif

#if defined(QUELLMAR_HAVE_ICU)
// A converter of ICU that stops at the first byte or character it cannot convert.
class StrictConverter {
public:
    explicit StrictConverter(const char* name) {
        UErrorCode status = U_ZERO_ERROR;
        cnv_ = ucnv_open(name, &status);
        if (U_FAILURE(status)) {
            cnv_ = nullptr;
            return;
        }
        ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setFromUCallBack(cnv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        if (U_FAILURE(status)) {
            ucnv_close(cnv_);
            cnv_ = nullptr;
        }
    }
    ~StrictConverter() {
        if (cnv_ != nullptr) {
            ucnv_close(cnv_);
        }
    }
    StrictConverter(const StrictConverter&) = delete;
    StrictConverter& operator=(const StrictConverter&) = delete;

    // Bytes of the code page to UTF-16; false at any byte sequence it does not define.
    bool Decode(std::string_view bytes, icu::UnicodeString& out) {
        if (cnv_ == nullptr) {
            return false;
        }
        ucnv_reset(cnv_);
        std::vector<UChar> buffer(bytes.size() * 2 + 2);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = ucnv_toUChars(cnv_, buffer.data(), static_cast<int32_t>(buffer.size()),
                                             bytes.data(), static_cast<int32_t>(bytes.size()), &status);
        if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
            return false;
        }
        out = icu::UnicodeString(buffer.data(), length);
        return true;
    }

    // UTF-16 to bytes of the code page; false at any character it cannot hold.
    bool Encode(const icu::UnicodeString& text, std::string& out) {
        if (cnv_ == nullptr) {
            return false;
        }
        ucnv_reset(cnv_);
        std::vector<char> buffer(static_cast<std::size_t>(text.length()) * 4 + 4);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = ucnv_fromUChars(cnv_, buffer.data(), static_cast<int32_t>(buffer.size()),
                                               text.getBuffer(), text.length(), &status);
        if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
            return false;
        }
        out.assign(buffer.data(), static_cast<std::size_t>(length));
        return true;
    }

private:
    UConverter* cnv_ = nullptr;
};

const char* IcuName(Encoding encoding) {
    switch (encoding) {
    case Encoding::Gbk:
        return "GBK";
    case Encoding::Big5:
        return "Big5";
    case Encoding::ShiftJis:
        return "Shift_JIS";
    case Encoding::Auto:
        break;
    }
    return "";
}

#endif

// The code pages a name may have been read in by mistake, as ICU and the system call them.
struct Reading {
    const char* icuName;
    unsigned codePage;
    const char* shown;
};
constexpr Reading kReadings[] = {
    {"windows-1252", 1252, "Windows-1252"}, {"ISO-8859-1", 28591, "ISO-8859-1"}, {"ibm-437", 437, "CP437"}};

unsigned CodePageOf(Encoding encoding) {
    switch (encoding) {
    case Encoding::Gbk:
        return 936;
    case Encoding::Big5:
        return 950;
    case Encoding::ShiftJis:
        return 932;
    case Encoding::Auto:
        break;
    }
    return 0;
}

// `bytes` of `encoding` as UTF-8; false at any byte sequence the code page does not define.
bool DecodeStrict(std::string_view bytes, Encoding encoding, std::string& out) {
#if defined(QUELLMAR_HAVE_ICU)
    (void)CodePageOf;
    StrictConverter converter(IcuName(encoding));
    icu::UnicodeString decoded;
    if (!converter.Decode(bytes, decoded)) {
        return false;
    }
    out.clear();
    decoded.toUTF8String(out);
    return true;
#else
    return sys::DecodeCodePage(CodePageOf(encoding), bytes, out);
#endif
}

// UTF-8 `text` in the code page of `reading`; false at any character it cannot hold.
bool EncodeStrict(std::string_view text, const Reading& reading, std::string& out) {
#if defined(QUELLMAR_HAVE_ICU)
    StrictConverter converter(reading.icuName);
    return converter.Encode(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), out);
#else
    return sys::EncodeCodePage(reading.codePage, text, out);
#endif
}

// Which script a character above ASCII belongs to, as far as a Chinese or Japanese name goes.
enum class CharKind { Cjk, Common, Other };

#if defined(QUELLMAR_HAVE_ICU)
CharKind KindOf(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    if (!u_isdefined(u) || u_iscntrl(u) || u_charType(u) == U_PRIVATE_USE_CHAR) {
        return CharKind::Other;
    }
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(u, &status);
    if (U_FAILURE(status)) {
        return CharKind::Other;
    }
    if (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA) {
        return CharKind::Cjk;
    }
    return script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_BOPOMOFO
               ? CharKind::Common
               : CharKind::Other;
}
#else
// Without ICU (the Windows build), the blocks of Unicode that hold those scripts, written out: the
// Han, kana and bopomofo blocks, and the punctuation and symbols that the code pages of Chinese
// and Japanese hold. Letters of other scripts (Latin, Greek, Cyrillic, full-width Latin) are
// Other, as ICU says.
CharKind KindOf(char32_t c) {
    struct Block {
        char32_t first;
        char32_t last;
        CharKind kind;
    };
    static constexpr Block kBlocks[] = {
        {0x00A0, 0x00BF, CharKind::Common}, {0x00D7, 0x00D7, CharKind::Common},
        {0x00F7, 0x00F7, CharKind::Common}, {0x0300, 0x036F, CharKind::Common},
        {0x2000, 0x206F, CharKind::Common}, {0x20A0, 0x20CF, CharKind::Common},
        {0x2100, 0x214F, CharKind::Common}, {0x2190, 0x23FF, CharKind::Common},
        {0x2460, 0x27BF, CharKind::Common}, {0x2E80, 0x2FDF, CharKind::Cjk},
        {0x3000, 0x3004, CharKind::Common}, {0x3005, 0x3007, CharKind::Cjk},
        {0x3008, 0x3020, CharKind::Common}, {0x3021, 0x3029, CharKind::Cjk},
        {0x302A, 0x3037, CharKind::Common}, {0x3038, 0x303B, CharKind::Cjk},
        {0x303C, 0x303F, CharKind::Common}, {0x3041, 0x3096, CharKind::Cjk},
        {0x3099, 0x309C, CharKind::Common}, {0x309D, 0x309F, CharKind::Cjk},
        {0x30A0, 0x30A0, CharKind::Common}, {0x30A1, 0x30FA, CharKind::Cjk},
        {0x30FB, 0x30FC, CharKind::Common}, {0x30FD, 0x30FF, CharKind::Cjk},
        {0x3105, 0x312F, CharKind::Common}, {0x31A0, 0x31BF, CharKind::Common},
        {0x31F0, 0x31FF, CharKind::Cjk},    {0x3200, 0x33FF, CharKind::Common},
        {0x3400, 0x4DBF, CharKind::Cjk},    {0x4E00, 0x9FFF, CharKind::Cjk},
        {0xF900, 0xFAFF, CharKind::Cjk},    {0xFE30, 0xFE4F, CharKind::Common},
        {0xFF01, 0xFF20, CharKind::Common}, {0xFF3B, 0xFF40, CharKind::Common},
        {0xFF5B, 0xFF60, CharKind::Common}, {0xFFE0, 0xFFE6, CharKind::Common},
        {0x20000, 0x323AF, CharKind::Cjk},
    };
    for (const Block& block : kBlocks) {
        if (c >= block.first && c <= block.last) {
            return block.kind;
        }
    }
    return CharKind::Other;
}
#endif

// Whether a decoded name reads as a Chinese or Japanese name: printable characters of the Han,
// kana or common scripts (ASCII among the Latin ones), no private use, no half-width katakana
// (which single bytes of Shift-JIS give for any high byte), and at least one Han or kana character.
bool PlausibleName(std::string_view text) {
    bool cjk = false;
    std::size_t i = 0;
    char32_t c = 0;
    while (i < text.size()) {
        if (!utf8::NextCodePoint(text, i, c)) {
            return false;
        }
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) {
                return false;
            }
            continue;
        }
        if (c == 0xFFFD || (c >= 0xFF61 && c <= 0xFF9F)) {
            return false;
        }
        switch (KindOf(c)) {
        case CharKind::Cjk:
            cjk = true;
            break;
        case CharKind::Common:
            break;
        case CharKind::Other:
            return false;
        }
    }
    return cjk;
}

bool TryDecode(std::string_view bytes, Encoding encoding, std::string& out) {
    std::string decoded;
    if (!DecodeStrict(bytes, encoding, decoded) || !PlausibleName(decoded)) {
        return false;
    }
    out = std::move(decoded);
    return true;
}

} // namespace

bool HaveScriptConversion() {
#if defined(QUELLMAR_HAVE_OPENCC)
    return true;
#else
    // The system's tables, where it has them (Windows; not every emulation of it).
    static const bool system = [] {
        std::string out;
        return sys::ChineseScript(true, "汉", out) && out == "漢";
    }();
    return system;
#endif
}

bool HaveEncodingRepair() {
#if defined(QUELLMAR_HAVE_ICU)
    return true;
#else
    static const bool system = [] {
        std::string out;
        return sys::DecodeCodePage(936, "\xD6\xD0", out) && out == "中";
    }();
    return system;
#endif
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < text.size()) {
        if (!utf8::NextCodePoint(text, i, cp)) {
            return false;
        }
    }
    return true;
}

int ConvertScript(Script script, std::string_view name, std::string& out, std::string* why) {
    if (!IsValidUtf8(name)) {
        return EILSEQ;
    }
#if defined(QUELLMAR_HAVE_OPENCC)
    static ScriptConverter toTraditional(OPENCC_DEFAULT_CONFIG_SIMP_TO_TRAD);
    static ScriptConverter toSimplified(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP);
    return (script == Script::ToTraditional ? toTraditional : toSimplified).Convert(name, out, why);
#else
    if (why != nullptr) {
        why->clear();
    }
    if (!HaveScriptConversion()) {
        return ENOTSUP;
    }
    return sys::ChineseScript(script == Script::ToTraditional, name, out) ? 0 : EIO;
#endif
}

std::string HalfWidth(std::string_view name) {
    if (!IsValidUtf8(name)) {
        return std::string(name);
    }
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    char32_t cp = 0;
    while (i < name.size()) {
        utf8::NextCodePoint(name, i, cp);
        if (cp >= 0xFF01 && cp <= 0xFF5E && cp != 0xFF0F && cp != 0xFF3C) {
            cp -= 0xFEE0;
        } else if (cp == 0x3000) {
            cp = ' ';
        }
        utf8::Append(out, cp);
    }
    return out;
}

std::string_view EncodingName(Encoding encoding) {
    switch (encoding) {
    case Encoding::Auto:
        return "自动";
    case Encoding::Gbk:
        return "GBK";
    case Encoding::Big5:
        return "Big5";
    case Encoding::ShiftJis:
        return "Shift-JIS";
    }
    return "";
}

bool RepairEncoding(std::string_view name, Encoding encoding, Repaired& out) {
    if (!HaveEncodingRepair()) {
        return false;
    }
    std::vector<Encoding> candidates;
    if (encoding == Encoding::Auto) {
        candidates = {Encoding::Gbk, Encoding::Big5, Encoding::ShiftJis};
    } else {
        candidates = {encoding};
    }
    // The bytes to read again: the name's own when it is not UTF-8, else those a Western code page
    // gives for its characters (ASCII only means nothing was misread).
    struct Source {
        std::string bytes;
        const char* readAs;
    };
    std::vector<Source> sources;
    if (!IsValidUtf8(name)) {
        sources.push_back({std::string(name), ""});
    } else if (!std::all_of(name.begin(), name.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (const Reading& reading : kReadings) {
            std::string bytes;
            if (EncodeStrict(name, reading, bytes)) {
                sources.push_back({bytes, reading.shown});
            }
        }
    }
    for (const Source& source : sources) {
        for (const Encoding candidate : candidates) {
            std::string decoded;
            if (TryDecode(source.bytes, candidate, decoded) && decoded != name) {
                out = Repaired{decoded, candidate, source.readAs};
                return true;
            }
        }
    }
    return false;
}

std::string NameKey(std::string_view name, bool ignoreCase) {
#if defined(QUELLMAR_HAVE_ICU)
    if (IsValidUtf8(name)) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString text = icu::UnicodeString::fromUTF8(
                icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
            icu::UnicodeString key = nfc->normalize(text, status);
            if (ignoreCase && U_SUCCESS(status)) {
                key.foldCase();
                key = nfc->normalize(key, status);
            }
            if (U_SUCCESS(status)) {
                std::string out;
                key.toUTF8String(out);
                return out;
            }
        }
    }
#else
    if (std::string key; sys::NameKeyOf(name, ignoreCase, key)) {
        return key;
    }
#endif
    std::string key(name);
    if (ignoreCase) {
        for (char& c : key) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
    }
    return key;
}

} // namespace quellmar::text
