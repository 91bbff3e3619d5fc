#include "engine/cfgfileop.h"
#include "testutil.h"
#include "engine/unitfile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace quellmar {
namespace {

using test::PrintTo;

using test::Bytes;
using test::ReadFile;
using test::RecordingProgress;
using test::WriteFile;

constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t kBuf = 10 * MiB;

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

struct RoundTrip {
    const char* label;
    std::int64_t srcLen;
    std::int64_t unitSize;
};

class RoundTripTest : public SplitJoin, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, SplitThenJoinFromAnyMemberGivesTheSourceBack) {
    const RoundTrip& c = GetParam();
    const Bytes source = MakeSource("src.bin", static_cast<std::size_t>(c.srcLen));
    const auto count =
        UnitCount(static_cast<std::uint64_t>(c.srcLen), static_cast<std::uint64_t>(c.unitSize));

    ASSERT_EQ(op.Tarvosk(Path("src.bin").c_str(), dir_.c_str(), c.unitSize), 0) << op.LastError();

    // Every member: its header, then its run of the source.
    for (std::uint64_t i = 0; i < count; ++i) {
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

    for (const std::uint64_t chosen : {std::uint64_t{0}, count / 2, count - 1}) {
        const std::string out = Path("joined-" + std::to_string(chosen));
        EXPECT_EQ(op.FileJoin(Member("src.bin", chosen).c_str(), out.c_str()), static_cast<int>(count - 1))
            << op.LastError();
        EXPECT_TRUE(ReadFile(out) == source) << "joined from member " << chosen;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RoundTripTest,
    ::testing::Values(RoundTrip{"OneByte", 1, 1}, RoundTrip{"UnitEqualsSource", 1000, 1000},
                      RoundTrip{"Remainder", 250, 100}, RoundTrip{"ExactMultiple", 300, 100},
                      RoundTrip{"OneOverMultiple", 301, 100}, RoundTrip{"OneUnderMultiple", 299, 100},
                      RoundTrip{"MaximumMembers", 256 * 3, 3},
                      RoundTrip{"UnitOneUnderBuffer", kBuf + 7, kBuf - 1},
                      RoundTrip{"UnitEqualsBuffer", 2 * kBuf + 1, kBuf},
                      RoundTrip{"UnitOneOverBuffer", 2 * kBuf + 5, kBuf + 1},
                      RoundTrip{"UnitOfOneAndAHalfBuffers", 40 * MiB, 15 * MiB}),
    test::LabelName());

// ---------------------------------------------------------------------------------------------
// The splitter.

TEST_F(SplitJoin, HeadersAndPayloadSizesOfAThreeMemberSet) {
    MakeSource("a.bin", 250);
    ASSERT_EQ(op.Tarvosk(Path("a.bin").c_str(), dir_.c_str(), 100), 0);
    const std::size_t sizes[] = {104, 104, 54};
    for (std::uint64_t i = 0; i < 3; ++i) {
        const Bytes m = ReadFile(Member("a.bin", i));
        EXPECT_EQ(m.size(), sizes[i]);
        EXPECT_EQ(Bytes(m.begin(), m.begin() + 4), (Bytes{0xCC, 0xDD, 0x02, static_cast<std::uint8_t>(i)}));
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"a.bin", "a.bin.fs00", "a.bin.fs01", "a.bin.fs02"}));
}

TEST_F(SplitJoin, NamesKeepEveryDotAndAFileWithoutExtensionWorks) {
    MakeSource("a.tar.gz", 30);
    MakeSource("data", 30);
    ASSERT_EQ(op.Tarvosk(Path("a.tar.gz").c_str(), dir_.c_str(), 10), 0);
    ASSERT_EQ(op.Tarvosk(Path("data").c_str(), dir_.c_str(), 10), 0);
    EXPECT_TRUE(test::fs::exists(Path("a.tar.gz.fs02")));
    EXPECT_TRUE(test::fs::exists(Path("data.fs02")));
    EXPECT_EQ(op.FileJoin(Path("data.fs01").c_str(), Path("data.out").c_str()), 2);
}

