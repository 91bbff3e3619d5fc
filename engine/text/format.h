// Sizes, rates and durations as the program shows them, in the progress window and on the command
// line alike.
#pragma once

#include <cstdint>
#include <string>

namespace quellmar {

// 1536 -> "1.5 KiB"; below 1024 plain bytes ("512 B").
std::string FormatBytes(std::uint64_t bytes);
// Bytes per second: "1.5 MiB/s".
std::string FormatRate(double bytesPerSecond);
// Whole seconds as "m:ss", or "h:mm:ss" from an hour on.
std::string FormatDuration(double seconds);

} // namespace quellmar
