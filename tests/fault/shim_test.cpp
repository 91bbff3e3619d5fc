// The injection library itself: it counts only calls on files under its directory, fails exactly
// the call it was told to with the error it was told to, and says what it did.
#include "faultrun.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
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

    ChildRun Probe(const std::optional<Fault>& fault, const std::string& deny = "",
                   const std::string& rate = "") {
        Injection injection{work.Path() / "inside", fault, deny};
        injection.rate = rate;
        return RunInjected({QUELLMAR_FAULT_PROBE, (work.Path() / "before").string(),
                            (work.Path() / "inside").string(), (work.Path() / "after").string()},
                           injection, scratch.Path());
    }

    // The probe's byte sequence with pieces of `size` bytes (see fault_probe.cpp), `options`
    // before it.
    ChildRun ProbeBytes(const std::optional<Fault>& fault, std::size_t size, const std::string& rate = "",
                        const std::vector<std::string>& options = {}) {
        Injection injection{work.Path() / "inside", fault, ""};
        injection.rate = rate;
        std::vector<std::string> argv = {QUELLMAR_FAULT_PROBE};
        argv.insert(argv.end(), options.begin(), options.end());
        for (const std::string& a :
             {std::string("--bytes"), std::to_string(size), (work.Path() / "before").string(),
              (work.Path() / "inside").string(), (work.Path() / "after").string()}) {
            argv.push_back(a);
        }
        return RunInjected(argv, injection, scratch.Path());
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
        // A splice's file side is its input or its output; its other side is a pipe.
        const bool fromPipe = e.family == "splice" && e.path.starts_with("pipe:");
        const fs::path file = fromPipe ? e.path2 : e.path;
        EXPECT_TRUE(file == dir || file.parent_path() == dir);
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
    // Into b from a pipe, then from a into a pipe.
    std::vector<const Event*> splices;
    for (const Event& e : run.events) {
        if (e.family == "splice") {
            splices.push_back(&e);
        }
    }
    ASSERT_EQ(splices.size(), 2U);
    EXPECT_TRUE(splices[0]->path.starts_with("pipe:[")) << splices[0]->path;
    EXPECT_EQ(splices[0]->path2, (dir / "b").string());
    EXPECT_EQ(splices[1]->path, (dir / "a").string());
    EXPECT_TRUE(splices[1]->path2.starts_with("pipe:[")) << splices[1]->path2;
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
        FamilyRow{"sendfile", "sendfile", "EIO", EIO}, FamilyRow{"splice", "splice", "EINVAL", EINVAL},
        FamilyRow{"fsync", "fsync", "EIO", EIO}, FamilyRow{"close", "close", "EIO", EIO},
        FamilyRow{"ftruncate", "ftruncate", "EIO", EIO}, FamilyRow{"rename", "rename", "EIO", EIO},
        FamilyRow{"renameat2", "renameat2", "EINVAL", EINVAL}, FamilyRow{"link", "link", "EMFILE", EMFILE},
        FamilyRow{"unlink", "unlink", "17", 17}),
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
                                           ShortRow{"sendfile", "sendfile", "sendfile"},
                                           ShortRow{"splice", "splice", "splice"}),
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

// A kill fault: the program dies of SIGKILL at call N, which it does not make; the report and the
// log, written before it dies, say so, and everything it printed before is there.
struct KillRow {
    const char* label;
    const char* family;
    unsigned long n;
    bool sticky;
    // Files of the probe's directory as they are when call N was not made, with their sizes
    // (-1: the file does not exist).
    std::vector<std::pair<const char*, long>> unmade;
};

class KillsTheProgram : public Shim, public ::testing::WithParamInterface<KillRow> {};

