// Shared helpers of the engine tests: a temporary directory per test, file contents, and a
// progress sink that records what the engine reports.
#pragma once

#include "progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quellmar::test {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quellmar-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

inline Bytes RandomBytes(std::size_t size, std::uint32_t seed = 1) {
    std::mt19937 gen(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(gen());
    }
    return bytes;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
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
