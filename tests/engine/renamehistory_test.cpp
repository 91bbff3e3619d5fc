// The record of finished batch renames and undoing them: across a restart (nothing but the record
// in the settings folder), batch after batch, leaving alone what changed since, and a record that
// is damaged or not the user's own.
#include "engine/rename/renamehistory.h"
#include "engine/text/messages.h"
#include "engine/transaction/journal.h"
#include "testutil.h"

#include <cstdlib>
#include <ostream>

namespace quellmar {
namespace {

using test::ReadText;
namespace fs = std::filesystem;
using test::WriteText;

// Each test works in its own dir_. "files" holds what gets renamed, and "config" holds the rename
// record, which is the only thing an undo gets to read.
class History : public test::TempDirTest {
protected:
    // Both folders exist before each test. TheSettingsFolderIsMadeWhenMissing checks separately
    // that recording into a missing settings folder still works.
    void SetUp() override {
        fs::create_directories(dir_ / "files");
        fs::create_directories(dir_ / "config");
    }
    std::string File(const std::string& name) const { return (dir_ / "files" / name).string(); }
    std::string Config() const { return (dir_ / "config").string(); }
    // The expected lists in the tests are written in sorted name order. Each test compares against
    // them whole, so any file that is left over or missing fails the test.
    std::vector<std::string> Files() const { return test::Entries(dir_ / "files"); }

