// Bad input to split and join: files that are not regular files, files that cannot be read or
// written (with the permission override of root dropped, or made immutable), files that vanish
// while an operation runs, names with Chinese characters and spaces, and names and paths at the
// platform's length limits. Every refusal is a failure result with nothing changed on disk.
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "faultrun.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quellmar::fault {
namespace {

using test::PrintTo;
using test::SetImmutable;

constexpr int kNoChild = 1000;

// Takes from this process the capabilities that let root ignore permission bits.
bool DropPermissionOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        const auto bit = 1U << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs `body` in a child process, without the permission override when `dropOverride`, and
// returns the value it produced (an engine result, -128 … 127), or kNoChild.
int InChild(const std::function<int()>& body, bool dropOverride) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (dropOverride && !DropPermissionOverride()) {
            ::_exit(120);
        }
        ::_exit(static_cast<unsigned char>(body()));
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return kNoChild;
    }
    return static_cast<signed char>(WEXITSTATUS(status));
}

// The files every case starts from:
//   src            3000 bytes, to be split in units of 1000 into dest/
//   dest/          empty
//   set/s.fs00-02  a set of three members whose payloads join to `setSource`
//   out/old        an older joined file
class BadInput : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = work_.Path();
        source_ = RandomBytes(3000, 1);
        setSource_ = RandomBytes(250, 2);
        WriteFile(dir_ / "src", source_);
        fs::create_directory(dir_ / "dest");
        fs::create_directory(dir_ / "set");
        for (std::uint8_t i = 0; i < 3; ++i) {
            const auto from = setSource_.begin() + 100 * i;
            WriteFile(dir_ / "set" / ("s" + MemberSuffix(i)),
                      MemberBytes(2, i, Bytes(from, from + (i < 2 ? 100 : 50))));
        }
        fs::create_directory(dir_ / "out");
        WriteFile(dir_ / "out" / "old", Bytes(100, 0x42));
    }

    void TearDown() override {
        for (const fs::path& path : immutable_) {
            SetImmutable(path, false);
        }
    }

    int Split(TCFGFILEOP& op) { return op.Tarvosk((dir_ / "src").c_str(), (dir_ / "dest").c_str(), 1000); }
    int Join(TCFGFILEOP& op, const std::string& out) {
        return op.FileJoin((dir_ / "set" / "s.fs01").c_str(), (dir_ / "out" / out).c_str());
    }

    ScratchDir work_;
    fs::path dir_;
    Bytes source_;
    Bytes setSource_;
    std::vector<fs::path> immutable_;
};

// ---------------------------------------------------------------------------------------------
// Files that are not regular files, where the operation expects one.

enum class Kind { Fifo, Socket, CharDevice, Directory, DanglingLink, LinkToFifo, Empty };

// Makes a `kind` at `path`; false when this system does not allow it (a device node without
// the right to make one).
bool Make(Kind kind, const fs::path& path) {
    switch (kind) {
    case Kind::Fifo:
        return ::mkfifo(path.c_str(), 0644) == 0;
    case Kind::Socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (fd < 0 || path.string().size() >= sizeof addr.sun_path) {
            return false;
        }
        path.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return bound;
    }
    case Kind::CharDevice:
        // The numbers of /dev/zero: a reader that never ends if it were read.
        return ::mknod(path.c_str(), S_IFCHR | 0644, ::makedev(1, 5)) == 0;
    case Kind::Directory:
        return fs::create_directory(path);
    case Kind::DanglingLink:
        return ::symlink("nowhere", path.c_str()) == 0;
    case Kind::LinkToFifo:
        return ::mkfifo((path.string() + ".target").c_str(), 0644) == 0 &&
               ::symlink((path.string() + ".target").c_str(), path.c_str()) == 0;
    case Kind::Empty:
        WriteFile(path, {});
        return true;
    }
    return false;
}

struct KindRow {
    const char* label;
    Kind kind;
    int asMember;                       // the join's result with one of these as a member
    int asOutput;                       // the join's result with one of these as its output
    const char* memberReason = nullptr; // the system's reason given for it as a member, where it matters
};

