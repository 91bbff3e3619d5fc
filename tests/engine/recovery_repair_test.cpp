// Making a set whole again: a set split by the engine with recovery files beside it, then members
// lost, cut, changed, swapped, renamed or replaced by another set's, and recovery files damaged or
// of another set; the plan must say what each file is, and the rebuild must give back the split's
// bytes exactly, or refuse and say how many recovery files it lacks.
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "engine/recovery/encoder.h"
#include "engine/recovery/planner.h"
#include "engine/recovery/setsidecar.h"
#include "engine/text/messages.h"
#include "memberhurt.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quellmar::recovery {
namespace {

using test::Bytes;
using test::FlipByte;
using test::Hurt;
using test::MemberHurt;
using test::Missing;
using test::PrintTo;

// A set made by the engine's split, with recovery files made from the same source.
struct MadeSet {
    // Path of the folder the split wrote into, which is root joined with the folder argument.
    std::string folder; // where the set is
    // The base path comes from the split's own report, so the recovery, checksum and member paths
    // used later all hang off this value rather than a path rebuilt by hand.
    std::string base;   // its base path
    Bytes source;
    // Computed from the same length and unit that were given to the split. The plan's shape is
    // compared against it, so both must describe the same layout of members.
    SetShape shape;
    // Filled in the order the split reports its members, so entry i holds the exact bytes of
    // member i. These are the originals a rebuilt member is compared against.
    std::vector<Bytes> members;  // each member file's bytes
    // Entry r holds recovery file r as read back after the writer closed it. Left empty when no
    // recovery files are asked for.
    std::vector<Bytes> recovery; // each recovery file's bytes
};

// Writes random bytes from `seed` to root/source-<folder>/<name` and splits them at `unit` into
// root/<folder>. It then, when `count` is above zero, writes `count` recovery files from the same
// source bytes, and, when `sidecar` is set, writes a checksum file with a whole-file SHA-256 line
// followed by per-member digest lines. Calls that differ only in seed give sets of the same shape
// with other bytes, which is how the foreign and other-source cases get their lookalikes.
MadeSet MakeSet(const test::fs::path& root, const std::string& folder, const std::string& name,
                std::uint64_t length, std::uint64_t unit, std::uint32_t count, std::uint32_t seed,
                bool sidecar) {
    MadeSet set;
    set.folder = (root / folder).string();
    test::fs::create_directories(root / folder);
    test::fs::create_directories(root / ("source-" + folder));
    const std::string src = (root / ("source-" + folder) / name).string();
    set.source = test::RandomBytes(static_cast<std::size_t>(length), seed);
    test::WriteFile(src, set.source);
    TCFGFILEOP op;
    // On a failed split the set comes back with no base and no members, and the failure is
    // recorded. Callers check that members is not empty before going on.
    if (op.Tarvosk(src.c_str(), set.folder.c_str(), static_cast<std::int64_t>(unit)) != 0) {
        ADD_FAILURE() << op.LastError();
        return set;
    }
    set.base = op.LastSplit().base;
    // Dereferenced without a check, so `length` and `unit` must form a shape that SetShape::Of
    // accepts.
    set.shape = *SetShape::Of(length, unit);
    for (const std::string& member : op.LastSplit().members) {
        set.members.push_back(test::ReadFile(member));
    }
    std::vector<Digest> digests;
    if (count > 0) {
        sys::Folder dir;
        EXPECT_EQ(dir.Open(set.folder), 0);
        // Sized once before any address is taken, so the pointers gathered below stay valid;
        // growing the vector afterwards would move the files out from under the writer.
        std::vector<sys::File> files(count);
        std::vector<sys::File*> pointers;
        for (std::uint32_t r = 0; r < count; ++r) {
            // Each file is created in the set's folder under name plus the recovery suffix. Read
            // back below through set.base, this assumes the split's base is that folder joined
            // with `name`.
            EXPECT_EQ(dir.Create(name + RecoverySuffix(r), files[r]), 0);
            pointers.push_back(&files[r]);
        }
        RecoveryWriter writer;
        // The writer is fed the whole source in one Add between Start and Finish, the same bytes
        // the split read, so its pieces agree with the members the split wrote.
        EXPECT_EQ(writer.Start(set.shape, name, pointers), 0);
        EXPECT_EQ(writer.Add(set.source.data(), set.source.size()), 0);
        EXPECT_EQ(writer.Finish(), 0);
        digests = writer.MemberDigests();
        for (std::uint32_t r = 0; r < count; ++r) {
            // Each file is closed before it is read back, so the bytes kept in set.recovery are
            // the ones the writer produced.
            EXPECT_EQ(files[r].Close(), 0);
            set.recovery.push_back(test::ReadFile(set.base + RecoverySuffix(r)));
        }
    }
    if (sidecar) {
        // Per-member digests are taken over the whole source with the set's shape. The whole-file
        // hash goes on the first line and the member lines follow it.
        MemberDigester digester(set.shape);
        digester.Add(set.source.data(), set.source.size());
        Sha256 hash;
        hash.Update(set.source.data(), set.source.size());
        test::WriteText(SidecarPath(set.base), SidecarLine(hash.Final(), name) +
                                                   SidecarSetLines(name, set.shape, digester.Digests()));
    }
    return set;
}

// What is done to a recovery file.
enum class RecoveryHurt {
    Missing,
    HeaderBitFlipped,
    PayloadBitFlipped,
    Truncated,
    // A recovery file of a different source with the same name, length and unit, so only its
    // content and recorded digests give it away.
    OtherSource,
    // A recovery file of the same source split at a unit one byte larger, so its shape disagrees
    // with the members.
    OtherSplit,
    // Recovery file `index` and `index + 1` trade names, so the case needs at least index + 2
    // recovery files.
    NamesSwapped
};
struct RecoveryDamage {
    RecoveryHurt hurt;
    // Which recovery file is hurt; it must be below the case's count.
    std::uint32_t index;
};

struct RepairCase {
    const char* label;
    std::uint64_t length;
    std::uint64_t unit;
    // With zero recovery files the plan's record is expected to be the checksum file, so such a
    // case must also set `sidecar`.
    std::uint32_t count; // recovery files
    // Whether MakeSet writes a checksum file beside the set.
    bool sidecar;
    std::vector<MemberHurt> members;
    // Damage done to recovery files after the members are hurt; each entry counts one recovery
    // file as no longer usable unless it is a name swap.
    std::vector<RecoveryDamage> recovery = {};
};

class RepairTest : public test::TempDirTest, public ::testing::WithParamInterface<RepairCase> {};

// Hurts a freshly made set as the case says and builds the expected state of every member and
// recovery file. It then checks PlanSet's verdict and counts, rebuilds every lost member and every
// unusable recovery file into out/, and compares the results with the split's bytes. When the plan
// cannot rebuild, it checks the refusal message instead.
TEST_P(RepairTest, PlanSaysWhatEachFileIsAndTheRebuildGivesTheSplitsBytes) {
    const RepairCase& c = GetParam();
    const std::string name = "movie.avi";
    const MadeSet set = MakeSet(dir_, "set", name, c.length, c.unit, c.count, 1, c.sidecar);
    ASSERT_FALSE(set.members.empty());
    // The member count from the shape; 1000 bytes at a unit of 100 gives 10, and 950 at 100 also
    // gives 10 with a last member of 50 bytes.
    const std::uint32_t n = set.shape.Members();

    // The damage, and what the plan must find.
    std::map<std::uint32_t, MemberState> expected;
    // The path each member is expected to be found at when it is not under its own name.
    std::map<std::uint32_t, std::string> foundAt;
    // Every member starts Intact; only the ones the case hurts are changed below.
    for (std::uint32_t i = 0; i < n; ++i) {
        expected[i] = MemberState::Intact;
    }
    for (const MemberHurt& h : c.members) {
        // A foreign member: the same member of another source of the same length, split at the same
        // unit size.
        const Bytes foreign =
            h.hurt == Hurt::Foreign
                ? MakeSet(dir_, "other", name, c.length, c.unit, 0, 2, false).members[h.index]
                : Bytes{};
        // For hurts other than Foreign the replacement bytes are empty.
        test::Inflict(h, set.base, foreign);
        if (h.hurt == Hurt::Renamed) {
            expected[h.index] = MemberState::FoundElsewhere;
            // A renamed member stays in the set's folder under the new name, and the plan is
            // expected to give that name as the program builds paths in a folder.
            foundAt[h.index] = sys::InFolder(set.folder, h.other);
        } else if (h.hurt == Hurt::SwappedWith) {
            // The other field holds the partner's index in decimal. With {SwappedWith, 2, "5"},
            // member 2 is expected at member 5's name and member 5 at member 2's, and both count
            // as found elsewhere rather than lost.
            const auto j = static_cast<std::uint32_t>(std::stoul(h.other));
            expected[h.index] = expected[j] = MemberState::FoundElsewhere;
            foundAt[h.index] = MemberPath(set.base, j);
            foundAt[j] = MemberPath(set.base, h.index);
        } else {
            // Every remaining hurt leaves a file at the member's name that is not the member (cut,
            // flipped, foreign, a folder) and so is Damaged, except Missing.
            expected[h.index] = h.hurt == Hurt::Missing ? MemberState::Missing : MemberState::Damaged;
        }
    }
    // Starts at the number of recovery files; each damage entry takes one away, and a name swap
    // gives it back.
    std::uint32_t usable = c.count;
    std::map<std::uint32_t, RecoveryState> expectedRecovery;
    for (std::uint32_t r = 0; r < c.count; ++r) {
        expectedRecovery[r] = RecoveryState::Usable;
    }
    for (const RecoveryDamage& d : c.recovery) {
        const std::string path = RecoveryPath(set.base, d.index);
        --usable;
        switch (d.hurt) {
        case RecoveryHurt::Missing:
            test::fs::remove(path);
            expectedRecovery[d.index] = RecoveryState::Missing;
            break;
        case RecoveryHurt::HeaderBitFlipped:
            FlipByte(path, 130);
            expectedRecovery[d.index] = RecoveryState::Damaged;
            break;
        case RecoveryHurt::PayloadBitFlipped:
            // Flips the last byte, which lies in the payload, leaving the header and the length as
            // they were.
            FlipByte(path, set.recovery[d.index].size() - 1);
            expectedRecovery[d.index] = RecoveryState::Damaged;
            break;
        case RecoveryHurt::Truncated:
            // Cuts three bytes off the end, so the length no longer matches.
            ASSERT_EQ(test::Truncate(path, set.recovery[d.index].size() - 3), 0);
            expectedRecovery[d.index] = RecoveryState::Damaged;
            break;
        case RecoveryHurt::OtherSource: {
            // Asks for index + 1 recovery files so the other set has one at this index to copy.
            // Seed 3 keeps it apart from the set's own source and from the foreign members.
            const MadeSet other =
                MakeSet(dir_, "other-source", name, c.length, c.unit, d.index + 1, 3, false);
            test::WriteFile(path, other.recovery[d.index]);
            expectedRecovery[d.index] = RecoveryState::OtherSet;
            break;
        }
        case RecoveryHurt::OtherSplit: {
            // The same source, split at another unit size.
            const MadeSet other =
                MakeSet(dir_, "other-split", name, c.length, c.unit + 1, d.index + 1, 1, false);
            test::WriteFile(path, other.recovery[d.index]);
            expectedRecovery[d.index] = RecoveryState::OtherSet;
            break;
        }
        case RecoveryHurt::NamesSwapped:
            // Both stay usable: a recovery file's piece is in its header, not its name.
            test::fs::rename(path, Path("set/swap"));
            test::fs::rename(RecoveryPath(set.base, d.index + 1), path);
            test::fs::rename(Path("set/swap"), RecoveryPath(set.base, d.index + 1));
            // Undoes the decrement above, since a swap leaves both recovery files usable.
            ++usable;
            break;
        }
    }

    SetPlan plan;
    std::string error;
    // The plan succeeds even when the set cannot be made whole; the verdict lives in the plan, not
    // the return value.
    ASSERT_EQ(PlanSet(set.base, plan, error), 0) << error;
    // Recovery files take precedence as the record whenever the case has any; otherwise the
    // checksum file is the record.
    EXPECT_EQ(plan.record, c.count > 0 ? RecordSource::RecoveryFiles : RecordSource::Sidecar);
    ASSERT_TRUE(plan.shape.has_value());
    EXPECT_EQ(*plan.shape, set.shape);
    ASSERT_EQ(plan.members.size(), n);
    std::uint32_t lost = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const MemberCheck& m = plan.members[i];
        EXPECT_EQ(m.state, expected[i]) << "member " << i << ": " << m.problem;
        // The path is always the member's own name, even when its bytes were found under another.
        EXPECT_EQ(m.path, MemberPath(set.base, i));
        if (expected[i] == MemberState::FoundElsewhere) {
            EXPECT_EQ(m.foundPath, foundAt[i]) << "member " << i;
        }
        if (expected[i] == MemberState::Damaged) {
            EXPECT_FALSE(m.problem.empty()) << "member " << i << " is damaged, and the plan says how";
        }
        // Found-elsewhere members are not lost: only Damaged and Missing ones need a rebuild.
        lost += expected[i] == MemberState::Damaged || expected[i] == MemberState::Missing ? 1 : 0;
    }
    for (const RecoveryCheck& rc : plan.recovery) {
        EXPECT_EQ(rc.state, expectedRecovery[rc.index]) << "recovery file " << rc.index << ": " << rc.problem;
    }
    // Worked through "MoreLostThanRecoveryFiles": three members lost and two recovery files usable
    // make the plan not rebuildable and MoreNeeded 1. In "NotEnoughOnceRecoveryFilesAreDamaged",
    // 500 bytes at 100 give 5 members with 2 lost, and 3 recovery files less 2 damaged leave 1
    // usable, so 1 more is needed.
    EXPECT_EQ(plan.Lost(), lost);
    EXPECT_EQ(plan.UsableRecovery(), usable);
    // With no recovery files nothing is rebuildable, whatever the count of lost members.
    EXPECT_EQ(plan.Rebuildable(), c.count > 0 && lost <= usable);
    EXPECT_EQ(plan.MoreNeeded(), lost > usable ? lost - usable : 0);

