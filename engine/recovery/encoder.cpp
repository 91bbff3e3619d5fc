/*
 * Builds a set's recovery files in a single pass over the source bytes. For each run of bytes,
 * RecoveryEncoder reads back the partial recovery pieces at the same offset from a ParityStore,
 * adds the current member's share through the BlockCoder, and writes the pieces back. Member 0
 * starts from zeros instead of reading. MemberDigester hashes each member's unit header and
 * payload from the same bytes. RecoveryWriter combines the two over open files: Start, then Add
 * for the whole source in order, then Finish, which completes the piece digests and writes each
 * header at offset 0.
 */
#include "engine/recovery/encoder.h"

#include "engine/format/unitfile.h"
#include "engine/recovery/gf256.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace quellmar::recovery {

namespace {

constexpr std::size_t kAlign = 4096;

// The bytes of each of `pieces` buffers that together stay within kMaxBufSize, whole pages where
// the piece is longer than one, never longer than the piece.
std::size_t ChunkFor(std::uint32_t pieces, std::uint64_t pieceLength) {
    // Example: with 3 pieces, each buffer gets kMaxBufSize / 3 rounded down to whole 4096-byte
    // pages, but at least one page. It is then cut to the piece length, so a 1000-byte piece gives
    // a 1000-byte chunk. The max with 1 keeps a count of 0 from dividing by zero.
    std::size_t chunk = static_cast<std::size_t>(kMaxBufSize) / std::max<std::uint32_t>(pieces, 1);
    chunk = std::max(kAlign, chunk / kAlign * kAlign);
    return static_cast<std::size_t>(std::min<std::uint64_t>(chunk, pieceLength));
}

} // namespace

MemberDigester::MemberDigester(const SetShape& shape)
    : shape_(shape) {}

void MemberDigester::Add(const std::uint8_t* data, std::size_t size) {
    // Bytes past sourceLength are ignored. The member and offset come from the running position:
    // with a unitSize of 100, position 250 is member 2 at offset 50.
    while (size > 0 && position_ < shape_.sourceLength) {
        const auto member = static_cast<std::uint32_t>(position_ / shape_.unitSize);
        const std::uint64_t offset = position_ % shape_.unitSize;
        // A member's header is hashed just before its first payload byte, matching the layout of a
        // member file.
        if (offset == 0) {
            const auto header =
                UnitHeader{static_cast<std::uint8_t>(shape_.lastIndex), static_cast<std::uint8_t>(member)}
                    .Encode();
            hash_.Update(header.data(), header.size());
        }
        const std::uint64_t left = shape_.PayloadOf(member) - offset;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
        hash_.Update(data, take);
        data += take;
        size -= take;
        position_ += take;
        // The member's digest is taken only once its whole payload has been hashed, so digests_
        // gains one entry per finished member, in order.
        if (take == left) {
            digests_.push_back(hash_.Final());
        }
    }
}

int FileParityStore::Read(std::uint32_t piece, std::uint64_t offset, std::uint8_t* data, std::size_t size) {
    std::size_t got = 0;
    if (int err = sys::ReadAt(*files_[piece], payloadOffset_ + offset, data, size, got)) {
        return err;
    }
    // A read shorter than asked for is reported as EIO rather than leaving part of the buffer
    // stale.
    return got == size ? 0 : EIO; // gathered before: a shorter file was cut by someone else
}

int FileParityStore::Write(std::uint32_t piece, std::uint64_t offset, const std::uint8_t* data,
                           std::size_t size) {
    if (int err = sys::Seek(*files_[piece], payloadOffset_ + offset)) {
        return err;
    }
    return sys::WriteAll(*files_[piece], data, size);
}

RecoveryEncoder::RecoveryEncoder() = default;
RecoveryEncoder::~RecoveryEncoder() = default;

