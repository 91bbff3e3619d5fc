// Splitting and joining on real files: round trips, the names and headers a split writes, what a
// split or a join refuses, damaged sets, a split over an older set, and what a replaced file keeps
// of itself. The rule behind every failure case: a failure leaves every file as it was and
// nothing new.
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "engine/text/messages.h"
#include "testutil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <set>

#include <sys/stat.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quellmar {
namespace {

using test::PrintTo;

using test::Bytes;
using test::MemberBytes;
using test::ReadFile;
using test::RecordingProgress;
using test::SetImmutable;
using test::Snapshot;
using test::WriteFile;

class SplitJoin : public test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        op.SetProgress(&progress);
    }

    // Writes a source of `size` random bytes named `name` and returns its contents.
    Bytes MakeSource(const std::string& name, std::size_t size, std::uint32_t seed = 7) {
        Bytes bytes = test::RandomBytes(size, seed);
        WriteFile(Path(name), bytes);
        return bytes;
    }

    std::string Member(const std::string& base, std::uint64_t i) const { return MemberPath(Path(base), i); }

    TCFGFILEOP op;
    RecordingProgress progress;
};

// ---------------------------------------------------------------------------------------------
// Round trips over sizes around the unit and buffer boundaries, joined from the first, a middle
// and the last member.

class RoundTripTest : public SplitJoin, public ::testing::WithParamInterface<test::SizeRow> {};

TEST_P(RoundTripTest, SplitThenJoinFromAnyMemberGivesTheSourceBack) {
    const test::SizeRow& c = GetParam();
    const Bytes source = MakeSource("src.bin", static_cast<std::size_t>(c.srcLen));
    const auto count =
        UnitCount(static_cast<std::uint64_t>(c.srcLen), static_cast<std::uint64_t>(c.unitSize));

    ASSERT_EQ(op.Tarvosk(Path("src.bin").c_str(), dir_.string().c_str(), c.unitSize), 0) << op.LastError();
    EXPECT_EQ(op.SplitMembers(), count);
    ASSERT_EQ(op.LastSplit().members.size(), count);

    // Every member: its header, then its run of the source.
    for (std::uint64_t i = 0; i < count; ++i) {
        EXPECT_EQ(op.LastSplit().members[i], Member("src.bin", i));
        const Bytes member = ReadFile(Member("src.bin", i));
        ASSERT_GE(member.size(), 5U) << i;
        EXPECT_EQ(member[0], 0xCC);
        EXPECT_EQ(member[1], 0xDD);
        EXPECT_EQ(member[2], count - 1);
        EXPECT_EQ(member[3], i);
        const std::size_t begin = static_cast<std::size_t>(i * static_cast<std::uint64_t>(c.unitSize));
        const std::size_t end = std::min(source.size(), begin + static_cast<std::size_t>(c.unitSize));
        EXPECT_TRUE(std::equal(member.begin() + 4, member.end(), source.begin() + static_cast<long>(begin),
                               source.begin() + static_cast<long>(end)))
            << "member " << i;
        EXPECT_EQ(member.size() - 4, end - begin);
    }
    EXPECT_FALSE(test::fs::exists(Member("src.bin", count)));
    EXPECT_TRUE(test::RunFiles(dir_).empty());

    for (const std::uint64_t chosen : {std::uint64_t{0}, count / 2, count - 1}) {
        const std::string out = Path("joined-" + std::to_string(chosen));
        EXPECT_EQ(op.FileJoin(Member("src.bin", chosen).c_str(), out.c_str()), static_cast<int>(count - 1))
            << op.LastError();
        EXPECT_TRUE(ReadFile(out) == source) << "joined from member " << chosen;
        EXPECT_EQ(op.LastJoin().lastIndex, count - 1);
        EXPECT_EQ(op.LastJoin().members.size(), count);
    }
    EXPECT_TRUE(test::RunFiles(dir_).empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTripTest, ::testing::ValuesIn(test::kRoundTripSizes), test::LabelName());

// ---------------------------------------------------------------------------------------------
// The splitter.

TEST_F(SplitJoin, HeadersAndPayloadSizesOfAThreeMemberSet) {
    MakeSource("a.bin", 250);
    ASSERT_EQ(op.Tarvosk(Path("a.bin").c_str(), dir_.string().c_str(), 100), 0);
    const std::size_t sizes[] = {104, 104, 54};
    for (std::uint64_t i = 0; i < 3; ++i) {
        const Bytes m = ReadFile(Member("a.bin", i));
        EXPECT_EQ(m.size(), sizes[i]);
        EXPECT_EQ(Bytes(m.begin(), m.begin() + 4), (Bytes{0xCC, 0xDD, 0x02, static_cast<std::uint8_t>(i)}));
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a.bin", "a.bin.fs00", "a.bin.fs01", "a.bin.fs02"}));
    EXPECT_EQ(op.LastSplit().base, Path("a.bin"));
    EXPECT_EQ(op.LastSplit().source, Path("a.bin"));
    EXPECT_TRUE(op.LastSplit().sidecar.empty());
    EXPECT_FALSE(op.LastSplit().verified);
}

TEST_F(SplitJoin, NamesKeepEveryDotAndAFileWithoutExtensionWorks) {
    MakeSource("a.tar.gz", 30);
    MakeSource("data", 30);
    ASSERT_EQ(op.Tarvosk(Path("a.tar.gz").c_str(), dir_.string().c_str(), 10), 0);
    ASSERT_EQ(op.Tarvosk(Path("data").c_str(), dir_.string().c_str(), 10), 0);
    EXPECT_TRUE(test::fs::exists(Path("a.tar.gz.fs02")));
    EXPECT_TRUE(test::fs::exists(Path("data.fs02")));
    EXPECT_EQ(op.FileJoin(Path("data.fs01").c_str(), Path("data.out").c_str()), 2);
}

TEST_F(SplitJoin, DestinationWithTrailingSeparatorStillWorks) {
    MakeSource("s", 20);
    test::fs::create_directory(Path("out"));
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), (Path("out") + "/").c_str(), 10), 0);
    EXPECT_EQ(ReadFile(Path("out/s.fs01")).size(), 14U);
    EXPECT_TRUE(test::RunFiles(Path("out")).empty());
}