    // Rebuild every lost member and every recovery file that is not usable, into files of their own.
    test::fs::create_directory(Path("out"));
    sys::Folder out;
    ASSERT_EQ(out.Open(Path("out")), 0);
    std::vector<RebuildTarget> targets;
    // Each file is owned by a unique_ptr so its address stays fixed while the vector grows; the
    // targets hold raw pointers to them.
    std::vector<std::unique_ptr<sys::File>> files;
    // Pairs each file name in out/ with the bytes the split or the recovery writer produced for
    // it.
    std::vector<std::pair<std::string, Bytes>> wanted; // file in out/, the original bytes
    for (const MemberCheck& m : plan.members) {
        if (m.state == MemberState::Damaged || m.state == MemberState::Missing) {
            // Each lost member's own rebuildable flag follows the whole plan's verdict.
            EXPECT_EQ(m.rebuildable, plan.Rebuildable());
            files.push_back(std::make_unique<sys::File>());
            const std::string outName = "m" + std::to_string(m.index);
            ASSERT_EQ(out.Create(outName, *files.back()), 0);
            // False marks a member target; the recovery targets below pass true.
            targets.push_back(RebuildTarget{false, m.index, files.back().get()});
            wanted.emplace_back(outName, set.members[m.index]);
        }
    }
    // Recovery files that are missing, damaged or of another set are rewritten too, as "r" plus
    // their index, and must match the recovery file first written.
    for (std::uint32_t r = 0; r < c.count; ++r) {
        if (expectedRecovery[r] != RecoveryState::Usable) {
            files.push_back(std::make_unique<sys::File>());
            const std::string outName = "r" + std::to_string(r);
            ASSERT_EQ(out.Create(outName, *files.back()), 0);
            targets.push_back(RebuildTarget{true, r, files.back().get()});
            wanted.emplace_back(outName, set.recovery[r]);
        }
    }
    // Nothing to rebuild means no member is lost and every recovery file is usable. Swapped or
    // renamed members still leave the plan complete, as in "TwoMembersSwapped".
    if (targets.empty()) {
        EXPECT_TRUE(plan.Complete());
        return;
    }
    const int result = RebuildFromPlan(plan, targets, error);
    // Every output is closed before it is read back, and before the refusal branch returns.
    for (auto& f : files) {
        EXPECT_EQ(f->Close(), 0);
    }
    if (!plan.Rebuildable()) {
        EXPECT_EQ(result, EINVAL);
        // Names the lost files and gives both the usable count and the shortfall; for
        // "MoreLostThanRecoveryFiles" that is 2 usable and 1 more needed.
        EXPECT_EQ(error, msg::NotEnoughRecovery(plan.LostNames(), usable, lost - usable));
        return;
    }
    ASSERT_EQ(result, 0) << error;
    for (const auto& [outName, original] : wanted) {
        EXPECT_TRUE(test::ReadFile(Path("out/" + outName)) == original) << outName << " is not the original";
    }
}

