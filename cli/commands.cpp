#include "cli/commands.h"

#include "cli/progressbar.h"
#include "engine/format/newnames.h"
#include "engine/format/unitfile.h"
#include "engine/ops/cfgfileop.h"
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
                PrintErr("注意：" + note);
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

std::string WhyUnreadable(int err) {
    return msg::OpenReason(err);
}

} // namespace

int RunRepair(const RepairArgs& args) {
    Session session;
    const int result = session.op.RepairSet(args.member.c_str());
    session.Finish();
    if (const int status = Interrupted(result); status >= 0) {
        return status;
    }
    const RepairResult& repaired = session.op.LastRepair();
    for (const std::string& note : repaired.notes) {
        PrintErr("注意：" + note);
    }
    if (result == ERR_UNIT_MISSING) {
        return EngineFailure(msg::kRepairFailed, session.op, kExitMemberMissing);
    }
    if (result != 0) {
        return EngineFailure(msg::kRepairFailed, session.op, kExitFailure);
    }
    if (repaired.rebuilt.empty() && repaired.rewritten.empty()) {
        if (repaired.noRecord) {
            PrintErr("注意：" + std::string(msg::kNoMemberChecksums));
        }
        PrintOut(msg::kRepairNothing);
    } else {
        for (const std::string& path : repaired.rebuilt) {
            PrintOut(msg::MemberRebuilt(path));
        }
        for (const std::string& path : repaired.rewritten) {
            PrintOut(msg::RecoveryRewritten(path));
        }
        PrintOut(msg::RepairDone(repaired.rebuilt.size(), repaired.rewritten.size()));
    }
    if (!repaired.notOnDisk.empty()) {
        PrintErr("注意：" + repaired.notOnDisk);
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
            PrintUsageError("无效的份数 \"" + *args.parts + "\"：" + msg::PartsErrorText(parts.error));
            return kExitUsage;
        }
        plan = PlanSplitIntoParts(args.source, args.destDir, parts.parts, args.checksum, args.recovery);
    } else {
        const ParsedSize size = ParseSizeArgument(args.size);
        if (size.error != SizeError::None) {
            PrintUsageError("无效的单元大小 \"" + args.size + "\"：" +
                            std::string(SizeErrorText(size.error)));
            return kExitUsage;
        }
        plan = PlanSplit(args.source, args.destDir, size.bytes, args.checksum, args.recovery);
    }
    // The plan repairs the folders first: what it finds there is what dead runs' repairs leave.
    std::vector<std::string> told = plan.notes;
    for (const std::string& note : plan.notes) {
        PrintErr("注意：" + note);
    }
    switch (plan.check) {
    case SplitCheck::Conditions:
        PrintErr(msg::kSplitConditions);
        return kExitFailure;
    case SplitCheck::SourceUnreadable:
        PrintErr(msg::kSourceUnreadable);
        PrintErr("“" + args.source + "”：" + WhyUnreadable(plan.sourceError));
        return kExitFailure;
    case SplitCheck::UnitSizeInvalid:
        PrintErr(msg::kUnitSizeInvalid);
        return kExitFailure;
    case SplitCheck::UnitTooLarge:
        PrintErr(msg::kUnitSizeTooLarge);
        return kExitFailure;
    case SplitCheck::TooFewParts:
        PrintErr(msg::kTooFewParts);
        return kExitFailure;
    case SplitCheck::PartsImpossible:
        PrintErr(msg::PartsImpossible(plan.srcLen, parts.parts, plan.unitSize, plan.count));
        return kExitFailure;
    case SplitCheck::TooManyRecovery:
    case SplitCheck::TooManyMembers:
    case SplitCheck::FileTooLarge:
    case SplitCheck::NoRoom:
    case SplitCheck::Ok:
        break;
    }
    PrintOut(msg::SplitCount(plan.count));
    if (args.parts && plan.unitSize > 0) {
        PrintOut(msg::PartSize(plan.unitSize));
    }
    if (plan.check == SplitCheck::TooManyMembers) {
        PrintErr(msg::MaxMembers());
        return kExitFailure;
    }
    if (plan.check == SplitCheck::TooManyRecovery) {
        PrintErr(msg::TooManyRecoveryFiles(plan.count, plan.maxRecovery, plan.recoveryAsked));
        return kExitFailure;
    }
    if (plan.check != SplitCheck::Ok) {
        PrintErr(RoomRefusalText(plan.room));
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
        PrintOut("校验和文件：" + written.sidecar);
    }
    if (!written.sidecarNote.empty()) {
        PrintErr("注意：" + written.sidecarNote);
    }
    if (written.verified) {
        PrintOut("已读回校验：单元文件与源文件一致");
    }
    if (!written.notOnDisk.empty()) {
        PrintErr("注意：" + written.notOnDisk);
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
        PrintErr("无法由 \"" + args.member + "\" 得出合并后的文件名（它没有扩展名），请给出 OUTPUT。");
        return kExitUsage;
    }
    // The file that name makes (on Windows without trailing dots and blanks) is the one told of.
    const std::string outPath = StoredPath(given);
    // Nothing that exists is replaced unless asked for; what exists is judged once what dead runs
    // left in the folders is put right.
    std::vector<std::string> notes;
    RepairFolders({FolderOf(args.member), FolderOf(outPath)}, notes);
    for (const std::string& note : notes) {
        PrintErr("注意：" + note);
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
        PrintErr("注意：" + joined.sidecarNote);
    }
    if (result == ERR_UNIT_MISSING) {
        return EngineFailure(msg::kJoinMemberMissing, session.op, kExitMemberMissing);
    }
    if (result < 0) {
        return EngineFailure(msg::kJoinFailed, session.op, kExitFailure);
    }
    if (!joined.notOnDisk.empty()) {
        PrintErr("注意：" + joined.notOnDisk);
    }
    std::string summary = "合并完成：" + outPath + "（" + std::to_string(result + 1) + " 个单元文件）";
    if (!joined.sidecar.empty()) {
        summary += "，与校验和文件相符";
    }
    if (joined.verified) {
        summary += "，已读回校验";
    }
    PrintOut(summary);
    sys::interrupt::Reraise();
    return kExitSuccess;
}

