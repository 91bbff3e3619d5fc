/*
 * ParseScaled is the one numeric core: the size box tries exact preset texts and otherwise reads
 * KB, the command line strips one unit letter, and the parts parsers use a unit of 1, so all share
 * its overflow and zero rules.
 */
#include "engine/text/sizes.h"

#include <limits>

namespace quellmar {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The unit a trailing letter stands for; 0 when it is not one.
std::uint64_t UnitOf(char letter) {
    switch (letter) {
    case 'K':
    case 'k':
        return std::uint64_t{1} << 10;
    case 'M':
    case 'm':
        return std::uint64_t{1} << 20;
    case 'G':
    case 'g':
        return std::uint64_t{1} << 30;
    default:
        return 0;
    }
}

} // namespace

ParsedSize ParseScaled(std::string_view digits, std::uint64_t unit) {
    if (digits.empty() || unit == 0) {
        return {0, SizeError::Malformed};
    }
    // Every digit is examined even after an overflow, so that "99999999999999999999x" is
    // reported as malformed rather than as too large.
    std::uint64_t value = 0;
    bool overflow = false;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return {0, SizeError::Malformed};
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Same as value * 10 + digit > kMax, but without computing the product; after an overflow,
        // value stops growing while later digits are still checked.
        if (value > (kMax - digit) / 10) {
            overflow = true;
        } else {
            value = value * 10 + digit;
        }
    }
    // For unit 1024, kMax / unit is 2^54 - 1, so 2^54 K is TooLarge; overflow is reported before
    // zero.
    if (overflow || value > kMax / unit) {
        return {0, SizeError::TooLarge};
    }
    if (value == 0) {
        return {0, SizeError::Zero};
    }
    return {value * unit, SizeError::None};
}

ParsedSize ParseSizeBoxText(std::string_view text) {
    for (const UnitSizePreset& preset : kUnitSizePresets) {
        // The match must be exact, leading blank included; "100" falls through and means 100 KB,
        // 102400 bytes.
        if (text == preset.text) {
            return {preset.bytes, SizeError::None};
        }
    }
    return ParseScaled(text, 1024);
}

ParsedSize ParseSizeArgument(std::string_view text) {
    std::uint64_t unit = 1;
    if (!text.empty()) {
        // Only the last character is examined: "10k" is 10240 bytes, and a lone "K" leaves no
        // digits and is Malformed.
        if (const std::uint64_t u = UnitOf(text.back()); u != 0) {
            unit = u;
            text.remove_suffix(1);
        }
    }
    return ParseScaled(text, unit);
}

bool IsPartsText(std::string_view text) {
    return text.ends_with(kPartsSuffix);
}

ParsedParts ParsePartsText(std::string_view text) {
    if (!IsPartsText(text)) {
        return {0, SizeError::Malformed};
    }
    // The suffix length is counted in bytes, so a multi-byte suffix is removed whole: "5份" leaves
    // "5".
    text.remove_suffix(kPartsSuffix.size());
    return ParsePartsArgument(text);
}

ParsedParts ParsePartsArgument(std::string_view text) {
    const ParsedSize number = ParseScaled(text, 1);
    return {number.bytes, number.error};
}

std::string_view SizeErrorText(SizeError error) {
    switch (error) {
    case SizeError::None:
        return "";
    case SizeError::Malformed:
        return "应为字节数，或数字后跟 K、M、G（1024 进制）";
    case SizeError::Zero:
        return "单元大小不能为 0";
    case SizeError::TooLarge:
        return "超出 64 位所能表示的字节数";
    }
    return "";
}

} // namespace quellmar
