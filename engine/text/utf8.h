// UTF-8 taken apart and put together, the one place the engine does it by hand (the names it
// checks, prints and hands to Windows are all UTF-8).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quellmar::utf8 {

// Decodes the sequence at `text[i]` (i < text.size()) into `cp` and moves `i` past it; false, with
// `i` unchanged, at a byte that does not start a well-formed sequence (overlong forms, surrogates
// and values past U+10FFFF included).
bool NextCodePoint(std::string_view text, std::size_t& i, char32_t& cp);

// The length of the well-formed sequence that starts `text` (not empty), or 0 when it is none.
std::size_t SequenceLength(std::string_view text);

// Appends the encoding of `cp` (a Unicode scalar value).
void Append(std::string& out, char32_t cp);

} // namespace quellmar::utf8
