// Runs of quellmar-cli stopped from outside: by a signal that asks them to stop (Ctrl-C, a hang-up,
// a polite kill), and by SIGKILL, which nothing can catch.
//
// A signal stops the run at its next buffer and undoes it: the process ends by that signal (as a
// calling shell expects), says so, and the folder is byte for byte as it was. A signal that comes
// once the commit has begun does not cut the commit in half: the run completes it and then ends
// by the signal.
//
// A run killed outright can stop anywhere, its commit included; the next run that writes into the
// folder repairs what it left, so that the folder then holds exactly the older files or exactly the
// new ones, and nothing hidden.
//
// The program runs as from a shell: every signal at its default disposition, none blocked. The
// injection library slows its I/O down (QUELLMAR_FAULT_RATE) so that a signal can be sent while it
// copies, or kills it at a chosen call (QUELLMAR_FAULT_ERRNO=kill).
#include "faultrun.h"
#include "setfolder.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <signal.h>

namespace quellmar::fault {
namespace {

using namespace std::chrono_literals;
using test::PrintTo;

constexpr char kInterrupted[] = "操作已中断，未留下任何文件";

// Polls `child`'s log and the folder every millisecond until `ready` says so; false when it did not
// within 30 seconds (the run ended first, or never got there).
bool WaitUntil(const RunningChild& child, const std::function<bool(const std::vector<Event>&)>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready(EventsSoFar(child))) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Copies of data into new files of the run (their hidden temporary names).
std::size_t CopiesIntoNewFiles(const std::vector<Event>& events) {
    std::size_t copies = 0;
    for (const Event& e : events) {
        if (e.family == "splice" && e.Succeeded() && IsRunFile(fs::path(e.path2).filename().string())) {
            ++copies;
        }
    }
    return copies;
}

// ---------------------------------------------------------------------------------------------
// SIGINT, SIGTERM and SIGHUP while the data is copied.

struct SignalRow {
    const char* label;
    int signal;
    Op op;
};

class Interrupt : public ::testing::TestWithParam<SignalRow> {
protected:
    SetFolder folder_;
};

TEST_P(Interrupt, EndsTheRunByTheSignalAndLeavesTheFolderAsItWas) {
    const SignalRow& row = GetParam();
    folder_.Prepare(row.op);
    const Snapshot before = Take(folder_.Dir());
    // 2000 bytes a second: each buffer of 1000 bytes takes half a second.
    Injection slow = folder_.For(Copy::Kernel);
    slow.rate = "2000";
    const RunningChild child = StartInjected(folder_.Argv(row.op, Driver::Cli), slow, folder_.Scratch());
    // Once the first buffer has reached a new file, while the next one is on its way.
    const bool copying =
        WaitUntil(child, [](const std::vector<Event>& events) { return CopiesIntoNewFiles(events) > 0; });
    const int sent = copying ? ::kill(child.pid, row.signal) : -1;
    const ChildRun run = WaitInjected(child);
    ASSERT_TRUE(copying) << "the run never copied into a new file: " << run.status << " " << run.err;
    ASSERT_EQ(sent, 0);

    EXPECT_EQ(run.status, -row.signal) << "not ended by the signal: " << run.out << run.err;
    EXPECT_NE(run.err.find(kInterrupted), std::string::npos) << run.err;
    // It stopped while copying: the three buffers were not all copied.
    EXPECT_LT(CopiesIntoNewFiles(run.events), 3U);
    EXPECT_EQ(Differences(before, Take(folder_.Dir())), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt,
                         ::testing::Values(SignalRow{"SIGINT_Split", SIGINT, Op::Split},
                                           SignalRow{"SIGINT_SplitOverOld", SIGINT, Op::SplitOverOld},
                                           SignalRow{"SIGINT_JoinOverOld", SIGINT, Op::JoinOverOld},
                                           SignalRow{"SIGTERM_Split", SIGTERM, Op::Split},
                                           SignalRow{"SIGTERM_SplitOverOld", SIGTERM, Op::SplitOverOld},
                                           SignalRow{"SIGTERM_JoinOverOld", SIGTERM, Op::JoinOverOld},
                                           SignalRow{"SIGHUP_Split", SIGHUP, Op::Split},
                                           SignalRow{"SIGHUP_SplitOverOld", SIGHUP, Op::SplitOverOld},
                                           SignalRow{"SIGHUP_JoinOverOld", SIGHUP, Op::JoinOverOld},
                                           SignalRow{"SIGINT_JoinOverLinked", SIGINT, Op::JoinOverLinked}),
                         test::LabelName());

// SIGINT once the commit of a split over an older set has begun: the journal says "begin" (its
// entries are on storage, no name has changed yet). The journal's own write is slowed down, so the
// signal arrives before the first name changes. The commit is neither stopped nor cut: the new set
// takes its names, the older member beyond it goes, and then the process ends by the signal.
// Small members and long names make the journal's write the longest of the run: 30 bytes of data
// against about 300 of journal, at 200 bytes a second.
TEST(InterruptDuringCommit, CompletesTheCommitThenEndsByTheSignal) {
    ScratchDir work;
    ScratchDir scratch;
    const fs::path dir = work.Path() / "files";
    fs::create_directory(dir);
    const std::string name = "a source with a rather long name, so that its journal is long.bin";
    const Bytes source = RandomBytes(30, 3);
    WriteFile(dir / name, source);
    for (std::uint8_t i = 0; i < 4; ++i) {
        WriteFile(dir / (name + MemberSuffix(i)), MemberBytes(3, i, RandomBytes(8, 50 + i)));
    }
    Snapshot expected = Take(dir);
    for (std::uint64_t i = 0; i < 3; ++i) {
        expected[name + MemberSuffix(i)] =
            Entry{'f', expected.at(name).mode | 0600, MemberOf(source, 10, i), {}};
    }
    expected.erase(name + MemberSuffix(3));

    Injection slow{dir, std::nullopt, ""};
    slow.rate = "200";
    const RunningChild child = StartInjected(
        {QUELLMAR_CLI, "split", "--force", (dir / name).string(), dir.string(), "10"}, slow, scratch.Path());
    const bool begun = WaitUntil(child, [&](const std::vector<Event>&) {
        for (const std::string& entry : test::Entries(dir)) {
            if (IsRunFile(entry) && entry.ends_with(".journal")) {
                const Bytes text = ReadFile(dir / entry);
                if (std::string(text.begin(), text.end()).find("\nbegin\n") != std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    });
    // No name of the folder has changed yet when the signal goes (the journal took its own name
    // before the run began).
    bool renamed = false;
    for (const Event& e : EventsSoFar(child)) {
        renamed =
            renamed || ((e.family == "renameat2" || e.family == "rename") && !e.path2.ends_with(".journal"));
    }
    const int sent = begun ? ::kill(child.pid, SIGINT) : -1;
    const ChildRun run = WaitInjected(child);
    ASSERT_TRUE(begun) << "the journal never said begin: " << run.status << " " << run.err;
    ASSERT_EQ(sent, 0) << "the run had ended";
    EXPECT_FALSE(renamed) << "the signal came too late to land before the commit's first move";

    EXPECT_EQ(run.status, -SIGINT) << run.out << run.err;
    EXPECT_EQ(run.err.find(kInterrupted), std::string::npos)
        << "it says nothing was left, but the set is: " << run.err;
    EXPECT_EQ(Differences(expected, Take(dir)), "");
}

// ---------------------------------------------------------------------------------------------
// SIGKILL at every call of every kind the run makes, the commit's moves, removals, the journal's
// writes and flushes included; then the next run in the folder.

struct KillRow {
    const char* label;
    Op op;
    std::vector<std::string> options;
};

class KilledRun : public ::testing::TestWithParam<KillRow> {
protected:
    bool Checksum() const { return !GetParam().options.empty(); }

    // Whether the killed run had completed its commit: its journal (still there) says
    // "committed"; or, without a journal, the folder already holds the new files (the run had
    // released its journal) rather than the older ones (it had not made it yet).
    static bool Committed(const Snapshot& killed, const Snapshot& newer) {
        for (const auto& [name, entry] : killed) {
            if (IsRunFile(name) && name.ends_with(".journal")) {
                return std::string(entry.bytes.begin(), entry.bytes.end()).find("\ncommitted\n") !=
                       std::string::npos;
            }
        }
        return Differences(newer, WithoutRunFiles(killed)).empty();
    }

    SetFolder folder_;
};

TEST_P(KilledRun, IsRepairedByTheNextRun) {
    const KillRow& row = GetParam();
    folder_.Prepare(row.op);
    const ChildRun clean = folder_.Run(row.op, Driver::Cli, Copy::Kernel, std::nullopt, row.options);
    ASSERT_EQ(clean.status, 0) << clean.err;

    for (const std::string& family : Families()) {
        if (clean.report.Calls(family) == 0) {
            continue;
        }
        const Walk walk = WalkFaults(Fault{family, 1, "kill"}, [&](const Fault& fault) {
            SCOPED_TRACE("killed at call " + std::to_string(fault.n) + " of " + family);
            folder_.Prepare(row.op);
            const Snapshot older = Take(folder_.Dir());
            const Snapshot newer = folder_.AfterSuccess(row.op, older, Checksum());
            Attempt attempt{folder_.Run(row.op, Driver::Cli, Copy::Kernel, fault, row.options)};
            const ChildRun& run = attempt.run;
            const Snapshot killed = Take(folder_.Dir());
            if (run.report.Calls(family) < fault.n) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(Differences(newer, killed), "");
                return attempt;
            }
            EXPECT_EQ(run.status, -SIGKILL) << run.err;

            // Right after the kill, each name holds exactly its older file or exactly its new one,
            // or (a commit cut between moving an older member aside and moving the new one in)
            // nothing; no other name but the run's own hidden files. A file written in place may
            // be cut in the middle of its copy: its older content is in the run's backup.
            for (const auto& [name, entry] : WithoutRunFiles(killed)) {
                if (row.op == Op::JoinOverLinked && (name == kJoined || name == kLinked)) {
                    continue;
                }
                const bool isOlder = older.count(name) != 0 && older.at(name) == entry;
                const bool isNewer = newer.count(name) != 0 && newer.at(name) == entry;
                EXPECT_TRUE(isOlder || isNewer) << name << " is neither its older nor its new file";
            }
            for (const auto& [name, entry] : older) {
                EXPECT_TRUE(killed.count(name) != 0 || newer.count(name) == 0 || newer.at(name) != entry)
                    << name << " is gone, though the run does not change it";
            }

            // After the next run, exactly the new files when the killed run had completed its
            // commit, else exactly the older ones: every name byte for byte, and nothing hidden.
            const bool committed = Committed(killed, newer);
            const ChildRun next = folder_.Repair();
            EXPECT_EQ(next.status, 0) << next.err;
            EXPECT_EQ(Differences(committed ? newer : older, Take(folder_.Dir())), "")
                << (committed ? "the new files expected" : "the older files expected");
            attempt.failed = true;
            attempt.checked = !HasFailure();
            return attempt;
        });
        EXPECT_TRUE(walk.finished || HasFailure()) << family;
        EXPECT_GE(walk.injectedRuns, clean.report.Calls(family)) << family;
        if (HasFailure()) {
            break;
        }
    }
}

// A fresh split killed at any step of its commit, then the same command again (no --force): it
// repairs the folder before it looks for members of the same name, so it goes on where the killed
// run's commit was undone, and refuses (its members are there) only where that commit was
// complete. Either way the folder ends holding exactly the new set.
TEST(KilledFreshSplit, IsRepairedByAPlainRunOfTheSameCommand) {
    SetFolder folder;
    folder.Prepare(Op::Split);
    const Snapshot older = Take(folder.Dir());
    const Snapshot newer = folder.AfterSuccess(Op::Split, older);
    const std::vector<std::string> argv = folder.Argv(Op::Split, Driver::Cli);
    for (const std::string family : {"renameat2", "write", "unlink"}) {
        const Walk walk = WalkFaults(Fault{family, 1, "kill"}, [&](const Fault& fault) {
            SCOPED_TRACE("killed at call " + std::to_string(fault.n) + " of " + family);
            folder.Prepare(Op::Split);
            Attempt attempt{RunInjected(argv, folder.For(Copy::Kernel, fault), folder.Scratch())};
            if (attempt.run.report.Calls(family) < fault.n) {
                return attempt;
            }
            EXPECT_EQ(attempt.run.status, -SIGKILL) << attempt.run.err;
            const Snapshot killed = Take(folder.Dir());
            bool committed = Differences(newer, WithoutRunFiles(killed)).empty();
            bool journal = false;
            for (const auto& [name, entry] : killed) {
                if (IsRunFile(name) && name.ends_with(".journal")) {
                    journal = true;
                    committed = std::string(entry.bytes.begin(), entry.bytes.end()).find("\ncommitted\n") !=
                                std::string::npos;
                }
            }
            const ChildRun again = RunInjected(argv, folder.For(Copy::Kernel), folder.Scratch());
            EXPECT_EQ(again.status, committed ? 1 : 0) << again.err;
            if (committed) {
                EXPECT_NE(again.err.find("目标文件夹中已有同名的单元文件"), std::string::npos) << again.err;
            }
            if (journal) {
                EXPECT_NE(again.err.find("注意："), std::string::npos)
                    << "the repair was not told: " << again.err;
            }
            EXPECT_EQ(Differences(newer, Take(folder.Dir())), "");
            attempt.failed = true;
            attempt.checked = !::testing::Test::HasFailure();
            return attempt;
        });
        EXPECT_TRUE(walk.finished || ::testing::Test::HasFailure()) << family;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, KilledRun,
                         ::testing::Values(KillRow{"Split", Op::Split, {}},
                                           // Members and the checksum file replaced, the older
                                           // member beyond the new set taken away.
                                           KillRow{
                                               "SplitOverOldWithChecksum", Op::SplitOverOld, {"--checksum"}},
                                           KillRow{"JoinOverOld", Op::JoinOverOld, {}},
                                           // Written in place: its older content is copied to a
                                           // backup first, and written back after a kill.
                                           KillRow{"JoinOverLinked", Op::JoinOverLinked, {}}),
                         test::LabelName());

} // namespace
} // namespace quellmar::fault
