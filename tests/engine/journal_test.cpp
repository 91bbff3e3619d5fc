// The journal's text: what a run writes, how a text cut off by a crash is read, and the rules that
// keep a text someone else wrote from being taken for the run's own; and how the names and texts
// of such a file are printed.
#include "engine/text/messages.h"
#include "engine/transaction/journal.h"
#include "testutil.h"

#include <cerrno>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quellmar {
namespace {

const std::string kId = "abcdefghij";
// The start of an absolute path here: a folder of the run is always named by one.
#if defined(_WIN32)
const std::string kRoot = "C:\\";
#else
const std::string kRoot = "/";
#endif

std::string Temp(const std::string& role) {
    return TempPrefix(kId) + role;
}

// A whole journal as a run writes it, part by part.
std::string Written(const JournalText& j) {
    std::string text = FormatJournalHead(j);
    for (const FolderRef& s : j.secondaries) {
        text += FormatSecondary(s);
    }
    for (const NamedFile& t : j.temps) {
        text += FormatTemp(t);
    }
    if (j.begun) {
        text += FormatCommit(j.entries, j.copies, j.moves);
    }
    if (j.committed) {
        text += kCommittedLine;
    }
    return text;
}

// Names may hold blanks, "%", line breaks, a lone "-" (which stands for "nothing" in the text)
// and any other byte but "/" and NUL.
JournalText OddJournal() {
    JournalText j;
    j.host = "my host %1";
    j.pid = 4242;
    j.folder = sys::FileId{17, 18446744073709551615ULL};
    j.claims = {"a b.fs00", "100%.fs01", "line\nbreak.fs02", "-", "数据.bin.sha256", "held", "m a", "m\tb"};
    j.secondaries = {FolderRef{sys::FileId{3, 4}, JournalName("zyxwvutsrq"), kRoot + "some folder/with %"}};
    j.temps = {NamedFile{Temp("n 0"), {1, 10}}, NamedFile{Temp("n1"), {1, 11}},
               NamedFile{Temp("\t"), {1, 12}}, NamedFile{Temp("-"), {1, 13}}, NamedFile{Temp("b0"), {1, 14}}};
    j.entries = {
        CommitEntry{"a b.fs00", NamedFile{Temp("n 0"), {1, 10}}, NamedFile{Temp("o0"), {1, 20}}},
        CommitEntry{"100%.fs01", NamedFile{Temp("n1"), {1, 11}}, std::nullopt},
        CommitEntry{"line\nbreak.fs02", std::nullopt, NamedFile{Temp("o%"), {1, 22}}},
        CommitEntry{"-", NamedFile{Temp("\t"), {1, 12}}, NamedFile{Temp("-o"), {1, 23}}},
    };
    j.copies = {
        CopyEntry{NamedFile{"held", {1, 30}}, NamedFile{Temp("-"), {1, 13}}, NamedFile{Temp("b0"), {1, 14}}}};
    // A swap through a name of the run.
    j.moves = {MoveEntry{"m a", Temp("r 0"), {1, 40}}, MoveEntry{"m\tb", "m a", {1, 41}},
               MoveEntry{Temp("r 0"), "m\tb", {1, 40}}};
    j.begun = true;
    j.committed = true;
    return j;
}

TEST(JournalText, RoundTripsEveryRecordWithOddNames) {
    const JournalText written = OddJournal();
    const std::string text = Written(written);
    JournalText read;
    std::string why;
    ASSERT_TRUE(ParseJournal(text, kId, read, why)) << why;
    EXPECT_EQ(read, written);
    // Every line holds exactly its fields: no name's byte made a line of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 8 + 1 + 5 + 4 + 1 + 3 + 1 + 1);
}

TEST(JournalText, AFurtherFolderNamesItsFirst) {
    JournalText written;
    written.host = "h";
    written.pid = 1;
    written.folder = {5, 6};
    written.primary = FolderRef{sys::FileId{7, 8}, JournalName("zyxwvutsrq"), kRoot + "first"};
    written.claims = {"x"};
    written.temps = {NamedFile{Temp("n0"), {5, 9}}};
    written.entries = {CommitEntry{"x", NamedFile{Temp("n0"), {5, 9}}, std::nullopt}};
    written.begun = true;
    JournalText read;
    std::string why;
    ASSERT_TRUE(ParseJournal(Written(written), kId, read, why)) << why;
    EXPECT_EQ(read, written);
}

// A crash can cut the journal anywhere after its head (which is written before the journal has its
// name): every prefix reads as the lines it holds whole, and a line cut off is not read at all.
TEST(JournalText, EveryPrefixReadsAsItsWholeLines) {
    const JournalText whole = OddJournal();
    const std::string text = Written(whole);
    JournalText bare;
    bare.host = whole.host;
    bare.pid = whole.pid;
    bare.folder = whole.folder;
    const std::size_t head = FormatJournalHead(bare).size();
    JournalText previous;
    std::size_t previousLines = 0;
    for (std::size_t n = 0; n <= text.size(); ++n) {
        const std::string prefix = text.substr(0, n);
        SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
        JournalText read;
        std::string why;
        const bool ok = ParseJournal(prefix, kId, read, why);
        if (n < head) {
            EXPECT_FALSE(ok) << "a journal without its whole head";
            continue;
        }
        ASSERT_TRUE(ok) << why;
        const auto lines = static_cast<std::size_t>(std::count(prefix.begin(), prefix.end(), '\n'));
        if (lines == previousLines && n > head) {
            EXPECT_EQ(read, previous) << "a part of a line changed what was read";
        }
        EXPECT_EQ(read.begun, prefix.find("\nbegin\n") != std::string::npos);
        EXPECT_EQ(read.committed, prefix.ends_with("committed\n"));
        previous = read;
        previousLines = lines;
    }
    EXPECT_EQ(previous, whole);
}

// ---------------------------------------------------------------------------------------------
// Texts that are not what the run `kId` could have written: each is refused whole.

const std::string kHead = "quellmar-journal 2\nhost h\npid 1\nfolder 1 2\n";
const std::string kTemp = Temp("n0");

struct Refused {
    const char* label;
    std::string text;
    const char* why; // a piece of the reason
};

class JournalRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(JournalRefused, IsNotTakenForTheRunsJournal) {
    JournalText read;
    std::string why;
    EXPECT_FALSE(ParseJournal(GetParam().text, kId, read, why));
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
    EXPECT_EQ(read, JournalText{}) << "nothing of a refused text is kept";
}

const std::string kUnknown = msg::kJournalUnrecognised;
const std::string kJournal = JournalName(kId);

INSTANTIATE_TEST_SUITE_P(
    Texts, JournalRefused,
    ::testing::Values(
        Refused{"Empty", "", kUnknown.c_str()},
        Refused{"OtherProgram", "some-journal 1\nhost h\n", kUnknown.c_str()},
        Refused{"EarlierVersion", "quellmar-journal 1\nhost h\npid 1\nentry a b c\nbegin\n",
                kUnknown.c_str()},
        Refused{"HeadWithoutFolder", "quellmar-journal 2\nhost h\npid 1\n", kUnknown.c_str()},
        Refused{"HeadOutOfOrder", "quellmar-journal 2\npid 1\nhost h\nfolder 1 2\n", kUnknown.c_str()},
        Refused{"UnknownLine", kHead + "move a b\n", kUnknown.c_str()},
        Refused{"RawControlByte", "quellmar-journal 2\nhost a\x1b[31m\npid 1\nfolder 1 2\n",
                kUnknown.c_str()},
        Refused{"BadEscape", kHead + "claim a%zz\n", kUnknown.c_str()},
        Refused{"LowerCaseEscape", kHead + "claim a%2f\n", kUnknown.c_str()},
        Refused{"NumberWithText", kHead + "claim x\ntemp " + kTemp + " 1x 2\n", kUnknown.c_str()},
        Refused{"NegativePid", "quellmar-journal 2\nhost h\npid -1\nfolder 1 2\n", kUnknown.c_str()},
        // Names outside the folder, or no names at all.
        Refused{"AbsoluteName", kHead + "claim /etc/passwd\n", "/etc/passwd"},
        Refused{"EscapedAbsoluteName", kHead + "claim %2Fetc%2Fpasswd\n", "/etc/passwd"},
        Refused{"ParentFolder", kHead + "claim ..\n", "“..”"},
        Refused{"ThisFolder", kHead + "claim .\n", "“.”"},
        Refused{"NameInAnotherFolder", kHead + "claim ../other/file\n", "../other/file"},
        Refused{"NameWithNul", kHead + "claim a%00b\n", "不是该操作"},
        Refused{"EmptyName", kHead + "claim -\n", "不是该操作"},
        Refused{"TheJournalItself", kHead + "claim " + kJournal + "\n", kJournal.c_str()},
        Refused{"ATemporaryOfTheRun", kHead + "claim " + kTemp + "\n", "n0"},
        // Temporaries and asides must carry the run's own prefix.
        Refused{"TempWithoutPrefix", kHead + "temp victim 1 2\n", "victim"},
        Refused{"TempOfAnotherRun", kHead + "temp .quellmar-zzzzzzzzzz-n0 1 2\n", "zzzzzzzzzz"},
        Refused{"TempThatIsOnlyThePrefix", kHead + "temp " + TempPrefix(kId) + " 1 2\n", "不是该操作"},
        Refused{"TempLeadingOutOfTheFolder", kHead + "temp " + kTemp + "%2F..%2F..%2Fx 1 2\n", "不是该操作"},
        Refused{"TempWithoutIdentity", kHead + "temp " + kTemp + " - -\n", kUnknown.c_str()},
        Refused{"AsideWithoutPrefix",
                kHead + "claim x\ntemp " + kTemp + " 1 2\nentry x " + kTemp + " 1 2 victim 3 4\n", "victim"},
        Refused{"AsideOfAnotherRun", kHead + "claim x\nentry x - - - .quellmar-zzzzzzzzzz-o0 3 4\n",
                "zzzzzzzzzz"},
        // Every change names a claimed name and recorded files, each once.
        Refused{"EntryForANameNotClaimed",
                kHead + "claim x\ntemp " + kTemp + " 1 2\nentry y " + kTemp + " 1 2 - - -\n", "“y”"},
        // A move takes a file of the folder from a claimed name, or from a name of the run that
        // an earlier move filled with that file, to a claimed name or a fresh name of the run.
        Refused{"MoveOutOfTheFolder", kHead + "claim x\nmove ../other/x x 1 2\n", "../other/x"},
        Refused{"MoveOfANameNotClaimed", kHead + "claim x\nmove y x 1 2\n", "“y”"},
        Refused{"MoveToANameNotClaimed", kHead + "claim x\nmove x y 1 2\n", "“y”"},
        Refused{"MoveFromAnEmptyRunName", kHead + "claim x\nmove " + Temp("r0") + " x 1 2\n", "r0"},
        Refused{"MoveOfAnotherFileFromARunName",
                kHead + "claim x\nclaim y\nmove x " + Temp("r0") + " 1 2\nmove " + Temp("r0") + " y 1 3\n",
                "r0"},
        Refused{"TwoMovesIntoOneName", kHead + "claim x\nclaim y\nclaim z\nmove x z 1 2\nmove y z 1 3\n",
                "“z”"},
        Refused{"MoveOfANameAnEntryChanges",
                kHead + "claim x\nclaim y\nentry x - - - " + Temp("o0") + " 1 2\nmove x y 1 2\n", "“x”"},
        Refused{"EntryWithATempNotRecorded", kHead + "claim x\nentry x " + kTemp + " 1 2 - - -\n", "n0"},
        Refused{"EntryWithATempOfAnotherIdentity",
                kHead + "claim x\ntemp " + kTemp + " 1 2\nentry x " + kTemp + " 1 3 - - -\n", "n0"},
        Refused{"EntryThatChangesNothing", kHead + "claim x\nentry x - - - - - -\n", kUnknown.c_str()},
        Refused{"OneNameChangedTwice",
                kHead + "claim x\nentry x - - - " + Temp("o0") + " 1 2\nentry x - - - " + Temp("o1") +
                    " 1 3\n",
                "“x”"},
        Refused{"TwoFilesMovedToOnePlace",
                kHead + "claim x\nclaim y\nentry x - - - " + Temp("o0") + " 1 2\nentry y - - - " +
                    Temp("o0") + " 1 3\n",
                "o0"},
        Refused{"AnOlderFileMovedOntoATemporary",
                kHead + "claim x\ntemp " + kTemp + " 1 2\nentry x - - - " + kTemp + " 1 3\n", "n0"},
        Refused{"OneTemporaryTakenTwice",
                kHead + "claim x\nclaim y\ntemp " + kTemp + " 1 2\nentry x " + kTemp +
                    " 1 2 - - -\nentry y " + kTemp + " 1 2 - - -\n",
                "n0"},
        Refused{"CopyWithoutItsBackupRecorded",
                kHead + "claim x\ntemp " + kTemp + " 1 2\ncopy x 1 9 " + kTemp + " 1 2 " + Temp("b0") +
                    " 1 3\n",
                "b0"},
        // Records in the order a run writes them, and only where it writes them.
        Refused{"ClaimAfterATemporary", kHead + "claim x\ntemp " + kTemp + " 1 2\nclaim y\n",
                kUnknown.c_str()},
        Refused{"EntryAfterBegin", kHead + "claim x\nbegin\nentry x - - - " + Temp("o0") + " 1 2\n",
                kUnknown.c_str()},
        Refused{"CommittedBeforeBegin", kHead + "committed\n", kUnknown.c_str()},
        Refused{"CommittedInAFurtherFolder",
                kHead + "primary 3 4 " + JournalName("zyxwvutsrq") + " " + kRoot +
                    "first\nbegin\ncommitted\n",
                kUnknown.c_str()},
        Refused{"FurtherFolderOfAFurtherFolder",
                kHead + "primary 3 4 " + JournalName("zyxwvutsrq") + " " + kRoot + "first\nsecondary 5 6 " +
                    JournalName("qrstuvwxyz") + " " + kRoot + "third\n",
                kUnknown.c_str()},
        Refused{"FirstFolderByARelativePath", kHead + "primary 3 4 " + JournalName("zyxwvutsrq") + " first\n",
                kUnknown.c_str()},
        Refused{"FirstJournalThatIsNoJournal", kHead + "primary 3 4 victim " + kRoot + "first\n",
                kUnknown.c_str()}),
    [](const ::testing::TestParamInfo<Refused>& row) { return std::string(row.param.label); });

TEST(JournalText, IsReadOnlyAsTheJournalOfARunId) {
    const std::string text = kHead + "claim x\ntemp " + kTemp + " 1 2\n";
    JournalText read;
    std::string why;
    EXPECT_TRUE(ParseJournal(text, kId, read, why)) << why;
    // The same text under another run's name: its temporary is not that run's.
    EXPECT_FALSE(ParseJournal(text, "zzzzzzzzzz", read, why));
    EXPECT_FALSE(ParseJournal(text, "../../etc", read, why));
}

TEST(JournalNames, OnlyThisProgramsJournalNamesCarryARunId) {
    EXPECT_EQ(JournalIdOf(JournalName(kId)), kId);
    EXPECT_EQ(UnbornIdOf(UnbornJournalName(kId)), kId);
    for (const char* name :
         {".quellmar-abcdefghij.journal.bak", ".quellmar-ABCDEFGHIJ.journal", ".quellmar-abc.journal",
          "x.quellmar-abcdefghij.journal", ".quellmar-abcdefghi/.journal", ".quellmar-abcdefghij.new"}) {
        EXPECT_EQ(JournalIdOf(name), "") << name;
    }
    EXPECT_EQ(UnbornIdOf(JournalName(kId)), "");
}

TEST(JournalNames, APlainNameIsOneEntryOfAFolder) {
    for (const char* name : {"a", "a b", ".hidden", "...", "数据.bin"}) {
        EXPECT_TRUE(IsPlainName(name)) << name;
    }
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                    std::string("/a"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(IsPlainName(name)) << name;
    }
#if defined(_WIN32)
    EXPECT_FALSE(IsPlainName("a\\b"));
#else
    EXPECT_TRUE(IsPlainName("a\\b")); // a backslash is part of a name here
#endif
}

// ---------------------------------------------------------------------------------------------
// What a note shows of names and texts read from a folder: one line, nothing a terminal acts on.

struct PrintableRow {
    const char* label;
    std::string text;
    std::string shown;
};

class PrintableText : public ::testing::TestWithParam<PrintableRow> {};

TEST_P(PrintableText, ShowsEveryByteAndNoEscape) {
    EXPECT_EQ(msg::Printable(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableText,
    ::testing::Values(PrintableRow{"PlainAndChinese", "movie 数据.avi", "movie 数据.avi"},
                      PrintableRow{"TerminalEscape", "\x1b]0;title\x07x", "\\x1b]0;title\\x07x"},
                      PrintableRow{"LineBreaks", "a\nb\rc", "a\\x0ab\\x0dc"},
                      PrintableRow{"Delete", "a\x7f", "a\\x7f"},
                      PrintableRow{"C1ControlInUtf8",
                                   "a\xc2\x9b"
                                   "31m",
                                   "a\\xc2\\x9b31m"},
                      PrintableRow{"NoUtf8", "a\xff\xfe", "a\\xff\\xfe"},
                      PrintableRow{"CutUtf8", "a\xe6\x95", "a\\xe6\\x95"},
                      PrintableRow{"OverlongUtf8", "\xc0\xaf", "\\xc0\\xaf"},
                      PrintableRow{"WindowsPath", "C:\\数据\\a.bin", "C:\\数据\\a.bin"}),
    [](const ::testing::TestParamInfo<PrintableRow>& row) { return std::string(row.param.label); });

// ---------------------------------------------------------------------------------------------
// The lock that tells a live run's journal from a dead one's.

class JournalLock : public test::TempDirTest {
protected:
    void SetUp() override { test::WriteText(Path("j"), "journal"); }
    sys::File Open() {
        sys::File file;
        EXPECT_EQ(sys::OpenExistingForReadWrite(Path("j"), file), 0);
        return file;
    }
};

// A lock belongs to the open file that took it: another open file of the same file, in this
// process too, cannot take it; closing a third one does not end it (a run opens its journal's
// folder and files more than once); closing the holder does.
TEST_F(JournalLock, BelongsToTheOpenFileThatTookIt) {
    sys::File holder = Open();
    ASSERT_EQ(sys::Lock(holder, false), 0);
    sys::File other = Open();
    EXPECT_EQ(sys::Lock(other, false), EWOULDBLOCK);
    {
        sys::File third = Open();
        EXPECT_EQ(third.Close(), 0);
    }
    EXPECT_EQ(sys::Lock(other, false), EWOULDBLOCK);
    EXPECT_EQ(holder.Close(), 0);
    EXPECT_EQ(sys::Lock(other, false), 0);
    // Waiting for a free lock takes it at once.
    sys::File next = Open();
    EXPECT_EQ(other.Close(), 0);
    EXPECT_EQ(sys::Lock(next, true), 0);
}

#if !defined(_WIN32)
// What Wine's server does for a Windows program's LockFileEx over the whole file: a record lock
// (fcntl F_SETLK) from byte 0 to the end, held by another process. Returns that process's answer
// to F_SETLK on `path`: 0 when it got the lock, else its errno. With `hold` the child keeps the lock
// until `release` is readable, and says through `ready` that it has it.
struct RecordLocker {
    pid_t pid = -1;
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};

    // Starts the child; returns the child's answer to F_SETLK.
    int Start(const std::string& path) {
        if (::pipe(ready) != 0 || ::pipe(release) != 0) {
            return errno;
        }
        pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            const int answer = fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0 ? 0 : errno;
            (void)!::write(ready[1], &answer, sizeof answer);
            char byte = 0;
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        }
        int answer = -1;
        if (::read(ready[0], &answer, sizeof answer) != sizeof answer) {
            return -1;
        }
        return answer;
    }
    // Lets the child give up its lock and end.
    void Finish() {
        if (pid > 0) {
            (void)!::write(release[1], "x", 1);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
        for (int* fds : {ready, release}) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i] >= 0) {
                    ::close(fds[i]);
                    fds[i] = -1;
                }
            }
        }
    }
    ~RecordLocker() { Finish(); }
};

// A Windows run under Wine and a run of this build in one folder see each other's locks: the
// journal of a live run is never taken for a dead one's by the other.
TEST_F(JournalLock, ConflictsWithTheRecordLockWinesServerTakes) {
    sys::File held = Open();
    ASSERT_EQ(sys::Lock(held, false), 0);
    {
        RecordLocker windows;
        const int answer = windows.Start(Path("j"));
        EXPECT_TRUE(answer == EAGAIN || answer == EACCES) << std::strerror(answer);
    }
    ASSERT_EQ(held.Close(), 0);

    RecordLocker windows;
    ASSERT_EQ(windows.Start(Path("j")), 0);
    sys::File mine = Open();
    EXPECT_EQ(sys::Lock(mine, false), EWOULDBLOCK);
    windows.Finish();
    EXPECT_EQ(sys::Lock(mine, false), 0);
}
#endif

} // namespace
} // namespace quellmar
