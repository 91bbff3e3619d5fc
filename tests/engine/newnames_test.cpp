// The names of new files, checked before anything is written: on every system their length in
// the units the system counts (bytes here, UTF-16 units on Windows); on Windows also the device
// names and characters Windows refuses, a trailing dot or blank (the file gets the name without
// it, and is told under that name), and a folder that holds the name twice in different cases.
// The same rows run on both systems, each with the outcome of its own.
#include "engine/format/newnames.h"
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "engine/platform/sysfile.h"
#include "engine/text/messages.h"
#include "testutil.h"

#include <string>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace quellmar {
namespace {

using test::PrintTo;

using test::Bytes;
using test::ReadFile;
using test::Snapshot;
using test::WriteFile;

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// The file `path` (UTF-8, as the engine takes paths on every system), read through the platform
// layer; empty when it cannot be read.
Bytes ReadThrough(const std::string& path) {
    sys::File file;
    sys::FileInfo info;
    std::string text;
    if (sys::OpenRegularForReading(path, file, info) != 0 || sys::ReadToEnd(file, text) != 0) {
        return {};
    }
    return Bytes(text.begin(), text.end());
}

struct NameRow {
    const char* label;
    std::string name;
    const char* onLinux;   // a piece of the problem, "" when the name is fine
    const char* onWindows; // the same on Windows
};

class NewFileName : public test::TempDirTest, public ::testing::WithParamInterface<NameRow> {};

// The rule itself, and a join into such a name: refused before anything is written, or made.
TEST_P(NewFileName, IsRefusedWithItsReasonBeforeAnythingIsWritten) {
    const NameRow& row = GetParam();
    const std::string expected = kWindows ? row.onWindows : row.onLinux;
    NewNames names(dir_.string());
    const std::string problem = names.Problem(row.name);
    if (expected.empty()) {
        EXPECT_EQ(problem, "");
    } else {
        EXPECT_NE(problem.find(expected), std::string::npos) << problem;
    }

    // A name that is fine here is made only where every file system takes it: under Wine the
    // files live on a Linux file system, whose limit is 255 bytes whatever Windows allows.
    if (expected.empty() && row.name.size() > 255) {
        return;
    }
    test::fs::create_directory(Path("set"));
    test::fs::create_directory(Path("out"));
    const Bytes source = test::RandomBytes(300, 5);
    WriteFile(Path("set/s"), source);
    TCFGFILEOP op;
    ASSERT_EQ(op.Tarvosk(Path("set/s").c_str(), Path("set").c_str(), 100), 0) << op.LastError();
    const std::string out = sys::InFolder(Path("out"), row.name);
    const int result = op.FileJoin(MemberPath(Path("set/s"), 0).c_str(), out.c_str());
    if (!expected.empty()) {
        EXPECT_EQ(result, ERR_FAIL);
        EXPECT_NE(op.LastError().find(expected), std::string::npos) << op.LastError();
        EXPECT_TRUE(test::Entries(Path("out")).empty());
        return;
    }
    ASSERT_EQ(result, 2) << op.LastError();
    EXPECT_TRUE(ReadThrough(out) == source);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NewFileName,
    ::testing::Values(NameRow{"Plain", "movie.avi", "", ""}, NameRow{"DeviceName", "NUL", "", "设备名"},
                      NameRow{"DeviceNameWithExtensions", "con.tar.gz", "", "设备名"},
                      NameRow{"DeviceNameWithDigit", "lpt3.bin", "", "设备名"},
                      NameRow{"QuestionMark", "a?b", "", "字符“?”"},
                      NameRow{"Colon", "data.bin:stream", "", "字符“:”"},
                      NameRow{"Pipe", "a|b", "", "字符“|”"},
                      NameRow{"ControlCharacter", "a\x01z", "", "U+0001"},
                      // The limit: 255 bytes here; 255 UTF-16 units on Windows, where a Chinese character is
                      // one unit and three bytes of UTF-8.
                      NameRow{"255Letters", std::string(255, 'n'), "", ""},
                      NameRow{"256Letters", std::string(256, 'n'), "太长", "太长"},
                      NameRow{"85ChineseCharacters", Repeat("数", 85), "", ""},
                      NameRow{"86ChineseCharacters", Repeat("数", 86), "太长", ""},
                      NameRow{"255ChineseCharacters", Repeat("数", 255), "太长", ""},
                      NameRow{"256ChineseCharacters", Repeat("数", 256), "太长", "太长"}),
    test::LabelName());

// Names Windows stores without their trailing dots and blanks: the join writes and tells that
// file; elsewhere the name is kept as it is.
TEST(StoredName, IsTheNameTheFileGets) {
    EXPECT_EQ(StoredName("out."), kWindows ? "out" : "out.");
    EXPECT_EQ(StoredName("out . "), kWindows ? "out" : "out . ");
    EXPECT_EQ(StoredName("a.b"), "a.b");
    const std::string folder = std::string("dir.d") + PathSeparator();
    EXPECT_EQ(StoredPath(folder + "joined."), folder + (kWindows ? "joined" : "joined."));
    // Only the last component.
    EXPECT_EQ(StoredPath(folder + "x"), folder + "x");
}

class TrailingDot : public test::TempDirTest {};

TEST_F(TrailingDot, JoinedFileIsToldUnderTheNameItGot) {
    const Bytes source = test::RandomBytes(300, 6);
    WriteFile(Path("s"), source);
    TCFGFILEOP op;
    ASSERT_EQ(op.Tarvosk(Path("s").c_str(), dir_.string().c_str(), 100), 0) << op.LastError();
    ASSERT_EQ(op.FileJoin(MemberPath(Path("s"), 1).c_str(), Path("joined.").c_str()), 2) << op.LastError();
    const std::string named = kWindows ? Path("joined") : Path("joined.");
    EXPECT_EQ(op.LastJoin().output, named);
    EXPECT_TRUE(ReadFile(named) == source);
}

#if defined(_WIN32)
// The comparison of names the platform layer makes is the one Windows makes: without regard to
// case, for letters beyond ASCII too.
TEST(SameName, IgnoresCaseAsWindowsDoes) {
    EXPECT_TRUE(sys::SameName("Movie.avi.fs00", "movie.AVI.fs00"));
    EXPECT_TRUE(sys::SameName("\xC3\x84rger", "\xC3\xA4rger")); // Ä and ä
    EXPECT_FALSE(sys::SameName("movie.avi.fs00", "movie.avi.fs01"));
    EXPECT_FALSE(sys::SameName("a", "a "));
    EXPECT_EQ(sys::NameLength("数据"), 2U);
    EXPECT_EQ(sys::NameLength("ab"), 2U);
}

// A member another program holds open without sharing it: told as that, not as a missing member.
TEST(SharingViolation, OfAMemberIsNotAMissingMember) {
    test::ScratchDir scratch;
    const std::string dir = scratch.Path().string();
    const Bytes source = test::RandomBytes(300, 7);
    WriteFile(scratch.Path() / "s", source);
    TCFGFILEOP op;
    ASSERT_EQ(op.Tarvosk((dir + "\\s").c_str(), dir.c_str(), 100), 0) << op.LastError();
    const std::wstring held = (scratch.Path() / "s.fs02").wstring();
    HANDLE other = ::CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const int result = op.FileJoin((dir + "\\s.fs00").c_str(), (dir + "\\out").c_str());
    ::CloseHandle(other);
    EXPECT_EQ(result, ERR_FAIL);
    EXPECT_NE(op.LastError().find("s.fs02"), std::string::npos) << op.LastError();
    EXPECT_NE(op.LastError().find(msg::kFileInUse), std::string::npos) << op.LastError();
    EXPECT_FALSE(test::fs::exists(scratch.Path() / "out"));
}
#endif

} // namespace
} // namespace quellmar
