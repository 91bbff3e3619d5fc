// Running out of room for real: a small tmpfs mounted for the test in a mount namespace of the
// test's own (a real full disk, where a write comes back short and the next one fails with
// ENOSPC), a file-size limit at every byte of a member or a joined file, and a device that is
// always full. The split or join must fail, say so, and lose nothing.
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "engine/progress.h"
#include "faultrun.h"
#include "setfolder.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <utility>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quellmar::fault {
namespace {

using test::PrintTo;

constexpr std::size_t kPage = 4096;

// Source of 10 members of 5000 payload bytes: each member (5004 bytes) takes two pages.
constexpr std::size_t kUnit = 5000;
constexpr std::size_t kMembers = 10;
constexpr std::size_t kSourceSize = kUnit * kMembers;

std::string MemberName(const std::string& base, std::uint64_t i) {
    return base + MemberSuffix(i);
}

// Writes the set a split of `source` makes, with `base` as its name, into `dir`.
void WriteSet(const fs::path& dir, const std::string& base, const Bytes& source) {
    for (std::uint64_t i = 0; i < kMembers; ++i) {
        Bytes member = {kSignature0, kSignature1, static_cast<std::uint8_t>(kMembers - 1),
                        static_cast<std::uint8_t>(i)};
        member.resize(kUnitHeaderSize + kUnit);
        std::copy(source.begin() + static_cast<std::ptrdiff_t>(i * kUnit),
                  source.begin() + static_cast<std::ptrdiff_t>((i + 1) * kUnit),
                  member.begin() + kUnitHeaderSize);
        WriteFile(dir / MemberName(base, i), member);
    }
}

// ---------------------------------------------------------------------------------------------
// A small tmpfs: the disk really fills up.

class SmallDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // Mounts made in a namespace of this process's own vanish with it, even if the test
        // dies; MS_PRIVATE keeps them from reaching the system's namespace.
        if (::unshare(CLONE_NEWNS) != 0) {
            GTEST_SKIP() << "no mount namespace of our own here (unshare: " << std::strerror(errno)
                         << "); a real full disk cannot be made";
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "cannot make mounts private (" << std::strerror(errno) << ")";
        }
        disk_ = work_.Path() / "disk";
        fs::create_directory(disk_);
        source_ = RandomBytes(kSourceSize, 21);
    }

    void TearDown() override { Unmount(); }

    // Mounts a tmpfs of `pages` pages on disk_, replacing the one before.
    void Mount(std::size_t pages) {
        Unmount();
        const std::string options = "size=" + std::to_string(pages * kPage) + ",mode=0755";
        ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()), 0)
            << std::strerror(errno);
        mounted_ = true;
    }

    void Unmount() {
        if (mounted_) {
            ::umount2(disk_.c_str(), MNT_DETACH);
            mounted_ = false;
        }
    }

    std::uint64_t FreeBytes() {
        struct statvfs st {};
        EXPECT_EQ(::statvfs(disk_.c_str(), &st), 0);
        return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    }

    ScratchDir work_;
    fs::path disk_;
    Bytes source_;
    bool mounted_ = false;
};

// Another program that takes the room of the disk once a run has begun to copy (after the run
// checked the room and made its journal), leaving `left` bytes, in a file "filler".
class FillAtBegin : public IProgress {
public:
    FillAtBegin(fs::path disk, std::uint64_t left, std::function<std::uint64_t()> free)
        : disk_(std::move(disk))
        , left_(left)
        , free_(std::move(free)) {}
    void Begin(std::uint64_t /*total*/) override {
        const std::uint64_t free = free_();
        if (free > left_) {
            WriteFile(disk_ / "filler", Bytes(free - left_));
        }
    }
    void SetPhase(Phase /*phase*/) override {}
    void Advance(std::uint64_t /*done*/) override {}
    void End() override {}

private:
    fs::path disk_;
    std::uint64_t left_;
    std::function<std::uint64_t()> free_;
};

