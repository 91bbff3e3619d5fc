// quellmar-cli as a user runs it: the built program on real files, judged by its exit status,
// its messages and the files it leaves.
#include "clitest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// What a folder holds, hidden names included: every name with its bytes (empty for what is not a
// regular file) and its permission bits, for comparing a folder before and after a run.
struct Held {
    Bytes bytes;
    unsigned mode = 0;
    friend bool operator==(const Held&, const Held&) = default;
};
using Holding = std::map<std::string, Held>;

Holding HoldingOf(const fs::path& dir) {
    Holding holding;
    for (const std::string& name : Entries(dir)) {
#if defined(_WIN32)
        // The permission bits here only say whether a file is read-only.
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(dir / name, ec);
        holding[name] = Held{fs::is_regular_file(st) ? ReadFile(dir / name) : Bytes{},
                             static_cast<unsigned>(st.permissions() & fs::perms::mask)};
#else
        struct stat st {};
        ::lstat((dir / name).c_str(), &st);
        holding[name] = Held{S_ISREG(st.st_mode) ? ReadFile(dir / name) : Bytes{}, st.st_mode & 07777u};
#endif
    }
    return holding;
}

// Member `index` of the set that splitting `source` in units of `unit` bytes makes.
Bytes MemberOf(const Bytes& source, std::size_t unit, std::size_t index) {
    const std::size_t last = (source.size() - 1) / unit;
    const std::size_t end = std::min(source.size(), (index + 1) * unit);
    Bytes member(4 + end - index * unit);
    member[0] = 0xCC;
    member[1] = 0xDD;
    member[2] = static_cast<std::uint8_t>(last);
    member[3] = static_cast<std::uint8_t>(index);
    std::copy(source.begin() + static_cast<long>(index * unit), source.begin() + static_cast<long>(end),
              member.begin() + 4);
    return member;
}

Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

#if !defined(_WIN32)
unsigned ModeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777u : 0u;
}
#endif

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
    enum Source { Missing, Directory, Fifo, File } source;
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

// A source that cannot be measured is named in the message with the reason, never shown as
// 4294967295 bytes; a pipe is not opened for reading (which would wait for a writer).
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
    } else if (c.source == SplitRefusalCase::Fifo) {
#if defined(_WIN32)
        GTEST_SKIP() << "no named pipes in the file system on Windows";
#else
        ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0);
