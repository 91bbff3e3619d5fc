// Making recovery files in the same pass as a split. The split reads the source once, member after
// member; every recovery piece depends on every member at the same offset, so the recovery pieces
// are gathered where they are going to live (the recovery files' payloads) and each member's share
// is added in as its bytes go by: memory stays bounded by a buffer (kMaxBufSize at most, whatever
// the unit size or the number of recovery files), and the source is never read twice.
//
// The parts, each usable alone:
//   MemberDigester   the SHA-256 of each member file (unit header included) from the source bytes
//   RecoveryEncoder  the recovery payloads, gathered in a ParityStore
//   RecoveryWriter   both, into open recovery files, headers included
// All take the source's bytes in order, in pieces of any size, on one thread (which may be another
// thread than the one that copies, see engine/ops/pipeline.h).
#pragma once

#include "engine/format/sha256.h"
#include "engine/platform/sysfile.h"
#include "engine/recovery/blockcoder.h"
#include "engine/recovery/recoveryfile.h"
#include "engine/recovery/setshape.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quellmar::recovery {

// The SHA-256 of every member file of a set, from the source's bytes in order: each member's
// unit header, then its payload.
class MemberDigester {
public:
    explicit MemberDigester(const SetShape& shape);
    void Add(const std::uint8_t* data, std::size_t size);
    // Whether every byte of the source has been added.
    bool Complete() const { return position_ == shape_.sourceLength; }
    // The digests, member 0 first; once Complete().
    const std::vector<Digest>& Digests() const { return digests_; }

private:
    SetShape shape_;
    std::uint64_t position_ = 0;
    Sha256 hash_;
    std::vector<Digest> digests_;
};

// Where the recovery pieces are gathered: `count` pieces of the set's piece length each, read and
// written at offsets within a piece.
class ParityStore {
public:
    virtual ~ParityStore() = default;
    // 0 or an errno value.
    virtual int Read(std::uint32_t piece, std::uint64_t offset, std::uint8_t* data, std::size_t size) = 0;
    virtual int Write(std::uint32_t piece, std::uint64_t offset, const std::uint8_t* data,
                      std::size_t size) = 0;
};

// The pieces in open files, each starting at `payloadOffset` (the header's length).
class FileParityStore : public ParityStore {
public:
    FileParityStore(std::vector<sys::File*> files, std::uint64_t payloadOffset)
        : files_(std::move(files))
        , payloadOffset_(payloadOffset) {}
    int Read(std::uint32_t piece, std::uint64_t offset, std::uint8_t* data, std::size_t size) override;
    int Write(std::uint32_t piece, std::uint64_t offset, const std::uint8_t* data, std::size_t size) override;

private:
    std::vector<sys::File*> files_;
    std::uint64_t payloadOffset_;
};

class RecoveryEncoder {
public:
    RecoveryEncoder();
    ~RecoveryEncoder();
    RecoveryEncoder(const RecoveryEncoder&) = delete;
    RecoveryEncoder& operator=(const RecoveryEncoder&) = delete;

    // Gathers recovery pieces 0 … count-1 of a set of `shape` in `store`. 0, EINVAL (a shape that
    // is not valid, a count of 0 or more than MaxRecoveryFiles), ENOMEM, ENOSYS (no such engine).
    int Start(const SetShape& shape, std::uint32_t count, ParityStore& store,
              CodeEngine engine = DefaultEngine());
    // The next `size` bytes of the source. 0, EINVAL past the source's end, or the store's error
    // (after which the encoder is of no further use).
    int Add(const std::uint8_t* data, std::size_t size);
    // After the whole source: the SHA-256 of each recovery piece. 0, EINVAL when bytes are
    // missing, or the store's error.
    int Finish(std::vector<Digest>& pieceDigests);

    // The bytes each piece is worked on in at a time, so that all of them fit in kMaxBufSize.
    std::size_t ChunkSize() const { return chunk_; }

private:
    int Fail(int err);

    SetShape shape_;
    std::uint32_t count_ = 0;
    ParityStore* store_ = nullptr;
    BlockCoder coder_;
    std::size_t chunk_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_; // count_ pieces of chunk_ bytes
    std::vector<std::uint8_t*> pieces_;
    std::vector<std::unique_ptr<Sha256>> hashes_;
    std::uint64_t position_ = 0;
    int error_ = EINVAL; // until Start succeeds
};

// Recovery files written beside a set in the same pass as its members: the recovery pieces and
// the member digests from the source's bytes, then each file's header. The files are open for
// reading and writing, empty, and stay the caller's (a split makes them under temporary names and
// commits them with the members).
class RecoveryWriter {
public:
    // `files` are recovery files 0 … files.size()-1 of the set with base file name `baseName`.
    // 0, EINVAL (a shape or a name the format cannot hold, no file, more than
    // MaxRecoveryFiles), ENOMEM, ENOSYS.
    int Start(const SetShape& shape, const std::string& baseName, std::vector<sys::File*> files,
              CodeEngine engine = DefaultEngine());
    int Add(const std::uint8_t* data, std::size_t size);
    // After the whole source: writes every file's header. 0 or the error.
    int Finish();

    const std::vector<Digest>& MemberDigests() const { return digester_->Digests(); }
    // The headers written, once Finish() succeeded.
    const std::vector<RecoveryHeader>& Headers() const { return headers_; }

private:
    SetShape shape_;
    std::string baseName_;
    std::vector<sys::File*> files_;
    std::unique_ptr<MemberDigester> digester_;
    std::unique_ptr<FileParityStore> store_;
    RecoveryEncoder encoder_;
    std::vector<RecoveryHeader> headers_;
};

} // namespace quellmar::recovery
