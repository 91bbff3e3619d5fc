// The injection library itself: it counts only calls on files under its directory, fails exactly
// the call it was told to with the error it was told to, and says what it did.
#include "faultrun.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

namespace quellmar::fault {
namespace {

using test::PrintTo;

// One line of fault_probe's output.
struct Call {
    int dir = 0;
    std::string family;
    std::string name;
    long long result = 0;
    int err = 0;
};

std::vector<Call> ParseCalls(const std::string& out) {
    std::vector<Call> calls;
    std::istringstream in(out);
    Call c;
    while (in >> c.dir >> c.family >> c.name >> c.result >> c.err) {
        calls.push_back(c);
    }
    return calls;
}

// The calls of `family` in directory `dir`, in order.
std::vector<Call> Of(const std::vector<Call>& calls, int dir, const std::string& family) {
    std::vector<Call> out;
    for (const Call& c : calls) {
        if (c.dir == dir && c.family == family) {
            out.push_back(c);
        }
    }
    return out;
}

// The probe runs in three directories, the middle one under injection, so calls before and
// after it on other files show that they neither count nor fail.
class Shim : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"before", "inside", "after"}) {
            fs::create_directory(work.Path() / name);
        }
    }

    ChildRun Probe(const std::optional<Fault>& fault, const std::string& deny = "") {
        Injection injection{work.Path() / "inside", fault, deny};
        return RunInjected({QUELLMAR_FAULT_PROBE, (work.Path() / "before").string(),
                            (work.Path() / "inside").string(), (work.Path() / "after").string()},
                           injection, scratch.Path());
    }

    ScratchDir work;
    ScratchDir scratch;
};

TEST_F(Shim, CountsEveryCallUnderItsDirectoryAndNoOther) {
    const ChildRun run = Probe(std::nullopt);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(run.report.read);
    const std::vector<Call> calls = ParseCalls(run.out);
    ASSERT_FALSE(calls.empty());
    for (const Call& c : calls) {
        EXPECT_GE(c.result, 0) << c.dir << " " << c.name << " failed with errno " << c.err;
    }
    for (const std::string& family : Families()) {
        EXPECT_EQ(run.report.Calls(family), Of(calls, 2, family).size()) << family;
        EXPECT_GT(run.report.Calls(family), 0U) << "the probe makes no " << family << " call";
    }
    EXPECT_EQ(run.report.injected, 0U);
}

