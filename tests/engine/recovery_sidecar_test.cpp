// The set's lines in the checksum file beside it: the shape line and one line per member, in the
// format the standard sha256sum checks, and reading them back.
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "engine/recovery/encoder.h"
#include "engine/recovery/setsidecar.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quellmar::recovery {
namespace {

using test::Bytes;
using test::PrintTo;

Digest DigestOf(std::string_view text) {
    Sha256 hash;
    hash.Update(text.data(), text.size());
    return hash.Final();
}

const Digest kA = DigestOf("a");
const Digest kB = DigestOf("b");
const Digest kC = DigestOf("c");

// 250 bytes in units of 100 make three members of 100, 100 and 50 bytes, hence last-index=2 and
// three member lines. A member's name is the base, then ".fs0", then its index in decimal. Each
// member line is the hex digest, two spaces, then that name.
TEST(SidecarSetLines, ShapeLineThenOneLinePerMember) {
    const SetShape shape = *SetShape::Of(250, 100);
    // In the second expectation, the backslash in a\b is doubled and the line starts with one
    // backslash, the way sha256sum marks a line whose name it escaped.
    EXPECT_EQ(SidecarSetLines("movie.avi", shape, std::vector<Digest>{kA, kB, kC}),
              "# quellmar-set source-length=250 unit-size=100 last-index=2\n" + ToHex(kA) +
                  "  movie.avi.fs00\n" + ToHex(kB) + "  movie.avi.fs01\n" + ToHex(kC) + "  movie.avi.fs02\n");
    // A name sha256sum escapes is escaped here too.
    EXPECT_EQ(SidecarSetLines("a\\b", *SetShape::Of(5, 5), std::vector<Digest>{kA}),
              "# quellmar-set source-length=5 unit-size=5 last-index=0\n\\" + ToHex(kA) + "  a\\\\b.fs00\n");
    // Two digests for a three-member shape give an empty result, not a partial list of lines.
    EXPECT_EQ(SidecarSetLines("movie.avi", shape, std::vector<Digest>{kA, kB}), "") << "a digest short";
}

// MemberIndexOf gives an index only for the exact base followed by ".fs0" and a decimal number
// from 0 to 255 with no further leading zero. Any other name gives nullopt.
TEST(SidecarSetLines, MemberNamesAreReadBackExactly) {
    struct NameCase {
        const char* name;
        std::optional<std::uint32_t> index;
    };
    // "fs010" reads as 10 but "fs001" is refused, so each index has exactly one spelling. "fs0256"
    // is refused because 256 is past the highest index.
    const NameCase cases[] = {
        {"movie.avi.fs00", 0U},     {"movie.avi.fs09", 9U},      {"movie.avi.fs010", 10U},
        {"movie.avi.fs0255", 255U}, {"movie.avi.fs0256", {}},    {"movie.avi.fs001", {}},
        {"movie.avi.fs0", {}},      {"movie.avi.fs1", {}},       {"movie.avi.fs0x", {}},
        {"movie.avi.fsr0", {}},     {"movie.avi.fs00.part", {}}, {"other.avi.fs00", {}},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(MemberIndexOf(c.name, "movie.avi"), c.index) << c.name;
    }
}

// One parser case: the sidecar text, and the shape, digests, conflicting indices and doubt flag
// that ParseSidecarSet must report for it.
struct ParseCase {
    const char* label;
    std::string text;
    std::optional<SetShape> shape;
    // Slot i holds member i's digest. The vector runs only to the highest index found, with
    // nullopt in the gaps, so a text with only fs01 gives {nullopt, kB}.
    std::vector<std::optional<Digest>> members;
    // Members named by lines with differing digests are listed here, and their slot stays nullopt
    // even if a later line repeats an earlier digest.
    std::vector<std::uint32_t> conflicting = {};
    // True when a shape line was present but not accepted; shape is then nullopt.
    bool shapeDoubtful = false;
};

class ParseSidecarSetTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSidecarSetTest, ReadsShapeAndMemberDigests) {
    const ParseCase& c = GetParam();
    // With base "m", a line naming "m" itself is the joined file's line and fills no member slot.
    const SidecarSet set = ParseSidecarSet(c.text, "m");
    EXPECT_EQ(set.shape, c.shape);
    EXPECT_EQ(set.members, c.members);
    EXPECT_EQ(set.conflicting, c.conflicting);
    EXPECT_EQ(set.shapeDoubtful, c.shapeDoubtful);
}

// The 250/100 shape with last-index=2 matches the three member lines below.
const std::string kShape = "# quellmar-set source-length=250 unit-size=100 last-index=2\n";
const std::string kLineA0 = ToHex(kA) + "  m.fs00\n";
const std::string kLineB1 = ToHex(kB) + "  m.fs01\n";
const std::string kLineC2 = ToHex(kC) + "  m.fs02\n";