TEST_F(SplitJoin, IndicesFromTenOnAreWrittenAfterFs0) {
    MakeSource("x", 12);
    ASSERT_EQ(op.Tarvosk(Path("x").c_str(), dir_.string().c_str(), 1), 0);
    EXPECT_TRUE(test::fs::exists(Path("x.fs010")));
    EXPECT_TRUE(test::fs::exists(Path("x.fs011")));
    EXPECT_FALSE(test::fs::exists(Path("x.fs10")));
    EXPECT_EQ(ReadFile(Path("x.fs011"))[3], 11);
}

TEST_F(SplitJoin, ExistingMemberIsReplacedNotAppendedTo) {
    MakeSource("s", 20);
    WriteFile(Member("s", 0), Bytes(500, 0x55));
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), 0);
    EXPECT_EQ(ReadFile(Member("s", 0)).size(), 14U);
}

struct Refusal {
    const char* label;
    std::int64_t srcLen; // -1: no source file at all
    std::int64_t unitSize;
    const char* destDir; // relative to the test directory; nullptr: the test directory
};

class SplitRefusalTest : public SplitJoin, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SplitRefusalTest, FailsAndWritesNothing) {
    const Refusal& c = GetParam();
    if (c.srcLen >= 0) {
        MakeSource("src", static_cast<std::size_t>(c.srcLen));
    }
    const std::string dest = c.destDir != nullptr ? Path(c.destDir) : dir_.string();
    const auto before = Snapshot(dir_);
    EXPECT_EQ(op.Tarvosk(Path("src").c_str(), dest.c_str(), c.unitSize), ERR_FAIL);
    EXPECT_EQ(Snapshot(dir_), before);
    EXPECT_FALSE(op.LastError().empty());
    EXPECT_EQ(progress.Count(RecordingProgress::Event::Kind::End), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitRefusalTest,
    ::testing::Values(Refusal{"UnitOneOverSource", 100, 101, nullptr}, Refusal{"ZeroUnit", 100, 0, nullptr},
                      Refusal{"NegativeUnit", 100, -5, nullptr}, Refusal{"EmptySource", 0, 1, nullptr},
                      Refusal{"MissingSource", -1, 10, nullptr},
                      // Two hundred and fifty-seven members cannot be described by the header.
                      Refusal{"MoreThan256Members", 257, 1, nullptr},
                      Refusal{"DestinationMissing", 100, 10, "no-such-dir"}),
    test::LabelName());

TEST_F(SplitJoin, AbsentArgumentsFail) {
    MakeSource("s", 10);
    EXPECT_EQ(op.Tarvosk(nullptr, dir_.string().c_str(), 5), ERR_FAIL);
    EXPECT_EQ(op.Tarvosk(Path("s").c_str(), nullptr, 5), ERR_FAIL);
    EXPECT_EQ(op.FileJoin(nullptr, Path("o").c_str()), ERR_FAIL);
    EXPECT_EQ(op.FileJoin(Path("s").c_str(), nullptr), ERR_FAIL);
    EXPECT_EQ(Entries(), std::vector<std::string>{"s"});
}

TEST_F(SplitJoin, DirectoryIsNotASource) {
    test::fs::create_directory(Path("d"));
    EXPECT_EQ(op.Tarvosk(Path("d").c_str(), dir_.string().c_str(), 1), ERR_FAIL);
    EXPECT_NE(op.LastError().find(std::strerror(EISDIR)), std::string::npos) << op.LastError();
    EXPECT_FALSE(test::fs::exists(Path("d.fs00")));
    EXPECT_EQ(op.GetFileLen(Path("d").c_str()), -1);
}

TEST_F(SplitJoin, MemberThatIsALinkToTheSourceIsNotTruncated) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
    const Bytes src = MakeSource("s", 30);
    ASSERT_EQ(::symlink(Path("s").c_str(), Path("s.fs00").c_str()), 0);
    const auto before = Snapshot(dir_);
    EXPECT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), ERR_FAIL);
    EXPECT_TRUE(ReadFile(Path("s")) == src);
    EXPECT_EQ(Snapshot(dir_), before);
#endif
}

// A source that changes while it is read would give a set of neither its old nor its new content.
struct SourceChange {
    const char* label;
    void (*change)(const std::string& source);
};

class SourceChangesDuringSplit : public SplitJoin, public ::testing::WithParamInterface<SourceChange> {};

TEST_P(SourceChangesDuringSplit, SplitFailsAndLeavesNothingNew) {
    MakeSource("s", 300);
    progress.onAdvance = [&](int call, std::uint64_t) {
        if (call == 1) {
            GetParam().change(Path("s"));
        }
    };
    EXPECT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 100), ERR_FAIL);
    EXPECT_NE(op.LastError().find(Path("s")), std::string::npos) << op.LastError();
    EXPECT_EQ(Entries(), std::vector<std::string>{"s"}); // no member, no temporary, no journal
    EXPECT_EQ(progress.Count(RecordingProgress::Event::Kind::End), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, SourceChangesDuringSplit,
                         ::testing::Values(SourceChange{"Shrinks",
                                                        [](const std::string& s) {
                                                            ASSERT_EQ(test::Truncate(s, 150), 0);
                                                        }},
                                           SourceChange{"Grows",
                                                        [](const std::string& s) {
                                                            ASSERT_EQ(test::Truncate(s, 400), 0);
                                                        }},
                                           // Same length, other bytes: only the modification time tells. It
                                           // is set a second ahead, as any later clock tick would leave it.
                                           SourceChange{"RewrittenInPlace",
                                                        [](const std::string& s) {
                                                            test::RewriteInPlace(s, 250, "changed");
                                                        }}),
                         test::LabelName());

TEST_F(SplitJoin, OperationsStartedWhileOneRunsAreRefused) {
    const Bytes src = MakeSource("s", 300);
    MakeSource("t", 300, 9);
    int nestedSplit = 0;
    int nestedJoin = 0;
    int nestedVerify = 0;
    progress.onAdvance = [&](int call, std::uint64_t) {
        if (call == 1) {
            nestedSplit = op.Tarvosk(Path("t").c_str(), dir_.string().c_str(), 100);
            nestedJoin = op.FileJoin(Path("s.fs00").c_str(), Path("o").c_str());
            nestedVerify = op.VerifySet(Path("s.fs00").c_str(), nullptr);
        }
    };
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 100), 0);
    EXPECT_EQ(nestedSplit, ERR_FAIL);
    EXPECT_EQ(nestedJoin, ERR_FAIL);
    EXPECT_EQ(nestedVerify, ERR_FAIL);
    EXPECT_FALSE(test::fs::exists(Path("t.fs00")));
    EXPECT_FALSE(test::fs::exists(Path("o")));
    // Once the first has returned, the object works again.
    progress.onAdvance = nullptr;
    EXPECT_EQ(op.FileJoin(Member("s", 1).c_str(), Path("o").c_str()), 2);
    EXPECT_TRUE(ReadFile(Path("o")) == src);
}

