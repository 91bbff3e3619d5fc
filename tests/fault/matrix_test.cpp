// The fault matrix of split and join: for every kind of file call the operation makes and every
// way it can fail, fail call N = 1, 2, … until the operation no longer reaches call N, and after
// every run check that
//   - a failure is reported as one (−1 or −33, or the command line's failure status and
//     message), never as success;
//   - every file that was there before is byte for byte as it was (the source, the members, an
//     older joined file, an unrelated file);
//   - a failed join leaves nothing under its output's name and no temporary file; a failed split
//     leaves nothing but members of the set;
//   - a run that reports success produced the right result: a set that joins back to the source,
//     or a joined file equal to the source.
// The operation runs in a child process (the engine through fault_driver, or quellmar-cli) with
// the injection library preloaded, once as it copies on this machine (copy_file_range) and once
// as on a file system that cannot copy in the kernel (every copy_file_range refused), so that the
// buffered copy meets the same faults.
#include "faultrun.h"
#include "testutil.h"
#include "engine/unitfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace quellmar::fault {
namespace {

using test::PrintTo;

enum class Op { Split, SplitOverOld, Join, JoinOverOld };
enum class Driver { Engine, Cli };
enum class Copy { Kernel, Buffered };

struct Row {
    std::string label;
    Op op;
    Driver driver;
    Copy copy;
    std::string family;
    std::string error;
    bool sticky;
};

// The set: a source of 2500 bytes in units of 1000, so three members, the last one short. The
// names carry Chinese characters and spaces.
constexpr const char* kSource = "数据 文件.bin";
constexpr std::size_t kSourceSize = 2500;
constexpr std::uint64_t kUnit = 1000;
constexpr std::uint64_t kLastIndex = 2;
constexpr const char* kJoined = "合并 结果.bin";
constexpr const char* kOther = "other.txt";

std::string MemberName(std::uint64_t i) {
    return std::string(kSource) + MemberSuffix(i);
}

bool IsSplit(Op op) {
    return op == Op::Split || op == Op::SplitOverOld;
}

// An older set of the same name, of four members: the split over it replaces the first three
// and must leave all four as they were when it fails.
constexpr std::uint64_t kOldMembers = 4;
Bytes OldMember(std::uint64_t i) {
    return MemberBytes(static_cast<std::uint8_t>(kOldMembers - 1), static_cast<std::uint8_t>(i),
                       RandomBytes(596, static_cast<std::uint32_t>(40 + i)));
}

enum class Outcome { Success, Failure, Broken };

class Matrix : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        dir_ = work_.Path() / "files";
        source_ = RandomBytes(kSourceSize, 11);
    }

    // Puts the files the operation starts from in place, after removing whatever a run left.
    void Prepare() {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        WriteFile(dir_ / kSource, source_);
        WriteFile(dir_ / kOther, Bytes{'k', 'e', 'e', 'p', '\n'});
        if (!IsSplit(GetParam().op)) {
            for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
                WriteFile(dir_ / MemberName(i), MemberOf(source_, kUnit, i));
            }
        }
        if (GetParam().op == Op::SplitOverOld) {
            for (std::uint64_t i = 0; i < kOldMembers; ++i) {
                WriteFile(dir_ / MemberName(i), OldMember(i));
            }
        }
        if (GetParam().op == Op::JoinOverOld) {
            WriteFile(dir_ / kJoined, RandomBytes(777, 5));
        }
    }

    ChildRun Run(const std::optional<Fault>& fault) {
        const Row& row = GetParam();
        std::vector<std::string> argv = {row.driver == Driver::Engine ? QUELLMAR_FAULT_DRIVER : QUELLMAR_CLI};
        if (IsSplit(row.op)) {
            argv.insert(argv.end(),
                        {"split", (dir_ / kSource).string(), dir_.string(), std::to_string(kUnit)});
        } else {
            // Joined from a middle member, which the join reads twice.
            argv.insert(argv.end(), {"join", (dir_ / MemberName(1)).string(), (dir_ / kJoined).string()});
        }
        const Injection injection{dir_, fault, row.copy == Copy::Buffered ? "copy_file_range:EXDEV" : ""};
        return RunInjected(argv, injection, scratch_.Path());
    }

    // What the run reported, checked for consistency between status, result and message.
    Outcome Reported(const ChildRun& run) {
        const Row& row = GetParam();
        const bool split = IsSplit(row.op);
        if (row.driver == Driver::Engine) {
            const std::string success = "result " + std::to_string(split ? 0 : kLastIndex) + "\n";
            if (run.status == 0 && run.out.rfind(success, 0) == 0) {
                return Outcome::Success;
            }
            if ((run.status == 1 && run.out.rfind("result -1\n", 0) == 0) ||
                (run.status == 3 && !split && run.out.rfind("result -33\n", 0) == 0)) {
                return Outcome::Failure;
            }
        } else {
            // The command line may refuse before the engine runs (a source it cannot measure),
            // with a message of its own; a failure is a failure status with a reason on stderr.
            const bool claimsSuccess = run.out.find("合并完成") != std::string::npos;
            if (run.status == 0 && (split || claimsSuccess)) {
                return Outcome::Success;
            }
            if (run.status == 1 && !run.err.empty() && !claimsSuccess) {
                return Outcome::Failure;
            }
            if (run.status == 3 && !split &&
                run.err.find("文件合并失败！合并目录下单元文件丢失！") != std::string::npos) {
                return Outcome::Failure;
            }
        }
        ADD_FAILURE() << "neither success nor a reported failure: status " << run.status
                      << "\nstdout: " << run.out << "\nstderr: " << run.err;
        return Outcome::Broken;
    }

    // The names a successful run writes anew.
    std::vector<std::string> Written() const {
        if (!IsSplit(GetParam().op)) {
            return {kJoined};
        }
        std::vector<std::string> names;
        for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
            names.push_back(MemberName(i));
        }
        return names;
    }

    void ExpectSucceeded(const Snapshot& before, const Snapshot& after) {
        Snapshot expected = before;
        if (IsSplit(GetParam().op)) {
            for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
                Entry member{'f', 0, MemberOf(source_, kUnit, i), {}};
                expected[MemberName(i)] = member;
            }
        } else {
            expected[kJoined] = Entry{'f', 0, source_, {}};
        }
        // The files written are new files, whose modes follow the umask; only their contents
        // are compared.
        const std::vector<std::string> written = Written();
        auto isWritten = [&](const std::string& name) {
            return std::find(written.begin(), written.end(), name) != written.end();
        };
        Snapshot actual = after;
        for (auto& [name, entry] : actual) {
            if (isWritten(name)) {
                entry.mode = 0;
            }
        }
        for (auto& [name, entry] : expected) {
            if (isWritten(name)) {
                entry.mode = 0;
            }
        }
        EXPECT_EQ(Differences(expected, actual), "") << "after a run that reported success";
    }

    void ExpectFailedCleanly(const Snapshot& before, const Snapshot& after) {
        Snapshot kept;
        for (const auto& [name, entry] : after) {
            EXPECT_EQ(name.find(".quellmar-"), std::string::npos) << "temporary file left behind: " << name;
            // Members a failed split finished under names that were free stay, and each is
            // whole; nothing else may appear, and nothing that was there may change.
            std::optional<std::uint64_t> member;
            for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
                if (name == MemberName(i)) {
                    member = i;
                }
            }
            if (before.count(name) == 0 && IsSplit(GetParam().op) && member) {
                EXPECT_TRUE(entry.bytes == MemberOf(source_, kUnit, *member))
                    << name << " is not a whole member";
                continue;
            }
            kept[name] = entry;
        }
        EXPECT_EQ(Differences(before, kept), "") << "after a run that reported failure";
    }

    ScratchDir work_;
    ScratchDir scratch_;
    fs::path dir_;
    Bytes source_;
};