TEST_F(SplitJoin, DestinationWithTrailingSeparatorStillWorks) {
    const Bytes src = MakeSource("s", 20);
    test::fs::create_directory(Path("out"));
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), (Path("out") + "/").c_str(), 10), 0);
    EXPECT_EQ(ReadFile(Path("out/s.fs01")).size(), 14U);
}

TEST_F(SplitJoin, IndicesFromTenOnAreWrittenAfterFs0) {
    MakeSource("x", 12);
    ASSERT_EQ(op.Tarvosk(Path("x").c_str(), dir_.c_str(), 1), 0);
    EXPECT_TRUE(test::fs::exists(Path("x.fs010")));
    EXPECT_TRUE(test::fs::exists(Path("x.fs011")));
    EXPECT_FALSE(test::fs::exists(Path("x.fs10")));
    EXPECT_EQ(ReadFile(Path("x.fs011"))[3], 11);
}

TEST_F(SplitJoin, ExistingMemberIsOverwrittenNotAppendedTo) {
    MakeSource("s", 20);
    WriteFile(Member("s", 0), Bytes(500, 0x55));
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 10), 0);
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
    const auto before = Entries();
    EXPECT_EQ(op.Tarvosk(Path("src").c_str(), dest.c_str(), c.unitSize), ERR_FAIL);
    EXPECT_EQ(Entries(), before);
    EXPECT_FALSE(op.LastError().empty());
    EXPECT_EQ(progress.Count("end"), 0);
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
    EXPECT_EQ(op.Tarvosk(nullptr, dir_.c_str(), 5), ERR_FAIL);
    EXPECT_EQ(op.Tarvosk(Path("s").c_str(), nullptr, 5), ERR_FAIL);
    EXPECT_EQ(op.FileJoin(nullptr, Path("o").c_str()), ERR_FAIL);
    EXPECT_EQ(op.FileJoin(Path("s").c_str(), nullptr), ERR_FAIL);
}

TEST_F(SplitJoin, DirectoryIsNotASource) {
    test::fs::create_directory(Path("d"));
    EXPECT_EQ(op.Tarvosk(Path("d").c_str(), dir_.c_str(), 1), ERR_FAIL);
    EXPECT_FALSE(test::fs::exists(Path("d.fs00")));
    EXPECT_EQ(op.GetFileLen(Path("d").c_str()), -1);
}

TEST_F(SplitJoin, MemberThatIsALinkToTheSourceIsNotTruncated) {
    const Bytes src = MakeSource("s", 30);
    ASSERT_EQ(::symlink(Path("s").c_str(), Path("s.fs00").c_str()), 0);
    EXPECT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 10), ERR_FAIL);
    EXPECT_TRUE(ReadFile(Path("s")) == src);
}

// An older set of the same name: four members of other content.
class SplitOverOlderSet : public SplitJoin {
protected:
    void SetUp() override {
        SplitJoin::SetUp();
        for (std::uint8_t i = 0; i < 4; ++i) {
            Bytes member{0xCC, 0xDD, 3, i};
            const Bytes payload = test::RandomBytes(50, 100U + i);
            member.insert(member.end(), payload.begin(), payload.end());
            WriteFile(Member("s", i), member);
            old_.push_back(member);
        }
    }
    std::vector<Bytes> old_;
};

TEST_F(SplitOverOlderSet, SuccessReplacesTheMembersItWritesAndLeavesNothingElse) {
    const Bytes src = MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 10), 0) << op.LastError();
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), Path("o").c_str()), 2);
    EXPECT_TRUE(ReadFile(Path("o")) == src);
    EXPECT_TRUE(ReadFile(Member("s", 3)) == old_[3]); // not part of the new set: untouched
    EXPECT_EQ(Entries(), (std::vector<std::string>{"o", "s", "s.fs00", "s.fs01", "s.fs02", "s.fs03"}));
}

TEST_F(SplitOverOlderSet, FailureLeavesTheOlderSetAsItWas) {
    MakeSource("s", 30);
    progress.onPump = [&](int pump) {
        if (pump == 2) {
            ASSERT_EQ(::truncate(Path("s").c_str(), 15), 0);
        }
    };
    EXPECT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 10), ERR_FAIL);
    for (std::uint64_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(ReadFile(Member("s", i)) == old_[i]) << i;
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"s", "s.fs00", "s.fs01", "s.fs02", "s.fs03"}));
}

