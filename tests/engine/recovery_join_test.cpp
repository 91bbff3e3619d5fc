// A join of a set with recovery files beside it: members lost, cut, changed, swapped, renamed or
// replaced by another file are rebuilt for the join into temporaries beside the output, or read
// from the name they were found under, and the joined file is the source byte for byte; a set that
// cannot be made whole is refused with nothing written. Nothing is ever written at a member's name.
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "engine/platform/sysfile.h"
#include "engine/recovery/recoveryfile.h"
#include "engine/text/messages.h"
#include "engine/text/pathparts.h"
#include "memberhurt.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace quellmar {
namespace {

using test::Bytes;
using test::FlipByte;
using test::Hurt;
using test::MemberHurt;
using test::Missing;
using test::PrintTo;

// Every file of a folder with its bytes.
std::map<std::string, Bytes> Snapshot(const test::fs::path& dir) {
    std::map<std::string, Bytes> files;
    for (const std::string& name : test::Entries(dir)) {
        files[name] = test::ReadFile(dir / name);
    }
    return files;
}

enum class Outcome { Joined, RefusedMissing, RefusedDamaged };

struct HealCase {
    const char* label;
    std::uint64_t length;
    std::uint64_t unit;
    std::uint32_t recovery;
    std::vector<MemberHurt> members;
    Outcome outcome;
    std::vector<std::uint32_t> damagedRecovery = {}; // recovery files whose payload is changed
};

void PrintTo(const HealCase& c, std::ostream* os) {
    *os << c.label;
}

class JoinHealTest : public test::TempDirTest, public ::testing::WithParamInterface<HealCase> {
protected:
    // Splits a source of `length` bytes into set/ with `recovery` recovery files; its bytes.
    Bytes MakeSet(std::uint64_t length, std::uint64_t unit, std::uint32_t recovery) {
        test::fs::create_directories(Path("set"));
        test::fs::create_directories(Path("src"));
        test::fs::create_directories(Path("out"));
        const Bytes source = test::RandomBytes(static_cast<std::size_t>(length), 7);
        test::WriteFile(Path("src/movie.avi"), source);
        TCFGFILEOP op;
        op.SetSplitOptions(SplitOptions{.recovery = recovery});
        EXPECT_EQ(
            op.Tarvosk(Path("src/movie.avi").c_str(), Path("set").c_str(), static_cast<std::int64_t>(unit)),
            0)
            << op.LastError();
        base_ = op.LastSplit().base;
        return source;
    }
    std::string Member(std::uint32_t i) const { return MemberPath(base_, i); }

