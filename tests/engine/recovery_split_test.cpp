// A split that writes recovery files in the same pass as its members: the files it writes are the
// ones the recovery code makes from the source (and rebuild lost members byte for byte), the
// checksum file records every member, the limits of the code are refused before anything is
// written, and a split over an older set takes the older set's recovery files away with it.
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "engine/ops/splitplan.h"
#include "engine/recovery/encoder.h"
#include "engine/recovery/planner.h"
#include "engine/recovery/recoveryfile.h"
#include "engine/recovery/setsidecar.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quellmar::recovery {
namespace {

using test::Bytes;
using test::PrintTo;

class RecoverySplit : public test::TempDirTest {
protected:
    Bytes MakeSource(std::size_t size, std::uint32_t seed = 3) {
        Bytes bytes = test::RandomBytes(size, seed);
        test::WriteFile(Path("movie.avi"), bytes);
        return bytes;
    }
    int Split(std::uint64_t unit, std::uint32_t recovery, bool checksum = false, bool verify = false) {
        op.SetSplitOptions(
            SplitOptions{.replace = true, .verify = verify, .checksum = checksum, .recovery = recovery});
        return op.Tarvosk(Path("movie.avi").c_str(), Path("set").c_str(), static_cast<std::int64_t>(unit));
    }
    // Joined as the engine joins a folder and a name (on Windows with its own separator).
    std::string Base() const { return (test::fs::path(Path("set")) / "movie.avi").string(); }

    void SetUp() override {
        TempDirTest::SetUp();
        test::fs::create_directory(Path("set"));
    }

