// Byte progress and cancellation. What a progress display may rely on, for every split, join and
// check of a set: one Begin with the total of all phases, bytes done that never go back and never
// pass the total, phases in their order, the total reached only when the work is done, and one End
// after it. And what a cancel promises: the run stops at the next buffer, returns ERR_CANCELLED and
// leaves the folder exactly as it was, hidden files included.
#include "engine/format/sha256.h"
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "testutil.h"

#include <set>

namespace quellmar {
namespace {

using test::PrintTo;

using test::Bytes;
using test::MemberBytes;
using test::RecordingProgress;
using test::Snapshot;
using test::WriteFile;
using Kind = RecordingProgress::Event::Kind;

const char* PhaseName(Phase phase) {
    switch (phase) {
    case Phase::Copy:
        return "Copy";
    case Phase::Flush:
        return "Flush";
    case Phase::ReadBack:
        return "ReadBack";
    case Phase::Replace:
        return "Replace";
    case Phase::Rebuild:
        return "Rebuild";
    }
    return "?";
}

// Checks what one successful operation reported against the promises above; `phases` are the
// phases it must have gone through (others may occur, but only in their order), `first` the phase
// it begins with.
void ExpectProgressInvariants(const RecordingProgress& p, const std::set<Phase>& phases,
                              Phase first = Phase::Copy) {
    const auto& ev = p.events;
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.front().kind, Kind::Begin) << "Begin comes first";
    EXPECT_EQ(p.Count(Kind::Begin), 1);
    EXPECT_EQ(p.Count(Kind::End), 1);
    EXPECT_EQ(ev.back().kind, Kind::End) << "End comes last";
    const std::uint64_t total = ev.front().value;

    std::uint64_t last = 0;
    bool full = false; // the total has been reported
    int afterFull = 0; // Advance calls after that
    int reports = 0;   // Advance calls
    std::vector<Phase> seen;
    for (std::size_t i = 1; i + 1 < ev.size(); ++i) {
        const auto& e = ev[i];
        ASSERT_NE(e.kind, Kind::Begin) << "event " << i;
        ASSERT_NE(e.kind, Kind::End) << "event " << i;
        if (e.kind == Kind::Advance) {
            ++reports;
            EXPECT_GE(e.value, last) << "went back at event " << i;
            EXPECT_LE(e.value, total) << "passed the total at event " << i;
            if (full) {
                // Once the total is shown as done, nothing but a repeat of it as the run ends
                // may follow: further reports would be work done under a full bar.
                ++afterFull;
            }
            last = e.value;
            full = full || e.value == total;
        } else {
            // A display that shows the total as done while another phase begins has lied.
            EXPECT_FALSE(full) << "phase " << PhaseName(e.phase)
                               << " begins after the total was reported as done";
            if (!seen.empty()) {
                EXPECT_GT(static_cast<int>(e.phase), static_cast<int>(seen.back()))
                    << PhaseName(e.phase) << " after " << PhaseName(seen.back());
            }
            seen.push_back(e.phase);
        }
    }
    EXPECT_GT(reports, 0);
    EXPECT_LE(afterFull, 1) << "work was reported after the total was shown as done";
    EXPECT_EQ(last, total) << "the last report is the total";
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), first) << "the first phase";
    for (const Phase phase : phases) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), phase), seen.end()) << "no " << PhaseName(phase);
    }

    // Each step has its own honest total: the steps are numbered in order, each begins where the
    // ones before it end, together they make the total, and what is reported during a step stays
    // within that step's bytes. A display can then show "第 2 步，共 3 步" with the step's own bytes.
    ASSERT_FALSE(p.steps.empty());
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < p.steps.size(); ++i) {
        const PhaseStep& step = p.steps[i];
        EXPECT_EQ(step.number, static_cast<int>(i) + 1);
        EXPECT_EQ(step.count, static_cast<int>(p.steps.size())) << "every step was begun";
        EXPECT_EQ(step.start, start) << "step " << step.number;
        EXPECT_EQ(step.phase, seen[i]) << "step " << step.number;
        start += step.total;
    }
    EXPECT_EQ(start, total) << "the steps make up the total";
    std::size_t advance = 0;
    for (const auto& e : ev) {
        if (e.kind != Kind::Advance) {
            continue;
        }
        const int index = p.stepOfAdvance[advance++];
        ASSERT_GE(index, 0) << "work reported before the first step";
        const PhaseStep& step = p.steps[static_cast<std::size_t>(index)];
        EXPECT_GE(e.value, step.start) << "step " << step.number;
        EXPECT_LE(e.value, step.start + step.total) << "step " << step.number << " passed its own total";
    }
}

// ---------------------------------------------------------------------------------------------
// The invariants across the round-trip sizes, with and without read-back: a split into an empty
// folder, a join into a new file, a join over that file, and a split over the set it made.

struct ProgressCase {
    const char* label;
    test::SizeRow size;
    bool verify;
};