TEST_P(KillsTheProgram, AtCallNWithoutMakingIt) {
    const KillRow& row = GetParam();
    const fs::path inside = work.Path() / "inside";
    const ChildRun run = Probe(Fault{row.family, row.n, "kill", row.sticky});
    ASSERT_EQ(run.status, -SIGKILL) << run.err;
    ASSERT_TRUE(run.report.read);
    EXPECT_EQ(run.report.injected, 1U);
    EXPECT_EQ(run.report.Calls(row.family), row.n);

    ASSERT_FALSE(run.events.empty());
    const Event& last = run.events.back();
    EXPECT_EQ(last.family, row.family);
    EXPECT_EQ(last.outcome, "killed");
    EXPECT_TRUE(last.Killed());
    EXPECT_TRUE(last.Injected());
    EXPECT_FALSE(last.Succeeded());
    // A splice from a pipe names the pipe first, its file second.
    const fs::path file = last.path.starts_with("pipe:") ? last.path2 : last.path;
    EXPECT_TRUE(file == inside || file.parent_path() == inside) << last.path << " " << last.path2;
    for (std::size_t i = 0; i + 1 < run.events.size(); ++i) {
        EXPECT_EQ(run.events[i].outcome, "ok") << i << " " << run.events[i].family;
    }

    // Every call before the killing one printed its line, the killing one none, nothing after it.
    const std::vector<Call> calls = ParseCalls(run.out);
    std::size_t inDir = 0;
    for (const Call& c : calls) {
        EXPECT_NE(c.dir, 3) << "after the kill: " << c.name;
        inDir += c.dir == 2 ? 1 : 0;
    }
    EXPECT_EQ(inDir, run.events.size() - 1);
    EXPECT_EQ(Of(calls, 2, row.family).size(), row.n - 1);
    for (const auto& [name, size] : row.unmade) {
        std::error_code ec;
        const std::uintmax_t actual = fs::file_size(inside / name, ec);
        EXPECT_EQ(ec ? -1 : static_cast<long>(actual), size) << name;
    }
}

// The probe's calls in order: open a; write 100 at 0; pwrite 100 at 100; writev 100 at 100; fsync;
// fdatasync; ftruncate to 300; ...; open b; copy 100 to b; sendfile 100 to b; splice 100 from a
// pipe to b; splice 100 of a into the pipe; ...; rename a to c;
// renameat2 c to a; link a to c; unlink c.
INSTANTIATE_TEST_SUITE_P(
    Families, KillsTheProgram,
    ::testing::Values(
        KillRow{"open", "open", 1, false, {{"a", -1}}}, KillRow{"openread", "openread", 1, false, {}},
        KillRow{"read", "read", 1, false, {}}, KillRow{"write", "write", 1, false, {{"a", 0}}},
        KillRow{"SecondWriteSticky", "write", 2, true, {{"a", 100}}},
        KillRow{"copy_file_range", "copy_file_range", 1, false, {{"b", 0}}},
        KillRow{"sendfile", "sendfile", 1, false, {{"b", 100}}},
        KillRow{"splice", "splice", 1, false, {{"b", 200}}}, KillRow{"fsync", "fsync", 1, false, {}},
        KillRow{"close", "close", 1, false, {}}, KillRow{"ftruncate", "ftruncate", 1, false, {{"a", 200}}},
        KillRow{"rename", "rename", 1, false, {{"a", 300}, {"c", -1}}},
        KillRow{"renameat2", "renameat2", 1, false, {{"c", 300}, {"a", -1}}},
        KillRow{"link", "link", 1, false, {{"c", -1}}}, KillRow{"unlink", "unlink", 1, false, {{"c", 300}}}),
    test::LabelName());

// A corrupt fault: the call succeeds with its real count and the last byte it wrote is inverted in
// the file, at the place the call wrote it, without moving the program's offset.
struct Flip {
    const char* file; // in the probe's directory
    int end;          // the byte at end * S - 1 is inverted
};

struct CorruptRow {
    const char* label;
    const char* family;
    unsigned long n;
    bool sticky;
    std::vector<Flip> flips; // "x" is a copy of "w", "y" of its first 3S: a byte wrong in "w" is
                             // wrong in them too
    unsigned long corrupted; // calls corrupted
};

class CorruptsTheLastByte : public Shim, public ::testing::WithParamInterface<CorruptRow> {};

constexpr std::size_t kPiece = 100;