// Shapes worth tracing: 254 * 40 - 7 = 10153 bytes at 40 gives 254 members, the last one 33 bytes.
// 250 * 16 = 4000 bytes at 16 gives exactly 250 members with six lost and six recovery files. 500
// at 500 gives a single member.
INSTANTIATE_TEST_SUITE_P(
    Sets, RepairTest,
    ::testing::Values(
        RepairCase{"NothingWrong", 1000, 100, 2, false, {}},
        RepairCase{"OneMissing", 1000, 100, 2, false, Missing({4})},
        RepairCase{"FirstAndShortLastMissing", 950, 100, 2, false, Missing({0, 9})},
        RepairCase{"MoreLostThanRecoveryFiles", 1000, 100, 2, false, Missing({1, 2, 3})},
        RepairCase{"NoRecoveryFiles", 1000, 100, 0, true, Missing({1})},
        RepairCase{
            "TruncatedAndBitFlipped", 1000, 100, 2, false, {{Hurt::Truncated, 3}, {Hurt::BitFlipped, 7}}},
        RepairCase{"ForeignMember", 1000, 100, 1, false, {{Hurt::Foreign, 5}}},
        RepairCase{"DirectoryAtAMembersName", 1000, 100, 1, false, {{Hurt::Directory, 2}}},
        // Found by content, whatever the name: no recovery needed.
        RepairCase{"RenamedByBrowsersAndHosts",
                   1000,
                   100,
                   0,
                   true,
                   {{Hurt::Renamed, 1, "movie.avi (1).fs01"},
                    {Hurt::Renamed, 2, "movie.avi.fs02.part"},
                    {Hurt::Renamed, 3, "movie_avi.fs03"},
                    {Hurt::Renamed, 4, "download-3.bin"}}},
        RepairCase{"TwoMembersSwapped", 1000, 100, 1, false, {{Hurt::SwappedWith, 2, "5"}}},
        RepairCase{"RenamedAndMissingTogether",
                   1000,
                   100,
                   1,
                   false,
                   {{Hurt::Renamed, 0, "x.bin"}, {Hurt::Missing, 6}}},
        RepairCase{"OneMemberSet", 500, 500, 1, false, Missing({0})},
        RepairCase{"EveryMemberFromRecoveryFiles", 200, 100, 2, false, Missing({0, 1})},
        RepairCase{"MostMembers", 254 * 40 - 7, 40, 2, false, Missing({0, 253})},
        RepairCase{"AtTheCodesLimit", 250 * 16, 16, 6, false, Missing({0, 50, 100, 150, 200, 249})},
        RepairCase{"UnitsOfSeveralChunks",
                   2 * test::kBuf + 12345,
                   test::kBuf / 2 + 1,
                   2,
                   false,
                   {{Hurt::BitFlipped, 1}, {Hurt::Missing, 4}}},
        RepairCase{"DamagedRecoveryFilesAreRebuiltToo",
                   1000,
                   100,
                   3,
                   false,
                   Missing({8}),
                   {{RecoveryHurt::HeaderBitFlipped, 0}, {RecoveryHurt::PayloadBitFlipped, 1}}},
        RepairCase{"NotEnoughOnceRecoveryFilesAreDamaged",
                   500,
                   100,
                   3,
                   false,
                   Missing({0, 3}),
                   {{RecoveryHurt::Truncated, 0}, {RecoveryHurt::Missing, 1}}},
        RepairCase{"RecoveryFileOfAnotherSource",
                   500,
                   100,
                   2,
                   false,
                   Missing({2}),
                   {{RecoveryHurt::OtherSource, 1}}},
        RepairCase{"RecoveryFileOfAnotherSplitOfTheSameName",
                   500,
                   100,
                   2,
                   false,
                   Missing({2}),
                   {{RecoveryHurt::OtherSplit, 0}}},
        RepairCase{"RecoveryFilesUnderEachOthersNames",
                   1000,
                   100,
                   2,
                   false,
                   Missing({3, 6}),
                   {{RecoveryHurt::NamesSwapped, 0}}}),
    test::LabelName());

