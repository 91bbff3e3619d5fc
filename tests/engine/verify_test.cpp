// Reading back from storage: a verified split or join compares what storage returns with what it
// meant to write before anything takes a name, and reads it from storage rather than from the
// page cache; the check of a set finds what differs and says where.
#include "engine/format/sha256.h"
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "engine/ops/present.h"
#include "engine/text/messages.h"
#include "testutil.h"

#include <algorithm>
#include <map>

#if !defined(_WIN32)
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>
#endif

namespace quellmar {
namespace {

using test::PrintTo;

using test::Bytes;
using test::ReadFile;
using test::RecordingProgress;
using test::Snapshot;
using test::WriteFile;

// How many pages of the file `path` are in the page cache now, found with mincore on a mapping
// that touches none of them; -1 when it cannot be told.
#if !defined(_WIN32)
long ResidentPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0) {
        ::close(fd);
        return st.st_size == 0 ? 0 : -1;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        return -1;
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    long count = -1;
    if (::mincore(map, size, resident.data()) == 0) {
        count = static_cast<long>(
            std::count_if(resident.begin(), resident.end(), [](unsigned char v) { return (v & 1) != 0; }));
    }
    ::munmap(map, size);
    return count;
}

// The run's new files in `dir`, under their temporary names (its journal left out).
std::vector<std::string> RunTemporaries(const test::fs::path& dir) {
    std::vector<std::string> names;
    for (const std::string& name : test::RunFiles(dir)) {
        if (name.size() < 8 || name.compare(name.size() - 8, 8, ".journal") != 0) {
            names.push_back((dir / name).string());
        }
    }
    return names;
}

#endif

class ReadBack : public test::TempDirTest {
protected:
    void SetUp() override {
        source_ = test::RandomBytes(1024 * 1024 + 333);
        WriteFile(Path("s"), source_);
        op.SetProgress(&progress);
    }
    Bytes source_;
    TCFGFILEOP op;
    RecordingProgress progress;
};

TEST_F(ReadBack, VerifiedSplitAndJoinSucceedAndSaySo) {
    op.SetSplitOptions(SplitOptions{.replace = true, .verify = true, .checksum = true});
    op.SetJoinOptions(JoinOptions{.replace = true, .verify = true, .useSidecar = true});
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 256 * 1024), 0) << op.LastError();
    EXPECT_TRUE(op.LastSplit().verified);
    EXPECT_FALSE(op.VerifyFailed());
    ASSERT_EQ(op.FileJoin(MemberPath(Path("s"), 2).c_str(), Path("o").c_str()), 4) << op.LastError();
    EXPECT_TRUE(op.LastJoin().verified);
    EXPECT_TRUE(ReadFile(Path("o")) == source_);
    EXPECT_TRUE(test::RunFiles(dir_).empty());

    // Without verification nothing claims to have been read back.
    op.SetSplitOptions(SplitOptions{});
    op.SetJoinOptions(JoinOptions{});
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 256 * 1024), 0) << op.LastError();
    EXPECT_FALSE(op.LastSplit().verified);
    ASSERT_EQ(op.FileJoin(MemberPath(Path("s"), 2).c_str(), Path("o").c_str()), 4) << op.LastError();
    EXPECT_FALSE(op.LastJoin().verified);
}

// At the moment the read-back begins, no page of the run's new files is in the page cache, so
// every byte compared comes from storage. As the flush begins, the same probe finds the pages
// just written: it can see them when they are there.
class ReadBackFromStorage : public ReadBack, public ::testing::WithParamInterface<bool> {};