class NotARegularFile : public BadInput, public ::testing::WithParamInterface<KindRow> {};

TEST_P(NotARegularFile, AsSourceIsRefused) {
    fs::remove(dir_ / "src");
    ASSERT_TRUE(Make(GetParam().kind, dir_ / "src")) << "cannot make one here: " << std::strerror(errno);
    const Snapshot before = Take(dir_);
    TCFGFILEOP op;
    EXPECT_EQ(Split(op), ERR_FAIL);
    EXPECT_EQ(Differences(before, Take(dir_)), "");
}

TEST_P(NotARegularFile, AsAMemberOfTheSetFailsTheJoin) {
    fs::remove(dir_ / "set" / "s.fs02");
    ASSERT_TRUE(Make(GetParam().kind, dir_ / "set" / "s.fs02")) << std::strerror(errno);
    const Snapshot before = Take(dir_);
    TCFGFILEOP op;
    EXPECT_EQ(Join(op, "old"), GetParam().asMember);
    EXPECT_EQ(Differences(before, Take(dir_)), "");
    if (GetParam().memberReason != nullptr) {
        EXPECT_NE(op.LastError().find(GetParam().memberReason), std::string::npos) << op.LastError();
    }
}

TEST_P(NotARegularFile, AsTheJoinedFileIsNeitherReplacedNorWritten) {
    ASSERT_TRUE(Make(GetParam().kind, dir_ / "out" / "x")) << std::strerror(errno);
    const Snapshot before = Take(dir_);
    TCFGFILEOP op;
    EXPECT_EQ(Join(op, "x"), GetParam().asOutput);
    if (GetParam().asOutput >= 0) {
        EXPECT_EQ(ReadFile(dir_ / "out" / "x"), setSource_);
        return;
    }
    EXPECT_EQ(Differences(before, Take(dir_)), "");
}

