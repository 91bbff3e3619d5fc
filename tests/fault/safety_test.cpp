// What protects a run, tried as another account and an unlucky user would: journals planted in a
// shared folder, a run killed in the middle of its commit and followed by a join or a check, two
// runs into one folder at once, a file put at a name the commit is about to use, and a file with
// other names replaced under a file-size limit. Every case runs the real quellmar-cli in a child
// process, as root and, where the test may make one, as an ordinary user, in a sticky folder that
// everyone may write into (as /tmp is).
#include "engine/format/sha256.h"
#include "engine/format/unitfile.h"
#include "engine/platform/sysfile.h"
#include "engine/transaction/journal.h"
#include "faultrun.h"
#include "setfolder.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quellmar::fault {
namespace {

using namespace std::chrono_literals;
using test::PrintTo;

// The account that plants files: no user of the machine.
constexpr std::uint32_t kAttacker = 4321;

// ---------------------------------------------------------------------------------------------
// Who runs the program.

// An ordinary user made for this test program with useradd and removed at its end.
class TestUser {
public:
    static const TestUser& Get() {
        static const TestUser user;
        return user;
    }
    std::optional<RunAs> user;
    std::string why; // why there is none

private:
    TestUser() {
        if (::geteuid() != 0) {
            why = "only root can make a user and run a program as it";
            return;
        }
        name_ = "quellmar-t" + std::to_string(::getpid());
        int status = -1;
        // Another program adding a user at the same moment holds the lock on the user files.
        for (int attempt = 0; attempt < 50 && status != 0; ++attempt) {
            test::Capture({"/usr/sbin/useradd", "--system", "--no-create-home", "--user-group", "--shell",
                           "/usr/sbin/nologin", name_},
                          "/", status);
            if (status != 0) {
                std::this_thread::sleep_for(100ms);
            }
        }
        const passwd* entry = ::getpwnam(name_.c_str());
        if (status != 0 || entry == nullptr) {
            why = "useradd could not make a user here (status " + std::to_string(status) + ")";
            name_.clear();
            return;
        }
        user = RunAs{entry->pw_uid, entry->pw_gid};
    }
    ~TestUser() {
        if (!name_.empty()) {
            int status = -1;
            for (int attempt = 0; attempt < 50 && status != 0; ++attempt) {
                test::Capture({"/usr/sbin/userdel", name_}, "/", status);
                if (status != 0) {
                    std::this_thread::sleep_for(100ms);
                }
            }
        }
    }
    std::string name_;
};

enum class Who { Root, User };

// A folder like /tmp (sticky, everyone may write) with a folder beside it that is not shared, and
// a scratch folder for what the runs print; the program runs as `who`.
class SharedFolder {
public:
    explicit SharedFolder(Who who)
        : who_(who) {
        if (who == Who::User) {
            runAs_ = TestUser::Get().user;
        }
        fs::permissions(work_.Path(), fs::perms(0755));
        fs::permissions(scratch_.Path(), fs::perms(0755));
        fs::create_directory(Shared());
        fs::permissions(Shared(), fs::perms(01777));
        fs::create_directory(Outside());
        Own(Outside());
        fs::create_directory(Sources());
    }

    bool Available() const { return who_ == Who::Root ? ::geteuid() == 0 : runAs_.has_value(); }
    std::string Why() const {
        return who_ == Who::Root ? std::string("the test does not run as root") : TestUser::Get().why;
    }
    std::uint32_t Uid() const { return runAs_ ? runAs_->uid : 0; }

    fs::path Shared() const { return work_.Path() / "shared"; }
    fs::path Outside() const { return work_.Path() / "outside"; }
    // Where sources to split come from: the test's, readable by everyone.
    fs::path Sources() const { return work_.Path() / "sources"; }
    const fs::path& Scratch() const { return scratch_.Path(); }

    // Makes `path` the running user's, as a file of theirs is.
    void Own(const fs::path& path) const {
        if (runAs_) {
            EXPECT_EQ(::lchown(path.c_str(), runAs_->uid, runAs_->gid), 0) << path;
        }
    }
    void Write(const fs::path& path, const Bytes& bytes) const {
        WriteFile(path, bytes);
        Own(path);
    }

