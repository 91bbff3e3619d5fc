#include "engine/ops/afterops.h"

#include "engine/platform/sysfile.h"
#include "engine/text/messages.h"

namespace quellmar {

namespace {

// Whether `path` still names the file `stamp` describes.
bool Unchanged(const std::string& path, const FileStamp& stamp) {
    sys::FileInfo info;
    return sys::Stat(path, info) == 0 && StampOf(info) == stamp;
}

void Note(AfterOutcome& outcome, AfterOutcome::Status status, const std::string& line) {
    if (outcome.status == AfterOutcome::Status::Done) {
        outcome.status = status;
    }
    if (!outcome.detail.empty()) {
        outcome.detail += "\n";
    }
    outcome.detail += line;
}

} // namespace

AfterOutcome DeleteSplitSource(const SplitResult& result) {
    AfterOutcome outcome;
    if (!result.verified || result.members.empty()) {
        Note(outcome, AfterOutcome::Status::NotVerified, msg::SourceKeptUnverified(result.source));
        return outcome;
    }
    // A flush that failed once proves nothing when it succeeds later (the system may have given
    // up on the data): the set is not trusted.
    if (!result.notOnDisk.empty()) {
        Note(outcome, AfterOutcome::Status::NotOnDisk, result.notOnDisk);
        return outcome;
    }
    // The set is now the only other copy of the data: it is on storage before the source goes.
    std::vector<std::string> written = result.members;
    if (!result.sidecar.empty()) {
        written.push_back(result.sidecar);
    }
    for (const std::string& path : written) {
        if (int err = sys::SyncPath(path)) {
            Note(outcome, AfterOutcome::Status::NotOnDisk, msg::NotWrittenToDisk(path, err));
            return outcome;
        }
    }
    if (!Unchanged(result.source, result.sourceStamp)) {
        Note(outcome, AfterOutcome::Status::Changed, msg::SourceChangedAfterSplit(result.source));
        return outcome;
    }
    if (int err = sys::Remove(result.source)) {
        Note(outcome, AfterOutcome::Status::NotDeleted, msg::CannotRemove(result.source, err));
    }
    return outcome;
}

AfterOutcome DeleteJoinedMembers(const JoinResult& result) {
    AfterOutcome outcome;
    if (!result.verified || result.members.empty()) {
        Note(outcome, AfterOutcome::Status::NotVerified, msg::kJoinKeptUnverified);
        return outcome;
    }
    // As for a split: a flush that failed once proves nothing when it succeeds later.
    if (!result.notOnDisk.empty()) {
        Note(outcome, AfterOutcome::Status::NotOnDisk, result.notOnDisk);
        return outcome;
    }
    if (int err = sys::SyncPath(result.written)) {
        Note(outcome, AfterOutcome::Status::NotOnDisk, msg::NotWrittenToDisk(result.written, err));
        return outcome;
    }
    for (std::size_t i = 0; i < result.members.size(); ++i) {
        const std::string& path = result.members[i];
        if (i < result.memberStamps.size() && !Unchanged(path, result.memberStamps[i])) {
            Note(outcome, AfterOutcome::Status::Changed, msg::MemberChangedAfterJoin(path));
            continue;
        }
        if (int err = sys::Remove(path)) {
            Note(outcome, AfterOutcome::Status::NotDeleted, msg::CannotRemove(path, err));
        }
    }
    if (!result.sidecar.empty()) {
        if (int err = sys::Remove(result.sidecar); err != 0 && err != ENOENT) {
            Note(outcome, AfterOutcome::Status::NotDeleted, msg::CannotRemove(result.sidecar, err));
        }
    }
    return outcome;
}

} // namespace quellmar