// ---------------------------------------------------------------------------------------------
// A split over an older set of the same name: four members of other content and a checksum file.

class SplitOverOlderSet : public SplitJoin {
protected:
    void SetUp() override {
        SplitJoin::SetUp();
        for (std::uint8_t i = 0; i < 4; ++i) {
            old_.push_back(MemberBytes(3, i, test::RandomBytes(50, 100U + i)));
            WriteFile(Member("s", i), old_.back());
        }
        test::WriteText(Path("s.sha256"), oldSidecar_);
        src_ = MakeSource("s", 30);
    }
    std::vector<Bytes> old_;
    const std::string oldSidecar_ = std::string(64, '0') + "  s\n";
    Bytes src_;
};

struct OlderSetCase {
    const char* label;
    SplitOptions options;
    int result;
    enum class Sidecar { Old, New, None } sidecar; // what s.sha256 is afterwards
};

class SplitOverOlderSetTest : public SplitOverOlderSet, public ::testing::WithParamInterface<OlderSetCase> {};

TEST_P(SplitOverOlderSetTest, ReplacesOnlyWhenAskedAndTakesTheWholeOlderSetAway) {
    const OlderSetCase& c = GetParam();
    const auto before = Snapshot(dir_);
    op.SetSplitOptions(c.options);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), c.result) << op.LastError();
    if (c.result != 0) {
        EXPECT_EQ(Snapshot(dir_), before);
        EXPECT_NE(op.LastError().find("s.fs00"), std::string::npos) << op.LastError();
        return;
    }
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), Path("o").c_str()), 2) << op.LastError();
    EXPECT_TRUE(ReadFile(Path("o")) == src_);
    // The older set's member beyond the new set is a piece of the set replaced: it went with it.
    std::vector<std::string> expected{"o", "s", "s.fs00", "s.fs01", "s.fs02"};
    if (c.sidecar != OlderSetCase::Sidecar::None) {
        expected.push_back("s.sha256");
    }
    EXPECT_EQ(Entries(), expected);
    if (c.sidecar == OlderSetCase::Sidecar::New) {
        ASSERT_TRUE(op.LastSplit().digest.has_value());
        EXPECT_EQ(test::ReadText(Path("s.sha256")),
                  SidecarLine(*op.LastSplit().digest, "s") + test::SetLinesOf(Path("s"), 30, 10));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, SplitOverOlderSetTest,
    ::testing::Values(OlderSetCase{"NotReplacing",
                                   SplitOptions{.replace = false, .verify = false, .checksum = false},
                                   ERR_FAIL, OlderSetCase::Sidecar::Old},
                      // The older checksum file belongs to other data: it goes with the set it described.
                      OlderSetCase{"ReplacingWithoutChecksum",
                                   SplitOptions{.replace = true, .verify = false, .checksum = false}, 0,
                                   OlderSetCase::Sidecar::None},
                      OlderSetCase{"ReplacingWithChecksum",
                                   SplitOptions{.replace = true, .verify = false, .checksum = true}, 0,
                                   OlderSetCase::Sidecar::New},
                      OlderSetCase{"ReplacingVerified",
                                   SplitOptions{.replace = true, .verify = true, .checksum = true}, 0,
                                   OlderSetCase::Sidecar::New}),
    test::LabelName());

TEST_F(SplitOverOlderSet, AChecksumFileAloneIsAnExistingNameToo) {
    for (std::uint64_t i = 0; i < 4; ++i) {
        test::fs::remove(Member("s", i));
    }
    const auto before = Snapshot(dir_);
    op.SetSplitOptions(SplitOptions{.replace = false, .verify = false, .checksum = false});
    EXPECT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), ERR_FAIL);
    EXPECT_NE(op.LastError().find("s.sha256"), std::string::npos) << op.LastError();
    EXPECT_EQ(Snapshot(dir_), before);
}

TEST_F(SplitOverOlderSet, FailureLeavesTheOlderSetAsItWas) {
    const auto before = Snapshot(dir_);
    progress.onAdvance = [&](int call, std::uint64_t) {
        if (call == 2) {
            ASSERT_EQ(test::Truncate(Path("s"), 15), 0);
        }
    };
    EXPECT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), ERR_FAIL);
    auto after = Snapshot(dir_);
    after.erase("s");
    auto expected = before;
    expected.erase("s");
    EXPECT_EQ(after, expected);
}

// ---------------------------------------------------------------------------------------------
// The joiner.

class Join : public SplitJoin {
protected:
    // Writes member `i` of the set with base `base` by hand.
    void WriteMember(const std::string& base, std::uint8_t i, std::uint8_t last, const Bytes& payload) {
        WriteFile(Member(base, i), MemberBytes(last, i, payload));
    }
};

TEST_F(Join, MissingMemberIsReportedAndNothingIsLeftBehind) {
    MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), 0);
    ASSERT_TRUE(test::fs::remove(Member("s", 1)));
    const auto before = Snapshot(dir_);
    EXPECT_EQ(op.FileJoin(Member("s", 2).c_str(), Path("o").c_str()), ERR_UNIT_MISSING);
    EXPECT_NE(op.LastError().find("s.fs01"), std::string::npos) << op.LastError();
    EXPECT_EQ(Snapshot(dir_), before);
}

// A name with a control character in it is shown escaped in the reason a split or a join gives,
// so that it cannot start a new line or colour a terminal's text; Windows takes no such names.
class ControlCharacterName : public Join, public ::testing::WithParamInterface<const char*> {};

bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; });
}

TEST_P(ControlCharacterName, IsEscapedInTheReasonOfAFailedSplit) {
#if defined(_WIN32)
    GTEST_SKIP() << "no control characters in Windows names";
#endif
    const std::string name = GetParam();
    MakeSource(name, 30);
    test::fs::create_directories(Member(name, 1)); // where a member is to go
    EXPECT_NE(op.Tarvosk(Path(name).c_str(), dir_.string().c_str(), 10), 0);
    EXPECT_NE(op.LastError().find(msg::Quoted(Member(name, 1))), std::string::npos) << op.LastError();
    EXPECT_FALSE(HasControlCharacter(op.LastError())) << op.LastError();
}

