// Room where the files go, on real file systems: a small tmpfs and a FAT image mounted for the
// test in a mount namespace of its own, and a file system that the injection library shows as FAT
// (for kernels without one). A split or a join that does not fit is refused before anything is
// written, with both figures or with the largest size that fits, by the engine, by the split's
// plan and by quellmar-cli alike.
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "engine/ops/room.h"
#include "engine/ops/splitplan.h"
#include "engine/text/messages.h"
#include "faultrun.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quellmar::fault {
namespace {

using test::PrintTo;

constexpr std::size_t kPage = 4096;
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// Ten members of 5000 payload bytes: each one (5004 bytes) takes two pages of a tmpfs.
constexpr std::size_t kUnit = 5000;
constexpr std::size_t kMembers = 10;
constexpr std::size_t kSourceSize = kUnit * kMembers;
constexpr std::size_t kMemberPages = kMembers * 2;
// The joined file takes 13 pages.
constexpr std::size_t kJoinedPages = (kSourceSize + kPage - 1) / kPage;

// Whether this process has mounts of its own, private to it: made at most once (mounts in it go
// with the process, even if a test dies). "" when it has, else why not.
std::string OwnMountNamespace() {
    static const std::string why = [] {
        if (::unshare(CLONE_NEWNS) != 0) {
            return "no mount namespace of our own here (unshare: " + std::string(std::strerror(errno)) + ")";
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return "cannot make mounts private (" + std::string(std::strerror(errno)) + ")";
        }
        return std::string();
    }();
    return why;
}

std::uint64_t FreeBytes(const fs::path& dir) {
    struct statvfs st {};
    EXPECT_EQ(::statvfs(dir.c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
}

// Writes, in `dir`, the two members of a set whose data is `payload` zero bytes in each (sparse:
// they take no room), named after `base`.
void WriteSparseSet(const fs::path& dir, const std::string& base, std::uint64_t payload) {
    for (std::uint8_t i = 0; i < 2; ++i) {
        const fs::path member = dir / (base + MemberSuffix(i));
        WriteFile(member, Bytes{kSignature0, kSignature1, 1, i});
        fs::resize_file(member, kUnitHeaderSize + payload);
    }
}

// Counts calls under `dir` and fails none; shows it as a file system of type `fsType` when given.
Injection Watching(const fs::path& dir, const std::string& fsType = "") {
    Injection injection;
    injection.dir = dir;
    injection.fsType = fsType;
    return injection;
}

// A sparse file of `size` bytes.
void WriteSparse(const fs::path& path, std::uint64_t size) {
    WriteFile(path, Bytes{});
    fs::resize_file(path, size);
}

// ---------------------------------------------------------------------------------------------
// A small tmpfs.

class SmallTmpfs : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = OwnMountNamespace(); !why.empty()) {
            GTEST_SKIP() << why << "; a small disk cannot be made";
        }
        disk_ = work_.Path() / "disk";
        fs::create_directory(disk_);
        source_ = RandomBytes(kSourceSize, 31);
        WriteFile(work_.Path() / "source.bin", source_);
    }
    void TearDown() override {
        if (mounted_) {
            ::umount2(disk_.c_str(), MNT_DETACH);
        }
    }

    // Mounts a tmpfs of `pages` pages on disk_, in place of the one before.
    void Mount(std::size_t pages) {
        if (mounted_) {
            ::umount2(disk_.c_str(), MNT_DETACH);
        }
        const std::string options = "size=" + std::to_string(pages * kPage) + ",mode=0755";
        ASSERT_EQ(::mount("tmpfs", disk_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()), 0)
            << std::strerror(errno);
        mounted_ = true;
    }

    std::string Source() const { return (work_.Path() / "source.bin").string(); }

    ScratchDir work_;
    fs::path disk_;
    Bytes source_;
    bool mounted_ = false;
};

struct SplitRoomCase {
    const char* label;
    std::size_t pages; // the disk
    bool checksum;
    const char* refusal; // "" when the split fits
};

