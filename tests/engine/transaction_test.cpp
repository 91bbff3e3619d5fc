// The new-files transaction: a commit that replaces, adds and takes away names in one go, what it
// does when another file is in its way, the claims that keep two runs off the same names, and
// the repair that the next run makes of what a dead run left, in one folder or several, including
// a file written in place. And the other side: journals someone else put in the folder, which are
// reported and obeyed in nothing.
#include "engine/ops/opsupport.h"
#include "engine/ops/splitplan.h"
#include "engine/platform/sysfile.h"
#include "engine/text/messages.h"
#include "engine/transaction/journal.h"
#include "engine/transaction/transaction.h"
#include "testutil.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quellmar {
namespace {

using test::FolderSnapshot;
using test::PrintTo;
using test::ReadText;
using test::Snapshot;
using test::WriteText;

const std::string kId = "abcdefghij";

std::string Temp(const std::string& role, const std::string& id = kId) {
    return TempPrefix(id) + role;
}

sys::FileId IdOf(const std::string& path) {
    sys::FileInfo info;
    EXPECT_EQ(sys::Lstat(path, info), 0) << path;
    return info.id;
}

sys::FileId FolderIdOf(const std::string& path) {
    sys::FileInfo info;
    EXPECT_EQ(sys::Stat(path, info), 0) << path;
    return info.id;
}

// A journal's whole text as its run writes it.
std::string Written(const JournalText& j) {
    std::string text = FormatJournalHead(j);
    for (const FolderRef& s : j.secondaries) {
        text += FormatSecondary(s);
    }
    for (const NamedFile& t : j.temps) {
        text += FormatTemp(t);
    }
    if (j.begun) {
        text += FormatCommit(j.entries, j.copies);
    }
    if (j.committed) {
        text += kCommittedLine;
    }
    return text;
}

// The head of a dead run's journal on this machine in the folder `dir`, claiming `claims`.
JournalText DeadRun(const std::string& dir, std::vector<std::string> claims) {
    JournalText j;
    j.host = sys::HostName();
    j.pid = 999999;
    j.folder = FolderIdOf(dir);
    j.claims = std::move(claims);
    return j;
}

bool HasControlByte(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

class TransactionTest : public test::TempDirTest {
public:
    using test::TempDirTest::Path;
    std::string Journal(const std::string& id = kId) const { return Path(JournalName(id)); }
    const test::fs::path& Dir() const { return dir_; }

protected:
    // The run id of the one journal of a live transaction in `dir`.
    static std::string RunIdIn(const test::fs::path& dir) {
        for (const std::string& name : test::Entries(dir)) {
            if (!JournalIdOf(name).empty()) {
                return JournalIdOf(name);
            }
        }
        return {};
    }
    // Writes the content of a new file under a temporary the transaction makes.
    std::string NewTemp(Transaction& tx, std::size_t folder, const std::string& role,
                        const std::string& text) {
        sys::File file;
        std::string name;
        EXPECT_EQ(tx.CreateTemp(folder, role, file, name), 0) << tx.Error();
        EXPECT_EQ(sys::WriteAll(file, text.data(), text.size()), 0);
        EXPECT_EQ(file.Close(), 0);
        return name;
    }

    std::vector<std::string> notes_;
};

// ---------------------------------------------------------------------------------------------
// A commit, and a commit that meets another file in its way.

class Commit : public TransactionTest {
protected:
    void SetUp() override {
        WriteText(Path("x.fs00"), "old member 0");
        WriteText(Path("x.fs01"), "old member 1");
        WriteText(Path("keep"), "unrelated");
    }
    // Claims x.fs00 (replaced), x.fs01 (taken away) and x.fs02 (new) and prepares the commit.
    void Prepare(Transaction& tx) {
        std::vector<std::size_t> index;
        ASSERT_EQ(tx.Claim({FolderClaim{dir_.string(), {"x.fs00", "x.fs01", "x.fs02"}}}, index), 0)
            << tx.Error();
        ASSERT_EQ(index, std::vector<std::size_t>{0});
        const std::string n0 = NewTemp(tx, 0, "n0", "new member 0");
        const std::string n2 = NewTemp(tx, 0, "n2", "new member 2");
        tx.Replace(0, "x.fs00", n0, IdOf(Path("x.fs00")));
        tx.TakeAway(0, "x.fs01", IdOf(Path("x.fs01")));
        tx.Replace(0, "x.fs02", n2, std::nullopt);
    }
};

TEST_F(Commit, ReplacesTakesAwayAndAddsInOneGoAndLeavesNothingOfItsOwn) {
    {
        Transaction tx(notes_);
        Prepare(tx);
        ASSERT_EQ(tx.Commit(nullptr), 0) << tx.Error();
        EXPECT_TRUE(tx.Committed());
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"keep", "x.fs00", "x.fs02"}));
    EXPECT_EQ(ReadText(Path("x.fs00")), "new member 0");
    EXPECT_EQ(ReadText(Path("x.fs02")), "new member 2");
    EXPECT_TRUE(notes_.empty()) << notes_.front();
}

TEST_F(Commit, ThatIsNeverMadeLeavesTheFolderAsItWas) {
    const FolderSnapshot before = Snapshot(dir_);
    {
        Transaction tx(notes_);
        Prepare(tx);
    }
    EXPECT_EQ(Snapshot(dir_), before);
}

struct InTheWay {
    const char* label;
    // Changes the folder after the commit was prepared; `id` is the run's.
    void (*meddle)(Commit& t, const std::string& id);
    const char* reason; // a piece of the failure's reason
};

class CommitMeets : public Commit, public ::testing::WithParamInterface<InTheWay> {};

