// The folder that the fault tests of split, join and verify start from, the command lines they run
// there (through the engine's fault_driver or through quellmar-cli), and what the folder holds after
// a run that succeeded.
//
// The folder holds a source of 2500 bytes, split in units of 1000 (three members, the last one
// short), under a name with Chinese characters and a space, and an unrelated file. A join starts
// from the set the source splits into and joins it from its middle member, which it reads twice; a
// split over an older set finds an older set of four members of the same name with its checksum
// file; a join over an older file finds an older file at its output; a check of the set finds the
// set with its checksum file. The command line needs --force for what replaces older files.
#pragma once

#include "engine/format/sha256.h"
#include "engine/format/unitfile.h"
#include "faultrun.h"

#include <optional>
#include <string>
#include <vector>

namespace quellmar::fault {

enum class Op { Split, SplitOverOld, Join, JoinOverOld, JoinOverLinked, Verify };
enum class Driver { Engine, Cli };
enum class Copy { Kernel, Buffered };

inline constexpr const char* kSource = "数据 文件.bin";
inline constexpr std::size_t kSourceSize = 2500;
inline constexpr std::uint64_t kUnit = 1000;
inline constexpr std::uint64_t kLastIndex = 2;
inline constexpr std::uint64_t kOldMembers = 4;
inline constexpr const char* kJoined = "合并 结果.bin";
inline constexpr const char* kLinked = "结果的另一个名称";
inline constexpr const char* kOther = "other.txt";

inline std::string MemberName(std::uint64_t i) {
    return std::string(kSource) + MemberSuffix(i);
}

inline std::string ChecksumName() {
    return std::string(kSource) + ".sha256";
}

inline bool IsSplit(Op op) {
    return op == Op::Split || op == Op::SplitOverOld;
}

// Whether `name` is one that a run of the program makes for itself (a temporary or a journal).
inline bool IsRunFile(const std::string& name) {
    return name.rfind(".quellmar-", 0) == 0;
}

// The names in `snapshot` that runs of the program made for themselves.
inline std::vector<std::string> RunFiles(const Snapshot& snapshot) {
    std::vector<std::string> names;
    for (const auto& [name, entry] : snapshot) {
        if (IsRunFile(name)) {
            names.push_back(name);
        }
    }
    return names;
}

// `snapshot` without the names runs of the program made for themselves.
inline Snapshot WithoutRunFiles(Snapshot snapshot) {
    std::erase_if(snapshot, [](const auto& item) { return IsRunFile(item.first); });
    return snapshot;
}

inline Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

class SetFolder {
public:
    SetFolder()
        : dir_(work_.Path() / "files")
        , source_(RandomBytes(kSourceSize, 11)) {}

    const fs::path& Dir() const { return dir_; }
    const Bytes& Source() const { return source_; }
    // Where the runs' output and logs go; never under Dir().
    const fs::path& Scratch() const { return scratch_.Path(); }

    // Member `i` of the older set of the same name (four members of 596 bytes).
    static Bytes OldMember(std::uint64_t i) {
        return MemberBytes(static_cast<std::uint8_t>(kOldMembers - 1), static_cast<std::uint8_t>(i),
                           RandomBytes(596, static_cast<std::uint32_t>(40 + i)));
    }

    // The checksum file of the source's data, as a split with --checksum writes it: the source's
    // line, the set's shape and a line per member.
    Bytes ChecksumFile() const { return ChecksumFileOf(source_, kUnit, kSource); }

    // Removes whatever a run left and puts the files `op` starts from in place.
    void Prepare(Op op) const {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        WriteFile(dir_ / kSource, source_);
        WriteFile(dir_ / kOther, Bytes{'k', 'e', 'e', 'p', '\n'});
        if (!IsSplit(op)) {
            for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
                WriteFile(dir_ / MemberName(i), MemberOf(source_, kUnit, i));
            }
        }
        if (op == Op::Verify) {
            WriteFile(dir_ / ChecksumName(), ChecksumFile());
        }
        if (op == Op::SplitOverOld) {
            for (std::uint64_t i = 0; i < kOldMembers; ++i) {
                WriteFile(dir_ / MemberName(i), OldMember(i));
            }
            WriteFile(dir_ / ChecksumName(), TextBytes(std::string(64, '0') + "  " + kSource + "\n"));
        }
        if (op == Op::JoinOverOld || op == Op::JoinOverLinked) {
            WriteFile(dir_ / kJoined, RandomBytes(777, 5));
        }
        if (op == Op::JoinOverLinked) {
            fs::create_hard_link(dir_ / kJoined, dir_ / kLinked);
        }
    }

