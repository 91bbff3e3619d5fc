#include "engine/ops/present.h"

#include "engine/format/sha256.h"
#include "engine/ops/room.h"
#include "engine/text/messages.h"

namespace quellmar {

std::optional<Shown> SplitRefusalText(const SplitPlan& plan, std::string_view source,
                                      const SplitAsked& asked) {
    switch (plan.check) {
    case SplitCheck::Ok:
        return std::nullopt;
    case SplitCheck::Conditions:
        return Shown{msg::kSplitConditions, {}};
    case SplitCheck::SourceUnreadable:
        return SourceUnreadableText(source, plan.sourceError);
    case SplitCheck::UnitSizeInvalid:
        return Shown{asked.sizeEmpty ? msg::kUnitSizeMissing : msg::kUnitSizeInvalid, {}};
    case SplitCheck::UnitTooLarge:
        return Shown{asked.sizeZero ? msg::kUnitSizeZero : msg::kUnitSizeTooLarge, {}};
    case SplitCheck::TooFewParts:
        return Shown{msg::kTooFewParts, {}};
    case SplitCheck::PartsImpossible:
        return Shown{msg::PartsImpossible(plan.srcLen, asked.parts.value_or(0), plan.unitSize, plan.count),
                     {}};
    case SplitCheck::TooManyMembers:
        // A number of parts is above the limit by itself; a unit size can be made larger.
        return Shown{msg::MaxMembers(), asked.parts ? std::string() : msg::TooManyMembersDetail(plan.count)};
    case SplitCheck::FileTooLarge:
    case SplitCheck::NoRoom:
        return Shown{RoomRefusalText(plan.room), {}};
    case SplitCheck::TooManyRecovery:
        return Shown{msg::TooManyRecoveryFiles(plan.count, plan.maxRecovery, plan.recoveryAsked), {}};
    }
    return Shown{msg::kSplitConditions, {}};
}

Shown SourceUnreadableText(std::string_view path, int err) {
    return Shown{msg::kSourceUnreadable, msg::SourceUnreadableDetail(path, err)};
}

VerifyReport VerifyReportOf(const VerifyResult& found, bool passed, std::string_view error,
                            std::string_view original) {
    VerifyReport report;
    report.verdict = passed ? msg::kVerifyGood : msg::kVerifyBad;
    if (found.digest) {
        report.digest = msg::DigestLine(ToHex(*found.digest));
    }
    using Kind = ReportLine::Kind;
    switch (found.sidecarCheck) {
    case VerifyResult::SidecarCheck::None:
        break;
    case VerifyResult::SidecarCheck::Match:
        report.lines.push_back({Kind::Fact, msg::SidecarMatches(found.sidecar)});
        break;
    case VerifyResult::SidecarCheck::Mismatch:
        report.lines.push_back({Kind::Problem, msg::SidecarDiffers(found.sidecar)});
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
    if (passed && found.compared) {
        report.lines.push_back({Kind::Fact, msg::SameAsOriginal(original)});
    }
    return report;
}

RepairReport RepairReportOf(const RepairResult& repaired, int result, std::string_view error) {
    RepairReport report;
    report.found = repaired.notes;
    if (result == ERR_CANCELLED) {
        report.verdict = msg::kRepairCancelled;
        return report;
    }
    if (result != 0) {
        report.verdict = msg::kRepairFailed;
        report.reason = error;
        return report;
    }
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
        report.verdict = msg::RepairDone(repaired.rebuilt.size(), repaired.rewritten.size());
    }
    if (!repaired.notOnDisk.empty()) {
        report.notes.push_back(repaired.notOnDisk);
    }
    return report;
}

std::vector<std::string> JoinRecoveredLines(const JoinResult& joined) {
    std::vector<std::string> lines;
    if (!joined.rebuilt.empty()) {
        lines.push_back(msg::JoinRebuiltMembers(joined.rebuilt));
    }
    lines.insert(lines.end(), joined.foundElsewhere.begin(), joined.foundElsewhere.end());
    return lines;
}

} // namespace quellmar