    // Renames as a front end does: plan, carry out, record.
    void Batch(const std::vector<std::pair<std::string, std::string>>& renames) {
        std::vector<RenameItem> items;
        for (const auto& [from, to] : renames) {
            // Both names are full paths inside "files", so every rename stays within that one
            // folder. The third member is left empty.
            items.push_back({File(from), File(to), {}});
        }
        const RenamePlan plan = PlanRenames(items);
        // These are ASSERTs inside a void helper, so a failure returns from Batch only, and the
        // calling test goes on afterwards.
        ASSERT_TRUE(plan.Ok()) << RefusalDetail(plan);
        ASSERT_EQ(ApplyRenames(plan).status, RenameOutcome::Status::Done);
        // RecordBatch is called only after ApplyRenames has reported Done, and 0 means the batch
        // is now in the record. The same third argument is passed for every batch.
        ASSERT_EQ(RecordBatch(Config(), plan, 1700000000), 0);
    }
};

// The first batch swaps "a" and "b" and renames "c" to "c1", and the second renames "c1" to "c2".
// Undo takes the newest batch first, so it restores 1 and then 3, which shows that each side of
// the swap counts as its own rename.
TEST_F(History, UndoesTheLastBatchThenTheOneBefore) {
    for (const char* name : {"a", "b", "c"}) {
        WriteText(File(name), name);
    }
    Batch({{"a", "b"}, {"b", "a"}, {"c", "c1"}});
    Batch({{"c1", "c2"}});
    EXPECT_EQ(Files(), (std::vector<std::string>{"a", "b", "c2"}));
    ASSERT_TRUE(HaveBatchToUndo(Config()));

    // Each undo starts from the record alone, as after a restart.
    UndoOutcome undo = UndoLastBatch(Config());
    EXPECT_EQ(undo.status, UndoOutcome::Status::Done);
    EXPECT_EQ(undo.restored, 1U);
    EXPECT_EQ(Files(), (std::vector<std::string>{"a", "b", "c1"}));
    EXPECT_EQ(UndoDetail(undo), msg::UndoRestored(1));

    undo = UndoLastBatch(Config());
    EXPECT_EQ(undo.status, UndoOutcome::Status::Done);
    EXPECT_EQ(undo.restored, 3U);
    EXPECT_EQ(Files(), (std::vector<std::string>{"a", "b", "c"}));
    // Comparing names alone would not show that the swap was undone, because "a" and "b" exist
    // either way. The contents of the files prove it.
    EXPECT_EQ(ReadText(File("a")), "a") << "the swap is undone";
    EXPECT_FALSE(HaveBatchToUndo(Config()));
    // Once the record is empty, asking again gives Nothing rather than Failed.
    EXPECT_EQ(UndoLastBatch(Config()).status, UndoOutcome::Status::Nothing);
}

// Five renames, each followed by a different later change. "same" is left untouched. "edited2" is
// rewritten in place. "replaced2" is deleted and written anew. "gone2" is deleted. The old name
// "taken" is reused by a new file.
TEST_F(History, LeavesAloneWhatChangedSinceAndNamesIt) {
    for (const char* name : {"same", "edited", "replaced", "gone", "taken"}) {
        WriteText(File(name), name);
    }
    Batch({{"same", "same2"},
           {"edited", "edited2"},
           {"replaced", "replaced2"},
           {"gone", "gone2"},
           {"taken", "taken2"}});
    test::RewriteInPlace(File("edited2"), 0, "E");
    fs::remove(File("replaced2"));
    WriteText(File("replaced2"), "another file");
    fs::remove(File("gone2"));
    WriteText(File("taken"), "a new file with the old name");

    const UndoOutcome undo = UndoLastBatch(Config());
    ASSERT_EQ(undo.status, UndoOutcome::Status::Done);
    EXPECT_EQ(undo.restored, 1U);
    // Only "same2" goes back. The three changed files keep their new names, "gone2" stays absent,
    // and the file that now holds "taken" is kept as it is.
    EXPECT_EQ(Files(), (std::vector<std::string>{"edited2", "replaced2", "same", "taken", "taken2"}));
    EXPECT_EQ(ReadText(File("taken")), "a new file with the old name");
    // The detail gives the restored count, then the left-alone count, then one line per file with
    // its reason, in the order of the batch.
    EXPECT_EQ(UndoDetail(undo), msg::UndoRestored(1) + "\n" + msg::UndoLeftAlone(4) + "\n" +
                                    msg::UndoLeftAloneLine(File("edited2"), msg::kUndoChanged) + "\n" +
                                    msg::UndoLeftAloneLine(File("replaced2"), msg::kUndoChanged) + "\n" +
                                    msg::UndoLeftAloneLine(File("gone2"), msg::kUndoGone) + "\n" +
                                    msg::UndoLeftAloneLine(File("taken2"), msg::kUndoNameTaken));
    // A batch that was undone only in part still leaves the record, so it is not offered a second
    // time.
    EXPECT_FALSE(HaveBatchToUndo(Config())) << "the batch is done with";
}

// A later batch, killed after it had renamed "b" to "c", left its journal: the undo puts that run
// right before it looks at the files, so "b" is found as the batch left it and goes back to "a";
// what the journal told comes with the outcome.
TEST_F(History, RepairsWhatAKilledRunLeftBeforeItLooks) {
    // The recorded batch renamed "a" to "b". The move to "c" is then done directly on disk, and
    // the journal below claims that move.
    WriteText(File("a"), "a");
    Batch({{"a", "b"}});
    fs::rename(File("b"), File("c"));
    sys::FileInfo folder;
    sys::FileInfo moved;
    ASSERT_EQ(sys::Stat((dir_ / "files").string(), folder), 0);
    ASSERT_EQ(sys::Lstat(File("c"), moved), 0);
    JournalText killed;
    killed.host = sys::HostName();
    killed.pid = 999999;
    // The journal carries the folder's id and the moved file's id, both taken from Stat and Lstat,
    // so it describes this exact folder and this exact file.
    killed.folder = folder.id;
    killed.claims = {"b", "c"};
    WriteText(File(JournalName("abcdefghij")),
              FormatJournalHead(killed) + FormatCommit({}, {}, {MoveEntry{"b", "c", moved.id}}));

    const UndoOutcome undo = UndoLastBatch(Config());
    ASSERT_EQ(undo.status, UndoOutcome::Status::Done) << UndoDetail(undo);
    EXPECT_EQ(undo.restored, 1U);
    EXPECT_EQ(Files(), std::vector<std::string>{"a"});
    EXPECT_EQ(ReadText(File("a")), "a");
    ASSERT_EQ(undo.notes.size(), 1U);
    // Only the journal's name is checked in the note, not its full wording.
    EXPECT_NE(undo.notes.front().find(JournalName("abcdefghij")), std::string::npos) << undo.notes.front();
}

// A folder that cannot be written fails the undo, and the test checks that the batch stays in the
// record so it can be tried again.
TEST_F(History, KeepsTheRecordWhenTheUndoFails) {
    WriteText(File("a"), "a");
    Batch({{"a", "b"}});
    // The folder cannot be changed: the undo cannot even make its journal there, and nothing
    // changes.
    if (test::SetImmutable(dir_ / "files", true) != 0) {
        // Setting the attribute can fail without enough privilege, so the test is skipped rather
        // than failed.
        GTEST_SKIP() << "the immutable attribute cannot be set here";
    }
    const UndoOutcome undo = UndoLastBatch(Config());
    // The attribute is cleared straight after the undo, before any expectation runs, so the folder
    // is writable again whatever the result.
    test::SetImmutable(dir_ / "files", false);
    EXPECT_EQ(undo.status, UndoOutcome::Status::Failed);
    EXPECT_EQ(Files(), std::vector<std::string>{"b"});
    EXPECT_TRUE(HaveBatchToUndo(Config()));
    // A position of 0 means the detail starts with the folder message for EPERM.
    EXPECT_EQ(UndoDetail(undo).find(msg::CannotUseFolder((dir_ / "files").string(), EPERM)), 0U)
        << UndoDetail(undo);
}

// The batches chain "f0" to "f1" and onward, kMaxHistoryBatches + 3 of them in all. Only the last
// kMaxHistoryBatches are kept, so undoing stops with "f3", where the three oldest batches would
// have taken the file back to "f0".
TEST_F(History, RecordsTheLastBatchesOnly) {
    WriteText(File("f0"), "x");
    for (std::size_t i = 0; i < kMaxHistoryBatches + 3; ++i) {
        Batch({{"f" + std::to_string(i), "f" + std::to_string(i + 1)}});
    }
    std::size_t undone = 0;
    while (UndoLastBatch(Config()).status == UndoOutcome::Status::Done) {
        ++undone;
    }
    EXPECT_EQ(undone, kMaxHistoryBatches);
    EXPECT_EQ(Files(), std::vector<std::string>{"f3"});
}

TEST_F(History, ADamagedRecordIsNotUsedAndIsReplacedByTheNextBatch) {
    WriteText(File("a"), "a");
    // The header is valid, but the batch line counts 2 entries and none follow.
    WriteText((dir_ / "config" / kRenameHistoryName).string(), "quellmar-rename-history 1\nbatch 1 2\n");
    EXPECT_EQ(UndoLastBatch(Config()).status, UndoOutcome::Status::Damaged);
    // Asking a second time is still refused, so the first refusal does not clear or repair the
    // record.
    EXPECT_EQ(UndoDetail(UndoLastBatch(Config())), msg::kHistoryDamaged);
    // Recording a new batch replaces the damaged record, after which the undo works.
    Batch({{"a", "b"}});
    EXPECT_EQ(UndoLastBatch(Config()).status, UndoOutcome::Status::Done);
    EXPECT_EQ(Files(), std::vector<std::string>{"a"});
}

TEST_F(History, TheSettingsFolderIsMadeWhenMissing) {
    WriteText(File("a"), "a");
    // Neither "new" nor "Quellmar" exists beforehand, so recording has to create both levels.
    const std::string config = (dir_ / "new" / "Quellmar").string();
    const RenamePlan plan = PlanRenames({{File("a"), File("b"), {}}});
    ASSERT_EQ(ApplyRenames(plan).status, RenameOutcome::Status::Done);
    // The plan is used without checking Ok() first.
    ASSERT_EQ(RecordBatch(config, plan, 1), 0);
    EXPECT_EQ(UndoLastBatch(config).status, UndoOutcome::Status::Done);
    EXPECT_EQ(Files(), std::vector<std::string>{"a"});
}

#if !defined(_WIN32)
TEST_F(History, ARecordThatIsALinkIsNotFollowed) {
    WriteText(File("a"), "a");
    Batch({{"a", "b"}});
    // The real record is moved aside and a symbolic link to it is left in its place.
    fs::rename(dir_ / "config" / kRenameHistoryName, dir_ / "elsewhere");
    fs::create_symlink(dir_ / "elsewhere", dir_ / "config" / kRenameHistoryName);
    // Any status other than Done is accepted. What matters is that no rename is undone through the
    // link.
    EXPECT_NE(UndoLastBatch(Config()).status, UndoOutcome::Status::Done);
    EXPECT_EQ(Files(), std::vector<std::string>{"b"});
}
#endif

TEST(HistoryText, RoundTripsAnyPath) {
    const std::vector<HistoryBatch> batches = {
        {17, {{"/d/a b%c", "/d/新 名\t\n", {1, 2}, 3, -4}, {"/d/x", "/d/y", {5, 6}, 7, 8}}},
        {18, {{"C:\\d\\a", "C:\\d\\b", {9, 10}, 0, 11}}}};
    std::vector<HistoryBatch> read;
    const std::string text = FormatHistory(batches);
    ASSERT_TRUE(ParseHistory(text, read)) << text;
    EXPECT_EQ(read, batches);
}

// Records that are not used: every one of them says nothing about which files to rename.
struct BadRecord {
    // The label names each test instance through test::LabelName.
    const char* label;
    std::string text;
};

class DamagedRecord : public ::testing::TestWithParam<BadRecord> {};

TEST_P(DamagedRecord, IsRefusedWhole) {
    std::vector<HistoryBatch> batches;
    // A refusal must leave the output empty, with no batch read in part.
    EXPECT_FALSE(ParseHistory(GetParam().text, batches));
    EXPECT_TRUE(batches.empty());
}

// Every damaged text after the first two starts with this valid header, so the refusal must come
// from whatever follows it.
const std::string kHead = "quellmar-rename-history 1\n";
// The last four are well formed but unusable: a target in another folder, a target of "..", a
// rename onto itself, and text after the last counted line.
INSTANTIATE_TEST_SUITE_P(
    Texts, DamagedRecord,
    ::testing::Values(BadRecord{"Empty", ""}, BadRecord{"OtherHeader", "quellmar-rename-history 2\n"},
                      BadRecord{"CutShort", kHead + "batch 1 1\n1 2 3 4 /d/a /d/b"},
                      BadRecord{"FewerLinesThanCounted", kHead + "batch 1 2\n1 2 3 4 /d/a /d/b\n"},
                      BadRecord{"EmptyBatch", kHead + "batch 1 0\n"},
                      BadRecord{"HugeCount", kHead + "batch 1 99999999999\n"},
                      BadRecord{"NotANumber", kHead + "batch 1 1\n1 x 3 4 /d/a /d/b\n"},
                      BadRecord{"NegativeSize", kHead + "batch 1 1\n1 2 -3 4 /d/a /d/b\n"},
                      BadRecord{"MissingField", kHead + "batch 1 1\n1 2 3 /d/a /d/b\n"},
                      BadRecord{"BadEscape", kHead + "batch 1 1\n1 2 3 4 /d/a%2 /d/b\n"},
                      BadRecord{"EscapedNul", kHead + "batch 1 1\n1 2 3 4 /d/a%00 /d/b\n"},
                      BadRecord{"IntoAnotherFolder", kHead + "batch 1 1\n1 2 3 4 /d/a /etc/b\n"},
                      BadRecord{"UpAFolder", kHead + "batch 1 1\n1 2 3 4 /d/a /d/..\n"},
                      BadRecord{"OntoItself", kHead + "batch 1 1\n1 2 3 4 /d/a /d/a\n"},
                      BadRecord{"SomethingAfter", kHead + "batch 1 1\n1 2 3 4 /d/a /d/b\ngarbage\n"}),
    test::LabelName());

// Where the command line finds the record: the same folder as the window's settings.
TEST(ConfigFolder, FollowsThePlatformsRule) {
#if defined(_WIN32)
    // The previous values are saved so the process environment can be put back for later tests.
    const std::string old = std::getenv("APPDATA") != nullptr ? std::getenv("APPDATA") : "";
    ::_putenv_s("APPDATA", "C:\\Users\\u\\AppData\\Roaming");
    EXPECT_EQ(UserConfigFolder(), "C:\\Users\\u\\AppData\\Roaming\\Quellmar");
    ::_putenv_s("APPDATA", old.c_str());
#else
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string xdg = oldXdg != nullptr ? oldXdg : "";
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/u", 1);
    ::setenv("XDG_CONFIG_HOME", "/x/conf", 1);
    EXPECT_EQ(UserConfigFolder(), "/x/conf/Quellmar");
    ::setenv("XDG_CONFIG_HOME", "relative/conf", 1);
    // A relative XDG_CONFIG_HOME falls back to HOME with ".config" added, just as it does when the
    // variable is unset.
    EXPECT_EQ(UserConfigFolder(), "/home/u/.config/Quellmar") << "a relative XDG path is ignored";
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserConfigFolder(), "/home/u/.config/Quellmar");
    ::setenv("HOME", home.c_str(), 1);
    // XDG_CONFIG_HOME is restored only if it was set before, and otherwise it stays unset.
    if (oldXdg != nullptr) {
        ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    }
#endif
}

} // namespace
} // namespace quellmar
