// The check of a set: every member read from storage, its data hashed, and compared with a
// checksum file beside it and with the original file when one is given.
#include "engine/cfgfileop.h"

#include "engine/opsupport.h"
#include "engine/transaction.h"
#include "engine/unitfile.h"
#include "engine/unitset.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace quellmar {

using detail::kReadBackStep;
using detail::Q;
using detail::Reason;

// Reads every member's payload back from storage in steps of kReadBackStep bytes, hashing it and,
// when an original is given, comparing it with the original at the same offset in the joined data.
// It then checks the original's size and the checksum file. Returns 0 on a pass, ERR_CANCELLED,
// ERR_FAIL with verify_.mismatch, or the code of the failure that stopped it.
int TCFGFILEOP::VerifyFiles(const char* unitPath, const char* original) {
    // Reset first, so that no early return leaves an earlier check's result in verify_.
    verify_ = VerifyResult{};
    if (unitPath == nullptr || *unitPath == '\0') {
        return Fail("校验：没有给出单元文件");
    }
    if (original != nullptr) {
        RepairFolders({sys::FolderOf(original)}, notes_);
    }
    UnitSet set;
    std::string setError;
    if (const int r = OpenUnitSet(unitPath, set, setError, notes_); r != 0) {
        error_ = setError;
        // The reason the set could not be opened is also the mismatch, so that verify_ tells why
        // the check did not pass.
        verify_.mismatch = setError;
        return r;
    }
    verify_.base = set.base;
    verify_.lastIndex = set.lastIndex;
    verify_.dataSize = set.totalPayload;

    sys::File originalFile;
    sys::FileInfo originalInfo;
    if (original != nullptr) {
        if (int err = sys::OpenRegularForReading(original, originalFile, originalInfo)) {
            return Fail("无法打开原文件" + Q(original) + Reason(err));
        }
        sys::AdviseSequential(originalFile);
        verify_.compared = true;
    }

    detail::Tracker tracker(progress_, cancel_);
    tracker.Begin({{Phase::ReadBack, set.totalPayload}});
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[kReadBackStep]);
    std::unique_ptr<unsigned char[]> other(new (std::nothrow) unsigned char[kReadBackStep]);
    if (!data || !other) {
        return Fail("校验：内存不足");
    }
    Sha256 hash;
    // Members' payloads follow one another in the original. With payloads of 1000 and 500 bytes,
    // byte 0 of the second member is compared with offset 1000 of the original.
    std::uint64_t position = 0; // in the joined data
    for (SetMember& m : set.members) {
        // What storage holds, not what a cache remembers of it.
        sys::File stored;
        if (int err = sys::OpenReadBack(m.file, stored)) {
            return Fail("无法从磁盘读取单元文件" + Q(m.path) + Reason(err));
        }
        std::uint64_t done = 0;
        while (done < m.payload) {
            if (tracker.Cancelled()) {
                error_ = "校验已取消";
                return ERR_CANCELLED;
            }
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kReadBackStep, m.payload - done));
            std::size_t got = 0;
            // A member's payload starts after its header, so step `done` is read at
            // kUnitHeaderSize + done.
            if (int err = sys::ReadAt(stored, kUnitHeaderSize + done, data.get(), want, got)) {
                return Fail("读取单元文件" + Q(m.path) + "失败" + Reason(err));
            }
            // A read shorter than the payload the set declared means the member lost data while it
            // was being checked.
            if (got < want) {
                return Fail("单元文件" + Q(m.path) + "在校验过程中变短了");
            }
            hash.Update(data.get(), got);
            // Only the first difference is reported: after it the original is no longer read, but
            // hashing goes on so that the digest covers every byte.
            if (verify_.compared && verify_.mismatch.empty()) {
                std::size_t have = 0;
                if (int err = sys::ReadAt(originalFile, position, other.get(), got, have)) {
                    return Fail("读取原文件" + Q(original) + "失败" + Reason(err));
                }
                const std::size_t common = std::min(have, got);
                // An original that ends inside this step (have < got) is a mismatch as well.
                if (std::memcmp(data.get(), other.get(), common) != 0 || have < got) {
                    // When the common bytes all agree, i stops at common, the point where the
                    // original ran out.
                    std::size_t i = 0;
                    while (i < common && data[i] == other[i]) {
                        ++i;
                    }
                    // Both offsets are given. With done 4096 and i 10, the member's offset is
                    // kUnitHeaderSize + 4106 and the original's is position + 10.
                    verify_.mismatch = "单元文件" + Q(m.path) + "在偏移 " +
                                       std::to_string(kUnitHeaderSize + done + i) + " 处与原文件" +
                                       Q(original) + "（偏移 " + std::to_string(position + i) + "）不符";
                }
            }
            done += got;
            position += got;
            tracker.Add(got);
        }
    }
    verify_.digest = hash.Final();
    // The comparison never reads past the data, so an original longer than the joined payload is
    // caught only here.
    if (verify_.compared && verify_.mismatch.empty() && originalInfo.size != set.totalPayload) {
        verify_.mismatch = "原文件" + Q(original) + "有 " + std::to_string(originalInfo.size) +
                           " 字节，而单元文件的数据有 " + std::to_string(set.totalPayload) + " 字节";
    }

    // The checksum file beside the set, when there is one. One that is there but cannot be used
    // fails the check: a check that could not be made is no pass.
    const detail::SidecarFinding sidecar = detail::FindSidecar(set.base, true);
    if (sidecar.state != detail::SidecarFinding::State::None) {
        verify_.sidecar = sidecar.path;
    }
    switch (sidecar.state) {
    case detail::SidecarFinding::State::None:
        break;
    case detail::SidecarFinding::State::Found:
        // digest was set just above, so dereferencing it is valid here.
        verify_.sidecarCheck = sidecar.digest == *verify_.digest ? VerifyResult::SidecarCheck::Match
                                                                 : VerifyResult::SidecarCheck::Mismatch;
        break;
    case detail::SidecarFinding::State::NoLine:
        verify_.sidecarCheck = VerifyResult::SidecarCheck::NoLine;
        break;
    case detail::SidecarFinding::State::Unusable:
        verify_.sidecarCheck = VerifyResult::SidecarCheck::Unusable;
        verify_.sidecarProblem = sidecar.text;
        // An earlier mismatch with the original keeps its place; the checksum file's problem shows
        // in sidecarProblem either way.
        if (verify_.mismatch.empty()) {
            verify_.mismatch = sidecar.text;
        }
        break;
    }
    if (verify_.sidecarCheck == VerifyResult::SidecarCheck::Mismatch && verify_.mismatch.empty()) {
        verify_.mismatch = "校验和不符：单元文件的数据与校验和文件" + Q(sidecar.path) + "中的校验和不同";
    }
    tracker.End();
    // The digest and the checksum file's result stay in verify_ even when the check fails.
    if (!verify_.mismatch.empty()) {
        error_ = verify_.mismatch;
        return ERR_FAIL;
    }
    return 0;
}

} // namespace quellmar
