// The fault matrix of split, join and the check of a set: for every kind of file call the
// operation makes and every way it can fail, fail call N = 1, 2, … until the operation no longer
// reaches call N, and after every run check that
//   - a failure is reported as one (−1 or −33, or the command line's failure status and
//     message), never as success;
//   - a failed split or join leaves the folder byte for byte as it was: every file that was there
//     unchanged (the source, the members, an older set, an older joined file, an unrelated file),
//     and nothing new, no member and no hidden temporary or journal;
//   - a run that reports success produced the right result: the new set (a split over an older
//     set replaces its members and its checksum file, and takes its member beyond the new set away),
//     the joined file equal to the source, or the set's checksum;
//   - the exceptions: a removal that fails (unlink) may leave hidden files of the run behind, and
//     so may a file written in place when the disk stays full (its older content then waits in
//     the run's backup); the next run in the folder then removes them, or writes the older
//     content back, and leaves everything else as it is.
// The operation runs in a child process (the engine through fault_driver, one session of it for a
// row, or quellmar-cli, a process for every run) with the injection library preloaded, once as it copies on
// this machine (splice through a pipe) and once as on a file system that cannot copy in the kernel (every
// splice refused), so that the buffered copy meets the same faults.
//
// A second table is a storage device that lies: it accepts a write and keeps one byte of it wrong.
// Only the read-back of --verify can see that, and it must refuse the result.
#include "faultrun.h"
#include "setfolder.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace quellmar::fault {
namespace {

using test::PrintTo;

struct Row {
    std::string label;
    Op op;
    Driver driver;
    Copy copy;
    std::string family;
    std::string error;
    bool sticky;
};

enum class Outcome { Success, Failure, Broken };

class Matrix : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        Sha256 hash;
        hash.Update(folder_.Source().data(), folder_.Source().size());
        digest_ = ToHex(hash.Final());
    }

    // The command line's runs are each a process of their own, as a user starts it; the engine's
    // run one after another in one fault_driver session, each with an engine of its own.
    ChildRun Run(const std::optional<Fault>& fault) {
        const Row& row = GetParam();
        if (row.driver == Driver::Cli) {
            return folder_.Run(row.op, row.driver, row.copy, fault);
        }
        if (!session_) {
            session_.emplace(QUELLMAR_FAULT_DRIVER, folder_.For(row.copy), folder_.Scratch() / "session");
        }
        const std::vector<std::string> argv = folder_.Argv(row.op, row.driver);
        return session_->Run(std::vector<std::string>(argv.begin() + 1, argv.end()), fault);
    }

    // The session ends as a one-shot run does: cleanly, nothing reported at its exit.
    void TearDown() override {
        if (session_) {
            const ChildRun closed = session_->Close();
            EXPECT_EQ(closed.status, 0) << "fault_driver session: " << closed.err;
        }
    }

    // What the run reported, checked for consistency between status, result and message.
    Outcome Reported(const ChildRun& run) {
        const Row& row = GetParam();
        const bool split = IsSplit(row.op);
        const bool verify = row.op == Op::Verify;
        if (row.driver == Driver::Engine) {
            const std::string success = "result " + std::to_string(split || verify ? 0 : kLastIndex) + "\n";
            if (run.status == 0 && run.out.rfind(success, 0) == 0) {
                // A check of a set that succeeds has read the whole set: its checksum is the source's.
                EXPECT_TRUE(!verify || run.out == success + "\n" + digest_ + "\n") << run.out;
                return Outcome::Success;
            }
            if ((run.status == 1 && run.out.rfind("result -1\n", 0) == 0) ||
                (run.status == 3 && !split && run.out.rfind("result -33\n", 0) == 0)) {
                return Outcome::Failure;
            }
        } else {
            // The command line may refuse before the engine runs (a source it cannot measure),
            // with a message of its own; a failure is a failure status with a reason on stderr.
            const bool claimsSuccess =
                run.out.find(verify ? "单元文件校验通过。" : "合并完成") != std::string::npos;
            if (run.status == 0 && (split || claimsSuccess)) {
                EXPECT_TRUE(!verify || run.out.rfind(digest_ + "  " + kSource + "\n", 0) == 0) << run.out;
                return Outcome::Success;
            }
            if (run.status == 1 && !run.err.empty() && !claimsSuccess) {
                return Outcome::Failure;
            }
            const char* missing = verify ? "单元文件校验未通过!" : "文件合并失败！合并目录下单元文件丢失！";
            if (run.status == 3 && !split && run.err.find(missing) != std::string::npos) {
                return Outcome::Failure;
            }
        }
        ADD_FAILURE() << "neither success nor a reported failure: status " << run.status
                      << "\nstdout: " << run.out << "\nstderr: " << run.err;
        return Outcome::Broken;
    }

    // Expects the folder to hold `expected`. A removal that failed may have left files of the run
    // behind; the next run in the folder must remove them and change nothing else.
    void ExpectHolds(const Snapshot& expected, const Snapshot& after, const char* when) {
        // A file written in place whose older content could not be written back either (the disk
        // stays full) keeps it in the run's backup, for the next run.
        const bool mayLeave =
            GetParam().family == "unlink" || (GetParam().op == Op::JoinOverLinked && GetParam().sticky);
        const std::vector<std::string> left = RunFiles(after);
        if (!mayLeave || left.empty()) {
            EXPECT_EQ(Differences(expected, after), "") << when;
            return;
        }
        // The file written in place may hold a part of the new data until the next run writes its
        // older content back; everything else is as expected already.
        if (GetParam().op != Op::JoinOverLinked) {
            EXPECT_EQ(Differences(expected, WithoutRunFiles(after)), "") << when;
        }
        const ChildRun repair = folder_.Repair();
        EXPECT_EQ(repair.status, 0) << repair.err;
        EXPECT_EQ(Differences(expected, Take(folder_.Dir())), "")
            << when << ", then another run in the folder";
    }

    SetFolder folder_;
    std::string digest_;
    std::optional<DriverSession> session_;
};