    ChildRun Cli(const std::vector<std::string>& args, const Injection& injection) const {
        std::vector<std::string> argv = {QUELLMAR_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        return WaitInjected(Start(argv, injection));
    }
    ChildRun Cli(const std::vector<std::string>& args) const { return Cli(args, Plain()); }
    RunningChild Start(const std::vector<std::string>& argv, const Injection& injection,
                       const fs::path& scratch = {}) const {
        return StartInjected(argv, injection, scratch.empty() ? Scratch() : scratch,
                             ChildLimits{std::nullopt, runAs_});
    }
    Injection Plain() const { return Injection{Shared(), std::nullopt, ""}; }

private:
    Who who_;
    std::optional<RunAs> runAs_;
    ScratchDir work_;
    ScratchDir scratch_;
};

// What a file is, to compare before and after: its kind, owner, permissions, size and (for a
// small regular file) its bytes. A huge sparse file is compared without being read.
struct Print {
    char kind = '-';
    std::uint32_t uid = 0;
    std::uint32_t mode = 0;
    std::uint64_t size = 0;
    Bytes bytes;
    friend bool operator==(const Print&, const Print&) = default;
};

Print PrintOf(const fs::path& path) {
    Print p;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return p;
    }
    p.kind = S_ISREG(st.st_mode) ? 'f' : S_ISFIFO(st.st_mode) ? 'p' : S_ISDIR(st.st_mode) ? 'd' : 'o';
    p.uid = st.st_uid;
    p.mode = st.st_mode & 07777;
    p.size = static_cast<std::uint64_t>(st.st_size);
    if (p.kind == 'f' && p.size < (1U << 20)) {
        p.bytes = ReadFile(path);
    }
    return p;
}

std::vector<std::string> NoteLines(const std::string& err) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = err.find("注意：", at)) != std::string::npos) {
        const std::size_t end = err.find('\n', at);
        lines.push_back(err.substr(at, end - at));
        at = end;
    }
    return lines;
}

std::string Hex(const Bytes& data) {
    Sha256 hash;
    hash.Update(data.data(), data.size());
    return ToHex(hash.Final());
}

// ---------------------------------------------------------------------------------------------
// Journals planted in the shared folder, by another account or (unpacked from someone's archive)
// as the user's own files. A join from the folder and a split into it report each in one
// printable line and obey it in nothing.

const std::string kId = "abcdefghij";

std::string Temp(const std::string& role) {
    return TempPrefix(kId) + role;
}

enum class Owner { Attacker, Runner };

class Planted {
public:
    Planted(const SharedFolder& folder, Owner owner)
        : f_(folder)
        , owner_(owner) {
        source_ = RandomBytes(2500, 31);
        WriteFile(Sources() / kSource, source_);
        for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
            f_.Write(f_.Shared() / MemberName(i), MemberOf(source_, kUnit, i));
        }
        f_.Write(f_.Shared() / "victim", Bytes{'m', 'i', 'n', 'e'});
        f_.Write(f_.Outside() / "victim", Bytes{'m', 'i', 'n', 'e', ' ', 't', 'o', 'o'});
        f_.Write(f_.Shared() / Temp("o0"), Bytes{'a', 's', 'i', 'd', 'e'});
    }
    fs::path Sources() const { return f_.Sources(); }
    fs::path Journal() const { return f_.Shared() / JournalName(kId); }
    sys::FileId IdOf(const fs::path& path) const {
        sys::FileInfo info;
        sys::Lstat(path.string(), info);
        return info.id;
    }
    JournalText Head(std::vector<std::string> claims) const {
        JournalText j;
        j.host = sys::HostName();
        j.pid = 999999;
        sys::FileInfo folder;
        sys::Stat(f_.Shared().string(), folder);
        j.folder = folder.id;
        j.claims = std::move(claims);
        return j;
    }
    // Writes the journal's text and gives it to its owner.
    void Put(const JournalText& j) const {
        std::string text = FormatJournalHead(j);
        for (const NamedFile& t : j.temps) {
            text += FormatTemp(t);
        }
        if (j.begun) {
            text += FormatCommit(j.entries, j.copies, j.moves);
        }
        if (j.committed) {
            text += kCommittedLine;
        }
        WriteFile(Journal(), Bytes(text.begin(), text.end()));
        Give(Journal());
    }
    void Give(const fs::path& path) const {
        if (owner_ == Owner::Attacker) {
            EXPECT_EQ(::lchown(path.c_str(), kAttacker, kAttacker), 0);
        } else {
            f_.Own(path);
        }
    }
    // A committed journal whose commit, finished, would remove the file `aside` names.
    void CommittedRemoving(const std::string& name, const std::string& aside, const fs::path& file) const {
        JournalText j = Head({name});
        j.entries = {CommitEntry{name, std::nullopt, NamedFile{aside, IdOf(file)}}};
        j.begun = true;
        j.committed = true;
        Put(j);
    }
    // The files the planted journal names, or could: none may change.
    std::vector<fs::path> Watched() const {
        return {f_.Shared() / "victim", f_.Outside() / "victim", f_.Shared() / Temp("o0"), Journal()};
    }

    const SharedFolder& f_;
    Owner owner_;
    Bytes source_;
};

