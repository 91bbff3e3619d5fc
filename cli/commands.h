// The two commands of quellmar-cli. Each one runs the engine once, writes its messages (results
// on stdout, failures on stderr) and returns the process's exit status.
#pragma once

#include <optional>
#include <string>

namespace quellmar::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;       // the operation failed or its checks refused it
inline constexpr int kExitUsage = 2;         // the command line is wrong
inline constexpr int kExitMemberMissing = 3; // a member of the set to join is missing

// Splits `source` into unit files in `destDir` of `sizeText` payload bytes each (see sizearg.h),
// after the checks of the split page, in its order and with its messages.
int RunSplit(const std::string& source, const std::string& destDir, const std::string& sizeText);

// Joins the set `member` belongs to into `output`, by default the member's path without its last
// extension.
int RunJoin(const std::string& member, const std::optional<std::string>& output);

// Flushes stdout and turns a failure to write it into a failure of the program: a summary that
// did not reach its reader must not end with status 0. Returns `status` otherwise.
int CheckStdout(int status);

} // namespace quellmar::cli