std::vector<ProgressCase> ProgressCases() {
    std::vector<ProgressCase> cases;
    static std::vector<std::string> labels; // the rows' labels live as long as the test program
    labels.reserve(2 * test::kRoundTripSizes.size());
    for (const bool verify : {false, true}) {
        for (const test::SizeRow& row : test::kRoundTripSizes) {
            labels.push_back(std::string(row.label) + (verify ? "Verified" : ""));
            cases.push_back({labels.back().c_str(), row, verify});
        }
    }
    return cases;
}

class ProgressTest : public test::TempDirTest, public ::testing::WithParamInterface<ProgressCase> {
protected:
    void SetUp() override {
        op.SetProgress(&progress);
        op.SetCancelFlag(&cancel); // a flag that stays clear changes nothing
    }
    TCFGFILEOP op;
    RecordingProgress progress;
    CancelFlag cancel{false};
};

TEST_P(ProgressTest, EveryRunReportsWhatADisplayMayRelyOn) {
    const ProgressCase& c = GetParam();
    WriteFile(Path("s"), test::RandomBytes(static_cast<std::size_t>(c.size.srcLen)));
    const std::set<Phase> readBack =
        c.verify ? std::set<Phase>{Phase::Flush, Phase::ReadBack} : std::set<Phase>{};
    op.SetSplitOptions(SplitOptions{.replace = true, .verify = c.verify, .checksum = false});
    op.SetJoinOptions(JoinOptions{.replace = true, .verify = c.verify, .useSidecar = true});

    {
        SCOPED_TRACE("split into an empty folder");
        ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), c.size.unitSize), 0) << op.LastError();
        ExpectProgressInvariants(progress, readBack);
    }
    const std::string member = MemberPath(Path("s"), 0);
    {
        SCOPED_TRACE("join into a new file");
        progress.Clear();
        ASSERT_GE(op.FileJoin(member.c_str(), Path("o").c_str()), 0) << op.LastError();
        ExpectProgressInvariants(progress, readBack);
    }
    {
        SCOPED_TRACE("join over an existing file");
        progress.Clear();
        ASSERT_GE(op.FileJoin(member.c_str(), Path("o").c_str()), 0) << op.LastError();
        std::set<Phase> phases = readBack;
        phases.insert(Phase::Flush); // the new data is on storage before the old goes
        ExpectProgressInvariants(progress, phases);
    }
    {
        SCOPED_TRACE("split over the set it made");
        progress.Clear();
        ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), c.size.unitSize), 0) << op.LastError();
        std::set<Phase> phases = readBack;
        phases.insert(Phase::Flush);
        ExpectProgressInvariants(progress, phases);
    }
    {
        SCOPED_TRACE("check of the set");
        progress.Clear();
        ASSERT_EQ(op.VerifySet(member.c_str(), Path("s").c_str()), 0) << op.LastError();
        ExpectProgressInvariants(progress, {Phase::ReadBack}, Phase::ReadBack);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProgressTest, ::testing::ValuesIn(ProgressCases()), test::LabelName());

// ---------------------------------------------------------------------------------------------
// Cancellation: the flag is set from the progress hooks, between two buffers, as a cancel button
// or a signal handler would set it.

enum class Target {
    Split,            // into a folder without a set of that name
    SplitOverOlder,   // over an older, longer set with a checksum file
    JoinOverExisting, // over an existing output
    JoinNew,          // into a new file
    Verify,           // a check of a set against the original
};
enum class When {
    Before,     // already set when the run starts
    First,      // at the first Advance
    Middle,     // at the first Advance that reaches half the total
    Last,       // at the first Advance that reaches the total
    ReadBack,   // as the read-back phase begins
    InReadBack, // at the first Advance of the read-back
};

struct CancelCase {
    const char* label;
    Target run;
    bool verify;
    When when;
    std::size_t srcLen = 1000;
    std::int64_t unitSize = 100;
};

class CancelTest : public test::TempDirTest, public ::testing::WithParamInterface<CancelCase> {
protected:
    void SetUp() override {
        WriteFile(Path("s"), test::RandomBytes(GetParam().srcLen));
        const Target run = GetParam().run;
        if (run == Target::SplitOverOlder) {
            for (std::uint8_t i = 0; i < 12; ++i) {
                WriteFile(MemberPath(Path("s"), i), MemberBytes(11, i, test::RandomBytes(90, 20U + i)));
            }
            test::WriteText(Path("s.sha256"), std::string(64, 'a') + "  s\n");
        }
        if (run == Target::JoinNew || run == Target::JoinOverExisting || run == Target::Verify) {
            TCFGFILEOP setup;
            setup.SetSplitOptions(SplitOptions{.replace = true, .verify = false, .checksum = true});
            ASSERT_EQ(setup.Tarvosk(Path("s").c_str(), dir_.string().c_str(), GetParam().unitSize), 0)
                << setup.LastError();
        }
        if (run == Target::JoinOverExisting) {
            WriteFile(Path("o"), Bytes(300, 0x33));
        }
    }