// ---------------------------------------------------------------------------------------------

class RecoveryPlanTest : public test::TempDirTest {};

// With no recovery files and no checksum file there is no recorded shape or digest, so only what
// can be seen in each file counts. Member 3 is missing, member 6 is cut to 50 bytes and member 7
// carries a header made for another place, which makes three lost members. Member 5 with a flipped
// byte passes as intact.
TEST_F(RecoveryPlanTest, WithoutARecordNamesAndHeadersRuleAsInAJoin) {
    const MadeSet set = MakeSet(dir_, "set", "data", 1000, 100, 0, 1, false);
    test::fs::remove(MemberPath(set.base, 3));
    FlipByte(MemberPath(set.base, 5), 50); // unseen without a recorded digest
    ASSERT_EQ(test::Truncate(MemberPath(set.base, 6), 50), 0);
    // Member 7 is replaced by 100 bytes behind a header built by test::MemberBytes with other
    // numbers. The plan must call it Damaged by its header alone.
    test::WriteFile(MemberPath(set.base, 7), test::MemberBytes(9, 2, Bytes(100, 1)));
    SetPlan plan;
    std::string error;
    ASSERT_EQ(PlanSet(set.base, plan, error), 0) << error;
    EXPECT_EQ(plan.record, RecordSource::None);
    EXPECT_FALSE(plan.shape.has_value());
    ASSERT_EQ(plan.members.size(), 10U);
    const MemberState want[] = {MemberState::Intact,  MemberState::Intact,  MemberState::Intact,
                                MemberState::Missing, MemberState::Intact,  MemberState::Intact,
                                MemberState::Damaged, MemberState::Damaged, MemberState::Intact,
                                MemberState::Intact};
    for (std::uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(plan.members[i].state, want[i]) << i << ": " << plan.members[i].problem;
    }
    EXPECT_EQ(plan.members[7].problem, msg::UnitHeaderMismatch(2, 9, 7, 9));
    EXPECT_FALSE(plan.Rebuildable());
    // Three lost members and no recovery file give a shortfall of three.
    EXPECT_EQ(plan.MoreNeeded(), 3U);
    EXPECT_NE(std::find(plan.notes.begin(), plan.notes.end(), msg::kNoMemberChecksums), plan.notes.end());
}