int RunVerify(const VerifyArgs& args) {
    if (args.member.empty() || (args.original && args.original->empty())) {
        PrintErr("校验条件不符!");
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
    if (found.digest) {
        PrintOut(ToHex(*found.digest) + "  " + FileNameOf(found.base));
    }
    switch (found.sidecarCheck) {
    case VerifyResult::SidecarCheck::None:
        break;
    case VerifyResult::SidecarCheck::Match:
        PrintOut("校验和文件 " + found.sidecar + "：相符");
        break;
    case VerifyResult::SidecarCheck::Mismatch:
        PrintErr("校验和文件 " + found.sidecar + "：" + msg::kChecksumMismatch);
        break;
    case VerifyResult::SidecarCheck::NoLine:
        PrintErr("注意：校验和文件 " + found.sidecar + " 中没有这组单元文件的校验和，未使用");
        break;
    case VerifyResult::SidecarCheck::Unusable:
        // Why, unless it is the reason printed below.
        PrintErr("校验和文件 " + found.sidecar + "：" + msg::kSidecarUnusable +
                 (found.sidecarProblem == session.op.LastError() ? "" : "（" + found.sidecarProblem + "）"));
        break;
    }
    if (result == ERR_UNIT_MISSING) {
        return EngineFailure(msg::kVerifyBad, session.op, kExitMemberMissing);
    }
    if (result < 0) {
        return EngineFailure(msg::kVerifyBad, session.op, kExitFailure);
    }
    if (found.compared) {
        PrintOut("与原文件 " + *args.original + " 逐字节相同");
    }
    PrintOut(msg::kVerifyGood);
    return kExitSuccess;
}

int RunRename(const RenameArgs& args) {
    const std::string config = UserConfigFolder();
    if (args.undo) {
        const UndoOutcome undo = UndoLastBatch(config);
        for (const std::string& note : undo.notes) {
            PrintErr("注意：" + note);
        }
        const std::string detail = UndoDetail(undo);
        switch (undo.status) {
        case UndoOutcome::Status::Done:
            PrintOut(msg::kUndoDone);
            PrintOut(detail);
            if (undo.error != 0) {
                PrintErr("注意：" + msg::ErrorReason(undo.error));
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
        PrintErr("注意：" + note);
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
        PrintErr("注意：" + note);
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
            PrintErr(std::string("注意：") + msg::kUndoNotRecorded + "（" +
                     (config.empty() ? std::string(msg::kHistoryNoFolder)
                                     : config + "：" + msg::ErrorReason(err)) +
                     "）");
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
        PrintErr("写入标准输出失败：" + msg::ErrorReason(stdoutError));
        return status == kExitSuccess ? kExitFailure : status;
    }
    return status;
}

} // namespace quellmar::cli