    std::string base_;
};

TEST_P(JoinHealTest, JoinsTheSourceOrRefusesWithNothingWritten) {
    const HealCase& c = GetParam();
    const Bytes source = MakeSet(c.length, c.unit, c.recovery);
    ASSERT_FALSE(base_.empty());
    std::vector<std::string> lost;        // the members that must be rebuilt, in index order
    std::size_t elsewhere = 0;            // members to be read under another name
    std::map<std::uint32_t, bool> isLost; // by index
    for (const MemberHurt& h : c.members) {
        test::Inflict(h, base_, test::RandomBytes(test::ReadFile(Member(h.index)).size(), 99));
        if (test::Loses(h.hurt)) {
            isLost[h.index] = true;
        } else {
            elsewhere += h.hurt == Hurt::Renamed ? 1 : 2;
        }
    }
    for (const auto& [index, yes] : isLost) {
        lost.push_back(Member(index));
    }
    for (const std::uint32_t r : c.damagedRecovery) {
        const std::string path = recovery::RecoveryPath(base_, r);
        FlipByte(path, test::ReadFile(path).size() - 1);
    }
    const auto setBefore = Snapshot(Path("set"));

    TCFGFILEOP op;
    // The member named may be one of the lost: the set is the one its name says.
    const int result = op.FileJoin(Member(0).c_str(), Path("out/movie.avi").c_str());

    EXPECT_EQ(Snapshot(Path("set")), setBefore) << "nothing is written in the set's folder";
    if (c.outcome != Outcome::Joined) {
        EXPECT_EQ(result, c.outcome == Outcome::RefusedMissing ? ERR_UNIT_MISSING : ERR_FAIL)
            << op.LastError();
        EXPECT_TRUE(test::Entries(Path("out")).empty()) << "no output and no temporary";
        for (const std::string& path : lost) {
            EXPECT_NE(op.LastError().find(FileNameOf(path)), std::string::npos) << op.LastError();
        }
        return;
    }
    ASSERT_EQ(result, static_cast<int>((c.length + c.unit - 1) / c.unit - 1)) << op.LastError();
    EXPECT_TRUE(test::ReadFile(Path("out/movie.avi")) == source) << "the joined file is the source";
    EXPECT_EQ(test::Entries(Path("out")), std::vector<std::string>{"movie.avi"}) << "no temporary stays";
    EXPECT_EQ(op.LastJoin().rebuilt, lost);
    EXPECT_EQ(op.LastJoin().foundElsewhere.size(), elsewhere);
    EXPECT_FALSE(op.LastJoin().sidecar.empty()) << "the whole file was checked against the checksum file";
}

INSTANTIATE_TEST_SUITE_P(
    Sets, JoinHealTest,
    ::testing::Values(
        HealCase{"Whole", 1000, 100, 2, {}, Outcome::Joined},
        HealCase{"OneMissing", 1000, 100, 2, Missing({4}), Outcome::Joined},
        HealCase{"FirstAndShortLastMissing", 950, 100, 2, Missing({0, 9}), Outcome::Joined},
        HealCase{"EveryMemberMissing", 200, 100, 2, Missing({0, 1}), Outcome::Joined},
        HealCase{"TruncatedAndBitFlipped",
                 1000,
                 100,
                 2,
                 {{Hurt::Truncated, 3}, {Hurt::BitFlipped, 7}},
                 Outcome::Joined},
        // Only the recorded checksum tells this one: its header and length are right.
        HealCase{"PayloadBitFlippedOnly", 1000, 100, 1, {{Hurt::BitFlipped, 5}}, Outcome::Joined},
        HealCase{"HeaderFlipped", 1000, 100, 1, {{Hurt::HeaderFlipped, 2}}, Outcome::Joined},
        HealCase{"ForeignFileAtAName", 1000, 100, 1, {{Hurt::Foreign, 6}}, Outcome::Joined},
        HealCase{"RenamedByBrowsersAndHosts",
                 1000,
                 100,
                 0,
                 {{Hurt::Renamed, 1, "movie.avi (1).fs01"},
                  {Hurt::Renamed, 2, "movie.avi.fs02.part"},
                  {Hurt::Renamed, 3, "download-3.bin"}},
                 Outcome::RefusedMissing},
        HealCase{"RenamedWithRecovery",
                 1000,
                 100,
                 1,
                 {{Hurt::Renamed, 1, "movie.avi (1).fs01"},
                  {Hurt::Renamed, 2, "movie.avi.fs02.part"},
                  {Hurt::Renamed, 3, "download-3.bin"}},
                 Outcome::Joined},
        HealCase{"Swapped", 1000, 100, 1, {{Hurt::SwappedWith, 2, "5"}}, Outcome::Joined},
        HealCase{"RenamedAndMissing",
                 1000,
                 100,
                 1,
                 {{Hurt::Renamed, 1, "download-3.bin"}, {Hurt::Missing, 8}},
                 Outcome::Joined},
        HealCase{"MoreMissingThanRecoveryFiles", 1000, 100, 2, Missing({1, 2, 3}), Outcome::RefusedMissing},
        HealCase{"MoreDamagedThanRecoveryFiles",
                 1000,
                 100,
                 1,
                 {{Hurt::BitFlipped, 1}, {Hurt::Truncated, 2}},
                 Outcome::RefusedDamaged},
        HealCase{"ADamagedRecoveryFileIsNotUsed", 1000, 100, 2, Missing({4}), Outcome::Joined, {0}},
        HealCase{"ADamagedRecoveryFileLeavesTooFew",
                 1000,
                 100,
                 2,
                 {{Hurt::BitFlipped, 4}, {Hurt::BitFlipped, 5}},
                 Outcome::RefusedDamaged,
                 {1}}),
    [](const ::testing::TestParamInfo<HealCase>& row) { return std::string(row.param.label); });

class JoinHealRun : public test::TempDirTest {
protected:
    Bytes MakeSet() {
        test::fs::create_directories(Path("set"));
        test::fs::create_directories(Path("out"));
        source_ = test::RandomBytes(5000, 3);
        test::WriteFile(Path("movie.avi"), source_);
        TCFGFILEOP op;
        op.SetSplitOptions(SplitOptions{.recovery = 2});
        EXPECT_EQ(op.Tarvosk(Path("movie.avi").c_str(), Path("set").c_str(), 1000), 0) << op.LastError();
        base_ = op.LastSplit().base;
        return source_;
    }
    std::string Member(std::uint32_t i) const { return MemberPath(base_, i); }