TEST_F(SplitJoin, FailedSplitLeavesOnlyWholeMembers) {
    const Bytes src = MakeSource("s", 30);
    progress.onPump = [&](int pump) {
        if (pump == 1) {
            ASSERT_EQ(::truncate(Path("s").c_str(), 15), 0);
        }
    };
    EXPECT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 10), ERR_FAIL);
    // The source shrinks while member 0 is written: member 0 is finished from the bytes it had
    // read, member 1 never is, so it never gets its name.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"s", "s.fs00"}));
    Bytes expected{0xCC, 0xDD, 2, 0};
    expected.insert(expected.end(), src.begin(), src.begin() + 10);
    EXPECT_TRUE(ReadFile(Member("s", 0)) == expected);
}

TEST_F(SplitJoin, ProgressIsOneStepPerBufferBetweenShowBeginAndEnd) {
    MakeSource("s", static_cast<std::size_t>(40 * MiB));
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 15 * MiB), 0);
    // 10 MiB buffers: each 15 MiB member is a 10 MiB and a 5 MiB copy, the last one 10 MiB.
    EXPECT_EQ(progress.calls, (std::vector<std::string>{"show", "begin 5", "step 1", "step 1", "step 1",
                                                        "step 1", "step 1", "end"}));
    EXPECT_EQ(progress.pumps, 5);
    EXPECT_EQ(progress.bytes, (std::vector<std::uint64_t>{10 * MiB, 15 * MiB, 25 * MiB, 30 * MiB, 40 * MiB}));
}

TEST_F(SplitJoin, SmallUnitsUseAUnitSizedBuffer) {
    MakeSource("s", 250);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 100), 0);
    EXPECT_EQ(progress.calls,
              (std::vector<std::string>{"show", "begin 3", "step 1", "step 1", "step 1", "end"}));
}

TEST_F(SplitJoin, SourceThatShrinksDuringTheSplitFails) {
    MakeSource("s", 300);
    progress.onPump = [&](int pump) {
        if (pump == 1) {
            ASSERT_EQ(::truncate(Path("s").c_str(), 150), 0);
        }
    };
    EXPECT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 100), ERR_FAIL);
    EXPECT_EQ(progress.Count("end"), 0);
}

TEST_F(SplitJoin, SourceThatGrowsDuringTheSplitFails) {
    MakeSource("s", 300);
    progress.onPump = [&](int pump) {
        if (pump == 1) {
            ASSERT_EQ(::truncate(Path("s").c_str(), 400), 0);
        }
    };
    EXPECT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 100), ERR_FAIL);
}

TEST_F(SplitJoin, OperationsStartedFromThePumpAreRefusedWhileOneRuns) {
    const Bytes src = MakeSource("s", 300);
    MakeSource("t", 300, 9);
    int nestedSplit = 0;
    int nestedJoin = 0;
    progress.onPump = [&](int pump) {
        if (pump == 1) {
            nestedSplit = op.Tarvosk(Path("t").c_str(), dir_.c_str(), 100);
            nestedJoin = op.FileJoin(Path("s.fs00").c_str(), Path("o").c_str());
        }
    };
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 100), 0);
    EXPECT_EQ(nestedSplit, ERR_FAIL);
    EXPECT_EQ(nestedJoin, ERR_FAIL);
    EXPECT_FALSE(test::fs::exists(Path("t.fs00")));
    EXPECT_FALSE(test::fs::exists(Path("o")));
    // Once the first has returned, the object works again.
    progress.onPump = nullptr;
    EXPECT_EQ(op.FileJoin(Member("s", 1).c_str(), Path("o").c_str()), 2);
    EXPECT_TRUE(ReadFile(Path("o")) == src);
}

// ---------------------------------------------------------------------------------------------
// The joiner.

class Join : public SplitJoin {
protected:
    // Writes member `i` of the set with base `base` by hand.
    void WriteMember(const std::string& base, std::uint8_t i, std::uint8_t last, const Bytes& payload) {
        Bytes bytes{0xCC, 0xDD, last, i};
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        WriteFile(Member(base, i), bytes);
    }
};

