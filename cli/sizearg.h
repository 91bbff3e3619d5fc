// The SIZE argument of `quellmar-cli split`: a count of bytes, or a number followed by K, M or G
// (upper or lower case) for units of 1024, 1024^2 and 1024^3 bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace quellmar::cli {

enum class SizeError {
    None,
    Malformed, // not digits with at most one unit letter after them
    Zero,      // a size of no bytes
    TooLarge,  // more than 2^64 - 1 bytes
};

struct ParsedSize {
    std::uint64_t bytes = 0;
    SizeError error = SizeError::None;
};

// Parses `text` exactly: no sign, no blanks, no fraction, no other suffix. A value that does not
// fit 64 bits is TooLarge, never reduced modulo 2^64.
ParsedSize ParseSize(std::string_view text);

// What is wrong with a SIZE, for the user.
const char* SizeErrorText(SizeError error);

} // namespace quellmar::cli
