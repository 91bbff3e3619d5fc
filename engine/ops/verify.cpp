// The check of a set: every member read from storage, its data hashed, and compared with a
// checksum file beside it and with the original file when one is given. With a record of the
// members' digests (recovery files, or the member lines of the checksum file) each member file is
// also hashed whole and compared with its record, and every member is judged, lost ones included.
#include "engine/ops/cfgfileop.h"

#include "engine/format/unitfile.h"
#include "engine/format/unitset.h"
#include "engine/ops/opsupport.h"
#include "engine/recovery/planner.h"
#include "engine/text/messages.h"
#include "engine/transaction/transaction.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace quellmar {

using detail::kReadBackStep;

namespace {

// The checksum file beside the set, when there is one, against the digest of its data. One that is
// there but cannot be used fails the check: a check that could not be made is no pass.
void CheckSidecar(VerifyResult& v) {
    const detail::SidecarFinding sidecar = detail::FindSidecar(v.base, true);
    if (sidecar.state != detail::SidecarFinding::State::None) {
        v.sidecar = sidecar.path;
    }
    switch (sidecar.state) {
    case detail::SidecarFinding::State::None:
        break;
    case detail::SidecarFinding::State::Found:
        v.sidecarCheck = sidecar.digest == *v.digest ? VerifyResult::SidecarCheck::Match
                                                     : VerifyResult::SidecarCheck::Mismatch;
        break;
    case detail::SidecarFinding::State::NoLine:
        v.sidecarCheck = VerifyResult::SidecarCheck::NoLine;
        break;
    case detail::SidecarFinding::State::Unusable:
        v.sidecarCheck = VerifyResult::SidecarCheck::Unusable;
        v.sidecarProblem = sidecar.text;
        if (v.mismatch.empty()) {
            v.mismatch = sidecar.text;
        }
        break;
    }
    if (v.sidecarCheck == VerifyResult::SidecarCheck::Mismatch && v.mismatch.empty()) {
        v.mismatch = msg::ChecksumDiffers(msg::kMemberData, sidecar.path);
    }
}

using Verdict = VerifyResult::MemberVerdict;

Verdict VerdictOf(const recovery::MemberCheck& m) {
    Verdict v;
    v.index = m.index;
    v.path = m.path;
    v.foundPath = m.foundPath;
    v.problem = m.problem;
    v.rebuildable = m.rebuildable;
    switch (m.state) {
    case recovery::MemberState::Intact:
        v.state = Verdict::State::Intact;
        break;
    case recovery::MemberState::Damaged:
        v.state = Verdict::State::Damaged;
        break;
    case recovery::MemberState::Missing:
        v.state = Verdict::State::Missing;
        break;
    case recovery::MemberState::FoundElsewhere:
        v.state = Verdict::State::FoundElsewhere;
        break;
    }
    return v;
}

bool Readable(const Verdict& v) {
    return v.state == Verdict::State::Intact || v.state == Verdict::State::FoundElsewhere;
}

} // namespace

// One check of a set: every member read from storage in turn, its data hashed and, with an
// original, compared with it.
class TCFGFILEOP::VerifyRun {
public:
    VerifyRun(TCFGFILEOP& op, const char* original)
        : op_(op)
        , original_(original)
        , tracker_(op.progress_, op.cancel_) {}

    int Run(const char* unitPath);

private:
    int OpenOriginal();
    int Buffers();
    int RunWithRecord(const recovery::SetPlan& plan);
    int ReadRecorded(Verdict& v, const recovery::SetPlan& plan);
    int CompareDamaged(const Verdict& v, const recovery::SetPlan& plan);
    int Conclude(bool whole);
    int ReadPayload(sys::File& stored, const std::string& path, std::uint64_t payload, Sha256* file);
    int Compare(const std::string& path, std::uint64_t offset, std::size_t size);