TEST_P(CorruptsTheLastByte, ItWrote) {
    const CorruptRow& row = GetParam();
    const ChildRun clean = ProbeBytes(std::nullopt, kPiece);
    ASSERT_EQ(clean.status, 0) << clean.err;
    Snapshot expected = Take(work.Path());
    for (const Flip& f : row.flips) {
        Bytes& bytes = expected.at(std::string("inside/") + f.file).bytes;
        ASSERT_GE(bytes.size(), f.end * kPiece) << f.file;
        bytes[f.end * kPiece - 1] ^= 0xFF;
    }
    for (const char* dir : {"before", "inside", "after"}) {
        fs::remove_all(work.Path() / dir);
        fs::create_directory(work.Path() / dir);
    }

    const ChildRun run = ProbeBytes(Fault{row.family, row.n, "corrupt", row.sticky}, kPiece);
    ASSERT_EQ(run.status, 0) << run.err;
    // Every call reports what it reported without the fault, and every descriptor's offset is
    // where it was.
    EXPECT_EQ(run.out, clean.out);
    EXPECT_EQ(Differences(expected, Take(work.Path())), "");

    // The report counts each corrupted call, the log names it "corrupted" and as a success.
    EXPECT_EQ(run.report.injected, row.corrupted);
    unsigned long corrupted = 0;
    unsigned long ofFamily = 0;
    for (const Event& e : run.events) {
        SCOPED_TRACE(e.family + " " + e.outcome + " " + e.path + " " + e.path2);
        EXPECT_TRUE(e.Succeeded());
        ofFamily += e.family == row.family ? 1 : 0;
        if (e.Corrupted()) {
            ++corrupted;
            EXPECT_TRUE(e.Injected());
            EXPECT_EQ(e.family, row.family);
            EXPECT_GE(ofFamily, row.n);
        } else {
            EXPECT_EQ(e.outcome, "ok");
        }
    }
    EXPECT_EQ(corrupted, row.corrupted);
}

// The byte sequence (fault_probe.cpp), with S = 100: the write calls are a write of 0 bytes, then
// "w" [0,S), [3S,4S), [S,2S), [4S,5S), [2S,3S), then "l" [0,S), [S,2S) (appending); the copies are
// "x" [0,2S), [3S,4S), [2S,3S) (then sendfile [4S,5S)); the splices are "w" [0,2S) into a pipe,
// on into "y" [0,2S), "w" [2S,3S) into the pipe, on into "y" [2S,3S) at an output offset.
INSTANTIATE_TEST_SUITE_P(
    Calls, CorruptsTheLastByte,
    ::testing::Values(CorruptRow{"ZeroByteWriteIsLeftAlone", "write", 1, false, {}, 0},
                      CorruptRow{"Write", "write", 2, false, {{"w", 1}, {"x", 1}, {"y", 1}}, 1},
                      CorruptRow{"Pwrite", "write", 3, false, {{"w", 4}, {"x", 4}}, 1},
                      CorruptRow{"Writev", "write", 4, false, {{"w", 2}, {"x", 2}, {"y", 2}}, 1},
                      CorruptRow{"Pwritev", "write", 5, false, {{"w", 5}, {"x", 5}}, 1},
                      CorruptRow{"Pwritev2AtTheOffset", "write", 6, false, {{"w", 3}, {"x", 3}, {"y", 3}}, 1},
                      CorruptRow{"WriteOnAnAppendingDescriptor", "write", 7, false, {{"l", 1}}, 1},
                      CorruptRow{"PwriteOnAnAppendingDescriptor", "write", 8, false, {{"l", 2}}, 1},
                      CorruptRow{"CopyAtTheOffset", "copy_file_range", 1, false, {{"x", 2}}, 1},
                      CorruptRow{"CopyAtAnOutputOffset", "copy_file_range", 2, false, {{"x", 4}}, 1},
                      CorruptRow{"CopyAtTheOffsetAfterOne", "copy_file_range", 3, false, {{"x", 3}}, 1},
                      // A splice into the pipe stores nothing: it is left alone.
                      CorruptRow{"SpliceIntoAPipeIsLeftAlone", "splice", 1, false, {}, 0},
                      CorruptRow{"SpliceAtTheOffset", "splice", 2, false, {{"y", 2}}, 1},
                      CorruptRow{"SpliceAtAnOutputOffset", "splice", 4, false, {{"y", 3}}, 1},
                      CorruptRow{"StickyWrites",
                                 "write",
                                 1,
                                 true,
                                 {{"w", 1},
                                  {"w", 2},
                                  {"w", 3},
                                  {"w", 4},
                                  {"w", 5},
                                  {"x", 1},
                                  {"x", 2},
                                  {"x", 3},
                                  {"x", 4},
                                  {"x", 5},
                                  {"y", 1},
                                  {"y", 2},
                                  {"y", 3},
                                  {"l", 1},
                                  {"l", 2}},
                                 7},
                      CorruptRow{"StickyCopies", "copy_file_range", 2, true, {{"x", 4}, {"x", 3}}, 2},
                      CorruptRow{"StickySplices", "splice", 1, true, {{"y", 2}, {"y", 3}}, 2}),
    test::LabelName());