TEST_F(Join, ProgressIsOneStepPerMember) {
    MakeSource("s", 250);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 100), 0);
    progress.calls.clear();
    ASSERT_EQ(op.FileJoin(Member("s", 2).c_str(), Path("o").c_str()), 2);
    EXPECT_EQ(progress.calls,
              (std::vector<std::string>{"show", "begin 3", "step 1", "step 1", "step 1", "end"}));
}

TEST_F(Join, MissingMemberIsReportedAndNothingIsLeftBehind) {
    MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 10), 0);
    ASSERT_TRUE(test::fs::remove(Member("s", 1)));
    const auto before = Entries();
    EXPECT_EQ(op.FileJoin(Member("s", 2).c_str(), Path("o").c_str()), ERR_UNIT_MISSING);
    EXPECT_NE(op.LastError().find("s.fs01"), std::string::npos) << op.LastError();
    EXPECT_EQ(Entries(), before);
}

TEST_F(Join, MemberThatVanishesDuringTheJoinIsMissing) {
    MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 10), 0);
    progress.pumps = 0;
    progress.onPump = [&](int pump) {
        if (pump == 1) {
            test::fs::remove(Member("s", 2));
        }
    };
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), Path("o").c_str()), ERR_UNIT_MISSING);
    EXPECT_FALSE(test::fs::exists(Path("o")));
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
        EXPECT_EQ(Entries(), std::vector<std::string>{"f.fs00"}) << label;
    }
}

TEST_F(Join, LaterMemberWithABadHeaderFails) {
    WriteMember("b", 0, 1, Bytes(10, 1));
    WriteFile(Member("b", 1), Bytes{0x00, 0xDD, 1, 1, 5});
    EXPECT_EQ(op.FileJoin(Member("b", 0).c_str(), Path("o").c_str()), ERR_FAIL);
    EXPECT_FALSE(test::fs::exists(Path("o")));
}

TEST_F(Join, LoopBoundFollowsTheHeaderReadLast) {
    // Member 1 says the set ends at 1 although member 0 said 3: the join stops there.
    WriteMember("b", 0, 3, Bytes{1, 2});
    WriteMember("b", 1, 1, Bytes{3});
    WriteMember("b", 2, 3, Bytes{4});
    EXPECT_EQ(op.FileJoin(Member("b", 0).c_str(), Path("o").c_str()), 1);
    EXPECT_EQ(ReadFile(Path("o")), (Bytes{1, 2, 3}));

    // A larger last index extends the set.
    WriteMember("c", 0, 0, Bytes{1});
    WriteMember("c", 1, 2, Bytes{2});
    WriteMember("c", 2, 2, Bytes{3});
    EXPECT_EQ(op.FileJoin(Member("c", 0).c_str(), Path("o2").c_str()), 0);
    EXPECT_EQ(ReadFile(Path("o2")), (Bytes{1}));
    WriteMember("c", 0, 1, Bytes{1});
    EXPECT_EQ(op.FileJoin(Member("c", 0).c_str(), Path("o3").c_str()), 2);
    EXPECT_EQ(ReadFile(Path("o3")), (Bytes{1, 2, 3}));
}

TEST_F(Join, HeaderOnlyMemberContributesNothing) {
    WriteMember("h", 0, 2, Bytes{1});
    WriteMember("h", 1, 2, Bytes{});
    WriteMember("h", 2, 2, Bytes{3});
    EXPECT_EQ(op.FileJoin(Member("h", 1).c_str(), Path("o").c_str()), 2);
    EXPECT_EQ(ReadFile(Path("o")), (Bytes{1, 3}));
}

TEST_F(Join, IndexByteIsNotChecked) {
    WriteFile(Member("i", 0), Bytes{0xCC, 0xDD, 1, 9, 1});
    WriteFile(Member("i", 1), Bytes{0xCC, 0xDD, 1, 9, 2});
    EXPECT_EQ(op.FileJoin(Member("i", 0).c_str(), Path("o").c_str()), 1);
    EXPECT_EQ(ReadFile(Path("o")), (Bytes{1, 2}));
}

TEST_F(Join, ExistingOutputIsReplacedOnSuccess) {
    const Bytes src = MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 10), 0);
    WriteFile(Path("o"), Bytes(1000, 0x11));
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), Path("o").c_str()), 2);
    EXPECT_TRUE(ReadFile(Path("o")) == src);
}

