// quellmar-cli with recovery files: split --recovery N writes them beside the set with the members'
// lines in the checksum file, the code's limits are refused before anything is written, and an
// older set's recovery files are existing names like its members.
#include "clitest.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quellmar::test {
namespace {

// Every file of a folder with its bytes.
std::map<std::string, Bytes> Snapshot(const fs::path& dir) {
    std::map<std::string, Bytes> files;
    for (const std::string& name : Entries(dir)) {
        files[name] = ReadFile(dir / name);
    }
    return files;
}

class CliRecovery : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        fs::create_directories(Work("set"));
    }
    // A source of `size` bytes named movie.avi; its bytes.
    Bytes Source(std::size_t size, std::uint32_t seed = 4) {
        Bytes bytes = RandomBytes(size, seed);
        WriteFile(Work("movie.avi"), bytes);
        return bytes;
    }
    // The path of a file of the set as the program writes it (on Windows with its own separator).
    std::string In(const std::string& name) const { return (Work("set") / name).string(); }
    CliRun Split(const std::vector<std::string>& options, const std::string& size = "1000") const {
        std::vector<std::string> args = {"split"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {Work("movie.avi").string(), Work("set").string()});
        if (!size.empty()) {
            args.push_back(size);
        }
        return Run(args);
    }
};

TEST_F(CliRecovery, SplitWritesRecoveryFilesAndMemberLinesThatSha256sumChecks) {
    const Bytes source = Source(10500);
    const CliRun split = Split({"--recovery", "2"});
    ASSERT_EQ(split.status, 0) << split.err;
    EXPECT_NE(split.out.find("恢复文件：2 个（" + In("movie.avi.fsr0") + " … " + In("movie.avi.fsr1") + "）"),
              std::string::npos)
        << split.out;
    EXPECT_NE(split.out.find("校验和文件：" + In("movie.avi.sha256")), std::string::npos) << split.out;
    std::vector<std::string> expected;
    for (int i = 0; i <= 10; ++i) {
        expected.push_back("movie.avi.fs0" + std::to_string(i));
    }
    expected.insert(expected.end(), {"movie.avi.fsr0", "movie.avi.fsr1", "movie.avi.sha256"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(Work("set")), expected);

#if !defined(_WIN32)
    // The standard tool checks every member and, after a join beside them, the joined file.
    RunOptions there;
    there.workingDir = Work("set");
    const CliRun members = RunProgram({"/usr/bin/sha256sum", "-c", "--ignore-missing", "movie.avi.sha256"},
                                      root_ / "sum", there);
    EXPECT_EQ(members.status, 0) << members.out << members.err;
    EXPECT_NE(members.out.find("movie.avi.fs010: OK"), std::string::npos) << members.out;
    // A changed member is named by it.
    Bytes member = ReadFile(Work("set/movie.avi.fs03"));
    member[10] ^= 0x01;
    WriteFile(Work("set/movie.avi.fs03"), member);
    const CliRun changed = RunProgram({"/usr/bin/sha256sum", "-c", "--ignore-missing", "movie.avi.sha256"},
                                      root_ / "sum", there);
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.out.find("movie.avi.fs03: FAILED"), std::string::npos) << changed.out;
    member[10] ^= 0x01;
    WriteFile(Work("set/movie.avi.fs03"), member);
#endif

    // The set joins as any set does, checked against the checksum file.
    const CliRun join = Run({"join", In("movie.avi.fs04"), In("movie.avi")});
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_NE(join.out.find("与校验和文件相符"), std::string::npos) << join.out;
    EXPECT_EQ(ReadFile(Work("set/movie.avi")), source);
}

// The code has 256 pieces: n + N at most 256, refused before anything is written; N must be a
// number.
struct LimitCase {
    const char* label;
    std::vector<std::string> options;
    std::string size;
    int status;
    const char* said; // on stderr
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.label;
}

