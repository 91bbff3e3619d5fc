// The terminal progress bar alone: its text, how often it redraws, and how it ends its line; and
// the sizes and durations it shows, from the engine's formatter.
#include "cli/progressbar.h"
#include "engine/text/format.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include "testfiles.h"

#include <memory>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace quellmar::cli {
namespace {

using namespace std::chrono_literals;

// 1024 × 1024 bytes.
constexpr std::uint64_t kMiB = 1048576;

// Names a row of a table of cases after its `name` field.
struct CaseName {
    // gtest appends the returned string to each parameterized test's name, so every row's `name`
    // must consist of letters, digits and underscores.
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
        return row.param.name;
    }
};

struct BytesCase {
    const char* name;
    std::uint64_t bytes;
    const char* text;
};

// Found by argument-dependent lookup, so gtest prints a row as its name instead of its raw bytes.
void PrintTo(const BytesCase& c, std::ostream* os) {
    *os << c.name;
}

class FormatBytesTest : public ::testing::TestWithParam<BytesCase> {};

TEST_P(FormatBytesTest, UsesBinaryUnitsWithOneDecimal) {
    EXPECT_EQ(FormatBytes(GetParam().bytes), GetParam().text);
}

// Each row pairs a byte count with its text, e.g. 1536 is 1.5 × 1024, giving "1.5 KiB"; kMiB - 1
// is 1023.999 KiB, which one decimal rounds to 1024.0.
INSTANTIATE_TEST_SUITE_P(Values, FormatBytesTest,
                         ::testing::Values(BytesCase{"zero", 0, "0 B"},
                                           BytesCase{"below_a_kibibyte", 1023, "1023 B"},
                                           BytesCase{"one_kibibyte", 1024, "1.0 KiB"},
                                           BytesCase{"fraction", 1536, "1.5 KiB"},
                                           // Rounds up into the next unit rather than "1024.0 KiB".
                                           BytesCase{"rounds_into_next_unit", kMiB - 1, "1.0 MiB"},
                                           BytesCase{"hundred_mebibytes", 100 * kMiB, "100.0 MiB"},
                                           BytesCase{"gibibyte", 1024 * kMiB, "1.0 GiB"},
                                           BytesCase{"tebibyte", 1024 * 1024 * kMiB, "1.0 TiB"}),
                         CaseName());

struct DurationCase {
    const char* name;
    double seconds;
    const char* text;
};

void PrintTo(const DurationCase& c, std::ostream* os) {
    *os << c.name;
}

class FormatDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(FormatDurationTest, ShowsMinutesAndSecondsThenHours) {
    EXPECT_EQ(FormatDuration(GetParam().seconds), GetParam().text);
}

// 59.4 s shows as "0:59", so fractions are dropped; 3725 is 3600 + 2 × 60 + 5, giving "1:02:05";
// the hour field appears only from 3600 on, and a negative duration shows "0:00".
INSTANTIATE_TEST_SUITE_P(Values, FormatDurationTest,
                         ::testing::Values(DurationCase{"zero", 0, "0:00"},
                                           DurationCase{"rounds_down", 59.4, "0:59"},
                                           DurationCase{"minute", 61, "1:01"},
                                           DurationCase{"just_below_an_hour", 3599, "59:59"},
                                           DurationCase{"hour", 3600, "1:00:00"},
                                           DurationCase{"hours_minutes_seconds", 3725, "1:02:05"},
                                           DurationCase{"negative_clock_step", -3, "0:00"}),
                         CaseName());

TEST(FormatProgressLineTest, HalfwayShowsRateAndTimeLeft) {
    // 512 of 1024 MiB is 50%, 12 of the 24 bar cells; 512 MiB in 2 s is 256 MiB/s, and the
    // remaining 512 MiB at that rate takes 2 s, shown as 0:02.
    EXPECT_EQ(FormatProgressLine(512 * kMiB, 1024 * kMiB, 2.0, false),
              "[############------------]  50%  512.0 MiB / 1.0 GiB  256.0 MiB/s  剩余 0:02");
}

