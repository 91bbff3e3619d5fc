// Room where the files go: the rule (the largest file first, then the room every file takes in
// whole blocks), its words, and the real file system of a folder asked through the platform
// layer. Real full disks and FAT file systems are in the fault tests (they need root).
#include "engine/format/unitfile.h"
#include "engine/ops/room.h"
#include "testutil.h"

#include <cstdint>
#include <vector>

namespace quellmar {
namespace {

using test::PrintTo;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

struct RoomCase {
    const char* label;
    sys::VolumeInfo volume;
    std::vector<std::uint64_t> files;
    RoomCheck::Verdict verdict;
    std::uint64_t needed = 0; // for NoRoom
};

sys::VolumeInfo Disk(std::uint64_t free, std::uint64_t block, bool fat = false) {
    sys::VolumeInfo volume;
    volume.freeKnown = true;
    volume.freeBytes = free;
    volume.blockSize = block;
    volume.fat = fat;
    return volume;
}

sys::VolumeInfo Silent(bool fat = false) {
    sys::VolumeInfo volume;
    volume.fat = fat;
    return volume;
}

class Room : public ::testing::TestWithParam<RoomCase> {};

TEST_P(Room, FitsOrSaysWhyNot) {
    const RoomCase& c = GetParam();
    const RoomCheck check = CheckRoom(c.volume, c.files);
    EXPECT_EQ(static_cast<int>(check.verdict), static_cast<int>(c.verdict));
    if (c.verdict == RoomCheck::Verdict::NoRoom) {
        EXPECT_EQ(check.freeBytes, c.volume.freeBytes);
        EXPECT_EQ(check.neededBytes, c.needed);
    }
    if (c.verdict == RoomCheck::Verdict::FileTooLarge) {
        EXPECT_EQ(check.fileLimit, kFatMaxFileSize);
        EXPECT_GT(check.largestFile, kFatMaxFileSize);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rule, Room,
    ::testing::Values(
        RoomCase{"RoomToSpare", Disk(1000000, 4096), {5004, 5004, 2004}, RoomCheck::Verdict::Fits},
        // Every file takes whole blocks: three small files take three blocks.
        RoomCase{"ExactlyTheBlocksLeft", Disk(3 * 4096, 4096), {5, 4096, 1}, RoomCheck::Verdict::Fits},
        RoomCase{"OneBlockShort", Disk(3 * 4096, 4096), {5, 4097, 1}, RoomCheck::Verdict::NoRoom, 4 * 4096},
        RoomCase{"OneByteShortWithoutBlocks", Disk(99, 0), {50, 50}, RoomCheck::Verdict::NoRoom, 100},
        RoomCase{"ExactWithoutBlocks", Disk(100, 0), {50, 50}, RoomCheck::Verdict::Fits},
        RoomCase{"NothingLeft", Disk(0, 4096), {1}, RoomCheck::Verdict::NoRoom, 4096},
        // A file system that does not say goes on, however large the files.
        RoomCase{"FreeRoomNotKnown", Silent(), {UINT64_MAX, UINT64_MAX}, RoomCheck::Verdict::Fits},
        // Sizes near 2^64 do not wrap around to a small need.
        RoomCase{"NeedBeyond64Bits",
                 Disk(4096, 4096),
                 {UINT64_MAX - 10, 4096},
                 RoomCheck::Verdict::NoRoom,
                 UINT64_MAX},
        // FAT: 4 GiB less a byte is the largest file; one byte more is refused, whatever the room,
        // and before the room is looked at.
        RoomCase{"FatLargestFile", Disk(8 * kGiB, 32768, true), {kFatMaxFileSize}, RoomCheck::Verdict::Fits},
        RoomCase{"FatFourGiB", Disk(100 * kGiB, 32768, true), {4 * kGiB}, RoomCheck::Verdict::FileTooLarge},
        RoomCase{
            "FatFourGiBOnAFullDisk", Disk(0, 32768, true), {10, 4 * kGiB}, RoomCheck::Verdict::FileTooLarge},
        RoomCase{"FatThatDoesNotSayItsRoom", Silent(true), {4 * kGiB + 4}, RoomCheck::Verdict::FileTooLarge},
        RoomCase{"FourGiBElsewhere", Disk(100 * kGiB, 4096), {4 * kGiB}, RoomCheck::Verdict::Fits},
        RoomCase{"NoFiles", Disk(0, 4096), {}, RoomCheck::Verdict::Fits}),
    test::LabelName());

TEST(UnitSizeOnFat, LeavesRoomForTheHeader) {
    EXPECT_EQ(LargestUnitFor(kFatMaxFileSize), kFatMaxFileSize - kUnitHeaderSize);
    EXPECT_EQ(LargestUnitFor(kFatMaxFileSize), 4294967291u);
    EXPECT_EQ(LargestUnitFor(3), 0u);
}

struct TextCase {
    const char* label;
    RoomCheck check;
    const char* text;
};

RoomCheck NoRoomOf(std::uint64_t free, std::uint64_t needed) {
    RoomCheck check;
    check.verdict = RoomCheck::Verdict::NoRoom;
    check.freeBytes = free;
    check.neededBytes = needed;
    return check;
}

RoomCheck TooLarge(std::uint64_t largest, std::uint64_t largestUnit) {
    RoomCheck check;
    check.verdict = RoomCheck::Verdict::FileTooLarge;
    check.largestFile = largest;
    check.fileLimit = kFatMaxFileSize;
    check.largestUnit = largestUnit;
    return check;
}

class RoomText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RoomText, GivesBothFiguresOrTheLimit) {
    EXPECT_EQ(RoomRefusalText(GetParam().check), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Words, RoomText,
    ::testing::Values(
        TextCase{"Gigabytes", NoRoomOf(3435973837, 4724464026), "目标磁盘剩余 3.2 GiB，需要 4.4 GiB"},
        TextCase{"Kilobytes", NoRoomOf(32768, 81920), "目标磁盘剩余 32.0 KiB，需要 80.0 KiB"},
        // Two figures that would read the same are told to the byte.
        TextCase{"AlmostEnough", NoRoomOf(4724464000, 4724464026),
                 "目标磁盘剩余 4.4 GiB（4724464000 字节），需要 4.4 GiB（4724464026 字节）"},
        TextCase{"UnitOnFat", TooLarge(4294967300, 4294967291),
                 "目标文件夹在 FAT 文件系统上，容纳不了 4 GiB 或更大的文件：单元大小最大为 4294967291 字节"},
        TextCase{"JoinedFileOnFat", TooLarge(5000000000, 0),
                 "目标文件夹在 FAT 文件系统上，容纳不了 4 GiB 或更大的文件：合并后的文件有 5000000000 "
                 "字节，最大只能有 4294967295 字节"},
        TextCase{"Fits", RoomCheck{}, ""}),
    test::LabelName());

// The real file system of the test's folder, asked through the platform layer: it says how much
// room it has, and a set larger than any disk does not fit; a small one does.
TEST(RoomOfARealFolder, IsKnownAndBounded) {
    test::ScratchDir dir;
    sys::VolumeInfo volume;
    ASSERT_EQ(sys::QueryVolume(dir.Path().string(), volume), 0);
    ASSERT_TRUE(volume.freeKnown);
    EXPECT_GT(volume.freeBytes, 0u);

    constexpr std::uint64_t kPiB = 1024 * 1024 * kGiB;
    const RoomCheck huge = CheckSplitRoom(dir.Path().string(), kPiB, kPiB / 100, true, "s");
    ASSERT_EQ(huge.verdict, RoomCheck::Verdict::NoRoom);
    EXPECT_GT(huge.freeBytes, 0u); // what is free changes as other programs write; it is told
    EXPECT_LT(huge.freeBytes, huge.neededBytes);
    EXPECT_GE(huge.neededBytes, kPiB + 100 * kUnitHeaderSize);
    EXPECT_EQ(CheckSplitRoom(dir.Path().string(), 1000, 100, true, "s").verdict, RoomCheck::Verdict::Fits);
    // The checksum file is counted with its line for each member: 256 members with the longest
    // names make about 82 KiB of it.
    const std::string name(248, 'n');
    const RoomCheck without = CheckSplitRoom(dir.Path().string(), kPiB, kPiB / 256, false, name);
    const RoomCheck with = CheckSplitRoom(dir.Path().string(), kPiB, kPiB / 256, true, name);
    ASSERT_EQ(with.verdict, RoomCheck::Verdict::NoRoom);
    EXPECT_GE(with.neededBytes - without.neededBytes, 256U * (64 + 2 + 255 + 1));
    EXPECT_EQ(MaxFileSizeIn(dir.Path().string()), std::nullopt) << "the test's folder is on FAT";

    EXPECT_EQ(CheckJoinRoom((dir.Path() / "joined").string(), kPiB).verdict, RoomCheck::Verdict::NoRoom);
    EXPECT_EQ(CheckJoinRoom((dir.Path() / "joined").string(), 1000).verdict, RoomCheck::Verdict::Fits);
    // A folder that is not there cannot be asked: nothing is refused for it.
    EXPECT_NE(sys::QueryVolume((dir.Path() / "nowhere").string(), volume), 0);
    EXPECT_EQ(CheckJoinRoom((dir.Path() / "nowhere" / "joined").string(), kPiB).verdict,
              RoomCheck::Verdict::Fits);
    EXPECT_EQ(MaxFileSizeIn((dir.Path() / "nowhere").string()), std::nullopt);
}

} // namespace
} // namespace quellmar