// Ten members of two pages each and the run's journal need twenty-one pages. The disk has them
// when the split checks its room; then it fills up, to every smaller size in turn, and stops the
// split at a different member, in its header or its payload. The disk is then as empty as before,
// its room given back.
TEST_F(SmallDisk, SplitOntoADiskThatFillsUpFailsAndLeavesNothing) {
    const fs::path src = work_.Path() / "source.bin";
    WriteFile(src, source_);
    const std::size_t needed = kMembers * ((kUnitHeaderSize + kUnit + kPage - 1) / kPage) + 1;
    for (std::size_t pages = 1; pages <= needed; ++pages) {
        SCOPED_TRACE(std::to_string(pages) + " pages");
        Mount(needed);
        const std::uint64_t free = FreeBytes();
        // The journal has its page by then.
        FillAtBegin filler(disk_, (pages - 1) * kPage, [this] { return FreeBytes(); });
        TCFGFILEOP op;
        op.SetProgress(&filler);
        const int result = op.Tarvosk(src.c_str(), disk_.c_str(), kUnit);
        fs::remove(disk_ / "filler");
        EXPECT_EQ(ReadFile(src), source_);
        if (pages < needed) {
            EXPECT_EQ(result, ERR_FAIL);
            EXPECT_NE(op.LastError().find(std::strerror(ENOSPC)), std::string::npos) << op.LastError();
            EXPECT_EQ(test::Entries(disk_), std::vector<std::string>{});
            EXPECT_EQ(FreeBytes(), free) << "the temporary files' room was not given back";
        } else {
            ASSERT_EQ(result, 0) << op.LastError();
            ASSERT_EQ(op.FileJoin((disk_ / "source.bin.fs05").c_str(), (work_.Path() / "joined").c_str()),
                      static_cast<int>(kMembers - 1));
            EXPECT_EQ(ReadFile(work_.Path() / "joined"), source_);
        }
        if (HasFailure()) {
            break;
        }
    }
}

TEST_F(SmallDisk, SplitWithTheSourceOnTheSameFullDiskKeepsTheSource) {
    // The source takes 13 of 20 pages; its set would need 20 more.
    Mount(20);
    const fs::path src = disk_ / "source.bin";
    WriteFile(src, source_);
    const Snapshot before = Take(disk_);
    TCFGFILEOP op;
    EXPECT_EQ(op.Tarvosk(src.c_str(), disk_.c_str(), kUnit), ERR_FAIL);
    EXPECT_EQ(Differences(before, Take(disk_)), "");
}

// The joined file needs 13 pages and the run's journal one beside an older file of a page. The disk
// has them when the join checks its room; then it fills up, to every smaller size in turn, and
// stops the join part-way; the older file, the members and the free room are as they were. The
// older file is never written in place for want of room beside it.
TEST_F(SmallDisk, JoinOntoADiskThatFillsUpFailsAndLeavesNothing) {
    const fs::path set = work_.Path() / "set";
    fs::create_directory(set);
    WriteSet(set, "source.bin", source_);
    const Bytes old = RandomBytes(100, 22);
    const std::size_t needed = (kSourceSize + kPage - 1) / kPage + 1;
    for (std::size_t extra = 1; extra <= needed; ++extra) {
        SCOPED_TRACE(std::to_string(extra) + " pages free");
        Mount(1 + needed);
        WriteFile(disk_ / "joined", old);
        const Snapshot members = Take(set);
        const Snapshot before = Take(disk_);
        const std::uint64_t free = FreeBytes();
        // The journal has its page by then.
        FillAtBegin filler(disk_, (extra - 1) * kPage, [this] { return FreeBytes(); });
        TCFGFILEOP op;
        op.SetProgress(&filler);
        const int result = op.FileJoin((set / "source.bin.fs03").c_str(), (disk_ / "joined").c_str());
        fs::remove(disk_ / "filler");
        if (extra < needed) {
            EXPECT_EQ(result, ERR_FAIL);
            EXPECT_EQ(Differences(before, Take(disk_)), "");
            EXPECT_EQ(FreeBytes(), free) << "the temporary file's room was not given back";
        } else {
            ASSERT_EQ(result, static_cast<int>(kMembers - 1)) << op.LastError();
            EXPECT_EQ(ReadFile(disk_ / "joined"), source_);
        }
        EXPECT_EQ(Differences(members, Take(set)), "");
        if (HasFailure()) {
            break;
        }
    }
}

TEST_F(SmallDisk, JoinWithTheMembersOnTheSameFullDiskKeepsThem) {
    // The members take 20 of 24 pages; the joined file would need 13 more.
    Mount(24);
    WriteSet(disk_, "source.bin", source_);
    const Snapshot before = Take(disk_);
    TCFGFILEOP op;
    EXPECT_EQ(op.FileJoin((disk_ / "source.bin.fs00").c_str(), (disk_ / "source.bin").c_str()), ERR_FAIL);
    EXPECT_EQ(Differences(before, Take(disk_)), "");
}

// ---------------------------------------------------------------------------------------------
// A file-size limit (RLIMIT_FSIZE) at every byte of a member and of the joined file: the write
// that crosses it comes back short, the next fails with EFBIG. The engine is called here, in the
// test's own process, with SIGXFSZ ignored, as every front end of it does; that the command line
// itself does so, from the default disposition a shell gives it, is tested below with the real
// program.

class FileSizeLimit : public ::testing::Test {
protected:
    ScratchDir work_;
};

