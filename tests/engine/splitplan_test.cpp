// The plan before a split: the split page's checks in its order, each refusal with what the front
// ends need to say it, the names the set will take and which of them exist already, and the
// source measured anew every time.
#include "engine/format/unitfile.h"
#include "engine/ops/splitplan.h"
#include "testutil.h"

#include <cerrno>
#include <optional>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace quellmar {
namespace {

using test::PrintTo;

using test::Bytes;
using test::WriteFile;

struct PlanCase {
    const char* label;
    std::int64_t srcLen; // the source "s": -1 none, -2 a folder
    const char* src;     // as given, relative to the test folder ("" stays "")
    const char* dest;    // likewise; "." is the test folder
    std::optional<std::uint64_t> unitSize;
    SplitCheck check;
    int sourceError = 0;
    std::uint64_t count = 0;                 // from TooManyMembers on
    std::vector<const char*> existing = {};  // names made before, and what the plan must report
    std::vector<const char*> unrelated = {}; // names made before that the plan must not report
};

class Plan : public test::TempDirTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(Plan, ChecksInThePagesOrderAndReportsWhatExists) {
    const PlanCase& c = GetParam();
    if (c.srcLen >= 0) {
        WriteFile(Path("s"), test::RandomBytes(static_cast<std::size_t>(c.srcLen)));
    } else if (c.srcLen == -2) {
        test::fs::create_directory(Path("s"));
    }
    for (const char* name : c.existing) {
        test::WriteText(Path(name), "older");
    }
    for (const char* name : c.unrelated) {
        test::WriteText(Path(name), "older");
    }
    const auto before = test::Snapshot(dir_);
    const auto given = [&](const char* p) {
        return *p == '\0' ? std::string() : std::string(p) == "." ? dir_.string() : Path(p);
    };
    const SplitPlan plan = PlanSplit(given(c.src), given(c.dest), c.unitSize);

