// The journal that makes a commit survive a crash: its text and how a cut-off text is read, the
// moves of a commit undone or finished from every point a crash can leave them at, and the repair
// that the next run in the folder makes of what a dead run left.
#include "engine/journal.h"
#include "engine/sysfile.h"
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

using test::PrintTo;

using test::FolderSnapshot;
using test::Snapshot;
using test::WriteText;

// ---------------------------------------------------------------------------------------------
// The text.

// Names may hold blanks, "%", line breaks, a lone "-" (which stands for "no name" in the text)
// and any other byte but "/" and NUL.
const std::vector<CommitEntry> kOddEntries = {
    {"a b.fs00", ".quellmar-abcdefghij-n0", ".quellmar-abcdefghij-a0"},
    {"100%.fs01", ".quellmar-abcdefghij-n1", ""},
    {"line\nbreak.fs02", "", ".quellmar-abcdefghij-a2"},
    {"-", "-", "-"},
    {"%2D", "tab\there", "\x7f"},
    {"数据.bin.sha256", "\r", "%"},
};

TEST(JournalText, RoundTripsOddNamesHostAndPid) {
    const std::string text =
        FormatJournalHeader("my host %1", 4242) + FormatJournalEntries(kOddEntries) + "committed\n";
    JournalText journal;
    ASSERT_TRUE(ParseJournal(text, journal));
    EXPECT_EQ(journal.host, "my host %1");
    EXPECT_EQ(journal.pid, 4242U);
    EXPECT_EQ(journal.entries, kOddEntries);
    EXPECT_TRUE(journal.begun);
    EXPECT_TRUE(journal.committed);
    // Every line holds exactly its fields: no name's byte made a line of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 6 + 2);
}