TEST(FormatProgressLineTest, BeforeAnyBytesThereIsNoRate) {
    // With zero elapsed seconds there is no rate, so both the rate and the time left show dashes.
    EXPECT_EQ(FormatProgressLine(0, 10 * kMiB, 0.0, false),
              "[------------------------]   0%  0 B / 10.0 MiB  --/s  剩余 --:--");
}

TEST(FormatProgressLineTest, FinishedShowsTheTimeTaken) {
    // The finished flag swaps the time left for the elapsed time: 300 MiB in 3 s gives 100 MiB/s
    // and 0:03.
    EXPECT_EQ(FormatProgressLine(300 * kMiB, 300 * kMiB, 3.0, true),
              "[########################] 100%  300.0 MiB / 300.0 MiB  100.0 MiB/s  用时 0:03");
}

TEST(FormatProgressLineTest, MoreThanTheEstimateStaysAtTheFullBar) {
    // 3 of 2 MiB clamps to a full bar and 100%, and the time left shows dashes.
    EXPECT_EQ(FormatProgressLine(3 * kMiB, 2 * kMiB, 1.0, false),
              "[########################] 100%  3.0 MiB / 2.0 MiB  3.0 MiB/s  剩余 --:--");
}

TEST(FormatProgressLineTest, UnknownTotalShowsBytesOnly) {
    // A total of 0 means unknown: no bar or percentage, only the byte count, the rate and a dashed
    // time left.
    EXPECT_EQ(FormatProgressLine(2 * kMiB, 0, 1.0, false), "2.0 MiB  2.0 MiB/s  剩余 --:--");
}

// A bar drawing into memory on a clock the test moves.
class TerminalProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        // No memory streams here: a file that is read back whole.
        scratch_ = std::make_unique<quellmar::test::ScratchDir>();
        out_ = _wfopen((scratch_->Path() / "bar.txt").c_str(), L"w+b");
#else
        // open_memstream updates buffer_ and size_ on each fflush, which Text() performs before
        // reading them.
        out_ = open_memstream(&buffer_, &size_);
#endif
        ASSERT_NE(out_, nullptr);
    }
    void TearDown() override {
        // The stream is closed before its memory is freed; on Windows buffer_ stays null and free
        // does nothing.
        std::fclose(out_);
        std::free(buffer_);
    }
    std::string Text() {
        std::fflush(out_);
#if defined(_WIN32)
        // The file is read from its start and the position is put back at the end, so the bar's
        // later writes append instead of overwriting.
        std::string text;
        std::fseek(out_, 0, SEEK_SET);
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out_)) > 0;) {
            text.append(chunk, n);
        }
        std::fseek(out_, 0, SEEK_END);
        return text;
#else
        return std::string(buffer_, size_);
#endif
    }
    // Each redraw begins with a carriage return, so counting them counts redraws.
    long Redraws() {
        const std::string text = Text();
        return std::count(text.begin(), text.end(), '\r');
    }

    // The bar's clock returns this value, starting at the clock's epoch; tests move it forward by
    // hand.
    TerminalProgress::Clock::time_point now_{};
    std::FILE* out_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
#if defined(_WIN32)
    std::unique_ptr<quellmar::test::ScratchDir> scratch_;
#endif
};

TEST_F(TerminalProgressTest, RedrawsAtMostTenTimesASecond) {
    TerminalProgress bar(out_, [this] { return now_; });
    // Begin draws the first line at once.
    bar.Begin(100 * kMiB);
    EXPECT_EQ(Redraws(), 1);

    // Many buffers within one interval: one redraw at most.
    for (int i = 1; i <= 50; ++i) {
        now_ += 1ms;
        bar.Advance(static_cast<std::uint64_t>(i) * 1024);
    }
    EXPECT_EQ(Redraws(), 1);
    // With the 50 ms already passed, 100 ms have gone by since Begin's draw, so this advance
    // redraws; 60 × 1024 bytes show as 60.0 KiB.
    now_ += 50ms;
    bar.Advance(60 * 1024);
    EXPECT_EQ(Redraws(), 2);
    EXPECT_NE(Text().rfind("60.0 KiB / 100.0 MiB"), std::string::npos) << Text();
    EXPECT_EQ(Text().find('\n'), std::string::npos) << "the bar stays on its line while it runs";

    // Ten seconds of buffers every 10 ms: about a hundred redraws, not a thousand.
    for (int i = 0; i < 1000; ++i) {
        now_ += 10ms;
        // 1000 steps of 10 ms span 10 s; one redraw per 100 ms gives about 100, checked with a
        // margin of 5 either way.
        bar.Advance(60 * 1024 + static_cast<std::uint64_t>(i));
    }
    EXPECT_GE(Redraws(), 95);
    EXPECT_LE(Redraws(), 105);
}