TEST_P(Matrix, EveryFailureIsReportedAndLosesNothing) {
    const Row& row = GetParam();

    // Without a fault: the operation succeeds and makes calls of the family at all.
    folder_.Prepare(row.op);
    const Snapshot initial = Take(folder_.Dir());
    const ChildRun clean = Run(std::nullopt);
    ASSERT_TRUE(clean.report.read) << clean.err;
    ASSERT_EQ(Reported(clean), Outcome::Success) << clean.err;
    EXPECT_EQ(Differences(folder_.AfterSuccess(row.op, initial), Take(folder_.Dir())), "");
    const unsigned long calls = clean.report.Calls(row.family);
    ASSERT_GT(calls, 0U) << "the operation makes no " << row.family << " call here; the row tests nothing";

    const Walk walk = WalkFaults(Fault{row.family, 1, row.error, row.sticky}, [&](const Fault& fault) {
        SCOPED_TRACE("failing call " + std::to_string(fault.n) + " of " + row.family + " (" + row.error +
                     ")");
        folder_.Prepare(row.op);
        const Snapshot before = Take(folder_.Dir());
        Attempt attempt{Run(fault)};
        const ChildRun& run = attempt.run;
        EXPECT_TRUE(run.report.read) << run.status << " " << run.err;
        const Outcome outcome = Reported(run);
        const Snapshot after = Take(folder_.Dir());
        if (run.report.Calls(row.family) < fault.n) {
            // The fault was never reached: a plain successful run ends the walk.
            EXPECT_EQ(run.report.injected, 0U);
            EXPECT_EQ(outcome, Outcome::Success) << run.err;
            EXPECT_EQ(Differences(folder_.AfterSuccess(row.op, before), after), "");
        } else {
            EXPECT_GT(run.report.injected, 0U);
            attempt.failed = outcome != Outcome::Success;
            if (attempt.failed) {
                ExpectHolds(before, after, "after a run that reported failure");
            } else {
                ExpectHolds(folder_.AfterSuccess(row.op, before), after, "after a run that reported success");
            }
        }
        attempt.checked = !HasFailure();
        return attempt;
    });
    EXPECT_TRUE(walk.finished || HasFailure()) << "the operation never stopped reaching the fault";
    EXPECT_GE(walk.injectedRuns, calls);
    // Faults that the operation absorbs (a short write, an interrupted call, a copy it can do
    // another way, a removal of what it no longer needs) need not fail it; the others must have
    // failed it at least once.
    const bool absorbable =
        row.error == "short" || row.error == "EINTR" || row.error == "EINVAL" || row.family == "unlink";
    if (!absorbable) {
        EXPECT_GT(walk.failedRuns, 0U) << "no injected " << row.error << " made the operation fail";
    }
}