// The checksum file's member lines alone reveal a same-length change, but with no recovery files
// the member cannot be rebuilt.
TEST_F(RecoveryPlanTest, TheChecksumFileAloneFindsDamageAndMembersElsewhere) {
    const MadeSet set = MakeSet(dir_, "set", "data", 1000, 100, 0, 1, true);
    FlipByte(MemberPath(set.base, 5), 50);
    SetPlan plan;
    std::string error;
    ASSERT_EQ(PlanSet(set.base, plan, error), 0) << error;
    EXPECT_EQ(plan.record, RecordSource::Sidecar);
    EXPECT_EQ(plan.members[5].state, MemberState::Damaged);
    EXPECT_EQ(plan.members[5].problem, msg::kContentMismatch);
    EXPECT_FALSE(plan.Rebuildable());
}

TEST_F(RecoveryPlanTest, AChecksumFileThatDisagreesWithTheRecoveryFilesIsNoted) {
    const MadeSet set = MakeSet(dir_, "set", "data", 1000, 100, 1, 1, false);
    // Seed 2 gives another source of the same shape; its checksum file is copied beside this set.
    const MadeSet other = MakeSet(dir_, "other", "data", 1000, 100, 0, 2, true);
    test::fs::copy_file(SidecarPath(other.base), SidecarPath(set.base));
    SetPlan plan;
    std::string error;
    ASSERT_EQ(PlanSet(set.base, plan, error), 0) << error;
    // The recovery files stay the record and the members agree with them, so the disagreeing
    // checksum file is only noted.
    EXPECT_EQ(plan.record, RecordSource::RecoveryFiles);
    EXPECT_TRUE(plan.Complete());
    EXPECT_NE(std::find(plan.notes.begin(), plan.notes.end(), msg::kSidecarSetDisagrees), plan.notes.end());
}

TEST_F(RecoveryPlanTest, RecoveryFilesOfTwoSetsAreJudgedByTheMembersThere) {
    // Recovery file 0 of this set and recovery file 1 of another split of the same name: the
    // members at their names choose.
    const MadeSet set = MakeSet(dir_, "set", "data", 1000, 100, 1, 1, false);
    // The other set is given two recovery files so that its file 1 exists to be planted as this
    // set's file 1.
    const MadeSet other = MakeSet(dir_, "other", "data", 1000, 100, 2, 2, false);
    test::WriteFile(RecoveryPath(set.base, 1), other.recovery[1]);
    SetPlan plan;
    std::string error;
    ASSERT_EQ(PlanSet(set.base, plan, error), 0) << error;
    EXPECT_EQ(plan.record, RecordSource::RecoveryFiles);
    EXPECT_TRUE(plan.Complete());
    ASSERT_EQ(plan.recovery.size(), 2U);
    // The members at their names match recovery file 0, which is what marks file 1 as belonging to
    // another set.
    EXPECT_EQ(plan.recovery[0].state, RecoveryState::Usable);
    EXPECT_EQ(plan.recovery[1].state, RecoveryState::OtherSet);

    // With no member left to tell them apart, neither is believed.
    for (std::uint32_t i = 0; i < 10; ++i) {
        test::fs::remove(MemberPath(set.base, i));
    }
    // The same plan object is passed again, and the assertions that follow expect PlanSet to give
    // a verdict for the set as it now is.
    ASSERT_EQ(PlanSet(set.base, plan, error), 0) << error;
    EXPECT_EQ(plan.record, RecordSource::None);
    EXPECT_NE(std::find(plan.notes.begin(), plan.notes.end(), msg::kRecoverySetsDisagree), plan.notes.end());
    EXPECT_FALSE(plan.Rebuildable());
}

