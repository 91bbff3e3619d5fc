// A batch rename of quellmar-cli as one transaction: a batch whose names are handed on along a
// chain (each file to the name of the next, so that two of them pass through hidden names of the
// run) killed with SIGKILL at every call it makes, failing at every rename, and stopped by Ctrl-C.
// Afterwards every file is under its old name or every file under its new one, none is lost and
// nothing hidden stays: a failure and an interrupt are undone by the run itself, a kill by the next
// run in the folder (here a preview of the same batch, which repairs before it plans).
#include "faultrun.h"
#include "setfolder.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace quellmar::fault {
namespace {

using namespace std::chrono_literals;

class RenameBatch : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = work_.Path() / "files";
        // The record of batches (for an undo) goes where no injection counts.
        ::setenv("XDG_CONFIG_HOME", (config_.Path()).string().c_str(), 1);
    }

    // f -> f1, f1 -> f11, f11 -> f111: f1 and f11 leave names the batch hands on.
    void Prepare() {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        WriteText("f", "first");
        WriteText("f1", "second");
        WriteText("f11", "third");
        WriteText("other", "stays as it is");
    }
    void WriteText(const std::string& name, const std::string& text) {
        WriteFile(dir_ / name, Bytes(text.begin(), text.end()));
    }
    Snapshot Older() {
        Prepare();
        return Take(dir_);
    }
    Snapshot Newer() {
        Snapshot older = Older();
        Snapshot newer;
        newer["f1"] = older.at("f");
        newer["f11"] = older.at("f1");
        newer["f111"] = older.at("f11");
        newer["other"] = older.at("other");
        return newer;
    }
    std::vector<std::string> Argv(bool dryRun = false) const {
        std::vector<std::string> argv = {QUELLMAR_CLI, "rename", "--suffix", "1"};
        if (dryRun) {
            argv.push_back("--dry-run");
        }
        for (const char* name : {"f", "f1", "f11"}) {
            argv.push_back((dir_ / name).string());
        }
        return argv;
    }
    ChildRun Run(const std::optional<Fault>& fault, const std::string& delay = "") {
        Injection injection{dir_, fault, ""};
        injection.delay = delay;
        return RunInjected(Argv(), injection, scratch_.Path());
    }

    ScratchDir work_;
    ScratchDir scratch_;
    ScratchDir config_;
    fs::path dir_;
};

TEST_F(RenameBatch, KilledAtAnyCallIsUndoneOrFinishedByTheNextRun) {
    const Snapshot older = Older();
    const Snapshot newer = Newer();
    Prepare();
    const ChildRun clean = Run(std::nullopt);
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_EQ(Differences(newer, Take(dir_)), "");
    ASSERT_GE(clean.report.Calls("renameat2"), 6U) << "the journal's name and five renames";

    for (const std::string& family : Families()) {
        if (clean.report.Calls(family) == 0) {
            continue;
        }
        const Walk walk = WalkFaults(Fault{family, 1, "kill"}, [&](const Fault& fault) {
            SCOPED_TRACE("killed at call " + std::to_string(fault.n) + " of " + family);
            Prepare();
            Attempt attempt{Run(fault)};
            const ChildRun& run = attempt.run;
            const Snapshot killed = Take(dir_);
            if (run.report.Calls(family) < fault.n) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(Differences(newer, killed), "");
                return attempt;
            }
            EXPECT_EQ(run.status, -SIGKILL) << run.err;
            // Committed: its journal says so, or it is gone and the new names stand.
            bool committed = Differences(newer, killed).empty();
            for (const auto& [name, entry] : killed) {
                if (IsRunFile(name) && name.ends_with(".journal")) {
                    committed = std::string(entry.bytes.begin(), entry.bytes.end()).find("\ncommitted\n") !=
                                std::string::npos;
                }
            }
            const ChildRun next = RunInjected(Argv(true), Injection{dir_, std::nullopt, ""}, scratch_.Path());
            EXPECT_NE(next.status, -SIGKILL) << next.err;
            EXPECT_EQ(Differences(committed ? newer : older, Take(dir_)), "")
                << (committed ? "the new names expected" : "the old names expected") << "\n"
                << next.err;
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

TEST_F(RenameBatch, FailingAtAnyRenameIsUndoneByTheRunItself) {
    const Snapshot older = Older();
    const Snapshot newer = Newer();
    for (const std::string error : {"EIO", "ENOSPC"}) {
        const Walk walk = WalkFaults(Fault{"renameat2", 1, error}, [&](const Fault& fault) {
            SCOPED_TRACE("call " + std::to_string(fault.n) + " fails with " + error);
            Prepare();
            Attempt attempt{Run(fault)};
            const ChildRun& run = attempt.run;
            if (run.report.Calls("renameat2") < fault.n) {
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(Differences(newer, Take(dir_)), "");
                return attempt;
            }
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(Differences(older, Take(dir_)), "") << run.err;
            attempt.failed = true;
            attempt.checked = !HasFailure();
            return attempt;
        });
        EXPECT_TRUE(walk.finished || HasFailure()) << error;
        EXPECT_GE(walk.failedRuns, 6U) << error;
    }
}

// Ctrl-C while the batch is under way (its first file renamed, each rename held up 300 ms): the
// run puts every file back and ends by the signal.
TEST_F(RenameBatch, CtrlCInTheMiddleUndoesTheBatch) {
    const Snapshot older = Older();
    Prepare();
    const RunningChild child =
        StartInjected(Argv(), Injection{dir_, std::nullopt, "", false, "", "renameat2:300"}, scratch_.Path());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool moved = false;
    while (!moved && std::chrono::steady_clock::now() < deadline) {
        for (const Event& e : EventsSoFar(child)) {
            moved = moved || (e.family == "renameat2" && e.Succeeded() && !e.path2.ends_with(".journal"));
        }
        std::this_thread::sleep_for(1ms);
    }
    const int sent = moved ? ::kill(child.pid, SIGINT) : -1;
    const ChildRun run = WaitInjected(child);
    ASSERT_TRUE(moved) << "no file was renamed: " << run.status << " " << run.err;
    ASSERT_EQ(sent, 0);
    EXPECT_EQ(run.status, -SIGINT) << run.out << run.err;
    EXPECT_NE(run.err.find("更名已中断"), std::string::npos) << run.err;
    EXPECT_EQ(Differences(older, Take(dir_)), "");
}

} // namespace
} // namespace quellmar::fault