TEST_P(ReadBackFromStorage, NoPageOfTheNewFilesIsCachedWhenTheReadBackBegins) {
#if defined(_WIN32)
    GTEST_SKIP() << "asks the page cache with mincore, which only Linux has";
#else
    struct statfs fs {};
    ASSERT_EQ(::statfs(dir_.string().c_str(), &fs), 0);
    if (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC) {
        GTEST_SKIP() << "the test folder is on a file system in memory, which cannot drop pages: its files "
                        "live only in the page cache";
    }
    const bool join = GetParam();
    if (join) {
        ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 256 * 1024), 0) << op.LastError();
    }
    long cachedAtFlush = -1;
    long cachedAtReadBack = -1;
    std::size_t files = 0;
    progress.onPhase = [&](Phase phase) {
        const auto temps = RunTemporaries(dir_);
        long cached = 0;
        for (const std::string& path : temps) {
            const long n = ResidentPages(path);
            ASSERT_GE(n, 0) << path;
            cached += n;
        }
        if (phase == Phase::Flush) {
            cachedAtFlush = cached;
        } else if (phase == Phase::ReadBack) {
            cachedAtReadBack = cached;
            files = temps.size();
        }
    };
    op.SetSplitOptions(SplitOptions{.replace = true, .verify = true, .checksum = false});
    op.SetJoinOptions(JoinOptions{.replace = true, .verify = true, .useSidecar = true});
    if (join) {
        ASSERT_EQ(op.FileJoin(MemberPath(Path("s"), 0).c_str(), Path("o").c_str()), 4) << op.LastError();
    } else {
        ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 256 * 1024), 0) << op.LastError();
    }
    EXPECT_EQ(files, join ? 1U : 5U) << "the run's new files under their temporary names";
    EXPECT_GT(cachedAtFlush, 0) << "the probe sees no page even of files just written";
    EXPECT_EQ(cachedAtReadBack, 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Runs, ReadBackFromStorage, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "Join" : "Split");
                         });

// ---------------------------------------------------------------------------------------------
// The check of a set: 1000 bytes in units of 300 (s.fs00 … s.fs03) with their checksum file,
// compared with the original or not. The first table checks sets without a record of their members
// (the checksum file keeps only the joined file's line); the second, sets with one.

class CheckOfASet : public test::TempDirTest {
public:
    void SetUp() override {
        source_ = test::RandomBytes(1000, 3);
        WriteFile(Path("s"), source_);
        test::fs::create_directory(Path("set"));
        TCFGFILEOP setup;
        setup.SetSplitOptions(SplitOptions{.replace = true, .verify = false, .checksum = true});
        ASSERT_EQ(setup.Tarvosk(Path("s").c_str(), Path("set").c_str(), 300), 0) << setup.LastError();
    }
    std::string Member(std::uint64_t i) const { return MemberPath(Path("set/s"), i); }
    // The checksum file as it was before member lines were written: the joined file's line alone.
    void JoinedLineOnly() {
        const std::string text = test::ReadText(Path("set/s.sha256"));
        test::WriteText(Path("set/s.sha256"), text.substr(0, text.find('\n') + 1));
    }
    void Patch(const std::string& path, std::size_t offset, std::uint8_t byte) {
        Bytes b = ReadFile(path);
        ASSERT_LT(offset, b.size());
        b[offset] = byte;
        WriteFile(path, b);
    }
    using test::TempDirTest::Path;
    Bytes source_;
};

struct CheckCase {
    const char* label;
    void (*arrange)(CheckOfASet& t);
    const char* original; // relative to the test folder; nullptr: none
    int result;
    VerifyResult::SidecarCheck sidecar;
    std::vector<const char*> says; // what the mismatch (and LastError) must say
};

