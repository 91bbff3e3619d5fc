// The fault matrix of the windows' operations: a split from the split page that deletes the source
// afterwards (into an empty folder, and over an older set of the same name, replaced after the
// page's question), a join from the join page that deletes the members afterwards, and batch rename runs
// (replacing a text, appending a suffix, and a chain of names that goes through temporary names). For every
// kind of file call the operation makes and every way it can fail (a storage device that keeps a
// written byte wrong included), call N = 1, 2, … fails until the operation no longer reaches call
// N, and after every run the test checks that
//   - the user was told exactly one of the outcomes the window has: the page's failure message
//     (or, as the delete box makes the split and the join read back what they wrote, the
//     read-back's) with the engine's reason, and no delete question after a failed split or join;
//     the question and then, when the deletion failed, its message with the reason; for a rename
//     run "文件更名完成！" with the list emptied, or "更改文件名时发生错误！" with the list kept;
//     never silence, never an error dialog;
//   - every file that was there before is byte for byte as it was, unless the step that was to
//     change it finished: a failed split leaves the source and nothing new (no member, no
//     checksum file, no hidden file), a failed join leaves the members and puts nothing under the
//     joined file's name, no temporary file stays; a rename run renames all of its files or, when
//     one rename fails, gives every file its old name back (a disk that keeps refusing renames or
//     removals may keep some from it: the message then names each such file and where it is, and a
//     link that could be neither completed nor undone leaves that one file under both names), and
//     never replaces a file at a new name;
//   - whatever the engine reported as done is right: a set that joins back to the source with the
//     checksum file of the source beside it, a joined file equal to the source, renamed files with
//     their bytes;
//   - the source after a split, or a member after a join, is unlinked only after every new file
//     (each member and the checksum file; the joined file) was flushed to storage after its last
//     change, its directory after it, and not at all once a flush failed: the injection library's
//     log gives the order of the calls.
// A run's journal may stay behind only where its removal failed: the next run into the folder
// finishes it. The operation runs in fault_window_driver, the program's windows on the offscreen
// platform, the split or join on their worker thread, with the injection library counting from
// the click on; a row's runs go one after another through one session of the driver, each with
// windows, dialog answers, settings and a record of renames of its own.
#include "engine/format/sha256.h"
#include "engine/format/unitfile.h"
#include "faultrun.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include <sys/stat.h>