// The byte sequence with pieces of this size moves 24 of them under the directory.
constexpr std::size_t kSlowPiece = 12000;

// A rate slows every call that moves bytes under the directory down to it: the run takes at least
// the bytes moved over the rate. A fault set beside it is injected as without it.
TEST_F(Shim, SlowedCallsTakeAtLeastTheirBytesOverTheRate) {
    constexpr double kRate = 1'000'000;
    const auto begin = std::chrono::steady_clock::now();
    const ChildRun run = ProbeBytes(Fault{"write", 3, "EIO", false}, kSlowPiece, "1000000");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Call> calls = ParseCalls(run.out);
    double moved = 0;
    for (const char* family : {"read", "write", "copy_file_range", "sendfile", "splice"}) {
        for (const Call& c : Of(calls, 2, family)) {
            moved += c.result > 0 ? static_cast<double>(c.result) : 0;
        }
    }
    EXPECT_GE(moved, 23.0 * kSlowPiece); // all but the failed pwrite
    const std::vector<Call> writes = Of(calls, 2, "write");
    ASSERT_GE(writes.size(), 3U);
    EXPECT_EQ(writes[2].err, EIO);
    EXPECT_EQ(run.report.injected, 1U);
    // Only a lower bound: a loaded machine is slower, never faster.
    EXPECT_GE(took.count(), 0.9 * moved / kRate);
}

// A signal ends the sleep: at one byte a second the probe's calls would sleep for half an hour,
// but a timer that fires every 20 ms lets every call return at once, with what it really did.
TEST_F(Shim, ASignalEndsTheSleepOfASlowedCall) {
    const ChildRun clean = ProbeBytes(std::nullopt, kPiece);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const ChildRun run = ProbeBytes(std::nullopt, kPiece, "1", {"--interrupt"});
    ASSERT_NE(run.status, kTimedOut) << "a sleep went on after a signal";
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, clean.out);
}

// A delay holds every call of its family up before it is made, and no other: the run takes at
// least the delay for each such call, and each does what it would have done.
TEST_F(Shim, DelayedCallsWaitBeforeTheyAreMade) {
    const ChildRun clean = Probe(std::nullopt);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const unsigned long renames = clean.report.Calls("rename");
    ASSERT_GT(renames, 0U);
    Injection injection{work.Path() / "inside", std::nullopt, ""};
    injection.delay = "rename:150";
    const auto begin = std::chrono::steady_clock::now();
    const ChildRun run = RunInjected({QUELLMAR_FAULT_PROBE, (work.Path() / "before").string(),
                                      (work.Path() / "inside").string(), (work.Path() / "after").string()},
                                     injection, scratch.Path());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, clean.out);
    EXPECT_EQ(run.report.injected, 0U);
    // Only a lower bound: a loaded machine is slower, never faster.
    EXPECT_GE(took.count(), 0.15 * static_cast<double>(renames) * 0.9);
}