class SplitRoom : public SmallTmpfs, public ::testing::WithParamInterface<SplitRoomCase> {};

// The members take 20 pages and a checksum file one more; the run's journal needs a page of its
// own, which the check leaves to the run (a disk it fills up stops the run as before).
TEST_P(SplitRoom, IsCheckedBeforeAnythingIsWritten) {
    const SplitRoomCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Mount(c.pages));
    const std::uint64_t free = FreeBytes(disk_);

    const SplitPlan plan = PlanSplit(Source(), disk_.string(), kUnit, c.checksum);
    TCFGFILEOP op;
    op.SetSplitOptions(SplitOptions{.replace = true, .verify = false, .checksum = c.checksum});
    const int result = op.Tarvosk(Source().c_str(), disk_.c_str(), kUnit);
    if (*c.refusal != '\0') {
        EXPECT_EQ(plan.check, SplitCheck::NoRoom);
        EXPECT_EQ(plan.room.freeBytes, free);
        EXPECT_EQ(RoomRefusalText(plan.room), c.refusal);
        EXPECT_TRUE(plan.members.empty());
        EXPECT_EQ(result, ERR_FAIL);
        EXPECT_EQ(op.LastError(), c.refusal);
        EXPECT_EQ(test::Entries(disk_), std::vector<std::string>{});
        EXPECT_EQ(FreeBytes(disk_), free);
    } else {
        EXPECT_EQ(plan.check, SplitCheck::Ok);
        ASSERT_EQ(result, 0) << op.LastError();
        ASSERT_EQ(op.FileJoin((disk_ / "source.bin.fs04").c_str(), (work_.Path() / "joined").c_str()),
                  static_cast<int>(kMembers - 1));
        EXPECT_EQ(ReadFile(work_.Path() / "joined"), source_);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Disks, SplitRoom,
    ::testing::Values(
        SplitRoomCase{"OnePageShort", kMemberPages - 1, false, "目标磁盘剩余 76.0 KiB，需要 80.0 KiB"},
        SplitRoomCase{"HalfTheRoom", kMemberPages / 2, false, "目标磁盘剩余 40.0 KiB，需要 80.0 KiB"},
        SplitRoomCase{"NoPageForTheChecksumFile", kMemberPages, true, "目标磁盘剩余 80.0 KiB，需要 84.0 KiB"},
        SplitRoomCase{"RoomForTheSetAndItsJournal", kMemberPages + 1, false, ""},
        SplitRoomCase{"RoomForTheChecksumFileToo", kMemberPages + 2, true, ""}),
    test::LabelName());

TEST_F(SmallTmpfs, JoinThatDoesNotFitIsRefusedBeforeAnythingIsWritten) {
    const fs::path set = work_.Path() / "set";
    fs::create_directory(set);
    TCFGFILEOP splitter;
    ASSERT_EQ(splitter.Tarvosk(Source().c_str(), set.c_str(), kUnit), 0) << splitter.LastError();
    const Snapshot members = Take(set);

    ASSERT_NO_FATAL_FAILURE(Mount(kJoinedPages - 1));
    TCFGFILEOP op;
    EXPECT_EQ(op.FileJoin((set / "source.bin.fs02").c_str(), (disk_ / "joined").c_str()), ERR_FAIL);
    EXPECT_EQ(op.LastError(), "目标磁盘剩余 48.0 KiB，需要 52.0 KiB");
    EXPECT_EQ(test::Entries(disk_), std::vector<std::string>{});

    // A symbolic link to a file on the small disk: the room that counts is the disk's, not that
    // of the folder the link is in.
    ASSERT_NO_FATAL_FAILURE(Mount(kJoinedPages));
    WriteFile(disk_ / "joined", Bytes{1, 2, 3});
    fs::create_symlink(disk_ / "joined", work_.Path() / "link");
    EXPECT_EQ(op.FileJoin((set / "source.bin.fs02").c_str(), (work_.Path() / "link").c_str()), ERR_FAIL);
    EXPECT_EQ(op.LastError(), "目标磁盘剩余 48.0 KiB，需要 52.0 KiB");
    EXPECT_EQ(ReadFile(disk_ / "joined"), (Bytes{1, 2, 3}));

    // The joined file and the run's journal.
    ASSERT_NO_FATAL_FAILURE(Mount(kJoinedPages + 1));
    EXPECT_EQ(op.FileJoin((set / "source.bin.fs02").c_str(), (disk_ / "joined").c_str()),
              static_cast<int>(kMembers - 1))
        << op.LastError();
    EXPECT_EQ(ReadFile(disk_ / "joined"), source_);
    EXPECT_EQ(Differences(members, Take(set)), "");
}