TEST_F(Join, FailedJoinLeavesAnExistingOutputAsItWas) {
    MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 10), 0);
    ASSERT_TRUE(test::fs::remove(Member("s", 2)));
    const Bytes old(1000, 0x11);
    WriteFile(Path("o"), old);
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), Path("o").c_str()), ERR_UNIT_MISSING);
    EXPECT_TRUE(ReadFile(Path("o")) == old);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"o", "s", "s.fs00", "s.fs01"}));
}

TEST_F(Join, OutputThatIsAMemberIsRefusedBeforeAnythingIsWritten) {
    MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 10), 0);
    const Bytes m0 = ReadFile(Member("s", 0));
    const Bytes m2 = ReadFile(Member("s", 2));
    ASSERT_EQ(::link(Member("s", 2).c_str(), Path("hardlink").c_str()), 0);
    ASSERT_EQ(::symlink(Member("s", 0).c_str(), Path("symlink").c_str()), 0);

    const std::pair<std::string, std::string> cases[] = {
        {"the chosen member itself", Member("s", 1)},
        {"another member by its own name", Member("s", 2)},
        {"a member reached through another directory name", Path(".") + "/s.fs00"},
        {"a hard link to a member", Path("hardlink")},
        {"a symbolic link to a member", Path("symlink")},
    };
    for (const auto& [label, out] : cases) {
        EXPECT_EQ(op.FileJoin(Member("s", 1).c_str(), out.c_str()), ERR_FAIL) << label;
    }
    EXPECT_TRUE(ReadFile(Member("s", 0)) == m0);
    EXPECT_TRUE(ReadFile(Member("s", 2)) == m2);
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{"hardlink", "s", "s.fs00", "s.fs01", "s.fs02", "symlink"}));
}

TEST_F(Join, OutputThatIsADirectoryFailsAndLeavesNothing) {
    MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 10), 0);
    test::fs::create_directory(Path("o"));
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), Path("o").c_str()), ERR_FAIL);
    EXPECT_TRUE(test::fs::is_directory(Path("o")));
    EXPECT_TRUE(test::fs::is_empty(Path("o")));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"o", "s", "s.fs00", "s.fs01", "s.fs02"}));
}

TEST_F(Join, OutputInAMissingDirectoryFails) {
    MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 10), 0);
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), Path("nowhere/o").c_str()), ERR_FAIL);
    EXPECT_EQ(op.FileJoin(Member("s", 0).c_str(), ""), ERR_FAIL);
}

TEST_F(Join, JoinedFileGetsTheModeOfANewFile) {
    MakeSource("s", 30);
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.c_str(), 10), 0);
    const mode_t old = ::umask(027);
    const int r = op.FileJoin(Member("s", 0).c_str(), Path("o").c_str());
    ::umask(old);
    ASSERT_EQ(r, 2);
    struct stat st {};
    ASSERT_EQ(::stat(Path("o").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640U);
}

TEST_F(Join, ChosenMemberThatCannotBeOpenedFails) {
    EXPECT_EQ(op.FileJoin(Path("nothing.fs00").c_str(), Path("o").c_str()), ERR_FAIL);
    test::fs::create_directory(Path("dir.fs00"));
    EXPECT_EQ(op.FileJoin(Path("dir.fs00").c_str(), Path("o").c_str()), ERR_FAIL);
    EXPECT_FALSE(test::fs::exists(Path("o")));
}

TEST_F(SplitJoin, GetFileLenMeasuresRegularFilesOnly) {
    MakeSource("s", 12345);
    EXPECT_EQ(op.GetFileLen(Path("s").c_str()), 12345);
    WriteFile(Path("empty"), Bytes{});
    EXPECT_EQ(op.GetFileLen(Path("empty").c_str()), 0);
    EXPECT_EQ(op.GetFileLen(Path("missing").c_str()), -1);
    EXPECT_EQ(op.GetFileLen(nullptr), -1);
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(op.GetFileLen(Path("fifo").c_str()), -1); // and does not wait for a writer
}

} // namespace
} // namespace quellmar