// A new phase is shown at once, before its first buffer, in front of the bar; the copy, the first
// phase, has no label, and the finished bar shows the time taken instead of a phase.
TEST_F(TerminalProgressTest, PhasesAreNamedInFrontOfTheBar) {
    TerminalProgress bar(out_, [this] { return now_; });
    bar.Begin(3 * kMiB);
    now_ += 1ms;
    bar.Advance(kMiB);
    // No phase label is drawn while the first phase runs.
    EXPECT_EQ(Text().find("正在"), std::string::npos) << Text();

    now_ += 1ms;
    bar.SetPhase(Phase::Flush);
    EXPECT_EQ(Redraws(), 2) << "a phase change is drawn without waiting for the interval";
    // Taking the text from the last carriage return and testing rfind at 0 checks that the latest
    // line starts with the label, drawn only 1 ms after the previous draw.
    EXPECT_EQ(Text().substr(Text().rfind('\r')).rfind("\r正在写入磁盘  [", 0), 0u) << Text();
    now_ += 1ms;
    bar.SetPhase(Phase::ReadBack);
    EXPECT_EQ(Text().substr(Text().rfind('\r')).rfind("\r正在读回校验  [", 0), 0u) << Text();
    now_ += 200ms;
    // 200 ms later the interval allows a redraw, and the label still stands in front of the bar.
    bar.Advance(2 * kMiB);
    EXPECT_EQ(Text().substr(Text().rfind('\r')).rfind("\r正在读回校验  [", 0), 0u) << Text();

    bar.End();
    // After End the last line starts with the full bar and no label.
    const std::string last = Text().substr(Text().rfind('\r'));
    EXPECT_EQ(last.rfind("\r[########################] 100%", 0), 0u) << last;
}

TEST_F(TerminalProgressTest, EndShowsTheWholeAndEndsTheLineOnce) {
    TerminalProgress bar(out_, [this] { return now_; });
    bar.Begin(3 * kMiB);
    now_ += 2s;
    bar.Advance(2 * kMiB);
    bar.End();
    bar.Finish();

    const std::string text = Text();
    const std::string last = text.substr(text.rfind('\r'));
    // Only 2 of 3 MiB were advanced, yet End shows 3.0 MiB / 3.0 MiB and 3 MiB over 2 s as 1.5
    // MiB/s; ESC [K clears the rest of the line before the newline, and the Finish after End adds
    // no second newline.
    EXPECT_EQ(last, "\r[########################] 100%  3.0 MiB / 3.0 MiB  1.5 MiB/s  用时 0:02\033[K\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(TerminalProgressTest, FinishAfterAFailureEndsTheOpenLine) {
    TerminalProgress bar(out_, [this] { return now_; });
    bar.Begin(4 * kMiB);
    now_ += 1s;
    bar.Advance(kMiB);
    // Finish without End stands for a failed operation: the line is ended but never filled to
    // 100%.
    bar.Finish();

    const std::string text = Text();
    EXPECT_TRUE(text.ends_with("\033[K\n")) << text;
    EXPECT_EQ(text.find("100%"), std::string::npos) << text;
}

TEST_F(TerminalProgressTest, NothingIsDrawnForAnOperationThatNeverStarted) {
    TerminalProgress bar(out_, [this] { return now_; });
    // Finish before any Begin writes nothing at all.
    bar.Finish();
    EXPECT_EQ(Text(), "");
}

} // namespace
} // namespace quellmar::cli