// A trailing CRLF and a leading UTF-8 byte order mark are tolerated, and so is the " *" binary
// marker. A shape line is refused when its numbers contradict each other, it has an unknown field,
// it has leading zeros, or it disagrees with another shape line. Any other "#" comment is passed
// over without doubt.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSidecarSetTest,
    ::testing::Values(
        ParseCase{"WholeSet",
                  ToHex(kC) + "  m\n" + kShape + kLineA0 + kLineB1 + kLineC2,
                  SetShape::Of(250, 100),
                  {kA, kB, kC}},
        ParseCase{"OnlySomeMembers", kLineB1, std::nullopt, {std::nullopt, kB}},
        ParseCase{"WindowsLineEndsAndByteOrderMark",
                  "\xEF\xBB\xBF" + kShape.substr(0, kShape.size() - 1) + "\r\n" + ToHex(kA) + " *m.fs00\r\n",
                  SetShape::Of(250, 100),
                  {kA}},
        ParseCase{"SameLineTwice", kLineA0 + kLineA0, std::nullopt, {kA}},
        ParseCase{"DifferingLinesForOneMember",
                  kLineA0 + ToHex(kB) + "  m.fs00\n" + kLineA0 + kLineC2,
                  std::nullopt,
                  {std::nullopt, std::nullopt, kC},
                  {0}},
        ParseCase{"OtherNamesArePassedOver",
                  ToHex(kA) + "  m.fs1\n" + ToHex(kA) + "  m.fs001\n" + ToHex(kA) + "  m.fsr0\n" + ToHex(kA) +
                      "  n.fs00\n" + ToHex(kA) + "  m.fs0256\n",
                  std::nullopt,
                  {}},
        ParseCase{"ShapeThatDoesNotAddUp",
                  "# quellmar-set source-length=250 unit-size=100 last-index=3\n" + kLineA0,
                  std::nullopt,
                  {kA},
                  {},
                  true},
        ParseCase{"ShapeWithAnUnknownField",
                  "# quellmar-set source-length=250 unit-size=100 last-index=2 colour=red\n",
                  std::nullopt,
                  {},
                  {},
                  true},
        ParseCase{"ShapeWithLeadingZeros",
                  "# quellmar-set source-length=0250 unit-size=100 last-index=2\n",
                  std::nullopt,
                  {},
                  {},
                  true},
        ParseCase{"ShapeLinesThatDisagree",
                  kShape + "# quellmar-set source-length=300 unit-size=100 last-index=2\n",
                  std::nullopt,
                  {},
                  {},
                  true},
        ParseCase{"OtherCommentsAreNoShape", "# quellmar-settings\n# made by hand\n", std::nullopt, {}}),
    test::LabelName());

#if !defined(_WIN32) // sha256sum is a tool of the Linux side
// Checks this code's sidecar with the real sha256sum rather than with this code's own parser.
class SidecarSetWithTheStandardTool : public test::TempDirTest {};

TEST_F(SidecarSetWithTheStandardTool, ChecksMembersAndJoinedFileBeforeAndAfterAJoin) {
    const Bytes source = test::RandomBytes(2500, 4);
    test::fs::create_directory(Path("set"));
    test::WriteFile(Path("movie.avi"), source);
    TCFGFILEOP op;
    // A unit of 1000 splits the 2500 bytes into three members, fs00 to fs02, the last one 500
    // bytes long.
    ASSERT_EQ(op.Tarvosk(Path("movie.avi").c_str(), Path("set").c_str(), 1000), 0) << op.LastError();
    const SetShape shape = *SetShape::Of(2500, 1000);
    // MemberDigester cuts the source at the shape's unit boundaries and hashes each member.
    MemberDigester digester(shape);
    digester.Add(source.data(), source.size());
    Sha256 hash;
    hash.Update(source.data(), source.size());
    // The joined file's line comes first, then the set lines. At this point movie.avi does not yet
    // exist in the set folder.
    test::WriteText(Path("set/movie.avi.sha256"),
                    SidecarLine(hash.Final(), "movie.avi") +
                        SidecarSetLines("movie.avi", shape, digester.Digests()));

    int status = -1;
    // --ignore-missing lets the check pass while movie.avi is absent. --strict fails the run on
    // any line it cannot parse, so passing shows the shape line is accepted too.
    const std::vector<std::string> check = {"sha256sum", "-c", "--strict", "--ignore-missing",
                                            "movie.avi.sha256"};
    EXPECT_EQ(test::Capture(check, Path("set"), status),
              "movie.avi.fs00: OK\nmovie.avi.fs01: OK\nmovie.avi.fs02: OK\n");
    EXPECT_EQ(status, 0);

    // Rebuilds movie.avi inside the set folder from the first member. Only a non-negative result
    // is required.
    ASSERT_GE(op.FileJoin(Path("set/movie.avi.fs00").c_str(), Path("set/movie.avi").c_str()), 0)
        << op.LastError();
    EXPECT_EQ(test::Capture(check, Path("set"), status),
              "movie.avi: OK\nmovie.avi.fs00: OK\nmovie.avi.fs01: OK\nmovie.avi.fs02: OK\n");
    EXPECT_EQ(status, 0);

    // Flipping one bit of member 1 changes its digest, so sha256sum reports it FAILED and exits
    // with 1.
    Bytes damaged = test::ReadFile(Path("set/movie.avi.fs01"));
    damaged[10] ^= 1;
    test::WriteFile(Path("set/movie.avi.fs01"), damaged);
    const std::string out = test::Capture(check, Path("set"), status);
    EXPECT_NE(out.find("movie.avi.fs01: FAILED"), std::string::npos) << out;
    EXPECT_EQ(status, 1);
}
#endif

} // namespace
} // namespace quellmar::recovery