    // The command line of `op`: the program, the command, `options` (such as --verify) and the
    // files. The command line gets --force where the operation replaces older files.
    std::vector<std::string> Argv(Op op, Driver driver, const std::vector<std::string>& options = {}) const {
        std::vector<std::string> argv = {driver == Driver::Engine ? QUELLMAR_FAULT_DRIVER : QUELLMAR_CLI};
        argv.push_back(IsSplit(op) ? "split" : op == Op::Verify ? "verify" : "join");
        if (driver == Driver::Cli &&
            (op == Op::SplitOverOld || op == Op::JoinOverOld || op == Op::JoinOverLinked)) {
            argv.push_back("--force");
        }
        argv.insert(argv.end(), options.begin(), options.end());
        if (IsSplit(op)) {
            argv.insert(argv.end(), {(dir_ / kSource).string(), dir_.string(), std::to_string(kUnit)});
        } else {
            argv.push_back((dir_ / MemberName(1)).string());
            if (op != Op::Verify) {
                argv.push_back((dir_ / kJoined).string());
            }
        }
        return argv;
    }

    // The injection for a run that copies as this machine does (splice through a pipe), or as on a
    // file system that cannot copy in the kernel (every splice refused).
    Injection For(Copy copy, const std::optional<Fault>& fault = std::nullopt) const {
        return Injection{dir_, fault, copy == Copy::Buffered ? "splice:EINVAL" : ""};
    }

    ChildRun Run(Op op, Driver driver, Copy copy, const std::optional<Fault>& fault = std::nullopt,
                 const std::vector<std::string>& options = {}) const {
        return RunInjected(Argv(op, driver, options), For(copy, fault), scratch_.Path());
    }

    // What the folder holds after `op` succeeded, given what it held before: every file it had,
    // and the new files with their permissions (the source's, or the chosen member's, readable and
    // writable by the owner; a replaced file keeps its own). A split over an older set takes the
    // older member beyond the new set away with the rest of that set, and removes the older
    // checksum file unless it writes a new one (`checksum`). A file written in place shows the new
    // data under both its names.
    Snapshot AfterSuccess(Op op, const Snapshot& before, bool checksum = false) const {
        Snapshot expected = before;
        if (IsSplit(op)) {
            const unsigned mode = before.at(kSource).mode | 0600;
            for (std::uint64_t i = 0; i <= kLastIndex; ++i) {
                expected[MemberName(i)] = Entry{'f', mode, MemberOf(source_, kUnit, i), {}};
            }
            expected.erase(ChecksumName());
            for (std::uint64_t i = kLastIndex + 1; i < kOldMembers; ++i) {
                expected.erase(MemberName(i));
            }
            if (checksum) {
                expected[ChecksumName()] = Entry{'f', mode, ChecksumFile(), {}};
            }
        } else if (op != Op::Verify) {
            const unsigned mode =
                before.count(kJoined) != 0 ? before.at(kJoined).mode : before.at(MemberName(1)).mode | 0600;
            expected[kJoined] = Entry{'f', mode, source_, {}};
            if (op == Op::JoinOverLinked) {
                expected[kLinked] = expected[kJoined];
            }
        }
        return expected;
    }

    // Runs quellmar-cli once more in the folder, as the next run after a broken one: it joins a
    // small set kept elsewhere into the folder, which repairs what dead runs left there first, and
    // its output is removed again. The run, for its status and notes.
    ChildRun Repair() const {
        const fs::path set = work_.Path() / "repair set";
        if (!fs::exists(set)) {
            fs::create_directory(set);
            const Bytes data = RandomBytes(30, 77);
            for (std::uint64_t i = 0; i < 3; ++i) {
                WriteFile(set / ("r" + MemberSuffix(i)), MemberOf(data, 10, i));
            }
        }
        const ChildRun run =
            RunInjected({QUELLMAR_CLI, "join", (set / "r.fs00").string(), (dir_ / "repair.bin").string()},
                        Injection{dir_, std::nullopt, ""}, scratch_.Path());
        fs::remove(dir_ / "repair.bin");
        return run;
    }

private:
    ScratchDir work_;
    ScratchDir scratch_;
    fs::path dir_;
    Bytes source_;
};

} // namespace quellmar::fault