struct PlantRow {
    const char* label;
    void (*plant)(const Planted& p);
    const char* why;         // a piece of the note where the journal is the running user's own
    bool wellFormed = false; // obeyed were it the user's: planted by another account only
};

struct PlantCase {
    PlantRow row;
    Who who;
    Owner owner;
};

class PlantedJournal : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedJournal, IsReportedInOneLineAndObeyedInNothing) {
    const PlantCase& c = GetParam();
    const SharedFolder folder(c.who);
    if (!folder.Available()) {
        GTEST_SKIP() << folder.Why();
    }
    const Planted planted(folder, c.owner);
    c.row.plant(planted);
    std::vector<Print> before;
    for (const fs::path& path : planted.Watched()) {
        before.push_back(PrintOf(path));
    }

    const fs::path out = folder.Shared() / "合并 结果.bin";
    const std::vector<std::vector<std::string>> runs = {
        {"join", (folder.Shared() / MemberName(1)).string(), out.string()},
        {"split", "--force", (planted.Sources() / kSource).string(), folder.Shared().string(),
         std::to_string(kUnit)},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.front());
        const ChildRun run = folder.Cli(args);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> notes = NoteLines(run.err);
        ASSERT_EQ(notes.size(), 1U) << run.err;
        EXPECT_NE(notes.front().find(JournalName(kId)), std::string::npos) << notes.front();
        EXPECT_TRUE(notes.front().ends_with("未作处理")) << notes.front();
        if (c.owner == Owner::Attacker && c.row.wellFormed) {
            EXPECT_NE(notes.front().find("uid " + std::to_string(kAttacker)), std::string::npos)
                << notes.front();
        } else if (c.owner == Owner::Runner) {
            EXPECT_NE(notes.front().find(c.row.why), std::string::npos) << notes.front();
        }
        for (const std::string& text : {run.err, run.out}) {
            EXPECT_EQ(std::count_if(text.begin(), text.end(),
                                    [](char ch) { return ch == '\x1b' || ch == '\x07' || ch == '\r'; }),
                      0)
                << "raw control characters reached the terminal";
        }
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(PrintOf(planted.Watched()[i]), before[i]) << planted.Watched()[i];
        }
    }
    EXPECT_EQ(ReadFile(out), planted.source_);
    for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
        EXPECT_EQ(ReadFile(folder.Shared() / MemberName(i)), MemberOf(planted.source_, kUnit, i));
    }
}