TEST_F(RecoveryPlanTest, ALoneRecoveryFileOfAnotherSplitDoesNotCondemnTheMembers) {
    const MadeSet set = MakeSet(dir_, "set", "data", 1000, 100, 0, 1, false);
    const MadeSet other = MakeSet(dir_, "other", "data", 1000, 100, 1, 2, false);
    test::WriteFile(RecoveryPath(set.base, 0), other.recovery[0]);
    SetPlan plan;
    std::string error;
    ASSERT_EQ(PlanSet(set.base, plan, error), 0) << error;
    // A lone recovery file that no member agrees with is neither the record nor a reason to call
    // the members damaged.
    EXPECT_EQ(plan.record, RecordSource::None);
    EXPECT_TRUE(plan.Complete());
    ASSERT_EQ(plan.recovery.size(), 1U);
    EXPECT_EQ(plan.recovery[0].state, RecoveryState::OtherSet);
    EXPECT_NE(std::find(plan.notes.begin(), plan.notes.end(), msg::kRecoveryUnconfirmed), plan.notes.end());
}

// The plan is made first and the set is changed after it. The rebuild of member 2 must read member
// 0 again, see that its content no longer matches, and stop with EIO naming member 0.
TEST_F(RecoveryPlanTest, AMemberChangedAfterThePlanIsNotRebuiltWrong) {
    const MadeSet set = MakeSet(dir_, "set", "data", 1000, 100, 1, 1, false);
    test::fs::remove(MemberPath(set.base, 2));
    SetPlan plan;
    std::string error;
    ASSERT_EQ(PlanSet(set.base, plan, error), 0) << error;
    ASSERT_TRUE(plan.Rebuildable());
    // The length and header stay the same, so only a fresh look at the content shows the change.
    FlipByte(MemberPath(set.base, 0), 20); // same length: only its content shows it
    test::fs::create_directory(Path("out"));
    sys::Folder out;
    ASSERT_EQ(out.Open(Path("out")), 0);
    sys::File file;
    ASSERT_EQ(out.Create("m2", file), 0);
    const RebuildTarget target{false, 2, &file};
    // A span of one target; only member 2 is rebuilt.
    EXPECT_EQ(RebuildFromPlan(plan, std::span(&target, 1), error), EIO);
    EXPECT_EQ(error, msg::CannotRead(MemberPath(set.base, 0), msg::kContentMismatch));
}

TEST_F(RecoveryPlanTest, APieceChangedAfterThePlanIsNotUsedToRewriteARecoveryFile) {
    // A rewritten recovery file has nothing to be checked against but its sources: a source that
    // changed must stop the rebuild, not give a recovery file with a fresh digest over wrong bytes.
    const MadeSet set = MakeSet(dir_, "set", "data", 1000, 100, 2, 1, false);
    // Recovery file 1 is taken away so the plan has a recovery file to rewrite from the members
    // and file 0.
    test::fs::remove(RecoveryPath(set.base, 1));
    SetPlan plan;
    std::string error;
    ASSERT_EQ(PlanSet(set.base, plan, error), 0) << error;
    ASSERT_TRUE(plan.Rebuildable());
    FlipByte(MemberPath(set.base, 0), 30);
    test::fs::create_directory(Path("out"));
    sys::Folder out;
    ASSERT_EQ(out.Open(Path("out")), 0);
    sys::File recovery;
    ASSERT_EQ(out.Create("r1", recovery), 0);
    // True marks the target as a recovery file; index 1 is the removed one.
    const RebuildTarget target{true, 1, &recovery};
    EXPECT_EQ(RebuildFromPlan(plan, std::span(&target, 1), error), EIO);
    EXPECT_EQ(error, msg::CannotRead(MemberPath(set.base, 0), msg::kContentMismatch));
}