    TCFGFILEOP& op_;
    const char* const original_; // nullptr: none
    UnitSet set_;
    sys::File originalFile_;
    sys::FileInfo originalInfo_;
    detail::Tracker tracker_;
    std::unique_ptr<unsigned char[]> data_;
    std::unique_ptr<unsigned char[]> other_;
    Sha256 hash_;
    std::uint64_t position_ = 0; // in the joined data
    bool compareNow_ = true;     // the member read is where position_ says in the joined data
};

int TCFGFILEOP::VerifyRun::Run(const char* unitPath) {
    VerifyResult& result = op_.verify_;
    if (original_ != nullptr) {
        RepairFolders({FolderOf(original_)}, op_.notes_);
    }
    // A set with a record of its members is judged member by member; one without is checked as a
    // join would read it.
    if (const std::optional<std::string> base = recovery::SetBaseOf(unitPath)) {
        recovery::SetPlan plan;
        std::string planError;
        recovery::PlanOptions options;
        options.cancel = op_.cancel_;
        const int planned = recovery::PlanSet(*base, plan, planError, options);
        if (planned == ECANCELED) {
            op_.error_ = msg::kVerifyCancelled;
            return ERR_CANCELLED;
        }
        if (planned == 0 && plan.record != recovery::RecordSource::None) {
            return RunWithRecord(plan);
        }
    }
    std::string setError;
    if (const int r = OpenUnitSet(unitPath, set_, setError, op_.notes_); r != 0) {
        op_.error_ = setError;
        result.mismatch = setError;
        return r;
    }
    result.base = set_.base;
    result.lastIndex = set_.lastIndex;
    result.dataSize = set_.totalPayload;
    if (const int r = OpenOriginal(); r != 0) {
        return r;
    }
    tracker_.Begin({{Phase::ReadBack, set_.totalPayload}});
    if (const int r = Buffers(); r != 0) {
        return r;
    }
    for (SetMember& m : set_.members) {
        sys::File stored;
        if (int err = sys::OpenReadBack(m.file, stored)) {
            return op_.Fail(msg::CannotReadFromDisk(m.path, err));
        }
        if (const int r = ReadPayload(stored, m.path, m.payload, nullptr); r != 0) {
            return r;
        }
    }
    return Conclude(true);
}

int TCFGFILEOP::VerifyRun::OpenOriginal() {
    if (original_ == nullptr) {
        return 0;
    }
    if (int err = sys::OpenRegularForReading(original_, originalFile_, originalInfo_)) {
        return op_.Fail(msg::CannotOpen(msg::kKindOriginal, original_, err));
    }
    sys::AdviseSequential(originalFile_);
    op_.verify_.compared = true;
    return 0;
}

int TCFGFILEOP::VerifyRun::Buffers() {
    data_.reset(new (std::nothrow) unsigned char[kReadBackStep]);
    other_.reset(new (std::nothrow) unsigned char[kReadBackStep]);
    if (!data_ || !other_) {
        return op_.Fail(msg::kVerifyNoMemory);
    }
    return 0;
}

