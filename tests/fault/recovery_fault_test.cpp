// The recovery files of a split under faults: quellmar-cli split -f --recovery 2 over an older set
// that has three recovery files, with call N = 1, 2, … of a kind of file call failing, or the
// program killed at it. A run that fails leaves the folder as it was (no new recovery file, the
// older ones untouched); a run that succeeds leaves exactly what a clean run leaves; a run killed
// is put right by the next run in the folder, to the older files or the new ones, never a mixture.
#include "faultrun.h"
#include "setfolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>

namespace quellmar::fault {
namespace {

struct Row {
    std::string label;
    std::string family;
    std::string error; // an errno name, or "kill"
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.label;
}

class RecoveryFaults : public ::testing::TestWithParam<Row> {
protected:
    // The older set of the same name with recovery files of its own.
    void Prepare() {
        folder_.Prepare(Op::SplitOverOld);
        for (std::uint32_t r = 0; r < 3; ++r) {
            WriteFile(folder_.Dir() / (std::string(kSource) + ".fsr" + std::to_string(r)),
                      RandomBytes(700, 60 + r));
        }
    }
    ChildRun Run(const std::optional<Fault>& fault) {
        const std::vector<std::string> argv = {QUELLMAR_CLI,
                                               "split",
                                               "-f",
                                               "--recovery",
                                               "2",
                                               (folder_.Dir() / kSource).string(),
                                               folder_.Dir().string(),
                                               std::to_string(kUnit)};
        return RunInjected(argv, folder_.For(Copy::Kernel, fault), folder_.Scratch());
    }