TEST_P(CommitMeets, AnotherFileAndFailsWithItsTrueReasonLosingNothing) {
    const InTheWay& row = GetParam();
    std::string id;
    FolderSnapshot expected;
    {
        Transaction tx(notes_);
        Prepare(tx);
        id = RunIdIn(dir_);
        ASSERT_FALSE(id.empty());
        row.meddle(*this, id);
        // What must be there afterwards: the folder as meddled with, without the run's own files.
        expected = Snapshot(dir_);
        for (const std::string& own : {JournalName(id), Temp("n0", id), Temp("n2", id)}) {
            expected.erase(own);
        }
        EXPECT_NE(tx.Commit(nullptr), 0);
        EXPECT_NE(tx.Error().find(row.reason), std::string::npos) << tx.Error();
        EXPECT_EQ(tx.Error().find(sys::ErrorText(EEXIST)), std::string::npos)
            << "a file in the way is no \"File exists\" of the move: " << tx.Error();
    }
    EXPECT_EQ(Snapshot(dir_), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CommitMeets,
    ::testing::Values(
        // Someone who can read the folder knows the run's names: a file at the name the older
        // member is to be moved to stops the commit before the older member moves.
        InTheWay{"FileAtTheFirstAsideName",
                 [](Commit& fx, const std::string& id) { WriteText(fx.Path(Temp("o0", id)), "planted"); },
                 "已被另一个文件占用"},
        // The first older member was moved aside already: it is put back, and the file planted at
        // the second aside name stays as it is.
        InTheWay{"FileAtTheSecondAsideName",
                 [](Commit& fx, const std::string& id) { WriteText(fx.Path(Temp("o1", id)), "planted"); },
                 "已被另一个文件占用"},
        InTheWay{"FileAtTheNewName",
                 [](Commit& fx, const std::string&) { WriteText(fx.Path("x.fs02"), "someone's"); },
                 "该名称已被另一个文件占用"},
        InTheWay{"OlderFileReplaced",
                 [](Commit& fx, const std::string&) {
                     WriteText(fx.Path("other"), "replacement");
                     test::fs::rename(fx.Path("other"), fx.Path("x.fs00"));
                 },
                 "被另一个程序更改了"},
        InTheWay{"OlderFileRemoved",
                 [](Commit& fx, const std::string&) { test::fs::remove(fx.Path("x.fs01")); },
                 "被另一个程序更改了"}),
    test::LabelName());

// ---------------------------------------------------------------------------------------------
// Claims: two runs never change the same names at once.

TEST_F(TransactionTest, ASecondRunOnTheSameNamesIsRefusedWhileTheFirstLives) {
    std::vector<std::size_t> index;
    auto first = std::make_unique<Transaction>(notes_);
    ASSERT_EQ(first->Claim({FolderClaim{dir_.string(), {"a"}}}, index), 0) << first->Error();
    {
        Transaction second(notes_);
        EXPECT_EQ(second.Claim({FolderClaim{dir_.string(), {"b", "a"}}}, index), EBUSY);
        EXPECT_NE(second.Error().find("另一个操作（进程 " + std::to_string(sys::ProcessId()) +
                                      "）正在写入这些文件"),
                  std::string::npos)
            << second.Error();
        EXPECT_NE(second.Error().find(Path("a")), std::string::npos) << second.Error();
    }
    // Other names in the same folder go on side by side.
    {
        Transaction other(notes_);
        EXPECT_EQ(other.Claim({FolderClaim{dir_.string(), {"c"}}}, index), 0) << other.Error();
    }
    first.reset();
    Transaction later(notes_);
    EXPECT_EQ(later.Claim({FolderClaim{dir_.string(), {"a"}}}, index), 0) << later.Error();
    EXPECT_EQ(test::RunFiles(dir_).size(), 1U) << "only the journal of the run still alive";
}

TEST_F(TransactionTest, TwoPathsOfOneFolderAreOneFolderOfTheRun) {
    test::fs::create_directory(Path("sub"));
    Transaction tx(notes_);
    std::vector<std::size_t> index;
    ASSERT_EQ(tx.Claim({FolderClaim{dir_.string(), {"a"}}, FolderClaim{Path("sub"), {"b"}},
                        FolderClaim{Path("sub/.."), {"c"}}},
                       index),
              0)
        << tx.Error();
    EXPECT_EQ(index, (std::vector<std::size_t>{0, 1, 0}));
    EXPECT_EQ(test::RunFiles(dir_).size(), 1U);
    EXPECT_EQ(test::RunFiles(Path("sub")).size(), 1U);
}

// ---------------------------------------------------------------------------------------------
// A dead run's commit, stopped after any of its moves, and the repair of it. The folder holds an
// older set (two members and a checksum file) and the new set under temporary names (three
// members, no checksum file): the commit moves the older members aside, the new ones into their
// names, and the older checksum file aside.

class DeadCommit : public TransactionTest {
protected:
    void SetUp() override {
        WriteText(Path("x.fs00"), "old member 0");
        WriteText(Path("x.fs01"), "old member 1");
        WriteText(Path("x.sha256"), "old checksum");
        WriteText(Path("keep"), "unrelated");
        older_ = Snapshot(dir_);
        WriteText(Path(Temp("n0")), "new member 0");
        WriteText(Path(Temp("n1")), "new member 1");
        WriteText(Path(Temp("n2")), "new member 2");
        journal_ = DeadRun(dir_.string(), {"x.fs00", "x.fs01", "x.fs02", "x.sha256"});
        for (const char* role : {"n0", "n1", "n2"}) {
            journal_.temps.push_back(NamedFile{Temp(role), IdOf(Path(Temp(role)))});
        }
        const auto t = [&](int i) {
            return journal_.temps[static_cast<std::size_t>(i)];
        };
        journal_.entries = {
            CommitEntry{"x.fs00", t(0), NamedFile{Temp("o0"), IdOf(Path("x.fs00"))}},
            CommitEntry{"x.fs01", t(1), NamedFile{Temp("o1"), IdOf(Path("x.fs01"))}},
            CommitEntry{"x.fs02", t(2), std::nullopt},
            CommitEntry{"x.sha256", std::nullopt, NamedFile{Temp("o2"), IdOf(Path("x.sha256"))}},
        };
        newer_ = older_;
        newer_.erase("x.sha256");
        for (int i = 0; i < 3; ++i) {
            newer_["x.fs0" + std::to_string(i)] = Snapshot(dir_).at(Temp("n" + std::to_string(i)));
        }
    }
    // The renames of the commit, in the order it makes them.
    std::vector<std::pair<std::string, std::string>> Moves() const {
        std::vector<std::pair<std::string, std::string>> moves;
        for (const CommitEntry& e : journal_.entries) {
            if (e.aside) {
                moves.emplace_back(e.name, e.aside->name);
            }
            if (e.temp) {
                moves.emplace_back(e.temp->name, e.name);
            }
        }
        return moves;
    }
    // Makes the first `k` moves by hand, as a run killed after them did, and leaves its journal.
    void DieAfter(std::size_t k, bool committed) {
        const auto moves = Moves();
        for (std::size_t i = 0; i < k; ++i) {
            test::fs::rename(Path(moves[i].first), Path(moves[i].second));
        }
        journal_.begun = true;
        journal_.committed = committed;
        WriteText(Journal(), Written(journal_));
    }

    JournalText journal_;
    FolderSnapshot older_;
    FolderSnapshot newer_;
};

TEST_F(DeadCommit, AllSixMovesAreTheWholeCommit) {
    EXPECT_EQ(Moves().size(), 6U); // the range of the table below ends with the last move
}

class DeadAfterMoves : public DeadCommit, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(DeadAfterMoves, IsUndoneToExactlyTheOlderSet) {
    DieAfter(GetParam(), false);
    FolderState state;
    ASSERT_EQ(RepairFolder(dir_.string(), notes_, &state), 0);
    EXPECT_EQ(Snapshot(dir_), older_);
    ASSERT_EQ(notes_.size(), 1U);
    EXPECT_NE(notes_.front().find("已撤销一次中断的操作（进程 999999）"), std::string::npos)
        << notes_.front();
    EXPECT_TRUE(state.unsettled.empty());
}

// A repair can itself be killed before its journal went: the next repair must take nothing away
// that the first gave back.
TEST_P(DeadAfterMoves, IsUndoneOnceMoreHarmlessly) {
    DieAfter(GetParam(), false);
    ASSERT_EQ(RepairFolder(dir_.string(), notes_), 0);
    WriteText(Journal(), Written(journal_));
    ASSERT_EQ(RepairFolder(dir_.string(), notes_), 0);
    EXPECT_EQ(Snapshot(dir_), older_);
}

INSTANTIATE_TEST_SUITE_P(AfterMoves, DeadAfterMoves, ::testing::Range<std::size_t>(0, 7),
                         [](const ::testing::TestParamInfo<std::size_t>& row) {
                             return "After" + std::to_string(row.param) + "Moves";
                         });

TEST_F(DeadCommit, ThatWasCommittedIsFinishedToExactlyTheNewSet) {
    DieAfter(6, true);
    ASSERT_EQ(RepairFolder(dir_.string(), notes_), 0);
    EXPECT_EQ(Snapshot(dir_), newer_);
    ASSERT_EQ(notes_.size(), 1U);
    EXPECT_NE(notes_.front().find("已完成"), std::string::npos) << notes_.front();
    // Once more, as after a repair killed before its journal went.
    WriteText(Journal(), Written(journal_));
    ASSERT_EQ(RepairFolder(dir_.string(), notes_), 0);
    EXPECT_EQ(Snapshot(dir_), newer_);
}

// An undo never replaces a file: an older member whose name another file took meanwhile stays
// where it was moved, the journal stays for a later run, and a reader of the set is told.
TEST_F(DeadCommit, WhoseNameAnotherFileTookKeepsTheOlderFileAndItsJournal) {
    DieAfter(1, false); // x.fs00 moved aside
    WriteText(Path("x.fs00"), "someone else's");
    const FolderSnapshot before = Snapshot(dir_);
    FolderState state;
    ASSERT_EQ(RepairFolder(dir_.string(), notes_, &state), 0);
    // Only the dead run's own temporaries are gone; the older member is kept at its hidden name.
    FolderSnapshot expected = before;
    for (const char* role : {"n0", "n1", "n2"}) {
        expected.erase(Temp(role));
    }
    EXPECT_EQ(Snapshot(dir_), expected);
    ASSERT_EQ(notes_.size(), 1U);
    EXPECT_NE(notes_.front().find("无法把旧文件放回"), std::string::npos) << notes_.front();
    EXPECT_NE(notes_.front().find(Temp("o0")), std::string::npos) << notes_.front();
    EXPECT_NE(std::find(state.unsettled.begin(), state.unsettled.end(), "x.fs00"), state.unsettled.end());
}

// A journal is the user's own, but the files it names at the run's names are not the run's:
// they are left, and said so, and the journal itself goes.
TEST_F(DeadCommit, LeavesFilesThatAreNotTheOnesItRecorded) {
    DieAfter(6, true);
    WriteText(Path("stranger"), "another file at the aside name");
    test::fs::rename(Path("stranger"), Path(Temp("o0")));
    ASSERT_EQ(RepairFolder(dir_.string(), notes_), 0);
    FolderSnapshot expected = newer_;
    expected[Temp("o0")] = Snapshot(dir_).at(Temp("o0"));
    EXPECT_EQ(Snapshot(dir_), expected);
    ASSERT_EQ(notes_.size(), 1U);
    EXPECT_NE(notes_.front().find("不是该操作留下的文件"), std::string::npos) << notes_.front();
}

TEST_F(DeadCommit, ThatHadNotBegunLosesItsTemporariesAndOnlyThose) {
    // A temporary made just before the run died, before it was recorded: empty, the user's.
    WriteText(Path(Temp("n3")), "");
    // Not empty, not recorded: nothing of the run's.
    WriteText(Path(Temp("n4")), "someone's");
    WriteText(Path(Temp("n2", "zzzzzzzzzz")), "another run's");
    WriteText(Journal(), Written(journal_));
    ASSERT_EQ(RepairFolder(dir_.string(), notes_), 0);
    FolderSnapshot expected = older_;
    const FolderSnapshot after = Snapshot(dir_);
    expected[Temp("n4")] = after.at(Temp("n4"));
    expected[Temp("n2", "zzzzzzzzzz")] = after.at(Temp("n2", "zzzzzzzzzz"));
    EXPECT_EQ(after, expected);
    ASSERT_EQ(notes_.size(), 1U);
    EXPECT_NE(notes_.front().find(Temp("n4")), std::string::npos) << notes_.front();
}

TEST_F(DeadCommit, ThatIsLiveIsLeftAloneAndItsNamesAreBusy) {
    DieAfter(3, false);
    const FolderSnapshot before = Snapshot(dir_);
    sys::File held;
    ASSERT_EQ(sys::OpenExistingForReadWrite(Journal(), held), 0);
    ASSERT_EQ(sys::Lock(held, false), 0);
    FolderState state;
    ASSERT_EQ(RepairFolder(dir_.string(), notes_, &state), 0);
    EXPECT_EQ(Snapshot(dir_), before);
    ASSERT_EQ(notes_.size(), 1U);
    EXPECT_NE(notes_.front().find("正在进行"), std::string::npos) << notes_.front();
    ASSERT_EQ(state.busy.size(), 4U);
    EXPECT_EQ(state.busy.front().name, "x.fs00");
    EXPECT_EQ(state.busy.front().pid, 999999U);
}

TEST_F(DeadCommit, OfAnotherMachineIsNotJudged) {
    journal_.host = "another-machine";
    DieAfter(3, false);
    const FolderSnapshot before = Snapshot(dir_);
    FolderState state;
    ASSERT_EQ(RepairFolder(dir_.string(), notes_, &state), 0);
    EXPECT_EQ(Snapshot(dir_), before);
    ASSERT_EQ(notes_.size(), 1U);
    EXPECT_NE(notes_.front().find("another-machine"), std::string::npos) << notes_.front();
    EXPECT_EQ(state.unsettled.size(), 4U);
}

// A journal that died while its head was written, before it had its name: it recorded nothing.
TEST_F(TransactionTest, UnbornJournalOfTheUserGoesUnlessItIsHeld) {
    WriteText(Path(UnbornJournalName(kId)), "quellmar-journal 2\nhost");
    WriteText(Path(UnbornJournalName("zzzzzzzzzz")), "");
    sys::File held;
    ASSERT_EQ(sys::OpenExistingForReadWrite(Path(UnbornJournalName("zzzzzzzzzz")), held), 0);
    ASSERT_EQ(sys::Lock(held, false), 0);
    ASSERT_EQ(RepairFolder(dir_.string(), notes_), 0);
    EXPECT_EQ(Entries(), std::vector<std::string>{UnbornJournalName("zzzzzzzzzz")});
    EXPECT_TRUE(notes_.empty()) << notes_.front();
}

// ---------------------------------------------------------------------------------------------
// A split killed in the middle of the commit of a fresh set (its first member already has its
// name): the plan repairs the folder before it looks, so nothing there is an "existing" member.

TEST_F(TransactionTest, PlanOfASplitRepairsTheFolderBeforeItLooks) {
    test::WriteFile(Path("s"), test::RandomBytes(250));
    JournalText j = DeadRun(dir_.string(), {"s.fs00", "s.fs01", "s.fs02"});
    for (int i = 0; i < 3; ++i) {
        const std::string role = "n" + std::to_string(i);
        WriteText(Path(Temp(role)), "member " + role);
        j.temps.push_back(NamedFile{Temp(role), IdOf(Path(Temp(role)))});
        j.entries.push_back(CommitEntry{"s.fs0" + std::to_string(i), j.temps.back(), std::nullopt});
    }
    j.begun = true;
    WriteText(Journal(), Written(j));
    test::fs::rename(Path(Temp("n0")), Path("s.fs00"));

    const SplitPlan plan = PlanSplit(Path("s"), dir_.string(), 100);
    EXPECT_EQ(plan.check, SplitCheck::Ok);
    EXPECT_TRUE(plan.existing.empty()) << plan.existing.front();
    ASSERT_EQ(plan.notes.size(), 1U);
    EXPECT_NE(plan.notes.front().find("已撤销"), std::string::npos) << plan.notes.front();
    EXPECT_EQ(Entries(), std::vector<std::string>{"s"});
}

// ---------------------------------------------------------------------------------------------
// Journals that are not the user's own, in this folder, of this program: each is reported in one
// printable line and obeyed in nothing; the folder (and every other) stays as it was.

class Planted : public TransactionTest {
public:
    void SetUp() override {
        test::fs::create_directory(Path("elsewhere"));
        WriteText(Path("elsewhere/victim"), "a file outside the folder");
        WriteText(Path("x.fs00"), "a member");
        WriteText(Path("victim"), "a file of the folder");
        WriteText(Path(Temp("o0")), "a file at a name of the run");
    }
    // A committed journal that, were it obeyed, would remove `aside` and move `temp` into `name`.
    std::string Committed(const std::string& name, const std::string& temp, const std::string& aside) {
        JournalText j = DeadRun(dir_.string(), {name});
        j.temps = {NamedFile{temp, IdOf(Path("victim"))}};
        j.entries = {CommitEntry{name, j.temps.front(), NamedFile{aside, IdOf(Path("x.fs00"))}}};
        j.begun = true;
        j.committed = true;
        return Written(j);
    }
    // A journal of the run that would be obeyed, were it trusted: it removes the file at the
    // run's aside name.
    std::string Obeyable() {
        JournalText j = DeadRun(dir_.string(), {"x.fs00"});
        j.entries = {CommitEntry{"x.fs00", std::nullopt, NamedFile{Temp("o0"), IdOf(Path(Temp("o0")))}}};
        j.begun = true;
        j.committed = true;
        return Written(j);
    }
    std::string skip_;
};

struct PlantedRow {
    const char* label;
    // Puts the journal in place; false (with skip_) where that cannot be done here.
    bool (*plant)(Planted& t);
    const char* why; // a piece of the note
    // The user's own journal, of another machine: its run cannot be judged from here, so its
    // names are held for the run's sake, though nothing is done with them.
    bool holdsItsNames = false;
};

class PlantedJournal : public Planted, public ::testing::WithParamInterface<PlantedRow> {};

TEST_P(PlantedJournal, IsReportedAndObeyedInNothing) {
    const PlantedRow& row = GetParam();
    if (!row.plant(*this)) {
        GTEST_SKIP() << skip_;
    }
    const FolderSnapshot before = Snapshot(dir_);
    const FolderSnapshot outside = Snapshot(Path("elsewhere"));
    FolderState state;
    ASSERT_EQ(RepairFolder(dir_.string(), notes_, &state), 0);
    EXPECT_EQ(Snapshot(dir_), before);
    EXPECT_EQ(Snapshot(Path("elsewhere")), outside);
    EXPECT_TRUE(state.busy.empty());
    EXPECT_EQ(state.unsettled.empty(), !row.holdsItsNames);
    ASSERT_EQ(notes_.size(), 1U);
    const std::string& note = notes_.front();
    EXPECT_NE(note.find(JournalName(kId)), std::string::npos) << note;
    EXPECT_NE(note.find(row.why), std::string::npos) << note;
    EXPECT_TRUE(note.ends_with(msg::kLeftAlone)) << note;
    EXPECT_FALSE(HasControlByte(note)) << note;

    // A run that writes into the folder is not stopped by it either.
    Transaction tx(notes_);
    std::vector<std::size_t> index;
    EXPECT_EQ(tx.Claim({FolderClaim{dir_.string(), {"x.fs00", "victim"}}}, index),
              row.holdsItsNames ? EAGAIN : 0)
        << tx.Error();
}

bool PlantText(Planted& fx, const std::string& text) {
    WriteText(fx.Journal(), text);
    return true;
}

std::vector<PlantedRow> PlantedRows() {
    std::vector<PlantedRow> rows = {
        PlantedRow{"NamesAnAbsolutePath",
                   [](Planted& fx) {
                       return PlantText(fx,
                                        fx.Committed(fx.Path("elsewhere/victim"), Temp("n0"), Temp("o1")));
                   },
                   "elsewhere/victim"},
        PlantedRow{"NamesAFileOfAnotherFolder",
                   [](Planted& fx) {
                       return PlantText(fx, fx.Committed("../elsewhere/victim", Temp("n0"), Temp("o1")));
                   },
                   "../elsewhere/victim"},
        PlantedRow{"MovesAFileOfTheFolderAside",
                   [](Planted& fx) { return PlantText(fx, fx.Committed("x.fs00", Temp("n0"), "victim")); },
                   "victim"},
        PlantedRow{"MovesAFileOfTheFolderIn",
                   [](Planted& fx) { return PlantText(fx, fx.Committed("x.fs00", "victim", Temp("o1"))); },
                   "victim"},
        PlantedRow{"UsesAnotherRunsNames",
                   [](Planted& fx) {
                       return PlantText(fx, fx.Committed("x.fs00", Temp("n0"), Temp("o0", "zzzzzzzzzz")));
                   },
                   "zzzzzzzzzz"},
        PlantedRow{"IsNoJournal", [](Planted& fx) { return PlantText(fx, "rm -rf /\n"); },
                   msg::kJournalUnrecognised},
        PlantedRow{"IsEmpty", [](Planted& fx) { return PlantText(fx, ""); }, msg::kJournalUnrecognised},
        PlantedRow{"WasWrittenInAnotherFolder",
                   [](Planted& fx) {
                       std::string text = fx.Obeyable();
                       const sys::FileId other = FolderIdOf(fx.Path("elsewhere"));
                       const sys::FileId here = FolderIdOf(fx.Dir().string());
                       const std::string from =
                           "folder " + std::to_string(here.dev) + " " + std::to_string(here.ino);
                       text.replace(text.find(from), from.size(),
                                    "folder " + std::to_string(other.dev) + " " + std::to_string(other.ino));
                       return PlantText(fx, text);
                   },
                   msg::kJournalOtherFolder},
        PlantedRow{"HasAnotherName",
                   [](Planted& fx) {
                       PlantText(fx, fx.Obeyable());
                       return test::HardLink(fx.Journal(), fx.Path("elsewhere/journal copy")) == 0;
                   },
                   msg::kJournalLinked},
        PlantedRow{"IsHugeAndSparse",
                   [](Planted& fx) {
                       PlantText(fx, fx.Obeyable());
                       // Larger than any journal by far, and read by the snapshots of this test.
                       return test::Truncate(fx.Journal(), std::uint64_t{8} << 20) == 0;
                   },
                   "太大"},
        PlantedRow{"HasEscapeCodesInItsHost",
                   [](Planted& fx) {
                       JournalText j = DeadRun(fx.Dir().string(), {"x.fs00"});
                       j.host = "\x1b]0;owned\x07\x1b[2J\n";
                       j.entries = {CommitEntry{"x.fs00", std::nullopt,
                                                NamedFile{Temp("o0"), IdOf(fx.Path(Temp("o0")))}}};
                       j.begun = true;
                       j.committed = true;
                       return PlantText(fx, Written(j));
                   },
                   "\\x1b]0;owned\\x07\\x1b[2J\\x0a", true},
    };
#if !defined(_WIN32)
    rows.insert(rows.end(), {
                                PlantedRow{"BelongsToAnotherUser",
                                           [](Planted& fx) {
                                               PlantText(fx, fx.Obeyable());
                                               if (::geteuid() != 0) {
                                                   fx.skip_ = "only root can give a file to another owner";
                                                   return false;
                                               }
                                               return ::chown(fx.Journal().c_str(), 4321, 4321) == 0;
                                           },
                                           "uid 4321"},
                                PlantedRow{"IsAFifo",
                                           [](Planted& fx) {
                                               return ::mkfifo(fx.Journal().c_str(), 0600) == 0 ||
                                                      (fx.skip_ = "no fifo here", false);
                                           },
                                           msg::kNotRegularFile},
                                PlantedRow{"IsASymbolicLinkToAJournal",
                                           [](Planted& fx) {
                                               WriteText(fx.Path("elsewhere/journal"), fx.Obeyable());
                                               return ::symlink(fx.Path("elsewhere/journal").c_str(),
                                                                fx.Journal().c_str()) == 0;
                                           },
                                           msg::kNotRegularFile},
                            });
#endif
    rows.push_back(PlantedRow{"IsAFolder",
                              [](Planted& fx) {
                                  test::fs::create_directory(fx.Journal());
                                  return true;
                              },
                              msg::kNotRegularFile});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Journals, PlantedJournal, ::testing::ValuesIn(PlantedRows()), test::LabelName());

// ---------------------------------------------------------------------------------------------
// A run in two folders (a member that is a symbolic link into another folder): one commit point,
// the first folder's journal.

class TwoFolders : public TransactionTest {
protected:
    void SetUp() override {
        test::fs::create_directory(Path("a"));
        test::fs::create_directory(Path("b"));
        WriteText(Path("a/x"), "old x");
        WriteText(Path("b/y"), "old y");
        olderA_ = Snapshot(Path("a"));
        olderB_ = Snapshot(Path("b"));
    }
    std::string A(const std::string& name) const { return Path("a/" + name); }
    std::string B(const std::string& name) const { return Path("b/" + name); }

    // A dead run that replaced a/x and b/y, written as it left them: first journal in a.
    void DieAfter(int movesInA, int movesInB, bool committed) {
        const std::string idB = "qrstuvwxyz";
        WriteText(A(Temp("n0")), "new x");
        WriteText(B(Temp("n0", idB)), "new y");
        JournalText ja = DeadRun(Path("a"), {"x"});
        JournalText jb = DeadRun(Path("b"), {"y"});
        jb.primary = FolderRef{ja.folder, JournalName(kId), Path("a")};
        ja.secondaries = {FolderRef{jb.folder, JournalName(idB), Path("b")}};
        ja.temps = {NamedFile{Temp("n0"), IdOf(A(Temp("n0")))}};
        jb.temps = {NamedFile{Temp("n0", idB), IdOf(B(Temp("n0", idB)))}};
        ja.entries = {CommitEntry{"x", ja.temps.front(), NamedFile{Temp("o0"), IdOf(A("x"))}}};
        jb.entries = {CommitEntry{"y", jb.temps.front(), NamedFile{Temp("o0", idB), IdOf(B("y"))}}};
        ja.begun = jb.begun = true;
        ja.committed = committed;
        newerA_ = olderA_;
        newerA_["x"] = Snapshot(Path("a")).at(Temp("n0"));
        newerB_ = olderB_;
        newerB_["y"] = Snapshot(Path("b")).at(Temp("n0", idB));
        const auto move = [](const std::string& dir, const CommitEntry& e, int moves) {
            if (moves >= 1) {
                test::fs::rename(dir + "/" + e.name, dir + "/" + e.aside->name);
            }
            if (moves >= 2) {
                test::fs::rename(dir + "/" + e.temp->name, dir + "/" + e.name);
            }
        };
        move(Path("a"), ja.entries.front(), movesInA);
        move(Path("b"), jb.entries.front(), movesInB);
        WriteText(A(JournalName(kId)), Written(ja));
        WriteText(B(JournalName(idB)), Written(jb));
    }

    FolderSnapshot olderA_, olderB_, newerA_, newerB_;
};

TEST_F(TwoFolders, CommitChangesBothAndTheFurtherJournalNamesTheFirst) {
    Transaction tx(notes_);
    std::vector<std::size_t> index;
    ASSERT_EQ(tx.Claim({FolderClaim{Path("a"), {"x"}}, FolderClaim{Path("b"), {"y"}}}, index), 0)
        << tx.Error();
    ASSERT_EQ(index, (std::vector<std::size_t>{0, 1}));
    const std::string idA = RunIdIn(Path("a"));
    const std::string idB = RunIdIn(Path("b"));
    JournalText first;
    JournalText further;
    std::string why;
    ASSERT_TRUE(ParseJournal(ReadText(A(JournalName(idA))), idA, first, why)) << why;
    ASSERT_TRUE(ParseJournal(ReadText(B(JournalName(idB))), idB, further, why)) << why;
    ASSERT_EQ(first.secondaries.size(), 1U);
    EXPECT_EQ(first.secondaries.front().journal, JournalName(idB));
    ASSERT_TRUE(further.primary.has_value());
    EXPECT_EQ(further.primary->journal, JournalName(idA));
    EXPECT_EQ(further.primary->id, FolderIdOf(Path("a")));

    tx.Replace(0, "x", NewTemp(tx, 0, "n0", "new x"), IdOf(A("x")));
    tx.Replace(1, "y", NewTemp(tx, 1, "n0", "new y"), IdOf(B("y")));
    ASSERT_EQ(tx.Commit(nullptr), 0) << tx.Error();
    EXPECT_EQ(ReadText(A("x")), "new x");
    EXPECT_EQ(ReadText(B("y")), "new y");
}

struct TwoFoldersRow {
    const char* label;
    int movesInA;
    int movesInB;
    bool committed;
};

class TwoFoldersDead : public TwoFolders, public ::testing::WithParamInterface<TwoFoldersRow> {};

// Whichever folder a later run looks at, the run is undone or finished in both.
TEST_P(TwoFoldersDead, IsRepairedInBothFromEitherFolder) {
    const TwoFoldersRow& row = GetParam();
    for (const char* from : {"a", "b"}) {
        SCOPED_TRACE(std::string("repaired from ") + from);
        DieAfter(row.movesInA, row.movesInB, row.committed);
        notes_.clear();
        ASSERT_EQ(RepairFolder(Path(from), notes_), 0);
        EXPECT_EQ(Snapshot(Path("a")), row.committed ? newerA_ : olderA_);
        EXPECT_EQ(Snapshot(Path("b")), row.committed ? newerB_ : olderB_);
        ASSERT_EQ(notes_.size(), 1U);
        EXPECT_NE(notes_.front().find(row.committed ? "已完成" : "已撤销"), std::string::npos)
            << notes_.front();
        // Back to the older files for the next round.
        WriteText(A("x"), "old x");
        WriteText(B("y"), "old y");
    }
}

INSTANTIATE_TEST_SUITE_P(Points, TwoFoldersDead,
                         ::testing::Values(TwoFoldersRow{"BeforeAnyMove", 0, 0, false},
                                           TwoFoldersRow{"FirstFolderDone", 2, 0, false},
                                           TwoFoldersRow{"FurtherFolderHalfDone", 2, 1, false},
                                           TwoFoldersRow{"AllMovedNotCommitted", 2, 2, false},
                                           TwoFoldersRow{"Committed", 2, 2, true}),
                         test::LabelName());

TEST_F(TwoFolders, FurtherJournalWithoutItsFirstIsLeftWhenItHadBegun) {
    DieAfter(2, 1, false);
    test::fs::remove(A(JournalName(kId)));
    const FolderSnapshot b = Snapshot(Path("b"));
    FolderState state;
    ASSERT_EQ(RepairFolder(Path("b"), notes_, &state), 0);
    EXPECT_EQ(Snapshot(Path("b")), b);
    ASSERT_EQ(notes_.size(), 1U);
    EXPECT_NE(notes_.front().find(msg::kJournalPrimaryMissing), std::string::npos) << notes_.front();
    EXPECT_EQ(state.unsettled, std::vector<std::string>{"y"});
}

TEST_F(TwoFolders, FirstJournalWhoseFurtherFolderIsGoneIsLeftWhenItHadBegun) {
    DieAfter(2, 1, false);
    test::fs::rename(Path("b"), Path("b moved"));
    const FolderSnapshot a = Snapshot(Path("a"));
    ASSERT_EQ(RepairFolder(Path("a"), notes_), 0);
    EXPECT_EQ(Snapshot(Path("a")), a);
    ASSERT_EQ(notes_.size(), 1U);
    EXPECT_NE(notes_.front().find("无法访问"), std::string::npos) << notes_.front();
    // Once the folder is back, the run is undone in both.
    test::fs::rename(Path("b moved"), Path("b"));
    notes_.clear();
    ASSERT_EQ(RepairFolder(Path("a"), notes_), 0);
    EXPECT_EQ(Snapshot(Path("a")), olderA_);
    EXPECT_EQ(Snapshot(Path("b")), olderB_);
}

// ---------------------------------------------------------------------------------------------
// A file with other names gets its new content in place; its older content is kept in a flushed
// backup until the new content is complete.

class InPlace : public TransactionTest {
protected:
    void SetUp() override {
        WriteText(Path("o"), "older content, longer than the new");
        ASSERT_EQ(test::HardLink(Path("o"), Path("other name")), 0);
        older_ = Snapshot(dir_);
    }
    // The journal of a run that died while it copied the new content into "o": its temporary and
    // the backup of the older content are there.
    void WriteDeadCopyJournal() {
        WriteText(Path(Temp("j")), "new content");
        WriteText(Path(Temp("b0")), "older content, longer than the new");
        JournalText j = DeadRun(dir_.string(), {"o"});
        j.temps = {NamedFile{Temp("j"), IdOf(Path(Temp("j")))},
                   NamedFile{Temp("b0"), IdOf(Path(Temp("b0")))}};
        j.copies = {CopyEntry{NamedFile{"o", IdOf(Path("o"))}, j.temps[0], j.temps[1]}};
        j.begun = true;
        WriteText(Journal(), Written(j));
    }
    FolderSnapshot older_;
};

TEST_F(InPlace, CommitWritesIntoTheFileAndKeepsItsIdentity) {
    const sys::FileId id = IdOf(Path("o"));
    {
        Transaction tx(notes_);
        std::vector<std::size_t> index;
        ASSERT_EQ(tx.Claim({FolderClaim{dir_.string(), {"o"}}}, index), 0) << tx.Error();
        const std::string temp = NewTemp(tx, 0, "j", "new content");
        detail::Tracker tracker(nullptr, nullptr);
        tracker.Begin(1000);
        ASSERT_EQ(tx.CopyInto(0, "o", id, temp, CopyIntoOptions{.readBack = true}, tracker), 0) << tx.Error();
        ASSERT_EQ(tx.Commit(&tracker), 0) << tx.Error();
    }
    EXPECT_EQ(ReadText(Path("o")), "new content");
    EXPECT_EQ(ReadText(Path("other name")), "new content");
    EXPECT_EQ(IdOf(Path("o")), id);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"o", "other name"}));
}