TEST_P(Matrix, EveryFailureIsReportedAndLosesNothing) {
    const Row& row = GetParam();

    // Without a fault: the operation succeeds and makes calls of the family at all.
    Prepare();
    const Snapshot initial = Take(dir_);
    const ChildRun clean = Run(std::nullopt);
    ASSERT_TRUE(clean.report.read) << clean.err;
    ASSERT_EQ(Reported(clean), Outcome::Success) << clean.err;
    ExpectSucceeded(initial, Take(dir_));
    const unsigned long calls = clean.report.Calls(row.family);
    ASSERT_GT(calls, 0U) << "the operation makes no " << row.family << " call here; the row tests nothing";

    const Walk walk = WalkFaults(Fault{row.family, 1, row.error, row.sticky}, [&](const Fault& fault) {
        SCOPED_TRACE("failing call " + std::to_string(fault.n) + " of " + row.family + " (" + row.error +
                     ")");
        Prepare();
        const Snapshot before = Take(dir_);
        Attempt attempt{Run(fault)};
        const ChildRun& run = attempt.run;
        EXPECT_TRUE(run.report.read) << run.status << " " << run.err;
        const Outcome outcome = Reported(run);
        const Snapshot after = Take(dir_);
        if (run.report.Calls(row.family) < fault.n) {
            // The fault was never reached: a plain successful run ends the walk.
            EXPECT_EQ(run.report.injected, 0U);
            EXPECT_EQ(outcome, Outcome::Success) << run.err;
            ExpectSucceeded(before, after);
        } else {
            EXPECT_GT(run.report.injected, 0U);
            attempt.failed = outcome != Outcome::Success;
            if (attempt.failed) {
                ExpectFailedCleanly(before, after);
            } else {
                ExpectSucceeded(before, after);
            }
        }
        attempt.checked = !HasFailure();
        return attempt;
    });
    EXPECT_TRUE(walk.finished || HasFailure()) << "the operation never stopped reaching the fault";
    EXPECT_GE(walk.injectedRuns, calls);
    // Faults that the operation absorbs (a short write, an interrupted call, a copy it can do
    // another way) need not fail it; the others must have failed at least once.
    const bool absorbable = row.error == "short" || row.error == "EINTR" || row.error == "EXDEV";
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
        {"copy_file_range",
         {{"EIO", false},
          {"ENOSPC", false},
          {"EXDEV", false},
          {"EINTR", false},
          {"short", false},
          {"ENOSPC", true}}},
        {"fsync", {{"EIO", false}, {"ENOSPC", false}}},
        {"close", {{"EIO", false}, {"EINTR", false}}},
        {"rename", {{"EIO", false}, {"ENOSPC", false}}},
        {"renameat2", {{"EIO", false}, {"ENOSPC", false}, {"EINTR", false}}},
    };
    // The kinds of call each operation makes, by the way it copies.
    auto makes = [](Op op, Copy copy, const std::string& family) {
        const bool split = IsSplit(op);
        if (family == "copy_file_range") {
            return copy == Copy::Kernel;
        }
        if (family == "write") {
            return split || copy == Copy::Buffered;
        }
        if (family == "read") {
            return !split || copy == Copy::Buffered;
        }
        if (family == "renameat2") {
            return op == Op::Split; // a finished member takes a free name at once
        }
        if (family == "rename") {
            return op != Op::Split; // a joined file, or a whole set over an older one
        }
        if (family == "fsync") {
            // New data is flushed before it replaces a file.
            return op == Op::JoinOverOld || op == Op::SplitOverOld;
        }
        return true;
    };

    std::vector<Row> rows;
    const std::pair<Op, const char*> ops[] = {{Op::Split, "Split"},
                                              {Op::SplitOverOld, "SplitOverOld"},
                                              {Op::Join, "Join"},
                                              {Op::JoinOverOld, "JoinOverOld"}};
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

} // namespace
} // namespace quellmar::fault