TEST_P(ControlCharacterName, IsEscapedInTheReasonOfAFailedJoin) {
#if defined(_WIN32)
    GTEST_SKIP() << "no control characters in Windows names";
#endif
    const std::string name = GetParam();
    MakeSource(name, 30);
    ASSERT_EQ(op.Tarvosk(Path(name).c_str(), dir_.string().c_str(), 10), 0) << op.LastError();
    ASSERT_TRUE(test::fs::remove(Member(name, 1)));
    EXPECT_EQ(op.FileJoin(Member(name, 0).c_str(), Path("o").c_str()), ERR_UNIT_MISSING);
    EXPECT_NE(op.LastError().find(msg::Quoted(Member(name, 1))), std::string::npos) << op.LastError();
    EXPECT_FALSE(HasControlCharacter(op.LastError())) << op.LastError();
}

INSTANTIATE_TEST_SUITE_P(Names, ControlCharacterName, ::testing::Values("a\nb", "\x1b[31mred", "tab\there"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                             return std::string(row.index == 0   ? "newline"
                                                : row.index == 1 ? "escape"
                                                                 : "tab");
                         });

// Every member is opened before the first byte is copied: a name removed afterwards does not
// take the data away from the join.
TEST_F(Join, MemberRemovedDuringTheJoinIsStillReadWhole) {
    const Bytes src = MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), 0);
    progress.Clear();
    progress.onAdvance = [&](int call, std::uint64_t) {
        if (call == 1) {
            test::fs::remove(Member("s", 2));
        }
    };
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), Path("o").c_str()), 2) << op.LastError();
    EXPECT_TRUE(ReadFile(Path("o")) == src);
}

TEST_F(Join, MemberCutShortDuringTheJoinFailsAndKeepsTheOldOutput) {
    MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), 0);
    WriteFile(Path("o"), Bytes(100, 0x11));
    progress.Clear();
    progress.onAdvance = [&](int call, std::uint64_t) {
        if (call == 1) {
            ASSERT_EQ(test::Truncate(Member("s", 2), 6), 0);
        }
    };
    const auto before = Snapshot(dir_);
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), Path("o").c_str()), ERR_FAIL);
    EXPECT_NE(op.LastError().find("s.fs02"), std::string::npos) << op.LastError();
    auto after = Snapshot(dir_);
    after.erase("s.fs02");
    auto expected = before;
    expected.erase("s.fs02");
    EXPECT_EQ(after, expected);
}

TEST_F(Join, FileThatIsNotAUnitFileFailsAndLeavesNoFile) {
    const std::pair<const char*, Bytes> cases[] = {
        {"wrong signature", Bytes{0xDD, 0xCC, 0, 0, 1, 2}},
        {"too short", Bytes{0xCC, 0xDD, 0}},
        {"empty", Bytes{}},
    };
    for (const auto& [label, bytes] : cases) {
        WriteFile(Path("f.fs00"), bytes);
        EXPECT_EQ(op.FileJoin(Path("f.fs00").c_str(), Path("o").c_str()), ERR_FAIL) << label;
        EXPECT_NE(op.LastError().find("f.fs00"), std::string::npos) << label << ": " << op.LastError();
        EXPECT_EQ(Entries(), std::vector<std::string>{"f.fs00"}) << label;
    }
}

TEST_F(Join, ExistingOutputIsReplacedOnSuccess) {
    const Bytes src = MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), 0);
    WriteFile(Path("o"), Bytes(1000, 0x11));
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), Path("o").c_str()), 2);
    EXPECT_TRUE(ReadFile(Path("o")) == src);
    EXPECT_TRUE(op.LastJoin().replaced);
    EXPECT_FALSE(op.LastJoin().inPlace);
    EXPECT_TRUE(test::RunFiles(dir_).empty());
}

TEST_F(Join, ExistingOutputIsKeptWhenReplacingIsNotAllowed) {
    MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), 0);
    WriteFile(Path("o"), Bytes(1000, 0x11));
    const auto before = Snapshot(dir_);
    op.SetJoinOptions(JoinOptions{.replace = false, .verify = false, .useSidecar = true});
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), Path("o").c_str()), ERR_FAIL);
    EXPECT_EQ(Snapshot(dir_), before);
}

TEST_F(Join, FailedJoinLeavesAnExistingOutputAsItWas) {
    MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), 0);
    ASSERT_TRUE(test::fs::remove(Member("s", 2)));
    const Bytes old(1000, 0x11);
    WriteFile(Path("o"), old);
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), Path("o").c_str()), ERR_UNIT_MISSING);
    EXPECT_TRUE(ReadFile(Path("o")) == old);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"o", "s", "s.fs00", "s.fs01"}));
}

TEST_F(Join, OutputThatIsAMemberIsRefusedBeforeAnythingIsWritten) {
    MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), 0);
    ASSERT_EQ(test::HardLink(Member("s", 2), Path("hardlink")), 0);
#if !defined(_WIN32) // symbolic links need a privilege on Windows
    ASSERT_EQ(::symlink(Member("s", 0).c_str(), Path("symlink").c_str()), 0);
#endif
    const auto before = Snapshot(dir_);

    const std::pair<std::string, std::string> cases[] = {
        {"the chosen member itself", Member("s", 1)},
        {"another member by its own name", Member("s", 2)},
        {"a member reached through another directory name", Path(".") + "/s.fs00"},
        {"a hard link to a member", Path("hardlink")},
#if !defined(_WIN32)
        {"a symbolic link to a member", Path("symlink")},
#endif
    };
    for (const auto& [label, out] : cases) {
        EXPECT_EQ(op.FileJoin(Member("s", 1).c_str(), out.c_str()), ERR_FAIL) << label;
        EXPECT_EQ(Snapshot(dir_), before) << label;
    }
}

TEST_F(Join, OutputThatIsADirectoryFailsAndLeavesNothing) {
    MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), 0);
    test::fs::create_directory(Path("o"));
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), Path("o").c_str()), ERR_FAIL);
    EXPECT_TRUE(test::fs::is_directory(Path("o")));
    EXPECT_TRUE(test::fs::is_empty(Path("o")));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"o", "s", "s.fs00", "s.fs01", "s.fs02"}));
}

TEST_F(Join, OutputInAMissingDirectoryFails) {
    MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), 0);
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), Path("nowhere/o").c_str()), ERR_FAIL);
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), ""), ERR_FAIL);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"s", "s.fs00", "s.fs01", "s.fs02"}));
}