    TCFGFILEOP op;
};

struct SplitCase {
    const char* label;
    std::uint64_t length;
    std::uint64_t unit;
    std::uint32_t recovery;
    bool verify;
    std::vector<std::uint32_t> lost; // members taken away after the split, then rebuilt
};

class RecoverySplitTest : public RecoverySplit, public ::testing::WithParamInterface<SplitCase> {};

// The split's recovery files and checksum lines are byte for byte what the encoder makes from the
// source alone, and they rebuild any `recovery` lost members into the split's own bytes.
TEST_P(RecoverySplitTest, WritesTheCodesFilesAndTheyRebuildLostMembers) {
    const SplitCase& c = GetParam();
    const Bytes source = MakeSource(static_cast<std::size_t>(c.length));
    ASSERT_EQ(Split(c.unit, c.recovery, false, c.verify), 0) << op.LastError();
    const SplitResult& written = op.LastSplit();
    const SetShape shape = *SetShape::Of(c.length, c.unit);
    ASSERT_EQ(written.members.size(), shape.Members());
    ASSERT_EQ(written.recovery.size(), c.recovery);
    EXPECT_EQ(written.verified, c.verify);
    EXPECT_EQ(written.sidecar, SidecarPath(Base()));

    // The reference: the encoder alone, fed the whole source at once, into files elsewhere.
    test::fs::create_directory(Path("ref"));
    sys::Folder ref;
    ASSERT_EQ(ref.Open(Path("ref")), 0);
    std::vector<sys::File> files(c.recovery);
    std::vector<sys::File*> pointers;
    for (std::uint32_t r = 0; r < c.recovery; ++r) {
        ASSERT_EQ(ref.Create("movie.avi" + RecoverySuffix(r), files[r]), 0);
        pointers.push_back(&files[r]);
    }
    RecoveryWriter writer;
    ASSERT_EQ(writer.Start(shape, "movie.avi", pointers), 0);
    ASSERT_EQ(writer.Add(source.data(), source.size()), 0);
    ASSERT_EQ(writer.Finish(), 0);
    for (std::uint32_t r = 0; r < c.recovery; ++r) {
        ASSERT_EQ(files[r].Close(), 0);
        EXPECT_EQ(written.recovery[r], RecoveryPath(Base(), r));
        EXPECT_EQ(test::ReadFile(written.recovery[r]),
                  test::ReadFile(Path("ref/movie.avi" + RecoverySuffix(r))))
            << r;
    }
    Sha256 whole;
    whole.Update(source.data(), source.size());
    EXPECT_EQ(test::ReadText(written.sidecar),
              SidecarLine(whole.Final(), "movie.avi") +
                  SidecarSetLines("movie.avi", shape, writer.MemberDigests()));

    // Members lost, then rebuilt from the rest into files of their own: the split's bytes.
    std::vector<Bytes> originals;
    for (const std::string& member : written.members) {
        originals.push_back(test::ReadFile(member));
    }
    for (const std::uint32_t i : c.lost) {
        test::fs::remove(written.members[i]);
    }
    SetPlan plan;
    std::string error;
    ASSERT_EQ(PlanSet(Base(), plan, error), 0) << error;
    EXPECT_EQ(plan.record, RecordSource::RecoveryFiles);
    EXPECT_EQ(plan.Lost(), c.lost.size());
    EXPECT_EQ(plan.UsableRecovery(), c.recovery);
    ASSERT_TRUE(plan.Rebuildable());
    std::vector<sys::File> rebuilt(c.lost.size());
    std::vector<RebuildTarget> targets;
    for (std::size_t k = 0; k < c.lost.size(); ++k) {
        ASSERT_EQ(ref.Create("rebuilt" + std::to_string(k), rebuilt[k]), 0);
        targets.push_back(RebuildTarget{false, c.lost[k], &rebuilt[k]});
    }
    ASSERT_EQ(RebuildFromPlan(plan, targets, error), 0) << error;
    for (std::size_t k = 0; k < c.lost.size(); ++k) {
        ASSERT_EQ(rebuilt[k].Close(), 0);
        EXPECT_EQ(test::ReadFile(Path("ref/rebuilt" + std::to_string(k))), originals[c.lost[k]]) << c.lost[k];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, RecoverySplitTest,
    ::testing::Values(
        SplitCase{"OneRecoveryFileOneLostMember", 2500, 1000, 1, false, {1}},
        SplitCase{"TwoRecoveryFilesFirstAndLastLost", 10000, 1000, 2, false, {0, 9}},
        SplitCase{"ShortLastMemberLost", 10001, 1000, 2, false, {10}},
        SplitCase{"ReadBackChecksTheRecoveryFiles", 10001, 1000, 3, true, {2, 5, 10}},
        // A unit larger than a copy buffer: the encoder sees each member in pieces.
        SplitCase{"UnitLargerThanTheCopyBuffer", 3 * test::kBuf + 5, test::kBuf + 1, 2, false, {1, 3}},
        SplitCase{"AsManyRecoveryFilesAsMembers", 4000, 1000, 4, false, {0, 1, 2, 3}}),
    test::LabelName());

// Recovery files bring the checksum file with the members' lines, which sha256sum's format gives
// for each member file; --checksum alone writes the same lines, its digests made beside the copy.
TEST_F(RecoverySplit, RecoveryFilesBringTheMembersLinesOfTheChecksumFile) {
    const Bytes source = MakeSource(2500);
    Sha256 whole;
    whole.Update(source.data(), source.size());
    const std::string sourceLine = SidecarLine(whole.Final(), "movie.avi");
    ASSERT_EQ(Split(1000, 0, true), 0) << op.LastError();
    const std::string alone = test::ReadText(SidecarPath(Base()));
    EXPECT_EQ(alone, sourceLine + test::SetLinesOf(Base(), 2500, 1000));

    ASSERT_EQ(Split(1000, 1), 0) << op.LastError();
    const std::string text = test::ReadText(SidecarPath(Base()));
    EXPECT_EQ(text, alone) << "the same lines with recovery files as without";
    const SidecarSet set = ParseSidecarSet(text, "movie.avi");
    ASSERT_TRUE(set.shape.has_value());
    EXPECT_EQ(*set.shape, *SetShape::Of(2500, 1000));
    ASSERT_EQ(set.members.size(), 3U);
    for (std::uint32_t i = 0; i < 3; ++i) {
        const Bytes member = test::ReadFile(MemberPath(Base(), i));
        Sha256 hash;
        hash.Update(member.data(), member.size());
        EXPECT_EQ(set.DigestOf(i), hash.Final()) << i;
    }
}

// n + N is at most 256: a split asked for more is refused before anything is written, by the plan
// and by the split itself.
struct LimitCase {
    const char* label;
    std::uint64_t length;
    std::uint64_t unit;
    std::uint32_t recovery;
    bool fits;
};

class RecoveryLimitTest : public RecoverySplit, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RecoveryLimitTest, MoreRecoveryFilesThanTheCodeHoldsAreRefused) {
    const LimitCase& c = GetParam();
    MakeSource(static_cast<std::size_t>(c.length));
    const SplitPlan plan = PlanSplit(Path("movie.avi"), Path("set"), c.unit, false, c.recovery);
    EXPECT_EQ(plan.maxRecovery, 256 - plan.count);
    EXPECT_EQ(plan.check, c.fits ? SplitCheck::Ok : SplitCheck::TooManyRecovery);
    const auto before = test::Snapshot(Path("set"));
    const int result = Split(c.unit, c.recovery);
    if (c.fits) {
        ASSERT_EQ(result, 0) << op.LastError();
        EXPECT_EQ(op.LastSplit().recovery.size(), c.recovery);
        EXPECT_EQ(plan.recovery.size(), c.recovery);
    } else {
        EXPECT_EQ(result, ERR_FAIL);
        EXPECT_NE(op.LastError().find("最多可以有 " + std::to_string(plan.maxRecovery) + " 个恢复文件"),
                  std::string::npos)
            << op.LastError();
        EXPECT_EQ(test::Snapshot(Path("set")), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, RecoveryLimitTest,
                         ::testing::Values(LimitCase{"TwoForTwoHundredFiftyFourMembers", 254, 1, 2, true},
                                           LimitCase{"ThreeForTwoHundredFiftyFourMembers", 254, 1, 3, false},
                                           LimitCase{"HundredTwentyEightEach", 128, 1, 128, true},
                                           LimitCase{"OneTooManyForTwoMembers", 2, 1, 255, false}),
                         test::LabelName());

// A split over an older set replaces its recovery files and takes away those the new set does not
// have; a split without recovery files takes them all away.
TEST_F(RecoverySplit, AnOlderSetsRecoveryFilesGoWithIt) {
    MakeSource(10000);
    ASSERT_EQ(Split(1000, 3), 0) << op.LastError();
    const Bytes olderFirst = test::ReadFile(RecoveryPath(Base(), 0));

    // Another source of the same name, fewer recovery files.
    MakeSource(10000, 9);
    const SplitPlan plan = PlanSplit(Path("movie.avi"), Path("set"), 1000, false, 1);
    for (std::uint32_t r = 0; r < 3; ++r) {
        EXPECT_NE(std::find(plan.existing.begin(), plan.existing.end(), RecoveryPath(Base(), r)),
                  plan.existing.end())
            << r;
    }
    ASSERT_EQ(Split(1000, 1), 0) << op.LastError();
    EXPECT_TRUE(test::fs::exists(RecoveryPath(Base(), 0)));
    EXPECT_NE(test::ReadFile(RecoveryPath(Base(), 0)), olderFirst);
    EXPECT_FALSE(test::fs::exists(RecoveryPath(Base(), 1)));
    EXPECT_FALSE(test::fs::exists(RecoveryPath(Base(), 2)));

    ASSERT_EQ(Split(1000, 0), 0) << op.LastError();
    EXPECT_FALSE(test::fs::exists(RecoveryPath(Base(), 0)));
    EXPECT_EQ(test::RunFiles(Path("set")), std::vector<std::string>{});
}

// Without replacing, an older recovery file is an existing name: nothing is written.
TEST_F(RecoverySplit, AnOlderRecoveryFileAloneStopsASplitThatMayNotReplace) {
    MakeSource(2500);
    test::WriteText(RecoveryPath(Base(), 4), "older");
    const auto before = test::Snapshot(Path("set"));
    op.SetSplitOptions(SplitOptions{.replace = false, .verify = false, .checksum = false, .recovery = 1});
    EXPECT_EQ(op.Tarvosk(Path("movie.avi").c_str(), Path("set").c_str(), 1000), ERR_FAIL);
    EXPECT_EQ(test::Snapshot(Path("set")), before);
}

} // namespace
} // namespace quellmar::recovery