// Every member the plan found read where it was found, its file hashed whole against its record;
// the lost ones are passed over, and the joined data is whole only when none is lost.
int TCFGFILEOP::VerifyRun::RunWithRecord(const recovery::SetPlan& plan) {
    VerifyResult& result = op_.verify_;
    result.base = plan.base;
    result.lastIndex = plan.lastIndex;
    result.record = plan.record == recovery::RecordSource::RecoveryFiles ? VerifyResult::Record::RecoveryFiles
                                                                         : VerifyResult::Record::Sidecar;
    result.usableRecovery = plan.UsableRecovery();
    // Without recovery files of the set there is nothing that more of them could complete.
    result.recoveryNeeded = plan.record == recovery::RecordSource::RecoveryFiles ? plan.MoreNeeded() : 0;
    result.dataSize = plan.shape ? plan.shape->sourceLength : 0;
    std::uint64_t toRead = 0;
    for (const recovery::MemberCheck& m : plan.members) {
        result.members.push_back(VerdictOf(m));
        const bool compared = original_ != nullptr && m.state == recovery::MemberState::Damaged;
        if ((Readable(result.members.back()) || compared) && plan.shape) {
            toRead += plan.shape->PayloadOf(m.index);
        }
    }
    op_.notes_.insert(op_.notes_.end(), plan.notes.begin(), plan.notes.end());
    if (const int r = OpenOriginal(); r != 0) {
        return r;
    }
    tracker_.Begin({{Phase::ReadBack, toRead}});
    if (const int r = Buffers(); r != 0) {
        return r;
    }
    bool whole = true;
    for (Verdict& v : result.members) {
        // Without the set's shape a member's place in the joined data is known only while none
        // before it is lost.
        position_ = plan.shape ? plan.shape->unitSize * v.index : position_;
        compareNow_ = plan.shape.has_value() || whole;
        if (Readable(v)) {
            if (const int r = ReadRecorded(v, plan); r != 0) {
                return r;
            }
        } else if (v.state == Verdict::State::Damaged && result.compared && compareNow_) {
            if (CompareDamaged(v, plan) == ERR_CANCELLED) {
                return ERR_CANCELLED;
            }
        }
        whole = whole && Readable(v);
    }
    return Conclude(whole);
}

// A member file read from storage, header and payload, its whole file hashed and compared with
// the record: one that no longer matches is damaged (it changed since the plan found it).
int TCFGFILEOP::VerifyRun::ReadRecorded(Verdict& v, const recovery::SetPlan& plan) {
    const std::string& path = v.state == Verdict::State::FoundElsewhere ? v.foundPath : v.path;
    sys::File file;
    sys::FileInfo info;
    sys::File stored;
    int err = sys::OpenRegularForReading(path, file, info);
    if (err == 0) {
        err = sys::OpenReadBack(file, stored);
    }
    if (err != 0) {
        return op_.Fail(msg::CannotReadFromDisk(path, err));
    }
    // Changed since the plan found it: not read at another length than the member's.
    if (plan.shape && info.size != plan.shape->MemberFileSize(v.index)) {
        v.state = Verdict::State::Damaged;
        v.problem = msg::LengthMismatch(info.size, plan.shape->MemberFileSize(v.index));
        v.rebuildable = false;
        return 0;
    }
    std::array<unsigned char, kUnitHeaderSize> header{};
    std::size_t got = 0;
    if (err = sys::ReadAt(stored, 0, header.data(), header.size(), got); err != 0) {
        return op_.Fail(msg::ReadFailed(msg::kKindMember, path, err));
    }
    Sha256 fileHash;
    fileHash.Update(header.data(), got);
    const std::uint64_t payload = info.size > kUnitHeaderSize ? info.size - kUnitHeaderSize : 0;
    if (const int r = ReadPayload(stored, path, payload, &fileHash); r != 0) {
        return r;
    }
    const std::optional<Digest> recorded =
        v.index < plan.digests.size() ? plan.digests[v.index] : std::nullopt;
    if (recorded && fileHash.Final() != *recorded) {
        v.state = Verdict::State::Damaged;
        v.problem = msg::kContentMismatch;
        v.rebuildable = false;
    }
    return 0;
}

// A damaged member against the original, to say where it differs: as far as it can be read and
// no further than its place in the joined data.
int TCFGFILEOP::VerifyRun::CompareDamaged(const Verdict& v, const recovery::SetPlan& plan) {
    sys::File file;
    sys::FileInfo info;
    sys::File stored;
    if (sys::OpenRegularForReading(v.path, file, info) != 0 || sys::OpenReadBack(file, stored) != 0) {
        return 0;
    }
    std::uint64_t payload = info.size > kUnitHeaderSize ? info.size - kUnitHeaderSize : 0;
    if (plan.shape) {
        payload = std::min(payload, plan.shape->PayloadOf(v.index));
    }
    return ReadPayload(stored, v.path, payload, nullptr);
}