// A join that rebuilds a lost member writes it beside the joined file first: the room check counts
// it too (two pages for a member of 5004 bytes).
TEST_F(SmallTmpfs, JoinThatRebuildsAMemberCountsItsRoom) {
    const fs::path set = work_.Path() / "set";
    fs::create_directory(set);
    TCFGFILEOP splitter;
    splitter.SetSplitOptions(SplitOptions{.recovery = 1});
    ASSERT_EQ(splitter.Tarvosk(Source().c_str(), set.c_str(), kUnit), 0) << splitter.LastError();
    fs::remove(set / "source.bin.fs03");

    // Room for the joined file and the journal, as a join of a whole set needs: not for the member.
    ASSERT_NO_FATAL_FAILURE(Mount(kJoinedPages + 1));
    TCFGFILEOP op;
    EXPECT_EQ(op.FileJoin((set / "source.bin.fs02").c_str(), (disk_ / "joined").c_str()), ERR_FAIL);
    EXPECT_EQ(op.LastError(), "目标磁盘剩余 56.0 KiB，需要 60.0 KiB");
    EXPECT_EQ(test::Entries(disk_), std::vector<std::string>{});

    ASSERT_NO_FATAL_FAILURE(Mount(kJoinedPages + 2 + 1));
    EXPECT_EQ(op.FileJoin((set / "source.bin.fs02").c_str(), (disk_ / "joined").c_str()),
              static_cast<int>(kMembers - 1))
        << op.LastError();
    EXPECT_EQ(ReadFile(disk_ / "joined"), source_);
    EXPECT_EQ(test::Entries(disk_), std::vector<std::string>{"joined"});
    EXPECT_EQ(op.LastJoin().rebuilt, std::vector<std::string>{(set / "source.bin.fs03").string()});
}