class CheckOfASetTest : public CheckOfASet, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckOfASetTest, FindsWhatDiffersAndSaysWhere) {
    const CheckCase& c = GetParam();
    JoinedLineOnly();
    c.arrange(*this);
    const auto before = Snapshot(Path("set"));
    TCFGFILEOP op;
    const std::string original = c.original != nullptr ? Path(c.original) : std::string();
    const int r = op.VerifySet(Member(1).c_str(), c.original != nullptr ? original.c_str() : nullptr);
    EXPECT_EQ(r, c.result) << op.LastError();
    const VerifyResult& v = op.LastVerify();
    EXPECT_EQ(v.sidecarCheck, c.sidecar);
    for (const char* text : c.says) {
        EXPECT_NE(op.LastError().find(text), std::string::npos) << op.LastError();
        if (r == ERR_FAIL && !v.mismatch.empty()) {
            EXPECT_NE(v.mismatch.find(text), std::string::npos) << v.mismatch;
        }
    }
    if (r == 0) {
        EXPECT_TRUE(v.mismatch.empty()) << v.mismatch;
        EXPECT_EQ(v.lastIndex, 3U);
        EXPECT_EQ(v.dataSize, 1000U);
        ASSERT_TRUE(v.digest.has_value());
        EXPECT_EQ(ToHex(*v.digest), test::Sha256sumOf(Path("s")));
        EXPECT_EQ(v.compared, c.original != nullptr);
    }
    EXPECT_EQ(Snapshot(Path("set")), before) << "a check changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Sets, CheckOfASetTest,
    ::testing::Values(
        CheckCase{"GoodSet", [](CheckOfASet&) {}, nullptr, 0, VerifyResult::SidecarCheck::Match, {}},
        CheckCase{
            "GoodSetEqualToTheOriginal", [](CheckOfASet&) {}, "s", 0, VerifyResult::SidecarCheck::Match, {}},
        // A byte of member 1's payload (offset 11 in the member, 307 in the data) changed on
        // the stick.
        CheckCase{"ByteChangedInAMember",
                  [](CheckOfASet& fx) {
                      fx.Patch(fx.Member(1), 11, static_cast<std::uint8_t>(~ReadFile(fx.Member(1))[11]));
                  },
                  "s",
                  ERR_FAIL,
                  VerifyResult::SidecarCheck::Mismatch,
                  {"s.fs01", "偏移 11", "偏移 307"}},
        // Without the original the checksum file still tells.
        CheckCase{"ByteChangedInAMemberFoundByTheChecksum",
                  [](CheckOfASet& fx) {
                      fx.Patch(fx.Member(1), 11, static_cast<std::uint8_t>(~ReadFile(fx.Member(1))[11]));
                  },
                  nullptr,
                  ERR_FAIL,
                  VerifyResult::SidecarCheck::Mismatch,
                  {"校验和不符", "s.sha256"}},
        CheckCase{
            "ChecksumFileDisagrees",
            [](CheckOfASet& fx) { test::WriteText(fx.Path("set/s.sha256"), std::string(64, '0') + "  s\n"); },
            nullptr,
            ERR_FAIL,
            VerifyResult::SidecarCheck::Mismatch,
            {"校验和不符"}},
        CheckCase{"ChecksumFileWithoutALineForTheSet",
                  [](CheckOfASet& fx) {
                      test::WriteText(fx.Path("set/s.sha256"), std::string(64, '0') + "  other\n");
                  },
                  nullptr,
                  0,
                  VerifyResult::SidecarCheck::NoLine,
                  {}},
        CheckCase{"NoChecksumFile",
                  [](CheckOfASet& fx) { test::fs::remove(fx.Path("set/s.sha256")); },
                  nullptr,
                  0,
                  VerifyResult::SidecarCheck::None,
                  {}},
        CheckCase{"OriginalDifferent",
                  [](CheckOfASet& fx) {
                      Bytes other = fx.source_;
                      other[500] ^= 0x5A;
                      WriteFile(fx.Path("other"), other);
                  },
                  "other",
                  ERR_FAIL,
                  VerifyResult::SidecarCheck::Match,
                  {"s.fs01", "偏移 204", "偏移 500"}},
        CheckCase{"OriginalShorter",
                  [](CheckOfASet& fx) {
                      WriteFile(fx.Path("other"), Bytes(fx.source_.begin(), fx.source_.begin() + 900));
                  },
                  "other",
                  ERR_FAIL,
                  VerifyResult::SidecarCheck::Match,
                  {"s.fs03", "偏移 4", "偏移 900"}},
        CheckCase{"OriginalLonger",
                  [](CheckOfASet& fx) {
                      Bytes other = fx.source_;
                      other.push_back(0);
                      WriteFile(fx.Path("other"), other);
                  },
                  "other",
                  ERR_FAIL,
                  VerifyResult::SidecarCheck::Match,
                  {"1001", "1000"}},
        CheckCase{"OriginalMissing",
                  [](CheckOfASet&) {},
                  "missing",
                  ERR_FAIL,
                  VerifyResult::SidecarCheck::None,
                  {"missing"}},
        CheckCase{"MemberMissing",
                  [](CheckOfASet& fx) { test::fs::remove(fx.Member(2)); },
                  "s",
                  ERR_UNIT_MISSING,
                  VerifyResult::SidecarCheck::None,
                  {"s.fs02"}},
        CheckCase{"MemberCutShort",
                  [](CheckOfASet& fx) { ASSERT_EQ(test::Truncate(fx.Member(2), 100), 0); },
                  nullptr,
                  ERR_FAIL,
                  VerifyResult::SidecarCheck::None,
                  {"s.fs02"}}),
    test::LabelName());

// The check's message as the window shows it (the reason, then the report's lines) tells a
// mismatch with the checksum file once.
TEST_F(CheckOfASet, TellsAChecksumMismatchOnce) {
    JoinedLineOnly();
    test::WriteText(Path("set/s.sha256"), std::string(64, '0') + "  s\n");
    TCFGFILEOP op;
    ASSERT_EQ(op.VerifySet(Member(0).c_str(), nullptr), ERR_FAIL);
    std::string shown = op.LastError();
    for (const ReportLine& line : VerifyReportOf(op.LastVerify(), false, op.LastError(), "").lines) {
        shown += "\n" + line.text;
    }
    const std::size_t first = shown.find(msg::kChecksumMismatch);
    ASSERT_NE(first, std::string::npos) << shown;
    EXPECT_EQ(shown.find(msg::kChecksumMismatch, first + 1), std::string::npos) << shown;
}

