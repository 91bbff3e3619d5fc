// quellmar-cli as a user runs it: the built program on real files, judged by its exit status,
// its messages and the files it leaves.
#include "clitest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quellmar::test {
namespace {

// Names a row of a table of cases after its `name` field.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
        return row.param.name;
    }
};

// The second line of stderr onwards: the engine's reason after a failure message.
std::string AfterFirstLine(const std::string& text) {
    const std::size_t nl = text.find('\n');
    return nl == std::string::npos ? std::string() : text.substr(nl + 1);
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// ---------------------------------------------------------------------------------------------
// Split, then join from one member: the members on disk and the joined file.

struct RoundTripCase {
    const char* name;
    std::size_t sourceSize;
    const char* size;
    std::uint64_t unitSize; // what `size` means in bytes
    std::uint64_t members;
    std::uint64_t chosen; // the member the join starts from
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class CliRoundTrip : public CliTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(CliRoundTrip, JoinReproducesTheSourceByteForByte) {
    const RoundTripCase& c = GetParam();
    fs::create_directories(Work("in"));
    fs::create_directories(Work("out"));
    const fs::path source = Work("in/data.bin");
    const Bytes bytes = RandomBytes(c.sourceSize, 7);
    WriteFile(source, bytes);

    const CliRun split = Run({"split", source.string(), Work("out").string(), c.size});
    ASSERT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(split.out, "分割成(" + std::to_string(c.members) + ")个子文件！\n");
    EXPECT_EQ(split.err, "");

    ASSERT_EQ(Entries(Work("out")).size(), c.members);
    for (std::uint64_t i = 0; i < c.members; ++i) {
        const Bytes member = ReadFile(Work("out/data.bin.fs0" + std::to_string(i)));
        const std::uint64_t payload = i + 1 < c.members ? c.unitSize : c.sourceSize - i * c.unitSize;
        ASSERT_EQ(member.size(), 4 + payload) << "member " << i;
        EXPECT_EQ(member[0], 0xCC);
        EXPECT_EQ(member[1], 0xDD);
        EXPECT_EQ(member[2], c.members - 1);
        EXPECT_EQ(member[3], i);
        EXPECT_TRUE(
            std::equal(member.begin() + 4, member.end(), bytes.begin() + static_cast<long>(i * c.unitSize)))
            << "payload of member " << i;
    }

    const fs::path joined = Work("joined.bin");
    const std::string chosen = Work("out/data.bin.fs0" + std::to_string(c.chosen)).string();
    const CliRun join = Run({"join", chosen, joined.string()});
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_EQ(join.err, "");
    EXPECT_EQ(join.out,
              "合并完成：" + joined.string() + "（" + std::to_string(c.members) + " 个单元文件）\n");
    EXPECT_TRUE(ReadFile(joined) == bytes);
}

INSTANTIATE_TEST_SUITE_P(Sets, CliRoundTrip,
                         ::testing::Values(RoundTripCase{"bytes_with_remainder", 2500, "1000", 1000, 3, 2},
                                           RoundTripCase{"bytes_exact_multiple", 3000, "1000", 1000, 3, 0},
                                           RoundTripCase{"kilobytes_lower_case", 1048576, "500k", 512000, 3,
                                                         1},
                                           RoundTripCase{"megabytes", 2500000, "1M", 1048576, 3, 1},
                                           RoundTripCase{"two_digit_indices", 12, "1", 1, 12, 11},
                                           RoundTripCase{"two_members", 20000, "10K", 10240, 2, 1}),
                         CaseName());

// ---------------------------------------------------------------------------------------------
// SIZE that is not a size: a usage error that writes nothing.

struct BadSizeCase {
    const char* name;
    const char* size;
    const char* reason; // part of the message
};

void PrintTo(const BadSizeCase& c, std::ostream* os) {
    *os << c.name;
}

class CliBadSize : public CliTest, public ::testing::WithParamInterface<BadSizeCase> {};

TEST_P(CliBadSize, IsAUsageErrorAndWritesNothing) {
    const BadSizeCase& c = GetParam();
    WriteFile(Work("src"), RandomBytes(5000));
    fs::create_directories(Work("out"));

    const CliRun run = Run({"split", Work("src").string(), Work("out").string(), c.size});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(std::string("无效的单元大小 \"") + c.size + "\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_TRUE(Entries(Work("out")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CliBadSize,
    ::testing::Values(BadSizeCase{"empty", "", "应为字节数"}, BadSizeCase{"unit_alone", "K", "应为字节数"},
                      BadSizeCase{"unknown_unit", "12X", "应为字节数"},
                      BadSizeCase{"two_letter_unit", "1KB", "应为字节数"},
                      BadSizeCase{"fraction", "1.5M", "应为字节数"},
                      BadSizeCase{"negative", "-1", "应为字节数"},
                      BadSizeCase{"leading_blank", " 100", "应为字节数"},
                      BadSizeCase{"zero", "0", "不能为 0"}, BadSizeCase{"zero_with_unit", "0K", "不能为 0"},
                      // 2^64 and 2^64 - 1 + 1 reached through a unit: neither may wrap to a small size.
                      BadSizeCase{"two_to_the_64", "18446744073709551616", "超出 64 位"},
                      BadSizeCase{"overflow_through_unit", "17179869184G", "超出 64 位"},
                      BadSizeCase{"overflow_wraps_to_1024", "18014398509481985K", "超出 64 位"}),
    CaseName());

// ---------------------------------------------------------------------------------------------
// The checks before a split, in their order, and a split the engine refuses.

struct SplitRefusalCase {
    const char* name;
    enum Source { Missing, Directory, File } source;
    std::size_t sourceSize; // for File
    bool emptySourceArg;    // SOURCE given as ""
    bool emptyDestArg;      // DESTDIR given as ""
    bool destMissing;       // DESTDIR names a directory that does not exist
    const char* size;
    const char* stdoutText;  // exactly
    const char* stderrFirst; // the first line of stderr, exactly
};

void PrintTo(const SplitRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class CliSplitRefusal : public CliTest, public ::testing::WithParamInterface<SplitRefusalCase> {};

TEST_P(CliSplitRefusal, FailsWithTheMessageAndWritesNoMember) {
    const SplitRefusalCase& c = GetParam();
    const fs::path source = Work("src.dat");
    if (c.source == SplitRefusalCase::File) {
        WriteFile(source, RandomBytes(c.sourceSize));
    } else if (c.source == SplitRefusalCase::Directory) {
        fs::create_directories(source);
    }
    fs::create_directories(Work("out"));
    const std::string dest = c.emptyDestArg ? "" : Work(c.destMissing ? "nowhere" : "out").string();

    const CliRun run = Run({"split", c.emptySourceArg ? "" : source.string(), dest, c.size});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, c.stdoutText);
    EXPECT_EQ(FirstLine(run.err), c.stderrFirst);
    EXPECT_TRUE(Entries(Work("out")).empty());
    EXPECT_FALSE(fs::exists(Work("nowhere")));
}

constexpr std::size_t k254Units = 254 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Checks, CliSplitRefusal,
    ::testing::Values(SplitRefusalCase{"empty_source_argument", SplitRefusalCase::File, 100, true, false,
                                       false, "10", "", "文件分割条件不符!"},
                      SplitRefusalCase{"empty_source_file", SplitRefusalCase::File, 0, false, false, false,
                                       "10", "", "文件分割条件不符!"},
                      SplitRefusalCase{"empty_destination", SplitRefusalCase::File, 100, false, true, false,
                                       "10", "", "文件分割条件不符!"},
                      SplitRefusalCase{"unit_equal_to_source", SplitRefusalCase::File, 1024, false, false,
                                       false, "1K", "", "单元大小不能大于源文件!"},
                      SplitRefusalCase{"unit_larger_than_source", SplitRefusalCase::File, 1000, false, false,
                                       false, "1001", "", "单元大小不能大于源文件!"},
                      // The count is announced before the limit refuses it.
                      SplitRefusalCase{"255_members", SplitRefusalCase::File, k254Units + 1, false, false,
                                       false, "1K", "分割成(255)个子文件！\n", "系统最大支持254个单元文件!"},
                      SplitRefusalCase{"destination_missing", SplitRefusalCase::File, 3000, false, false,
                                       true, "1000", "分割成(3)个子文件！\n", "文件分割失败!"}),
    CaseName());

// A source that cannot be measured is named in the message, never shown as 4294967295 bytes.
struct UnmeasurableCase {
    const char* name;
    SplitRefusalCase::Source source;
    const char* reason;
};

void PrintTo(const UnmeasurableCase& c, std::ostream* os) {
    *os << c.name;
}

class CliUnmeasurableSource : public CliTest, public ::testing::WithParamInterface<UnmeasurableCase> {};

TEST_P(CliUnmeasurableSource, IsNamedInAClearMessage) {
    const UnmeasurableCase& c = GetParam();
    const fs::path source = Work("movie.avi");
    if (c.source == SplitRefusalCase::Directory) {
        fs::create_directories(source);
    }
    fs::create_directories(Work("out"));

    const CliRun run = Run({"split", source.string(), Work("out").string(), "100K"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "无法读取源文件 \"" + source.string() + "\"：" + c.reason + "\n");
    EXPECT_TRUE(Entries(Work("out")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CliUnmeasurableSource,
    ::testing::Values(UnmeasurableCase{"missing", SplitRefusalCase::Missing, "No such file or directory"},
                      UnmeasurableCase{"directory", SplitRefusalCase::Directory, "不是普通文件"}),
    CaseName());

TEST_F(CliTest, SplitEngineFailureIsFollowedByItsReason) {
    WriteFile(Work("src.dat"), RandomBytes(3000));
    const CliRun run = Run({"split", Work("src.dat").string(), Work("nowhere").string(), "1000"});
    ASSERT_EQ(run.status, 1);
    EXPECT_EQ(FirstLine(run.err), "文件分割失败!");
    // The engine's reason names the member it could not create.
    EXPECT_NE(AfterFirstLine(run.err).find(Work("nowhere").string()), std::string::npos) << run.err;
}

TEST_F(CliTest, SplitAcceptsExactly254Members) {
    WriteFile(Work("src.dat"), RandomBytes(k254Units));
    fs::create_directories(Work("out"));

    const CliRun run = Run({"split", Work("src.dat").string(), Work("out").string(), "1K"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "分割成(254)个子文件！\n");
    EXPECT_EQ(Entries(Work("out")).size(), 254u);
    EXPECT_TRUE(fs::exists(Work("out/src.dat.fs0253")));
}

// ---------------------------------------------------------------------------------------------
// Join: the default OUTPUT and the failures.

class CliJoin : public CliTest {
protected:
    // Splits a fresh source `dir`/`name` of `size` bytes into `dir` through the program.
    Bytes MakeSet(const std::string& dir, const std::string& name, std::size_t size,
                  const std::string& unit) {
        fs::create_directories(Work(dir));
        fs::create_directories(Work("src"));
        const Bytes bytes = RandomBytes(size, 3);
        WriteFile(Work("src/" + name), bytes);
        const CliRun run = Run({"split", Work("src/" + name).string(), Work(dir).string(), unit});
        EXPECT_EQ(run.status, 0) << run.err;
        return bytes;
    }
};

struct DefaultOutputCase {
    const char* name;
    const char* dir;
    const char* source;
    const char* member;   // relative to the work directory
    const char* expected; // the joined file, relative to the work directory
};

void PrintTo(const DefaultOutputCase& c, std::ostream* os) {
    *os << c.name;
}

class CliDefaultOutput : public CliJoin, public ::testing::WithParamInterface<DefaultOutputCase> {};

TEST_P(CliDefaultOutput, IsTheMemberWithoutItsLastExtension) {
    const DefaultOutputCase& c = GetParam();
    const Bytes bytes = MakeSet(c.dir, c.source, 2500, "1000");

    const CliRun run = Run({"join", Work(c.member).string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "合并完成：" + Work(c.expected).string() + "（3 个单元文件）\n");
    EXPECT_TRUE(ReadFile(Work(c.expected)) == bytes);
}

INSTANTIATE_TEST_SUITE_P(Names, CliDefaultOutput,
                         ::testing::Values(DefaultOutputCase{"name_with_extension", "out", "movie.avi",
                                                             "out/movie.avi.fs02", "out/movie.avi"},
                                           DefaultOutputCase{"several_dots", "out", "a.tar.gz",
                                                             "out/a.tar.gz.fs00", "out/a.tar.gz"},
                                           DefaultOutputCase{"no_extension_in_dotted_directory", "dir.v2",
                                                             "data", "dir.v2/data.fs01", "dir.v2/data"},
                                           DefaultOutputCase{"extension_in_dotted_directory", "dir.v2",
                                                             "data.bin", "dir.v2/data.bin.fs00",
                                                             "dir.v2/data.bin"}),
                         CaseName());

TEST_F(CliJoin, MemberWithoutExtensionNeedsAnOutput) {
    fs::create_directories(Work("a.b"));
    const Bytes unit{0xCC, 0xDD, 0, 0, 'x', 'y'};
    WriteFile(Work("a.b/member"), unit);

    const CliRun run = Run({"join", Work("a.b/member").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("OUTPUT"), std::string::npos) << run.err;
    EXPECT_TRUE(ReadFile(Work("a.b/member")) == unit);
    EXPECT_EQ(Entries(Work("a.b")), std::vector<std::string>{"member"});
}

TEST_F(CliJoin, MissingMemberExitsWith3) {
    MakeSet("out", "data", 2500, "1000");
    fs::remove(Work("out/data.fs01"));

    const CliRun run = Run({"join", Work("out/data.fs00").string(), Work("joined").string()});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(FirstLine(run.err), "文件合并失败！合并目录下单元文件丢失！");
    EXPECT_NE(AfterFirstLine(run.err).find("data.fs01"), std::string::npos) << run.err;
}

struct JoinFailureCase {
    const char* name;
    enum Chosen { NotAUnit, Missing, EmptyArgument, EmptyOutput, OutputDirMissing } chosen;
    const char* stderrFirst;
};

void PrintTo(const JoinFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CliJoinFailure : public CliJoin, public ::testing::WithParamInterface<JoinFailureCase> {};

TEST_P(CliJoinFailure, ExitsWith1AndTheMessage) {
    const JoinFailureCase& c = GetParam();
    MakeSet("out", "data.bin", 2500, "1000");
    WriteFile(Work("out/plain.fs00"), Bytes{'n', 'o', 't', ' ', 'a', ' ', 'u', 'n', 'i', 't'});

    std::string member = Work("out/data.bin.fs00").string();
    std::string output = Work("joined").string();
    switch (c.chosen) {
    case JoinFailureCase::NotAUnit:
        member = Work("out/plain.fs00").string();
        break;
    case JoinFailureCase::Missing:
        member = Work("out/absent.fs00").string();
        break;
    case JoinFailureCase::EmptyArgument:
        member = "";
        break;
    case JoinFailureCase::EmptyOutput:
        output = "";
        break;
    case JoinFailureCase::OutputDirMissing:
        output = Work("nowhere/joined").string();
        break;
    }

    const CliRun run = Run({"join", member, output});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(FirstLine(run.err), c.stderrFirst);
    if (std::string(c.stderrFirst) == "文件合并失败!") {
        EXPECT_FALSE(AfterFirstLine(run.err).empty()) << "the engine's reason is missing";
    }
    EXPECT_FALSE(fs::exists(Work("joined")) && fs::file_size(Work("joined")) > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CliJoinFailure,
    ::testing::Values(
        JoinFailureCase{"not_a_unit_file", JoinFailureCase::NotAUnit, "文件合并失败!"},
        JoinFailureCase{"member_missing", JoinFailureCase::Missing, "文件合并失败!"},
        JoinFailureCase{"output_directory_missing", JoinFailureCase::OutputDirMissing, "文件合并失败!"},
        JoinFailureCase{"empty_member_argument", JoinFailureCase::EmptyArgument, "文件合并条件不符!"},
        JoinFailureCase{"empty_output_argument", JoinFailureCase::EmptyOutput, "文件合并条件不符!"}),
    CaseName());

// ---------------------------------------------------------------------------------------------
// The command line itself.

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class CliUsage : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliUsage, IsAUsageError) {
    const CliRun run = Run(GetParam().args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Lines, CliUsage,
                         ::testing::Values(UsageCase{"nothing", {}},
                                           UsageCase{"unknown_command", {"cut", "a", "b", "1K"}},
                                           UsageCase{"unknown_option", {"--fast"}},
                                           UsageCase{"split_without_size", {"split", "a", "b"}},
                                           UsageCase{"split_with_extra", {"split", "a", "b", "1K", "c"}},
                                           UsageCase{"join_without_member", {"join"}},
                                           UsageCase{"join_with_extra", {"join", "a", "b", "c"}},
                                           UsageCase{"two_commands", {"split", "a", "b", "1K", "join", "a"}}),
                         CaseName());

TEST_F(CliTest, HelpListsCommandsSizeFormatAndExitCodes) {
    const CliRun run = Run({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const char* text :
         {"quellmar-cli split SOURCE DESTDIR SIZE", "quellmar-cli join MEMBER [OUTPUT]", "700M", "1K = 1024",
          "254", "0  成功", "1  失败", "2  用法错误", "3  合并时缺少某个单元文件"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << "missing: " << text << "\n" << run.out;
    }
}

TEST_F(CliTest, VersionIsTheProjectVersion) {
    const CliRun run = Run({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("quellmar-cli ") + QUELLMAR_VERSION + "\n");
}

// A result that cannot be written is a failure, not a success.
TEST_F(CliJoin, UnwritableStdoutFailsTheRun) {
    MakeSet("out", "data", 2500, "1000");
    const CliRun run = Run({"join", Work("out/data.fs00").string()}, StdoutTo("/dev/full"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("写入标准输出失败"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------------------------
// The progress bar: on a terminal only.

TEST_F(CliJoin, ProgressBarOnATerminalEndsItsLine) {
    if (!CanOpenTerminal()) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    fs::create_directories(Work("out"));
    WriteFile(Work("src.bin"), RandomBytes(3 * 1048576));

    const CliRun split = Run({"split", Work("src.bin").string(), Work("out").string(), "1M"}, OnTerminal());
    ASSERT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(split.out, "分割成(3)个子文件！\n");
    EXPECT_EQ(split.err.rfind("\r[", 0), 0u) << split.err;
    EXPECT_NE(split.err.find("100%  3.0 MiB / 3.0 MiB"), std::string::npos) << split.err;
    // A terminal turns "\n" into "\r\n".
    EXPECT_TRUE(split.err.ends_with("\r\n")) << split.err;
    EXPECT_EQ(split.err.find('\n'), split.err.size() - 1) << "the bar must stay on one line";

    const CliRun join =
        Run({"join", Work("out/src.bin.fs01").string(), Work("joined").string()}, OnTerminal());
    ASSERT_EQ(join.status, 0) << join.err;
    // The total is known before the join starts.
    EXPECT_NE(join.err.find("/ 3.0 MiB"), std::string::npos) << join.err;
    EXPECT_NE(join.err.find("100%  3.0 MiB / 3.0 MiB"), std::string::npos) << join.err;
    EXPECT_TRUE(join.err.ends_with("\r\n")) << join.err;
}

TEST_F(CliTest, FailureMessageAfterABarStartsOnItsOwnLine) {
    if (!CanOpenTerminal()) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    fs::create_directories(Work("out"));
    WriteFile(Work("data.fs00"), Bytes{0xCC, 0xDD, 1, 0, 'a'});

    const CliRun run = Run({"join", Work("data.fs00").string(), Work("joined").string()}, OnTerminal());
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("\r\n文件合并失败！合并目录下单元文件丢失！"), std::string::npos) << run.err;
}

} // namespace
} // namespace quellmar::test
