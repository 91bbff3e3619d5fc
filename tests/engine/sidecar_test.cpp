// The checksum file beside a set, "<base>.sha256": one line in the format of the standard
// sha256sum tool, written by a split that is asked for it, and checked by a join that finds it.
#include "engine/format/sha256.h"
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "testutil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace quellmar {
namespace {

using test::PrintTo;

using test::Bytes;
using test::ReadFile;
using test::ReadText;
using test::Snapshot;
using test::WriteFile;
using test::WriteText;

Digest DigestOf(const std::string& text) {
    Sha256 hash;
    hash.Update(text.data(), text.size());
    return hash.Final();
}

const Digest kA = DigestOf("a");
const Digest kB = DigestOf("b");
const std::string kHexA = ToHex(kA);

TEST(Sha256, KnownDigests) {
    // The digests every implementation gives for these inputs.
    EXPECT_EQ(ToHex(DigestOf("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(kHexA, "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
    // The object starts over after Final.
    Sha256 hash;
    hash.Update("x", 1);
    hash.Final();
    hash.Update("a", 1);
    EXPECT_EQ(hash.Final(), kA);
}

// ---------------------------------------------------------------------------------------------
// The line, checked against what sha256sum itself prints for a file of that name.

struct LineCase {
    const char* label;
    const char* name;
    const char* line; // with kHexA for "H"
};

class SidecarLineTest : public test::TempDirTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SidecarLineTest, IsTheLineSha256sumPrints) {
    const LineCase& c = GetParam();
    std::string expected = c.line;
    expected.replace(expected.find('H'), 1, kHexA);
    EXPECT_EQ(SidecarLine(kA, c.name), expected);

#if !defined(_WIN32) // sha256sum is a tool of the Linux side
    WriteText(Path(c.name), "a");
    int status = 0;
    EXPECT_EQ(test::Capture({"sha256sum", "--", c.name}, dir_.string(), status), expected);
    EXPECT_EQ(status, 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Names, SidecarLineTest,
                         ::testing::Values(LineCase{"Plain", "movie.avi", "H  movie.avi\n"},
                                           LineCase{"Blanks", "my movie .avi", "H  my movie .avi\n"},
                                           LineCase{"Chinese", "电影.avi", "H  电影.avi\n"},
                                           // A name with a backslash or a line break is escaped, and
                                           // the line starts with a backslash to say so.
                                           LineCase{"Backslash", "a\\b", "\\H  a\\\\b\n"},
                                           LineCase{"LineBreak", "a\nb", "\\H  a\\nb\n"}),
                         test::LabelName());

struct ParseCase {
    const char* label;
    std::string text;
    const char* name;
    SidecarEntry::Status status;
    Digest digest{}; // when Found
};

class ParseSidecarTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSidecarTest, FindsTheLineForTheName) {
    const ParseCase& c = GetParam();
    const SidecarEntry entry = ParseSidecar(c.text, c.name);
    EXPECT_EQ(entry.status, c.status);
    if (c.status == SidecarEntry::Status::Found) {
        EXPECT_EQ(ToHex(entry.digest), ToHex(c.digest));
    }
}

std::string Upper(std::string s) {
    for (char& ch : s) {
        if (ch >= 'a' && ch <= 'f') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return s;
}

using S = SidecarEntry::Status;

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSidecarTest,
    ::testing::Values(
        ParseCase{"TextMode", kHexA + "  s\n", "s", S::Found, kA},
        ParseCase{"BinaryMarker", kHexA + " *s\n", "s", S::Found, kA},
        ParseCase{"UpperCaseDigits", Upper(kHexA) + "  s\n", "s", S::Found, kA},
        ParseCase{"WindowsLineEnd", kHexA + "  s\r\n", "s", S::Found, kA},
        ParseCase{"NoFinalLineBreak", kHexA + "  s", "s", S::Found, kA},
        ParseCase{"BlankAndCommentLines", "\n# made by hand\n\n" + kHexA + "  s\n", "s", S::Found, kA},
        ParseCase{"AmongOtherFiles", ToHex(kB) + "  t\n" + kHexA + "  s\n", "s", S::Found, kA},
        // The same checksum twice is one; two different ones leave nothing to check against.
        ParseCase{"SameDigestTwice", kHexA + "  s\n" + kHexA + " *s\n", "s", S::Found, kA},
        ParseCase{"TwoDifferentDigests", kHexA + "  s\n" + ToHex(kB) + "  s\n", "s", S::Conflicting},
        ParseCase{"NameWithBlanks", kHexA + "  my file\n", "my file", S::Found, kA},
        ParseCase{"EscapedBackslash", "\\" + kHexA + "  a\\\\b\n", "a\\b", S::Found, kA},
        ParseCase{"EscapedLineBreak", "\\" + kHexA + "  a\\nb\n", "a\nb", S::Found, kA},
        // Unescaped, the same text names a file with two backslashes.
        ParseCase{"UnescapedLineKeepsItsBackslashes", kHexA + "  a\\\\b\n", "a\\\\b", S::Found, kA},
        ParseCase{"EscapedNameIsNotItsText", "\\" + kHexA + "  a\\\\b\n", "a\\\\b", S::NoLine},
        ParseCase{"OnlyOtherNames", kHexA + "  t\n", "s", S::NoLine},
        ParseCase{"NameIsNotAPrefix", kHexA + "  s.bak\n", "s", S::NoLine},
        ParseCase{"ACompleteLineForAShorterName", kHexA + "  mov\n", "movie", S::NoLine},
        ParseCase{"Empty", "", "s", S::NoLine}, ParseCase{"OnlyComments", "# nothing here\n", "s", S::NoLine},
        // The other forms sha256sum -c reads: one blank, blanks before, the tagged form.
        ParseCase{"OneBlank", kHexA + " s\n", "s", S::Found, kA},
        ParseCase{"BlanksBefore", " \t" + kHexA + "  s\n", "s", S::Found, kA},
        ParseCase{"Tagged", "SHA256 (s) = " + kHexA + "\n", "s", S::Found, kA},
        ParseCase{"TaggedNameWithParentheses", "SHA256 (a (1)) = " + kHexA + "\n", "a (1)", S::Found, kA},
        // A byte-order mark, as Notepad writes one before UTF-8 text.
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBF" + kHexA + "  s\r\n", "s", S::Found, kA},
        ParseCase{"ByteOrderMarkBeforeAnotherName", "\xEF\xBB\xBF" + kHexA + "  t\r\n", "s", S::NoLine},
        // A line for the file that is no checksum line: its checksum damaged.
        ParseCase{"ShortDigest", kHexA.substr(1) + "  s\n", "s", S::DamagedLine},
        ParseCase{"NotHex", "g" + kHexA.substr(1) + "  s\n", "s", S::DamagedLine},
        ParseCase{"NoDigest", "s\n" + ToHex(kB) + "  t\n", "s", S::DamagedLine},
        ParseCase{"TaggedDamaged", "SHA256 (s) = 12\n" + ToHex(kB) + "  t\n", "s", S::DamagedLine},
        // A text cut off in what may have been a line for the file.
        ParseCase{"CutInTheDigest", kHexA.substr(0, 30), "s", S::DamagedLine},
        ParseCase{"CutAfterTheDigest", kHexA + " ", "movie", S::DamagedLine},
        ParseCase{"CutInTheName", kHexA + "  mov", "movie", S::DamagedLine},
        ParseCase{"CutAfterTheLineForTheName", kHexA + "  s\n" + ToHex(kB).substr(0, 9), "s", S::DamagedLine},
        // Lines that name other files, or nothing, are passed over.
        ParseCase{"UnknownEscape", "\\" + kHexA + "  a\\tb\n", "a\tb", S::Malformed},
        ParseCase{"NoName", kHexA + "  \n", "s", S::Malformed},
        // A line for the file in another list's form: nothing sha256sum -c can check either.
        ParseCase{"AnotherAlgorithmsLine", "MD5 (s) = " + kHexA.substr(0, 32) + "\n", "s", S::DamagedLine},
        ParseCase{"GarbageAfterTheLine", kHexA + "  s\nnot a checksum\n", "s", S::Found, kA},
        ParseCase{"GarbageOnly", "not a checksum\nnor this\n", "s", S::Malformed},
        ParseCase{"BinaryJunk",
                  std::string("\x7F"
                              "ELF\x02\x01\x00\x00\n\xFF\xFE\x00\x01\n\x80",
                              15),
                  "s", S::Malformed}),
    test::LabelName());

// ---------------------------------------------------------------------------------------------
// Split and join with the checksum file.

class SidecarRun : public test::TempDirTest {
protected:
    void SetUp() override {
        test::fs::create_directory(Path("src"));
        test::fs::create_directory(Path("set"));
        source_ = test::RandomBytes(5000, 11);
        WriteFile(Path("src/movie.avi"), source_);
    }
    int Split(bool checksum) {
        op.SetSplitOptions(SplitOptions{.replace = true, .verify = false, .checksum = checksum});
        return op.Tarvosk(Path("src/movie.avi").c_str(), Path("set").c_str(), 2000);
    }
    std::string Member(std::uint64_t i) const { return MemberPath(Path("set/movie.avi"), i); }
    Bytes source_;
    TCFGFILEOP op;
};

// The source's line as the standard tool prints it, then the set's shape and a line per member.
TEST_F(SidecarRun, SplitWritesTheLineOfTheSourceFileAndTheSet) {
    ASSERT_EQ(Split(true), 0) << op.LastError();
#if defined(_WIN32)
    // No sha256sum here: its line, with the digest from the system's own hashing.
    const std::string expected = test::Sha256sumOf(Path("src/movie.avi")) + "  movie.avi\n";
#else
    int status = 0;
    const std::string expected = test::Capture({"sha256sum", "movie.avi"}, Path("src"), status);
    ASSERT_EQ(status, 0);
#endif
    EXPECT_EQ(ReadText(Path("set/movie.avi.sha256")),
              expected + test::SetLinesOf(Path("set/movie.avi"), 5000, 2000));
    // In the destination folder, joined with the system's separator.
#if defined(_WIN32)
    EXPECT_EQ(op.LastSplit().sidecar, Path("set") + "\\movie.avi.sha256");
#else
    EXPECT_EQ(op.LastSplit().sidecar, Path("set/movie.avi.sha256"));
#endif
    ASSERT_TRUE(op.LastSplit().digest.has_value());
    EXPECT_EQ(ToHex(*op.LastSplit().digest), expected.substr(0, 64));
}

TEST_F(SidecarRun, SplitWithoutChecksumWritesNone) {
    ASSERT_EQ(Split(false), 0) << op.LastError();
    EXPECT_FALSE(test::fs::exists(Path("set/movie.avi.sha256")));
    EXPECT_TRUE(op.LastSplit().sidecar.empty());
}

// The standard tool checks the joined file and the members against the checksum file the split
// wrote.
TEST_F(SidecarRun, JoinedFilePassesTheStandardToolsCheck) {
    ASSERT_EQ(Split(true), 0) << op.LastError();
    ASSERT_EQ(op.FileJoin(Member(1).c_str(), Path("set/movie.avi").c_str()), 2) << op.LastError();
    EXPECT_EQ(op.LastJoin().sidecar, Path("set/movie.avi.sha256"));
#if defined(_WIN32)
    GTEST_SKIP() << "sha256sum is a tool of the Linux side";
#else
    int status = 0;
    const std::string out = test::Capture({"sha256sum", "-c", "movie.avi.sha256"}, Path("set"), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "movie.avi: OK\nmovie.avi.fs00: OK\nmovie.avi.fs01: OK\nmovie.avi.fs02: OK\n");
#endif
}

// The largest set: 256 members whose names are as long as a name can be. Its checksum file (about
// 82 KiB) is read whole by the join and by the check.
TEST_F(SidecarRun, TheLargestSetsChecksumFileIsRead) {
    const std::string name(248, 'n');
    WriteFile(Path("src/" + name), test::RandomBytes(256 * 3, 5));
    op.SetSplitOptions(SplitOptions{.replace = true, .verify = false, .checksum = true});
    ASSERT_EQ(op.Tarvosk(Path("src/" + name).c_str(), Path("set").c_str(), 3), 0) << op.LastError();
    const std::string sidecar = Path("set/" + name + ".sha256");
    ASSERT_GT(test::fs::file_size(sidecar), 64U * 1024);
    const std::string text = ReadText(sidecar);
    EXPECT_EQ(text.substr(text.find('\n') + 1), test::SetLinesOf(Path("set/" + name), 768, 3));

    op.SetJoinOptions(JoinOptions{.replace = true, .verify = false, .useSidecar = true});
    ASSERT_EQ(op.FileJoin(MemberPath(Path("set/" + name), 255).c_str(), Path("out").c_str()), 255)
        << op.LastError();
    EXPECT_EQ(op.LastJoin().sidecar, sidecar);
    EXPECT_TRUE(op.LastJoin().sidecarNote.empty()) << op.LastJoin().sidecarNote;

    ASSERT_EQ(op.VerifySet(MemberPath(Path("set/" + name), 7).c_str(), nullptr), 0) << op.LastError();
    const VerifyResult& v = op.LastVerify();
    EXPECT_EQ(v.sidecarCheck, VerifyResult::SidecarCheck::Match);
    EXPECT_EQ(v.record, VerifyResult::Record::Sidecar);
    ASSERT_EQ(v.members.size(), 256U);
    EXPECT_TRUE(std::all_of(v.members.begin(), v.members.end(), [](const VerifyResult::MemberVerdict& m) {
        return m.state == VerifyResult::MemberVerdict::State::Intact;
    }));
}

struct JoinSidecarCase {
    const char* label;
    enum class Kind { Text, Folder, Fifo } kind;
    // The checksum file's text, given the right line (Kind::Text).
    std::string (*text)(const std::string& rightLine);
    bool useSidecar;
    bool used;           // the join succeeds and checked the data against the file
    const char* note;    // the join succeeds, and sidecarNote says this; "" when nothing
    const char* failure; // the join fails before it writes anything, and says this; nullptr: it succeeds
};

class JoinWithSidecar : public SidecarRun, public ::testing::WithParamInterface<JoinSidecarCase> {};

TEST_P(JoinWithSidecar, ChecksTheJoinedDataOrFailsWhenItCannot) {
    const JoinSidecarCase& c = GetParam();
    ASSERT_EQ(Split(true), 0) << op.LastError();
    const std::string sidecar = Path("set/movie.avi.sha256");
    const std::string right = ReadText(sidecar);
    switch (c.kind) {
    case JoinSidecarCase::Kind::Text:
        WriteText(sidecar, c.text(right));
        break;
    case JoinSidecarCase::Kind::Folder:
        test::fs::remove(sidecar);
        test::fs::create_directory(sidecar);
        break;
    case JoinSidecarCase::Kind::Fifo:
#if defined(_WIN32)
        GTEST_SKIP() << "no named pipes in a Windows folder";
#else
        test::fs::remove(sidecar);
        ASSERT_EQ(::mkfifo(sidecar.c_str(), 0644), 0) << std::strerror(errno);
#endif
        break;
    }
    WriteFile(Path("set/out"), Bytes(10, 0x77));
    const auto before = Snapshot(Path("set"));
    op.SetJoinOptions(JoinOptions{.replace = true, .verify = false, .useSidecar = c.useSidecar});
    const int r = op.FileJoin(Member(0).c_str(), Path("set/out").c_str());
    if (c.failure != nullptr) {
        EXPECT_EQ(r, ERR_FAIL);
        EXPECT_NE(op.LastError().find(c.failure), std::string::npos) << op.LastError();
        EXPECT_NE(op.LastError().find("movie.avi.sha256"), std::string::npos) << op.LastError();
        EXPECT_EQ(Snapshot(Path("set")), before);
        EXPECT_TRUE(test::RunFiles(Path("set")).empty());
        return;
    }
    ASSERT_EQ(r, 2) << op.LastError();
    EXPECT_TRUE(ReadFile(Path("set/out")) == source_);
    EXPECT_EQ(op.LastJoin().sidecar, c.used ? sidecar : std::string());
    if (*c.note == '\0') {
        EXPECT_TRUE(op.LastJoin().sidecarNote.empty()) << op.LastJoin().sidecarNote;
    } else {
        EXPECT_NE(op.LastJoin().sidecarNote.find(c.note), std::string::npos) << op.LastJoin().sidecarNote;
        EXPECT_NE(op.LastJoin().sidecarNote.find("movie.avi.sha256"), std::string::npos)
            << op.LastJoin().sidecarNote;
    }
}

using K = JoinSidecarCase::Kind;

std::string Same(const std::string& right) {
    return right;
}
std::string WrongDigest(const std::string&) {
    return kHexA + "  movie.avi\n";
}

INSTANTIATE_TEST_SUITE_P(
    Files, JoinWithSidecar,
    ::testing::Values(
        JoinSidecarCase{"Matching", K::Text, Same, true, true, "", nullptr},
        JoinSidecarCase{"MatchingAmongOtherLines", K::Text,
                        [](const std::string& right) { return ToHex(kB) + "  other\n" + right; }, true, true,
                        "", nullptr},
        // As Notepad saves it: a byte-order mark, and CR LF.
        JoinSidecarCase{"MatchingAfterAByteOrderMark", K::Text,
                        [](const std::string& right) {
                            return "\xEF\xBB\xBF" + right.substr(0, right.size() - 1) + "\r\n";
                        },
                        true, true, "", nullptr},
        JoinSidecarCase{"WrongDigest", K::Text, WrongDigest, true, false, "", "校验和不符"},
        // Asked not to use it, the join neither checks nor reports it.
        JoinSidecarCase{"WrongDigestNotUsed", K::Text, WrongDigest, false, false, "", nullptr},
        JoinSidecarCase{"UnusableNotUsed", K::Folder, nullptr, false, false, "", nullptr},
        // No line for the set: only noted.
        JoinSidecarCase{"WithoutALineForTheSet", K::Text,
                        [](const std::string&) { return kHexA + "  other.avi\n"; }, true, false, "没有",
                        nullptr},
        JoinSidecarCase{"Empty", K::Text, [](const std::string&) { return std::string(); }, true, false,
                        "没有", nullptr},
        // There, naming the set or meant for it, but of no use for the check: the join fails.
        JoinSidecarCase{"Malformed", K::Text,
                        [](const std::string&) { return std::string("not a checksum list\n"); }, true, false,
                        "", "格式无法识别"},
        JoinSidecarCase{"BinaryJunk", K::Text,
                        [](const std::string&) {
                            return std::string("\x7F"
                                               "ELF\x02\x01\x00\n\xFF\xFE",
                                               10);
                        },
                        true, false, "", "格式无法识别"},
        JoinSidecarCase{"LineCutOff", K::Text, [](const std::string& right) { return right.substr(0, 40); },
                        true, false, "", "不完整或已损坏"},
        JoinSidecarCase{"DigestDamaged", K::Text,
                        [](const std::string& right) { return "zz" + right.substr(2); }, true, false, "",
                        "不完整或已损坏"},
        JoinSidecarCase{"TwoDifferentDigests", K::Text,
                        [](const std::string& right) { return right + WrongDigest(right); }, true, false, "",
                        "两个不同的校验和"},
        JoinSidecarCase{"TooLarge", K::Text,
                        [](const std::string& right) {
                            std::string text = right;
                            while (text.size() <= 256 * 1024) {
                                text += ToHex(kB) + "  other\n";
                            }
                            return text;
                        },
                        true, false, "", "太大"},
        JoinSidecarCase{"AFolderInItsPlace", K::Folder, nullptr, true, false, "", std::strerror(EISDIR)},
        JoinSidecarCase{"AFifoInItsPlace", K::Fifo, nullptr, true, false, "", "不是普通文件"}),
    test::LabelName());

} // namespace
} // namespace quellmar