    EXPECT_EQ(static_cast<int>(plan.check), static_cast<int>(c.check));
    EXPECT_EQ(plan.sourceError, c.sourceError);
    EXPECT_EQ(test::Snapshot(dir_), before) << "a plan changes nothing";
    if (c.check == SplitCheck::TooManyMembers || c.check == SplitCheck::Ok) {
        EXPECT_EQ(plan.count, c.count);
    }
    if (c.check != SplitCheck::Ok) {
        EXPECT_TRUE(plan.members.empty());
        return;
    }
    EXPECT_EQ(plan.srcLen, static_cast<std::uint64_t>(c.srcLen));
    EXPECT_EQ(plan.unitSize, *c.unitSize);
    EXPECT_EQ(plan.base, Path("s"));
    EXPECT_EQ(plan.sidecar, Path("s.sha256"));
    ASSERT_EQ(plan.members.size(), c.count);
    for (std::uint64_t i = 0; i < c.count; ++i) {
        EXPECT_EQ(plan.members[i], MemberPath(Path("s"), i));
    }
    std::vector<std::string> existing;
    for (const char* name : c.existing) {
        existing.push_back(Path(name));
    }
    EXPECT_EQ(plan.existing, existing);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Plan,
    ::testing::Values(
        PlanCase{"NoSource", 100, "", ".", 10, SplitCheck::Conditions},
        PlanCase{"NoDestination", 100, "s", "", 10, SplitCheck::Conditions},
        // The conditions come first: a missing source and no size are not looked at yet.
        PlanCase{"NoDestinationBeforeAMissingSource", -1, "s", "", std::nullopt, SplitCheck::Conditions},
        PlanCase{"SourceMissing", -1, "s", ".", 10, SplitCheck::SourceUnreadable, ENOENT},
        PlanCase{"SourceMissingBeforeNoSize", -1, "s", ".", std::nullopt, SplitCheck::SourceUnreadable,
                 ENOENT},
        PlanCase{"SourceIsAFolder", -2, "s", ".", 10, SplitCheck::SourceUnreadable, EISDIR},
        // An empty source is measured, then refused as a condition, before the size is looked at.
        PlanCase{"EmptySource", 0, "s", ".", std::nullopt, SplitCheck::Conditions},
        PlanCase{"NoSize", 100, "s", ".", std::nullopt, SplitCheck::UnitSizeInvalid},
        PlanCase{"SizeZero", 100, "s", ".", 0, SplitCheck::UnitTooLarge},
        PlanCase{"SizeOfTheSource", 100, "s", ".", 100, SplitCheck::UnitTooLarge},
        PlanCase{"SizeOverTheSource", 100, "s", ".", 101, SplitCheck::UnitTooLarge},
        // A size larger than the source is refused as such, not counted.
        PlanCase{"TooLargeBeforeTooMany", 1000, "s", ".", 5000, SplitCheck::UnitTooLarge},
        PlanCase{"OneMemberTooMany", 255, "s", ".", 1, SplitCheck::TooManyMembers, 0, 255},
        PlanCase{"FarTooMany", 100000, "s", ".", 3, SplitCheck::TooManyMembers, 0, 33334},
        PlanCase{"TheMostMembersOffered", 254, "s", ".", 1, SplitCheck::Ok, 0, 254},
        PlanCase{"NothingThereYet",
                 250,
                 "s",
                 ".",
                 100,
                 SplitCheck::Ok,
                 0,
                 3,
                 {},
                 {"s.fs3", "s.fs003", "s.sha", "t.fs00"}},
        // Members of an older set under the new names, and its checksum file: the front ends ask
        // before they are replaced. A member beyond the new set is among them: it is a piece of
        // the set replaced, and goes with it.
        PlanCase{"OlderMembersAndChecksumFile",
                 250,
                 "s",
                 ".",
                 100,
                 SplitCheck::Ok,
                 0,
                 3,
                 {"s.fs00", "s.fs02", "s.fs03", "s.sha256"},
                 {"s.fs003"}},
        PlanCase{"OlderMembersOnlyBeyondTheNewSet",
                 250,
                 "s",
                 ".",
                 100,
                 SplitCheck::Ok,
                 0,
                 3,
                 {"s.fs05", "s.fs0255"}},
        PlanCase{"OnlyAChecksumFile", 250, "s", ".", 100, SplitCheck::Ok, 0, 3, {"s.sha256"}}),
    test::LabelName());

// A number of parts instead of a unit size: the smallest unit size that gives exactly that many
// members, the last possibly shorter; at least two and at most a set's 254; a source too short to
// be cut into that many is refused with what the nearest unit size gives.
struct PartsCase {
    const char* label;
    std::uint64_t srcLen;
    std::uint64_t parts;
    SplitCheck check;
    std::uint64_t unitSize = 0;
    std::uint64_t count = 0;
    std::uint64_t lastPayload = 0; // for Ok
};

class PlanOfParts : public test::TempDirTest, public ::testing::WithParamInterface<PartsCase> {};

TEST_P(PlanOfParts, ChoosesTheUnitSizeThatGivesThem) {
    const PartsCase& c = GetParam();
    WriteFile(Path("s"), test::RandomBytes(static_cast<std::size_t>(c.srcLen)));
    const SplitPlan plan = PlanSplitIntoParts(Path("s"), dir_.string(), c.parts);
    EXPECT_EQ(static_cast<int>(plan.check), static_cast<int>(c.check));
    EXPECT_EQ(plan.count, c.count);
    // What the split page shows as a number of parts is typed: the unit size exactly where the
    // plan takes the number.
    EXPECT_EQ(PartsUnitSize(c.srcLen, c.parts),
              c.check == SplitCheck::Ok ? std::optional(c.unitSize) : std::nullopt);
    if (c.check == SplitCheck::TooFewParts || c.check == SplitCheck::TooManyMembers) {
        EXPECT_TRUE(plan.members.empty());
        return;
    }
    EXPECT_EQ(plan.unitSize, c.unitSize);
    EXPECT_EQ(UnitCount(c.srcLen, plan.unitSize), c.count);
    if (c.check != SplitCheck::Ok) {
        EXPECT_TRUE(plan.members.empty());
        return;
    }
    ASSERT_EQ(plan.members.size(), c.parts);
    EXPECT_EQ(c.srcLen - (c.parts - 1) * plan.unitSize, c.lastPayload);
    // One byte less per member would need more members.
    if (plan.unitSize > 1) {
        EXPECT_GT(UnitCount(c.srcLen, plan.unitSize - 1), c.parts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, PlanOfParts,
    ::testing::Values(PartsCase{"One", 1000, 1, SplitCheck::TooFewParts},
                      PartsCase{"None", 1000, 0, SplitCheck::TooFewParts},
                      PartsCase{"Two", 1000, 2, SplitCheck::Ok, 500, 2, 500},
                      PartsCase{"ThreeWithAShorterLast", 1000, 3, SplitCheck::Ok, 334, 3, 332},
                      PartsCase{"TwoOfTwoBytes", 2, 2, SplitCheck::Ok, 1, 2, 1},
                      PartsCase{"OneByteEach", 254, 254, SplitCheck::Ok, 1, 254, 1},
                      PartsCase{"TheMostASetOffers", 100000, 254, SplitCheck::Ok, 394, 254, 318},
                      PartsCase{"OneMoreThanASetOffers", 100000, 255, SplitCheck::TooManyMembers, 0, 255},
                      PartsCase{"MorePartsThanBytes", 100, 200, SplitCheck::PartsImpossible, 1, 100},
                      // 10 bytes make 5 members of 2 or 10 of 1, never 6.
                      PartsCase{"CountThatNoSizeGives", 10, 6, SplitCheck::PartsImpossible, 2, 5}),
    test::LabelName());

TEST(UnitSizeForParts, RoundsUpWithoutOverflow) {
    EXPECT_EQ(UnitSizeForParts(UINT64_MAX, 2), std::uint64_t{1} << 63);
    EXPECT_EQ(UnitSizeForParts(UINT64_MAX, 1), UINT64_MAX);
    EXPECT_EQ(UnitSizeForParts(1000, 3), 334u);
    EXPECT_EQ(UnitSizeForParts(999, 3), 333u);
    EXPECT_EQ(UnitSizeForParts(1000, 0), 0u);
}

TEST(PlanOfParts, RefusesAMissingSourceBeforeTheCount) {
    test::ScratchDir dir;
    const SplitPlan plan = PlanSplitIntoParts((dir.Path() / "s").string(), dir.Path().string(), 1);
    EXPECT_EQ(plan.check, SplitCheck::SourceUnreadable);
    EXPECT_EQ(PlanSplitIntoParts("", dir.Path().string(), 5).check, SplitCheck::Conditions);
}

TEST(PlanOfALink, DanglingLinkUnderAMemberNameExists) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
    test::ScratchDir dir;
    const std::string s = (dir.Path() / "s").string();
    WriteFile(s, test::RandomBytes(30));
    ASSERT_EQ(::symlink("nowhere", MemberPath(s, 1).c_str()), 0);
    const SplitPlan plan = PlanSplit(s, dir.Path().string(), 10);
    ASSERT_EQ(plan.check, SplitCheck::Ok);
    EXPECT_EQ(plan.existing, std::vector<std::string>{MemberPath(s, 1)});
#endif
}

// A path edited by hand is judged by the file it names at the moment of the plan.
TEST(PlanOfAChangedFile, MeasuresTheSourceAnewEachTime) {
    test::ScratchDir dir;
    const std::string s = (dir.Path() / "s").string();
    WriteFile(s, test::RandomBytes(300));
    const SplitPlan first = PlanSplit(s, dir.Path().string(), 100);
    ASSERT_EQ(first.check, SplitCheck::Ok);
    EXPECT_EQ(first.srcLen, 300U);
    EXPECT_EQ(first.count, 3U);

    WriteFile(s, test::RandomBytes(30000));
    const SplitPlan second = PlanSplit(s, dir.Path().string(), 100);
    EXPECT_EQ(second.srcLen, 30000U);
    EXPECT_EQ(second.check, SplitCheck::TooManyMembers);
    EXPECT_EQ(second.count, 300U);
    EXPECT_EQ(second.source.size, 30000U);
    EXPECT_NE(second.source, first.source);

    // Another file under the same name: its identity is the new file's.
    WriteFile(dir.Path() / "t", test::RandomBytes(300));
    test::fs::rename(dir.Path() / "t", s);
    const SplitPlan third = PlanSplit(s, dir.Path().string(), 100);
    EXPECT_EQ(third.check, SplitCheck::Ok);
    EXPECT_NE(third.source.id, first.source.id);
    EXPECT_NE(third.source.id, second.source.id);
}

} // namespace
} // namespace quellmar