// The verdict: lost members first, then the joined data against the original and the checksum
// file when all of it was read.
int TCFGFILEOP::VerifyRun::Conclude(bool whole) {
    VerifyResult& result = op_.verify_;
    std::uint64_t missing = 0;
    std::uint64_t damaged = 0;
    for (const Verdict& v : result.members) {
        missing += v.state == Verdict::State::Missing ? 1 : 0;
        damaged += v.state == Verdict::State::Damaged ? 1 : 0;
    }
    if (whole && missing + damaged == 0) {
        if (!result.members.empty()) {
            result.dataSize = position_;
        }
        result.digest = hash_.Final();
        if (result.compared && result.mismatch.empty() && originalInfo_.size != result.dataSize) {
            result.mismatch = msg::OriginalSizeDiffers(original_, originalInfo_.size, result.dataSize);
        }
        CheckSidecar(result);
    }
    tracker_.End();
    if (missing + damaged > 0) {
        op_.error_ = msg::MembersLost(missing, damaged);
        if (!result.mismatch.empty()) {
            op_.error_ += msg::kClauseSeparator + result.mismatch;
        }
        return missing > 0 ? ERR_UNIT_MISSING : ERR_FAIL;
    }
    if (!result.mismatch.empty()) {
        op_.error_ = result.mismatch;
        return ERR_FAIL;
    }
    return 0;
}

// What storage holds of a member's payload (`stored` is opened for reading back), not what a
// cache remembers of it; hashed into the joined data's digest and, when `file` is given, into its
// file's.
int TCFGFILEOP::VerifyRun::ReadPayload(sys::File& stored, const std::string& path, std::uint64_t payload,
                                       Sha256* file) {
    std::uint64_t done = 0;
    while (done < payload) {
        if (tracker_.Cancelled()) {
            op_.error_ = msg::kVerifyCancelled;
            return ERR_CANCELLED;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBackStep, payload - done));
        std::size_t got = 0;
        if (int err = sys::ReadAt(stored, kUnitHeaderSize + done, data_.get(), want, got)) {
            return op_.Fail(msg::ReadFailed(msg::kKindMember, path, err));
        }
        if (got < want) {
            return op_.Fail(msg::ShrankDuring(msg::kKindMember, path, msg::kChecking));
        }
        hash_.Update(data_.get(), got);
        if (file != nullptr) {
            file->Update(data_.get(), got);
        }
        if (op_.verify_.compared && compareNow_ && op_.verify_.mismatch.empty() &&
            Compare(path, done, got) != 0) {
            return ERR_FAIL;
        }
        done += got;
        position_ += got;
        tracker_.Add(got);
    }
    return 0;
}

// The `size` bytes of the member `path` at `offset` of its payload, now in data_, against the
// original; the first difference is kept as the check's mismatch.
int TCFGFILEOP::VerifyRun::Compare(const std::string& path, std::uint64_t offset, std::size_t size) {
    std::size_t have = 0;
    if (int err = sys::ReadAt(originalFile_, position_, other_.get(), size, have)) {
        return op_.Fail(msg::ReadFailed(msg::kKindOriginal, original_, err));
    }
    const std::size_t common = std::min(have, size);
    if (std::memcmp(data_.get(), other_.get(), common) != 0 || have < size) {
        std::size_t i = 0;
        while (i < common && data_[i] == other_[i]) {
            ++i;
        }
        op_.verify_.mismatch =
            msg::MemberDiffersFromOriginal(path, kUnitHeaderSize + offset + i, original_, position_ + i);
    }
    return 0;
}

int TCFGFILEOP::VerifyFiles(const char* unitPath, const char* original) {
    verify_ = VerifyResult{};
    if (unitPath == nullptr || *unitPath == '\0') {
        return Fail(msg::kVerifyNoMember);
    }
    VerifyRun run(*this, original);
    return run.Run(unitPath);
}

} // namespace quellmar
