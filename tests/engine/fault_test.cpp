// Write failures the engine must report: a file-size limit (RLIMIT_FSIZE with SIGXFSZ ignored,
// so writes fail with EFBIG as on a full disk) and /dev/full. Root ignores permission bits, so
// these are the faults that also bite in CI. A failed split or join leaves the folder as it was:
// no member, no temporary file, no journal.
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "engine/text/messages.h"
#include "testutil.h"

#include <csignal>
#include <functional>
#include <new>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quellmar {
namespace {

using test::PrintTo;

using test::Bytes;
using test::ReadFile;
using test::WriteFile;

// Runs `body` while the files it writes may not grow past `limit` bytes; the value it produced.
int RunWithFileSizeLimit(std::uint64_t limit, const std::function<int()>& body) {
#if defined(_WIN32)
    (void)limit;
    (void)body;
    ADD_FAILURE() << "no file-size limit on Windows";
    return 1000;
#else
    return test::WithFileSizeLimit(limit, body);
#endif
}

class WriteFaults : public test::TempDirTest {
protected:
    void SetUp() override {
#if defined(_WIN32)
        GTEST_SKIP() << "needs a file-size limit (RLIMIT_FSIZE) or /dev/full, which Windows does not have";
#endif
    }
};

struct LimitCase {
    const char* label;
    std::uint64_t limit;
};

class SplitWriteFault : public WriteFaults, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SplitWriteFault, SplitReportsFailureAndLeavesNothing) {
    // Members of 4 + 1000 bytes; the limit cuts into the run's journal (written before any
    // member), into a payload, or one byte short of a whole member.
    WriteFile(Path("src"), test::RandomBytes(3000));
    const auto before = test::Snapshot(dir_);
    const int r = RunWithFileSizeLimit(GetParam().limit, [&] {
        TCFGFILEOP op;
        return op.Tarvosk(Path("src").c_str(), dir_.string().c_str(), 1000);
    });
    EXPECT_EQ(r, ERR_FAIL);
    EXPECT_EQ(test::Snapshot(dir_), before);
}

INSTANTIATE_TEST_SUITE_P(Limits, SplitWriteFault,
                         ::testing::Values(LimitCase{"InJournal", 2}, LimitCase{"InPayload", 500},
                                           LimitCase{"OneByteShort", 1003}),
                         test::LabelName());

TEST_F(WriteFaults, SplitThatFitsTheLimitSucceeds) {
    // The same limit as above, one byte more: shows the limit is what made them fail.
    WriteFile(Path("src"), test::RandomBytes(3000));
    const int r = RunWithFileSizeLimit(1004, [&] {
        TCFGFILEOP op;
        return op.Tarvosk(Path("src").c_str(), dir_.string().c_str(), 1000);
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"src", "src.fs00", "src.fs01", "src.fs02"}));
}

TEST_F(WriteFaults, FailedSplitOverAnOlderSetLeavesItAsItWas) {
    WriteFile(Path("src"), test::RandomBytes(3000));
    for (std::uint8_t i = 0; i < 4; ++i) {
        WriteFile(MemberPath(Path("src"), i), test::MemberBytes(3, i, test::RandomBytes(700, 50U + i)));
    }
    const auto before = test::Snapshot(dir_);
    const int r = RunWithFileSizeLimit(500, [&] {
        TCFGFILEOP op;
        return op.Tarvosk(Path("src").c_str(), dir_.string().c_str(), 1000);
    });
    EXPECT_EQ(r, ERR_FAIL);
    EXPECT_EQ(test::Snapshot(dir_), before);
}

TEST_F(WriteFaults, FailedJoinKeepsTheOldOutputAndLeavesNoTemporaryFile) {
    const Bytes src = test::RandomBytes(3000);
    WriteFile(Path("src"), src);
    {
        TCFGFILEOP op;
        ASSERT_EQ(op.Tarvosk(Path("src").c_str(), dir_.string().c_str(), 1000), 0);
    }
    const Bytes old(100, 0x42);
    WriteFile(Path("out"), old);
    const auto before = test::Snapshot(dir_);

    const int r = RunWithFileSizeLimit(2500, [&] {
        TCFGFILEOP op;
        return op.FileJoin(MemberPath(Path("src"), 1).c_str(), Path("out").c_str());
    });
    EXPECT_EQ(r, ERR_FAIL);
    EXPECT_TRUE(ReadFile(Path("out")) == old);
    EXPECT_EQ(test::Snapshot(dir_), before);

    const int ok = RunWithFileSizeLimit(3000, [&] {
        TCFGFILEOP op;
        return op.FileJoin(MemberPath(Path("src"), 1).c_str(), Path("out").c_str());
    });
    EXPECT_EQ(ok, 2);
    EXPECT_TRUE(ReadFile(Path("out")) == src);
}

// Memory that runs out in the middle of an operation (here: the progress display's allocation)
// fails it with its reason, and the run's files go as after any failure.
class MemoryRunsOut : public IProgress {
public:
    void Begin(std::uint64_t) override {}
    void SetPhase(Phase) override {}
    void Advance(std::uint64_t done) override {
        if (done > 1000) {
            throw std::bad_alloc();
        }
    }
    void End() override {}
};

TEST_F(WriteFaults, MemoryThatRunsOutFailsTheOperationAndLeavesTheFolderAsItWas) {
    WriteFile(Path("src"), test::RandomBytes(3000));
    for (std::uint8_t i = 0; i < 4; ++i) {
        WriteFile(MemberPath(Path("src"), i), test::MemberBytes(3, i, test::RandomBytes(700, 50U + i)));
    }
    WriteFile(Path("out"), Bytes(100, 0x42));
    const auto before = test::Snapshot(dir_);
    const std::string reason = msg::OperationAborted(msg::ErrorReason(ENOMEM));
    for (const bool split : {true, false}) {
        SCOPED_TRACE(split ? "split" : "join");
        MemoryRunsOut progress;
        TCFGFILEOP op;
        op.SetProgress(&progress);
        const int r = split ? op.Tarvosk(Path("src").c_str(), dir_.string().c_str(), 1000)
                            : op.FileJoin(MemberPath(Path("src"), 1).c_str(), Path("out").c_str());
        EXPECT_EQ(r, ERR_FAIL);
        EXPECT_EQ(op.LastError(), reason);
        EXPECT_EQ(test::Snapshot(dir_), before);
    }
}

TEST_F(WriteFaults, ByteWriteToAFullDeviceFails) {
    TCFGFILEOP op;
    ASSERT_EQ(op.OpenFile("/dev/full"), 0);
    const char data[] = "abc";
    EXPECT_EQ(op.ByteWrite(0, data, 3), ERR_FAIL);
}

TEST_F(WriteFaults, TextWriteToAFullDeviceFails) {
    TCFGFILEOP op;
    ASSERT_EQ(op.OpenFile("/dev/full"), 0);
    EXPECT_EQ(op.WriteCfgFile("some text", "w"), ERR_FAIL);
}

TEST_F(WriteFaults, SettingWriteThatCannotBeStoredFailsAndKeepsTheFile) {
    WriteFile(Path("a.ini"), Bytes{'[', 's', ']', '\n', 'k', '=', '1', '\n'});
    const int r = RunWithFileSizeLimit(10, [&] {
        TCFGFILEOP op;
        op.OpenFile(Path("a.ini").c_str());
        return op.WriteCfgFile("s", "another", "a value longer than the limit");
    });
    EXPECT_EQ(r, ERR_FAIL);
    EXPECT_EQ(test::ReadText(Path("a.ini")), "[s]\nk=1\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"a.ini"});
}

} // namespace
} // namespace quellmar