std::vector<Row> Rows() {
    struct FamilyErrors {
        const char* family;
        std::vector<std::pair<const char*, bool>> errors; // error, sticky
    };
    const std::vector<FamilyErrors> all = {
        {"open", {{"EIO", false}, {"ENOSPC", false}, {"EACCES", false}, {"EINTR", false}}},
        {"openread", {{"EIO", false}, {"EINTR", false}}},
        {"read", {{"EIO", false}, {"EINTR", false}, {"short", false}}},
        {"write",
         {{"EIO", false},
          {"ENOSPC", false},
          {"EDQUOT", false},
          {"EINTR", false},
          {"short", false},
          {"ENOSPC", true},
          {"short", true}}},
        {"splice",
         {{"EIO", false},
          {"ENOSPC", false},
          {"EINVAL", false},
          {"EINTR", false},
          {"short", false},
          {"ENOSPC", true}}},
        {"fsync", {{"EIO", false}, {"ENOSPC", false}}},
        {"close", {{"EIO", false}, {"EINTR", false}}},
        {"renameat2", {{"EIO", false}, {"ENOSPC", false}, {"EINTR", false}}},
        {"unlink", {{"EIO", false}}},
    };
    // The kinds of call each operation makes, by the way it copies.
    auto makes = [](Op op, Copy copy, const std::string& family) {
        const bool split = IsSplit(op);
        if (op == Op::Verify) {
            // It only reads; a failed close of a file it read changes nothing it reports.
            return copy == Copy::Kernel && (family == "openread" || family == "read");
        }
        if (family == "splice") {
            return copy == Copy::Kernel;
        }
        if (family == "read") {
            return !split || copy == Copy::Buffered;
        }
        if (family == "fsync") {
            // A journal is flushed before its commit.
            return true;
        }
        // open, openread, write (the journal at least), close, renameat2 (a journal takes its name so,
        // and a commit never replaces a name), unlink (the journal)
        return true;
    };

    std::vector<Row> rows;
    const std::pair<Op, const char*> ops[] = {{Op::Split, "Split"},
                                              {Op::SplitOverOld, "SplitOverOld"},
                                              {Op::Join, "Join"},
                                              {Op::JoinOverOld, "JoinOverOld"},
                                              {Op::JoinOverLinked, "JoinOverLinked"},
                                              {Op::Verify, "Verify"}};
    const std::pair<Driver, const char*> drivers[] = {{Driver::Engine, "Engine"}, {Driver::Cli, "Cli"}};
    const std::pair<Copy, const char*> copies[] = {{Copy::Kernel, "KernelCopy"},
                                                   {Copy::Buffered, "BufferedCopy"}};
    for (const auto& [op, opName] : ops) {
        for (const auto& [driver, driverName] : drivers) {
            for (const auto& [copy, copyName] : copies) {
                for (const FamilyErrors& f : all) {
                    if (!makes(op, copy, f.family)) {
                        continue;
                    }
                    for (const auto& [error, sticky] : f.errors) {
                        std::string label = std::string(opName) + "_" + driverName + "_" + copyName + "_" +
                                            f.family + "_" + error + (sticky ? "_sticky" : "");
                        rows.push_back(Row{label, op, driver, copy, f.family, error, sticky});
                    }
                }
            }
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Faults, Matrix, ::testing::ValuesIn(Rows()), test::LabelName());

// ---------------------------------------------------------------------------------------------
// A lying device: one write (or kernel copy) into a new file succeeds and stores one byte
// inverted. With --verify the split or join reads what it wrote back from storage and refuses it:
// exit 1, the file and the offset named, the folder as it was. Without, the same run succeeds
// with the wrong byte in place: the fault is real, and only the read-back sees it.

struct LieRow {
    const char* label;
    Op op;
    Copy copy;
};

class LyingDevice : public ::testing::TestWithParam<LieRow> {
protected:
    std::string Family() const { return GetParam().copy == Copy::Kernel ? "splice" : "write"; }

    // The call to corrupt, found in a clean run with the same options: for a split the last one
    // into the second member (the last byte of its data, at offset 4 + 1000 − 1 of the member);
    // for a join the second one into the joined file (its bytes 1000 … 1999).
    std::optional<Fault> FindCall(const std::vector<std::string>& options) {
        const LieRow& row = GetParam();
        folder_.Prepare(row.op);
        const ChildRun clean = folder_.Run(row.op, Driver::Cli, row.copy, std::nullopt, options);
        EXPECT_EQ(clean.status, 0) << clean.err;
        const std::string target = IsSplit(row.op) ? "-n1" : "-j";
        unsigned long n = 0;
        std::optional<Fault> found;
        int seen = 0;
        for (const Event& e : clean.events) {
            if (e.family != Family()) {
                continue;
            }
            ++n;
            const std::string& written = e.family == "splice" ? e.path2 : e.path;
            if (IsRunFile(fs::path(written).filename().string()) && written.ends_with(target)) {
                ++seen;
                if (IsSplit(row.op) || seen == 2) {
                    found = Fault{Family(), n, "corrupt"};
                }
            }
        }
        return found;
    }

    SetFolder folder_;
};

TEST_P(LyingDevice, IsCaughtByTheReadBackOnly) {
    const LieRow& row = GetParam();
    const bool split = IsSplit(row.op);
    const std::string written = split ? MemberName(1) : kJoined;
    const std::uint64_t offset = split ? kUnitHeaderSize + kUnit - 1 : 2 * kUnit - 1;

    const std::optional<Fault> verified = FindCall({"--verify"});
    ASSERT_TRUE(verified) << "no " << Family() << " call into the file";
    folder_.Prepare(row.op);
    const Snapshot before = Take(folder_.Dir());
    const ChildRun refused = folder_.Run(row.op, Driver::Cli, row.copy, verified, {"--verify"});
    EXPECT_EQ(refused.report.injected, 1U) << "the byte was not corrupted";
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_EQ(refused.err.rfind(split ? "文件分割失败!\n" : "文件合并失败!\n", 0), 0U) << refused.err;
    EXPECT_NE(refused.err.find("校验失败"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(written), std::string::npos) << "which file: " << refused.err;
    EXPECT_NE(refused.err.find("偏移 " + std::to_string(offset) + " "), std::string::npos)
        << "which offset: " << refused.err;
    EXPECT_EQ(Differences(before, Take(folder_.Dir())), "");

    const std::optional<Fault> unverified = FindCall({});
    ASSERT_TRUE(unverified);
    folder_.Prepare(row.op);
    const ChildRun accepted = folder_.Run(row.op, Driver::Cli, row.copy, unverified);
    EXPECT_EQ(accepted.report.injected, 1U);
    ASSERT_EQ(accepted.status, 0) << accepted.err;
    const Bytes right = split ? MemberOf(folder_.Source(), kUnit, 1) : folder_.Source();
    Bytes wrong = right;
    wrong[offset] ^= 0xFF;
    EXPECT_TRUE(ReadFile(folder_.Dir() / written) == wrong) << "the device did not lie as it should";
}

INSTANTIATE_TEST_SUITE_P(Writes, LyingDevice,
                         ::testing::Values(LieRow{"Split_KernelCopy", Op::Split, Copy::Kernel},
                                           LieRow{"Split_BufferedCopy", Op::Split, Copy::Buffered},
                                           LieRow{"Join_KernelCopy", Op::Join, Copy::Kernel},
                                           LieRow{"Join_BufferedCopy", Op::Join, Copy::Buffered}),
                         test::LabelName());

// ---------------------------------------------------------------------------------------------
// An output that refuses the kernel copy after bytes are already on their way: each splice from
// the engine's pipe into a file fails once with EINVAL, in turn. The bytes in the pipe must still
// reach the file, and the rest go through the buffer: the split and the join succeed byte for
// byte. Units larger than the pipe, so that the refusal comes in the middle of a member.

class KernelCopyRefused : public ::testing::Test {
protected:
    static constexpr std::uint64_t kBigUnit = (2U << 20) + 333;
    static constexpr std::size_t kBigSource = (5U << 20) + 777; // two full members and a short one

    // The splices of a clean run that write into a file (their numbers, from 1).
    static std::vector<unsigned long> IntoFiles(const ChildRun& clean) {
        std::vector<unsigned long> numbers;
        unsigned long n = 0;
        for (const Event& e : clean.events) {
            if (e.family != "splice") {
                continue;
            }
            ++n;
            if (!e.path2.starts_with("pipe:")) {
                numbers.push_back(n);
            }
        }
        return numbers;
    }

    // Runs fault_driver with `args`; each splice into a file refused in turn, `check` looks at the
    // folder after every run.
    void EachRefusal(const std::vector<std::string>& args, const std::function<void()>& prepare,
                     const std::function<void()>& check) {
        std::vector<std::string> argv = {QUELLMAR_FAULT_DRIVER};
        argv.insert(argv.end(), args.begin(), args.end());
        prepare();
        const ChildRun clean = RunInjected(argv, Injection{dir_.Path(), std::nullopt, ""}, scratch_.Path());
        ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
        check();
        const std::vector<unsigned long> into = IntoFiles(clean);
        ASSERT_GE(into.size(), 3U) << "the kernel copy was not used as expected";
        for (const unsigned long n : into) {
            SCOPED_TRACE("splice " + std::to_string(n) + " refused");
            prepare();
            const ChildRun run =
                RunInjected(argv, Injection{dir_.Path(), Fault{"splice", n, "EINVAL"}, ""}, scratch_.Path());
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_EQ(run.report.injected, 1U);
            // What the refused splice had in the pipe was written into its file.
            const auto refused = std::find_if(run.events.begin(), run.events.end(),
                                              [](const Event& e) { return e.Injected(); });
            ASSERT_NE(refused, run.events.end());
            EXPECT_EQ(refused->outcome, "injected EINVAL");
            EXPECT_TRUE(std::any_of(refused + 1, run.events.end(),
                                    [&](const Event& e) {
                                        return e.family == "write" && e.Succeeded() &&
                                               e.path == refused->path2;
                                    }))
                << "nothing written into " << refused->path2 << " after the refusal";
            check();
            if (HasFailure()) {
                break;
            }
        }
    }

    ScratchDir dir_;
    ScratchDir scratch_;
    Bytes source_ = RandomBytes(kBigSource, 77);
};

TEST_F(KernelCopyRefused, MidCopySplitStillWritesEveryByteOnce) {
    const fs::path src = dir_.Path() / "big.bin";
    WriteFile(src, source_);
    EachRefusal(
        {"split", src.string(), dir_.Path().string(), std::to_string(kBigUnit)},
        [&] {
            for (std::uint64_t i = 0; i < 3; ++i) {
                fs::remove(dir_.Path() / ("big.bin" + MemberSuffix(i)));
            }
        },
        [&] {
            for (std::uint64_t i = 0; i < 3; ++i) {
                EXPECT_TRUE(ReadFile(dir_.Path() / ("big.bin" + MemberSuffix(i))) ==
                            MemberOf(source_, kBigUnit, i))
                    << "member " << i;
            }
        });
}

TEST_F(KernelCopyRefused, MidCopyJoinStillWritesEveryByteOnce) {
    for (std::uint64_t i = 0; i < 3; ++i) {
        WriteFile(dir_.Path() / ("big.bin" + MemberSuffix(i)), MemberOf(source_, kBigUnit, i));
    }
    const fs::path joined = dir_.Path() / "joined.bin";
    EachRefusal(
        {"join", (dir_.Path() / ("big.bin" + MemberSuffix(0))).string(), joined.string()},
        [&] { fs::remove(joined); }, [&] { EXPECT_TRUE(ReadFile(joined) == source_); });
}

} // namespace
} // namespace quellmar::fault