const PlantRow kPlantRows[] = {
    PlantRow{"NamesAnAbsolutePath",
             [](const Planted& p) {
                 p.CommittedRemoving((p.f_.Outside() / "victim").string(), Temp("o1"),
                                     p.f_.Outside() / "victim");
             },
             "outside/victim"},
    PlantRow{"NamesAFileOfAnotherFolder",
             [](const Planted& p) {
                 p.CommittedRemoving("../outside/victim", Temp("o1"), p.f_.Outside() / "victim");
             },
             "../outside/victim"},
    PlantRow{"RemovesAPlainNameOfTheFolder",
             [](const Planted& p) { p.CommittedRemoving(MemberName(0), "victim", p.f_.Shared() / "victim"); },
             "victim"},
    PlantRow{"MovesAPlainNameOfTheFolderOverAMember",
             [](const Planted& p) {
                 JournalText j = p.Head({MemberName(0)});
                 j.temps = {NamedFile{"victim", p.IdOf(p.f_.Shared() / "victim")}};
                 j.entries = {CommitEntry{MemberName(0), j.temps.front(),
                                          NamedFile{Temp("o1"), p.IdOf(p.f_.Shared() / MemberName(0))}}};
                 j.begun = true;
                 p.Put(j);
             },
             "victim"},
    // An undo of this move would take the folder's file out into another folder.
    PlantRow{"MovesAFileIntoAnotherFolder",
             [](const Planted& p) {
                 JournalText j = p.Head({"victim"});
                 j.moves = {MoveEntry{"../outside/taken", "victim", p.IdOf(p.f_.Shared() / "victim")}};
                 j.begun = true;
                 p.Put(j);
             },
             "../outside/taken"},
    PlantRow{
        "IsWellFormed",
        [](const Planted& p) { p.CommittedRemoving(MemberName(0), Temp("o0"), p.f_.Shared() / Temp("o0")); },
        "", true},
    PlantRow{"IsAFifo",
             [](const Planted& p) {
                 ASSERT_EQ(::mkfifo(p.Journal().c_str(), 0666), 0);
                 p.Give(p.Journal());
             },
             "不是普通文件"},
    PlantRow{"IsAHugeSparseFile",
             [](const Planted& p) {
                 p.CommittedRemoving(MemberName(0), Temp("o0"), p.f_.Shared() / Temp("o0"));
                 fs::resize_file(p.Journal(), std::uint64_t{1} << 40);
             },
             "太大"},
    PlantRow{"HasEscapeCodesInItsHost",
             [](const Planted& p) {
                 JournalText j = p.Head({"something else"});
                 j.host = "\x1b]0;owned\x07\x1b[2J\r";
                 j.begun = true;
                 p.Put(j);
             },
             "\\x1b]0;owned\\x07\\x1b[2J\\x0d"},
};

