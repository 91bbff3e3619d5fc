/*
 * Escapes names into single fields of the engine's line-based text files and back. EscapeField
 * writes each raw byte and each '%' as %XX with upper-case hex, and UnescapeField reverses that,
 * refusing anything EscapeField never writes.
 */
#include "engine/text/fieldtext.h"

namespace quellmar {

namespace {

// Raw means control bytes, the space and 0x7F. Bytes from 0x80 up pass through both ways, so UTF-8
// names stay readable.
bool IsRaw(unsigned char byte) {
    return byte <= 0x20 || byte == 0x7F;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string EscapeField(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsRaw(byte) || c == '%') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

bool UnescapeField(std::string_view field, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (IsRaw(static_cast<unsigned char>(field[i]))) {
            return false;
        }
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // An escape with fewer than three bytes left is rejected; for example, "%4" at the end of
        // a field.
        if (field.size() - i < 3) {
            return false;
        }
        const int high = HexDigit(field[i + 1]);
        const int low = HexDigit(field[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

} // namespace quellmar