// A plan that defers contents takes every piece of the right length and header on trust; a rebuild
// from it must still refuse any piece that is not as recorded, whether the rebuild reads it or not,
// and name it.
TEST_F(RecoveryPlanTest, WhatADeferredPlanTookOnTrustIsCheckedByTheRebuild) {
    struct Case {
        const char* label;
        // Index of a member whose byte 40 is flipped before planning.
        std::optional<std::uint32_t> flippedMember;
        std::optional<std::uint32_t> flippedRecovery; // in its payload
    };
    const Case cases[] = {
        {"nothing more wrong", std::nullopt, std::nullopt},
        {"a member the rebuild reads", 5, std::nullopt},
        {"the recovery file the rebuild reads", std::nullopt, 0},
        {"a recovery file the rebuild does not need", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own folder, set-0 through set-3, from its place in the array.
        const std::string folder = "set-" + std::to_string(&c - cases);
        // Two recovery files for one lost member, so one of them is spare.
        const MadeSet set = MakeSet(dir_, folder, "data", 1000, 100, 2, 1, false);
        test::fs::remove(MemberPath(set.base, 2));
        std::string blamed;
        if (c.flippedMember) {
            blamed = MemberPath(set.base, *c.flippedMember);
            FlipByte(blamed, 40);
        }
        if (c.flippedRecovery) {
            blamed = RecoveryPath(set.base, *c.flippedRecovery);
            FlipByte(blamed, set.recovery[*c.flippedRecovery].size() - 1);
        }
        SetPlan plan;
        std::string error;
        PlanOptions deferred;
        deferred.deferContent = true;
        // With deferContent set, present files are judged by length and header, so the flipped
        // bytes pass the plan.
        ASSERT_EQ(PlanSet(set.base, plan, error, deferred), 0) << error;
        ASSERT_EQ(plan.Lost(), 1U);
        ASSERT_TRUE(plan.Rebuildable());
        for (const MemberCheck& m : plan.members) {
            // Only member 2, the missing one, counts as confirmed; every present member is taken
            // on trust.
            EXPECT_EQ(m.confirmed, m.index == 2) << "member " << m.index;
        }
        for (const RecoveryCheck& r : plan.recovery) {
            // Even a recovery file with a flipped payload byte is Usable here and unconfirmed.
            EXPECT_EQ(r.state, RecoveryState::Usable);
            EXPECT_FALSE(r.confirmed) << "recovery file " << r.index;
        }
        sys::Folder out;
        test::fs::create_directory(Path("out-" + folder));
        ASSERT_EQ(out.Open(Path("out-" + folder)), 0);
        sys::File file;
        ASSERT_EQ(out.Create("m2", file), 0);
        const RebuildTarget target{false, 2, &file};
        const int result = RebuildFromPlan(plan, std::span(&target, 1), error);
        EXPECT_EQ(file.Close(), 0);
        if (blamed.empty()) {
            ASSERT_EQ(result, 0) << error;
            EXPECT_TRUE(test::ReadFile(Path("out-" + folder + "/m2")) == set.members[2]);
            continue;
        }
        // Every flipped file makes the rebuild fail with EIO and is named, including a recovery
        // file the rebuild has no need to read.
        EXPECT_EQ(result, EIO);
        EXPECT_EQ(error, msg::CannotRead(blamed, msg::kContentMismatch));
        // A plan that reads everything sees it.
        ASSERT_EQ(PlanSet(set.base, plan, error), 0) << error;
        EXPECT_TRUE(c.flippedMember ? plan.members[*c.flippedMember].state == MemberState::Damaged
                                    : plan.recovery[*c.flippedRecovery].state == RecoveryState::Damaged);
    }
}

TEST_F(RecoveryPlanTest, ARebuildStopsWhenCancelled) {
    const MadeSet set = MakeSet(dir_, "set", "data", 1000, 100, 1, 1, false);
    test::fs::remove(MemberPath(set.base, 2));
    SetPlan plan;
    std::string error;
    ASSERT_EQ(PlanSet(set.base, plan, error), 0) << error;
    test::fs::create_directory(Path("out"));
    sys::Folder out;
    ASSERT_EQ(out.Open(Path("out")), 0);
    sys::File file;
    ASSERT_EQ(out.Create("m2", file), 0);
    const RebuildTarget target{false, 2, &file};
    // The flag is already set before the call, so the rebuild returns ECANCELED with the cancelled
    // message.
    CancelFlag cancel{true};
    RebuildOptions options;
    options.cancel = &cancel;
    EXPECT_EQ(RebuildFromPlan(plan, std::span(&target, 1), error, options), ECANCELED);
    EXPECT_EQ(error, msg::kCancelled);
}

TEST_F(RecoveryPlanTest, AFolderThatCannotBeOpenedIsAnError) {
    SetPlan plan;
    std::string error;
    // A folder that cannot be opened gives a nonzero result and a message, not an empty plan.
    EXPECT_NE(PlanSet(Path("no such folder/data"), plan, error), 0);
    EXPECT_FALSE(error.empty());
}

TEST(SetBase, FromAMemberARecoveryFileOrTheChecksumFile) {
    // Per the table, a base comes from a member suffix ".fs" with two digits or four digits up to
    // 0255, from ".fsr" with one digit, or from ".sha256". A bare name, ".fs3", ".fs0256" and
    // ".fsr01" give none.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/out/movie.avi.fs03", "/out/movie.avi"}, {"/out/movie.avi.fs0255", "/out/movie.avi"},
        {"/out/movie.avi.fsr0", "/out/movie.avi"}, {"/out/movie.avi.sha256", "/out/movie.avi"},
        {"/out/movie.avi", std::nullopt},          {"/out/movie.avi.fs3", std::nullopt},
        {"/out/movie.avi.fs0256", std::nullopt},   {"/out/movie.avi.fsr01", std::nullopt},
    };
    for (const auto& [path, base] : cases) {
#if defined(_WIN32)
        // On Windows both the input and the expected base are turned to backslash paths before
        // comparing.
        std::string native = path;
        std::replace(native.begin(), native.end(), '/', '\\');
        std::optional<std::string> want = base;
        if (want) {
            std::replace(want->begin(), want->end(), '/', '\\');
        }
        EXPECT_EQ(SetBaseOf(native), want) << path;
#else
        EXPECT_EQ(SetBaseOf(path), base) << path;
#endif
    }
}

// ---------------------------------------------------------------------------------------------
// The finder in a folder that may hold anything.