namespace quellmar::fault {
namespace {

using test::PrintTo;

enum class Op { SplitDelete, SplitOverDelete, JoinDelete, Replace, Suffix, ReplaceChain };

struct Row {
    std::string label;
    Op op;
    std::string deny; // "splice:EINVAL": the engine copies through its buffer;
                      // "renameat2:EINVAL": renames go by link and unlink
    std::string family;
    std::string error;
    bool sticky;
};

// What the windows say.
const std::string kSplitFailed = "Message: 文件分割失败!";
const std::string kVerifyFailed = "Message: 校验失败，未删除任何文件!";
const std::string kSourceUnreadable = "Message: 无法读取源文件!";
const std::string kReplaceExisting = "Question: 目标文件夹中已有同名的单元文件，是否替换？";
const std::string kDeleteSource = "Question: 文件分割成功!是否删除源文件！";
const std::string kSplitNotOnDisk = "Message: 单元文件未能写入磁盘，源文件没有删除!";
const std::string kSourceNotDeleted = "Message: 源文件删除失败!";
const std::string kJoinFailed = "Message: 文件合并失败!";
const std::string kJoinMemberMissing = "Message: 文件合并失败！合并目录下单元文件丢失！";
const std::string kDeleteMembers = "Question: 文件合并成功!是否删除源单元文件！";
const std::string kJoinNotOnDisk = "Message: 合并后的文件未能写入磁盘，单元文件没有删除!";
const std::string kMembersNotDeleted = "Message: 部分单元文件删除失败!";
const std::string kRenameDone = "Message: 文件更名完成！";
const std::string kRenameFailed = "Message: 更改文件名时发生错误！";

// The split page's set: a source of 250000 bytes in units of " 100 KB", so three members, the
// last one short; the members go to a directory of their own. Names with Chinese characters and
// spaces.
constexpr const char* kSource = "数据 文件.bin";
constexpr std::size_t kSourceSize = 250000;
constexpr const char* kSizeItem = " 100 KB";
constexpr std::uint64_t kUnit = 102400;
constexpr std::uint64_t kLastIndex = 2;
constexpr const char* kUnitsDir = "单元 目录";
constexpr const char* kJoined = "合并 结果.bin";
constexpr const char* kOther = "other.txt";
// The older set that a split over it replaces: one member more than the new set, of other data.
constexpr std::size_t kOlderSize = 350000;
constexpr std::uint64_t kOlderLastIndex = 3;

// The rename runs' lists, and what they are told.
struct RenameRun {
    std::vector<std::string> files;   // listed, in order (names in the directory)
    std::vector<std::string> targets; // the new name of each, "" when the run skips it
    std::vector<std::string> taken;   // files that sit at a new name from the start
    std::vector<std::string> args;    // the driver's command and texts
};

RenameRun RenameRunOf(Op op) {
    switch (op) {
    case Op::Replace:
        return {{"照片 1.jpg", "说明.txt", "照片 2.jpg", "照片 3.jpg"},
                {"照片 1.gif", "", "照片 2.gif", "照片 3.gif"},
                {},
                {"replace", ".jpg", ".gif"}};
    case Op::Suffix:
        return {
            {"a b.txt", "说明.txt", "c"}, {"a b.txt.bak", "说明.txt.bak", "c.bak"}, {}, {"suffix", ".bak"}};
    case Op::ReplaceChain:
        // Each file takes the name of the next, which the batch moves aside first.
        return {{"图", "图图", "图图图"}, {"图图", "图图图", "图图图图"}, {}, {"replace", "图", "图图"}};
    default:
        return {};
    }
}

// A member's name relative to the test's directory.
std::string MemberName(std::uint64_t i) {
    return (fs::path(kUnitsDir) / (std::string(kSource) + MemberSuffix(i))).string();
}

// The checksum file beside the split page's set.
std::string SidecarName() {
    return (fs::path(kUnitsDir) / (std::string(kSource) + ".sha256")).string();
}

// What the driver printed.
struct Told {
    std::vector<std::string> shown;   // "Kind: text", in order
    std::vector<std::string> details; // the detail of each, "" when none
    std::vector<std::string> listed;  // the rename window's list afterwards
    bool progressVisible = true;
    bool ended = false;
};

Told Parse(const std::string& out) {
    Told told;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        const std::string what = line.substr(0, tab);
        const std::string rest = tab == std::string::npos ? "" : line.substr(tab + 1);
        if (what == "shown") {
            const std::size_t kindEnd = rest.find('\t');
            const std::string text = kindEnd == std::string::npos ? "" : rest.substr(kindEnd + 1);
            const std::size_t textEnd = text.find('\t');
            told.shown.push_back(rest.substr(0, kindEnd) + ": " + text.substr(0, textEnd));
            told.details.push_back(textEnd == std::string::npos ? "" : text.substr(textEnd + 1));
        } else if (what == "listed") {
            told.listed.push_back(rest);
        } else if (what == "progress") {
            told.progressVisible = rest != "0";
        } else if (what == "end") {
            told.ended = true;
        }
    }
    return told;
}

std::string Quoted(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "[" + line + "] ";
    }
    return text.empty() ? "nothing" : text;
}

// The log, one event a line, for messages.
std::string Describe(const std::vector<Event>& events) {
    std::string text;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        text += std::to_string(i) + " " + e.family + " " + e.outcome + " " + e.path +
                (e.path2.empty() ? "" : " -> " + e.path2) + "\n";
    }
    return text;
}

// Whether splice number `n` (from 1) of the run went from a file into a pipe.
bool IntoPipe(const std::vector<Event>& events, unsigned long n) {
    for (const Event& e : events) {
        if (e.family == "splice" && --n == 0) {
            return e.path2.starts_with("pipe:");
        }
    }
    return false;
}

// Whether event `e` changes the bytes or the name of `file`.
bool Changes(const Event& e, const std::string& file) {
    if (e.family == "write" || e.family == "ftruncate" || e.family == "open") {
        return e.path == file;
    }
    if (e.family == "splice" || e.family == "rename" || e.family == "renameat2" || e.family == "link") {
        return e.path2 == file;
    }
    return false;
}

// Why the events before `upTo` do not show `file` flushed to storage after its last change, and
// its directory after that, so that both its bytes and its name survive a crash; "" when they do.
std::string NotFlushed(const std::vector<Event>& events, std::size_t upTo, const std::string& file) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < upTo; ++i) {
        if (Changes(events[i], file)) {
            from = i + 1;
        }
    }
    const std::string dir = fs::path(file).parent_path().string();
    bool fileFlushed = false;
    for (std::size_t i = from; i < upTo; ++i) {
        const Event& e = events[i];
        if (e.family != "fsync" || !e.Succeeded()) {
            continue;
        }
        if (e.path == file) {
            fileFlushed = true;
        } else if (fileFlushed && e.path == dir) {
            return "";
        }
    }
    return fileFlushed ? "the directory of " + file + " was not flushed after it"
                       : file + " was not flushed after its last change";
}