#endif
    }
    fs::create_directories(Work("out"));

    const CliRun run = Run({"split", source.string(), Work("out").string(), "100K"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "无法读取源文件!\n“" + source.string() + "”：" + c.reason + "\n");
    EXPECT_TRUE(Entries(Work("out")).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CliUnmeasurableSource,
    ::testing::Values(UnmeasurableCase{"missing", SplitRefusalCase::Missing,
                                       "文件或文件夹不存在（No such file or directory）"},
                      UnmeasurableCase{"directory", SplitRefusalCase::Directory,
                                       "这是一个文件夹（Is a directory）"},
                      UnmeasurableCase{"fifo", SplitRefusalCase::Fifo, "不是普通文件（设备、管道或套接字）"}),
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
// --parts N: a split into N members instead of members of a size.

struct PartsCase {
    const char* name;
    std::size_t sourceSize;
    const char* parts;
    int status;
    const char* stdoutText; // exactly
    const char* stderrFirst;
    std::size_t unit = 0; // for a split that succeeds: the payload of each member but the last
};

void PrintTo(const PartsCase& c, std::ostream* os) {
    *os << c.name;
}

class CliParts : public CliTest, public ::testing::WithParamInterface<PartsCase> {};

TEST_P(CliParts, SplitsIntoThatManyOrSaysWhyNot) {
    const PartsCase& c = GetParam();
    const Bytes source = RandomBytes(c.sourceSize, 11);
    WriteFile(Work("src.dat"), source);
    fs::create_directories(Work("out"));

    const CliRun run = Run({"split", "--parts", c.parts, Work("src.dat").string(), Work("out").string()});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.stdoutText);
    EXPECT_EQ(FirstLine(run.err), c.stderrFirst);
    if (c.status != 0) {
        EXPECT_TRUE(Entries(Work("out")).empty());
        return;
    }
    const std::size_t count = (c.sourceSize + c.unit - 1) / c.unit;
    ASSERT_EQ(Entries(Work("out")).size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes member = ReadFile(Work("out/src.dat.fs0" + std::to_string(i)));
        const std::size_t payload = std::min(c.unit, c.sourceSize - i * c.unit);
        ASSERT_EQ(member.size(), 4 + payload) << i;
        EXPECT_EQ(member[2], count - 1) << i;
        EXPECT_EQ(member[3], i) << i;
        EXPECT_TRUE(
            std::equal(member.begin() + 4, member.end(), source.begin() + static_cast<long>(i * c.unit)))
            << i;
    }
    const CliRun join = Run({"join", Work("out/src.dat.fs01").string(), Work("joined").string()});
    ASSERT_EQ(join.status, 0) << join.err;
    EXPECT_EQ(ReadFile(Work("joined")), source);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, CliParts,
    ::testing::Values(
        PartsCase{"two", 1000, "2", 0, "分割成(2)个子文件！\n每份 500 字节（500 B）\n", "", 500},
        PartsCase{"three_with_a_shorter_last", 1000, "3", 0, "分割成(3)个子文件！\n每份 334 字节（334 B）\n",
                  "", 334},
        PartsCase{"the_most_a_set_offers", 100000, "254", 0,
                  "分割成(254)个子文件！\n每份 394 字节（394 B）\n", "", 394},
        PartsCase{"one_byte_each", 254, "254", 0, "分割成(254)个子文件！\n每份 1 字节（1 B）\n", "", 1},
        // A single member would hold the whole source: refused as a unit size of the source is.
        PartsCase{"one", 1000, "1", 1, "", "至少要分成2份!"},
        PartsCase{"one_more_than_a_set_offers", 100000, "255", 1, "分割成(255)个子文件！\n",
                  "系统最大支持254个单元文件!"},
        PartsCase{"more_than_the_bytes", 100, "200", 1, "",
                  "源文件的 100 字节分不成 200 份（每份 1 字节是 100 份）"},
        PartsCase{"a_count_no_size_gives", 10, "6", 1, "",
                  "源文件的 10 字节分不成 6 份（每份 2 字节是 5 份）"},
        PartsCase{"zero", 1000, "0", 2, "", "无效的份数 \"0\"：份数不能为 0"},
        PartsCase{"not_a_number", 1000, "five", 2, "", "无效的份数 \"five\"：应为 2 到 254 之间的整数"},
        PartsCase{"negative", 1000, "-3", 2, "", "无效的份数 \"-3\"：应为 2 到 254 之间的整数"},
        PartsCase{"beyond_64_bits", 1000, "18446744073709551616", 2, "",
                  "无效的份数 \"18446744073709551616\"：超出 64 位所能表示的数"}),
    CaseName());

TEST_F(CliTest, SplitTakesASizeOrPartsNotBoth) {
    WriteFile(Work("src.dat"), RandomBytes(1000));
    fs::create_directories(Work("out"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"split", "--parts", "2", Work("src.dat").string(), Work("out").string(),
                                   "100"},
          std::vector<std::string>{"split", Work("src.dat").string(), Work("out").string()}}) {
        const CliRun run = Run(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(FirstLine(run.err), "split 需要 SIZE 或 --parts N，二者只能给出一个");
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(Entries(Work("out")).empty());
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

#if defined(_WIN32)
// A member another program holds open without sharing it is there: exit status 1 with that
// reason, not 3.
TEST_F(CliJoin, MemberHeldByAnotherProgramIsNotAMissingMember) {
    MakeSet("out", "data", 2500, "1000");
    const std::wstring held = Work("out/data.fs01").wstring();
    HANDLE other = ::CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const CliRun run = Run({"join", Work("out/data.fs00").string(), Work("joined").string()});
    ::CloseHandle(other);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(FirstLine(run.err), "文件合并失败!");
    EXPECT_NE(AfterFirstLine(run.err).find("data.fs01"), std::string::npos) << run.err;
    EXPECT_NE(AfterFirstLine(run.err).find("文件正被另一个程序使用"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Work("joined")));
}
#endif

struct JoinFailureCase {
    const char* name;
    enum Chosen { NotAUnit, Missing, EmptyArgument, EmptyOutput, OutputDirMissing, Damaged } chosen;
    const char* stderrFirst;
    // Joined over an older file at the output with --force: it must stay as it was.
    bool overOlderOutput = false;
    const char* reason = ""; // part of the engine's reason, after the message
};

void PrintTo(const JoinFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CliJoinFailure : public CliJoin, public ::testing::WithParamInterface<JoinFailureCase> {};

TEST_P(CliJoinFailure, ExitsWith1AndTheMessage) {
    const JoinFailureCase& c = GetParam();
    MakeSet("out", "data.bin", 2500, "1000");
    WriteFile(Work("out/plain.fs00"), Bytes{'n', 'o', 't', ' ', 'a', ' ', 'u', 'n', 'i', 't'});
    const Bytes older = RandomBytes(300, 9);
    if (c.overOlderOutput) {
        WriteFile(Work("joined"), older);
    }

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
    case JoinFailureCase::Damaged:
        // The middle member cut short, as by a copy to a stick that was pulled out: the set
        // would join into a file 100 bytes short.
        fs::resize_file(Work("out/data.bin.fs01"), 904);
        break;
    }
    const Holding members = HoldingOf(Work("out"));

    std::vector<std::string> args = {"join", member, output};
    if (c.overOlderOutput) {
        args.insert(args.begin() + 1, "--force");
    }
    const CliRun run = Run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(FirstLine(run.err), c.stderrFirst);
    if (std::string(c.stderrFirst) == "文件合并失败!") {
        EXPECT_FALSE(AfterFirstLine(run.err).empty()) << "the engine's reason is missing";
    }
    if (*c.reason != '\0') {
        EXPECT_NE(AfterFirstLine(run.err).find(c.reason), std::string::npos) << run.err;
    }
    if (c.overOlderOutput) {
        EXPECT_TRUE(ReadFile(Work("joined")) == older) << "the older output was changed";
    } else {
        EXPECT_FALSE(fs::exists(Work("joined")));
    }
    EXPECT_TRUE(HoldingOf(Work("out")) == members);
    // Nothing else in the output's folder either: no temporary, no journal.
    const std::vector<std::string> expected = c.overOlderOutput
                                                  ? std::vector<std::string>{"joined", "out", "src"}
                                                  : std::vector<std::string>{"out", "src"};
    EXPECT_EQ(Entries(Work()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CliJoinFailure,
    ::testing::Values(
        JoinFailureCase{"not_a_unit_file", JoinFailureCase::NotAUnit, "文件合并失败!"},
        JoinFailureCase{"member_missing", JoinFailureCase::Missing, "文件合并失败!"},
        JoinFailureCase{"output_directory_missing", JoinFailureCase::OutputDirMissing, "文件合并失败!"},
        JoinFailureCase{"empty_member_argument", JoinFailureCase::EmptyArgument, "文件合并条件不符!"},
        JoinFailureCase{"empty_output_argument", JoinFailureCase::EmptyOutput, "文件合并条件不符!"},
        // A damaged set is refused before anything is written, so an older file at the output (where
        // the original usually still sits) is kept even with --force.
        JoinFailureCase{"damaged_set", JoinFailureCase::Damaged, "文件合并失败!", false, "data.bin.fs01"},
        JoinFailureCase{"damaged_set_over_older_output", JoinFailureCase::Damaged, "文件合并失败!", true,
                        "data.bin.fs01"}),
    CaseName());

// ---------------------------------------------------------------------------------------------
// Nothing that exists is replaced unless --force says so: an output, the default one included,
// and any name the new set would take (a member or the checksum file beside it).

struct ForceCase {
    const char* name;
    enum What {
        JoinOutput,
        JoinDefaultOutput,
        SplitOverMember,
        SplitOverMemberBeyond,
        SplitOverChecksumFile
    } what;
    const char* flag;
    const char* refusal; // stderr without the flag, after the path or name it names
};

void PrintTo(const ForceCase& c, std::ostream* os) {
    *os << c.name;
}

class CliForce : public CliJoin, public ::testing::WithParamInterface<ForceCase> {};

TEST_P(CliForce, IsNeededToReplaceAndThenReplaces) {
    const ForceCase& c = GetParam();
    const bool split = c.what == ForceCase::SplitOverMember || c.what == ForceCase::SplitOverMemberBeyond ||
                       c.what == ForceCase::SplitOverChecksumFile;
    const Bytes older = RandomBytes(120, 8);
    Bytes bytes;
    std::vector<std::string> args;
    fs::path existing;
    std::string named; // what the refusal names
    if (split) {
        fs::create_directories(Work("out"));
        bytes = RandomBytes(2500, 3);
        WriteFile(Work("data.bin"), bytes);
        existing = Work(c.what == ForceCase::SplitOverMember         ? "out/data.bin.fs01"
                        : c.what == ForceCase::SplitOverMemberBeyond ? "out/data.bin.fs04"
                                                                     : "out/data.bin.sha256");
        named = existing.filename().string();
        args = {"split", Work("data.bin").string(), Work("out").string(), "1000"};
    } else {
        bytes = MakeSet("out", "data.bin", 2500, "1000");
        existing = Work(c.what == ForceCase::JoinOutput ? "joined" : "out/data.bin");
        named = existing.string();
        args = {"join", Work("out/data.bin.fs01").string()};
        if (c.what == ForceCase::JoinOutput) {
            args.push_back(existing.string());
        }
    }
    WriteFile(existing, older);
    const Holding before = HoldingOf(Work("out"));

    const CliRun refused = Run(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, split ? "分割成(3)个子文件！\n" : "");
    EXPECT_EQ(refused.err, std::string(c.refusal) + named + "（加 -f 或 --force 替换）\n");
    EXPECT_TRUE(HoldingOf(Work("out")) == before) << "changed although refused";
    EXPECT_TRUE(ReadFile(existing) == older);

    args.insert(args.begin() + 1, c.flag);
    const CliRun forced = Run(args);
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err, "");
    if (!split) {
        EXPECT_TRUE(ReadFile(existing) == bytes);
        return;
    }
    // The whole new set, and no checksum file: one that is there belongs to the older data, and
    // this split writes none.
    EXPECT_EQ(Entries(Work("out")),
              (std::vector<std::string>{"data.bin.fs00", "data.bin.fs01", "data.bin.fs02"}));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(ReadFile(Work("out/data.bin.fs0" + std::to_string(i))) == MemberOf(bytes, 1000, i)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliForce,
    ::testing::Values(ForceCase{"join_output", ForceCase::JoinOutput, "-f", "输出文件已存在："},
                      ForceCase{"join_default_output", ForceCase::JoinDefaultOutput, "--force",
                                "输出文件已存在："},
                      ForceCase{"split_over_a_member", ForceCase::SplitOverMember, "--force",
                                "目标文件夹中已有同名的单元文件："},
                      // A member of an older set beyond the new set's last is a piece of the set
                      // replaced: asked about, and taken away with it.
                      ForceCase{"split_over_a_member_beyond_the_new_set", ForceCase::SplitOverMemberBeyond,
                                "-f", "目标文件夹中已有同名的单元文件："},
                      ForceCase{"split_over_a_checksum_file", ForceCase::SplitOverChecksumFile, "-f",
                                "目标文件夹中已有同名的单元文件："}),
    CaseName());

// ---------------------------------------------------------------------------------------------
// verify: every exit status, with what it says.

struct VerifyCase {
    const char* name;
    enum Damage {
        None,
        MemberCutShort, // the set itself is damaged
        MemberByteFlipped,
        ChecksumFileWrong,
        OriginalByteFlipped,
        OriginalMissing,
        MemberMissing,
        MemberRenamed
    } damage;
    bool withOriginal;
    int status;
    std::vector<std::string> said; // pieces of stdout or stderr
};

// Where a path the test gave ends in a name it wrote with "/": the system's separator stands before
// the test's own part of it.
const std::string kSep(1, static_cast<char>(fs::path::preferred_separator));

void PrintTo(const VerifyCase& c, std::ostream* os) {
    *os << c.name;
}

class CliVerify : public CliJoin, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(CliVerify, ExitsWithItsStatusAndSaysWhy) {
    const VerifyCase& c = GetParam();
    fs::create_directories(Work("out"));
    Bytes bytes = RandomBytes(2500, 4);
    WriteFile(Work("data.bin"), bytes);
    ASSERT_EQ(Run({"split", "--checksum", Work("data.bin").string(), Work("out").string(), "1000"}).status,
              0);
#if defined(_WIN32)
    const std::string digest = SystemSha256(Work("data.bin")); // no sha256sum here
#else
    const CliRun sum = RunProgram({"/usr/bin/sha256sum", Work("data.bin").string()}, root_ / "sum");
    ASSERT_EQ(sum.status, 0);
    const std::string digest = sum.out.substr(0, 64);
#endif

    switch (c.damage) {
    case VerifyCase::None:
        break;
    case VerifyCase::MemberCutShort:
        fs::resize_file(Work("out/data.bin.fs01"), 904);
        break;
    case VerifyCase::MemberByteFlipped: {
        // Byte 1500 of the data: byte 504 of the second member.
        Bytes member = ReadFile(Work("out/data.bin.fs01"));
        member[504] ^= 0x01;
        WriteFile(Work("out/data.bin.fs01"), member);
        break;
    }
    case VerifyCase::ChecksumFileWrong:
        WriteFile(Work("out/data.bin.sha256"), TextBytes(std::string(64, 'a') + "  data.bin\n"));
        break;
    case VerifyCase::OriginalByteFlipped:
        bytes[1500] ^= 0x01;
        WriteFile(Work("data.bin"), bytes);
        break;
    case VerifyCase::OriginalMissing:
        fs::remove(Work("data.bin"));
        break;
    case VerifyCase::MemberMissing:
        fs::remove(Work("out/data.bin.fs02"));
        break;
    case VerifyCase::MemberRenamed:
        fs::rename(Work("out/data.bin.fs01"), Work("out/data.bin (1).fs01"));
        break;
    }
    const Holding before = HoldingOf(Work("out"));

    std::vector<std::string> args = {"verify", Work("out/data.bin.fs00").string()};
    if (c.withOriginal) {
        args.push_back(Work("data.bin").string());
    }
    const CliRun run = Run(args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    const std::string said = run.out + run.err;
    for (const std::string& piece : c.said) {
        EXPECT_NE(said.find(piece), std::string::npos) << "missing: " << piece << "\n" << run.out << run.err;
    }
    // Each thing found is said once: the reason is not repeated by a line beneath it.
    const std::size_t mismatch = run.err.find("校验和不符");
    EXPECT_TRUE(mismatch == std::string::npos ||
                run.err.find("校验和不符", mismatch + 1) == std::string::npos)
        << run.err;
    if (c.status == 0) {
        EXPECT_EQ(run.err.empty(), c.damage != VerifyCase::MemberRenamed) << run.err;
        EXPECT_EQ(FirstLine(run.out), digest + "  data.bin") << "not the line sha256sum prints";
        EXPECT_TRUE(run.out.ends_with("单元文件校验通过。\n")) << run.out;
    } else {
        EXPECT_NE(run.err.find("单元文件校验未通过!"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("校验通过"), std::string::npos) << run.out;
    }
    EXPECT_TRUE(HoldingOf(Work("out")) == before) << "a check changed the set";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliVerify,
    ::testing::Values(
        // The same words as the window's (the lines beneath its verdict).
        VerifyCase{"good",
                   VerifyCase::None,
                   false,
                   0,
                   {"3 个单元文件完好\n", "校验和文件相符：", kSep + "out/data.bin.sha256\n"}},
        VerifyCase{"good_with_original",
                   VerifyCase::None,
                   true,
                   0,
                   {"校验和文件相符：", kSep + "out/data.bin.sha256\n", "与原文件逐字节相同：",
                    kSep + "data.bin\n"}},
        // The checksum file's member lines name the damaged member; the others are judged too.
        VerifyCase{"damaged_set",
                   VerifyCase::MemberCutShort,
                   false,
                   1,
                   {"单元文件 “data.bin.fs01”：已损坏（长度为 904 字节，应为 1004 字节）\n",
                    "2 个单元文件完好", "单元文件不完整：损坏 1 个"}},
        // The member and the offset within it, and where that is in the original.
        VerifyCase{"member_differs_from_original",
                   VerifyCase::MemberByteFlipped,
                   true,
                   1,
                   {"data.bin.fs01", "偏移 504", "偏移 1500"}},
        VerifyCase{"member_differs_from_checksum_file",
                   VerifyCase::MemberByteFlipped,
                   false,
                   1,
                   {"单元文件 “data.bin.fs01”：已损坏（内容与记录的 SHA-256 不符）\n"}},
        VerifyCase{"checksum_file_wrong", VerifyCase::ChecksumFileWrong, false, 1, {"校验和不符"}},
        VerifyCase{"original_differs", VerifyCase::OriginalByteFlipped, true, 1, {"偏移 1500"}},
        VerifyCase{"original_missing", VerifyCase::OriginalMissing, true, 1, {"data.bin", "No such file"}},
        VerifyCase{"member_missing",
                   VerifyCase::MemberMissing,
                   false,
                   3,
                   {"单元文件 “data.bin.fs02”：丢失\n", "2 个单元文件完好", "单元文件不完整：丢失 1 个"}},
        // Found by its content under another name, and read there: the set passes, with a note.
        VerifyCase{"member_renamed",
                   VerifyCase::MemberRenamed,
                   true,
                   0,
                   {"注意：单元文件 “data.bin.fs01”：以“data.bin (1).fs01”的名字找到\n", "2 个单元文件完好\n",
                    "与原文件逐字节相同："}}),
    CaseName());

// The checksum file a split writes is one that the standard tool checks: split, join somewhere
// else, put the checksum file beside the joined file and run sha256sum -c --ignore-missing there;
// beside the set the same command checks the members.
TEST_F(CliTest, ChecksumFileIsCheckedBySha256sum) {
#if defined(_WIN32)
    GTEST_SKIP() << "sha256sum is a tool of the Linux side";
#endif
    fs::create_directories(Work("set"));
    fs::create_directories(Work("elsewhere"));
    const std::string name = "数据 文件.bin";
    const Bytes bytes = RandomBytes(2500, 6);
    WriteFile(Work(name), bytes);
    const CliRun split = Run({"split", "--checksum", Work(name).string(), Work("set").string(), "1000"});
    ASSERT_EQ(split.status, 0) << split.err;
    EXPECT_NE(split.out.find("校验和文件：" + Work("set/" + name + ".sha256").string()), std::string::npos)
        << split.out;
    const CliRun join =
        Run({"join", Work("set/" + name + ".fs02").string(), Work("elsewhere/" + name).string()});
    ASSERT_EQ(join.status, 0) << join.err;
    // The join checked the data against the checksum file beside the set.
    EXPECT_NE(join.out.find("与校验和文件相符"), std::string::npos) << join.out;
    fs::copy_file(Work("set/" + name + ".sha256"), Work("elsewhere/" + name + ".sha256"));

    RunOptions there;
    there.workingDir = Work("elsewhere");
    const std::vector<std::string> sha256sum = {"/usr/bin/sha256sum", "-c", "--ignore-missing",
                                                name + ".sha256"};
    const CliRun check = RunProgram(sha256sum, root_ / "sum", there);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, name + ": OK\n");

    // The same check fails on other data: it compares something.
    Bytes other = bytes;
    other[0] ^= 0x01;
    WriteFile(Work("elsewhere/" + name), other);
    EXPECT_EQ(RunProgram(sha256sum, root_ / "sum", there).status, 1);

    // Beside the set it checks every member, and names one that changed.
    RunOptions inSet;
    inSet.workingDir = Work("set");
    const CliRun members = RunProgram(sha256sum, root_ / "sum", inSet);
    EXPECT_EQ(members.status, 0) << members.out << members.err;
    EXPECT_EQ(members.out, name + ".fs00: OK\n" + name + ".fs01: OK\n" + name + ".fs02: OK\n");
    Bytes member = ReadFile(Work("set/" + name + ".fs01"));
    member[7] ^= 0x01;
    WriteFile(Work("set/" + name + ".fs01"), member);
    const CliRun changed = RunProgram(sha256sum, root_ / "sum", inSet);
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.out.find(name + ".fs01: FAILED"), std::string::npos) << changed.out;
}

// What the checksum file beside a set may hold, through the program's verify and join, beside the
// standard tool's sha256sum -c on the same text (where the two are meant to agree): a check that
// cannot be made fails; a file without a line for the set is only noted.
struct SidecarCase {
    const char* name;
    enum Kind { Text, Folder, Fifo } kind;
    std::string (*text)(const std::string& right, const std::string& wrong);
    int status;         // of verify and of join
    const char* said;   // a piece of stderr: the reason (status 1) or the note (status 0); "" none
    bool likeSha256sum; // sha256sum -c succeeds exactly when the status is 0
};

void PrintTo(const SidecarCase& c, std::ostream* os) {
    *os << c.name;
}

class CliSidecar : public CliJoin, public ::testing::WithParamInterface<SidecarCase> {};

TEST_P(CliSidecar, IsUsedOrFailsTheCheckWithTheReason) {
    const SidecarCase& c = GetParam();
    fs::create_directories(Work("out"));
    fs::create_directories(Work("joined"));
    const Bytes bytes = RandomBytes(2500, 9);
    WriteFile(Work("data.bin"), bytes);
    ASSERT_EQ(Run({"split", "--checksum", Work("data.bin").string(), Work("out").string(), "1000"}).status,
              0);
    const fs::path sidecar = Work("out/data.bin.sha256");
    // The joined file's line the split wrote (without the set's lines, which the check of a set
    // takes as the record of its members).
    const Bytes rightBytes = ReadFile(sidecar);
    std::string right(rightBytes.begin(), rightBytes.end());
    right.resize(right.find('\n') + 1);
    const std::string wrong = std::string(64, 'a') + "  data.bin\n";
    switch (c.kind) {
    case SidecarCase::Text:
        WriteFile(sidecar, TextBytes(c.text(right, wrong)));
        break;
    case SidecarCase::Folder:
        fs::remove(sidecar);
        fs::create_directory(sidecar);
        break;
    case SidecarCase::Fifo:
#if defined(_WIN32)
        GTEST_SKIP() << "no named pipes in a Windows folder";
#else
        fs::remove(sidecar);
        ASSERT_EQ(::mkfifo(sidecar.c_str(), 0644), 0);
#endif
        break;
    }
    const Holding before = HoldingOf(Work("out"));

    const CliRun verify = Run({"verify", Work("out/data.bin.fs00").string()});
    EXPECT_EQ(verify.status, c.status) << verify.out << verify.err;
    const CliRun join = Run({"join", Work("out/data.bin.fs01").string(), Work("joined/data.bin").string()});
    EXPECT_EQ(join.status, c.status) << join.out << join.err;
    for (const CliRun* run : {&verify, &join}) {
        if (*c.said != '\0') {
            EXPECT_NE(run->err.find(c.said), std::string::npos) << run->err;
            EXPECT_NE(run->err.find("data.bin.sha256"), std::string::npos) << run->err;
        } else {
            EXPECT_EQ(run->err, "");
        }
    }
    if (c.status == 0) {
        EXPECT_TRUE(ReadFile(Work("joined/data.bin")) == bytes);
        // Checked against the file, or only noted that it could not be.
        EXPECT_EQ(join.out.find("与校验和文件相符") != std::string::npos, *c.said == '\0') << join.out;
    } else {
        EXPECT_TRUE(Entries(Work("joined")).empty()) << "a failed join wrote something";
        EXPECT_NE(verify.err.find("单元文件校验未通过!"), std::string::npos) << verify.err;
    }
    EXPECT_TRUE(HoldingOf(Work("out")) == before) << "a check changed the set";

#if !defined(_WIN32)
    if (c.likeSha256sum) {
        // The standard tool on the same checksum file, beside the right data.
        fs::create_directories(Work("check"));
        fs::copy(sidecar, Work("check/data.bin.sha256"));
        WriteFile(Work("check/data.bin"), bytes);
        RunOptions there;
        there.workingDir = Work("check");
        const CliRun sum = RunProgram({"/usr/bin/sha256sum", "-c", "data.bin.sha256"}, root_ / "sum", there);
        EXPECT_EQ(sum.status == 0, c.status == 0) << sum.out << sum.err;
    }
#endif
}

using SC = SidecarCase;

INSTANTIATE_TEST_SUITE_P(Contents, CliSidecar,
                         ::testing::Values(SC{"right", SC::Text,
                                              [](const std::string& r, const std::string&) { return r; }, 0,
                                              "", true},
                                           SC{"same_line_twice", SC::Text,
                                              [](const std::string& r, const std::string&) { return r + r; },
                                              0, "", true},
                                           SC{"tagged_form", SC::Text,
                                              [](const std::string& r, const std::string&) {
                                                  return "SHA256 (data.bin) = " + r.substr(0, 64) + "\n";
                                              },
                                              0, "", true},
                                           SC{"windows_line_ends", SC::Text,
                                              [](const std::string& r, const std::string&) {
                                                  return r.substr(0, r.size() - 1) + "\r\n";
                                              },
                                              0, "", true},
                                           // Notepad's UTF-8: a byte-order mark, which the standard tool does
                                           // not read.
                                           SC{"byte_order_mark", SC::Text,
                                              [](const std::string& r, const std::string&) {
                                                  return "\xEF\xBB\xBF" + r.substr(0, r.size() - 1) + "\r\n";
                                              },
                                              0, "", false},
                                           SC{"wrong_digest", SC::Text,
                                              [](const std::string&, const std::string& w) { return w; }, 1,
                                              "校验和不符", true},
                                           SC{"two_different_digests", SC::Text,
                                              [](const std::string& r, const std::string& w) {
                                                  return r + w;
                                              },
                                              1, "两个不同的校验和", true},
                                           SC{"line_cut_off", SC::Text,
                                              [](const std::string& r, const std::string&) {
                                                  return r.substr(0, 40);
                                              },
                                              1, "不完整或已损坏", true},
                                           SC{"digest_damaged", SC::Text,
                                              [](const std::string& r, const std::string&) {
                                                  return "zz" + r.substr(2);
                                              },
                                              1, "不完整或已损坏", true},
                                           SC{"binary_junk", SC::Text,
                                              [](const std::string&, const std::string&) {
                                                  return std::string("\x7F"
                                                                     "ELF\x02\x01\x01\x00\x00\n\xFF\xFE\x01",
                                                                     12);
                                              },
                                              1, "格式无法识别", true},
                                           SC{"a_folder", SC::Folder, nullptr, 1, "Is a directory", true},
                                           // sha256sum -c would wait on the pipe for ever.
                                           SC{"a_fifo", SC::Fifo, nullptr, 1, "不是普通文件", false},
                                           // No line for the set: the standard tool looks for the other file;
                                           // this program notes it.
                                           SC{"no_line_for_the_set", SC::Text,
                                              [](const std::string& r, const std::string&) {
                                                  return r.substr(0, 64) + "  other.bin\n";
                                              },
                                              0, "没有", false}),
                         CaseName());

#if !defined(_WIN32)
// Out of file descriptors (RLIMIT_NOFILE, as `ulimit -n` sets it): told as that, with exit status 1,
// never as a missing member (3). The set has more members than the process may open at once.
struct DescriptorCase {
    const char* name; // the command
};

void PrintTo(const DescriptorCase& c, std::ostream* os) {
    *os << c.name;
}

class CliOutOfDescriptors : public CliJoin, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(CliOutOfDescriptors, IsToldAsItIs) {
    MakeSet("out", "data.bin", 400, "10"); // 40 members
    fs::create_directories(Work("joined"));
    const Holding before = HoldingOf(Work("out"));
    std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -n 20 && exec \"$0\" \"$@\"", QUELLMAR_CLI,
                                     GetParam().name};
    const std::string command = GetParam().name;
    if (command == "join") {
        argv.insert(argv.end(), {Work("out/data.bin.fs00").string(), Work("joined/data.bin").string()});
    } else if (command == "verify") {
        argv.insert(argv.end(), {Work("out/data.bin.fs03").string()});
    } else {
        argv.insert(argv.end(), {Work("src/data.bin").string(), Work("joined").string(), "10"});
    }
    const CliRun run = RunProgram(argv, root_ / "capture");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("Too many open files"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("丢失"), std::string::npos) << run.err;
    EXPECT_TRUE(HoldingOf(Work("out")) == before);
    EXPECT_TRUE(Entries(Work("joined")).empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, CliOutOfDescriptors,
                         ::testing::Values(DescriptorCase{"join"}, DescriptorCase{"verify"},
                                           DescriptorCase{"split"}),
                         CaseName());
#endif

// ---------------------------------------------------------------------------------------------
// A replaced file stays itself; new files get the source's permissions.

struct IdentityCase {
    const char* name;
    enum What { JoinOver0600, JoinOverOthersFile, JoinThroughLink, Split0600Source, Split0444Source } what;
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

class CliIdentity : public CliJoin, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(CliIdentity, IsKept) {
#if defined(_WIN32)
    GTEST_SKIP() << "permission bits, owners and symbolic links are POSIX matters";
#else
    const IdentityCase& c = GetParam();
    if (c.what == IdentityCase::Split0600Source || c.what == IdentityCase::Split0444Source) {
        const unsigned mode = c.what == IdentityCase::Split0600Source ? 0600 : 0444;
        fs::create_directories(Work("out"));
        WriteFile(Work("data.bin"), RandomBytes(2500, 2));
        ASSERT_EQ(::chmod(Work("data.bin").c_str(), mode), 0);
        ASSERT_EQ(Run({"split", Work("data.bin").string(), Work("out").string(), "1000"}).status, 0);
        // The source's bits, readable and writable by the owner.
        for (const std::string& member : Entries(Work("out"))) {
            EXPECT_EQ(ModeOf(Work("out/" + member)), mode | 0600) << member;
        }
        return;
    }

    const Bytes bytes = MakeSet("out", "data.bin", 2500, "1000");
    const fs::path target = Work("target");
    WriteFile(target, RandomBytes(100, 1));
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    fs::path output = target;
    if (c.what == IdentityCase::JoinOverOthersFile) {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "only root can give a file to another owner";
        }
        ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
    }
    if (c.what == IdentityCase::JoinThroughLink) {
        output = Work("link");
        fs::create_symlink("target", output);
    }

    const CliRun run = Run({"join", "-f", Work("out/data.bin.fs00").string(), output.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(target) == bytes);
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777u, 0600u);
    if (c.what == IdentityCase::JoinOverOthersFile) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    if (c.what == IdentityCase::JoinThroughLink) {
        ASSERT_TRUE(fs::is_symlink(output)) << "the link was replaced by a file";
        EXPECT_EQ(fs::read_symlink(output), fs::path("target"));
    }
    // Nothing else beside it: no temporary, no journal.
    const std::vector<std::string> expected = c.what == IdentityCase::JoinThroughLink
                                                  ? std::vector<std::string>{"link", "out", "src", "target"}
                                                  : std::vector<std::string>{"out", "src", "target"};
    EXPECT_EQ(Entries(Work()), expected);
#endif
}

// A split over an older set keeps what the join keeps of a replaced file: each replaced member's
// permissions and owner, and a member that is a symbolic link stays one (its target gets the data);
// the older set's members beyond the new set go.
TEST_F(CliJoin, SplitOverAnOlderSetKeepsWhatItReplacesAndTakesTheRestAway) {
#if defined(_WIN32)
    GTEST_SKIP() << "permission bits, owners and symbolic links are POSIX matters";
#else
    fs::create_directories(Work("out"));
    fs::create_directories(Work("elsewhere"));
    for (int i = 0; i < 5; ++i) {
        WriteFile(Work("out/data.bin.fs0" + std::to_string(i)), RandomBytes(700, 40 + i));
    }
    ASSERT_EQ(::chmod(Work("out/data.bin.fs01").c_str(), 0640), 0);
    fs::remove(Work("out/data.bin.fs02"));
    WriteFile(Work("elsewhere/t"), RandomBytes(10, 1));
    ASSERT_EQ(::chmod(Work("elsewhere/t").c_str(), 0604), 0);
    fs::create_symlink("../elsewhere/t", Work("out/data.bin.fs02"));
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(Work("out/data.bin.fs00").c_str(), 1234, 5678), 0);
    }
    const Bytes bytes = RandomBytes(2500, 3);
    WriteFile(Work("data.bin"), bytes);

    const CliRun run = Run({"split", "-f", Work("data.bin").string(), Work("out").string(), "1000"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Entries(Work("out")),
              (std::vector<std::string>{"data.bin.fs00", "data.bin.fs01", "data.bin.fs02"}));
    EXPECT_EQ(ModeOf(Work("out/data.bin.fs01")), 0640u);
    struct stat st {};
    ASSERT_EQ(::stat(Work("out/data.bin.fs00").c_str(), &st), 0);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    ASSERT_TRUE(fs::is_symlink(Work("out/data.bin.fs02"))) << "the link was replaced by a file";
    EXPECT_EQ(fs::read_symlink(Work("out/data.bin.fs02")), fs::path("../elsewhere/t"));
    EXPECT_TRUE(ReadFile(Work("elsewhere/t")) == MemberOf(bytes, 1000, 2));
    EXPECT_EQ(ModeOf(Work("elsewhere/t")), 0604u);
    EXPECT_EQ(Entries(Work("elsewhere")), std::vector<std::string>{"t"});
    const CliRun joined = Run({"join", Work("out/data.bin.fs02").string(), Work("joined").string()});
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_TRUE(ReadFile(Work("joined")) == bytes);
#endif
}

// The set is the product: a checksum file whose name does not fit (the source's name is 250 bytes,
// its members' 255) is left out, and the run says so, and why.
TEST_F(CliTest, ChecksumFileThatCannotBeNamedIsLeftOutAndSaidSo) {
    fs::create_directories(Work("out"));
    const std::string name = std::string(246, 'n') + ".bin";
    const Bytes bytes = RandomBytes(2500, 5);
    WriteFile(Work(name), bytes);
    const CliRun run = Run({"split", "--checksum", Work(name).string(), Work("out").string(), "1000"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("注意：没有写入校验和文件“"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(name + ".sha256”"), std::string::npos) << run.err;
    EXPECT_EQ(Entries(Work("out")),
              (std::vector<std::string>{name + ".fs00", name + ".fs01", name + ".fs02"}));
    EXPECT_EQ(run.out.find("校验和文件："), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliIdentity,
    ::testing::Values(IdentityCase{"join_over_a_0600_file", IdentityCase::JoinOver0600},
                      IdentityCase{"join_over_another_users_file", IdentityCase::JoinOverOthersFile},
                      IdentityCase{"join_through_a_symbolic_link", IdentityCase::JoinThroughLink},
                      IdentityCase{"split_of_a_0600_source", IdentityCase::Split0600Source},
                      IdentityCase{"split_of_a_0444_source", IdentityCase::Split0444Source}),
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
                                           UsageCase{"verify_without_member", {"verify"}},
                                           UsageCase{"verify_with_extra", {"verify", "a", "b", "c"}},
                                           // --force belongs to the commands that write.
                                           UsageCase{"verify_with_force", {"verify", "-f", "a"}},
                                           UsageCase{"checksum_on_join", {"join", "--checksum", "a"}},
                                           UsageCase{"two_commands", {"split", "a", "b", "1K", "join", "a"}}),
                         CaseName());

TEST_F(CliTest, HelpListsCommandsSizeFormatAndExitCodes) {
    const CliRun run = Run({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const char* text :
         {"quellmar-cli split [-f] [--verify] [--checksum] [--recovery N] SOURCE DESTDIR SIZE",
          "quellmar-cli split [-f] [--verify] [--checksum] [--recovery N] --parts N SOURCE DESTDIR", "FAT",
          "quellmar-cli join [-f] [--verify] MEMBER [OUTPUT]", "quellmar-cli verify MEMBER [FILE]", "700M",
          "1K = 1024", "254", "0  成功", "1  失败", "2  用法错误", "3  缺少某个单元文件",
          "被信号中断时，进程以该信号结束"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << "missing: " << text << "\n" << run.out;
    }
}

// --help-all (what the manual page is made from) adds every command's options.
TEST_F(CliTest, HelpAllListsTheOptionsOfEveryCommand) {
    const CliRun run = Run({"--help-all"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const char* text : {"--parts N", "--checksum", "--recovery N", "--verify", "--force", "退出状态"}) {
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
#if defined(_WIN32)
    GTEST_SKIP() << "needs /dev/full, which Windows does not have";
#endif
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

// A failure found after the copy (the checksum file beside the set disagrees with the data) comes
// after a bar that was drawn, on a line of its own.
TEST_F(CliJoin, FailureMessageAfterABarStartsOnItsOwnLine) {
    if (!CanOpenTerminal()) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    fs::create_directories(Work("out"));
    WriteFile(Work("data.bin"), RandomBytes(3 * 1048576, 5));
    ASSERT_EQ(Run({"split", "--checksum", Work("data.bin").string(), Work("out").string(), "1M"}).status, 0);
    WriteFile(Work("out/data.bin.sha256"), TextBytes(std::string(64, '0') + "  data.bin\n"));

    const CliRun run =
        Run({"join", Work("out/data.bin.fs00").string(), Work("joined").string()}, OnTerminal());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("\r[", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\r\n文件合并失败!\r\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("校验和不符"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Work("joined")));
}

// A verified join names its phases: the flush to storage and the read-back.
TEST_F(CliJoin, VerifiedJoinOnATerminalShowsTheReadBack) {
    if (!CanOpenTerminal()) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    const Bytes bytes = MakeSet("out", "data", 3 * 1048576, "1M");
    const CliRun run =
        Run({"join", "--verify", Work("out/data.fs00").string(), Work("joined").string()}, OnTerminal());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "合并完成：" + Work("joined").string() + "（3 个单元文件），已读回校验\n");
    EXPECT_NE(run.err.find("正在读回校验"), std::string::npos) << run.err;
    // Copied, flushed and read back: three times the data, all of it done at the end.
    EXPECT_NE(run.err.find("100%  9.0 MiB / 9.0 MiB"), std::string::npos) << run.err;
    EXPECT_TRUE(ReadFile(Work("joined")) == bytes);
}

} // namespace
} // namespace quellmar::test
