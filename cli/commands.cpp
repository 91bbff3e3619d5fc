#include "cli/commands.h"

#include "cli/progressbar.h"
#include "engine/format/newnames.h"
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
#include "engine/ops/present.h"
#include "engine/ops/room.h"
#include "engine/ops/splitplan.h"
#include "engine/platform/sysfile.h"
#include "engine/rename/renamehistory.h"
#include "engine/text/messages.h"
#include "engine/text/sizes.h"
#include "engine/transaction/transaction.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

namespace quellmar::cli {

namespace {

void PrintErr(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The reason of the first failed write to stdout; 0 while none failed.
int stdoutError = 0;

void PrintOut(const std::string& text) {
    // Announcements come before long copies: flushed, so that a reader of a pipe sees them in
    // time.
    if ((std::fputs(text.c_str(), stdout) < 0 || std::fputc('\n', stdout) == EOF ||
         std::fflush(stdout) != 0) &&
        stdoutError == 0) {
        stdoutError = errno != 0 ? errno : EIO;
    }
}

// The flag an interrupt sets; the engine reads it once per buffer.
CancelFlag interrupted{false};

// One engine operation with the things every command gives it: the interrupt flag, and a bar on
// stderr when stderr is a terminal (none when a script or a test reads it).
class Session {
public:
    Session() {
        sys::interrupt::Install(&interrupted);
        op.SetCancelFlag(&interrupted);
        if (sys::StderrIsTerminal()) {
            bar_ = std::make_unique<TerminalProgress>(stderr);
            op.SetProgress(bar_.get());
        }
    }
    // Lines that were told already, before the session.
    void Told(const std::vector<std::string>& notes) {
        told_.insert(told_.end(), notes.begin(), notes.end());
    }
    // Tells what the folders' repairs found (each line once).
    void Note(const std::vector<std::string>& notes) {
        for (const std::string& note : notes) {
            if (std::find(told_.begin(), told_.end(), note) == told_.end()) {
                PrintErr(msg::kNotePrefix + note);
                told_.push_back(note);
            }
        }
    }
    // Ends the bar's line, and tells what the engine repaired or left alone in the folders that
    // was not told before.
    void Finish() {
        if (bar_) {
            bar_->Finish();
        }
        Note(op.Notes());
    }

    TCFGFILEOP op;

private:
    std::unique_ptr<TerminalProgress> bar_;
    std::vector<std::string> told_;
};

// A failure message, then the engine's reason.
int EngineFailure(const char* message, const TCFGFILEOP& op, int status) {
    PrintErr(message);
    if (!op.LastError().empty()) {
        PrintErr(op.LastError());
    }
    return status;
}

// After an operation: an interrupt that stopped it ends the process as the signal would have; one
// that came during its commit (which it does not stop) ends it once the result is told.
int Interrupted(int result) {
    if (result == ERR_CANCELLED) {
        PrintErr(msg::kInterrupted);
        sys::interrupt::Reraise();
        return kExitFailure; // the stop was asked for without a signal
    }
    return -1;
}

} // namespace

int RunRepair(const RepairArgs& args) {
    Session session;
    const int result = session.op.RepairSet(args.member.c_str());
    session.Finish();
    if (const int status = Interrupted(result); status >= 0) {
        return status;
    }
    const RepairReport report = RepairReportOf(session.op.LastRepair(), result, session.op.LastError());
    for (const std::string& note : report.found) {
        PrintErr(msg::kNotePrefix + note);
    }
    if (result != 0) {
        PrintErr(report.verdict);
        if (!report.reason.empty()) {
            PrintErr(report.reason);
        }
        return result == ERR_UNIT_MISSING ? kExitMemberMissing : kExitFailure;
    }
    for (const std::string& line : report.done) {
        PrintOut(line);
    }
    PrintOut(report.verdict);
    for (const std::string& note : report.notes) {
        PrintErr(msg::kNotePrefix + note);
    }
    sys::interrupt::Reraise();
    return kExitSuccess;
}

void PrintUsageError(const std::string& text) {
    PrintErr(text);
    PrintErr("Run with --help for more information.");
}

int RunSplit(const SplitArgs& args) {
    SplitPlan plan;
    ParsedParts parts;
    if (args.parts) {
        parts = ParsePartsArgument(*args.parts);
        if (parts.error != SizeError::None) {
            PrintUsageError(
                msg::BadArgument(msg::kPartsArgument, *args.parts, msg::PartsErrorText(parts.error)));
            return kExitUsage;
        }
        plan = PlanSplitIntoParts(args.source, args.destDir, parts.parts, args.checksum, args.recovery);
    } else {
        const ParsedSize size = ParseSizeArgument(args.size);
        if (size.error != SizeError::None) {
            PrintUsageError(msg::BadArgument(msg::kSizeArgument, args.size, SizeErrorText(size.error)));
            return kExitUsage;
        }
        plan = PlanSplit(args.source, args.destDir, size.bytes, args.checksum, args.recovery);
    }
    // The plan repairs the folders first: what it finds there is what dead runs' repairs leave.
    std::vector<std::string> told = plan.notes;
    for (const std::string& note : plan.notes) {
        PrintErr(msg::kNotePrefix + note);
    }
    // The count is announced before a limit on it refuses the split.
    const bool counted = plan.check == SplitCheck::Ok || plan.check == SplitCheck::TooManyMembers ||
                         plan.check == SplitCheck::TooManyRecovery ||
                         plan.check == SplitCheck::FileTooLarge || plan.check == SplitCheck::NoRoom;
    if (counted) {
        PrintOut(msg::SplitCount(plan.count));
        if (args.parts && plan.unitSize > 0) {
            PrintOut(msg::PartSize(plan.unitSize));
        }
    }
    const SplitAsked asked{.parts = args.parts ? std::optional<std::uint64_t>(parts.parts) : std::nullopt};
    if (const std::optional<Shown> refusal = SplitRefusalText(plan, args.source, asked)) {
        PrintErr(refusal->text);
        if (!refusal->detail.empty()) {
            PrintErr(refusal->detail);
        }
        return kExitFailure;
    }
    if (!plan.existing.empty() && !args.force) {
        PrintErr(msg::MembersExist(FileNameOf(plan.existing.front())));
        return kExitFailure;
    }

    Session session;
    session.Told(told);
    session.op.SetSplitOptions(SplitOptions{
        .replace = args.force, .verify = args.verify, .checksum = args.checksum, .recovery = args.recovery});
    // plan.unitSize < plan.srcLen, which a file's length bounds: the cast keeps it.
    const int result = session.op.Tarvosk(args.source.c_str(), args.destDir.c_str(),
                                          static_cast<std::int64_t>(plan.unitSize));
    session.Finish();
    if (const int status = Interrupted(result); status >= 0) {
        return status;
    }
    if (result != 0) {
        return EngineFailure(msg::kSplitFailed, session.op, kExitFailure);
    }
    const SplitResult& written = session.op.LastSplit();
    if (!written.recovery.empty()) {
        PrintOut(msg::RecoveryFilesWritten(written.recovery.size(), written.recovery.front(),
                                           written.recovery.back()));
    }
    if (!written.sidecar.empty()) {
        PrintOut(msg::ChecksumFileWritten(written.sidecar));
    }
    if (!written.sidecarNote.empty()) {
        PrintErr(msg::kNotePrefix + written.sidecarNote);
    }
    if (written.verified) {
        PrintOut(msg::kSplitReadBackGood);
    }
    if (!written.notOnDisk.empty()) {
        PrintErr(msg::kNotePrefix + written.notOnDisk);
    }
    sys::interrupt::Reraise();
    return kExitSuccess;
}

int RunJoin(const JoinArgs& args) {
    if (args.member.empty() || (args.output && args.output->empty())) {
        PrintErr(msg::kJoinConditions);
        return kExitFailure;
    }
    const std::string given = args.output ? *args.output : JoinBasePath(args.member);
    // A MEMBER without an extension would name itself (or a folder) as the joined file.
    if (!args.output && (given == args.member || FileNameOf(given).empty())) {
        PrintErr(msg::NoJoinedName(args.member));
        return kExitUsage;
    }
    // The file that name makes (on Windows without trailing dots and blanks) is the one told of.
    const std::string outPath = StoredPath(given);
    // Nothing that exists is replaced unless asked for; what exists is judged once what dead runs
    // left in the folders is put right.
    std::vector<std::string> notes;
    RepairFolders({FolderOf(args.member), FolderOf(outPath)}, notes);
    for (const std::string& note : notes) {
        PrintErr(msg::kNotePrefix + note);
    }
    sys::FileInfo there;
    if (!args.force && sys::Lstat(outPath, there) == 0) {
        PrintErr(msg::OutputExists(outPath));
        return kExitFailure;
    }

    Session session;
    session.Told(notes);
    session.op.SetJoinOptions(JoinOptions{.replace = args.force, .verify = args.verify, .useSidecar = true});
    const int result = session.op.FileJoin(args.member.c_str(), outPath.c_str());
    session.Finish();
    if (const int status = Interrupted(result); status >= 0) {
        return status;
    }
    const JoinResult& joined = session.op.LastJoin();
    if (!joined.sidecarNote.empty()) {
        PrintErr(msg::kNotePrefix + joined.sidecarNote);
    }
    if (result == ERR_UNIT_MISSING) {
        return EngineFailure(msg::kJoinMemberMissing, session.op, kExitMemberMissing);
    }
    if (result < 0) {
        return EngineFailure(msg::kJoinFailed, session.op, kExitFailure);
    }
    if (!joined.notOnDisk.empty()) {
        PrintErr(msg::kNotePrefix + joined.notOnDisk);
    }
    for (const std::string& note : joined.foundElsewhere) {
        PrintOut(note);
    }
    for (const std::string& path : joined.rebuilt) {
        PrintOut(msg::MemberRebuiltForJoin(path));
    }
    PrintOut(msg::JoinSummary(outPath, static_cast<std::uint64_t>(result) + 1, !joined.sidecar.empty(),
                              joined.verified));
    sys::interrupt::Reraise();
    return kExitSuccess;
}

int RunVerify(const VerifyArgs& args) {
    if (args.member.empty() || (args.original && args.original->empty())) {
        PrintErr(msg::kVerifyConditions);
        return kExitFailure;
    }
    Session session;
    const int result =
        session.op.VerifySet(args.member.c_str(), args.original ? args.original->c_str() : nullptr);
    session.Finish();
    if (const int status = Interrupted(result); status >= 0) {
        return status;
    }
    const VerifyResult& found = session.op.LastVerify();
    // The line sha256sum prints, for scripts, in place of the window's line of the digest.
    if (found.digest) {
        PrintOut(ToHex(*found.digest) + "  " + FileNameOf(found.base));
    }
    const VerifyReport report =
        VerifyReportOf(found, result == 0, session.op.LastError(), args.original ? *args.original : "");
    for (const ReportLine& line : report.lines) {
        switch (line.kind) {
        case ReportLine::Kind::Fact:
            PrintOut(line.text);
            break;
        case ReportLine::Kind::Note:
            PrintErr(msg::kNotePrefix + line.text);
            break;
        case ReportLine::Kind::Problem:
            PrintErr(line.text);
            break;
        }
    }
    if (result == ERR_UNIT_MISSING) {
        return EngineFailure(msg::kVerifyBad, session.op, kExitMemberMissing);
    }
    if (result < 0) {
        return EngineFailure(msg::kVerifyBad, session.op, kExitFailure);
    }
    PrintOut(msg::kVerifyGood);
    return kExitSuccess;
}

int RunRename(const RenameArgs& args) {
    const std::string config = UserConfigFolder();
    if (args.undo) {
        const UndoOutcome undo = UndoLastBatch(config);
        for (const std::string& note : undo.notes) {
            PrintErr(msg::kNotePrefix + note);
        }
        const std::string detail = UndoDetail(undo);
        switch (undo.status) {
        case UndoOutcome::Status::Done:
            PrintOut(msg::kUndoDone);
            PrintOut(detail);
            if (undo.error != 0) {
                PrintErr(msg::kNotePrefix + msg::ErrorReason(undo.error));
            }
            return kExitSuccess;
        case UndoOutcome::Status::Nothing:
            PrintErr(msg::kUndoNothing);
            return kExitFailure;
        default:
            PrintErr(msg::kUndoFailed);
            PrintErr(config.empty() ? std::string(msg::kHistoryNoFolder) : detail);
            return kExitFailure;
        }
    }

    std::string why;
    if (const int err = CheckRenameTool(args.options.tool, why)) {
        PrintErr(err == ENOTSUP ? msg::kToolMissing : msg::kScriptDataMissing);
        if (!why.empty()) {
            PrintErr(why);
        }
        return kExitFailure;
    }
    // What a killed run left in the files' folders is put right before the plan looks at them; from
    // here on an interrupt undoes the batch, unless it came after the batch was made.
    sys::interrupt::Install(&interrupted);
    const std::vector<std::string> notes = RepairFoldersOf(args.files);
    for (const std::string& note : notes) {
        PrintErr(msg::kNotePrefix + note);
    }
    const RenamePlan plan = PlanRenames(RenameTargets(args.options, args.files));
    if (args.dryRun) {
        // As the window shows it: each file, and under it what becomes of it.
        for (const PlannedRename& entry : plan.entries) {
            PrintOut(entry.from);
            PrintOut("  " + PreviewLine(entry));
        }
        PrintOut(msg::RenameSummary(plan.renames, plan.conflicts, plan.warned));
        sys::interrupt::Reraise();
        return plan.Ok() ? kExitSuccess : kExitFailure;
    }
    if (!plan.Ok()) {
        PrintErr(msg::kRenameRefused);
        PrintErr(RefusalDetail(plan));
        sys::interrupt::Reraise();
        return kExitFailure;
    }
    const RenameOutcome outcome = ApplyRenames(plan, &interrupted);
    for (const std::string& note : NotesNotTold(outcome.notes, notes)) {
        PrintErr(msg::kNotePrefix + note);
    }
    if (outcome.status != RenameOutcome::Status::Done) {
        if (!outcome.cancelled) {
            PrintErr(msg::kRenameFailed);
        }
        PrintErr(FailureDetail(outcome));
        if (outcome.cancelled) {
            sys::interrupt::Reraise();
        }
        return kExitFailure;
    }
    PrintOut(msg::kRenameDone);
    PrintOut(msg::RenamedCount(outcome.renamed));
    if (outcome.renamed > 0) {
        const int err = config.empty()
                            ? ENOENT
                            : RecordBatch(config, plan, static_cast<std::int64_t>(std::time(nullptr)));
        if (err != 0) {
            PrintErr(msg::kNotePrefix + msg::UndoNotRecorded(config.empty()
                                                                 ? std::string(msg::kHistoryNoFolder)
                                                                 : msg::PathReason(config, err)));
        }
    }
    // An interrupt that came once the batch was made ends the process now that it is told.
    sys::interrupt::Reraise();
    return kExitSuccess;
}

int CheckStdout(int status) {
    if (std::fflush(stdout) != 0 && stdoutError == 0) {
        stdoutError = errno != 0 ? errno : EIO;
    }
    if (stdoutError == 0 && std::ferror(stdout) != 0) {
        stdoutError = EIO;
    }
    if (stdoutError != 0) {
        PrintErr(msg::StdoutFailed(stdoutError));
        return status == kExitSuccess ? kExitFailure : status;
    }
    return status;
}

} // namespace quellmar::cli
