// The check of a set: every member read from storage, its data hashed, and compared with a
// checksum file beside it and with the original file when one is given.
#include "engine/ops/cfgfileop.h"

#include "engine/format/unitfile.h"
#include "engine/format/unitset.h"
#include "engine/ops/opsupport.h"
#include "engine/text/messages.h"
#include "engine/transaction/transaction.h"

#include <algorithm>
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
    int ReadMember(SetMember& m);
    int Compare(const SetMember& m, std::uint64_t offset, std::size_t size);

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
};

int TCFGFILEOP::VerifyRun::Run(const char* unitPath) {
    VerifyResult& result = op_.verify_;
    if (original_ != nullptr) {
        RepairFolders({FolderOf(original_)}, op_.notes_);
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
    if (original_ != nullptr) {
        if (int err = sys::OpenRegularForReading(original_, originalFile_, originalInfo_)) {
            return op_.Fail(msg::CannotOpen(msg::kKindOriginal, original_, err));
        }
        sys::AdviseSequential(originalFile_);
        result.compared = true;
    }
    tracker_.Begin({{Phase::ReadBack, set_.totalPayload}});
    data_.reset(new (std::nothrow) unsigned char[kReadBackStep]);
    other_.reset(new (std::nothrow) unsigned char[kReadBackStep]);
    if (!data_ || !other_) {
        return op_.Fail(msg::kVerifyNoMemory);
    }
    for (SetMember& m : set_.members) {
        if (const int r = ReadMember(m); r != 0) {
            return r;
        }
    }
    result.digest = hash_.Final();
    if (result.compared && result.mismatch.empty() && originalInfo_.size != set_.totalPayload) {
        result.mismatch = msg::OriginalSizeDiffers(original_, originalInfo_.size, set_.totalPayload);
    }
    CheckSidecar(result);
    tracker_.End();
    if (!result.mismatch.empty()) {
        op_.error_ = result.mismatch;
        return ERR_FAIL;
    }
    return 0;
}

// What storage holds of a member, not what a cache remembers of it.
int TCFGFILEOP::VerifyRun::ReadMember(SetMember& m) {
    sys::File stored;
    if (int err = sys::OpenReadBack(m.file, stored)) {
        return op_.Fail(msg::CannotReadFromDisk(m.path, err));
    }
    std::uint64_t done = 0;
    while (done < m.payload) {
        if (tracker_.Cancelled()) {
            op_.error_ = msg::kVerifyCancelled;
            return ERR_CANCELLED;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBackStep, m.payload - done));
        std::size_t got = 0;
        if (int err = sys::ReadAt(stored, kUnitHeaderSize + done, data_.get(), want, got)) {
            return op_.Fail(msg::ReadFailed(msg::kKindMember, m.path, err));
        }
        if (got < want) {
            return op_.Fail(msg::ShrankDuring(msg::kKindMember, m.path, msg::kChecking));
        }
        hash_.Update(data_.get(), got);
        if (op_.verify_.compared && op_.verify_.mismatch.empty() && Compare(m, done, got) != 0) {
            return ERR_FAIL;
        }
        done += got;
        position_ += got;
        tracker_.Add(got);
    }
    return 0;
}

// The `size` bytes of the member at `offset` of its payload, now in data_, against the original;
// the first difference is kept as the check's mismatch.
int TCFGFILEOP::VerifyRun::Compare(const SetMember& m, std::uint64_t offset, std::size_t size) {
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
            msg::MemberDiffersFromOriginal(m.path, kUnitHeaderSize + offset + i, original_, position_ + i);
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
