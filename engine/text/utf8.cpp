/*
 * Decodes and encodes UTF-8 by hand. NextCodePoint reads one sequence and advances an index,
 * SequenceLength runs it once from the start of a view, and Append writes a scalar value back as
 * one to four bytes.
 */
#include "engine/text/utf8.h"

namespace quellmar::utf8 {

bool NextCodePoint(std::string_view text, std::size_t& i, char32_t& cp) {
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(text[k]);
    };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        ++i;
        return true;
    }
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 only
    // values past U+10FFFF, so all of them reach the false branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        min = 0x10000;
    } else {
        return false;
    }
    // Checks that the whole sequence fits before reading continuation bytes. Since i <
    // text.size(), the subtraction cannot wrap.
    if (length > text.size() - i) {
        return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0u) != 0x80u) {
            return false;
        }
        value = (value << 6) | (c & 0x3Fu);
    }
    // Example: E0 80 80 builds 0, below the minimum of 0x800, so it is rejected as overlong; ED A0
    // 80 builds 0xD800, a surrogate.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return false;
    }
    cp = value;
    i += length;
    return true;
}

std::size_t SequenceLength(std::string_view text) {
    std::size_t end = 0;
    char32_t cp = 0;
    return NextCodePoint(text, end, cp) ? end : 0;
}

void Append(std::string& out, char32_t cp) {
    // The value's range picks the length. U+4E2D gives 0xE0|0x4=E4, 0x80|0x38=B8 and 0x80|0x2D=AD.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace quellmar::utf8
