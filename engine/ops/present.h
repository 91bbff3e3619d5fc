// From an operation's result to the words the front ends show: the window and the command line
// both call these, so that the same case reads the same in each.
#pragma once

#include "engine/ops/cfgfileop.h"
#include "engine/ops/splitplan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellmar {

// A message and the lines beneath it ("" when there are none).
struct Shown {
    std::string text;
    std::string detail;
};

// How a split was asked for, where the words of a refusal depend on it.
struct SplitAsked {
    bool sizeEmpty = false;             // no unit size was given at all
    bool sizeZero = false;              // a unit size of 0 was given
    std::optional<std::uint64_t> parts; // a number of parts was given instead of a unit size
};

// What the refusal of the split plan `plan` says, for the source `source` as the user gave it;
// none for a plan that lets the split go ahead.
std::optional<Shown> SplitRefusalText(const SplitPlan& plan, std::string_view source,
                                      const SplitAsked& asked);

// Why the source `path` cannot be split when it cannot be opened and measured (`err`).
Shown SourceUnreadableText(std::string_view path, int err);

// One line of what a check of a set found: a fact, a note about something that was not used, or
// a problem.
struct ReportLine {
    enum class Kind { Fact, Note, Problem };
    Kind kind = Kind::Fact;
    std::string text;
};

// What the check of a set found, beneath its verdict (msg::kVerifyGood or msg::kVerifyBad): the
// checksum of the set's data when all of it could be read; with a record of the members, a line
// per member that is not intact, how many are, and whether the lost ones can be rebuilt; what the
// checksum file beside the set says, and, for a check that passed with an original given, that the
// original is the same.
// `error` is the operation's reason for a check that did not pass ("" for one that did); a reason
// about the checksum file is not repeated when it is that one.
struct VerifyReport {
    std::string verdict;
    std::optional<std::string> digest; // "SHA-256：<hex>"
    std::vector<ReportLine> lines;
};
VerifyReport VerifyReportOf(const VerifyResult& found, bool passed, std::string_view error,
                            std::string_view original);

// What the repair of a set did, or why not: `result` is RepairSet's, `error` the operation's reason.
struct RepairReport {
    std::vector<std::string> found; // what was found besides in the set's folder, one note each
    // msg::kRepairFailed, msg::kRepairCancelled, msg::kRepairNothing or what was done (RepairDone)
    std::string verdict;
    std::string reason;             // why a repair failed (lost members and what they lack), or ""
    std::vector<std::string> done;  // each member rebuilt and recovery file written anew, in order
    std::vector<std::string> notes; // about the outcome: no recorded checksums, names not on storage
};
RepairReport RepairReportOf(const RepairResult& repaired, int result, std::string_view error);

// How a join came by the members it did not read from their own files: those rebuilt from the
// recovery files (one line for all), then those read under other names; empty when it read every
// member from its own file.
std::vector<std::string> JoinRecoveredLines(const JoinResult& joined);

} // namespace quellmar