TEST_F(FileSizeLimit, SplitFailsAtEveryByteOfAMemberAndSucceedsOnceItFits) {
    // Members of 4 + 1000 bytes: limits 0 … 1003 cut every member, in its header or payload (or
    // the run's journal, for the smallest). Nothing is left but the source.
    const Bytes source = RandomBytes(3000, 23);
    const fs::path src = work_.Path() / "source.bin";
    WriteFile(src, source);
    const Snapshot before = Take(work_.Path());
    for (rlim_t limit = 0; limit <= 1004; ++limit) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const int result = test::WithFileSizeLimit(limit, [&] {
            TCFGFILEOP op;
            return op.Tarvosk(src.c_str(), work_.Path().c_str(), 1000);
        });
        EXPECT_EQ(result, limit < 1004 ? ERR_FAIL : 0);
        if (limit < 1004) {
            EXPECT_EQ(Differences(before, Take(work_.Path())), "");
        }
        if (HasFailure()) {
            break;
        }
    }
    TCFGFILEOP op;
    ASSERT_EQ(op.FileJoin((work_.Path() / "source.bin.fs02").c_str(), (work_.Path() / "joined").c_str()), 2);
    EXPECT_EQ(ReadFile(work_.Path() / "joined"), source);
}

TEST_F(FileSizeLimit, JoinFailsAtEveryByteOfTheJoinedFileAndKeepsTheOldOne) {
    const Bytes source = RandomBytes(3000, 24);
    const fs::path src = work_.Path() / "source.bin";
    WriteFile(src, source);
    {
        TCFGFILEOP op;
        ASSERT_EQ(op.Tarvosk(src.c_str(), work_.Path().c_str(), 1000), 0);
    }
    const fs::path out = work_.Path() / "joined";
    const Bytes old = RandomBytes(50, 25);
    WriteFile(out, old);
    const Snapshot before = Take(work_.Path());
    for (rlim_t limit = 0; limit < source.size(); ++limit) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const int result = test::WithFileSizeLimit(limit, [&] {
            TCFGFILEOP op;
            return op.FileJoin((work_.Path() / "source.bin.fs01").c_str(), out.c_str());
        });
        EXPECT_EQ(result, ERR_FAIL);
        EXPECT_EQ(Differences(before, Take(work_.Path())), "");
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_EQ(test::WithFileSizeLimit(source.size(),
                                      [&] {
                                          TCFGFILEOP op;
                                          return op.FileJoin((work_.Path() / "source.bin.fs01").c_str(),
                                                             out.c_str());
                                      }),
              2);
    EXPECT_EQ(ReadFile(out), source);
}

// The command line as a shell starts it, SIGXFSZ at its default disposition (which would end the
// process at the first write past the limit): the write fails with EFBIG instead, the run fails
// with that reason, and nothing is left.
struct LimitRow {
    const char* label;
    Op op;
    const char* failure;
};

class CliFileSizeLimit : public ::testing::TestWithParam<LimitRow> {};

TEST_P(CliFileSizeLimit, IsAWriteFailureWithItsReason) {
    const LimitRow& row = GetParam();
    const SetFolder folder;
    folder.Prepare(row.op);
    const Snapshot before = Take(folder.Dir());
    // Members of 1004 bytes and a joined file of 2500 cross it; the journal does not.
    const ChildRun run =
        WaitInjected(StartInjected(folder.Argv(row.op, Driver::Cli), folder.For(Copy::Kernel),
                                   folder.Scratch(), ChildLimits{700, std::nullopt}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.rfind(row.failure, 0), 0U) << run.err;
    EXPECT_NE(run.err.find(std::strerror(EFBIG)), std::string::npos) << run.err;
    EXPECT_EQ(Differences(before, Take(folder.Dir())), "");
}

INSTANTIATE_TEST_SUITE_P(Runs, CliFileSizeLimit,
                         ::testing::Values(LimitRow{"Split", Op::Split, "文件分割失败!\n"},
                                           LimitRow{"JoinOverOld", Op::JoinOverOld, "文件合并失败!\n"},
                                           LimitRow{"JoinOverLinked", Op::JoinOverLinked, "文件合并失败!\n"}),
                         test::LabelName());

// ---------------------------------------------------------------------------------------------
// A device that is always full, where a member of the set should go.

TEST_F(FileSizeLimit, MemberThatIsAFullDeviceStopsTheSplitAndStaysADevice) {
    const fs::path full = work_.Path() / "source.bin.fs01";
    if (::mknod(full.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    const Bytes source = RandomBytes(3000, 26);
    WriteFile(work_.Path() / "source.bin", source);
    TCFGFILEOP op;
    EXPECT_EQ(op.Tarvosk((work_.Path() / "source.bin").c_str(), work_.Path().c_str(), 1000), ERR_FAIL);
    EXPECT_EQ(ReadFile(work_.Path() / "source.bin"), source);
    struct stat st {};
    ASSERT_EQ(::stat(full.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(test::Entries(work_.Path()), (std::vector<std::string>{"source.bin", "source.bin.fs01"}));
}

} // namespace
} // namespace quellmar::fault