// The log names every counted call, in order, with the file it was on and what became of it.
TEST_F(Shim, LogsEveryCountedCallInOrderWithItsFileAndOutcome) {
    const ChildRun run = Probe(Fault{"write", 2, "EIO", false});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Call> inside = [&] {
        std::vector<Call> calls;
        for (const Call& c : ParseCalls(run.out)) {
            if (c.dir == 2) {
                calls.push_back(c);
            }
        }
        return calls;
    }();
    ASSERT_EQ(run.events.size(), inside.size());
    const fs::path dir = work.Path() / "inside";
    unsigned long writes = 0;
    for (std::size_t i = 0; i < inside.size(); ++i) {
        const Event& e = run.events[i];
        SCOPED_TRACE(std::to_string(i) + ": " + inside[i].name + " logged as " + e.family + " " + e.outcome +
                     " " + e.path + " " + e.path2);
        EXPECT_EQ(e.family, inside[i].family);
        EXPECT_TRUE(fs::path(e.path) == dir || fs::path(e.path).parent_path() == dir);
        if (inside[i].family == "write" && ++writes == 2) {
            EXPECT_EQ(e.outcome, "injected EIO");
            EXPECT_TRUE(e.Injected());
            EXPECT_FALSE(e.Succeeded());
        } else {
            EXPECT_GE(inside[i].result, 0);
            EXPECT_EQ(e.outcome, "ok");
        }
    }
    // Names are absolute whether the call gave them so or relative to a directory.
    const auto named = [&](const std::string& family, const std::string& path, const std::string& path2) {
        for (const Event& e : run.events) {
            if (e.family == family && e.path == path && e.path2 == path2) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(named("rename", (dir / "a").string(), (dir / "c").string()));
    EXPECT_TRUE(named("link", (dir / "a").string(), (dir / "c").string()));
    EXPECT_TRUE(named("unlink", (dir / "b").string(), ""));
    EXPECT_TRUE(named("unlink", (dir / "f").string(), ""));
    EXPECT_TRUE(named("copy_file_range", (dir / "a").string(), (dir / "b").string()));
}

// Held, the library lets every call through uncounted until the program starts it.
TEST_F(Shim, HeldCountsNothingUntilStarted) {
    const fs::path inside = work.Path() / "inside";
    Injection injection{inside, Fault{"write", 1, "EIO", false}, ""};
    injection.hold = true;
    const ChildRun run = RunInjected({QUELLMAR_FAULT_PROBE, inside.string(), "--start", inside.string()},
                                     injection, scratch.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Call> calls = ParseCalls(run.out);
    for (const Call& c : Of(calls, 1, "write")) {
        EXPECT_GE(c.result, 0) << "before the start: " << c.name;
    }
    const std::vector<Call> writes = Of(calls, 2, "write");
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].err, EIO);
    for (const std::string& family : Families()) {
        EXPECT_EQ(run.report.Calls(family), Of(calls, 2, family).size()) << family;
    }
    EXPECT_EQ(run.events.size(), calls.size() / 2);

    // Never started: nothing counted, nothing failed.
    const ChildRun never = RunInjected({QUELLMAR_FAULT_PROBE, inside.string()}, injection, scratch.Path());
    ASSERT_EQ(never.status, 0) << never.err;
    for (const Call& c : ParseCalls(never.out)) {
        EXPECT_GE(c.result, 0) << c.name;
    }
    EXPECT_EQ(never.report.injected, 0U);
    EXPECT_TRUE(never.events.empty());
}

TEST_F(Shim, WithoutADirectoryNothingIsCountedOrFailed) {
    Injection injection{"", Fault{"write", 1, "EIO", true}, ""};
    const ChildRun run =
        RunInjected({QUELLMAR_FAULT_PROBE, (work.Path() / "inside").string()}, injection, scratch.Path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(run.report.read);
    for (const Call& c : ParseCalls(run.out)) {
        EXPECT_GE(c.result, 0) << c.name;
    }
}

struct FamilyRow {
    const char* label;
    const char* family;
    const char* error;
    int errnoValue;
};

class FailsTheNthCall : public Shim, public ::testing::WithParamInterface<FamilyRow> {};

// For every N the family has, the Nth call under the directory and no other fails.
TEST_P(FailsTheNthCall, AndOnlyThatOne) {
    const FamilyRow& row = GetParam();
    const unsigned long count = Probe(std::nullopt).report.Calls(row.family);
    ASSERT_GT(count, 0U);
    for (unsigned long n = 1; n <= count; ++n) {
        SCOPED_TRACE("N = " + std::to_string(n));
        const ChildRun run = Probe(Fault{row.family, n, row.error, false});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.report.injected, 1U);
        const std::vector<Call> calls = ParseCalls(run.out);
        const std::vector<Call> mine = Of(calls, 2, row.family);
        ASSERT_GE(mine.size(), n);
        for (unsigned long i = 0; i + 1 < n; ++i) {
            EXPECT_GE(mine[i].result, 0) << mine[i].name;
        }
        EXPECT_EQ(mine[n - 1].result, -1) << mine[n - 1].name;
        EXPECT_EQ(mine[n - 1].err, row.errnoValue) << mine[n - 1].name;
        for (const Call& c : calls) {
            if (c.dir != 2) {
                EXPECT_GE(c.result, 0) << "outside: " << c.name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, FailsTheNthCall,
    ::testing::Values(
        FamilyRow{"open", "open", "EACCES", EACCES}, FamilyRow{"openread", "openread", "EIO", EIO},
        FamilyRow{"read", "read", "EIO", EIO}, FamilyRow{"write", "write", "ENOSPC", ENOSPC},
        FamilyRow{"copy_file_range", "copy_file_range", "EXDEV", EXDEV},
        FamilyRow{"sendfile", "sendfile", "EIO", EIO}, FamilyRow{"fsync", "fsync", "EIO", EIO},
        FamilyRow{"close", "close", "EIO", EIO}, FamilyRow{"ftruncate", "ftruncate", "EIO", EIO},
        FamilyRow{"rename", "rename", "EIO", EIO}, FamilyRow{"renameat2", "renameat2", "EINVAL", EINVAL},
        FamilyRow{"link", "link", "EMFILE", EMFILE}, FamilyRow{"unlink", "unlink", "17", 17}),
    test::LabelName());

struct ShortRow {
    const char* label;
    const char* family;
    const char* call;
};

class ShortCall : public Shim, public ::testing::WithParamInterface<ShortRow> {};

// The probe asks for 100 bytes at a time: a short call moves 50 and reports no error.
TEST_P(ShortCall, MovesHalfWithoutAnError) {
    const ShortRow& row = GetParam();
    const ChildRun run = Probe(Fault{row.family, 1, "short", false});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Call> mine = Of(ParseCalls(run.out), 2, row.family);
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(mine[0].name, row.call);
    EXPECT_EQ(mine[0].result, 50);
    for (std::size_t i = 1; i < mine.size(); ++i) {
        EXPECT_EQ(mine[i].result, 100) << mine[i].name;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, ShortCall,
                         ::testing::Values(ShortRow{"write", "write", "write"},
                                           ShortRow{"read", "read", "read"},
                                           ShortRow{"copy_file_range", "copy_file_range", "copy_file_range"},
                                           ShortRow{"sendfile", "sendfile", "sendfile"}),
                         test::LabelName());

TEST_F(Shim, StickyFaultFailsEveryLaterCallOfTheFamily) {
    const ChildRun run = Probe(Fault{"write", 2, "EDQUOT", true});
    const std::vector<Call> writes = Of(ParseCalls(run.out), 2, "write");
    ASSERT_EQ(writes.size(), 3U);
    EXPECT_EQ(writes[0].result, 100);
    EXPECT_EQ(writes[1].err, EDQUOT);
    EXPECT_EQ(writes[2].err, EDQUOT);
    EXPECT_EQ(run.report.injected, 2U);
}

TEST_F(Shim, ShortWriteOnAFullDiskIsFollowedByNoSpace) {
    const ChildRun run = Probe(Fault{"write", 1, "short", true});
    const std::vector<Call> writes = Of(ParseCalls(run.out), 2, "write");
    ASSERT_EQ(writes.size(), 3U);
    EXPECT_EQ(writes[0].result, 50);
    EXPECT_EQ(writes[1].err, ENOSPC);
    EXPECT_EQ(writes[2].err, ENOSPC);
}

TEST_F(Shim, DeniedFamilyAlwaysFailsAndTakesNoPartInTheCount) {
    const ChildRun run = Probe(std::nullopt, "copy_file_range:EXDEV");
    const std::vector<Call> copies = Of(ParseCalls(run.out), 2, "copy_file_range");
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(copies[0].err, EXDEV);
    EXPECT_EQ(run.report.injected, 0U);
    for (const Call& c : Of(ParseCalls(run.out), 1, "copy_file_range")) {
        EXPECT_EQ(c.result, 100);
    }
}

TEST_F(Shim, ClosedDescriptorIsReleasedEvenWhenCloseFails) {
    // After the first close fails, the next open must get the same lowest descriptor back.
    const ChildRun run = Probe(Fault{"close", 1, "EIO", false});
    const std::vector<Call> calls = ParseCalls(run.out);
    const std::vector<Call> opens = Of(calls, 2, "open");
    const std::vector<Call> reads = Of(calls, 2, "openread");
    ASSERT_FALSE(opens.empty());
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(opens[0].result, reads[0].result);
}

struct BadSetting {
    const char* label;
    Fault fault;
    const char* deny;
};

class InvalidSettings : public Shim, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(InvalidSettings, StopTheProgramBeforeItRuns) {
    const ChildRun run = Probe(GetParam().fault, GetParam().deny);
    EXPECT_EQ(run.status, 125);
    EXPECT_NE(run.err.find("faultshim: invalid"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidSettings,
    ::testing::Values(BadSetting{"UnknownFamily", Fault{"writes", 1, "EIO", false}, ""},
                      BadSetting{"ZeroN", Fault{"write", 0, "EIO", false}, ""},
                      BadSetting{"UnknownErrno", Fault{"write", 1, "ENOPE", false}, ""},
                      BadSetting{"ShortClose", Fault{"close", 1, "short", false}, ""},
                      BadSetting{"DenyWithoutErrno", Fault{"write", 1, "EIO", false}, "read"},
                      BadSetting{"DenyTheInjectedFamily", Fault{"write", 1, "EIO", false}, "write:EIO"}),
    test::LabelName());

} // namespace
} // namespace quellmar::fault