TEST_F(Join, ChosenMemberThatCannotBeOpenedFails) {
    EXPECT_EQ(op.FileJoin(Path("nothing.fs00").c_str(), Path("o").c_str()), ERR_FAIL);
    EXPECT_NE(op.LastError().find("nothing.fs00"), std::string::npos) << op.LastError();
    test::fs::create_directory(Path("dir.fs00"));
    EXPECT_EQ(op.FileJoin(Path("dir.fs00").c_str(), Path("o").c_str()), ERR_FAIL);
    EXPECT_NE(op.LastError().find(std::strerror(EISDIR)), std::string::npos) << op.LastError();
    EXPECT_FALSE(test::fs::exists(Path("o")));
}

TEST_F(SplitJoin, GetFileLenMeasuresRegularFilesOnly) {
    MakeSource("s", 12345);
    EXPECT_EQ(op.GetFileLen(Path("s").c_str()), 12345);
    WriteFile(Path("empty"), Bytes{});
    EXPECT_EQ(op.GetFileLen(Path("empty").c_str()), 0);
    EXPECT_EQ(op.GetFileLen(Path("missing").c_str()), -1);
    EXPECT_EQ(op.GetFileLen(nullptr), -1);
#if !defined(_WIN32) // no named pipes in the file system on Windows
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(op.GetFileLen(Path("fifo").c_str()), -1); // and does not wait for a writer
#endif
}

// ---------------------------------------------------------------------------------------------
// Damaged sets: a join checks every member before it writes anything. A split of 30 bytes in
// units of 10 (s.fs00 … s.fs02) is damaged as a copy to a stick or a careless hand would damage
// it; the join then fails with the right result, names the member, writes nothing, and the
// existing output "o" stays byte for byte.

class DamagedSet : public Join {
public:
    void SetUp() override {
        Join::SetUp();
        src_ = MakeSource("s", 30);
        ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), 0);
        WriteFile(Path("o"), Bytes(64, 0x42));
    }
    using Join::Member;
    using Join::Path;
    // Rewrites bytes of member `i` from `offset` on.
    void Patch(std::uint64_t i, std::size_t offset, const Bytes& bytes) {
        Bytes m = ReadFile(Member("s", i));
        ASSERT_LE(offset + bytes.size(), m.size());
        std::copy(bytes.begin(), bytes.end(), m.begin() + static_cast<long>(offset));
        WriteFile(Member("s", i), m);
    }
    Bytes src_;
};

struct DamageCase {
    const char* label;
    void (*damage)(DamagedSet& set);
    std::uint64_t chosen;    // the member the join is asked about
    int result;              // what FileJoin returns
    const char* member;      // the member LastError names
    const char* reason = ""; // and what else it must say
};

// A symbolic link `link` to `target` (the case that needs it is skipped on Windows).
void LinkTo(const std::string& target, const std::string& link) {
#if defined(_WIN32)
    (void)target;
    (void)link;
#else
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
#endif
}

class DamagedSetTest : public DamagedSet, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedSetTest, JoinRefusesAndWritesNothing) {
    const DamageCase& c = GetParam();
#if defined(_WIN32)
    if (std::string(c.label) == "MemberIsASymbolicLinkToTheOutput") {
        GTEST_SKIP() << "symbolic links need a privilege on Windows";
    }
#endif
    c.damage(*this);
    const auto before = Snapshot(dir_);
    EXPECT_EQ(op.FileJoin(Member("s", c.chosen).c_str(), Path("o").c_str()), c.result);
    EXPECT_NE(op.LastError().find(c.member), std::string::npos) << op.LastError();
    EXPECT_NE(op.LastError().find(c.reason), std::string::npos) << op.LastError();
    EXPECT_EQ(Snapshot(dir_), before);
    EXPECT_EQ(progress.Count(RecordingProgress::Event::Kind::End), 1); // the split's only
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedSetTest,
    ::testing::Values(
        // An interrupted copy: a middle member lost its end.
        DamageCase{"TruncatedMiddleMember",
                   [](DamagedSet& fx) { ASSERT_EQ(test::Truncate(fx.Member("s", 1), 9), 0); }, 0, ERR_FAIL,
                   "s.fs01"},
        DamageCase{"TwoMembersSwapped",
                   [](DamagedSet& fx) {
                       const Bytes m0 = ReadFile(fx.Member("s", 0));
                       WriteFile(fx.Member("s", 0), ReadFile(fx.Member("s", 1)));
                       WriteFile(fx.Member("s", 1), m0);
                   },
                   2, ERR_FAIL, "s.fs00"},
        DamageCase{"MemberCopiedOverAnother",
                   [](DamagedSet& fx) { WriteFile(fx.Member("s", 2), ReadFile(fx.Member("s", 0))); }, 0,
                   ERR_FAIL, "s.fs02"},
        // A member's own index byte that does not match its place.
        DamageCase{"IndexByteWrong", [](DamagedSet& fx) { fx.Patch(1, 3, Bytes{9}); }, 0, ERR_FAIL, "s.fs01"},
        DamageCase{"LaterMemberNamesAnotherLastIndex", [](DamagedSet& fx) { fx.Patch(1, 2, Bytes{3}); }, 0,
                   ERR_FAIL, "s.fs01"},
        DamageCase{"LaterMemberNamesASmallerLastIndex", [](DamagedSet& fx) { fx.Patch(1, 2, Bytes{1}); }, 0,
                   ERR_FAIL, "s.fs01"},
        // The chosen member says the set ends earlier: the others disagree.
        DamageCase{"ChosenMemberNamesASmallerLastIndex", [](DamagedSet& fx) { fx.Patch(0, 2, Bytes{1}); }, 0,
                   ERR_FAIL, "s.fs01"},
        // The chosen member says the set goes on: a member is missing.
        DamageCase{"ChosenMemberNamesALargerLastIndex", [](DamagedSet& fx) { fx.Patch(0, 2, Bytes{3}); }, 0,
                   ERR_UNIT_MISSING, "s.fs03"},
        DamageCase{"HeaderOnlyMiddleMember",
                   [](DamagedSet& fx) { WriteFile(fx.Member("s", 1), MemberBytes(2, 1, {})); }, 0, ERR_FAIL,
                   "s.fs01"},
        DamageCase{"HeaderOnlyLastMember",
                   [](DamagedSet& fx) { WriteFile(fx.Member("s", 2), MemberBytes(2, 2, {})); }, 0, ERR_FAIL,
                   "s.fs02"},
        DamageCase{"LastMemberLongerThanTheOthers",
                   [](DamagedSet& fx) { WriteFile(fx.Member("s", 2), MemberBytes(2, 2, Bytes(11, 1))); }, 0,
                   ERR_FAIL, "s.fs02"},
        DamageCase{"MiddleMemberLongerThanTheFirst",
                   [](DamagedSet& fx) { WriteFile(fx.Member("s", 1), MemberBytes(2, 1, Bytes(11, 1))); }, 0,
                   ERR_FAIL, "s.fs01"},
        DamageCase{"LaterMemberWithoutSignature", [](DamagedSet& fx) { fx.Patch(1, 0, Bytes{0x00}); }, 0,
                   ERR_FAIL, "s.fs01"},
        DamageCase{"LaterMemberShorterThanAHeader",
                   [](DamagedSet& fx) {
                       WriteFile(fx.Member("s", 1), Bytes{0xCC, 0xDD});
                   },
                   0, ERR_FAIL, "s.fs01"},
        // The chosen file names a place outside the set its header describes: it belongs to
        // another set, whatever members of its base name are there.
        DamageCase{"ChosenFileFromAnotherSet",
                   [](DamagedSet& fx) { WriteFile(fx.Member("s", 5), MemberBytes(2, 5, Bytes(10, 7))); }, 5,
                   ERR_FAIL, "s.fs05"},
        // The chosen file's header is right, but it is not the file at its place.
        DamageCase{"ChosenFileIsACopyUnderAnotherName",
                   [](DamagedSet& fx) { WriteFile(fx.Member("s", 9), ReadFile(fx.Member("s", 1))); }, 9,
                   ERR_FAIL, "s.fs09"},
        DamageCase{"MemberMissing", [](DamagedSet& fx) { ASSERT_TRUE(test::fs::remove(fx.Member("s", 1))); },
                   0, ERR_UNIT_MISSING, "s.fs01"},
        // Something else under a member's name is there: not missing, but no member.
        DamageCase{"MemberIsADirectory",
                   [](DamagedSet& fx) {
                       ASSERT_TRUE(test::fs::remove(fx.Member("s", 1)));
                       test::fs::create_directory(fx.Member("s", 1));
                   },
                   0, ERR_FAIL, "s.fs01", "Is a directory"},
        // A member that leads to the output itself (here a copy of the member, so that the set
        // would pass every other check): the join would read what it writes.
        DamageCase{"MemberIsASymbolicLinkToTheOutput",
                   [](DamagedSet& fx) {
                       WriteFile(fx.Path("o"), ReadFile(fx.Member("s", 1)));
                       ASSERT_TRUE(test::fs::remove(fx.Member("s", 1)));
                       LinkTo(fx.Path("o"), fx.Member("s", 1));
                   },
                   0, ERR_FAIL, "s.fs01"}),
    test::LabelName());

