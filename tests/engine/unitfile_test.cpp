/*
 * Checks the pure helpers of the unit-file format: the four-byte unit header, member and
 * checksum-file names, cutting paths into parts, and the arithmetic that sizes a set. Each test
 * feeds a table of inputs to one helper and compares what comes back. Nothing here touches the
 * disk. The one exception is the fnmatch check, which runs only off Windows and matches names as
 * text.
 */
#include "engine/format/unitfile.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fnmatch.h>
#endif

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quellmar {
namespace {

// The first value of the aggregate lands in byte 2 and the second in byte 3, after the fixed CC DD
// signature. So UnitHeader{2, 1} encodes as CC DD 02 01, and 255 shows that each index takes a
// whole byte.
TEST(UnitHeader, EncodesSignatureLastIndexAndIndex) {
    EXPECT_EQ((UnitHeader{2, 1}.Encode()), (std::array<std::uint8_t, 4>{0xCC, 0xDD, 0x02, 0x01}));
    EXPECT_EQ((UnitHeader{255, 255}.Encode()), (std::array<std::uint8_t, 4>{0xCC, 0xDD, 0xFF, 0xFF}));
}

// An empty header means the bytes are not taken as a unit file at all.
struct DecodeCase {
    const char* label;
    std::vector<std::uint8_t> bytes;
    std::optional<UnitHeader> header;
};

class UnitHeaderDecode : public ::testing::TestWithParam<DecodeCase> {};

// Decoding recognises a unit file by its signature alone and reads the two index bytes as they
// are: whether they fit the set is for the reader of the whole set to judge.
TEST_P(UnitHeaderDecode, RecognisesTheSignatureAndReadsBothIndices) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(UnitHeader::Decode(c.bytes), c.header);
}

// Only the first four bytes count: a trailing payload byte is ignored, and fewer than four bytes
// give no header. An index of 0x63 past last index 7 still decodes.
INSTANTIATE_TEST_SUITE_P(
    Bytes, UnitHeaderDecode,
    ::testing::Values(DecodeCase{"Member", {0xCC, 0xDD, 0x07, 0x03}, UnitHeader{7, 3}},
                      DecodeCase{"IndexBeyondLast", {0xCC, 0xDD, 0x07, 0x63}, UnitHeader{7, 0x63}},
                      DecodeCase{"PayloadFollows", {0xCC, 0xDD, 0x00, 0x00, 0x55}, UnitHeader{0, 0}},
                      DecodeCase{"SwappedSignature", {0xDD, 0xCC, 0x00, 0x00}, std::nullopt},
                      DecodeCase{"OneSignatureByteWrong", {0xCC, 0xDC, 0x00, 0x00}, std::nullopt},
                      DecodeCase{"ThreeBytes", {0xCC, 0xDD, 0x00}, std::nullopt},
                      DecodeCase{"Nothing", {}, std::nullopt}),
    [](const ::testing::TestParamInfo<DecodeCase>& row) { return std::string(row.param.label); });

// The suffix is ".fs0" followed by the plain decimal index with no padding, so 1 gives ".fs01" and
// 10 gives ".fs010", and those two never collide. MemberPath and SidecarPath append to the whole
// path and keep its extension.
TEST(MemberNames, SuffixIsFs0ThenDecimalIndex) {
    const std::tuple<std::uint64_t, const char*> cases[] = {{0, ".fs00"},   {1, ".fs01"},   {9, ".fs09"},
                                                            {10, ".fs010"}, {11, ".fs011"}, {255, ".fs0255"}};
    // Streaming the index names the failing row.
    for (const auto& [index, suffix] : cases) {
        EXPECT_EQ(MemberSuffix(index), suffix) << index;
    }
    EXPECT_EQ(MemberPath("/out/movie.avi", 10), "/out/movie.avi.fs010");
    EXPECT_EQ(SidecarPath("/out/movie.avi"), "/out/movie.avi.sha256");
}

#if !defined(_WIN32)
// The desktop's file type of members is declared with the pattern: it takes every member of every
// set size and nothing else a split writes.
TEST(MemberNames, PatternMatchesEveryMemberAndNoOtherFileOfASet) {
    const std::string glob(kMemberNameGlob);
    // Every index from 0 to kMaxSetMembers - 1 must match, so the pattern has to cover one-digit
    // through three-digit suffixes.
    for (std::uint64_t index = 0; index < kMaxSetMembers; ++index) {
        const std::string name = MemberPath("movie.avi", index);
        EXPECT_EQ(::fnmatch(glob.c_str(), name.c_str(), 0), 0) << name;
    }
    // Each name is rejected for a different reason: the source, its checksum file, a wrong letter
    // after ".fs", no digit, and no leading 0.
    for (const char* other : {"movie.avi", "movie.avi.sha256", "movie.avi.fsr0", "notes.fs", "a.fs1"}) {
        EXPECT_NE(::fnmatch(glob.c_str(), other, 0), 0) << other;
    }
}
#endif

struct SplitCase {
    const char* path;
    PathStyle style;
    PathParts parts;
};

class SplitPathTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPathTest, CutsIntoDriveDirNameExtAndConcatenatesBack) {
    const SplitCase& c = GetParam();
    const PathParts p = SplitPath(c.path, c.style);
    EXPECT_EQ(p.drive, c.parts.drive);
    EXPECT_EQ(p.dir, c.parts.dir);
    EXPECT_EQ(p.name, c.parts.name);
    EXPECT_EQ(p.ext, c.parts.ext);
    // The four parts must always rebuild the input exactly, so no separator or dot is dropped or
    // moved between parts.
    EXPECT_EQ(p.drive + p.dir + p.name + p.ext, c.path);
}