TEST_F(BadInput, JoinedFileOnTheFullDeviceIsNotReplaced) {
    // A device like /dev/full: the join used to move its result over the device node.
    if (::mknod((dir_ / "out" / "full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    const Snapshot before = Take(dir_);
    TCFGFILEOP op;
    EXPECT_EQ(Join(op, "full"), ERR_FAIL);
    EXPECT_EQ(Differences(before, Take(dir_)), "");
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "out" / "full").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularFile,
    // As a member: something that is there but is no file is no member, and not a missing one;
    // a link to nothing is a member that is not there.
    ::testing::Values(KindRow{"Fifo", Kind::Fifo, ERR_FAIL, ERR_FAIL},
                      KindRow{"Socket", Kind::Socket, ERR_FAIL, ERR_FAIL},
                      KindRow{"CharDevice", Kind::CharDevice, ERR_FAIL, ERR_FAIL},
                      // Named as what it is, not as an invalid argument.
                      KindRow{"Directory", Kind::Directory, ERR_FAIL, ERR_FAIL, "Is a directory"},
                      // A link is written through; a link to nothing has no file to write into, and
                      // is neither followed into a new file nor replaced.
                      KindRow{"DanglingLink", Kind::DanglingLink, ERR_UNIT_MISSING, ERR_FAIL},
                      KindRow{"LinkToFifo", Kind::LinkToFifo, ERR_FAIL, ERR_FAIL},
                      // No header at all: not a unit file; as an output, an ordinary file.
                      KindRow{"Empty", Kind::Empty, ERR_FAIL, 2}),
    test::LabelName());

// ---------------------------------------------------------------------------------------------
// Files that may not be read or written. Root ignores permission bits, so these run in a child
// process without that power; immutable files stop root too.

struct AccessRow {
    const char* label;
    const char* path;   // relative to the test directory
    unsigned mode;      // the permission bits it gets, or 0 with `immutable`
    bool immutable;     // made immutable instead
    bool split;         // split src into dest, or join set/s.fs01 into out/<output>
    const char* output; // the join's output in out/
    int expected;
};

class Access : public BadInput, public ::testing::WithParamInterface<AccessRow> {
protected:
    void SetUp() override {
        BadInput::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        const AccessRow& row = GetParam();
        if (std::string(row.path).rfind("dest/", 0) == 0) {
            WriteFile(dir_ / row.path, Bytes(30, 0x33)); // an older member in the way
        }
        if (row.immutable) {
            if (const int err = SetImmutable(dir_ / row.path, true)) {
                GTEST_SKIP() << "cannot make files immutable here: " << std::strerror(err);
            }
            immutable_.push_back(dir_ / row.path);
            return;
        }
        // Root must be bound by permission bits once the override is dropped.
        const fs::path probe = dir_ / "probe";
        WriteFile(probe, {1});
        fs::permissions(probe, fs::perms::none);
        const int opened = InChild(
            [&] {
                const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
                return fd < 0 && errno == EACCES ? 0 : 1;
            },
            true);
        fs::remove(probe);
        if (opened != 0) {
            GTEST_SKIP() << "permission bits do not bind this process even without CAP_DAC_OVERRIDE";
        }
        ASSERT_EQ(::chmod((dir_ / row.path).c_str(), row.mode), 0);
    }
};

TEST_P(Access, IsRefusedAndChangesNothing) {
    const AccessRow& row = GetParam();
    const Snapshot before = Take(dir_);
    const int result = InChild(
        [&] {
            TCFGFILEOP op;
            return row.split ? Split(op) : Join(op, row.output);
        },
        !row.immutable);
    EXPECT_EQ(result, row.expected);
    const Snapshot after = Take(dir_);
    if (row.expected >= 0) {
        EXPECT_EQ(ReadFile(dir_ / "out" / row.output), setSource_);
        return;
    }
    EXPECT_EQ(Differences(before, after), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Access,
    ::testing::Values(AccessRow{"UnreadableSource", "src", 0200, false, true, "", ERR_FAIL},
                      AccessRow{"DestinationNotWritable", "dest", 0555, false, true, "", ERR_FAIL},
                      AccessRow{"DestinationNotSearchable", "dest", 0666, false, true, "", ERR_FAIL},
                      // An older member that may not be written is refused before anything is written.
                      AccessRow{"ReadOnlyOlderMember", "dest/src.fs01", 0444, false, true, "", ERR_FAIL},
                      AccessRow{"UnreadableChosenMember", "set/s.fs01", 0200, false, false, "new", ERR_FAIL},
                      // Told as what it is (no permission), not as a missing member.
                      AccessRow{"UnreadableOtherMember", "set/s.fs02", 0200, false, false, "new", ERR_FAIL},
                      AccessRow{"SetDirectoryNotSearchable", "set", 0666, false, false, "new", ERR_FAIL},
                      AccessRow{"OutputDirectoryNotWritable", "out", 0555, false, false, "new", ERR_FAIL},
                      // No temporary file can be made beside an older output that may be written: written in
                      // place, a failure or a kill would cut it, so it is not replaced.
                      AccessRow{"OutputDirectoryNotWritableOlderOutputWritable", "out", 0555, false, false,
                                "old", ERR_FAIL},
                      // A joined file that may not be written is not replaced either.
                      AccessRow{"ReadOnlyOlderOutput", "out/old", 0444, false, false, "old", ERR_FAIL},
                      // The same with write permission: the join goes through, so the refusals above are the
                      // permissions' doing.
                      AccessRow{"WritableOlderOutput", "out/old", 0644, false, false, "old", 2},
                      AccessRow{"ImmutableOlderMember", "dest/src.fs01", 0, true, true, "", ERR_FAIL},
                      AccessRow{"ImmutableDestination", "dest", 0, true, true, "", ERR_FAIL},
                      AccessRow{"ImmutableOlderOutput", "out/old", 0, true, false, "old", ERR_FAIL},
                      AccessRow{"ImmutableOutputDirectory", "out", 0, true, false, "new", ERR_FAIL}),
    test::LabelName());

// ---------------------------------------------------------------------------------------------
// Files that vanish or are replaced while a split runs: the split reads the file it opened, so
// the set is that file's, complete and consistent.

struct VanishRow {
    const char* label;
    bool replace; // another file renamed over the source, instead of the source deleted
};

class SourceVanishes : public BadInput, public ::testing::WithParamInterface<VanishRow> {};

TEST_P(SourceVanishes, SetIsStillTheOpenedFile) {
    test::RecordingProgress progress;
    progress.onAdvance = [&](int advance, std::uint64_t) {
        if (advance != 1) {
            return;
        }
        if (GetParam().replace) {
            WriteFile(dir_ / "other", Bytes(3000, 0x77));
            fs::rename(dir_ / "other", dir_ / "src");
        } else {
            fs::remove(dir_ / "src");
        }
    };
    TCFGFILEOP op;
    op.SetProgress(&progress);
    ASSERT_EQ(Split(op), 0) << op.LastError();
    ASSERT_EQ(op.FileJoin((dir_ / "dest" / "src.fs02").c_str(), (dir_ / "out" / "joined").c_str()), 2);
    EXPECT_EQ(ReadFile(dir_ / "out" / "joined"), source_);
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceVanishes,
                         ::testing::Values(VanishRow{"Deleted", false}, VanishRow{"ReplacedByAnother", true}),
                         test::LabelName());

// ---------------------------------------------------------------------------------------------
// Names: Chinese characters, spaces, quotes, leading dashes; member names are the source's name
// with ".fs0" and the index, whatever the name holds.

struct NameRow {
    const char* label;
    const char* directory;
    const char* name;
};

class Names : public BadInput, public ::testing::WithParamInterface<NameRow> {};

TEST_P(Names, SplitAndJoinBackByteExact) {
    const fs::path dest = dir_ / GetParam().directory;
    fs::create_directories(dest);
    const fs::path src = dir_ / GetParam().name;
    WriteFile(src, source_);
    TCFGFILEOP op;
    ASSERT_EQ(op.Tarvosk(src.c_str(), dest.c_str(), 1000), 0) << op.LastError();
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(fs::is_regular_file(dest / (std::string(GetParam().name) + MemberSuffix(i)))) << i;
    }
    const fs::path joined = dest / (std::string("合并 ") + GetParam().name);
    ASSERT_EQ(op.FileJoin((dest / (std::string(GetParam().name) + ".fs02")).c_str(), joined.c_str()), 2)
        << op.LastError();
    EXPECT_EQ(ReadFile(joined), source_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Names,
    ::testing::Values(NameRow{"ChineseWithSpaces", "目录 一/子 目录", "数据 文件 (副本).tar.gz"},
                      NameRow{"ChineseWithoutExtension", "输出", "无扩展名"},
                      NameRow{"SpacesAtBothEnds", " d ", " name with spaces "},
                      NameRow{"QuotesAndSemicolons", "q", "it's \"quoted\"; [x]=1"},
                      NameRow{"LeadingDash", "-d", "-rf"}, NameRow{"Backslash", "b", "a\\b.c"},
                      NameRow{"FullWidthPunctuation", "全角", "文件，名（一）。txt"}),
    test::LabelName());

// ---------------------------------------------------------------------------------------------
// Names and paths at the platform's limits (NAME_MAX bytes per name, PATH_MAX per path). A split
// whose member names cannot all be made is refused before the first member is written.

struct NameLengthRow {
    const char* label;
    std::size_t nameLength; // bytes of the source's file name
    std::size_t members;
    bool fits;
};

class NameLength : public BadInput, public ::testing::WithParamInterface<NameLengthRow> {};

TEST_P(NameLength, SplitWritesAllMembersOrNone) {
    const NameLengthRow& row = GetParam();
    // Chinese characters take three bytes each: the limit is in bytes.
    std::string name;
    while (name.size() + 3 <= row.nameLength) {
        name += "数";
    }
    name.append(row.nameLength - name.size(), 'x');
    ASSERT_EQ(name.size(), row.nameLength);
    const fs::path src = dir_ / name;
    WriteFile(src, RandomBytes(row.members * 10, 4));
    const Snapshot before = Take(dir_);
    TCFGFILEOP op;
    const int result = op.Tarvosk(src.c_str(), (dir_ / "dest").c_str(), 10);
    if (!row.fits) {
        EXPECT_EQ(result, ERR_FAIL);
        EXPECT_NE(op.LastError().find("太长"), std::string::npos) << op.LastError();
        EXPECT_EQ(Differences(before, Take(dir_)), "");
        return;
    }
    ASSERT_EQ(result, 0) << op.LastError();
    const std::string last = name + MemberSuffix(row.members - 1);
    EXPECT_LE(last.size(), static_cast<std::size_t>(NAME_MAX));
    ASSERT_EQ(op.FileJoin((dir_ / "dest" / last).c_str(), (dir_ / "out" / "joined").c_str()),
              static_cast<int>(row.members - 1))
        << op.LastError();
    EXPECT_EQ(ReadFile(dir_ / "out" / "joined"), ReadFile(dir_ / name));
}

INSTANTIATE_TEST_SUITE_P(Cases, NameLength,
                         ::testing::Values(
                             // ".fs09" makes 255 bytes: ten members fit exactly ...
                             NameLengthRow{"TenMembersFitExactly", 250, 10, true},
                             // ... an eleventh (".fs010", 256 bytes) does not: nothing is written.
                             NameLengthRow{"EleventhMemberTooLong", 250, 11, false},
                             NameLengthRow{"FirstMemberTooLong", 251, 1, false},
                             NameLengthRow{"LongestSourceName", 255, 2, false}),
                         test::LabelName());

// A directory below the test directory whose path is exactly `length` bytes long.
fs::path DirectoryOfLength(const fs::path& base, std::size_t length) {
    fs::path dir = base;
    while (dir.string().size() < length) {
        const std::size_t room = length - dir.string().size() - 1; // "/" + name
        // Never leave less than two bytes for the next component.
        std::size_t part = std::min<std::size_t>(200, room);
        if (room > 200 && room - 200 < 3) {
            part = 150;
        }
        dir /= std::string(part, 'd');
        fs::create_directory(dir);
    }
    return dir;
}

struct PathLengthRow {
    const char* label;
    std::size_t memberPath; // bytes of the last member's full path
    bool fits;
};

class PathLength : public BadInput, public ::testing::WithParamInterface<PathLengthRow> {};

TEST_P(PathLength, SplitAndJoinAtTheLimit) {
    const std::size_t max = PATH_MAX - 1;
    // Members "/s.fs00" … "/s.fs02" take 7 bytes after the directory.
    const fs::path dest = DirectoryOfLength(dir_ / "dest", GetParam().memberPath - 7);
    const fs::path src = dir_ / "s";
    WriteFile(src, source_);
    const Snapshot before = Take(dir_);
    TCFGFILEOP op;
    const int result = op.Tarvosk(src.c_str(), dest.c_str(), 1000);
    if (!GetParam().fits) {
        EXPECT_EQ(result, ERR_FAIL);
        EXPECT_EQ(Differences(before, Take(dir_)), "");
        return;
    }
    ASSERT_EQ(result, 0) << op.LastError();
    ASSERT_EQ((dest / "s.fs02").string().size(), max);
    // The joined file beside the members, its path exactly at the limit too.
    const fs::path joined =
        dest.parent_path() / std::string(max - dest.parent_path().string().size() - 1, 'j');
    ASSERT_EQ(joined.string().size(), max);
    ASSERT_EQ(op.FileJoin((dest / "s.fs02").c_str(), joined.c_str()), 2) << op.LastError();
    EXPECT_EQ(ReadFile(joined), source_);
    // One byte more and the join is refused, leaving nothing.
    const Snapshot beforeJoin = Take(dir_);
    EXPECT_EQ(op.FileJoin((dest / "s.fs02").c_str(), (joined.string() + "j").c_str()), ERR_FAIL);
    EXPECT_EQ(Differences(beforeJoin, Take(dir_)), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, PathLength,
                         ::testing::Values(PathLengthRow{"AtTheLimit", PATH_MAX - 1, true},
                                           PathLengthRow{"OneByteOver", PATH_MAX, false}),
                         test::LabelName());

} // namespace
} // namespace quellmar::fault