// With a record of the members' digests: every member judged, the lost ones named.
using State = VerifyResult::MemberVerdict::State;

struct RecordCase {
    const char* label;
    std::uint32_t recovery; // recovery files written by the split (0: the checksum file's lines only)
    void (*arrange)(CheckOfASet& t);
    bool withOriginal;
    int result;
    std::map<std::uint32_t, State> notIntact; // by index; every other member is intact
    std::uint32_t needed;                     // more recovery files a rebuild needs
    std::vector<std::string> says;            // in the reason and the report's lines
};

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.label;
}

class MemberRecordTest : public CheckOfASet, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(MemberRecordTest, JudgesEveryMemberAgainstItsRecord) {
    const RecordCase& c = GetParam();
    if (c.recovery > 0) {
        TCFGFILEOP setup;
        setup.SetSplitOptions(SplitOptions{.replace = true, .checksum = true, .recovery = c.recovery});
        ASSERT_EQ(setup.Tarvosk(Path("s").c_str(), Path("set").c_str(), 300), 0) << setup.LastError();
    }
    c.arrange(*this);
    const auto before = Snapshot(Path("set"));
    TCFGFILEOP op;
    const std::string original = Path("s");
    // Chosen by a member that is there, or by the checksum file when none is sure to be.
    const std::string chosen = test::fs::exists(Member(3)) ? Member(3) : Path("set/s.sha256");
    const int r = op.VerifySet(chosen.c_str(), c.withOriginal ? original.c_str() : nullptr);
    EXPECT_EQ(r, c.result) << op.LastError();
    const VerifyResult& v = op.LastVerify();
    EXPECT_EQ(v.record, c.recovery > 0 ? VerifyResult::Record::RecoveryFiles : VerifyResult::Record::Sidecar);
    ASSERT_EQ(v.members.size(), 4U);
    for (const VerifyResult::MemberVerdict& m : v.members) {
        const auto it = c.notIntact.find(m.index);
        EXPECT_EQ(m.state, it == c.notIntact.end() ? State::Intact : it->second) << m.path;
        EXPECT_EQ(m.path, Member(m.index));
        const bool lost = m.state == State::Damaged || m.state == State::Missing;
        EXPECT_EQ(m.rebuildable, lost && c.recovery > 0 && c.needed == 0) << m.path;
    }
    EXPECT_EQ(v.recoveryNeeded, c.needed);
    if (r == 0) {
        // Whole, if only thanks to members found elsewhere: the joined data read is the source's.
        ASSERT_TRUE(v.digest.has_value());
        EXPECT_EQ(ToHex(*v.digest), test::Sha256sumOf(Path("s")));
        EXPECT_EQ(v.dataSize, 1000U);
        EXPECT_EQ(v.sidecarCheck, VerifyResult::SidecarCheck::Match);
    } else {
        EXPECT_FALSE(v.digest.has_value()) << "no digest of data not read whole";
    }
    std::string shown = op.LastError();
    for (const ReportLine& line : VerifyReportOf(v, r == 0, op.LastError(), original).lines) {
        shown += "\n" + line.text;
    }
    for (const std::string& text : c.says) {
        EXPECT_NE(shown.find(text), std::string::npos) << text << "\n---\n" << shown;
    }
    EXPECT_EQ(Snapshot(Path("set")), before) << "a check changes nothing";
}

void FlipByte(CheckOfASet& fx, std::uint64_t member, std::size_t offset) {
    fx.Patch(fx.Member(member), offset,
             static_cast<std::uint8_t>(ReadFile(fx.Member(member))[offset] ^ 0x01));
}

const std::string kIntactThree = msg::MembersIntact(3);

