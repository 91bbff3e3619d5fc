/*
 * Builds and redraws a one-line terminal progress bar. FormatProgressLine turns bytes done, the
 * total and elapsed seconds into a bar, a percentage, byte counts, a rate, and the time left or
 * taken. TerminalProgress keeps the counters, the phase and the start time, and its Draw
 * overwrites the current line with that text. Begin must come first because it sets the start
 * time. End forces a final draw and then closes the line.
 */
#include "cli/progressbar.h"

#include "engine/text/format.h"
#include "engine/text/messages.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quellmar::cli {

namespace {

constexpr int kBarWidth = 24;

} // namespace

std::string FormatProgressLine(std::uint64_t done, std::uint64_t total, double elapsed, bool finished) {
    std::string line;
    if (total > 0) {
        const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
        // The fill is truncated: 1 of 3 bytes gives 0.333 × 24 = 8 '#' and 16 '-'.
        const auto filled = static_cast<int>(fraction * kBarWidth);
        char percent[8];
        // The fraction is clamped to 1, so the longest text is "100%" and fits the 8 bytes.
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
        line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " + percent + "  " +
               FormatBytes(done) + " / " + FormatBytes(total);
    } else {
        line = FormatBytes(done);
    }

    // A rate over the first moments is noise; show none until there is something to divide.
    const bool haveRate = elapsed >= 0.05 && done > 0;
    const double rate = haveRate ? static_cast<double>(done) / elapsed : 0.0;
    line += "  " + (haveRate ? FormatRate(rate) : std::string("--/s"));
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

void TerminalProgress::Begin(std::uint64_t total) {
    total_ = total;
    done_ = 0;
    phase_ = Phase::Copy;
    start_ = now_();
    Draw(start_, false);
}

void TerminalProgress::SetPhase(Phase phase) {
    phase_ = phase;
    Draw(now_(), false);
}

void TerminalProgress::Advance(std::uint64_t done) {
    done_ = done;
    const Clock::time_point now = now_();
    // Begin's draw sets lastDraw_, so calls within 100 ms only record done_.
    if (now - lastDraw_ >= kRedrawInterval) {
        Draw(now, false);
    }
}

void TerminalProgress::End() {
    // The final line shows the full total even if the last Advance reported less.
    done_ = total_;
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

// Output errors are ignored: the bar is a display only, and the operation's own result decides the
// outcome.
void TerminalProgress::Draw(Clock::time_point now, bool finished) {
    lastDraw_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::string line = FormatProgressLine(done_, total_, elapsed, finished);
    if (!finished && phase_ != Phase::Copy) {
        line = std::string(msg::PhaseText(phase_)) + "  " + line;
    }
    // "\r" returns to the start of the line, "\033[K" erases what a longer previous line left.
    std::fprintf(out_, "\r%s\033[K", line.c_str());
    std::fflush(out_);
    lineOpen_ = true;
}

} // namespace quellmar::cli
