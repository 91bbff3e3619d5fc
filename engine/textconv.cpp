/*
 * Converts Chinese names between scripts through OpenCC, turns full-width forms into ASCII,
 * repairs names whose bytes were read in the wrong code page through ICU, and builds the key under
 * which two names compare equal. The two script converters are function statics that load their
 * dictionaries on first use under a lock, while ICU converters are opened afresh for each
 * conversion. A repair first collects candidate byte strings, then decodes each one in each
 * candidate code page through TryDecode, which keeps a result only when PlausibleName accepts it.
 * Without the libraries the Have* functions return false, ConvertScript returns ENOTSUP and
 * RepairEncoding returns false, while NameKey folds ASCII letters only.
 */
#include "engine/textconv.h"

#include "engine/utf8.h"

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

    // Opens the dictionaries on the first call only. Because tried_ is set before the open, a
    // failed open is never retried, and every later call returns EIO with the same saved message.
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
        // out is written only on success; on either EIO path it keeps whatever the caller passed
        // in.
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
    // A handle counts as loaded only when it is neither null nor -1 cast to the handle type; the
    // destructor closes and Convert uses only such a handle.
    bool Loaded() const { return handle_ != nullptr && handle_ != reinterpret_cast<opencc_t>(-1); }

    const char* config_;
    std::mutex mutex_;
    // tried_, handle_ and error_ are read and written only while mutex_ is held.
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
        // The STOP callbacks make a conversion fail at the first invalid or unmapped input instead
        // of substituting a character, which is what lets Decode and Encode return false.
        ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setFromUCallBack(cnv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        // If either callback cannot be set, the converter is closed and cnv_ stays null, so Decode
        // and Encode both return false.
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
        // Clears any state left by an earlier conversion on this converter.
        ucnv_reset(cnv_);
        // Sized at two UTF-16 units per input byte plus two; a 3-byte name gets an 8-unit buffer.
        std::vector<UChar> buffer(bytes.size() * 2 + 2);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = ucnv_toUChars(cnv_, buffer.data(), static_cast<int32_t>(buffer.size()),
                                             bytes.data(), static_cast<int32_t>(bytes.size()), &status);
        // A result that fills the buffer exactly has no room for a terminator, and ICU reports
        // U_STRING_NOT_TERMINATED_WARNING. That warning is rejected along with real failures, such
        // as the error raised by the STOP callback.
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
        // Four bytes per UTF-16 unit plus four; a 2-unit name gets a 12-byte buffer.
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

// Auto maps to an empty name. RepairEncoding never passes it here, because Auto is expanded into
// the three concrete code pages first.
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

// Whether a decoded name reads as a Chinese or Japanese name: defined, printable characters of the
// Han, kana or common scripts (ASCII among the Latin ones), no private use, no half-width katakana
// (which single bytes of Shift-JIS give for any high byte), and at least one Han or kana character.
bool PlausibleName(const icu::UnicodeString& text) {
    bool cjk = false;
    // Steps by U16_LENGTH, so a surrogate pair counts as one character.
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        // Printable ASCII passes without setting cjk, so a name such as "ab.txt" decodes without
        // error yet still returns false.
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) {
                return false;
            }
            continue;
        }
        if (!u_isdefined(c) || u_iscntrl(c) || u_charType(c) == U_PRIVATE_USE_CHAR || c == 0xFFFD ||
            (c >= 0xFF61 && c <= 0xFF9F)) {
            return false;
        }
        UErrorCode status = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &status);
        if (U_FAILURE(status)) {
            return false;
        }
        // Bopomofo, Common and Inherited characters such as punctuation, digits and combining
        // marks are allowed but do not set cjk. Any other script, such as Latin letters above
        // ASCII or Cyrillic, ends the check with false.
        if (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA) {
            cjk = true;
        } else if (script != USCRIPT_COMMON && script != USCRIPT_INHERITED && script != USCRIPT_BOPOMOFO) {
            return false;
        }
    }
    return cjk;
}

