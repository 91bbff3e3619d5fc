// Shared helpers of the engine tests: a temporary directory per test, file contents, whole-folder
// snapshots, hand-made unit members, and a progress sink that records what the engine reports.
#pragma once

#include "engine/format/unitfile.h"
#include "engine/progress.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quellmar::test {

// A fresh directory per test, removed with everything in it afterwards.
class TempDirTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::vector<std::string> Entries() const { return test::Entries(dir_); }

    ScratchDir scratch_;
    fs::path dir_ = scratch_.Path();
};

inline void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

inline std::string ReadText(const std::string& path) {
    const Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

// Sets the length of `path` (cut or extended with zeros); 0, or the error's code.
inline int Truncate(const std::string& path, std::uint64_t size) {
    std::error_code ec;
    fs::resize_file(path, size, ec);
    return ec ? (ec.value() != 0 ? ec.value() : -1) : 0;
}

// Another name for the file `target`; 0, or the error's code.
inline int HardLink(const std::string& target, const std::string& link) {
    std::error_code ec;
    fs::create_hard_link(target, link, ec);
    return ec ? (ec.value() != 0 ? ec.value() : -1) : 0;
}

// Writes `text` over the bytes at `offset` of `path`, keeping its length, and moves its
// modification time a second on (as any later clock tick leaves it).
inline void RewriteInPlace(const std::string& path, std::uint64_t offset, const std::string& text) {
    const auto modified = fs::last_write_time(path);
    {
        std::fstream stream(fs::path(path), std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(stream) << path;
        stream.seekp(static_cast<std::streamoff>(offset));
        stream.write(text.data(), static_cast<std::streamsize>(text.size()));
        ASSERT_TRUE(stream.flush()) << path;
    }
    fs::last_write_time(path, modified + std::chrono::seconds(1));
}

// The bytes of a unit member: its header, then `payload`.
inline Bytes MemberBytes(std::uint8_t lastIndex, std::uint8_t index, const Bytes& payload) {
    const auto header = UnitHeader{lastIndex, index}.Encode();
    Bytes bytes(header.size() + payload.size());
    std::copy(header.begin(), header.end(), bytes.begin());
    std::copy(payload.begin(), payload.end(), bytes.begin() + static_cast<long>(header.size()));
    return bytes;
}

// What a folder holds, hidden names included: for each name its kind, permission bits, owner,
// and its bytes (a regular file) or target (a symbolic link). Two snapshots are equal only when
// nothing was added, removed, replaced by another kind or changed in content or permissions.
struct FileEntry {
    char kind = '?'; // 'f' file, 'd' directory, 'l' symbolic link, 'o' other
    unsigned mode = 0;
    unsigned uid = 0;
    unsigned gid = 0;
    Bytes bytes;
    std::string target;
    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};
using FolderSnapshot = std::map<std::string, FileEntry>;

inline void PrintTo(const FileEntry& e, std::ostream* os) {
    *os << e.kind << " mode " << std::oct << e.mode << std::dec << " owner " << e.uid << ":" << e.gid << " "
        << e.bytes.size() << " bytes";
    if (!e.target.empty()) {
        *os << " -> " << e.target;
    }
}

inline FolderSnapshot Snapshot(const fs::path& dir) {
    FolderSnapshot snapshot;
#if defined(_WIN32)
    // No owners here, and the permission bits only say whether the file is read-only.
    for (const auto& item : fs::directory_iterator(dir)) {
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(item.path(), ec);
        if (ec) {
            continue;
        }
        FileEntry e;
        e.mode = static_cast<unsigned>(st.permissions() & fs::perms::mask);
        if (fs::is_regular_file(st)) {
            e.kind = 'f';
            e.bytes = ReadFile(item.path());
        } else if (fs::is_directory(st)) {
            e.kind = 'd';
        } else if (fs::is_symlink(st)) {
            e.kind = 'l';
            e.mode = 0;
            e.target = fs::read_symlink(item.path(), ec).string();
        } else {
            e.kind = 'o';
        }
        snapshot[item.path().filename().string()] = std::move(e);
    }
    return snapshot;
#else
    for (const auto& item : fs::directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(item.path().c_str(), &st) != 0) {
            continue;
        }
        FileEntry e;
        e.mode = st.st_mode & 07777;
        e.uid = st.st_uid;
        e.gid = st.st_gid;
        if (S_ISREG(st.st_mode)) {
            e.kind = 'f';
            e.bytes = ReadFile(item.path());
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = 'd';
        } else if (S_ISLNK(st.st_mode)) {
            e.kind = 'l';
            e.mode = 0; // not meaningful for a link
            e.target = fs::read_symlink(item.path()).string();
        } else {
            e.kind = 'o';
        }
        snapshot[item.path().filename().string()] = std::move(e);
    }
    return snapshot;
#endif
}

// The names in `dir` that a run of the engine made for itself (temporaries and journals).
inline std::vector<std::string> RunFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const std::string& name : Entries(dir)) {
        if (name.rfind(".quellmar-", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

// Sources of these lengths split at these unit sizes: around the unit and the copy buffer's
// boundaries, the most members a set can have, and units of one and a half buffers.
struct SizeRow {
    const char* label;
    std::int64_t srcLen;
    std::int64_t unitSize;
};
inline constexpr std::int64_t kMiB = 1024 * 1024;
inline constexpr std::int64_t kBuf = 10 * kMiB; // the engine's largest copy buffer
inline const std::vector<SizeRow> kRoundTripSizes = {
    {"OneByte", 1, 1},
    {"UnitEqualsSource", 1000, 1000},
    {"Remainder", 250, 100},
    {"ExactMultiple", 300, 100},
    {"OneOverMultiple", 301, 100},
    {"OneUnderMultiple", 299, 100},
    {"MaximumMembers", 256 * 3, 3},
    {"UnitOneUnderBuffer", kBuf + 7, kBuf - 1},
    {"UnitEqualsBuffer", 2 * kBuf + 1, kBuf},
    {"UnitOneOverBuffer", 2 * kBuf + 5, kBuf + 1},
    {"UnitOfOneAndAHalfBuffers", 40 * kMiB, 15 * kMiB},
};

#if !defined(_WIN32)
// Runs `argv` (no shell: names pass as they are) in the folder `dir` and returns what it wrote
// to its standard output; `status` gets its exit status (-1 when it did not exit normally).
inline std::string Capture(const std::vector<std::string>& argv, const std::string& dir, int& status) {
    status = -1;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        if (::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int raw = 0;
    if (pid > 0 && ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) {
        status = WEXITSTATUS(raw);
    }
    return out;
}

// The SHA-256 of the file `path` in hex, as the standard tool computes it (not the engine).
inline std::string Sha256sumOf(const std::string& path) {
    int status = 0;
    const std::string out = Capture({"sha256sum", "--", path}, "/", status);
    return status == 0 && out.size() >= 64 ? out.substr(0, 64) : std::string("sha256sum failed");
}
#else
// The SHA-256 of the file `path` in hex, as the system's own hashing computes it (not the engine).
inline std::string Sha256sumOf(const std::string& path) {
    return SystemSha256(path);
}
#endif

// The member lines of the set with base path `base` that a split of `sourceLength` bytes in units
// of `unitSize` writes into its checksum file after the joined file's line: the shape comment, then
// each member file's digest (as the standard tool computes it from the file on disk) and name.
inline std::string SetLinesOf(const std::string& base, std::uint64_t sourceLength, std::uint64_t unitSize) {
    const std::uint64_t last = (sourceLength - 1) / unitSize;
    std::string text = "# quellmar-set source-length=" + std::to_string(sourceLength) +
                       " unit-size=" + std::to_string(unitSize) + " last-index=" + std::to_string(last) +
                       "\n";
    for (std::uint64_t i = 0; i <= last; ++i) {
        const std::string member = MemberPath(base, i);
        text += Sha256sumOf(member) + "  " + member.substr(member.find_last_of("/\\") + 1) + "\n";
    }
    return text;
}

#if !defined(_WIN32)
// Runs `body` while the files the process writes may not grow past `limit` bytes (the soft limit of
// RLIMIT_FSIZE; the hard one stays, so that the limit can be lifted again afterwards), with SIGXFSZ
// ignored as every front end of the engine ignores it; its value, or 1000 when the limit cannot be
// set. In the test's own process: a child per limit would cost a fork each, dear under the
// sanitizers where walks go through every byte.
inline int WithFileSizeLimit(std::uint64_t limit, const std::function<int()>& body) {
    rlimit before{};
    if (::getrlimit(RLIMIT_FSIZE, &before) != 0 ||
        (before.rlim_max != RLIM_INFINITY && before.rlim_max < limit)) {
        return 1000;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    if (::sigaction(SIGXFSZ, &ignore, &previous) != 0) {
        return 1000;
    }
    const rlimit limited{static_cast<rlim_t>(limit), before.rlim_max};
    int result = 1000;
    if (::setrlimit(RLIMIT_FSIZE, &limited) == 0) {
        result = body();
        if (::setrlimit(RLIMIT_FSIZE, &before) != 0) {
            ADD_FAILURE() << "the file-size limit could not be lifted again";
        }
    }
    ::sigaction(SIGXFSZ, &previous, nullptr);
    return result;
}
#endif

// Rows of parameterised tests are structs whose first field is `const char* label`: the label
// names the row and is what GoogleTest prints for it.
template <class Row>
requires requires(const Row& r) {
    r.label;
}
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.label;
}

// Names the rows of a parameterised test after their `label` field.
struct LabelName {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& row) const {
        return row.param.label;
    }
};

// Records every progress call in order, and runs optional hooks from Advance and from a phase
// change. The engine calls them on the thread that runs the operation, so a hook may change files
// or set the cancel flag exactly between two buffers.
class RecordingProgress : public IProgress {
public:
    struct Event {
        enum class Kind { Begin, Phase, Advance, End };
        Kind kind;
        std::uint64_t value = 0; // Begin: the total; Advance: bytes done
        Phase phase = Phase::Copy;
    };

    void Begin(std::uint64_t all) override {
        events.push_back({Event::Kind::Begin, all, Phase::Copy});
        total = all;
    }
    void SetPhase(Phase phase) override {
        events.push_back({Event::Kind::Phase, 0, phase});
        if (onPhase) {
            onPhase(phase);
        }
    }
    void SetStep(const PhaseStep& step) override {
        steps.push_back(step);
        IProgress::SetStep(step);
    }
    void Advance(std::uint64_t done) override {
        events.push_back({Event::Kind::Advance, done, Phase::Copy});
        stepOfAdvance.push_back(steps.empty() ? -1 : static_cast<int>(steps.size()) - 1);
        ++advances;
        if (onAdvance) {
            onAdvance(advances, done);
        }
    }
    void End() override { events.push_back({Event::Kind::End, 0, Phase::Copy}); }

    void Clear() {
        events.clear();
        steps.clear();
        stepOfAdvance.clear();
        advances = 0;
        total = 0;
    }
    int Count(Event::Kind kind) const {
        return static_cast<int>(
            std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.kind == kind; }));
    }
    std::vector<std::uint64_t> Done() const {
        std::vector<std::uint64_t> done;
        for (const Event& e : events) {
            if (e.kind == Event::Kind::Advance) {
                done.push_back(e.value);
            }
        }
        return done;
    }
    std::vector<Phase> Phases() const {
        std::vector<Phase> phases;
        for (const Event& e : events) {
            if (e.kind == Event::Kind::Phase) {
                phases.push_back(e.phase);
            }
        }
        return phases;
    }

    std::vector<Event> events;
    std::vector<PhaseStep> steps;   // every step begun, in order
    std::vector<int> stepOfAdvance; // for each Advance, the index in `steps` of the step under way
    std::uint64_t total = 0;        // from the last Begin
    int advances = 0;               // Advance calls so far
    // Called from Advance with the number of that call (from 1) and the bytes done.
    std::function<void(int, std::uint64_t)> onAdvance;
    std::function<void(Phase)> onPhase;
};

} // namespace quellmar::test