int RecoveryEncoder::Start(const SetShape& shape, std::uint32_t count, ParityStore& store,
                           CodeEngine engine) {
    // Start sets the error first, so after a failed Start, Add and Finish return EINVAL instead of
    // using half-set state.
    error_ = EINVAL;
    if (!shape.Valid() || count == 0 || count > MaxRecoveryFiles(shape.Members())) {
        return EINVAL;
    }
    const std::uint32_t n = shape.Members();
    std::vector<std::uint8_t> rows;
    try {
        rows.resize(std::size_t{count} * n);
        for (std::uint32_t r = 0; r < count; ++r) {
            for (std::uint32_t j = 0; j < n; ++j) {
                // Row r holds the generator coefficients of piece n + r against each data member
                // j. The coder uses them to add member j's share into recovery piece r.
                rows[std::size_t{r} * n + j] = GeneratorCoefficient(n, n + r, j);
            }
        }
        pieces_.assign(count, nullptr);
        hashes_.clear();
        for (std::uint32_t r = 0; r < count; ++r) {
            hashes_.push_back(std::make_unique<Sha256>());
        }
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    if (int err = coder_.Prepare(engine, count, n, rows)) {
        return err;
    }
    // Only the recovery pieces are buffered, so the chunk is split among count buffers, not n.
    chunk_ = ChunkFor(count, shape.PieceLength());
    buffer_.reset(new (std::nothrow) std::uint8_t[chunk_ * count]);
    if (!buffer_) {
        return ENOMEM;
    }
    for (std::uint32_t r = 0; r < count; ++r) {
        pieces_[r] = buffer_.get() + chunk_ * r;
    }
    shape_ = shape;
    count_ = count;
    store_ = &store;
    position_ = 0;
    error_ = 0;
    return 0;
}

int RecoveryEncoder::Fail(int err) {
    error_ = err;
    return err;
}

int RecoveryEncoder::Add(const std::uint8_t* data, std::size_t size) {
    if (error_ != 0) {
        return error_;
    }
    // Checked once per call: more bytes than the source has left fail the whole call and make the
    // failure stick.
    if (size > shape_.sourceLength - position_) {
        return Fail(EINVAL);
    }
    while (size > 0) {
        const auto member = static_cast<std::uint32_t>(position_ / shape_.unitSize);
        const std::uint64_t offset = position_ % shape_.unitSize;
        const std::uint64_t left = shape_.PayloadOf(member) - offset;
        // One step never crosses a member's payload end or exceeds a buffer. This lets a single
        // member and offset apply to every byte it takes.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>({size, left, chunk_}));
        // The first member's share is the whole of what is gathered so far; every later one is
        // added to what the store holds at the same offset.
        for (std::uint32_t r = 0; r < count_; ++r) {
            // The store holds nothing yet for the first member, so its share starts from zeros
            // instead of reading uninitialised payload.
            if (member == 0) {
                std::memset(pieces_[r], 0, take);
            } else if (int err = store_->Read(r, offset, pieces_[r], take)) {
                return Fail(err);
            }
        }
        coder_.Update(take, member, data, pieces_.data());
        for (std::uint32_t r = 0; r < count_; ++r) {
            if (int err = store_->Write(r, offset, pieces_[r], take)) {
                return Fail(err);
            }
            // The last member's share completes the pieces at these offsets, in order from 0.
            if (member == shape_.lastIndex) {
                hashes_[r]->Update(pieces_[r], take);
            }
        }
        data += take;
        size -= take;
        position_ += take;
    }
    return 0;
}

int RecoveryEncoder::Finish(std::vector<Digest>& pieceDigests) {
    if (error_ != 0) {
        return error_;
    }
    if (position_ != shape_.sourceLength) {
        return Fail(EINVAL);
    }
    // Beyond the last member's payload the pieces were complete with the member before it; they are
    // read back to finish their digests.
    const std::uint64_t pieceLength = shape_.PieceLength();
    // Offsets past the last member's shorter payload get no share from it, so they were final
    // after the member before. Example: unitSize 100 with a last payload of 30 means offsets 30 to
    // 99 are read back and hashed here.
    for (std::uint64_t offset = shape_.PayloadOf(shape_.lastIndex); offset < pieceLength;) {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk_, pieceLength - offset));
        for (std::uint32_t r = 0; r < count_; ++r) {
            if (int err = store_->Read(r, offset, pieces_[r], take)) {
                return Fail(err);
            }
            hashes_[r]->Update(pieces_[r], take);
        }
        offset += take;
    }
    pieceDigests.clear();
    for (std::uint32_t r = 0; r < count_; ++r) {
        pieceDigests.push_back(hashes_[r]->Final());
    }
    // A finished encoder then answers any further Add or Finish with EINVAL.
    error_ = EINVAL; // finished: no more bytes
    return 0;
}

int RecoveryWriter::Start(const SetShape& shape, const std::string& baseName, std::vector<sys::File*> files,
                          CodeEngine engine) {
    headers_.clear();
    RecoveryHeader probe;
    probe.shape = shape;
    // The count is clamped so the cast cannot wrap; a count that is too large then makes the probe
    // invalid.
    probe.count = static_cast<std::uint32_t>(std::min<std::size_t>(files.size(), kMaxCodePieces + 1));
    probe.baseName = baseName;
    // The probe carries as many member digests as the real headers will, so that probe.Size()
    // gives the payload offset the headers will leave.
    probe.memberDigests.resize(shape.Valid() ? shape.Members() : 0);
    if (files.empty() || !probe.Valid()) {
        return EINVAL;
    }
    shape_ = shape;
    baseName_ = baseName;
    files_ = std::move(files);
    digester_ = std::make_unique<MemberDigester>(shape);
    store_ = std::make_unique<FileParityStore>(files_, probe.Size());
    return encoder_.Start(shape, probe.count, *store_, engine);
}

int RecoveryWriter::Add(const std::uint8_t* data, std::size_t size) {
    if (int err = encoder_.Add(data, size)) {
        return err;
    }
    // The digester sees bytes only after the encoder accepts them, so both stay at the same source
    // position.
    digester_->Add(data, size);
    return 0;
}

int RecoveryWriter::Finish() {
    std::vector<Digest> pieceDigests;
    if (int err = encoder_.Finish(pieceDigests)) {
        return err;
    }
    std::vector<RecoveryHeader> headers;
    for (std::uint32_t r = 0; r < files_.size(); ++r) {
        RecoveryHeader header;
        header.shape = shape_;
        header.index = r;
        header.count = static_cast<std::uint32_t>(files_.size());
        header.baseName = baseName_;
        header.memberDigests = digester_->Digests();
        header.payloadDigest = pieceDigests[r];
        const std::vector<std::uint8_t> bytes = header.Encode();
        if (bytes.empty()) {
            return EINVAL;
        }
        // Headers go in last at offset 0, ahead of the payloads already written at the payload
        // offset.
        if (int err = sys::Seek(*files_[r], 0)) {
            return err;
        }
        if (int err = sys::WriteAll(*files_[r], bytes.data(), bytes.size())) {
            return err;
        }
        headers.push_back(std::move(header));
    }
    // Headers() shows headers only when every file's header was written.
    headers_ = std::move(headers);
    return 0;
}

} // namespace quellmar::recovery