// A driver's session arms the library anew for each run: whatever the run before it injected, a
// sticky fault still failing, a kill, nothing of it reaches the next run, which counts, logs and
// prints what a process of its own does with the same fault.
TEST_F(Shim, ASessionRunIsARunOfItsOwn) {
    const fs::path dir = work.Path() / "inside";
    const fs::path source = dir / "source.bin";
    WriteFile(source, RandomBytes(2500, 3));
    const std::vector<std::string> args = {"split", source.string(), dir.string(), "1000"};
    // The folder as a split starts from it.
    auto prepare = [&] {
        for (const auto& item : fs::directory_iterator(dir)) {
            if (item.path() != source) {
                fs::remove_all(item.path());
            }
        }
    };
    auto alone = [&](const std::optional<Fault>& fault) {
        prepare();
        std::vector<std::string> argv = {QUELLMAR_FAULT_DRIVER};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunInjected(argv, Injection{dir, fault, ""}, scratch.Path());
    };
    auto families = [](const std::vector<Event>& events) {
        std::vector<std::string> list;
        for (const Event& e : events) {
            list.push_back(e.family + " " + e.outcome);
        }
        return list;
    };
    const ChildRun clean = alone(std::nullopt);
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_GT(clean.report.Calls("close"), 2U);
    const Fault sticky{"close", 1, "EIO", true};
    const ChildRun failed = alone(sticky);
    ASSERT_EQ(failed.status, 1) << failed.out;
    ASSERT_GT(failed.report.injected, 1U) << "the fault did not stay";

    DriverSession session(QUELLMAR_FAULT_DRIVER, Injection{dir, std::nullopt, ""},
                          scratch.Path() / "session");
    // Each run against the same run in a process of its own.
    auto expectSame = [&](const ChildRun& run, const ChildRun& expected, const std::string& what) {
        EXPECT_EQ(run.status, expected.status) << what << ": " << run.err;
        EXPECT_EQ(run.out, expected.out) << what;
        EXPECT_EQ(run.report.injected, expected.report.injected) << what;
        EXPECT_EQ(run.report.calls, expected.report.calls) << what;
        EXPECT_EQ(families(run.events), families(expected.events)) << what;
    };
    prepare();
    expectSame(session.Run(args, std::nullopt), clean, "clean, first");
    prepare();
    expectSame(session.Run(args, sticky), failed, "sticky");
    prepare();
    expectSame(session.Run(args, std::nullopt), clean, "clean after the sticky fault");
    prepare();
    const ChildRun killed = session.Run(args, Fault{"write", 1, "kill"});
    EXPECT_EQ(killed.status, -SIGKILL) << killed.err;
    EXPECT_EQ(killed.report.injected, 1U);
    ASSERT_FALSE(killed.events.empty());
    EXPECT_TRUE(killed.events.back().Killed());
    prepare();
    expectSame(session.Run(args, std::nullopt), clean, "clean, in the session started after the kill");
    const ChildRun closed = session.Close();
    EXPECT_EQ(closed.status, 0) << closed.err;
}

struct BadSetting {
    const char* label;
    Fault fault;
    const char* deny;
    const char* rate = "";
    const char* delay = "";
};

class InvalidSettings : public Shim, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(InvalidSettings, StopTheProgramBeforeItRuns) {
    Injection injection{work.Path() / "inside", GetParam().fault, GetParam().deny};
    injection.rate = GetParam().rate;
    injection.delay = GetParam().delay;
    const ChildRun run = RunInjected({QUELLMAR_FAULT_PROBE, (work.Path() / "before").string(),
                                      (work.Path() / "inside").string(), (work.Path() / "after").string()},
                                     injection, scratch.Path());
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
                      BadSetting{"DenyTheInjectedFamily", Fault{"write", 1, "EIO", false}, "write:EIO"},
                      // Only calls that write bytes into a file can write a wrong one.
                      BadSetting{"CorruptRead", Fault{"read", 1, "corrupt", false}, ""},
                      BadSetting{"CorruptSendfile", Fault{"sendfile", 1, "corrupt", false}, ""},
                      BadSetting{"CorruptRename", Fault{"rename", 1, "corrupt", false}, ""},
                      BadSetting{"ZeroRate", Fault{"write", 1, "EIO", false}, "", "0"},
                      BadSetting{"NegativeRate", Fault{"write", 1, "EIO", false}, "", "-5"},
                      BadSetting{"FractionalRate", Fault{"write", 1, "EIO", false}, "", "1.5"},
                      BadSetting{"RateWithAUnit", Fault{"write", 1, "EIO", false}, "", "3MB"},
                      BadSetting{"RateTooLarge", Fault{"write", 1, "EIO", false}, "", "99999999999999999999"},
                      BadSetting{"DelayWithoutTime", Fault{"write", 1, "EIO", false}, "", "", "rename"},
                      BadSetting{"DelayOfUnknownFamily", Fault{"write", 1, "EIO", false}, "", "",
                                 "renames:10"},
                      BadSetting{"ZeroDelay", Fault{"write", 1, "EIO", false}, "", "", "rename:0"},
                      BadSetting{"DelayWithAUnit", Fault{"write", 1, "EIO", false}, "", "", "rename:10ms"}),
    test::LabelName());

} // namespace
} // namespace quellmar::fault