// A set a split wrote joins from whatever member, and a set as small as the rules allow joins.
TEST_F(Join, SmallestMembersTheRulesAllowJoin) {
    WriteMember("b", 0, 2, Bytes{1, 2});
    WriteMember("b", 1, 2, Bytes{3, 4});
    WriteMember("b", 2, 2, Bytes{5}); // the last: at least one byte, at most the others' length
    EXPECT_EQ(op.FileJoin(Member("b", 1).c_str(), Path("o").c_str()), 2) << op.LastError();
    EXPECT_EQ(ReadFile(Path("o")), (Bytes{1, 2, 3, 4, 5}));
}

// ---------------------------------------------------------------------------------------------
// What a written file keeps of itself: new files take their permissions from what they were
// made of; a replaced output keeps its permissions, owner and group, stays the file its links
// lead to, and is written in place where it cannot be replaced by a new file.

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class Identity : public SplitJoin {
public:
    void SetUp() override {
        SplitJoin::SetUp();
        src_ = MakeSource("s", 30);
        ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 10), 0);
        test::fs::create_directory(Path("out"));
    }
    void TearDown() override {
        if (immutable_) {
            SetImmutable(Path("out"), false);
        }
    }
    // Makes the output folder one where no file can be created; false (with the reason) when
    // this file system or process cannot.
    bool MakeOutFolderImmutable() {
        if (const int err = SetImmutable(Path("out"), true)) {
            skipReason_ = std::string("the immutable attribute cannot be set here: ") + std::strerror(err);
            return false;
        }
        immutable_ = true;
        return true;
    }
    void Chmod(const std::string& name, unsigned mode) {
        test::fs::permissions(Path(name), static_cast<test::fs::perms>(mode));
    }

    using SplitJoin::Member;
    using SplitJoin::op;
    using SplitJoin::Path;
    Bytes src_;
    std::string skipReason_;
    std::string target_ = "out/o"; // the file that must hold the data afterwards
    ino_t inode_ = 0;              // that file's inode before, when it must stay the same file

private:
    bool immutable_ = false;
};

struct IdentityCase {
    const char* label;
    enum class Run { Split, Join } run;
    // Prepares the files; false when the case cannot run here (skipReason_ says why).
    bool (*arrange)(Identity& t);
    bool verify;
    bool ok;      // whether the run succeeds
    bool inPlace; // for a join that succeeds: written into the existing file
    void (*check)(Identity& t);
};

class IdentityTest : public Identity, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, WrittenFileKeepsWhatItMust) {
    const IdentityCase& c = GetParam();
#if defined(_WIN32)
    // What is left of these on Windows: another name of the file (a hard link).
    if (!std::set<std::string>{"HardLinkedOutputIsWrittenInPlace",
                               "VerifiedJoinOfAHardLinkedOutputIsWrittenInPlace"}
             .contains(c.label)) {
        GTEST_SKIP()
            << "permission bits, owners, symbolic links and the immutable attribute are POSIX matters";
    }
#endif
    if (!c.arrange(*this)) {
        GTEST_SKIP() << skipReason_;
    }
    const auto outBefore = Snapshot(Path("out"));
    if (c.run == IdentityCase::Run::Split) {
        op.SetSplitOptions(SplitOptions{.replace = true, .verify = c.verify, .checksum = false});
        ASSERT_EQ(op.Tarvosk(Path("out/n").c_str(), Path("out").c_str(), 10), c.ok ? 0 : ERR_FAIL)
            << op.LastError();
    } else {
        op.SetJoinOptions(JoinOptions{.replace = true, .verify = c.verify, .useSidecar = true});
        const int r = op.FileJoin(Member("s", 2).c_str(), Path("out/o").c_str());
        if (!c.ok) {
            EXPECT_EQ(r, ERR_FAIL);
            EXPECT_EQ(Snapshot(Path("out")), outBefore);
            c.check(*this);
            return;
        }
        ASSERT_EQ(r, 2) << op.LastError();
        EXPECT_EQ(op.LastJoin().inPlace, c.inPlace);
        EXPECT_TRUE(ReadFile(Path(target_)) == src_);
        if (inode_ != 0) {
            struct stat st {};
            ASSERT_EQ(::stat(Path(target_).c_str(), &st), 0);
            EXPECT_EQ(st.st_ino, inode_) << "not the same file any more";
        }
    }
    EXPECT_TRUE(test::RunFiles(Path("out")).empty());
    c.check(*this);
}