class WindowMatrix : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        dir_ = work_.Path() / "files";
        source_ = RandomBytes(kSourceSize, 7);
        older_ = RandomBytes(kOlderSize, 8);
    }

    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

    // Puts the files the operation starts from in place, after removing whatever a run left.
    void Prepare() {
        fs::remove_all(dir_);
        fs::create_directories(dir_ / kUnitsDir);
        WriteFile(dir_ / kOther, Bytes{'k', 'e', 'e', 'p', '\n'});
        const Op op = GetParam().op;
        if (op == Op::SplitDelete || op == Op::SplitOverDelete) {
            WriteFile(dir_ / kSource, source_);
            if (op == Op::SplitOverDelete) {
                for (std::uint64_t i = 0; i <= kOlderLastIndex; ++i) {
                    WriteFile(dir_ / MemberName(i), MemberOf(older_, kUnit, i));
                }
                // The older set's own checksum file: a check of the older set uses it.
                Sha256 olderHash;
                olderHash.Update(older_.data(), older_.size());
                const std::string olderLine = ToHex(olderHash.Final()) + "  " + kSource + "\n";
                WriteFile(dir_ / SidecarName(), Bytes(olderLine.begin(), olderLine.end()));
            }
        } else if (op == Op::JoinDelete) {
            for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
                WriteFile(dir_ / MemberName(i), MemberOf(source_, kUnit, i));
            }
        } else {
            const RenameRun run = RenameRunOf(op);
            std::uint32_t seed = 100;
            for (const std::string& name : run.files) {
                WriteFile(dir_ / name, RandomBytes(1000 + seed, seed));
                ++seed;
            }
            for (const std::string& name : run.taken) {
                WriteFile(dir_ / name, RandomBytes(500, seed++));
            }
        }
    }

    ChildRun Run(const std::optional<Fault>& fault) {
        const Op op = GetParam().op;
        std::vector<std::string> argv = {QUELLMAR_FAULT_WINDOW_DRIVER};
        if (op == Op::SplitDelete || op == Op::SplitOverDelete) {
            argv.insert(argv.end(), {"split", PathOf(kSource), PathOf(kUnitsDir), kSizeItem, "delete"});
        } else if (op == Op::JoinDelete) {
            // Joined from a middle member, which the join reads twice.
            argv.insert(argv.end(), {"join", PathOf(MemberName(1)), PathOf(kJoined), "delete"});
        } else {
            const RenameRun run = RenameRunOf(op);
            argv.insert(argv.end(), run.args.begin(), run.args.end());
            for (const std::string& name : run.files) {
                argv.push_back(PathOf(name));
            }
        }
        if (!session_) {
            // Held until each run arms it at the click.
            session_.emplace(QUELLMAR_FAULT_WINDOW_DRIVER, Injection{dir_, std::nullopt, GetParam().deny},
                             scratch_.Path() / "session", 120);
        }
        return session_->Run(std::vector<std::string>(argv.begin() + 1, argv.end()), fault);
    }

    // The session ends as a one-shot run does: cleanly, nothing reported at its exit.
    void TearDown() override {
        if (session_) {
            const ChildRun closed = session_->Close();
            EXPECT_EQ(closed.status, 0) << "fault_window_driver session: " << closed.err;
        }
    }

    // Checks one run against the invariants; true when the operation reported a failure.
    bool Check(const ChildRun& run, const Snapshot& before, const Snapshot& after) {
        EXPECT_EQ(run.status, 0) << run.err;
        const Told told = Parse(run.out);
        EXPECT_TRUE(told.ended) << "the driver did not finish: " << run.err;
        EXPECT_FALSE(told.progressVisible) << "the progress window was left on show";
        // A failure is told with its reason; a question and a success have none.
        for (std::size_t i = 0; i < told.shown.size(); ++i) {
            const bool question = told.shown[i].rfind("Question: ", 0) == 0;
            if (question || told.shown[i] == kRenameDone) {
                EXPECT_EQ(told.details[i], "") << told.shown[i];
            } else {
                EXPECT_NE(told.details[i], "") << told.shown[i] << " gives no reason";
            }
        }
        switch (GetParam().op) {
        case Op::SplitDelete:
        case Op::SplitOverDelete:
            return CheckSplit(run, told, before, after);
        case Op::JoinDelete:
            return CheckJoin(run, told, before, after);
        default:
            return CheckRename(run, told, before, after);
        }
    }

    // Removals of `removed` only after every file of `fresh` is flushed, and none once a flush
    // of one of them or of its directory failed.
    void ExpectRemovalsAfterFlush(const std::vector<Event>& events, const std::set<std::string>& removed,
                                  const std::vector<std::string>& fresh) {
        std::set<std::string> flushed(fresh.begin(), fresh.end());
        for (const std::string& file : fresh) {
            flushed.insert(fs::path(file).parent_path().string());
        }
        bool flushFailed = false;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const Event& e = events[i];
            // An interrupted flush did nothing and may be made again; any other failure may have
            // lost what was to be written, whatever a later flush says.
            const bool interrupted = e.outcome == "injected EINTR" || e.outcome == "failed EINTR";
            if (e.family == "fsync" && flushed.count(e.path) != 0 && !e.Succeeded() && !interrupted) {
                flushFailed = true;
            }
            if (e.family != "unlink" || removed.count(e.path) == 0) {
                continue;
            }
            EXPECT_FALSE(flushFailed) << "unlinked " << e.path << " (call " << i << ") after a failed flush\n"
                                      << Describe(events);
            for (const std::string& file : fresh) {
                EXPECT_EQ(NotFlushed(events, i, file), "")
                    << "when " << e.path << " was unlinked (call " << i << ")\n"
                    << Describe(events);
            }
        }
    }

    // `after` without what a run could not remove of its own files (hidden, named ".quellmar-…"):
    // a file whose removal failed (unless `message` names it: then the check that reads the message
    // accounts for it) and, with it, the journal that lets the next run into the folder finish the
    // job; the journal stays too where `journalStays` (the caller knows of more that it records).
    // Anything else of a run that stays is a fault.
    Snapshot WithoutStrandedRunFiles(Snapshot after, const std::vector<Event>& events,
                                     bool journalStays = false, std::string_view message = {}) const {
        auto runFile = [](const std::string& path) {
            return fs::path(path).filename().string().rfind(".quellmar-", 0) == 0;
        };
        auto removalFailed = [&](const std::string& path) {
            return std::any_of(events.begin(), events.end(), [&](const Event& e) {
                return e.family == "unlink" && e.path == path && !e.Succeeded();
            });
        };
        bool anyFailed = journalStays;
        for (const Event& e : events) {
            anyFailed = anyFailed || (e.family == "unlink" && runFile(e.path) && !e.Succeeded());
        }
        for (auto it = after.begin(); it != after.end();) {
            const std::string path = PathOf(it->first);
            const bool journal =
                runFile(path) && path.size() > 8 && path.compare(path.size() - 8, 8, ".journal") == 0;
            const bool named = message.find(path) != std::string_view::npos;
            const bool stranded =
                runFile(path) && ((removalFailed(path) && !named) || (journal && anyFailed));
            it = stranded ? after.erase(it) : std::next(it);
        }
        return after;
    }

    static bool Unlinked(const std::vector<Event>& events, const std::string& path) {
        return std::any_of(events.begin(), events.end(),
                           [&](const Event& e) { return e.family == "unlink" && e.path == path; });
    }

    // `snapshot` without the permission bits of `names` (new files get them from the umask).
    static Snapshot ModesCleared(Snapshot snapshot, const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            const auto it = snapshot.find(name);
            if (it != snapshot.end()) {
                it->second.mode = 0;
            }
        }
        return snapshot;
    }

    bool CheckSplit(const ChildRun& run, const Told& told, const Snapshot& before, const Snapshot& afterRun) {
        const std::string source = PathOf(kSource);
        const Snapshot after = WithoutStrandedRunFiles(afterRun, run.events);
        std::vector<std::string> newNames;
        std::vector<std::string> newPaths;
        for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
            newNames.push_back(MemberName(i));
        }
        newNames.push_back(SidecarName());
        for (const std::string& name : newNames) {
            newPaths.push_back(PathOf(name));
        }
        ExpectRemovalsAfterFlush(run.events, {source}, newPaths);

        // Over an older set the page asks first; the driver answers OK.
        Told said = told;
        if (GetParam().op == Op::SplitOverDelete && !said.shown.empty() &&
            said.shown[0] != kSourceUnreadable) {
            if (said.shown[0] != kReplaceExisting) {
                ADD_FAILURE() << "no question before the older set was replaced: " << Quoted(said.shown);
                return true;
            }
            said.shown.erase(said.shown.begin());
            said.details.erase(said.details.begin());
        }

        // The page measures the source before it splits: a source it cannot read is refused there.
        if (said.shown == std::vector<std::string>{kSplitFailed} ||
            said.shown == std::vector<std::string>{kVerifyFailed} ||
            said.shown == std::vector<std::string>{kSourceUnreadable}) {
            // Nothing new, not even a hidden file; the source as it was. An undo that could not
            // move an older member back (every rename failing) keeps it under its hidden name
            // with the run's journal, and says so: the next run in the folder (a check of the
            // older set, here) puts it back.
            Snapshot settled = after;
            if (said.details.front().find("撤销未能完成") != std::string::npos) {
                const ChildRun next = RunInjected({QUELLMAR_CLI, "verify", PathOf(MemberName(1))},
                                                  Injection{dir_, std::nullopt, ""}, scratch_.Path());
                EXPECT_EQ(next.status, 0) << next.err;
                settled = WithoutStrandedRunFiles(Take(dir_), run.events);
            }
            EXPECT_EQ(Differences(before, settled), "") << "after a split that failed";
            EXPECT_FALSE(Unlinked(run.events, source));
            return true;
        }
        if (said.shown.empty() || said.shown[0] != kDeleteSource || said.shown.size() > 2) {
            ADD_FAILURE() << "the split page showed " << Quoted(said.shown);
            return true;
        }
        // The engine reported the set as written and read back: it must be, whatever came after.
        // Members of an older set beyond the new set went with the set they belonged to.
        Snapshot expected = before;
        for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
            expected[MemberName(i)] = Entry{'f', 0, MemberOf(source_, kUnit, i), {}};
        }
        for (std::uint64_t i = kLastIndex + 1; i <= kOlderLastIndex; ++i) {
            expected.erase(MemberName(i));
        }
        expected[SidecarName()] = Entry{'f', 0, ChecksumFileOf(source_, kUnit, kSource), {}};
        if (said.shown.size() == 1) {
            expected.erase(kSource);
            EXPECT_EQ(Differences(expected, ModesCleared(after, newNames)), "") << "after a full success";
            return false;
        }
        EXPECT_EQ(Differences(expected, ModesCleared(after, newNames)), "") << "after " << said.shown[1];
        if (said.shown[1] == kSplitNotOnDisk) {
            EXPECT_FALSE(Unlinked(run.events, source)) << Describe(run.events);
        } else if (said.shown[1] == kSourceNotDeleted) {
            // Told so only when the removal failed.
            EXPECT_TRUE(Unlinked(run.events, source)) << Describe(run.events);
        } else {
            ADD_FAILURE() << "the split page showed " << Quoted(said.shown);
        }
        return true;
    }

    bool CheckJoin(const ChildRun& run, const Told& told, const Snapshot& before, const Snapshot& afterRun) {
        const std::string joined = PathOf(kJoined);
        const Snapshot after = WithoutStrandedRunFiles(afterRun, run.events);
        std::set<std::string> memberPaths;
        for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
            memberPaths.insert(PathOf(MemberName(i)));
        }
        ExpectRemovalsAfterFlush(run.events, memberPaths, {joined});
        for (const auto& [name, entry] : after) {
            EXPECT_EQ(name.find(".quellmar-"), std::string::npos) << "temporary file left behind: " << name;
        }

        if (told.shown == std::vector<std::string>{kJoinFailed} ||
            told.shown == std::vector<std::string>{kJoinMemberMissing} ||
            told.shown == std::vector<std::string>{kVerifyFailed}) {
            // Nothing under the joined file's name, no temporary file, the members as they were.
            EXPECT_EQ(Differences(before, after), "") << "after a join that failed";
            for (const std::string& member : memberPaths) {
                EXPECT_FALSE(Unlinked(run.events, member)) << member;
            }
            return true;
        }
        if (told.shown.empty() || told.shown[0] != kDeleteMembers || told.shown.size() > 2) {
            ADD_FAILURE() << "the join page showed " << Quoted(told.shown);
            return true;
        }
        // The engine reported the join as done: the joined file must be whole.
        Snapshot expected = before;
        expected[kJoined] = Entry{'f', 0, source_, {}};
        const Snapshot actual = ModesCleared(after, {kJoined});
        if (told.shown.size() == 1) {
            for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
                expected.erase(MemberName(i));
            }
            EXPECT_EQ(Differences(expected, actual), "") << "after a full success";
            return false;
        }
        if (told.shown[1] == kJoinNotOnDisk) {
            EXPECT_EQ(Differences(expected, actual), "") << "after " << told.shown[1];
            for (const std::string& member : memberPaths) {
                EXPECT_FALSE(Unlinked(run.events, member)) << member;
            }
        } else if (told.shown[1] == kMembersNotDeleted) {
            // Each member is gone or as it was, and one at least stayed because its removal failed.
            bool oneStayed = false;
            for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
                const std::string name = MemberName(i);
                if (after.count(name) == 0) {
                    expected.erase(name);
                    continue;
                }
                oneStayed = true;
                EXPECT_TRUE(Unlinked(run.events, PathOf(name))) << name << " stayed without a failed removal";
            }
            EXPECT_TRUE(oneStayed) << "every member was deleted, yet a failure was reported";
            EXPECT_EQ(Differences(expected, actual), "") << "after " << told.shown[1];
        } else {
            ADD_FAILURE() << "the join page showed " << Quoted(told.shown);
        }
        return true;
    }

    bool CheckRename(const ChildRun& run, const Told& told, const Snapshot& before,
                     const Snapshot& afterRun) {
        // A batch's journal stays where a removal failed, or where something of the batch could
        // not be put right (a file not put back, a second name not removed): it records that for
        // the next run in the folder. So does any other file of the run whose removal failed,
        // unless the message names it (a second name of a file of the batch, checked below).
        const bool removalFailed = std::any_of(run.events.begin(), run.events.end(), [](const Event& e) {
            return e.family == "unlink" && !e.Succeeded();
        });
        const std::string detail0 = told.details.empty() ? std::string() : told.details[0];
        const bool leftOver = detail0.find("未能恢复原名") != std::string::npos ||
                              detail0.find("未能删除") != std::string::npos;
        const Snapshot after =
            WithoutStrandedRunFiles(afterRun, run.events, removalFailed || leftOver, detail0);
        const RenameRun list = RenameRunOf(GetParam().op);
        std::vector<std::string> listed;
        for (const std::string& name : list.files) {
            listed.push_back(PathOf(name));
        }
        // A name relative to the test's directory, from a path the window showed.
        auto relative = [&](const std::string& path) {
            return fs::relative(path, dir_).string();
        };
        // One file under two names, which is all a disk that refuses removals leaves of a rename
        // by link and unlink that could be neither completed nor undone.
        auto sameFile = [&](const std::string& a, const std::string& b) {
            struct stat sa {};
            struct stat sb {};
            return ::stat(PathOf(a).c_str(), &sa) == 0 && ::stat(PathOf(b).c_str(), &sb) == 0 &&
                   sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
        };

        if (told.shown == std::vector<std::string>{kRenameDone}) {
            EXPECT_TRUE(told.listed.empty()) << "the list was kept after a completed run";
            Snapshot expected = before;
            for (std::size_t i = 0; i < list.files.size(); ++i) {
                if (!list.targets[i].empty()) {
                    expected.erase(list.files[i]);
                }
            }
            for (std::size_t i = 0; i < list.files.size(); ++i) {
                if (!list.targets[i].empty()) {
                    expected[list.targets[i]] = before.at(list.files[i]);
                }
            }
            EXPECT_EQ(Differences(expected, after), "") << "after a completed run";
            return false;
        }
        if (told.shown != std::vector<std::string>{kRenameFailed}) {
            ADD_FAILURE() << "the rename window showed " << Quoted(told.shown);
            return true;
        }
        EXPECT_EQ(told.listed, listed) << "the list changed after a failed run";
        const std::string& detail = told.details[0];
        // The reason names a file of the batch and the name it could not take.
        bool named = false;
        for (std::size_t i = 0; i < list.files.size(); ++i) {
            named |= !list.targets[i].empty() &&
                     detail.rfind("“" + listed[i] + "”无法改名为“" + PathOf(list.targets[i]) + "”：", 0) == 0;
        }
        // A batch stopped before its first rename (its journal could not be made or written in
        // the folder) names the folder, and says that no file was renamed.
        named |= detail.find("“" + dir_.string() + "”") != std::string::npos &&
                 detail.find("没有文件被改名") != std::string::npos;
        EXPECT_TRUE(named) << detail;

        // All or nothing: every file has its old name again, or the message names each file that
        // could not be put back and where it is.
        Snapshot expected = before;
        std::vector<std::pair<std::string, std::string>> stranded; // where each is now, its old name
        if (detail.find("所有文件已恢复原名") == std::string::npos) {
            EXPECT_NE(detail.find("以下文件未能恢复原名："), std::string::npos) << detail;
            // The driver prints a detail's lines joined by " | ".
            std::string text = detail;
            for (std::size_t at = text.find(" | "); at != std::string::npos; at = text.find(" | ", at)) {
                text.replace(at, 3, "\n");
            }
            std::istringstream lines(text);
            std::string line;
            while (std::getline(lines, line)) {
                const std::string mark = "”（原名“";
                const std::size_t at = line.find(mark);
                if (line.rfind("“", 0) != 0 || at == std::string::npos ||
                    line.find("无法改名为") != std::string::npos) {
                    continue;
                }
                const std::string now =
                    relative(line.substr(std::string("“").size(), at - std::string("“").size()));
                const std::string old = relative(line.substr(
                    at + mark.size(), line.size() - at - mark.size() - std::string("”）").size()));
                if (before.count(old) != 1) {
                    ADD_FAILURE() << "the message names a file that was not there: " << line;
                    return true;
                }
                stranded.emplace_back(now, old);
            }
        }
        // A name a stranded file left may hold another stranded file now (a chain): names are
        // cleared first, then filled.
        for (const auto& [now, old] : stranded) {
            if (after.count(old) == 0 || !sameFile(old, now)) {
                expected.erase(old);
            }
        }
        for (const auto& [now, old] : stranded) {
            expected[now] = before.at(old);
        }
        // Second names the message says could not be removed: another name of a file of the batch.
        const std::size_t extra = detail.find("以下多余的文件名未能删除");
        if (extra != std::string::npos) {
            std::string rest = detail.substr(extra);
            for (std::size_t at = rest.find("“"); at != std::string::npos; at = rest.find("“", at)) {
                const std::size_t end = rest.find("”", at);
                const std::string name = relative(rest.substr(at + 3, end - at - 3));
                at = end;
                const Snapshot known = expected;
                for (const auto& [current, entry] : known) {
                    if (current != name && after.count(current) != 0 && sameFile(current, name)) {
                        expected[name] = entry;
                    }
                }
                EXPECT_EQ(expected.count(name), 1U) << name << " is no second name of a file of the batch";
            }
        }
        // A forward rename by link whose removals failed leaves its file under both names.
        for (std::size_t i = 0; i < list.files.size(); ++i) {
            const std::string& target = list.targets[i];
            if (!target.empty() && before.count(target) == 0 && after.count(target) != 0 &&
                expected.count(target) == 0 && after.count(list.files[i]) != 0 &&
                sameFile(list.files[i], target)) {
                const bool undoFailed =
                    std::any_of(run.events.begin(), run.events.end(), [&](const Event& e) {
                        return e.family == "unlink" && e.path == PathOf(target) && !e.Succeeded();
                    });
                EXPECT_TRUE(undoFailed) << target << " is a second name though every removal succeeded";
                expected[target] = before.at(list.files[i]);
            }
        }
        EXPECT_EQ(Differences(expected, after), "") << "after a failed run: " << detail;
        return true;
    }

    ScratchDir work_;
    ScratchDir scratch_;
    fs::path dir_;
    Bytes source_;
    Bytes older_;
    // The driver the rows run in: one process for all the runs of a row, each run with windows
    // of its own and the injection library armed anew.
    std::optional<DriverSession> session_;
};