// quellmar-cli says the same, in its order: the count first, then why the set does not fit.
TEST_F(SmallTmpfs, CommandLineRefusesWithBothFigures) {
    ASSERT_NO_FATAL_FAILURE(Mount(kMemberPages - 1));
    const ScratchDir scratch;
    ChildRun run = RunInjected({QUELLMAR_CLI, "split", Source(), disk_.string(), std::to_string(kUnit)},
                               Watching(work_.Path() / "none"), scratch.Path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "分割成(10)个子文件！\n");
    EXPECT_EQ(run.err, "目标磁盘剩余 76.0 KiB，需要 80.0 KiB\n");
    EXPECT_EQ(test::Entries(disk_), std::vector<std::string>{});

    const fs::path set = work_.Path() / "set";
    fs::create_directory(set);
    TCFGFILEOP splitter;
    ASSERT_EQ(splitter.Tarvosk(Source().c_str(), set.c_str(), kUnit), 0) << splitter.LastError();
    ASSERT_NO_FATAL_FAILURE(Mount(kJoinedPages - 1));
    run = RunInjected({QUELLMAR_CLI, "join", (set / "source.bin.fs00").string(), (disk_ / "joined").string()},
                      Watching(work_.Path() / "none"), scratch.Path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "文件合并失败!\n目标磁盘剩余 48.0 KiB，需要 52.0 KiB\n");
    EXPECT_EQ(test::Entries(disk_), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// FAT: no file of 4 GiB. A file system that the injection library shows as FAT (its type is all
// that changes), so that this runs where the kernel has no FAT; the sources and members are
// sparse.

class ShownAsFat : public ::testing::Test {
protected:
    void SetUp() override {
        fat_ = work_.Path() / "fat";
        fs::create_directory(fat_);
    }

    ChildRun Run(const std::vector<std::string>& argv) {
        return RunInjected(argv, Watching(fat_, "msdos"), scratch_.Path());
    }

    ScratchDir work_;
    ScratchDir scratch_;
    fs::path fat_;
};

struct FatCase {
    const char* label;
    std::vector<std::string> args; // after the program; "SRC" the source, "FAT" the folder
    int status;
    const char* out;
    const char* err;
};

class FatLimit : public ShownAsFat, public ::testing::WithParamInterface<FatCase> {};

// A source of 9 GiB: units of 4 GiB, or two parts of 4.5 GiB, make members the file system cannot
// hold, and the largest unit size that fits is named.
TEST_P(FatLimit, RefusesAMemberOf4GiBBeforeWriting) {
    const FatCase& c = GetParam();
    const fs::path src = work_.Path() / "big.img";
    WriteSparse(src, 9 * kGiB);
    std::vector<std::string> argv{QUELLMAR_CLI};
    for (const std::string& arg : c.args) {
        argv.push_back(arg == "SRC" ? src.string() : arg == "FAT" ? fat_.string() : arg);
    }
    const ChildRun run = Run(argv);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(test::Entries(fat_), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FatLimit,
    ::testing::Values(
        FatCase{"FourGiB",
                {"split", "SRC", "FAT", "4G"},
                1,
                "分割成(3)个子文件！\n",
                "目标文件夹在 FAT 文件系统上，容纳不了 4 GiB 或更大的文件：单元大小最大为 4294967291 字节\n"},
        // The header makes a unit of 4 GiB less 4 bytes a member of 4 GiB.
        FatCase{"HeaderCrossesTheLimit",
                {"split", "SRC", "FAT", "4294967292"},
                1,
                "分割成(3)个子文件！\n",
                "目标文件夹在 FAT 文件系统上，容纳不了 4 GiB 或更大的文件：单元大小最大为 4294967291 字节\n"},
        FatCase{
            "TwoParts",
            {"split", "--parts", "2", "SRC", "FAT"},
            1,
            "分割成(2)个子文件！\n每份 4831838208 字节（4.5 GiB）\n",
            "目标文件夹在 FAT 文件系统上，容纳不了 4 GiB 或更大的文件：单元大小最大为 4294967291 字节\n"}),
    test::LabelName());

// The engine itself refuses, not only its front ends; and a joined file of 4 GiB is refused with
// the largest file the file system holds.
TEST_F(ShownAsFat, EngineRefusesMemberAndJoinedFileOf4GiB) {
    const fs::path src = work_.Path() / "big.img";
    WriteSparse(src, 5 * kGiB);
    ChildRun run =
        Run({QUELLMAR_FAULT_DRIVER, "split", src.string(), fat_.string(), std::to_string(4 * kGiB)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "result -1\n" + msg::UnitTooLargeForFat(4294967291) + "\n");

    WriteSparseSet(work_.Path(), "big.img", 2 * kGiB);
    run = Run({QUELLMAR_FAULT_DRIVER, "join", (work_.Path() / "big.img.fs01").string(),
               (fat_ / "big.img").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "result -1\n" + msg::JoinTooLargeForFat(4 * kGiB, kFatMaxFileSize) + "\n");

    run = Run({QUELLMAR_CLI, "join", (work_.Path() / "big.img.fs00").string(), (fat_ / "big.img").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "文件合并失败!\n" + msg::JoinTooLargeForFat(4 * kGiB, kFatMaxFileSize) + "\n");
    EXPECT_EQ(test::Entries(fat_), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// A real FAT file system: an image made with mkfs.vfat and mounted through a loop device, where
// the kernel has FAT and the test runs as root.

class VfatImage : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a FAT image needs root";
        }
        std::ifstream known("/proc/filesystems");
        std::string line;
        bool vfat = false;
        while (std::getline(known, line)) {
            vfat = vfat || line.ends_with("\tvfat");
        }
        if (!vfat) {
            GTEST_SKIP() << "the kernel here has no vfat file system (not in /proc/filesystems)";
        }
        if (std::system("command -v mkfs.vfat >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "mkfs.vfat (dosfstools) is not installed";
        }
        if (const std::string why = OwnMountNamespace(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        const fs::path image = work_.Path() / "fat.img";
        WriteSparse(image, 8 * 1024 * 1024);
        disk_ = work_.Path() / "disk";
        fs::create_directory(disk_);
        const std::string make = "mkfs.vfat " + image.string() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(make.c_str()), 0);
        // mount(8) sets up the loop device, and frees it again at the unmount.
        const std::string mount = "mount -t vfat -o loop " + image.string() + " " + disk_.string();
        if (std::system(mount.c_str()) != 0) {
            GTEST_SKIP() << "cannot mount a FAT image here (" << mount << ")";
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) {
            ::umount2(disk_.c_str(), 0);
        }
    }

    ScratchDir work_;
    fs::path disk_;
    bool mounted_ = false;
};

TEST_F(VfatImage, IsKnownAsFatAndLimitsFilesAndRoom) {
    EXPECT_EQ(MaxFileSizeIn(disk_.string()), kFatMaxFileSize);

    // A set larger than the image: both figures, nothing written.
    const fs::path src = work_.Path() / "source.bin";
    WriteFile(src, RandomBytes(10 * 1024 * 1024, 32));
    const SplitPlan plan = PlanSplit(src.string(), disk_.string(), 1024 * 1024);
    ASSERT_EQ(plan.check, SplitCheck::NoRoom);
    EXPECT_LT(plan.room.freeBytes, 8u * 1024 * 1024);
    EXPECT_GE(plan.room.neededBytes, 10u * 1024 * 1024 + 10 * kUnitHeaderSize);
    TCFGFILEOP op;
    EXPECT_EQ(op.Tarvosk(src.c_str(), disk_.c_str(), 1024 * 1024), ERR_FAIL);
    EXPECT_EQ(op.LastError(), msg::NoRoom(plan.room.freeBytes, plan.room.neededBytes));
    EXPECT_EQ(test::Entries(disk_), std::vector<std::string>{});

    // Members of 4 GiB from a sparse source: refused for their size before the room is asked.
    const fs::path big = work_.Path() / "big.img";
    WriteSparse(big, 9 * kGiB);
    EXPECT_EQ(op.Tarvosk(big.c_str(), disk_.c_str(), static_cast<std::int64_t>(4 * kGiB)), ERR_FAIL);
    EXPECT_EQ(op.LastError(), msg::UnitTooLargeForFat(4294967291));
    EXPECT_EQ(PlanSplitIntoParts(big.string(), disk_.string(), 2).check, SplitCheck::FileTooLarge);

    // A joined file of 4 GiB.
    WriteSparseSet(work_.Path(), "big.img", 2 * kGiB);
    EXPECT_EQ(op.FileJoin((work_.Path() / "big.img.fs00").c_str(), (disk_ / "big.img").c_str()), ERR_FAIL);
    EXPECT_EQ(op.LastError(), msg::JoinTooLargeForFat(4 * kGiB, kFatMaxFileSize));
    EXPECT_EQ(test::Entries(disk_), std::vector<std::string>{});

    // What fits is written.
    const fs::path small = work_.Path() / "small.bin";
    const Bytes data = RandomBytes(300000, 33);
    WriteFile(small, data);
    ASSERT_EQ(op.Tarvosk(small.c_str(), disk_.c_str(), 100000), 0) << op.LastError();
    ASSERT_EQ(op.FileJoin((disk_ / "small.bin.fs01").c_str(), (work_.Path() / "back.bin").c_str()), 2);
    EXPECT_EQ(ReadFile(work_.Path() / "back.bin"), data);
}

} // namespace
} // namespace quellmar::fault