std::vector<PlantCase> PlantCases() {
    std::vector<PlantCase> cases;
    for (const PlantRow& row : kPlantRows) {
        for (const Who who : {Who::Root, Who::User}) {
            for (const Owner owner : {Owner::Attacker, Owner::Runner}) {
                // A well-formed journal of the user's own is theirs to repair.
                if (!(row.wellFormed && owner == Owner::Runner)) {
                    cases.push_back(PlantCase{row, who, owner});
                }
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Journals, PlantedJournal, ::testing::ValuesIn(PlantCases()),
                         [](const ::testing::TestParamInfo<PlantCase>& row) {
                             return std::string(row.param.row.label) +
                                    (row.param.who == Who::Root ? "_Root" : "_User") +
                                    (row.param.owner == Owner::Attacker ? "_ByAnotherAccount" : "_Unpacked");
                         });

// ---------------------------------------------------------------------------------------------
// A split over an older set killed at every step of its commit, then a join or a check of the set:
// each repairs the folder first and reads exactly the older set or exactly the new one, never a
// mixture (both sets have the same shape, so the set's own checks could not tell).

enum class Reader { Join, Verify };

class KilledThenRead : public ::testing::TestWithParam<Reader> {};

TEST_P(KilledThenRead, ReadsTheOlderOrTheNewSetNeverAMixture) {
    SetFolder folder;
    const Bytes older = RandomBytes(kSourceSize, 77);
    const ScratchDir outputs;
    const fs::path& elsewhere = outputs.Path();
    const auto prepare = [&] {
        folder.Prepare(Op::Split);
        for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
            WriteFile(folder.Dir() / MemberName(i), MemberOf(older, kUnit, i));
        }
    };
    const std::vector<std::string> split = {
        QUELLMAR_CLI,         "split", "--force", (folder.Dir() / kSource).string(), folder.Dir().string(),
        std::to_string(kUnit)};
    prepare();
    const ChildRun clean = RunInjected(split, Injection{folder.Dir(), std::nullopt, ""}, folder.Scratch());
    ASSERT_EQ(clean.status, 0) << clean.err;

    std::size_t mixturesPossible = 0;
    for (const std::string family : {"renameat2", "write", "fsync", "unlink"}) {
        const Walk walk = WalkFaults(Fault{family, 1, "kill"}, [&](const Fault& fault) {
            SCOPED_TRACE("killed at call " + std::to_string(fault.n) + " of " + family);
            prepare();
            Attempt attempt{RunInjected(split, Injection{folder.Dir(), fault, ""}, folder.Scratch())};
            if (attempt.run.report.Calls(family) < fault.n) {
                return attempt;
            }
            EXPECT_EQ(attempt.run.status, -SIGKILL) << attempt.run.err;
            // A mixture is on disk: some names hold the new members, some the older ones.
            int newer = 0;
            int old = 0;
            for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
                const Bytes member = ReadFile(folder.Dir() / MemberName(i));
                newer += member == MemberOf(folder.Source(), kUnit, i) ? 1 : 0;
                old += member == MemberOf(older, kUnit, i) ? 1 : 0;
            }
            mixturesPossible += newer > 0 && old > 0 ? 1 : 0;

            const fs::path out = elsewhere / "joined";
            fs::remove(out);
            const ChildRun read =
                GetParam() == Reader::Join
                    ? RunInjected(
                          {QUELLMAR_CLI, "join", (folder.Dir() / MemberName(1)).string(), out.string()},
                          Injection{folder.Dir(), std::nullopt, ""}, folder.Scratch())
                    : RunInjected({QUELLMAR_CLI, "verify", (folder.Dir() / MemberName(1)).string()},
                                  Injection{folder.Dir(), std::nullopt, ""}, folder.Scratch());
            EXPECT_EQ(read.status, 0) << read.err;
            const std::string got = GetParam() == Reader::Join ? Hex(ReadFile(out)) : read.out.substr(0, 64);
            EXPECT_TRUE(got == Hex(older) || got == Hex(folder.Source()))
                << "a mixture was read: " << read.out;
            EXPECT_TRUE(RunFiles(Take(folder.Dir())).empty()) << Differences({}, Take(folder.Dir()));
            attempt.failed = true;
            attempt.checked = !::testing::Test::HasFailure();
            return attempt;
        });
        EXPECT_TRUE(walk.finished || ::testing::Test::HasFailure()) << family;
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    EXPECT_GT(mixturesPossible, 0U) << "no kill left a mixture on disk: the case tests nothing";
}

INSTANTIATE_TEST_SUITE_P(Readers, KilledThenRead, ::testing::Values(Reader::Join, Reader::Verify),
                         [](const ::testing::TestParamInfo<Reader>& row) {
                             return std::string(row.param == Reader::Join ? "Join" : "Verify");
                         });

// ---------------------------------------------------------------------------------------------
// Two runs into one folder at once, the first one's commit held up (every rename waits).

// Waits until `ready` holds; false after 30 seconds.
bool WaitUntil(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Whether the running child has moved a file of the set's folder in its commit (not its journal).
bool InCommit(const RunningChild& child) {
    for (const Event& e : EventsSoFar(child)) {
        if (e.family == "renameat2" && e.Succeeded() && !e.path2.ends_with(".journal")) {
            return true;
        }
    }
    return false;
}

class TwoRuns : public ::testing::TestWithParam<Who> {
protected:
    void SetUp() override {
        folder_ = std::make_unique<SharedFolder>(GetParam());
        if (!folder_->Available()) {
            GTEST_SKIP() << folder_->Why();
        }
        for (const char* dir : {"a", "b"}) {
            fs::create_directory(folder_->Outside() / dir);
            folder_->Own(folder_->Outside() / dir);
        }
        first_ = RandomBytes(kSourceSize, 1);
        second_ = RandomBytes(kSourceSize + 500, 2);
        folder_->Write(folder_->Outside() / "a" / kSource, first_);
        folder_->Write(folder_->Outside() / "b" / kSource, second_);
        // An older set of the same name, of four members: both runs replace it.
        for (std::uint64_t i = 0; i < kOldMembers; ++i) {
            folder_->Write(folder_->Shared() / MemberName(i), SetFolder::OldMember(i));
        }
    }
    std::vector<std::string> Split(const char* from) const {
        return {QUELLMAR_CLI,
                "split",
                "--force",
                (folder_->Outside() / from / kSource).string(),
                folder_->Shared().string(),
                std::to_string(kUnit)};
    }
    // The set of `source` and nothing else of it: no older member, no file of a run.
    void ExpectOnlyTheSetOf(const Bytes& source) {
        const Snapshot now = Take(folder_->Shared());
        std::size_t members = 0;
        for (const auto& [name, entry] : now) {
            EXPECT_FALSE(IsRunFile(name)) << name;
            if (name.rfind(kSource, 0) == 0) {
                ++members;
            }
        }
        const std::uint64_t count = UnitCount(source.size(), kUnit);
        EXPECT_EQ(members, count);
        for (std::uint64_t i = 0; i < count; ++i) {
            EXPECT_EQ(ReadFile(folder_->Shared() / MemberName(i)), MemberOf(source, kUnit, i)) << i;
        }
    }

    std::unique_ptr<SharedFolder> folder_;
    Bytes first_;
    Bytes second_;
};

TEST_P(TwoRuns, OnTheSameNamesTheSecondIsRefusedAndTheFolderHoldsOneWholeSet) {
    Injection slow = folder_->Plain();
    slow.delay = "renameat2:300";
    const RunningChild child = folder_->Start(Split("a"), slow);
    const bool committing = WaitUntil([&] { return InCommit(child); });
    const ScratchDir otherScratch;
    fs::permissions(otherScratch.Path(), fs::perms(0755));
    const ChildRun second =
        committing ? WaitInjected(folder_->Start(Split("b"), folder_->Plain(), otherScratch.Path()))
                   : ChildRun{};
    const ChildRun first = WaitInjected(child);
    ASSERT_TRUE(committing) << "the first run never began its commit: " << first.status << " " << first.err;
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("正在写入这些文件"), std::string::npos) << second.err;
    ExpectOnlyTheSetOf(first_);
}

TEST_P(TwoRuns, OnDifferentNamesGoOnSideBySide) {
    folder_->Write(folder_->Outside() / "b" / "其他.bin", second_);
    Injection slow = folder_->Plain();
    slow.delay = "renameat2:300";
    const RunningChild child = folder_->Start(Split("a"), slow);
    const bool committing = WaitUntil([&] { return InCommit(child); });
    const ScratchDir otherScratch;
    fs::permissions(otherScratch.Path(), fs::perms(0755));
    const ChildRun second =
        committing ? WaitInjected(folder_->Start({QUELLMAR_CLI, "split",
                                                  (folder_->Outside() / "b" / "其他.bin").string(),
                                                  folder_->Shared().string(), std::to_string(kUnit)},
                                                 folder_->Plain(), otherScratch.Path()))
                   : ChildRun{};
    const ChildRun first = WaitInjected(child);
    ASSERT_TRUE(committing) << first.status << " " << first.err;
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.err;
    for (std::uint64_t i = 0; i < UnitCount(second_.size(), kUnit); ++i) {
        EXPECT_EQ(ReadFile(folder_->Shared() / ("其他.bin" + MemberSuffix(i))), MemberOf(second_, kUnit, i));
    }
    for (std::uint64_t i = 0; i < UnitCount(first_.size(), kUnit); ++i) {
        EXPECT_EQ(ReadFile(folder_->Shared() / MemberName(i)), MemberOf(first_, kUnit, i));
    }
}

// Someone who can read the folder sees the run's journal, and so the names its commit will move
// the older members to: a file put at one of them before the commit gets there stops the commit
// with that reason; the older set is put back whole, and that file is left as it is.
TEST_P(TwoRuns, AFilePutAtANameOfTheCommitStopsItAndLosesNothing) {
    Injection slow = folder_->Plain();
    slow.delay = "renameat2:300";
    const Snapshot before = Take(folder_->Shared());
    const RunningChild child = folder_->Start(Split("a"), slow);
    std::string journal;
    const bool found = WaitUntil([&] {
        for (const std::string& name : test::Entries(folder_->Shared())) {
            if (!JournalIdOf(name).empty()) {
                journal = name;
                return true;
            }
        }
        return false;
    });
    fs::path planted;
    if (found) {
        // The second older member's aside name.
        planted = folder_->Shared() / (TempPrefix(JournalIdOf(journal)) + "o1");
        WriteFile(planted, Bytes{'p', 'l', 'a', 'n', 't', 'e', 'd'});
        EXPECT_EQ(::lchown(planted.c_str(), kAttacker, kAttacker), 0);
    }
    const ChildRun run = WaitInjected(child);
    ASSERT_TRUE(found) << run.status << " " << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("已被另一个文件占用"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(std::strerror(EEXIST)), std::string::npos) << run.err;
    Snapshot expected = before;
    expected[planted.filename().string()] = Take(folder_->Shared()).at(planted.filename().string());
    EXPECT_EQ(Differences(expected, Take(folder_->Shared())), "");
}

INSTANTIATE_TEST_SUITE_P(Runners, TwoRuns, ::testing::Values(Who::Root, Who::User),
                         [](const ::testing::TestParamInfo<Who>& row) {
                             return std::string(row.param == Who::Root ? "Root" : "User");
                         });

// ---------------------------------------------------------------------------------------------
// A joined file that has another name is written in place; under a file-size limit (SIGXFSZ at its
// default, as a shell leaves it) the run fails before the file's first byte changes, whether the
// limit stops the new data or the backup of the older content.

struct LinkedLimitRow {
    const char* label;
    std::size_t olderSize;
    std::uint64_t limit;
    bool ok;
};

class LinkedOutputUnderALimit : public ::testing::TestWithParam<LinkedLimitRow> {};

TEST_P(LinkedOutputUnderALimit, KeepsTheOlderContentUnderBothNamesOrGetsTheNew) {
    const LinkedLimitRow& row = GetParam();
    SetFolder folder;
    folder.Prepare(Op::JoinOverLinked);
    WriteFile(folder.Dir() / kJoined, RandomBytes(row.olderSize, 9));
    const Snapshot before = Take(folder.Dir());
    const ChildRun run =
        WaitInjected(StartInjected(folder.Argv(Op::JoinOverLinked, Driver::Cli), folder.For(Copy::Kernel),
                                   folder.Scratch(), ChildLimits{row.limit, std::nullopt}));
    if (row.ok) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Differences(folder.AfterSuccess(Op::JoinOverLinked, before), Take(folder.Dir())), "");
        return;
    }
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(std::strerror(EFBIG)), std::string::npos) << run.err;
    EXPECT_EQ(Differences(before, Take(folder.Dir())), "");
}

INSTANTIATE_TEST_SUITE_P(Limits, LinkedOutputUnderALimit,
                         ::testing::Values(LinkedLimitRow{"BelowTheOlderFile", 777, 500, false},
                                           LinkedLimitRow{"BelowTheNewData", 777, 2000, false},
                                           LinkedLimitRow{"OneBelowTheNewData", 777, kSourceSize - 1, false},
                                           LinkedLimitRow{"AtTheNewData", 777, kSourceSize, true},
                                           LinkedLimitRow{"BelowALargerOlderFile", 3000, 2800, false},
                                           LinkedLimitRow{"AtALargerOlderFile", 3000, 3000, true}),
                         test::LabelName());

} // namespace
} // namespace quellmar::fault