INSTANTIATE_TEST_SUITE_P(
    Sets, MemberRecordTest,
    ::testing::Values(
        RecordCase{"AllIntact", 0, [](CheckOfASet&) {}, true, 0, {}, 0,
                   {msg::MembersIntact(4), std::string("与原文件逐字节相同：")}},
        RecordCase{"BitFlipped", 0, [](CheckOfASet& fx) { FlipByte(fx, 1, 11); }, false, ERR_FAIL,
                   {{1, State::Damaged}}, 0,
                   {msg::MemberDamaged("s.fs01", msg::kContentMismatch, false), kIntactThree,
                    msg::MembersLost(0, 1), msg::kNoRecoveryToRebuild}},
        // With the original the damaged member is still compared, to say where it differs.
        RecordCase{"BitFlippedAgainstTheOriginal", 0, [](CheckOfASet& fx) { FlipByte(fx, 1, 11); }, true,
                   ERR_FAIL, {{1, State::Damaged}}, 0, {"s.fs01", "偏移 11", "偏移 307", kIntactThree}},
        RecordCase{"Truncated", 0, [](CheckOfASet& fx) { ASSERT_EQ(test::Truncate(fx.Member(2), 100), 0); },
                   false, ERR_FAIL, {{2, State::Damaged}}, 0,
                   {msg::MemberDamaged("s.fs02", msg::LengthMismatch(100, 304), false)}},
        // The unit header says member 1.
        RecordCase{"HeaderChanged", 0, [](CheckOfASet& fx) { fx.Patch(fx.Member(0), 3, 1); }, false, ERR_FAIL,
                   {{0, State::Damaged}}, 0,
                   {msg::MemberDamaged("s.fs00", msg::UnitHeaderMismatch(1, 3, 0, 3), false)}},
        // A missing member ends nothing: the others are read and judged too.
        RecordCase{"MissingAndDamaged", 0,
                   [](CheckOfASet& fx) {
                       test::fs::remove(fx.Member(0));
                       FlipByte(fx, 2, 200);
                   },
                   true, ERR_UNIT_MISSING, {{0, State::Missing}, {2, State::Damaged}}, 0,
                   {msg::MemberMissing("s.fs00", false), msg::MemberDamaged("s.fs02", msg::kContentMismatch, false),
                    msg::MembersIntact(2), msg::MembersLost(1, 1)}},
        RecordCase{"RenamedFoundElsewhere", 0,
                   [](CheckOfASet& fx) { test::fs::rename(fx.Member(1), fx.Path("set/s (1).fs01")); }, true, 0,
                   {{1, State::FoundElsewhere}}, 0,
                   {msg::MemberElsewhere("s.fs01", "s (1).fs01"), msg::WholeWithMembersElsewhere(1),
                    std::string("与原文件逐字节相同：")}},
        RecordCase{"Swapped", 0,
                   [](CheckOfASet& fx) {
                       test::fs::rename(fx.Member(1), fx.Path("set/t"));
                       test::fs::rename(fx.Member(2), fx.Member(1));
                       test::fs::rename(fx.Path("set/t"), fx.Member(2));
                   },
                   true, 0, {{1, State::FoundElsewhere}, {2, State::FoundElsewhere}}, 0,
                   {msg::MemberElsewhere("s.fs01", "s.fs02"), msg::MemberElsewhere("s.fs02", "s.fs01"),
                    msg::MembersIntact(2)}},
        RecordCase{"RebuildableWithRecoveryFiles", 2,
                   [](CheckOfASet& fx) {
                       test::fs::remove(fx.Member(1));
                       FlipByte(fx, 2, 5);
                   },
                   false, ERR_UNIT_MISSING, {{1, State::Missing}, {2, State::Damaged}}, 0,
                   {msg::MemberMissing("s.fs01", true), msg::MemberDamaged("s.fs02", msg::kContentMismatch, true),
                    msg::RecoveryEnough(2)}},
        RecordCase{"TooFewRecoveryFiles", 1,
                   [](CheckOfASet& fx) {
                       test::fs::remove(fx.Member(1));
                       test::fs::remove(fx.Member(2));
                   },
                   false, ERR_UNIT_MISSING, {{1, State::Missing}, {2, State::Missing}}, 1,
                   {msg::MemberMissing("s.fs01", false), msg::RecoveryShort(1, 1), msg::MembersLost(2, 0)}},
        // The recovery files' header is the record when there is no checksum file.
        RecordCase{"RecoveryFilesWithoutChecksumFile", 1,
                   [](CheckOfASet& fx) {
                       test::fs::remove(fx.Path("set/s.sha256"));
                       FlipByte(fx, 3, 40);
                   },
                   false, ERR_FAIL, {{3, State::Damaged}}, 0,
                   {msg::MemberDamaged("s.fs03", msg::kContentMismatch, true), msg::RecoveryEnough(1)}}),
    test::LabelName());

} // namespace
} // namespace quellmar