class CliRecoveryLimit : public CliRecovery, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(CliRecoveryLimit, IsRefusedWithTheReasonAndWritesNothing) {
    const LimitCase& c = GetParam();
    Source(2540);
    const CliRun run = Split(c.options, c.size);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(Entries(Work("set")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRecoveryLimit,
    ::testing::Values(
        LimitCase{
            "three_for_254_members",
            {"--recovery", "3", "--parts", "254"},
            "",
            1,
            "一组 254 个单元文件最多可以有 2 个恢复文件（单元文件和恢复文件合计最多 256 个），不能写 3 个"},
        LimitCase{"255_for_three_members", {"--recovery", "255"}, "1000", 1, "最多可以有 253 个恢复文件"},
        LimitCase{"not_a_number", {"--recovery", "two"}, "1000", 2, "--recovery"},
        LimitCase{"negative", {"--recovery", "-1"}, "1000", 2, "--recovery"}),
    [](const ::testing::TestParamInfo<LimitCase>& row) { return std::string(row.param.label); });

TEST_F(CliRecovery, TwoRecoveryFilesForTwoHundredFiftyFourMembers) {
    Source(2540);
    const CliRun run = Split({"--recovery", "2", "--parts", "254"}, "");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Entries(Work("set")).size(), 254U + 2U + 1U);
}

// An older set's recovery file is an existing name: refused without -f; with it, a set with fewer
// recovery files takes the older ones beyond its own away.
TEST_F(CliRecovery, OlderRecoveryFilesAreReplacedOnlyWithForceAndTheRestGo) {
    Source(3000);
    ASSERT_EQ(Split({"--recovery", "3"}).status, 0);
    const Bytes older = ReadFile(Work("set/movie.avi.fsr0"));
    for (int i = 0; i < 3; ++i) {
        fs::remove(Work("set/movie.avi.fs0" + std::to_string(i)));
    }
    fs::remove(Work("set/movie.avi.sha256"));
    Source(3000, 8);

    const CliRun refused = Split({"--recovery", "1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("movie.avi.fsr0"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(Work("set/movie.avi.fsr0")), older);

    const CliRun forced = Split({"-f", "--recovery", "1"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(ReadFile(Work("set/movie.avi.fsr0")), older);
    EXPECT_EQ(Entries(Work("set")),
              (std::vector<std::string>{"movie.avi.fs00", "movie.avi.fs01", "movie.avi.fs02",
                                        "movie.avi.fsr0", "movie.avi.sha256"}));
}

// repair: what is done to the set, the argument it is given, and what must come of it. A repair
// that succeeds leaves the folder exactly as the split left it; one that refuses changes nothing.
enum class Damage { MemberMissing, MemberCut, MemberFlipped, RecoveryFlipped, RecoveryMissing };
struct Hurt {
    Damage damage;
    int index;
};
// Does `hurts` to the set in the folder `set`.
void HurtSet(const fs::path& set, const std::vector<Hurt>& hurts) {
    for (const Hurt& h : hurts) {
        const bool member = h.damage == Damage::MemberMissing || h.damage == Damage::MemberCut ||
                            h.damage == Damage::MemberFlipped;
        const fs::path path =
            set / ("movie.avi" + std::string(member ? ".fs0" : ".fsr") + std::to_string(h.index));
        Bytes bytes = ReadFile(path);
        switch (h.damage) {
        case Damage::MemberMissing:
        case Damage::RecoveryMissing:
            fs::remove(path);
            break;
        case Damage::MemberCut:
            bytes.pop_back();
            WriteFile(path, bytes);
            break;
        case Damage::MemberFlipped:
        case Damage::RecoveryFlipped:
            bytes[bytes.size() - 3] ^= 0x40;
            WriteFile(path, bytes);
            break;
        }
    }
}

struct RepairCase {
    const char* label;
    bool recovery; // the split wrote two recovery files (else --checksum alone)
    std::vector<Hurt> hurts;
    std::string argument; // the file named, in the set's folder
    int status;
    std::vector<std::string> said; // pieces of stdout (status 0) or stderr
};

void PrintTo(const RepairCase& c, std::ostream* os) {
    *os << c.label;
}

class CliRepair : public CliRecovery, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(CliRepair, RebuildsTheSplitsBytesOrRefusesAndChangesNothing) {
    const RepairCase& c = GetParam();
    Source(10500);
    ASSERT_EQ(Split(c.recovery ? std::vector<std::string>{"--recovery", "2"}
                               : std::vector<std::string>{"--checksum"})
                  .status,
              0);
    const auto split = Snapshot(Work("set"));
    HurtSet(Work("set"), c.hurts);
    const auto hurt = Snapshot(Work("set"));
    const CliRun run = Run({"repair", In(c.argument)});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const std::string& piece : c.said) {
        EXPECT_NE((c.status == 0 ? run.out : run.err).find(piece), std::string::npos) << piece << "\n"
                                                                                      << run.out << run.err;
    }
    EXPECT_EQ(Snapshot(Work("set")), c.status == 0 ? split : hurt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRepair,
    ::testing::Values(
        RepairCase{"two_members_missing",
                   true,
                   {{Damage::MemberMissing, 0}, {Damage::MemberMissing, 10}},
                   "movie.avi.fs05",
                   0,
                   {"已重建单元文件：", "movie.avi.fs00", "movie.avi.fs010",
                    "修复完成：重建了 2 个单元文件，重写了 0 个恢复文件"}},
        RepairCase{"cut_and_flipped_named_by_a_recovery_file",
                   true,
                   {{Damage::MemberCut, 3}, {Damage::MemberFlipped, 7}},
                   "movie.avi.fsr1",
                   0,
                   {"movie.avi.fs03", "movie.avi.fs07", "重建了 2 个单元文件"}},
        RepairCase{"recovery_files_damaged_and_missing",
                   true,
                   {{Damage::RecoveryFlipped, 0}, {Damage::RecoveryMissing, 1}},
                   "movie.avi.sha256",
                   0,
                   {"已重写恢复文件：", "movie.avi.fsr0", "movie.avi.fsr1", "重写了 2 个恢复文件"}},
        RepairCase{"one_member_and_one_recovery_file",
                   true,
                   {{Damage::MemberMissing, 4}, {Damage::RecoveryFlipped, 1}},
                   "movie.avi.fs00",
                   0,
                   {"movie.avi.fs04", "重建了 1 个单元文件，重写了 1 个恢复文件"}},
        // The recovery file a rebuild reads first is the damaged one: only its content shows it.
        RepairCase{"one_member_and_the_recovery_file_read_first",
                   true,
                   {{Damage::MemberMissing, 6}, {Damage::RecoveryFlipped, 0}},
                   "movie.avi.fs00",
                   0,
                   {"movie.avi.fs06", "movie.avi.fsr0", "重建了 1 个单元文件，重写了 1 个恢复文件"}},
        RepairCase{"nothing_to_do", true, {}, "movie.avi.fs00", 0, {"这组单元文件完好，无需修复"}},
        RepairCase{"three_lost_one_missing",
                   true,
                   {{Damage::MemberMissing, 1}, {Damage::MemberFlipped, 2}, {Damage::MemberCut, 3}},
                   "movie.avi.fs00",
                   3,
                   {"修复失败!", "“movie.avi.fs01”、“movie.avi.fs02”、“movie.avi.fs03” 丢失或损坏",
                    "可用的恢复文件有 2 个，还需要 1 个"}},
        RepairCase{"three_damaged",
                   true,
                   {{Damage::MemberFlipped, 1}, {Damage::MemberFlipped, 2}, {Damage::MemberCut, 3}},
                   "movie.avi.fs00",
                   1,
                   {"还需要 1 个"}},
        RepairCase{"two_lost_one_recovery_file_damaged",
                   true,
                   {{Damage::MemberMissing, 1}, {Damage::MemberMissing, 2}, {Damage::RecoveryFlipped, 0}},
                   "movie.avi.fs00",
                   3,
                   {"可用的恢复文件有 1 个，还需要 1 个"}},
        RepairCase{"no_recovery_files_member_missing",
                   false,
                   {{Damage::MemberMissing, 2}},
                   "movie.avi.fs00",
                   3,
                   {"“movie.avi.fs02” 丢失或损坏"}}),
    [](const ::testing::TestParamInfo<RepairCase>& row) { return std::string(row.param.label); });

// join of a set with recovery files: lost members rebuilt for the join (nothing written at their
// names) and named on stdout, or a refusal that names them, with nothing written, exiting 3 when
// a member is missing and 1 when members are only damaged.
struct JoinCase {
    const char* label;
    std::vector<Hurt> hurts;
    int status;
    std::vector<std::string> said; // on stdout when joined, on stderr when refused
};

void PrintTo(const JoinCase& c, std::ostream* os) {
    *os << c.label;
}

class CliJoinHeal : public CliRecovery, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(CliJoinHeal, JoinsTheSourceOrRefusesWithNothingWritten) {
    const JoinCase& c = GetParam();
    const Bytes source = Source(10500);
    ASSERT_EQ(Split({"--recovery", "2"}).status, 0);
    HurtSet(Work("set"), c.hurts);
    const auto hurt = Snapshot(Work("set"));
    fs::create_directories(Work("out"));
    const CliRun run = Run({"join", In("movie.avi.fs00"), Work("out/movie.avi").string()});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const std::string& piece : c.said) {
        EXPECT_NE((c.status == 0 ? run.out : run.err).find(piece), std::string::npos) << piece << "\n"
                                                                                      << run.out << run.err;
    }
    EXPECT_EQ(Snapshot(Work("set")), hurt);
    if (c.status == 0) {
        EXPECT_EQ(ReadFile(Work("out/movie.avi")), source);
        EXPECT_EQ(Entries(Work("out")), std::vector<std::string>{"movie.avi"});
    } else {
        EXPECT_EQ(Entries(Work("out")), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliJoinHeal,
    ::testing::Values(
        JoinCase{"whole", {}, 0, {"与校验和文件相符"}},
        JoinCase{"first_and_last_missing",
                 {{Damage::MemberMissing, 0}, {Damage::MemberMissing, 10}},
                 0,
                 {"已由恢复文件重建单元文件 “", (fs::path("set") / "movie.avi.fs00").string() + "”",
                  "movie.avi.fs010”", "与校验和文件相符"}},
        JoinCase{"cut_with_a_recovery_file_damaged",
                 {{Damage::MemberCut, 3}, {Damage::RecoveryFlipped, 0}},
                 0,
                 {"已由恢复文件重建单元文件", "movie.avi.fs03”"}},
        JoinCase{
            "flipped_only", {{Damage::MemberFlipped, 7}}, 0, {"已由恢复文件重建单元文件", "movie.avi.fs07”"}},
        JoinCase{"three_lost_one_missing",
                 {{Damage::MemberMissing, 1}, {Damage::MemberFlipped, 2}, {Damage::MemberCut, 3}},
                 3,
                 {"“movie.avi.fs01”、“movie.avi.fs02”、“movie.avi.fs03” 丢失或损坏",
                  "可用的恢复文件有 2 个，还需要 1 个"}},
        JoinCase{"three_damaged",
                 {{Damage::MemberFlipped, 1}, {Damage::MemberFlipped, 2}, {Damage::MemberCut, 3}},
                 1,
                 {"还需要 1 个"}}),
    [](const ::testing::TestParamInfo<JoinCase>& row) { return std::string(row.param.label); });

TEST_F(CliRecovery, JoinReadsAMemberFoundUnderAnotherNameAndSaysWhere) {
    const Bytes source = Source(10500);
    ASSERT_EQ(Split({"--recovery", "1"}).status, 0);
    fs::rename(Work("set/movie.avi.fs02"), Work("set/download-3.bin"));
    fs::remove(Work("set/movie.avi.fs05"));
    fs::create_directories(Work("out"));
    const CliRun run = Run({"join", In("movie.avi.fs00"), Work("out/movie.avi").string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(In("download-3.bin")), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("已由恢复文件重建单元文件 “" + In("movie.avi.fs05") + "”"), std::string::npos)
        << run.out;
    EXPECT_EQ(ReadFile(Work("out/movie.avi")), source);
    EXPECT_FALSE(fs::exists(Work("set/movie.avi.fs02")));
    EXPECT_FALSE(fs::exists(Work("set/movie.avi.fs05")));
}

TEST_F(CliRecovery, RepairOfAFileOfNoSetIsAFailure) {
    WriteFile(Work("set/notes.txt"), Bytes{'x'});
    const CliRun run = Run({"repair", In("notes.txt")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("不是单元文件、恢复文件或校验和文件的名字"), std::string::npos) << run.err;
}

} // namespace
} // namespace quellmar::test