// A crash can cut the journal anywhere: every prefix of a journal reads as the lines it holds
// whole, and a line cut off is not read at all.
TEST(JournalText, EveryPrefixReadsAsItsWholeLines) {
    const std::string text =
        FormatJournalHeader("host", 7) + FormatJournalEntries(kOddEntries) + "committed\n";
    for (std::size_t n = 0; n <= text.size(); ++n) {
        const std::string prefix = text.substr(0, n);
        const auto lines = static_cast<std::size_t>(std::count(prefix.begin(), prefix.end(), '\n'));
        JournalText journal;
        const bool ok = ParseJournal(prefix, journal);
        SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes, " + std::to_string(lines) + " lines");
        if (lines == 0) {
            EXPECT_FALSE(ok) << "not even the first line";
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(journal.host, lines >= 2 ? "host" : "");
        EXPECT_EQ(journal.pid, lines >= 3 ? 7U : 0U);
        const std::size_t entries = std::min(lines >= 3 ? lines - 3 : 0, kOddEntries.size());
        EXPECT_EQ(
            journal.entries,
            std::vector<CommitEntry>(kOddEntries.begin(), kOddEntries.begin() + static_cast<long>(entries)));
        EXPECT_EQ(journal.begun, lines >= 3 + kOddEntries.size() + 1);
        EXPECT_EQ(journal.committed, lines >= 3 + kOddEntries.size() + 2);
    }
}

struct ForeignText {
    const char* label;
    const char* text;
};

class JournalTextRefused : public ::testing::TestWithParam<ForeignText> {};

TEST_P(JournalTextRefused, IsNotTakenForAJournal) {
    JournalText journal;
    EXPECT_FALSE(ParseJournal(GetParam().text, journal));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JournalTextRefused,
    ::testing::Values(ForeignText{"Empty", ""}, ForeignText{"OtherProgram", "some-journal 1\nhost h\n"},
                      ForeignText{"OtherVersion", "quellmar-journal 2\nhost h\n"},
                      ForeignText{"UnknownLine", "quellmar-journal 1\nhost h\nmove a b\n"},
                      ForeignText{"EntryWithoutAllFields", "quellmar-journal 1\nentry a b\n"},
                      ForeignText{"EntryAfterBegin", "quellmar-journal 1\nentry a b c\nbegin\nentry d e f\n"},
                      ForeignText{"CommittedBeforeBegin", "quellmar-journal 1\nentry a b c\ncommitted\n"},
                      ForeignText{"BadEscape", "quellmar-journal 1\nentry a%zz b c\n"},
                      ForeignText{"EntryWithoutName", "quellmar-journal 1\nentry - b c\n"}),
    test::LabelName());

// ---------------------------------------------------------------------------------------------
// The moves of a commit. The folder holds an older set (two members and a checksum file) and the
// new set under temporary names (three members, no checksum file): the commit moves the older
// members aside, the new ones into their names, and the older checksum file aside.

const std::string kId = "abcdefghij";
std::string Temp(const std::string& role) {
    return std::string(kRunFilePrefix) + kId + "-" + role;
}

const std::vector<CommitEntry> kCommit = {
    {"x.fs00", Temp("n0"), Temp("a0")},
    {"x.fs01", Temp("n1"), Temp("a1")},
    {"x.fs02", Temp("n2"), ""},
    {"x.sha256", "", Temp("as")},
};

// The renames of the commit, in the order it makes them.
std::vector<std::pair<std::string, std::string>> Moves() {
    std::vector<std::pair<std::string, std::string>> moves;
    for (const CommitEntry& e : kCommit) {
        if (!e.aside.empty()) {
            moves.emplace_back(e.name, e.aside);
        }
        if (!e.temp.empty()) {
            moves.emplace_back(e.temp, e.name);
        }
    }
    return moves;
}

class Commit : public test::TempDirTest {
protected:
    void SetUp() override {
        WriteText(Path("x.fs00"), "old member 0");
        WriteText(Path("x.fs01"), "old member 1");
        WriteText(Path("x.sha256"), "old checksum");
        older_ = Snapshot(dir_);
        WriteText(Path(Temp("n0")), "new member 0");
        WriteText(Path(Temp("n1")), "new member 1");
        WriteText(Path(Temp("n2")), "new member 2");
        // What the folder holds once the commit is finished: the new files under their names.
        for (const auto& [name, text] : {std::pair<std::string, std::string>{"x.fs00", "new member 0"},
                                         {"x.fs01", "new member 1"},
                                         {"x.fs02", "new member 2"}}) {
            WriteText(Path("expected-" + name), text);
        }
        const FolderSnapshot all = Snapshot(dir_);
        for (const auto& [name, entry] : all) {
            if (name.rfind("expected-", 0) == 0) {
                newer_[name.substr(9)] = entry;
                test::fs::remove(Path(name));
            }
        }
        ASSERT_EQ(folder_.Open(dir_.string()), 0);
    }
    // Makes the first `k` moves of the commit by hand, as a run killed after them did.
    void MoveFirst(std::size_t k) {
        const auto moves = Moves();
        for (std::size_t i = 0; i < k; ++i) {
            std::error_code ec;
            test::fs::rename(Path(moves[i].first), Path(moves[i].second), ec);
            ASSERT_FALSE(ec) << i << ": " << ec.message();
        }
    }

    sys::Folder folder_;
    FolderSnapshot older_;
    FolderSnapshot newer_;
};

TEST_F(Commit, ApplyMovesEverythingAndFinishLeavesExactlyTheNewSet) {
    std::string error;
    ASSERT_EQ(ApplyCommit(folder_, kCommit, error), 0) << error;
    EXPECT_TRUE(FinishCommit(folder_, kCommit));
    EXPECT_EQ(Snapshot(dir_), newer_);
}

TEST_F(Commit, ApplyThatMeetsANewFileUnderANewNameUndoesItselfAndReplacesNothing) {
    WriteText(Path("x.fs02"), "appeared meanwhile");
    FolderSnapshot expected = older_;
    expected["x.fs02"] = Snapshot(dir_)["x.fs02"];
    std::string error;
    EXPECT_EQ(ApplyCommit(folder_, kCommit, error), EEXIST);
    EXPECT_EQ(error, "x.fs02");
    EXPECT_EQ(Snapshot(dir_), expected);
}

// Every point a crash can stop the commit at: after 0 … all of its moves.
class CommitInterrupted : public Commit, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CommitInterrupted, UndoGivesBackExactlyTheOlderSet) {
    MoveFirst(GetParam());
    UndoCommit(folder_, kCommit);
    EXPECT_EQ(Snapshot(dir_), older_);
}