    SetFolder folder_;
};

TEST_P(RecoveryFaults, LeaveTheOlderFilesOrExactlyTheNewOnes) {
    const Row& row = GetParam();
    Prepare();
    const Snapshot older = Take(folder_.Dir());
    const ChildRun clean = Run(std::nullopt);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const Snapshot newer = Take(folder_.Dir());
    // The clean run wrote two recovery files, took the third away, and left nothing of its own.
    const std::string fsr = std::string(kSource) + ".fsr";
    ASSERT_EQ(newer.count(fsr + "0") + newer.count(fsr + "1") + newer.count(fsr + "2"), 2U);
    ASSERT_NE(newer.at(fsr + "0").bytes, older.at(fsr + "0").bytes);
    ASSERT_EQ(RunFiles(newer), std::vector<std::string>{});
    const unsigned long calls = clean.report.Calls(row.family);
    ASSERT_GT(calls, 0U);

    const Walk walk = WalkFaults(Fault{row.family, 1, row.error, false}, [&](const Fault& fault) {
        SCOPED_TRACE("call " + std::to_string(fault.n) + " of " + row.family + " (" + row.error + ")");
        Prepare();
        Attempt attempt{Run(fault)};
        const ChildRun& run = attempt.run;
        Snapshot after = Take(folder_.Dir());
        if (row.error == "kill" && run.status == -SIGKILL) {
            const ChildRun next = folder_.Repair();
            EXPECT_EQ(next.status, 0) << next.err;
            after = Take(folder_.Dir());
            EXPECT_TRUE(Differences(older, after).empty() || Differences(newer, after).empty())
                << "older:\n"
                << Differences(older, after) << "newer:\n"
                << Differences(newer, after);
            attempt.failed = true;
        } else if (run.status == 0) {
            EXPECT_EQ(Differences(newer, after), "");
        } else {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_FALSE(run.err.empty());
            EXPECT_EQ(Differences(older, after), "");
            attempt.failed = true;
        }
        attempt.checked = !HasFailure();
        return attempt;
    });
    EXPECT_TRUE(walk.finished || HasFailure());
    EXPECT_GE(walk.injectedRuns, calls);
    EXPECT_GT(walk.failedRuns, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RecoveryFaults,
    ::testing::Values(Row{"write_EIO", "write", "EIO"}, Row{"write_ENOSPC", "write", "ENOSPC"},
                      Row{"read_EIO", "read", "EIO"}, Row{"fsync_EIO", "fsync", "EIO"},
                      Row{"close_EIO", "close", "EIO"}, Row{"renameat2_EIO", "renameat2", "EIO"},
                      Row{"write_kill", "write", "kill"}, Row{"renameat2_kill", "renameat2", "kill"}),
    [](const ::testing::TestParamInfo<Row>& row) { return row.param.label; });

// quellmar-cli repair of a set with two members lost (one missing, one cut short) and a recovery
// file damaged, under the same faults: a failed repair leaves the folder as it was, a killed one
// is put right by the next run in the folder (the hurt set or the whole one, never a mixture).
class RepairFaults : public RecoveryFaults {
protected:
    void PrepareHurt() {
        folder_.Prepare(Op::Split);
        const ChildRun split =
            RunInjected({QUELLMAR_CLI, "split", "--recovery", "3", (folder_.Dir() / kSource).string(),
                         folder_.Dir().string(), std::to_string(kUnit)},
                        Injection{folder_.Dir(), std::nullopt, ""}, folder_.Scratch());
        ASSERT_EQ(split.status, 0) << split.err;
        if (!whole_) {
            whole_ = Take(folder_.Dir());
        }
        fs::remove(folder_.Dir() / MemberName(0));
        fs::resize_file(folder_.Dir() / MemberName(2), 10);
        Bytes fsr = ReadFile(folder_.Dir() / (std::string(kSource) + ".fsr1"));
        fsr.back() ^= 0x01;
        WriteFile(folder_.Dir() / (std::string(kSource) + ".fsr1"), fsr);
    }
    ChildRun Repair(const std::optional<Fault>& fault) {
        return RunInjected({QUELLMAR_CLI, "repair", (folder_.Dir() / MemberName(1)).string()},
                           folder_.For(Copy::Kernel, fault), folder_.Scratch());
    }
    std::optional<Snapshot> whole_;
};

TEST_P(RepairFaults, LeaveTheHurtSetOrTheWholeOne) {
    const Row& row = GetParam();
    PrepareHurt();
    const Snapshot hurt = Take(folder_.Dir());
    const ChildRun clean = Repair(std::nullopt);
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(Differences(*whole_, Take(folder_.Dir())), "");
    const unsigned long calls = clean.report.Calls(row.family);
    if (calls == 0) {
        GTEST_SKIP() << "a repair makes no " << row.family << " call here";
    }

    const Walk walk = WalkFaults(Fault{row.family, 1, row.error, false}, [&](const Fault& fault) {
        SCOPED_TRACE("call " + std::to_string(fault.n) + " of " + row.family + " (" + row.error + ")");
        PrepareHurt();
        Attempt attempt{Repair(fault)};
        const ChildRun& run = attempt.run;
        Snapshot after = Take(folder_.Dir());
        if (row.error == "kill" && run.status == -SIGKILL) {
            const ChildRun next = folder_.Repair();
            EXPECT_EQ(next.status, 0) << next.err;
            after = Take(folder_.Dir());
            EXPECT_TRUE(Differences(hurt, after).empty() || Differences(*whole_, after).empty())
                << "hurt:\n"
                << Differences(hurt, after) << "whole:\n"
                << Differences(*whole_, after);
            attempt.failed = true;
        } else if (run.status == 0) {
            EXPECT_EQ(Differences(*whole_, after), "");
        } else {
            // A member that cannot be read while the set is planned counts as lost: then the set
            // lacks a piece, and a missing member among the lost makes it status 3.
            EXPECT_TRUE(run.status == 1 || run.status == 3) << run.status << run.err;
            EXPECT_EQ(Differences(hurt, after), "");
            attempt.failed = true;
        }
        attempt.checked = !HasFailure();
        return attempt;
    });
    EXPECT_TRUE(walk.finished || HasFailure());
    EXPECT_GE(walk.injectedRuns, calls);
    EXPECT_GT(walk.failedRuns, 0U);
}

INSTANTIATE_TEST_SUITE_P(Faults, RepairFaults,
                         ::testing::Values(Row{"write_EIO", "write", "EIO"}, Row{"read_EIO", "read", "EIO"},
                                           Row{"fsync_EIO", "fsync", "EIO"},
                                           Row{"renameat2_EIO", "renameat2", "EIO"},
                                           Row{"write_kill", "write", "kill"},
                                           Row{"renameat2_kill", "renameat2", "kill"}),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.label; });

} // namespace
} // namespace quellmar::fault