// Opens a fresh converter for each call. out is written only when the decoding is both strict and
// plausible, so on false it keeps its old value.
bool TryDecode(std::string_view bytes, Encoding encoding, std::string& out) {
    StrictConverter converter(IcuName(encoding));
    icu::UnicodeString decoded;
    if (!converter.Decode(bytes, decoded) || !PlausibleName(decoded)) {
        return false;
    }
    out.clear();
    decoded.toUTF8String(out);
    return true;
}
#endif

} // namespace

// Fixed by the build, not probed at run time.
bool HaveScriptConversion() {
#if defined(QUELLMAR_HAVE_OPENCC)
    return true;
#else
    return false;
#endif
}

bool HaveEncodingRepair() {
#if defined(QUELLMAR_HAVE_ICU)
    return true;
#else
    return false;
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

// Rejects bytes that are not UTF-8 before any library is touched, so EILSEQ takes precedence over
// ENOTSUP in a build without OpenCC.
int ConvertScript(Script script, std::string_view name, std::string& out, std::string* why) {
    if (!IsValidUtf8(name)) {
        return EILSEQ;
    }
#if defined(QUELLMAR_HAVE_OPENCC)
    // Both objects are built on the first call, but each opens its dictionaries only on its own
    // first Convert, so a direction that is never used is never loaded.
    static ScriptConverter toTraditional(OPENCC_DEFAULT_CONFIG_SIMP_TO_TRAD);
    static ScriptConverter toSimplified(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP);
    return (script == Script::ToTraditional ? toTraditional : toSimplified).Convert(name, out, why);
#else
    (void)script;
    (void)out;
    // why is cleared so that a caller never reads a stale message alongside ENOTSUP.
    if (why != nullptr) {
        why->clear();
    }
    return ENOTSUP;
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
        // The result is not checked because the whole name was validated above.
        utf8::NextCodePoint(name, i, cp);
        // Subtracting 0xFEE0 maps the full-width block onto ASCII: U+FF21 becomes U+0041 'A' and
        // U+FF10 becomes '0'.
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

// Tries the sources in order and, within each source, the candidates in the order GBK, Big5,
// Shift-JIS. The first plausible decoding that differs from the name wins, so a decoding equal to
// the name itself is never reported as a repair.
bool RepairEncoding(std::string_view name, Encoding encoding, Repaired& out) {
#if defined(QUELLMAR_HAVE_ICU)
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
    // A name that is not UTF-8 is taken as raw bytes of the candidate code page, and readAs stays
    // empty.
    if (!IsValidUtf8(name)) {
        sources.push_back({std::string(name), ""});
    } else {
        // A name made only of ASCII adds no source, so RepairEncoding returns false for it.
        const bool ascii = std::all_of(name.begin(), name.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        const icu::UnicodeString text =
            icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
        const std::pair<const char*, const char*> readings[] = {
            {"windows-1252", "Windows-1252"}, {"ISO-8859-1", "ISO-8859-1"}, {"ibm-437", "CP437"}};
        for (const auto& [icuName, shown] : readings) {
            std::string bytes;
            StrictConverter converter(icuName);
            // Encode fails for any character the Western code page lacks, so a name that already
            // holds Chinese characters gets no bytes from that reading. For example, "ÖÐÎÄ"
            // encodes in windows-1252 to D6 D0 CE C4, which are then tried as each candidate.
            if (!ascii && converter.Encode(text, bytes)) {
                sources.push_back({bytes, shown});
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
#else
    (void)name;
    (void)encoding;
    (void)out;
    return false;
#endif
}

// Normalizes to NFC, folds case, then normalizes again, because folding can leave a string that is
// no longer in NFC.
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
            // Any ICU failure, like a name that is not UTF-8, falls through to the byte-wise key
            // below.
            if (U_SUCCESS(status)) {
                std::string out;
                key.toUTF8String(out);
                return out;
            }
        }
    }
#endif
    // Only A to Z are lowered and bytes above 0x7F are kept, so on this path "É" and "é" give
    // different keys.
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
