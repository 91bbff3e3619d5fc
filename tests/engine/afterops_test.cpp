// What a front end deletes after a split or a join on the user's request: only after a verified
// run, only once what was written is on storage, and only the very files the run read.
#include "engine/format/unitfile.h"
#include "engine/ops/afterops.h"
#include "engine/ops/cfgfileop.h"
#include "testutil.h"

namespace quellmar {
namespace {

using test::PrintTo;

using test::Bytes;
using test::ReadFile;
using test::WriteFile;
using Status = AfterOutcome::Status;

// Rewrites a byte in place, keeping the length, and moves the modification time a second on (as
// any later clock tick leaves it).
void ChangeInPlace(const std::string& path) {
    test::RewriteInPlace(path, 10, "#");
}

// Puts another file with the same bytes and modification time under the name.
void Replace(const std::string& path) {
    const std::string other = path + ".new";
    WriteFile(other, ReadFile(path));
    test::fs::last_write_time(test::fs::path(other), test::fs::last_write_time(test::fs::path(path)));
    test::fs::rename(test::fs::path(other), test::fs::path(path));
}

class After : public test::TempDirTest {
public:
    void SetUp() override {
        test::fs::create_directory(Path("set"));
        WriteFile(Path("s"), test::RandomBytes(5000, 5));
    }
    std::string Member(std::uint64_t i) const { return MemberPath(Path("set/s"), i); }
    using test::TempDirTest::Path;
    TCFGFILEOP op;
};

// ---------------------------------------------------------------------------------------------
// Deleting the source after a split.

struct SourceCase {
    const char* label;
    bool verify;
    void (*meanwhile)(After& t); // what happens between the split and the delete
    Status status;
};

class DeleteSource : public After, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(DeleteSource, OnlyTheVerifiedUnchangedSourceGoesAndOnlyOnceTheSetIsOnStorage) {
    const SourceCase& c = GetParam();
    op.SetSplitOptions(SplitOptions{.replace = true, .verify = c.verify, .checksum = true});
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), Path("set").c_str(), 2000), 0) << op.LastError();
    const SplitResult result = op.LastSplit();
    c.meanwhile(*this);

    const AfterOutcome outcome = DeleteSplitSource(result);
    EXPECT_EQ(static_cast<int>(outcome.status), static_cast<int>(c.status)) << outcome.detail;
    EXPECT_EQ(test::fs::exists(Path("s")), c.status != Status::Done);
    if (c.status != Status::Done) {
        EXPECT_FALSE(outcome.detail.empty());
    }
    // The set is never touched.
    EXPECT_TRUE(test::fs::exists(Member(0)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteSource,
    ::testing::Values(
        SourceCase{"Verified", true, [](After&) {}, Status::Done},
        SourceCase{"NotVerified", false, [](After&) {}, Status::NotVerified},
        SourceCase{"ChangedInPlace", true, [](After& fx) { ChangeInPlace(fx.Path("s")); }, Status::Changed},
        SourceCase{"Replaced", true, [](After& fx) { Replace(fx.Path("s")); }, Status::Changed},
        // The set is flushed before the source goes; a member that cannot be flushed (gone here)
        // keeps the source.
        SourceCase{"MemberCannotBeFlushed", true, [](After& fx) { test::fs::remove(fx.Member(1)); },
                   Status::NotOnDisk},
        SourceCase{"ChecksumFileCannotBeFlushed", true,
                   [](After& fx) { test::fs::remove(fx.Path("set/s.sha256")); }, Status::NotOnDisk}),
    test::LabelName());

// ---------------------------------------------------------------------------------------------
// Deleting the members after a join.

struct MembersCase {
    const char* label;
    bool verify;
    bool useSidecar;
    void (*meanwhile)(After& t);
    Status status;
    std::vector<std::string> left; // what stays in the set's folder, "out" excluded
};

class DeleteMembers : public After, public ::testing::WithParamInterface<MembersCase> {};

TEST_P(DeleteMembers, OnlyTheVerifiedUnchangedMembersAndTheChecksumFileUsedGo) {
    const MembersCase& c = GetParam();
    op.SetSplitOptions(SplitOptions{.replace = true, .verify = false, .checksum = true});
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), Path("set").c_str(), 2000), 0) << op.LastError();
    op.SetJoinOptions(JoinOptions{.replace = true, .verify = c.verify, .useSidecar = c.useSidecar});
    ASSERT_EQ(op.FileJoin(Member(0).c_str(), Path("set/out").c_str()), 2) << op.LastError();
    const JoinResult result = op.LastJoin();
    c.meanwhile(*this);

    const AfterOutcome outcome = DeleteJoinedMembers(result);
    EXPECT_EQ(static_cast<int>(outcome.status), static_cast<int>(c.status)) << outcome.detail;
    auto left = test::Entries(Path("set"));
    left.erase(std::remove(left.begin(), left.end(), "out"), left.end());
    EXPECT_EQ(left, c.left);
    if (c.status != Status::NotOnDisk) {
        EXPECT_TRUE(ReadFile(Path("set/out")) == ReadFile(Path("s")));
    }
}

const std::vector<std::string> kWholeSet = {"s.fs00", "s.fs01", "s.fs02", "s.sha256"};

// A join whose folder could not flush the output's new name says why: a flush that failed once
// proves nothing when it succeeds later, and no member goes.
TEST_F(After, JoinWhoseNewNameWasNotFlushedKeepsEveryMember) {
    op.SetSplitOptions(SplitOptions{.replace = true, .verify = false, .checksum = true});
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), Path("set").c_str(), 2000), 0) << op.LastError();
    op.SetJoinOptions(JoinOptions{.replace = true, .verify = true, .useSidecar = true});
    ASSERT_EQ(op.FileJoin(Member(0).c_str(), Path("set/out").c_str()), 2) << op.LastError();
    JoinResult result = op.LastJoin();
    EXPECT_EQ(result.notOnDisk, "");
    result.notOnDisk = "the folder's names could not be flushed";
    const AfterOutcome outcome = DeleteJoinedMembers(result);
    EXPECT_EQ(static_cast<int>(outcome.status), static_cast<int>(Status::NotOnDisk));
    EXPECT_NE(outcome.detail.find(result.notOnDisk), std::string::npos) << outcome.detail;
    auto left = test::Entries(Path("set"));
    left.erase(std::remove(left.begin(), left.end(), "out"), left.end());
    EXPECT_EQ(left, kWholeSet);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteMembers,
    ::testing::Values(
        MembersCase{"Verified", true, true, [](After&) {}, Status::Done, {}},
        MembersCase{"NotVerified", false, true, [](After&) {}, Status::NotVerified, kWholeSet},
        // A checksum file the join did not check stays: it was not part of what was read.
        MembersCase{"ChecksumFileNotUsed", true, false, [](After&) {}, Status::Done, {"s.sha256"}},
        MembersCase{"MemberReplaced",
                    true,
                    true,
                    [](After& fx) { Replace(fx.Member(1)); },
                    Status::Changed,
                    {"s.fs01"}},
        MembersCase{"MemberChangedInPlace",
                    true,
                    true,
                    [](After& fx) { ChangeInPlace(fx.Member(2)); },
                    Status::Changed,
                    {"s.fs02"}},
        // The joined file is flushed before any member goes; when it cannot be, none goes.
        MembersCase{"OutputCannotBeFlushed", true, true,
                    [](After& fx) { test::fs::remove(fx.Path("set/out")); }, Status::NotOnDisk, kWholeSet}),
    test::LabelName());

} // namespace
} // namespace quellmar