// A run killed while it wrote into the file: the next run gives the file its older content back.
TEST_F(InPlace, CopyCutShortByADeadRunIsRestoredFromTheBackup) {
    WriteDeadCopyJournal();
    test::RewriteInPlace(Path("o"), 0, "new c");
    ASSERT_EQ(RepairFolder(dir_.string(), notes_), 0);
    FolderSnapshot after = Snapshot(dir_);
    EXPECT_EQ(after.at("o").bytes, older_.at("o").bytes);
    EXPECT_EQ(ReadText(Path("other name")), "older content, longer than the new");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"o", "other name"}));
    ASSERT_EQ(notes_.size(), 1U);
    EXPECT_NE(notes_.front().find("已撤销"), std::string::npos) << notes_.front();
}

TEST_F(InPlace, CopyIntoAnotherFileThanRecordedKeepsTheBackupAndTheJournal) {
    WriteDeadCopyJournal();
    test::fs::remove(Path("o"));
    WriteText(Path("o"), "another file now");
    const FolderSnapshot before = Snapshot(dir_);
    FolderState state;
    ASSERT_EQ(RepairFolder(dir_.string(), notes_, &state), 0);
    EXPECT_EQ(Snapshot(dir_), before);
    ASSERT_EQ(notes_.size(), 1U);
    EXPECT_EQ(state.unsettled, std::vector<std::string>{"o"});
}