// The extension starts at the last dot of the final component only, so "/v1.2/data" has none. A
// leading-dot name has an empty name and ".hidden" as its extension, and a trailing dot leaves ext
// ".". A UNC path has no drive, so its server and share fall into dir.
INSTANTIATE_TEST_SUITE_P(
    Paths, SplitPathTest,
    ::testing::Values(
        SplitCase{"D:\\out\\movie.avi.fs03", PathStyle::Windows, {"D:", "\\out\\", "movie.avi", ".fs03"}},
        SplitCase{"D:/out/movie.avi", PathStyle::Windows, {"D:", "/out/", "movie", ".avi"}},
        SplitCase{"C:a.b", PathStyle::Windows, {"C:", "", "a", ".b"}},
        SplitCase{"\\\\srv\\share\\x", PathStyle::Windows, {"", "\\\\srv\\share\\", "x", ""}},
        SplitCase{"/home/u/a.tar.gz", PathStyle::Posix, {"", "/home/u/", "a.tar", ".gz"}},
        SplitCase{"/home/u/data", PathStyle::Posix, {"", "/home/u/", "data", ""}},
        SplitCase{"/v1.2/data", PathStyle::Posix, {"", "/v1.2/", "data", ""}},
        SplitCase{"/v1.2/.hidden", PathStyle::Posix, {"", "/v1.2/", "", ".hidden"}},
        SplitCase{"name.", PathStyle::Posix, {"", "", "name", "."}},
        SplitCase{"/", PathStyle::Posix, {"", "/", "", ""}},
        SplitCase{"", PathStyle::Posix, {"", "", "", ""}},
        // On POSIX a backslash and a colon are ordinary characters of a name.
        SplitCase{"/tmp/a\\b.c", PathStyle::Posix, {"", "/tmp/", "a\\b", ".c"}},
        SplitCase{"D:x.y", PathStyle::Posix, {"", "", "D:x", ".y"}}));

// The folder and the name of a path, the one way the engine takes them: the folder, joined to
// the name with a separator, names the same file again.
struct FolderNameCase {
    const char* path;
    PathStyle style;
    const char* folder;
    const char* name;
};

class FolderAndName : public ::testing::TestWithParam<FolderNameCase> {};