    int Start() {
        const CancelCase& c = GetParam();
        op.SetProgress(&progress);
        op.SetCancelFlag(&cancel);
        op.SetSplitOptions(SplitOptions{.replace = true, .verify = c.verify, .checksum = true});
        op.SetJoinOptions(JoinOptions{.replace = true, .verify = c.verify, .useSidecar = true});
        const std::string member = MemberPath(Path("s"), 3);
        switch (c.run) {
        case Target::Split:
        case Target::SplitOverOlder:
            return op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), c.unitSize);
        case Target::JoinOverExisting:
        case Target::JoinNew:
            return op.FileJoin(member.c_str(), Path("o").c_str());
        case Target::Verify:
            return op.VerifySet(member.c_str(), Path("s").c_str());
        }
        return 1;
    }

    TCFGFILEOP op;
    RecordingProgress progress;
    CancelFlag cancel{false};
};

TEST_P(CancelTest, StopsAndLeavesTheFolderExactlyAsItWas) {
    const CancelCase& c = GetParam();
    const auto before = Snapshot(dir_);
    bool asked = false;
    bool readingBack = false;
    int workAfterCancel = 0; // Advance calls after the one that asked to stop
    if (c.when == When::Before) {
        cancel = true;
        asked = true;
    }
    progress.onAdvance = [&](int call, std::uint64_t done) {
        if (asked) {
            ++workAfterCancel;
            return;
        }
        const bool now =
            (c.when == When::First && call == 1) || (c.when == When::Middle && 2 * done >= progress.total) ||
            (c.when == When::Last && done == progress.total) || (c.when == When::InReadBack && readingBack);
        if (now) {
            cancel = true;
            asked = true;
        }
    };
    progress.onPhase = [&](Phase phase) {
        readingBack = phase == Phase::ReadBack;
        if (c.when == When::ReadBack && readingBack && !asked) {
            cancel = true;
            asked = true;
        }
    };

    EXPECT_EQ(Start(), ERR_CANCELLED) << op.LastError();
    EXPECT_TRUE(asked) << "the moment to cancel never came";
    // The flag is read once per buffer in every phase: the buffer in hand when it was set is the
    // last piece of work, whether the run was copying, flushing or reading back.
    EXPECT_EQ(workAfterCancel, 0) << "the run went on working after it was asked to stop";
    EXPECT_FALSE(op.LastError().empty());
    EXPECT_EQ(progress.Count(Kind::End), 0);
    EXPECT_EQ(Snapshot(dir_), before);
    EXPECT_TRUE(test::RunFiles(dir_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CancelTest,
    ::testing::Values(
        CancelCase{"SplitBeforeItStarts", Target::Split, false, When::Before},
        CancelCase{"SplitAtTheFirstAdvance", Target::Split, false, When::First},
        CancelCase{"SplitHalfway", Target::Split, false, When::Middle},
        // The last buffer is copied; the commit has not begun.
        CancelCase{"SplitAtTheLastAdvance", Target::Split, false, When::Last},
        CancelCase{"VerifiedSplitHalfway", Target::Split, true, When::Middle},
        CancelCase{"VerifiedSplitAsTheReadBackBegins", Target::Split, true, When::ReadBack},
        // A member of several read-back buffers: the cancel comes after the first.
        CancelCase{"VerifiedSplitInTheReadBackOfALargeMember", Target::Split, true, When::InReadBack,
                   9 * 1024 * 1024 + 1, 9 * 1024 * 1024},
        CancelCase{"SplitOverAnOlderSetAtTheFirstAdvance", Target::SplitOverOlder, false, When::First},
        CancelCase{"SplitOverAnOlderSetHalfway", Target::SplitOverOlder, false, When::Middle},
        CancelCase{"SplitOverAnOlderSetAtTheLastAdvance", Target::SplitOverOlder, false, When::Last},
        CancelCase{"JoinOverAnOutputAtTheFirstAdvance", Target::JoinOverExisting, false, When::First},
        CancelCase{"JoinOverAnOutputHalfway", Target::JoinOverExisting, false, When::Middle},
        CancelCase{"JoinOverAnOutputAtTheLastAdvance", Target::JoinOverExisting, false, When::Last},
        CancelCase{"VerifiedJoinOverAnOutputAsTheReadBackBegins", Target::JoinOverExisting, true,
                   When::ReadBack},
        CancelCase{"JoinIntoANewFileAtTheLastAdvance", Target::JoinNew, false, When::Last},
        CancelCase{"VerifyAtTheFirstAdvance", Target::Verify, false, When::First},
        CancelCase{"VerifyHalfway", Target::Verify, false, When::Middle}),
    test::LabelName());

} // namespace
} // namespace quellmar
