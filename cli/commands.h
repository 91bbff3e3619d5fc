// The commands of quellmar-cli. Each one runs the engine once, writes its messages (results on
// stdout, failures on stderr) and returns the process's exit status. An interrupt (Ctrl-C, a hang-up,
// a polite kill) stops the operation at its next buffer and undoes it; the process then ends as the
// signal would have ended it.
#pragma once

#include "engine/rename/rename.h"

#include <optional>
#include <string>
#include <vector>

namespace quellmar::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure =
    1; // the operation failed, its checks refused it, or a check found a difference
inline constexpr int kExitUsage = 2;         // the command line is wrong
inline constexpr int kExitMemberMissing = 3; // a member of the set is missing

struct SplitArgs {
    std::string source;
    std::string destDir;
    std::string size;                 // SIZE, unless a number of parts is given
    std::optional<std::string> parts; // --parts N
    bool force = false;               // replace members of an older set of the same name
    bool verify = false;              // read the set back from storage before it takes its names
    bool checksum = false;            // write <base>.sha256 beside the set
    unsigned recovery = 0;            // --recovery N: recovery files beside the set
};

struct JoinArgs {
    std::string member;
    std::optional<std::string> output;
    bool force = false; // replace an existing output
    bool verify = false;
};

struct VerifyArgs {
    std::string member;
    std::optional<std::string> original;
};

struct RepairArgs {
    std::string member; // a member, a recovery file or the checksum file of the set
};

struct RenameArgs {
    std::vector<std::string> files;
    RenameOptions options;
    bool dryRun = false; // print the plan, rename nothing
    bool undo = false;   // give the files of the last batch their old names back
};

// Plans the batch and prints the plan (--dry-run), or refuses it with its conflicts, or renames all
// or nothing and records the batch for --undo.
int RunRename(const RenameArgs& args);

// Splits after the checks of the split page, in its order and with its messages.
int RunSplit(const SplitArgs& args);
// Joins into the output, by default the member's path without its last extension.
int RunJoin(const JoinArgs& args);
// Checks a set: prints the SHA-256 of its data as sha256sum does, checks a checksum file beside
// it, and compares with the original when one is given.
int RunVerify(const VerifyArgs& args);

// Rebuilds the set's missing or damaged members and recovery files: 0 repaired or nothing to do,
// 1 a failure or too few recovery files, 3 a member missing that cannot be rebuilt.
int RunRepair(const RepairArgs& args);

// A usage error: `text`, then where to find the right usage.
void PrintUsageError(const std::string& text);

// Flushes stdout and turns a failure to write it into a failure of the program: a summary that did
// not reach its reader must not end with status 0. Returns `status` otherwise.
int CheckStdout(int status);

} // namespace quellmar::cli