// Only the last separator is removed: "a//b" keeps "a/". When that separator is also the root, it
// stays, giving "/", "C:\\" or "\\". A path with no separator has folder ".", and a drive-relative
// "C:a.txt" has folder "C:".
TEST_P(FolderAndName, TakeThePathApartAtItsLastSeparator) {
    const FolderNameCase& c = GetParam();
    EXPECT_EQ(FolderOf(c.path, c.style), c.folder);
    EXPECT_EQ(FileNameOf(c.path, c.style), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FolderAndName,
    ::testing::Values(FolderNameCase{"/home/u/a.txt", PathStyle::Posix, "/home/u", "a.txt"},
                      FolderNameCase{"a.txt", PathStyle::Posix, ".", "a.txt"},
                      FolderNameCase{"/a.txt", PathStyle::Posix, "/", "a.txt"},
                      FolderNameCase{"//a.txt", PathStyle::Posix, "/", "a.txt"},
                      FolderNameCase{"a//b", PathStyle::Posix, "a/", "b"},
                      FolderNameCase{"dir/", PathStyle::Posix, "dir", ""},
                      FolderNameCase{"/tmp/a\\b", PathStyle::Posix, "/tmp", "a\\b"},
                      FolderNameCase{"C:\\out\\a.txt", PathStyle::Windows, "C:\\out", "a.txt"},
                      FolderNameCase{"C:\\a.txt", PathStyle::Windows, "C:\\", "a.txt"},
                      FolderNameCase{"C:/out/a.txt", PathStyle::Windows, "C:/out", "a.txt"},
                      FolderNameCase{"C:a.txt", PathStyle::Windows, "C:", "a.txt"},
                      FolderNameCase{"\\a.txt", PathStyle::Windows, "\\", "a.txt"},
                      FolderNameCase{"\\\\srv\\share\\a.txt", PathStyle::Windows, "\\\\srv\\share", "a.txt"},
                      FolderNameCase{"a.txt", PathStyle::Windows, ".", "a.txt"}));

// A dot in a directory such as "/d.ir" is not an extension, so that path comes back unchanged.
TEST(BasePaths, JoinStripsOnlyTheLastExtension) {
    EXPECT_EQ(JoinBasePath("/out/a.tar.gz.fs00", PathStyle::Posix), "/out/a.tar.gz");
    EXPECT_EQ(JoinBasePath("/out/data.fs010", PathStyle::Posix), "/out/data");
    EXPECT_EQ(JoinBasePath("/d.ir/member", PathStyle::Posix), "/d.ir/member");
    EXPECT_EQ(JoinBasePath("D:\\out\\movie.avi.fs03", PathStyle::Windows), "D:\\out\\movie.avi");
}

// The destination text is kept as given and exactly one separator is added before the source's
// file name. A destination that already ends in a separator therefore yields a doubled one, as in
// "/dest//data".
TEST(BasePaths, SplitUsesDestinationTextOneSeparatorAndFileName) {
    EXPECT_EQ(SplitBasePath("/dest", "/src/dir/a.tar.gz", PathStyle::Posix), "/dest/a.tar.gz");
    EXPECT_EQ(SplitBasePath("/dest/", "data", PathStyle::Posix), "/dest//data");
    EXPECT_EQ(SplitBasePath("C:\\", "D:\\x\\movie.avi", PathStyle::Windows), "C:\\\\movie.avi");
}

// The format's limits of a set, apart from what a front end offers: one member is a set, and
// 256 members are the most the header can count.
TEST(SetShape, FitsWhatTheHeaderCanCountAndNoMore) {
    // The member count is the ceiling of srcLen over unit. 256 × 1024 bytes in units of 1024 is
    // exactly 256 members and fits, while one more byte makes 257. A unit equal to the source
    // gives a single member and fits. A zero source, a zero unit and a unit larger than the source
    // each get their own verdict.
    const std::tuple<std::uint64_t, std::uint64_t, SetShapeCheck> cases[] = {
        {100, 100, SetShapeCheck::Fits},
        {100, 1, SetShapeCheck::Fits},
        {256, 1, SetShapeCheck::Fits},
        {257, 1, SetShapeCheck::TooManyMembers},
        {256ULL * 1024, 1024, SetShapeCheck::Fits},
        {256ULL * 1024 + 1, 1024, SetShapeCheck::TooManyMembers},
        {UINT64_MAX, 1, SetShapeCheck::TooManyMembers},
        {100, 101, SetShapeCheck::UnitLargerThanSource},
        {0, 100, SetShapeCheck::EmptySource},
        {100, 0, SetShapeCheck::NoUnit},
    };
    for (const auto& [srcLen, unit, expected] : cases) {
        EXPECT_EQ(CheckSetShape(srcLen, unit), expected) << srcLen << " / " << unit;
    }
}

TEST(UnitCount, IsCeilingOfLengthOverUnit) {
    // Exact multiples add no extra member: 300 / 100 is 3, while 250 / 100 rounds up to 3. 1048576
    // / 512000 is 2.048, giving 3, and (5 << 32) / 734003200 is about 29.26, giving 30. Zero
    // length or zero unit gives 0 instead of dividing. For UINT64_MAX over UINT64_MAX, adding unit
    // - 1 before dividing would wrap to 0 instead of 1.
    const std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> cases[] = {
        {250, 100, 3},
        {300, 100, 3},
        {1048576, 512000, 3},
        {2048000, 512000, 4},
        {254ULL * 102400, 102400, 254},
        {254ULL * 102400 + 1, 102400, 255},
        {1, 1, 1},
        {0, 100, 0},
        {100, 0, 0},
        {UINT64_MAX, 1, UINT64_MAX},
        {UINT64_MAX, UINT64_MAX, 1},
        {5ULL << 32, 734003200, 30}};
    for (const auto& [len, unit, count] : cases) {
        EXPECT_EQ(UnitCount(len, unit), count) << len << " / " << unit;
    }
}

} // namespace
} // namespace quellmar
