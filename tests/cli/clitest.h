// Helpers of the quellmar-cli tests: a fresh directory per test, file contents, and running the
// built program with its output captured.
#pragma once

#include "testfiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quellmar::test {

// What a run of the program left behind. `status` is the exit status, or minus the signal
// number that ended it.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Where the program's standard error goes.
enum class ErrTo { File, Terminal };

struct RunOptions {
    // Standard output to this path instead of a captured file (e.g. "/dev/full").
    std::optional<std::string> stdoutPath;
    ErrTo errTo = ErrTo::File;
    // The working directory of the program, when not the test's own.
    std::optional<fs::path> workingDir;
};

inline RunOptions OnTerminal() {
    RunOptions options;
    options.errTo = ErrTo::Terminal;
    return options;
}

inline RunOptions StdoutTo(const std::string& path) {
    RunOptions options;
    options.stdoutPath = path;
    return options;
}

// Runs the program `argv[0]` (a path) with the rest of `argv`, stdin from /dev/null, stdout and
// stderr into files in `captureDir` (stderr into a pseudo-terminal for ErrTo::Terminal).
CliRun RunProgram(const std::vector<std::string>& argv, const fs::path& captureDir,
                  const RunOptions& options = {});

// Runs the quellmar-cli under test with `args`, as RunProgram does.
CliRun RunCli(const std::vector<std::string>& args, const fs::path& captureDir,
              const RunOptions& options = {});

// Whether a pseudo-terminal can be opened here (some containers have none).
bool CanOpenTerminal();

// A fresh directory per test: `Work()` for the test's files, beside a directory for the
// captured output, all removed afterwards.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(Work()); }

    fs::path Work(const std::string& name = {}) const {
        return name.empty() ? root_ / "w" : root_ / "w" / name;
    }
    CliRun Run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
        return RunCli(args, root_ / "capture", options);
    }

    ScratchDir scratch_{"quellmar-cli-test-"};
    fs::path root_ = scratch_.Path();
};

} // namespace quellmar::test