// A symbolic link `link` to `target` (names in the test's folder); false with the reason where
// that cannot be made.
bool Symlink(Identity& fx, const std::string& target, const std::string& link) {
#if defined(_WIN32)
    (void)target;
    (void)link;
    fx.skipReason_ = "symbolic links need a privilege on Windows";
    return false;
#else
    return ::symlink(fx.Path(target).c_str(), fx.Path(link).c_str()) == 0;
#endif
}

bool GiveOutputToAnotherOwner(Identity& fx) {
#if defined(_WIN32)
    fx.skipReason_ = "no owners and groups on Windows";
    return false;
#else
    if (::geteuid() != 0) {
        fx.skipReason_ = "only root can give a file to another owner";
        return false;
    }
    WriteFile(fx.Path("out/o"), Bytes(100, 1));
    return ::chown(fx.Path("out/o").c_str(), 1234, 5678) == 0;
#endif
}

bool GiveMemberToAnotherOwner(Identity& fx) {
    WriteFile(fx.Path("out/n"), test::RandomBytes(25));
    WriteFile(fx.Path("out/n.fs01"), Bytes(7, 1));
#if defined(_WIN32)
    fx.skipReason_ = "no owners and groups on Windows";
    return false;
#else
    if (::geteuid() != 0) {
        fx.skipReason_ = "only root can give a file to another owner";
        return false;
    }
    return ::chown(fx.Path("out/n.fs01").c_str(), 1234, 5678) == 0;
#endif
}

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityTest,
    ::testing::Values(
        // New members: the source's permission bits, readable and writable by their owner, and
        // nothing beyond the permission bits.
        IdentityCase{"SplitOfA0600Source", IdentityCase::Run::Split,
                     [](Identity& fx) {
                         WriteFile(fx.Path("out/n"), test::RandomBytes(25));
                         fx.Chmod("out/n", 0600);
                         return true;
                     },
                     false, true, false,
                     [](Identity& fx) {
                         for (int i = 0; i < 3; ++i) {
                             EXPECT_EQ(ModeOf(MemberPath(fx.Path("out/n"), i)), 0600U) << i;
                         }
                     }},
        IdentityCase{"SplitOfAReadOnlySource", IdentityCase::Run::Split,
                     [](Identity& fx) {
                         WriteFile(fx.Path("out/n"), test::RandomBytes(25));
                         fx.Chmod("out/n", 0444);
                         return true;
                     },
                     true, true, false,
                     [](Identity& fx) {
                         for (int i = 0; i < 3; ++i) {
                             EXPECT_EQ(ModeOf(MemberPath(fx.Path("out/n"), i)), 0644U) << i;
                         }
                     }},
        IdentityCase{"SplitOfASetuidProgram", IdentityCase::Run::Split,
                     [](Identity& fx) {
                         WriteFile(fx.Path("out/n"), test::RandomBytes(25));
                         fx.Chmod("out/n", 04755);
                         return true;
                     },
                     false, true, false,
                     [](Identity& fx) {
                         for (int i = 0; i < 3; ++i) {
                             EXPECT_EQ(ModeOf(MemberPath(fx.Path("out/n"), i)), 0755U) << i;
                         }
                     }},
        // A new joined file: the permission bits of the member chosen (here the last, which
        // differ from the first's), readable and writable by its owner, whatever the umask.
        IdentityCase{"NewOutputTakesTheChosenMembersMode", IdentityCase::Run::Join,
                     [](Identity& fx) {
                         fx.Chmod("s.fs00", 0644);
                         fx.Chmod("s.fs01", 0644);
                         fx.Chmod("s.fs02", 0440);
                         return true;
                     },
                     false, true, false,
                     [](Identity& fx) {
                         EXPECT_EQ(ModeOf(fx.Path("out/o")), 0640U);
                     }},
        IdentityCase{"ReplacedOutputKeepsItsMode", IdentityCase::Run::Join,
                     [](Identity& fx) {
                         WriteFile(fx.Path("out/o"), Bytes(100, 1));
                         fx.Chmod("out/o", 0600);
                         return true;
                     },
                     false, true, false,
                     [](Identity& fx) {
                         EXPECT_EQ(ModeOf(fx.Path("out/o")), 0600U);
                     }},
        IdentityCase{"ReplacedOutputKeepsItsOwnerAndGroup", IdentityCase::Run::Join, GiveOutputToAnotherOwner,
                     false, true, false,
                     [](Identity& fx) {
                         struct stat st {};
                         ASSERT_EQ(::stat(fx.Path("out/o").c_str(), &st), 0);
                         EXPECT_EQ(st.st_uid, 1234U);
                         EXPECT_EQ(st.st_gid, 5678U);
                     }},
        // The link stays a link; its target, in another folder, receives the data and keeps its
        // permissions.
        IdentityCase{"SymbolicLinkOutputIsWrittenThrough", IdentityCase::Run::Join,
                     [](Identity& fx) {
                         test::fs::create_directory(fx.Path("elsewhere"));
                         WriteFile(fx.Path("elsewhere/t"), Bytes(100, 1));
                         fx.Chmod("elsewhere/t", 0640);
                         fx.target_ = "elsewhere/t";
                         return Symlink(fx, "elsewhere/t", "out/o");
                     },
                     false, true, false,
                     [](Identity& fx) {
                         EXPECT_TRUE(test::fs::is_symlink(fx.Path("out/o")));
                         EXPECT_EQ(test::fs::read_symlink(fx.Path("out/o")).string(), fx.Path("elsewhere/t"));
                         EXPECT_EQ(ModeOf(fx.Path("elsewhere/t")), 0640U);
                         EXPECT_EQ(fx.op.LastJoin().written, fx.Path("elsewhere/t"));
                         EXPECT_EQ(test::Entries(fx.Path("elsewhere")), std::vector<std::string>{"t"});
                     }},
        IdentityCase{"DanglingSymbolicLinkOutputIsRefused", IdentityCase::Run::Join,
                     [](Identity& fx) { return Symlink(fx, "nowhere", "out/o"); }, false, false, false,
                     [](Identity& fx) {
                         EXPECT_FALSE(test::fs::exists(fx.Path("nowhere")));
                     }},
        // Another name of the file would keep the old data after a rename: it is written in
        // place, and both names show the new data.
        IdentityCase{"HardLinkedOutputIsWrittenInPlace", IdentityCase::Run::Join,
                     [](Identity& fx) {
                         WriteFile(fx.Path("out/o"), Bytes(100, 1));
                         fx.inode_ = InodeOf(fx.Path("out/o"));
                         return test::HardLink(fx.Path("out/o"), fx.Path("out/other-name")) == 0;
                     },
                     false, true, true,
                     [](Identity& fx) {
                         EXPECT_TRUE(ReadFile(fx.Path("out/other-name")) == fx.src_);
                     }},
        // Written in place, a failure or a kill would cut the file: without a temporary beside it
        // (and the backup of its older content) it is not replaced at all.
        IdentityCase{"OutputInAFolderWithoutRoomForATemporaryIsRefused", IdentityCase::Run::Join,
                     [](Identity& fx) {
                         WriteFile(fx.Path("out/o"), Bytes(100, 1));
                         fx.Chmod("out/o", 0604);
                         return fx.MakeOutFolderImmutable();
                     },
                     false, false, false,
                     [](Identity& fx) {
                         EXPECT_NE(fx.op.LastError().find("无法安全地替换"), std::string::npos)
                             << fx.op.LastError();
                         EXPECT_TRUE(ReadFile(fx.Path("out/o")) == Bytes(100, 1));
                     }},
        // The joined data is complete in a temporary before the file is written into: it is read
        // back from there, and the file once more after the copy.
        IdentityCase{"VerifiedJoinOfAHardLinkedOutputIsWrittenInPlace", IdentityCase::Run::Join,
                     [](Identity& fx) {
                         WriteFile(fx.Path("out/o"), Bytes(100, 1));
                         fx.inode_ = InodeOf(fx.Path("out/o"));
                         return test::HardLink(fx.Path("out/o"), fx.Path("out/other-name")) == 0;
                     },
                     true, true, true,
                     [](Identity& fx) {
                         EXPECT_TRUE(ReadFile(fx.Path("out/other-name")) == fx.src_);
                         EXPECT_TRUE(fx.op.LastJoin().verified);
                     }},
        IdentityCase{"VerifiedJoinIntoAFolderWithoutRoomForATemporaryIsRefused", IdentityCase::Run::Join,
                     [](Identity& fx) {
                         WriteFile(fx.Path("out/o"), Bytes(100, 1));
                         return fx.MakeOutFolderImmutable();
                     },
                     true, false, false,
                     [](Identity& fx) {
                         EXPECT_NE(fx.op.LastError().find("out/o"), std::string::npos);
                     }},
        // A member replaced by a split keeps what the join keeps of its output: its permissions,
        // its owner, and a symbolic link stays a link whose target gets the data.
        IdentityCase{"ReplacedMemberKeepsItsMode", IdentityCase::Run::Split,
                     [](Identity& fx) {
                         WriteFile(fx.Path("out/n"), test::RandomBytes(25));
                         fx.Chmod("out/n", 0644);
                         WriteFile(fx.Path("out/n.fs01"), Bytes(7, 1));
                         fx.Chmod("out/n.fs01", 0640);
                         return true;
                     },
                     false, true, false,
                     [](Identity& fx) {
                         EXPECT_EQ(ModeOf(fx.Path("out/n.fs00")), 0644U);
                         EXPECT_EQ(ModeOf(fx.Path("out/n.fs01")), 0640U);
                         EXPECT_EQ(ModeOf(fx.Path("out/n.fs02")), 0644U);
                     }},
        IdentityCase{"ReplacedMemberKeepsItsOwnerAndGroup", IdentityCase::Run::Split,
                     GiveMemberToAnotherOwner, false, true, false,
                     [](Identity& fx) {
                         struct stat st {};
                         ASSERT_EQ(::stat(fx.Path("out/n.fs01").c_str(), &st), 0);
                         EXPECT_EQ(st.st_uid, 1234U);
                         EXPECT_EQ(st.st_gid, 5678U);
                         ASSERT_EQ(::stat(fx.Path("out/n.fs00").c_str(), &st), 0);
                         EXPECT_EQ(st.st_uid, 0U) << "a new member is the running user's (root)";
                     }},
        IdentityCase{"MemberThatIsASymbolicLinkStaysOne", IdentityCase::Run::Split,
                     [](Identity& fx) {
                         fx.src_ = test::RandomBytes(25);
                         WriteFile(fx.Path("out/n"), fx.src_);
                         test::fs::create_directory(fx.Path("elsewhere"));
                         WriteFile(fx.Path("elsewhere/t"), Bytes(7, 1));
                         fx.Chmod("elsewhere/t", 0600);
                         return Symlink(fx, "elsewhere/t", "out/n.fs01");
                     },
                     false, true, false,
                     [](Identity& fx) {
                         EXPECT_TRUE(test::fs::is_symlink(fx.Path("out/n.fs01")));
                         EXPECT_EQ(test::fs::read_symlink(fx.Path("out/n.fs01")).string(),
                                   fx.Path("elsewhere/t"));
                         const Bytes payload(fx.src_.begin() + 10, fx.src_.begin() + 20);
                         EXPECT_TRUE(ReadFile(fx.Path("elsewhere/t")) == MemberBytes(2, 1, payload));
                         EXPECT_EQ(ModeOf(fx.Path("elsewhere/t")), 0600U);
                         EXPECT_EQ(test::Entries(fx.Path("elsewhere")), std::vector<std::string>{"t"});
                         // The set joins back through the link.
                         EXPECT_EQ(fx.op.FileJoin(fx.Path("out/n.fs00").c_str(), fx.Path("joined").c_str()),
                                   2);
                         EXPECT_TRUE(ReadFile(fx.Path("joined")) == fx.src_);
                     }}),
    test::LabelName());

} // namespace
} // namespace quellmar