class FinderTest : public test::TempDirTest {
protected:
    // A set with no recovery files and no checksum file; the wanted digests are taken straight
    // from the source with the set's shape.
    void SetUp() override {
        set_ = MakeSet(dir_, "set", "data", 1000, 100, 0, 1, false);
        MemberDigester digester(set_.shape);
        digester.Add(set_.source.data(), set_.source.size());
        digests_ = digester.Digests();
    }
    // A member is sought by its index, its expected file size and its digest.
    WantedMember Wanted(std::uint32_t i) const {
        return WantedMember{i, set_.shape.MemberFileSize(i), digests_[i]};
    }
    FinderReport Find(std::initializer_list<std::uint32_t> indices, const FinderLimits& limits = {}) {
        std::vector<WantedMember> wanted;
        for (const std::uint32_t i : indices) {
            wanted.push_back(Wanted(i));
        }
        FinderReport report;
        // Searches the set's folder for the wanted members; the search itself must succeed even
        // when nothing is found.
        EXPECT_EQ(FindMembersByContent(set_.folder, set_.shape.lastIndex, wanted, {}, report, limits), 0);
        return report;
    }

    MadeSet set_;
    std::vector<Digest> digests_;
};

TEST_F(FinderTest, OnlyTheRightContentIsTaken) {
    test::fs::rename(MemberPath(set_.base, 4), Path("set/renamed"));
    // Same length and header, other bytes: looked at, not taken.
    Bytes lookalike = set_.members[4];
    // The lookalike keeps the member's length and header and differs by one bit at byte 50.
    lookalike[50] ^= 1;
    test::WriteFile(Path("set/aaa-lookalike"), lookalike);
    const FinderReport report = Find({4});
    ASSERT_EQ(report.found.size(), 1U);
    EXPECT_EQ(report.found[0].name, "renamed");
    // Two files were hashed, the renamed member and the lookalike, and only the one whose digest
    // matches is taken.
    EXPECT_EQ(report.filesHashed, 2U);
}

TEST_F(FinderTest, FilesOfOtherLengthsOrHeadersAreNeverRead) {
    test::fs::remove(MemberPath(set_.base, 4));
    test::WriteFile(Path("set/longer"), Bytes(set_.members[4].size() + 1, 0));
    Bytes otherIndex = set_.members[4];
    // This copy differs from the member only in byte 3.
    otherIndex[3] = 5;
    test::WriteFile(Path("set/other-index"), otherIndex);
    // Holds the member's exact bytes, yet is neither hashed nor taken.
    test::WriteFile(Path("set/.quellmar-abc-temp"), set_.members[4]); // a run's temporary
    const FinderReport report = Find({4});
    EXPECT_TRUE(report.found.empty());
    // No file was hashed: the longer file, the copy with byte 3 changed and the temporary are all
    // passed over before any content is read.
    EXPECT_EQ(report.filesHashed, 0U);
}

TEST_F(FinderTest, WorkIsBounded) {
    test::fs::rename(MemberPath(set_.base, 4), Path("set/zzz-the-member"));
    Bytes lookalike = set_.members[4];
    lookalike[50] ^= 1;
    for (int i = 0; i < 5; ++i) {
        test::WriteFile(Path("set/lookalike" + std::to_string(i)), lookalike);
    }
    FinderLimits limits;
    // Five lookalikes compete with the real member for three hashes; here the member is not found
    // and the report says the search was cut short.
    limits.maxHashedPerMember = 3;
    FinderReport report = Find({4}, limits);
    EXPECT_TRUE(report.found.empty());
    EXPECT_TRUE(report.limited);
    EXPECT_EQ(report.filesHashed, 3U);

    // Back to the default limits, so only the bound on names looked at applies.
    limits = FinderLimits{};
    limits.maxNames = 3;
    report = Find({4}, limits);
    EXPECT_TRUE(report.limited);
    // At most three names are examined when maxNames is three.
    EXPECT_LE(report.namesLooked, 3U);
}

#if !defined(_WIN32)
TEST_F(FinderTest, LinksAndSpecialFilesAreNotFollowed) {
    // The member outside the folder, reached only through a symbolic link: not taken. A named pipe
    // is passed over without blocking.
    test::fs::create_directory(Path("elsewhere"));
    test::fs::rename(MemberPath(set_.base, 4), Path("elsewhere/member"));
    test::fs::create_symlink(Path("elsewhere/member"), Path("set/link"));
    // Mode 0644 gives the owner read and write access and everyone else read access.
    ASSERT_EQ(::mkfifo(Path("set/fifo").c_str(), 0644), 0);
    const FinderReport report = Find({4});
    EXPECT_TRUE(report.found.empty());
    // Neither the symlink nor the named pipe is hashed, so the member reachable through the link
    // is not found.
    EXPECT_EQ(report.filesHashed, 0U);

    // The same through the plan: the link at the member's own name is no member either.
    test::fs::create_symlink(Path("elsewhere/member"), MemberPath(set_.base, 4));
    // Member lines alone give the plan a record of shape and digests without a whole-file line.
    test::WriteText(SidecarPath(set_.base), SidecarSetLines("data", set_.shape, digests_));
    SetPlan plan;
    std::string error;
    ASSERT_EQ(PlanSet(set_.base, plan, error), 0) << error;
    EXPECT_EQ(plan.members[4].state, MemberState::Damaged);
    // A symbolic link at a member's own name is Damaged with a problem saying it is not a regular
    // file, even though it leads to the member's bytes.
    EXPECT_EQ(plan.members[4].problem, msg::kNotRegularFile);
}
#endif

} // namespace
} // namespace quellmar::recovery
