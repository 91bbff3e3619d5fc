/*
 * Turns byte counts, rates and second counts into short display text, all through one snprintf
 * helper; rates and durations clamp their input first.
 */
#include "engine/text/format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace quellmar {

namespace {

template <class... Args>
std::string Printf(const char* format, Args... args) {
    std::array<char, 64> buffer{};
    const int n = std::snprintf(buffer.data(), buffer.size(), format, args...);
    // Text longer than 63 characters is cut short by snprintf; a formatting error gives an empty
    // string.
    return n < 0 ? std::string() : std::string(buffer.data());
}

} // namespace

std::string FormatBytes(std::uint64_t bytes) {
    static constexpr std::array<const char*, 6> kUnits{"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    if (bytes < 1024) {
        return Printf("%llu B", static_cast<unsigned long long>(bytes));
    }
    auto value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // 1023.96 KiB would print as "1024.0 KiB"; move to the next unit before rounding does.
    while (value >= 1023.95 && unit + 1 < kUnits.size()) {
        // For example, 1536 / 1024 = 1.5 gives "1.5 KiB"; the unit index stops at PiB however
        // large the value.
        value /= 1024.0;
        ++unit;
    }
    return Printf("%.1f %s", value, kUnits[unit]);
}

std::string FormatRate(double bytesPerSecond) {
    // 1.8e19 is below 2^64, so the cast to uint64 stays in range; a negative rate shows as "0
    // B/s".
    const double clamped = std::clamp(bytesPerSecond, 0.0, 1.8e19);
    return FormatBytes(static_cast<std::uint64_t>(clamped)) + "/s";
}

std::string FormatDuration(double seconds) {
    // For example, 3725 s gives h=1, m=2, s=5, shown as "1:02:05"; 59.6 s rounds to 60 and shows
    // as "1:00".
    const auto whole = static_cast<unsigned long long>(std::clamp(std::round(seconds), 0.0, 3.6e9));
    const unsigned long long h = whole / 3600;
    const unsigned long long m = whole / 60 % 60;
    const unsigned long long s = whole % 60;
    if (h > 0) {
        return Printf("%llu:%02llu:%02llu", h, m, s);
    }
    return Printf("%llu:%02llu", m, s);
}

} // namespace quellmar