// A repair can itself be cut short and run again: a second undo must not take anything away
// that the first gave back.
TEST_P(CommitInterrupted, UndoTwiceGivesBackExactlyTheOlderSet) {
    MoveFirst(GetParam());
    UndoCommit(folder_, kCommit);
    UndoCommit(folder_, kCommit);
    EXPECT_EQ(Snapshot(dir_), older_);
}

INSTANTIATE_TEST_SUITE_P(AfterMoves, CommitInterrupted, ::testing::Range<std::size_t>(0, 7),
                         [](const ::testing::TestParamInfo<std::size_t>& row) {
                             return "After" + std::to_string(row.param) + "Moves";
                         });

// A name that another file took after the commit moved the older file aside (another process, or
// on Windows a file whose name differs in case only) keeps that file: the undo never replaces one.
// The older file stays under its aside name, and the undo says so.
TEST_P(CommitInterrupted, UndoNeverReplacesAFileThatTookTheNameMeanwhile) {
    const std::size_t moves = GetParam();
    MoveFirst(moves);
    // The first move takes x.fs00 aside; the name is free from then until the second move.
    if (moves != 1) {
        EXPECT_TRUE(UndoCommit(folder_, kCommit).empty());
        EXPECT_EQ(Snapshot(dir_), older_);
        return;
    }
    WriteText(Path("x.fs00"), "came meanwhile");
    FolderSnapshot expected = older_;
    expected[Temp("a0")] = older_["x.fs00"];
    expected["x.fs00"] = Snapshot(dir_)["x.fs00"];
    EXPECT_EQ(UndoCommit(folder_, kCommit), std::vector<std::string>{Temp("a0")});
    EXPECT_EQ(Snapshot(dir_), expected);
}

TEST_F(Commit, AllSixMovesAreTheWholeCommit) {
    ASSERT_EQ(Moves().size(), 6U); // the range of the table above ends with the last move
    MoveFirst(6);
    EXPECT_TRUE(FinishCommit(folder_, kCommit));
    EXPECT_EQ(Snapshot(dir_), newer_);
    EXPECT_TRUE(FinishCommit(folder_, kCommit)); // and once more: nothing left to do
    EXPECT_EQ(Snapshot(dir_), newer_);
}

// ---------------------------------------------------------------------------------------------
// The repair at the next Acquire in the same folder. A dead run's journal is written as that run
// would have left it: this host, a lock nobody holds.

std::string JournalName(const std::string& id) {
    return std::string(kRunFilePrefix) + id + ".journal";
}

std::string JournalOf(const std::string& host, bool begun, bool committed) {
    std::string text = "quellmar-journal 1\nhost " + host + "\npid 999999\n";
    if (begun) {
        for (const CommitEntry& e : kCommit) {
            text += "entry " + e.name + " " + (e.temp.empty() ? "-" : e.temp) + " " +
                    (e.aside.empty() ? "-" : e.aside) + "\n";
        }
        text += "begin\n";
    }
    if (committed) {
        text += "committed\n";
    }
    return text;
}

struct RepairCase {
    const char* label;
    enum class Journal { Empty, NotBegun, Begun, Committed, OtherHost, Locked, Foreign } journal;
    std::size_t moves; // made before the run died
    enum class After { Older, Newer, Untouched } after;
    const char* note; // what the note must say; "" when there must be none
};