    Bytes source_;
    std::string base_;
};

TEST_F(JoinHealRun, VerifiedJoinReadsTheRebuiltMembersBackAndReportsTheRebuild) {
    MakeSet();
    test::fs::remove(Member(1));
    FlipByte(Member(3), 500);
    TCFGFILEOP op;
    test::RecordingProgress progress;
    op.SetProgress(&progress);
    op.SetJoinOptions(JoinOptions{.verify = true});
    ASSERT_EQ(op.FileJoin(Member(0).c_str(), Path("out/movie.avi").c_str()), 4) << op.LastError();
    EXPECT_TRUE(test::ReadFile(Path("out/movie.avi")) == source_);
    EXPECT_TRUE(op.LastJoin().verified);
    EXPECT_EQ(op.LastJoin().rebuilt, (std::vector<std::string>{Member(1), Member(3)}));
    // The members read are the files at their names that were read; the rebuilt ones are not.
    EXPECT_EQ(op.LastJoin().members, (std::vector<std::string>{Member(0), Member(2), Member(4)}));
    ASSERT_FALSE(progress.steps.empty());
    EXPECT_EQ(progress.steps.front().phase, Phase::Rebuild);
    EXPECT_EQ(progress.steps.back().phase, Phase::ReadBack);
    EXPECT_FALSE(test::fs::exists(Member(1))) << "nothing is written at a member's name";
    EXPECT_EQ(test::Entries(Path("out")), std::vector<std::string>{"movie.avi"});
}

TEST_F(JoinHealRun, CancelledDuringTheRebuildLeavesNoTemporary) {
    MakeSet();
    test::fs::remove(Member(2));
    CancelFlag cancel{false};
    test::RecordingProgress progress;
    progress.onPhase = [&](Phase phase) {
        if (phase == Phase::Rebuild) {
            cancel = true;
        }
    };
    TCFGFILEOP op;
    op.SetProgress(&progress);
    op.SetCancelFlag(&cancel);
    EXPECT_EQ(op.FileJoin(Member(0).c_str(), Path("out/movie.avi").c_str()), ERR_CANCELLED);
    EXPECT_TRUE(test::Entries(Path("out")).empty());
    EXPECT_FALSE(test::fs::exists(Member(2)));
}

TEST_F(JoinHealRun, AnOutputThatExistsIsKeptWhenTheSetCannotBeMadeWhole) {
    MakeSet();
    test::WriteText(Path("out/movie.avi"), "older");
    for (const std::uint32_t i : {0u, 1u, 2u}) {
        test::fs::remove(Member(i));
    }
    TCFGFILEOP op;
    EXPECT_EQ(op.FileJoin(Member(4).c_str(), Path("out/movie.avi").c_str()), ERR_UNIT_MISSING);
    const std::string names = msg::Quoted(FileNameOf(Member(0))) + msg::kListSeparator +
                              msg::Quoted(FileNameOf(Member(1))) + msg::kListSeparator +
                              msg::Quoted(FileNameOf(Member(2)));
    EXPECT_EQ(op.LastError(), msg::NotEnoughRecovery(names, 2, 1));
    EXPECT_EQ(test::ReadText(Path("out/movie.avi")), "older");
    EXPECT_EQ(test::Entries(Path("out")), std::vector<std::string>{"movie.avi"});
}

// The member lines of the checksum file are a record too: without recovery files a member found
// under another name is still read from there, and a damaged one is named before anything is
// written.
TEST_F(JoinHealRun, TheChecksumFilesMemberLinesAloneFindAndNameMembers) {
    MakeSet();
    test::fs::remove(recovery::RecoveryPath(base_, 0));
    test::fs::remove(recovery::RecoveryPath(base_, 1));
    test::fs::rename(Member(2), Path("set/movie.avi (1).fs02"));
    TCFGFILEOP op;
    ASSERT_EQ(op.FileJoin(Member(0).c_str(), Path("out/movie.avi").c_str()), 4) << op.LastError();
    EXPECT_TRUE(test::ReadFile(Path("out/movie.avi")) == source_);
    // The file found is named as the program names a file of the set's folder.
    const std::string found = sys::InFolder(FolderOf(Member(2)), "movie.avi (1).fs02");
    EXPECT_EQ(op.LastJoin().foundElsewhere,
              std::vector<std::string>{msg::MemberFoundUnder(Member(2), found)});
    EXPECT_TRUE(op.LastJoin().rebuilt.empty());

    test::fs::remove(Path("out/movie.avi"));
    FlipByte(Member(3), 700);
    EXPECT_EQ(op.FileJoin(Member(0).c_str(), Path("out/movie.avi").c_str()), ERR_FAIL);
    EXPECT_EQ(op.LastError(), msg::NotEnoughRecovery(msg::Quoted(FileNameOf(Member(3))), 0, 1));
    EXPECT_TRUE(test::Entries(Path("out")).empty());
}

// A set without recovery files is joined as ever: a missing member is refused as it always was.
TEST_F(JoinHealRun, WithoutARecordAMissingMemberIsRefusedAsBefore) {
    test::fs::create_directories(Path("set"));
    test::fs::create_directories(Path("out"));
    test::WriteFile(Path("movie.avi"), test::RandomBytes(3000, 5));
    TCFGFILEOP split;
    ASSERT_EQ(split.Tarvosk(Path("movie.avi").c_str(), Path("set").c_str(), 1000), 0);
    base_ = split.LastSplit().base;
    test::fs::remove(Member(1));
    TCFGFILEOP op;
    EXPECT_EQ(op.FileJoin(Member(0).c_str(), Path("out/movie.avi").c_str()), ERR_UNIT_MISSING);
    EXPECT_NE(op.LastError().find(FileNameOf(Member(1))), std::string::npos) << op.LastError();
    EXPECT_TRUE(test::Entries(Path("out")).empty());
}

} // namespace
} // namespace quellmar