// A read-back steps through the stored file, reading ahead of the comparison: it must still name
// the first byte that differs, or where one of the two ends early, and nothing else.
class ReadBackCompare : public test::TempDirTest {
protected:
    detail::ReadBack Compare(const std::string& stored, std::uint64_t offset, const std::string& meant,
                             const CancelFlag* cancel = nullptr) {
        WriteText(Path("stored"), stored);
        sys::File file;
        sys::FileInfo info;
        EXPECT_EQ(sys::OpenRegularForReading(Path("stored"), file, info), 0);
        detail::Tracker tracker(nullptr, cancel);
        tracker.Begin(meant.size());
        return detail::ReadBackAndCompare(
            file, offset, meant.size(),
            [&](std::uint64_t at, void* buffer, std::size_t size, std::size_t& got) {
                got = at < meant.size() ? std::min<std::size_t>(size, meant.size() - at) : 0;
                std::memcpy(buffer, meant.data() + at, got);
                return 0;
            },
            4, tracker);
    }
};

TEST_F(ReadBackCompare, NamesTheFirstDifferenceOrWhereOneEnds) {
    struct Case {
        const char* label;
        std::string stored;
        std::uint64_t offset;
        std::string meant;
        std::int64_t mismatchAt;
    };
    const Case cases[] = {
        {"equal over several steps", "abcdefghij", 0, "abcdefghij", -1},
        {"differs in the first step", "abXdefghij", 0, "abcdefghij", 2},
        {"differs at a later step's start", "abcdXfghij", 0, "abcdefghij", 4},
        {"differs in the last byte", "abcdefghiX", 0, "abcdefghij", 9},
        {"the file ends early", "abcdef", 0, "abcdefghij", 6},
        {"the file ends at a step's end", "abcdefgh", 0, "abcdefghij", 8},
        {"the file goes on", "abcdefghijk", 0, "abcdefghij", 10},
        {"the file goes on for more than a step", "abcdefghzzzzz", 0, "abcdefgh", 8},
        {"nothing meant, nothing there", "", 0, "", -1},
        {"nothing meant, something there", "z", 0, "", 0},
        {"from an offset, equal", "HDabcdefg", 2, "abcdefg", -1},
        {"from an offset, differs", "HDabcdXfg", 2, "abcdefg", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const detail::ReadBack result = Compare(c.stored, c.offset, c.meant);
        EXPECT_EQ(result.error, 0);
        EXPECT_EQ(result.mismatchAt, c.mismatchAt);
    }
}

TEST_F(ReadBackCompare, StopsWhenCancelled) {
    const CancelFlag cancel{true};
    EXPECT_EQ(Compare("abcdefgh", 0, "abcdefgh", &cancel).error, ECANCELED);
}

// A read-back handle reads from storage; where that needs aligned reads, ReadAt must still give any
// range into any buffer, and stop at the end of the file.
TEST_F(ReadBackCompare, AHandleThatReadsFromStorageReadsAnyRange) {
    const test::Bytes content = test::RandomBytes(2 * 1024 * 1024 + 4096 + 123, 7);
    test::WriteFile(Path("written"), content);
    sys::File written;
    ASSERT_EQ(sys::OpenRegularForWriting(Path("written"), written), 0);
    ASSERT_EQ(sys::Sync(written), 0);
    sys::File back;
    ASSERT_EQ(sys::OpenReadBack(written, back), 0);
    const std::size_t size = content.size();
    struct Case {
        const char* label;
        std::uint64_t offset;
        std::size_t length;
        std::size_t bufferShift; // from an aligned address
    };
    const Case cases[] = {
        {"all of it, aligned", 0, size, 0},       {"all of it into an unaligned buffer", 0, size, 1},
        {"from an unaligned offset", 1, 8192, 0}, {"across a block boundary", 4095, 2, 0},
        {"one aligned block", 4096, 4096, 0},     {"aligned, then a tail", 4096, 3 * 4096 + 5, 0},
        {"past the end", size - 10, 100, 0},      {"at the end", size, 1, 0},
        {"beyond the end", size + 4096, 4096, 0},
    };
    struct AlignedDelete {
        void operator()(std::uint8_t* p) const { ::operator delete (p, std::align_val_t{4096}); }
    };
    const std::unique_ptr<std::uint8_t, AlignedDelete> memory(
        static_cast<std::uint8_t*>(::operator new (size + 2 * 4096, std::align_val_t{4096})));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::uint8_t* buffer = memory.get() + c.bufferShift;
        std::size_t got = 0;
        ASSERT_EQ(sys::ReadAt(back, c.offset, buffer, c.length, got), 0);
        const std::size_t there = c.offset < size ? std::min<std::size_t>(c.length, size - c.offset) : 0;
        ASSERT_EQ(got, there);
        EXPECT_TRUE(std::equal(buffer, buffer + got,
                               content.begin() +
                                   static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(c.offset, size))));
    }
}

} // namespace
} // namespace quellmar
