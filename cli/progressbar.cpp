#include "progressbar.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace quellmar::cli {

namespace {

constexpr int kBarWidth = 24;

std::string Printf(const char* format, auto... args) {
    std::array<char, 64> buffer{};
    const int n = std::snprintf(buffer.data(), buffer.size(), format, args...);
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
        value /= 1024.0;
        ++unit;
    }
    return Printf("%.1f %s", value, kUnits[unit]);
}

std::string FormatDuration(double seconds) {
    const auto whole = static_cast<unsigned long long>(std::max(0.0, std::round(seconds)));
    const unsigned long long h = whole / 3600;
    const unsigned long long m = whole / 60 % 60;
    const unsigned long long s = whole % 60;
    if (h > 0) {
        return Printf("%llu:%02llu:%02llu", h, m, s);
    }
    return Printf("%llu:%02llu", m, s);
}

std::string FormatProgressLine(std::uint64_t done, std::uint64_t total, double elapsed, bool finished) {
    std::string line;
    if (total > 0) {
        const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
        const auto filled = static_cast<int>(fraction * kBarWidth);
        line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
               Printf("%3d%%", static_cast<int>(fraction * 100.0)) + "  " + FormatBytes(done) + " / " +
               FormatBytes(total);
    } else {
        line = FormatBytes(done);
    }

    // A rate over the first moments is noise; show none until there is something to divide.
    const bool haveRate = elapsed >= 0.05 && done > 0;
    const double rate = haveRate ? static_cast<double>(done) / elapsed : 0.0;
    line += "  " + (haveRate ? FormatBytes(static_cast<std::uint64_t>(rate)) + "/s" : std::string("--/s"));
    if (finished) {
        line += "  用时 " + FormatDuration(elapsed);
    } else if (haveRate && total >= done) {
        line += "  剩余 " + FormatDuration(static_cast<double>(total - done) / rate);
    } else {
        line += "  剩余 --:--";
    }
    return line;
}

TerminalProgress::TerminalProgress(std::FILE* out, std::function<Clock::time_point()> now)
    : out_(out)
    , now_(std::move(now)) {}

void TerminalProgress::Start() {
    if (!started_) {
        started_ = true;
        done_ = 0;
        start_ = now_();
        Draw(start_, false);
    }
}

void TerminalProgress::ShowProgress() {
    Start();
}

void TerminalProgress::BeginProgress(std::int64_t /*total*/) {
    // The engine counts buffers; this bar counts bytes (BytesCopied), which it can rate.
    Start();
}

void TerminalProgress::StepProgress(std::int64_t /*n*/) {}

void TerminalProgress::BytesCopied(std::uint64_t done) {
    Start();
    done_ = done;
    const Clock::time_point now = now_();
    if (now - lastDraw_ >= kRedrawInterval) {
        Draw(now, false);
    }
}

void TerminalProgress::EndProgress() {
    Start();
    // The operation is complete, so what was copied is the whole; the front end's total was
    // worked out before the start and can only be an estimate for a join.
    if (done_ == 0) {
        done_ = total_;
    } else {
        total_ = done_;
    }
    Draw(now_(), true);
    Finish();
}

void TerminalProgress::Finish() {
    if (lineOpen_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        lineOpen_ = false;
    }
}

// Output errors are ignored: the bar is a display only, and the operation's own result decides
// the outcome.
void TerminalProgress::Draw(Clock::time_point now, bool finished) {
    lastDraw_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const std::string line = FormatProgressLine(done_, total_, elapsed, finished);
    // "\r" returns to the start of the line, "\033[K" erases what a longer previous line left.
    std::fprintf(out_, "\r%s\033[K", line.c_str());
    std::fflush(out_);
    lineOpen_ = true;
}

} // namespace quellmar::cli
