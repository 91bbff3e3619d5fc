// A one-line progress bar for a terminal: bytes done and total, rate and time left, redrawn in
// place on the same line at most ten times a second.
#pragma once

#include "engine/progress.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace quellmar::cli {

// The text of the bar for `done` of `total` bytes after `elapsed` seconds; without the carriage
// return and the erase that put it in place. `finished` shows the time taken instead of the time
// left. A `total` of 0 means unknown and shows no percentage.
std::string FormatProgressLine(std::uint64_t done, std::uint64_t total, double elapsed, bool finished);

class TerminalProgress final : public IProgress {
public:
    using Clock = std::chrono::steady_clock;

    // Draws on `out`, which must be a terminal for the output to make sense; the front end decides
    // that. `now` is the clock, replaceable so that the rate of redrawing can be tested.
    explicit TerminalProgress(std::FILE* out, std::function<Clock::time_point()> now = &Clock::now);

    void Begin(std::uint64_t total) override;
    void SetPhase(Phase phase) override;
    void Advance(std::uint64_t done) override;
    void End() override;

    // Ends the bar's line if one is open, so that the next message starts on a line of its own.
    // For operations that fail before End; harmless after it.
    void Finish();

private:
    void Draw(Clock::time_point now, bool finished);

    static constexpr std::chrono::milliseconds kRedrawInterval{100};

    std::FILE* out_;
    std::function<Clock::time_point()> now_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    Phase phase_ = Phase::Copy;
    bool lineOpen_ = false;
    Clock::time_point start_{};
    Clock::time_point lastDraw_{};
};

} // namespace quellmar::cli