class Repair : public Commit, public ::testing::WithParamInterface<RepairCase> {
protected:
    sys::File held_; // closed by its destructor
};

TEST_P(Repair, AcquireRepairsADeadRunAndLeavesOthersAlone) {
    const RepairCase& c = GetParam();
    using J = RepairCase::Journal;
    std::string text;
    switch (c.journal) {
    case J::Empty:
        break;
    case J::NotBegun:
        text = JournalOf(sys::HostName(), false, false);
        break;
    case J::Begun:
    case J::Locked:
        text = JournalOf(sys::HostName(), true, false);
        break;
    case J::Committed:
        text = JournalOf(sys::HostName(), true, true);
        break;
    case J::OtherHost:
        text = JournalOf("another-machine", true, false);
        break;
    case J::Foreign:
        text = "not a journal\n";
        break;
    }
    WriteText(Path(JournalName(kId)), text);
    if (c.journal == J::Locked) {
        // A live run holds its journal locked; a lock on another open file conflicts even in
        // this same process.
        ASSERT_EQ(sys::OpenExistingForReadWrite(Path(JournalName(kId)), held_), 0);
        ASSERT_EQ(sys::Lock(held_, false), 0);
    }
    MoveFirst(c.moves);
    // A temporary of the dead run that the commit never reached, and one of another run that has
    // no journal here: only the dead run's own files are its to remove.
    WriteText(Path(Temp("j")), "partial output");
    WriteText(Path(std::string(kRunFilePrefix) + "zzzzzzzzzz-n0"), "someone else's");
    const FolderSnapshot before = Snapshot(dir_);

    std::vector<std::string> notes;
    RunLock lock;
    ASSERT_EQ(lock.Acquire(dir_.string(), notes), 0);
    EXPECT_TRUE(lock.Held());
    const std::string temp = lock.TempName("n0");
    EXPECT_EQ(temp.rfind(kRunFilePrefix, 0), 0U) << temp;
    EXPECT_NE(temp, Temp("n0"));
    lock.Release();
    EXPECT_FALSE(lock.Held());

    FolderSnapshot after = Snapshot(dir_);
    EXPECT_EQ(after.erase(std::string(kRunFilePrefix) + "zzzzzzzzzz-n0"), 1U);
    FolderSnapshot expected;
    switch (c.after) {
    case RepairCase::After::Older:
        expected = older_;
        break;
    case RepairCase::After::Newer:
        expected = newer_;
        break;
    case RepairCase::After::Untouched:
        expected = before;
        expected.erase(std::string(kRunFilePrefix) + "zzzzzzzzzz-n0");
        break;
    }
    EXPECT_EQ(after, expected);

    if (*c.note == '\0') {
        EXPECT_TRUE(notes.empty()) << notes.front();
    } else {
        ASSERT_EQ(notes.size(), 1U);
        EXPECT_NE(notes.front().find(c.note), std::string::npos) << notes.front();
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, Repair,
                         ::testing::Values(
                             // A run being born creates its journal before it writes anything into it, and
                             // makes no other file until it has; after a power cut the journal's lines may be
                             // lost while its temporaries stayed. The empty journal goes, and that run's
                             // temporaries with it.
                             RepairCase{"EmptyJournalGoesWithItsTemporaries", RepairCase::Journal::Empty, 0,
                                        RepairCase::After::Older, ""},
                             RepairCase{"DeadBeforeItsCommitLosesItsTemporaries",
                                        RepairCase::Journal::NotBegun, 0, RepairCase::After::Older, "已撤销"},
                             RepairCase{"DeadAtTheStartOfItsCommitIsUndone", RepairCase::Journal::Begun, 0,
                                        RepairCase::After::Older, "已撤销"},
                             RepairCase{"DeadInTheMiddleOfItsCommitIsUndone", RepairCase::Journal::Begun, 3,
                                        RepairCase::After::Older, "已撤销"},
                             RepairCase{"DeadAfterItsLastMoveButNotMarkedIsUndone",
                                        RepairCase::Journal::Begun, 6, RepairCase::After::Older, "已撤销"},
                             RepairCase{"DeadAfterItsCommitIsFinished", RepairCase::Journal::Committed, 6,
                                        RepairCase::After::Newer, "已完成"},
                             RepairCase{"LiveRunIsLeftAlone", RepairCase::Journal::Locked, 3,
                                        RepairCase::After::Untouched, ".journal"},
                             RepairCase{"RunOfAnotherMachineIsLeftAlone", RepairCase::Journal::OtherHost, 3,
                                        RepairCase::After::Untouched, "another-machine"},
                             RepairCase{"JournalItCannotReadIsLeftAlone", RepairCase::Journal::Foreign, 0,
                                        RepairCase::After::Untouched, ".journal"}),
                         test::LabelName());

// The same found by the next run: the older file is not taken for a temporary of the dead run and
// removed, and the journal stays with it.
TEST_F(Commit, RepairThatCannotPutAnOlderFileBackLeavesItAndItsJournal) {
    WriteText(Path(JournalName(kId)), JournalOf(sys::HostName(), true, false));
    MoveFirst(1);
    WriteText(Path("x.fs00"), "came meanwhile");
    std::vector<std::string> notes;
    RunLock lock;
    ASSERT_EQ(lock.Acquire(dir_.string(), notes), 0);
    lock.Release();
    FolderSnapshot after = Snapshot(dir_);
    EXPECT_EQ(test::ReadText(Path(Temp("a0"))), "old member 0");
    EXPECT_EQ(test::ReadText(Path("x.fs00")), "came meanwhile");
    EXPECT_EQ(after.count(JournalName(kId)), 1U);
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_NE(notes.front().find(Temp("a0")), std::string::npos) << notes.front();
    EXPECT_NE(notes.front().find("无法撤销"), std::string::npos) << notes.front();
}

// A run that cannot remove what its commit moved aside keeps its journal for the next run; that
// run finishes the commit. Written by the RunLock itself, as a real run writes it.
TEST_F(Commit, JournalKeptByARunIsFinishedByTheNext) {
    std::vector<std::string> notes;
    {
        RunLock lock;
        ASSERT_EQ(lock.Acquire(dir_.string(), notes), 0);
        std::vector<CommitEntry> entries = kCommit;
        for (CommitEntry& e : entries) {
            // The run's own temporary names, for the files the fixture made.
            if (!e.temp.empty()) {
                const std::string own = lock.TempName(e.temp.substr(e.temp.size() - 2));
                std::error_code ec;
                test::fs::rename(Path(e.temp), Path(own), ec);
                ASSERT_FALSE(ec) << ec.message();
                e.temp = own;
            }
            if (!e.aside.empty()) {
                e.aside = lock.TempName(e.aside.substr(e.aside.size() - 2));
            }
        }
        ASSERT_EQ(lock.BeginCommit(entries), 0);
        std::string error;
        ASSERT_EQ(ApplyCommit(lock.Dir(), entries, error), 0) << error;
        ASSERT_EQ(lock.MarkCommitted(), 0);
        lock.Keep();
    }
    EXPECT_EQ(test::RunFiles(dir_).size(), 4U); // the journal and three older files moved aside
    RunLock next;
    ASSERT_EQ(next.Acquire(dir_.string(), notes), 0);
    next.Release();
    EXPECT_EQ(Snapshot(dir_), newer_);
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_NE(notes.front().find("已完成"), std::string::npos) << notes.front();
}

// ---------------------------------------------------------------------------------------------
// The lock that tells a live run's journal from a dead one's.

class JournalLock : public test::TempDirTest {
protected:
    void SetUp() override { WriteText(Path("j"), "journal"); }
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