TEST_P(WindowMatrix, EveryFailureIsReportedAndLosesNothing) {
    const Row& row = GetParam();

    // Without a fault: the operation does what it always does and makes calls of the family.
    Prepare();
    const Snapshot initial = Take(dir_);
    const ChildRun clean = Run(std::nullopt);
    ASSERT_TRUE(clean.report.read) << clean.err;
    const bool cleanFailed = Check(clean, initial, Take(dir_));
    ASSERT_FALSE(cleanFailed) << clean.out << clean.err;
    ASSERT_FALSE(HasFailure()) << clean.out << Describe(clean.events);
    const unsigned long calls = clean.report.Calls(row.family);
    ASSERT_GT(calls, 0U) << "the operation makes no " << row.family << " call here; the row tests nothing";

    const Walk walk = WalkFaults(Fault{row.family, 1, row.error, row.sticky}, [&](const Fault& fault) {
        SCOPED_TRACE("failing call " + std::to_string(fault.n) + " of " + row.family + " (" + row.error +
                     (row.sticky ? ", sticky" : "") + ")");
        Prepare();
        const Snapshot before = Take(dir_);
        Attempt attempt{Run(fault)};
        const ChildRun& run = attempt.run;
        EXPECT_TRUE(run.report.read) << run.status << " " << run.err;
        attempt.failed = Check(run, before, Take(dir_));
        if (run.report.Calls(row.family) < fault.n) {
            // The fault was never reached: the run is the clean one.
            EXPECT_EQ(run.report.injected, 0U);
            EXPECT_EQ(Parse(run.out).shown, Parse(clean.out).shown);
        } else if (run.report.injected == 0) {
            // Only a read of a single byte (the look past the end of a file read back) cannot be
            // cut short, and a splice into the engine's pipe stores nothing that could be
            // corrupted: they go through, and the run is the clean one.
            EXPECT_TRUE((row.family == "read" && row.error == "short") ||
                        (row.family == "splice" && row.error == "corrupt" && IntoPipe(run.events, fault.n)))
                << "call " << fault.n << " was not failed";
            EXPECT_EQ(Parse(run.out).shown, Parse(clean.out).shown);
        }
        if (HasFailure()) {
            std::cerr << "driver said:\n" << run.out << run.err << "calls:\n" << Describe(run.events);
        }
        attempt.checked = !HasFailure();
        return attempt;
    });
    EXPECT_TRUE(walk.finished || HasFailure()) << "the operation never stopped reaching the fault";
    EXPECT_GE(walk.injectedRuns, calls);
    // Faults that the operation absorbs (a short count, an interrupted call it repeats) need not
    // fail it; the others must have failed it at least once.
    const bool absorbable = row.error == "short" || row.error == "EINTR";
    if (!absorbable) {
        EXPECT_GT(walk.failedRuns, 0U) << "no injected " << row.error << " made the operation fail";
    }
}

