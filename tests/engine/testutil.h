// Shared helpers of the engine tests: a temporary directory per test, file contents, and a
// progress sink that records what the engine reports.
#pragma once

#include "engine/progress.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quellmar::test {

// A fresh directory per test, removed with everything in it afterwards.
class TempDirTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::vector<std::string> Entries() const { return test::Entries(dir_); }

    ScratchDir scratch_;
    fs::path dir_ = scratch_.Path();
};

inline void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

inline std::string ReadText(const std::string& path) {
    const Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

// Rows of parameterised tests are structs whose first field is `const char* label`: the label
// names the row and is what GoogleTest prints for it.
template <class Row>
requires requires(const Row& r) {
    r.label;
}
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.label;
}

// Names the rows of a parameterised test after their `label` field.
struct LabelName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& row) const {
        return row.param.label;
    }
};

// Records every progress call as text ("show", "begin 5", "step 1", "end", "pump"), and runs
// an optional hook from PumpEvents, where a real program would run event handlers.
class RecordingProgress : public IProgress {
public:
    void ShowProgress() override { calls.push_back("show"); }
    void BeginProgress(std::int64_t total) override { calls.push_back("begin " + std::to_string(total)); }
    void StepProgress(std::int64_t n) override { calls.push_back("step " + std::to_string(n)); }
    void EndProgress() override { calls.push_back("end"); }
    void PumpEvents() override {
        ++pumps;
        if (onPump) {
            onPump(pumps);
        }
    }
    void BytesCopied(std::uint64_t done) override { bytes.push_back(done); }

    int Count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

    std::vector<std::string> calls;
    std::vector<std::uint64_t> bytes;
    int pumps = 0;
    std::function<void(int)> onPump;
};

} // namespace quellmar::test
