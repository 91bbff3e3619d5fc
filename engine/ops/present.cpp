/*
 * Turns the outcomes of the engine's operations into text for the user: a split plan's refusal,
 * the report of a check, the report of a repair and the lines on what a join recovered. Each
 * function reads only the result handed to it and builds its text from msg messages, keeping no
 * state. The check's report has member lines only when members were recorded, and leaves out a
 * line that would repeat the operation's own error.
 */
#include "engine/ops/present.h"

#include "engine/format/sha256.h"
#include "engine/ops/room.h"
#include "engine/text/messages.h"
#include "engine/text/pathparts.h"

namespace quellmar {

std::optional<Shown> SplitRefusalText(const SplitPlan& plan, std::string_view source,
                                      const SplitAsked& asked) {
    // Ok is the only case without text; every refusal maps to a message and, where there is one, a
    // detail.
    switch (plan.check) {
    case SplitCheck::Ok:
        return std::nullopt;
    case SplitCheck::Conditions:
        return Shown{msg::kSplitConditions, {}};
    case SplitCheck::SourceUnreadable:
        return SourceUnreadableText(source, plan.sourceError);
    case SplitCheck::UnitSizeInvalid:
        // An empty size field and a size that could not be used get different messages, as do
        // below a size of zero and one too large.
        return Shown{asked.sizeEmpty ? msg::kUnitSizeMissing : msg::kUnitSizeInvalid, {}};
    case SplitCheck::UnitTooLarge:
        return Shown{asked.sizeZero ? msg::kUnitSizeZero : msg::kUnitSizeTooLarge, {}};
    case SplitCheck::TooFewParts:
        return Shown{msg::kTooFewParts, {}};
    case SplitCheck::PartsImpossible:
        // With no number of parts asked, 0 is passed.
        return Shown{msg::PartsImpossible(plan.srcLen, asked.parts.value_or(0), plan.unitSize, plan.count),
                     {}};
    case SplitCheck::TooManyMembers:
        // A number of parts is above the limit by itself; a unit size can be made larger.
        return Shown{msg::MaxMembers(), asked.parts ? std::string() : msg::TooManyMembersDetail(plan.count)};
    case SplitCheck::FileTooLarge:
    // Both cases take their text from the plan's room result.
    case SplitCheck::NoRoom:
        return Shown{RoomRefusalText(plan.room), {}};
    case SplitCheck::TooManyRecovery:
        return Shown{msg::TooManyRecoveryFiles(plan.count, plan.maxRecovery, plan.recoveryAsked), {}};
    }
    // Reached only with a value outside the enumerators.
    return Shown{msg::kSplitConditions, {}};
}

Shown SourceUnreadableText(std::string_view path, int err) {
    return Shown{msg::kSourceUnreadable, msg::SourceUnreadableDetail(path, err)};
}

namespace {

// With a record of the members: a line per member that is not intact, how many are, and whether
// the recovery files can rebuild the lost ones.
void AddMemberLines(const VerifyResult& found, bool passed, std::vector<ReportLine>& lines) {
    using Kind = ReportLine::Kind;
    using State = VerifyResult::MemberVerdict::State;
    // Intact members and those found elsewhere are counted; each damaged or missing member gets a
    // problem line, and each one found elsewhere a note.
    std::uint64_t intact = 0;
    std::uint64_t elsewhere = 0;
    for (const VerifyResult::MemberVerdict& m : found.members) {
        const std::string name = FileNameOf(m.path);
        switch (m.state) {
        case State::Intact:
            ++intact;
            break;
        case State::FoundElsewhere:
            ++elsewhere;
            lines.push_back({Kind::Note, msg::MemberElsewhere(name, FileNameOf(m.foundPath))});
            break;
        case State::Damaged:
            lines.push_back({Kind::Problem, msg::MemberDamaged(name, m.problem, m.rebuildable)});
            break;
        case State::Missing:
            lines.push_back({Kind::Problem, msg::MemberMissing(name, m.rebuildable)});
            break;
        }
    }
    lines.push_back({Kind::Fact, msg::MembersIntact(intact)});
    // The rest are damaged or missing: 5 members with 3 intact and 1 found elsewhere leave 1 lost.
    const std::uint64_t lost = found.members.size() - intact - elsewhere;
    // Members found elsewhere are noted as part of a whole set only when the check passed.
    if (passed && elsewhere > 0) {
        lines.push_back({Kind::Note, msg::WholeWithMembersElsewhere(elsewhere)});
    }
    if (lost == 0) {
        return;
    }
    // Rebuilding is judged only when something is lost: without recovery files, or with none
    // usable, there is nothing to rebuild from; recoveryNeeded 0 means the usable ones suffice;
    // otherwise the shortfall is shown.
    if (found.record != VerifyResult::Record::RecoveryFiles || found.usableRecovery == 0) {
        lines.push_back({Kind::Note, msg::kNoRecoveryToRebuild});
    } else if (found.recoveryNeeded == 0) {
        lines.push_back({Kind::Fact, msg::RecoveryEnough(found.usableRecovery)});
    } else {
        lines.push_back({Kind::Problem, msg::RecoveryShort(found.usableRecovery, found.recoveryNeeded)});
    }
}

} // namespace

VerifyReport VerifyReportOf(const VerifyResult& found, bool passed, std::string_view error,
                            std::string_view original) {
    VerifyReport report;
    report.verdict = passed ? msg::kVerifyGood : msg::kVerifyBad;
    // The digest line appears only when a digest was computed.
    if (found.digest) {
        report.digest = msg::DigestLine(ToHex(*found.digest));
    }
    if (!found.members.empty()) {
        AddMemberLines(found, passed, report.lines);
    }
    using Kind = ReportLine::Kind;
    switch (found.sidecarCheck) {
    case VerifyResult::SidecarCheck::None:
        break;
    case VerifyResult::SidecarCheck::Match:
        report.lines.push_back({Kind::Fact, msg::SidecarMatches(found.sidecar)});
        break;
    case VerifyResult::SidecarCheck::Mismatch:
        // Said once: not again when it is the operation's own reason.
        if (error != msg::ChecksumDiffers(msg::kMemberData, found.sidecar)) {
            report.lines.push_back({Kind::Problem, msg::SidecarDiffers(found.sidecar)});
        }
        break;
    case VerifyResult::SidecarCheck::NoLine:
        report.lines.push_back({Kind::Note, msg::SidecarWithoutSet(found.sidecar)});
        break;
    case VerifyResult::SidecarCheck::Unusable:
        // The reason is the operation's own unless another difference came first.
        if (found.sidecarProblem != error) {
            report.lines.push_back({Kind::Problem, found.sidecarProblem});
        }
        break;
    }
    // Sameness with the original is claimed only when the check passed and a comparison was made.
    if (passed && found.compared) {
        report.lines.push_back({Kind::Fact, msg::SameAsOriginal(original)});
    }
    return report;
}

RepairReport RepairReportOf(const RepairResult& repaired, int result, std::string_view error) {
    RepairReport report;
    // Notes of what was found are kept even for a cancelled or failed repair.
    report.found = repaired.notes;
    // A cancellation gets its own verdict and no reason, apart from a failure.
    if (result == ERR_CANCELLED) {
        report.verdict = msg::kRepairCancelled;
        return report;
    }
    if (result != 0) {
        report.verdict = msg::kRepairFailed;
        report.reason = error;
        return report;
    }
    // Nothing rebuilt or rewritten: the note on missing member checksums is added only when there
    // was no record.
    if (repaired.rebuilt.empty() && repaired.rewritten.empty()) {
        if (repaired.noRecord) {
            report.notes.emplace_back(msg::kNoMemberChecksums);
        }
        report.verdict = msg::kRepairNothing;
    } else {
        for (const std::string& path : repaired.rebuilt) {
            report.done.push_back(msg::MemberRebuilt(path));
        }
        for (const std::string& path : repaired.rewritten) {
            report.done.push_back(msg::RecoveryRewritten(path));
        }
        // The verdict counts both kinds: rebuilt members and rewritten recovery files.
        report.verdict = msg::RepairDone(repaired.rebuilt.size(), repaired.rewritten.size());
    }
    // Reached only for a repair that succeeded, with or without changes; this note follows the
    // others.
    if (!repaired.notOnDisk.empty()) {
        report.notes.push_back(repaired.notOnDisk);
    }
    return report;
}

// All rebuilt members share one line, ahead of the found-elsewhere lines, which are taken as they
// are.
std::vector<std::string> JoinRecoveredLines(const JoinResult& joined) {
    std::vector<std::string> lines;
    if (!joined.rebuilt.empty()) {
        lines.push_back(msg::JoinRebuiltMembers(joined.rebuilt));
    }
    lines.insert(lines.end(), joined.foundElsewhere.begin(), joined.foundElsewhere.end());
    return lines;
}

} // namespace quellmar