std::vector<Row> Rows() {
    struct Error {
        const char* error;
        bool sticky;
    };
    const std::map<std::string, std::vector<Error>> errors = {
        {"open", {{"EIO", false}, {"ENOSPC", false}, {"EINTR", false}}},
        {"openread", {{"EIO", false}, {"EINTR", false}}},
        {"read", {{"EIO", false}, {"EINTR", false}, {"short", false}}},
        {"write",
         {{"EIO", false},
          {"ENOSPC", false},
          {"EINTR", false},
          {"short", false},
          {"ENOSPC", true},
          {"short", true},
          {"corrupt", false}}},
        {"splice",
         {{"EIO", false},
          {"ENOSPC", false},
          {"EINTR", false},
          {"short", false},
          {"ENOSPC", true},
          {"corrupt", false}}},
        {"fsync", {{"EIO", false}, {"ENOSPC", false}, {"EINTR", false}, {"EIO", true}}},
        {"close", {{"EIO", false}, {"EINTR", false}}},
        {"ftruncate", {{"EIO", false}}},
        {"rename", {{"EIO", false}, {"ENOSPC", false}}},
        {"renameat2", {{"EIO", false}, {"ENOSPC", false}, {"EINTR", false}, {"ENOSPC", true}}},
        {"link", {{"EIO", false}, {"ENOSPC", false}, {"EINTR", false}, {"ENOSPC", true}}},
        {"unlink", {{"EIO", false}, {"EINTR", false}, {"EIO", true}}},
    };
    struct Setting {
        const char* name;
        std::string deny;
        std::vector<std::string> families; // the kinds of call the operation makes so
    };
    struct Operation {
        const char* name;
        Op op;
        std::vector<Setting> settings;
    };
    // For the join, reading and writing through the buffer happen only where the kernel cannot
    // copy; the other calls are the same either way and are walked once.
    const std::vector<Operation> operations = {
        // The window's split writes the checksum file (its default), so it hashes what it copies
        // and copies through its buffer.
        {"SplitDelete",
         Op::SplitDelete,
         {{"Checksum", "", {"open", "openread", "read", "write", "fsync", "close", "renameat2", "unlink"}}}},
        // Over an older set the commit moves the older files aside, the new ones in, and removes
        // what it moved aside: the calls of that commit.
        {"SplitOverDelete",
         Op::SplitOverDelete,
         {{"Checksum", "", {"write", "fsync", "renameat2", "unlink"}}}},
        // The joined file's name is free: the join takes it with a move that never replaces.
        {"JoinDelete",
         Op::JoinDelete,
         {{"KernelCopy", "", {"open", "openread", "read", "splice", "fsync", "close", "renameat2", "unlink"}},
          {"BufferedCopy", "splice:EINVAL", {"read", "write"}}}},
        {"Replace",
         Op::Replace,
         {{"Renameat2", "", {"renameat2"}}, {"LinkUnlink", "renameat2:EINVAL", {"link", "unlink"}}}},
        {"Suffix",
         Op::Suffix,
         {{"Renameat2", "", {"renameat2"}}, {"LinkUnlink", "renameat2:EINVAL", {"link", "unlink"}}}},
        {"ReplaceChain",
         Op::ReplaceChain,
         {{"Renameat2", "", {"renameat2"}}, {"LinkUnlink", "renameat2:EINVAL", {"link", "unlink"}}}},
    };
    std::vector<Row> rows;
    for (const Operation& operation : operations) {
        for (const Setting& setting : operation.settings) {
            for (const std::string& family : setting.families) {
                for (const Error& e : errors.at(family)) {
                    rows.push_back(Row{std::string(operation.name) + "_" + setting.name + "_" + family + "_" +
                                           e.error + (e.sticky ? "_sticky" : ""),
                                       operation.op, setting.deny, family, e.error, e.sticky});
                }
            }
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Faults, WindowMatrix, ::testing::ValuesIn(Rows()), test::LabelName());

} // namespace
} // namespace quellmar::fault
