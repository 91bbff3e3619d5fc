// The injection library in a Qt process: Qt's own file work (fonts, caches, plugins) is never
// counted, and the calls Qt makes on files under the directory are counted and can be failed.
// What it shows about QSaveFile matters to window code: a write cut short by a full disk is only
// seen by comparing write()'s count with the length asked for.
#include "faultrun.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quellmar::fault {
namespace {

struct Saved {
    int opened = -1;
    long long written = -1;
    int committed = -1;
    long long size = -1;
};

Saved Parse(const std::string& out) {
    Saved s;
    std::istringstream in(out);
    std::string word;
    in >> word >> s.opened >> word >> s.written >> word >> s.committed >> word >> s.size;
    return s;
}

class QtProcess : public ::testing::Test {
protected:
    void SetUp() override {
        files_ = work_.Path() / "files";
        fs::create_directory(files_);
        fs::create_directory(work_.Path() / "elsewhere");
    }

    ChildRun Run(const fs::path& dir, const std::optional<Fault>& fault) {
        return RunInjected({QUELLMAR_FAULT_QT_PROBE, files_.string()}, Injection{dir, fault, ""},
                           scratch_.Path(), 120);
    }

    ScratchDir work_;
    ScratchDir scratch_;
    fs::path files_;
};

TEST_F(QtProcess, CountsOnlyItsCallsOnFilesUnderTheDirectory) {
    const ChildRun here = Run(files_, std::nullopt);
    ASSERT_EQ(here.status, 0) << here.err;
    EXPECT_EQ(Parse(here.out).committed, 1) << here.out;
    EXPECT_EQ(here.report.Calls("open"), 1U);
    EXPECT_GT(here.report.Calls("write"), 0U);
    EXPECT_EQ(here.report.Calls("openread"), 0U);

    // The same run counted under another directory: nothing, although Qt did file work.
    const ChildRun elsewhere = Run(work_.Path() / "elsewhere", std::nullopt);
    ASSERT_EQ(elsewhere.status, 0) << elsewhere.err;
    for (const std::string& family : Families()) {
        EXPECT_EQ(elsewhere.report.Calls(family), 0U) << family;
    }
    const ChildRun everywhere = Run("/", std::nullopt);
    ASSERT_EQ(everywhere.status, 0) << everywhere.err;
    EXPECT_GT(everywhere.report.Calls("openread"), here.report.Calls("openread"));
    EXPECT_GT(everywhere.report.Calls("close"), here.report.Calls("close"));
}

TEST_F(QtProcess, EveryCallOfTheSaveCanBeFailed) {
    const ChildRun clean = Run(files_, std::nullopt);
    ASSERT_EQ(clean.status, 0) << clean.err;
    for (const std::string& family : Families()) {
        for (unsigned long n = 1; n <= clean.report.Calls(family); ++n) {
            SCOPED_TRACE(family + " call " + std::to_string(n));
            fs::remove_all(files_);
            fs::create_directory(files_);
            const ChildRun run = Run(files_, Fault{family, n, "EIO", false});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.report.injected, 1U);
            const Saved saved = Parse(run.out);
            // Whatever Qt makes of the failure, it never claims more than is on disk.
            if (saved.committed == 1) {
                EXPECT_EQ(saved.size, saved.written);
            } else {
                EXPECT_EQ(saved.size, -1) << run.out;
            }
        }
    }
}

TEST_F(QtProcess, ShortWriteOnAFullDiskShowsOnlyInTheCount) {
    const ChildRun run = Run(files_, Fault{"write", 1, "short", true});
    ASSERT_EQ(run.status, 0) << run.err;
    const Saved saved = Parse(run.out);
    ASSERT_EQ(saved.opened, 1);
    EXPECT_LT(saved.written, 100000);
    if (saved.committed == 1) {
        EXPECT_EQ(saved.size, saved.written);
    }
}

} // namespace
} // namespace quellmar::fault
