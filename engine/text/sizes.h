// Unit sizes as people write them: the split page's items and its typed number of KB, and the
// command line's bytes with an optional K, M or G. One parser core serves both, so that a size
// means the same everywhere and never wraps around.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quellmar {

// The items of the split page's size box after the custom one, and what each stands for
// (KB and MB are 1024 and 1048576 bytes): the classic sizes, then the limits people split for (the
// largest file of FAT32, a mail attachment, a CD, a single-layer DVD).
struct UnitSizePreset {
    std::string_view text;
    std::uint64_t bytes;
};
inline constexpr std::array kUnitSizePresets{
    UnitSizePreset{" 100 KB", 102400},
    UnitSizePreset{" 500 KB", 512000},
    UnitSizePreset{" 1 MB", 1048576},
    UnitSizePreset{" 5 MB", 5242880},
    UnitSizePreset{" 10 MB", 10485760},
    UnitSizePreset{" 50 MB", 52428800},
    UnitSizePreset{" 100 MB", 104857600},
    UnitSizePreset{" 300 MB", 314572800},
    UnitSizePreset{" 700 MB", 734003200},
    UnitSizePreset{" 4095 MB (FAT32)", 4293918720},
    UnitSizePreset{" 25 MB (邮件附件)", 26214400},
    UnitSizePreset{" 650 MB (CD)", 681574400},
    UnitSizePreset{" 4482 MB (DVD)", 4699717632},
};
// The first item: a number of KB typed into the box.
inline constexpr std::string_view kCustomSizeItem = " 自定义";

enum class SizeError {
    None,
    Malformed, // not what the grammar allows
    Zero,      // a size of no bytes
    TooLarge,  // more than 2^64 - 1 bytes
};

struct ParsedSize {
    std::uint64_t bytes = 0;
    SizeError error = SizeError::None;
};

// `digits` (decimal digits only, at least one) times `unit`, exactly: a product that does not fit
// 64 bits is TooLarge, never reduced modulo 2^64.
ParsedSize ParseScaled(std::string_view digits, std::uint64_t unit);

// The text of the split page's size box: an item's text gives its size, anything else is a number
// of KB.
ParsedSize ParseSizeBoxText(std::string_view text);

// The command line's SIZE: bytes, or a number followed by K, M or G (either case) for 1024,
// 1024^2 and 1024^3 bytes. No sign, blanks or fraction.
ParsedSize ParseSizeArgument(std::string_view text);

// A number of members to cut the source into instead of a unit size: the size box's "5份" and the
// command line's --parts 5.
inline constexpr std::string_view kPartsSuffix = "份";

struct ParsedParts {
    std::uint64_t parts = 0;
    SizeError error = SizeError::None;
};

// Whether the text of the size box asks for a number of parts: it ends in "份".
bool IsPartsText(std::string_view text);
// The size box's "N份": decimal digits, then "份".
ParsedParts ParsePartsText(std::string_view text);
// The command line's --parts N: decimal digits only.
ParsedParts ParsePartsArgument(std::string_view text);

// What is wrong with a size, for the user.
std::string_view SizeErrorText(SizeError error);

} // namespace quellmar
