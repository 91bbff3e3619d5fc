// The recovery files of a split under faults: quellmar-cli split -f --recovery 2 over an older set
// that has three recovery files, with call N = 1, 2, … of a kind of file call failing, or the
// program killed at it. A run that fails leaves the folder as it was (no new recovery file, the
// older ones untouched); a run that succeeds leaves exactly what a clean run leaves; a run killed
// is put right by the next run in the folder, to the older files or the new ones, never a mixture.
#include "faultrun.h"
#include "setfolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Walks the row's fault through call 1, 2, … of `run` (each after `prepare`): a run that fails
// gives one of `failures` and leaves `before` as it was, one that succeeds leaves exactly `after`,
// and one killed is put right by the next run in `folder`, to one of the two. `calls`: how many
// calls of the row's kind a clean run makes.
void WalkRow(const Row& row, unsigned long calls, SetFolder& folder, const std::function<void()>& prepare,
             const std::function<ChildRun(const std::optional<Fault>&)>& run, const Snapshot& before,
             const Snapshot& after, const std::vector<int>& failures) {
    const Walk walk = WalkFaults(Fault{row.family, 1, row.error, false}, [&](const Fault& fault) {
        SCOPED_TRACE("call " + std::to_string(fault.n) + " of " + row.family + " (" + row.error + ")");
        prepare();
        Attempt attempt{run(fault)};
        const ChildRun& done = attempt.run;
        Snapshot now = Take(folder.Dir());
        if (row.error == "kill" && done.status == -SIGKILL) {
            const ChildRun next = folder.Repair();
            EXPECT_EQ(next.status, 0) << next.err;
            now = Take(folder.Dir());
            EXPECT_TRUE(Differences(before, now).empty() || Differences(after, now).empty())
                << "before:\n"
                << Differences(before, now) << "after:\n"
                << Differences(after, now);
            attempt.failed = true;
        } else if (done.status == 0) {
            EXPECT_EQ(Differences(after, now), "");
        } else {
            EXPECT_NE(std::find(failures.begin(), failures.end(), done.status), failures.end())
                << done.status << done.err;
            EXPECT_FALSE(done.err.empty());
            EXPECT_EQ(Differences(before, now), "");
            attempt.failed = true;
        }
        attempt.checked = !::testing::Test::HasFailure();
        return attempt;
    });
    EXPECT_TRUE(walk.finished || ::testing::Test::HasFailure());
    EXPECT_GE(walk.injectedRuns, calls);
    EXPECT_GT(walk.failedRuns, 0U);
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

    WalkRow(
        row, calls, folder_, [&] { Prepare(); },
        [&](const std::optional<Fault>& fault) { return Run(fault); }, older, newer, {1});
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

    // A member that cannot be read while the set is planned counts as lost: then the set lacks a
    // piece, and a missing member among the lost makes it status 3.
    WalkRow(
        row, calls, folder_, [&] { PrepareHurt(); },
        [&](const std::optional<Fault>& fault) { return Repair(fault); }, hurt, *whole_, {1, 3});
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
